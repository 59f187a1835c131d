/*
 * Speaks the DevTools protocol over one end of a stream socket. Call writes a zero-terminated JSON
 * command with a fresh id, then reads whole messages through Next until the answer with that id
 * arrives. Every other message goes to Keep, which saves events of registered methods for
 * TakeEvents; Await does the same reading without a command. Next keeps partial reads in received_
 * and splits them at zero bytes. A failed send or a closed socket sets gone_, after which nothing
 * is sent or read. Nothing here is locked, so one thread at a time must use it.
 */
#include "platform/engine/src/devtools_pipe.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace engine_stand_in::detail {

DevToolsPipe::DevToolsPipe(int end) : end_(end) {}

DevToolsPipe::~DevToolsPipe() {
    if (end_ >= 0) {
        close(end_);
    }
}

std::optional<nlohmann::json> DevToolsPipe::Call(const std::string& method,
                                                 const nlohmann::json& params,
                                                 std::chrono::milliseconds timeout,
                                                 std::string& error, const std::string& session) {
    // Ids start at 1 and only grow, so a late answer to an earlier call that timed out never
    // matches and goes to Keep, which drops it.
    const long id = next_id_++;
    nlohmann::json command{{"id", id}, {"method", method}, {"params", params}};
    if (!session.empty()) {
        command["sessionId"] = session;
    }
    std::string message = command.dump();
    // The browser reads up to this zero byte as one message, as Next splits the browser's messages
    // on it.
    message.push_back('\0');
    // Loops over partial sends; a failed send marks the browser gone and ends the loop.
    for (std::size_t sent = 0; sent < message.size() && !gone_;) {
        // A socket, so that a browser gone away is an error here and not a SIGPIPE.
        const ssize_t n = send(end_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            gone_ = true;
        } else {
            sent += static_cast<std::size_t>(n);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!gone_) {
        const auto text = Next(deadline);
        if (!text) {
            break;
        }
        // With exceptions off, malformed text parses to a discarded value, which is no object: it
        // counts as not ours and Keep drops it.
        const auto answer = nlohmann::json::parse(*text, nullptr, false);
        const bool ours = answer.is_object() && answer.contains("id") &&
                          answer["id"].is_number_integer() && answer["id"].get<long>() == id;
        if (!ours) {
            Keep(answer);  // an event, or the answer to a call that timed out
            continue;
        }
        if (answer.contains("result")) {
            return answer["result"];
        }
        // An answer with neither "result" nor an "error" message sets `error` to "refused".
        const auto& refusal = answer.contains("error") ? answer["error"] : nlohmann::json();
        error = refusal.is_object() && refusal.contains("message") && refusal["message"].is_string()
                    ? refusal["message"].get<std::string>()
                    : "refused";
        return std::nullopt;
    }
    // Reached when the browser went away or Next found the time up.
    error = gone_ ? "the browser has gone" : "no answer from the browser";
    return std::nullopt;
}

bool DevToolsPipe::Keep(const nlohmann::json& message) {
    if (message.is_object() && message.contains("method") && message["method"].is_string() &&
        std::find(kept_methods_.begin(), kept_methods_.end(), message["method"]) !=
            kept_methods_.end()) {
        kept_.push_back(message);
        return true;
    }
    return false;
}

void DevToolsPipe::Await(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Returns at once when events are already kept, such as ones kept during an earlier Call.
    while (!gone_ && kept_.empty()) {
        const auto text = Next(deadline);
        if (!text) {
            return;
        }
        Keep(nlohmann::json::parse(*text, nullptr, false));
    }
}

std::optional<std::string> DevToolsPipe::Next(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // A message already buffered is returned without polling, even past the deadline.
        if (const auto end = received_.find('\0'); end != std::string::npos) {
            std::string message = received_.substr(0, end);
            received_.erase(0, end + 1);
            return message;
        }
        // Rounded down to whole milliseconds: 0.7 ms left becomes 0 and counts as time up.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd readable{end_, POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            continue;  // a signal: the deadline still holds
        }
        if (ready == 0) {
            return std::nullopt;
        }
        char buffer[16384];
        const ssize_t n = recv(end_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes read means the browser closed its end; any other error is treated the same.
        if (n <= 0) {
            gone_ = true;
            return std::nullopt;
        }
        received_.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace engine_stand_in::detail
