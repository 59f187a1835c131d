// The report to the service and the reading of its reply. Runs on the caller's thread and
// returns when the exchanges (the report's and its attachment's) have ended.
#pragma once

#include <cstdint>

#include "report/bug_report.h"
#include "report/upload_bounds.h"

// Posts the report to the production or staging service and reads the reply. True when the
// service answered 200 with a usable reply (a JSON object whose "id", if present, is a whole
// number of 32 bits or a boolean, and whose "message", if present and not null, {} or [], is a
// string) and the attachment step raised nothing; a failed zip or attachment upload does not
// make it false. A transfer that stalls, or a reply over the size cap (upload.h), is no
// reply: false. `result` is written only after a 200. Any exception on the way (memory that
// runs out, the body, the session, the attachment step) is logged and ends it as false, with
// nothing deleted. The dump is deleted only when its whole bytes went in a report the service
// took; otherwise the report goes without it and the dump stays (report_json.h). Both uploads
// are bounded by `bounds`.
bool SendBugReport(const BugReportRequest& request, BugReportResult& result,
                   const UploadBounds& bounds = kShippedUploadBounds);

// The same with a report body of at most `most_body_bytes` (MostReportBodyBytes() above).
bool SendBugReport(const BugReportRequest& request, BugReportResult& result,
                   std::uint64_t most_body_bytes,
                   const UploadBounds& bounds = kShippedUploadBounds);
