// The bounds that end an upload which would hold the window longer than its body needs, and
// the watch that applies them to one transfer from its progress reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "report/upload_bounds.h"

// The time a body of `body_size` bytes may take as a whole.
std::chrono::milliseconds UploadDeadline(const UploadBounds& bounds, std::size_t body_size);

// One progress report of a transfer.
struct UploadProgress {
    // The request it counts: 0, then one more for each redirect followed. Its counts below
    // start from 0 again.
    long request = 0;
    std::int64_t sent = 0;      // of the body, handed to the connection by the HTTP library
    std::int64_t received = 0;  // of the reply
    // What the connection tells below the library's counts; -1 when it cannot. The library
    // counts a body as sent once it is in the socket's buffers, which may hold all of it while
    // the peer has taken little.
    std::int64_t acknowledged = -1;  // bytes the peers took, every connection of the transfer
    std::int64_t queued = -1;        // bytes in the connection that its peer has not yet taken
};

class UploadWatch {
public:
    using Clock = std::chrono::steady_clock;

    UploadWatch(const UploadBounds& bounds, std::size_t body_size, Clock::time_point start);

    // Takes one progress report and answers why the transfer must end now, or nothing while
    // it may go on.
    std::optional<std::string> Check(Clock::time_point now, const UploadProgress& progress);

private:
    struct Sample {
        Clock::time_point time;
        std::int64_t moved;
    };

    const UploadBounds bounds_;
    const std::int64_t body_size_;
    const Clock::time_point start_;
    const std::chrono::milliseconds deadline_;
    long request_ = 0;
    // Sent and received by the requests before the current one, and by the current one.
    std::int64_t earlier_sent_ = 0;
    std::int64_t earlier_received_ = 0;
    std::int64_t sent_ = 0;
    std::int64_t received_ = 0;
    // Bytes moved since the start, as the floor counts them: taken by the peers where the
    // connection tells, else handed to it, and received.
    std::int64_t moved_ = 0;
    // The floor counts from here: the start, or when a body went out again after a redirect.
    Clock::time_point floor_start_;
    std::deque<Sample> samples_;  // the floor's window, and the last sample before it
    std::optional<Clock::time_point> body_sent_;
};
