// The bounds of one upload, and those the program ships with. Each upload takes its bounds as a
// parameter, so that a test can take a transfer past one of them in seconds.
#pragma once

#include <chrono>
#include <cstdint>

struct UploadBounds {
    // Fewer bytes than this per second, sent and received together, on average over the
    // window ends the transfer while its body is on its way.
    std::int64_t floor_bytes_per_second = 0;
    std::chrono::milliseconds floor_window{0};
    // How long the reply may take once the peer has taken the whole body.
    std::chrono::milliseconds reply{0};
    // The whole upload's deadline: the base, plus the body's size at this rate.
    std::chrono::milliseconds deadline_base{0};
    std::int64_t deadline_bytes_per_second = 1;
};

// The window waits on the uploading thread for the whole exchange, so each upload is bounded by
// what it carries, whatever the service or a proxy does.
inline constexpr UploadBounds kShippedUploadBounds{
    // Below 1 KiB/s a dump's report would take the better part of an hour (2 MiB: 45 min), longer
    // than anyone watches a window that does not answer. A minute to judge it rides out a
    // link's hiccups, and is the idle limit of the usual reverse proxies and load balancers in
    // front of a web service: a silent service would not answer after it anyway.
    .floor_bytes_per_second = 1024,
    .floor_window = std::chrono::seconds(60),
    // The reply is a small JSON object. A minute from the moment the service has taken the
    // body's last byte leaves it time to store the report.
    .reply = std::chrono::seconds(60),
    // However it moves, the whole upload gets two minutes for connecting and replying plus its
    // body at 16 KiB/s, a slow but real link: a 2 MiB dump's report gets about five minutes.
    .deadline_base = std::chrono::minutes(2),
    .deadline_bytes_per_second = 16 * 1024,
};
