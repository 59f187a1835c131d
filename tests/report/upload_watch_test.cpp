// The watch over one upload, fed progress reports at chosen times with the shipped bounds.
#include "report/upload_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/upload_bounds.h"

namespace {

using std::chrono::milliseconds;
using Clock = UploadWatch::Clock;

struct Report {
    milliseconds at;
    std::int64_t sent;
    std::int64_t received;
    long request = 0;
    std::int64_t acknowledged = -1;
    std::int64_t queued = -1;
};

// Feeds the reports in order; the time and reason of the first that ends the upload.
struct Ending {
    milliseconds at{-1};
    std::string reason;
};
Ending Watch(std::size_t body_size, const std::vector<Report>& reports) {
    const auto start = Clock::time_point{} + std::chrono::hours(1);
    UploadWatch watch(kShippedUploadBounds, body_size, start);
    for (const auto& report : reports) {
        if (auto reason = watch.Check(start + report.at, {.request = report.request,
                                                          .sent = report.sent,
                                                          .received = report.received,
                                                          .acknowledged = report.acknowledged,
                                                          .queued = report.queued})) {
            return {report.at, *reason};
        }
    }
    return {};
}

// Reports once a second from `from` to `to` seconds, `sent` growing by `rate` bytes a second.
void Steady(std::vector<Report>& reports, int from, int to, std::int64_t sent_at_from,
            std::int64_t rate) {
    for (int second = from; second <= to; ++second) {
        reports.push_back({std::chrono::seconds(second), sent_at_from + (second - from) * rate, 0});
    }
}

constexpr std::size_t kDumpReport = 2796202;  // a 2 MiB dump in Base64

TEST(UploadWatch, TheFloorIsAnAverageOverItsWindow) {
    // 16 KiB/s goes on (the body is not through yet at 170 s).
    std::vector<Report> steady;
    Steady(steady, 0, 170, 0, 16 * 1024);
    EXPECT_EQ(Watch(kDumpReport, steady).at, milliseconds(-1));

    // Bursts of 30 KiB every 59 s: each one fast, 0.5 KiB/s on average. The first window
    // holds two bursts, just the floor's 60 KiB; the next holds one.
    std::vector<Report> bursts;
    for (int second = 0; second <= 200; ++second) {
        bursts.push_back({std::chrono::seconds(second), (second / 59 + 1) * 30 * 1024, 0});
    }
    const auto ending = Watch(kDumpReport, bursts);
    EXPECT_EQ(ending.at, std::chrono::seconds(61));
    EXPECT_EQ(ending.reason, "less than 1024 bytes per second over 60 s");
}

TEST(UploadWatch, TheReplyClockStartsWhenTheWholeBodyHasGone) {
    // 200 s for the body at 16 KiB/s, then a reply at 2 KiB/s, above the floor.
    std::vector<Report> reports;
    const std::int64_t body = 200 * 16 * 1024;
    Steady(reports, 0, 200, 0, 16 * 1024);
    for (int second = 201; second <= 300; ++second) {
        reports.push_back({std::chrono::seconds(second), body, (second - 200) * 2048});
    }
    const auto ending = Watch(static_cast<std::size_t>(body), reports);
    EXPECT_EQ(ending.at, std::chrono::seconds(260));
    EXPECT_EQ(ending.reason, "no reply within 60 s of the request");

    // A redirect sends the body again and counts from 0: the reply's clock starts afresh, and
    // what the first request moved still counts as moved.
    std::vector<Report> redirected{{std::chrono::seconds(0), 0, 0}};
    for (int second = 1; second <= 30; ++second) {
        redirected.push_back({std::chrono::seconds(second), 40 * 1024, (second - 1) * 1536});
    }
    for (int second = 31; second <= 200; ++second) {
        redirected.push_back({std::chrono::seconds(second), 40 * 1024, (second - 31) * 1536, 1});
    }
    redirected[31].sent = 0;
    const auto redirect_ending = Watch(40 * 1024, redirected);
    EXPECT_EQ(redirect_ending.at, std::chrono::seconds(92));
    EXPECT_EQ(redirect_ending.reason, "no reply within 60 s of the request");
}

TEST(UploadWatch, TheDeadlineGrowsWithTheBody) {
    const auto bounds = kShippedUploadBounds;
    EXPECT_EQ(UploadDeadline(bounds, 0), std::chrono::minutes(2));
    EXPECT_EQ(UploadDeadline(bounds, 100 * 16 * 1024), std::chrono::seconds(220));

    // A body moving at 2 KiB/s, above the floor, for ever.
    std::vector<Report> reports;
    Steady(reports, 0, 400, 0, 2048);
    const auto ending = Watch(kDumpReport, reports);
    EXPECT_EQ(ending.at, std::chrono::seconds(291));
    EXPECT_EQ(ending.reason, "not done within 290.6 s, the deadline for 2796202 bytes");

    // The deadline itself ends it: 130 s for 10 s of body at 16 KiB/s, the body never through.
    std::vector<Report> to_the_second;
    Steady(to_the_second, 0, 140, 0, 1100);
    const auto at_deadline = Watch(10 * 16 * 1024, to_the_second);
    EXPECT_EQ(at_deadline.at, std::chrono::seconds(130));
    EXPECT_EQ(at_deadline.reason, "not done within 130 s, the deadline for 163840 bytes");
}

// Each request counts from 0, however its first report compares with the last of the one
// before: what every request moved counts. Redirects every 10 s at 2 KiB/s go on.
TEST(UploadWatch, ARedirectedRequestCountsWhatItMovedWhole) {
    struct Case {
        const char* name;
        std::int64_t (*sent)(int request);  // the one report of each request, 10 s apart
    };
    constexpr Case kCases[] = {
        {"each request as far as the one before", [](int) -> std::int64_t { return 20 * 1024; }},
        {"each request further than the one before",
         [](int request) -> std::int64_t { return (request + 1) * 8 * 1024; }},
    };
    for (const auto& item : kCases) {
        SCOPED_TRACE(item.name);
        std::vector<Report> reports;
        for (int request = 0; request < 20; ++request) {
            reports.push_back(
                {std::chrono::seconds(10 * (request + 1)), item.sent(request), 0, request});
        }
        const auto ending = Watch(kDumpReport, reports);
        EXPECT_EQ(ending.at, milliseconds(-1)) << ending.reason;
    }
}

// The library counts the body sent once it is in the socket's buffers; the peer has taken it
// only once the connection holds none of it. A service that reads 147 KB at 1.2 KiB/s while
// the buffers took 128 KB of it at once moves above the floor all along, and its reply's bound
// starts from its last byte taken.
TEST(UploadWatch, TheBodyIsSentOnceThePeerHasTakenIt) {
    constexpr std::int64_t kBody = 147174;
    constexpr std::int64_t kRate = 1229;
    std::vector<Report> reports;
    for (int second = 0; second <= 200; ++second) {
        const std::int64_t taken = std::min(kBody, second * kRate);
        const std::int64_t handed = std::min(kBody, taken + 128 * 1024);
        reports.push_back({std::chrono::seconds(second), handed, 0, 0, taken, handed - taken});
    }
    // The last byte is taken at 120 s and the reply comes a second later.
    std::vector<Report> replied(reports.begin(), reports.begin() + 122);
    replied.back().received = 12;
    const auto delivered = Watch(kBody, replied);
    EXPECT_EQ(delivered.at, milliseconds(-1)) << delivered.reason;
    // Without a reply, its bound would end it at 180 s: the whole upload's deadline comes first.
    const auto ending = Watch(kBody, reports);
    EXPECT_EQ(ending.at, std::chrono::seconds(129));
    EXPECT_EQ(ending.reason, "not done within 128.9 s, the deadline for 147174 bytes");

    // Once the body is taken the floor no longer counts: a reply that comes 55 s later, with
    // nothing moving since, is in time.
    std::vector<Report> waited;
    for (int second = 0; second <= 105; ++second) {
        const std::int64_t taken = std::min<std::int64_t>(100 * 1024, second * 2048);
        waited.push_back(
            {std::chrono::seconds(second), taken, second == 105 ? 12 : 0, 0, taken, 0});
    }
    const auto waited_ending = Watch(100 * 1024, waited);
    EXPECT_EQ(waited_ending.at, milliseconds(-1)) << waited_ending.reason;

    // A redirect 58 s after the body was taken sends it again: the floor judges the new body
    // from the redirect on, not by the wait before it.
    std::vector<Report> redirected;
    for (int second = 0; second <= 57; ++second) {
        redirected.push_back({std::chrono::seconds(second), second == 0 ? 0 : 40 * 1024, 0, 0});
    }
    for (int second = 58; second <= 78; ++second) {
        const std::int64_t sent = std::min<std::int64_t>(40 * 1024, (second - 57) * 2048);
        redirected.push_back({std::chrono::seconds(second), sent, second == 78 ? 12 : 0, 1});
    }
    const auto redirected_ending = Watch(40 * 1024, redirected);
    EXPECT_EQ(redirected_ending.at, milliseconds(-1)) << redirected_ending.reason;

    // Taken at 600 B/s, below the floor: it ends a minute in, what the buffers took not counted.
    std::vector<Report> slow;
    for (int second = 0; second <= 200; ++second) {
        const std::int64_t taken = std::min<std::int64_t>(kBody, second * 600);
        const std::int64_t handed = std::min(kBody, taken + 128 * 1024);
        slow.push_back({std::chrono::seconds(second), handed, 0, 0, taken, handed - taken});
    }
    const auto slow_ending = Watch(kBody, slow);
    EXPECT_EQ(slow_ending.at, std::chrono::seconds(60));
    EXPECT_EQ(slow_ending.reason, "less than 1024 bytes per second over 60 s");
}

}  // namespace
