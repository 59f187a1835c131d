// The two request bodies of the report service, as compact JSON with keys in ascending order.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "report/bug_report.h"

// The dump as it went into a report body: every byte of the file of this number, which had
// this size from the opening to the end of the read.
struct SentDump {
    std::int64_t id = 0;
    std::uint64_t size = 0;
};

struct ReportBody {
    std::string text;              // the compact report JSON
    std::optional<SentDump> dump;  // none: "attach-data" is empty
};

// The report of a new bug: machine facts, the request's texts (the description XML-escaped)
// and the crash dump in Base64, coded a block at a time as it is read. A dump whose body would
// take more than `most_body_bytes` is not read, and one that cannot be read whole (it cannot be
// opened, a read fails, it changes size meanwhile) is not carried: "attach-data" is then empty,
// the report is still made, and the log says why the dump was left. Throws
// std::runtime_error when the Base64 coder fails, std::bad_alloc when memory runs out anyway,
// and the JSON library's error for a product_version that is not UTF-8.
ReportBody BuildReportBody(const BugReportRequest& request, std::uint64_t most_body_bytes);

// The text of BuildReportBody under MostReportBodyBytes().
std::string BuildReportJson(const BugReportRequest& request);

// The most bytes a report body can take in this process now. The program is a 32-bit process:
// the body's length must fit its 32-bit size_t, and the body must fit in the user address
// space left free (GlobalMemoryStatusEx), less room for the rest of the report's road.
std::uint64_t MostReportBodyBytes();

// The attachment of bug `bug_id`: the bytes of `archive` (an open file, read from its start)
// in Base64 with its file name; "attach-data" is empty when the file cannot be read whole.
std::string BuildAttachmentJson(std::uint32_t bug_id, const BugReportRequest& request,
                                const std::wstring& archive_name, HANDLE archive);

// <crash_info_dir_path>/<crash_uuid>.dmp
std::filesystem::path MakeDumpPath(const std::filesystem::path& crash_info_dir_path,
                                   const std::string& crash_uuid);
