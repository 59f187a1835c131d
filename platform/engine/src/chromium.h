// Debian's Chromium as the browser front's window: started with a fresh profile folder, shown
// as an app window on a display or run headless, its page area sized to the window's size,
// watched until its window is gone or its page's process ends, and ended with its window. The
// engine drives it through a DevTools pipe of its own; a remote-debugging port is opened only when
// a test asks for one.
//
// The window's address carries the run's secret, and every local user can read a process's
// command line: Chromium starts on a blank page and is sent to the address through the pipe.
// A guard process (browser_guard.h) starts it and ends it, and removes its profile folder,
// however the program ends.
//
// The window is the engine's window and nothing more: through the same pipe the page's frame
// may load no document but the window's own (once per load the program asks for) and, in its
// dialogs' frames, the server's; its history is kept empty, so that no back or forward leads
// away; and every other page the browser opens (a drop, a link, its own pages) is closed
// before it loads anything.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include <sys/types.h>

namespace engine_stand_in::detail {

class DevToolsPipe;

struct ChromiumWindow {
    std::string url;   // never on Chromium's command line
    std::string base;  // the folder of every document of the page's dialogs
    int x = 0;
    int y = 0;
    int width = 0;  // of the page area
    int height = 0;
    bool headless = true;
};

class Chromium {
public:
    // Starts the browser and sends it to the window's page; `gone` is called once, from a thread
    // of its own, when the page's window has been closed, its page's process ended, or the
    // browser ended, by other means than End. Throws std::runtime_error when it cannot start.
    Chromium(const ChromiumWindow& window, std::function<void()> gone);
    Chromium(const Chromium&) = delete;
    Chromium& operator=(const Chromium&) = delete;
    ~Chromium();

    // Ends the browser and removes its profile folder; returns once both are done (the guard's
    // grace for the browser at most).
    void End();

    // The program loads the window's page again: the page may go to `url`, once.
    void Expect(const std::string& url);

private:
    void Watch();
    // The id of the window's page among the browser's targets: before it was seen, the blank
    // page the browser started on; after, the target with the id `seen`, whatever its address
    // (while it loads again it shows none). Empty when it is not listed, none when the browser
    // did not answer.
    std::optional<std::string> PageTarget(const std::string& seen);
    void SizePageArea(const std::string& target);
    bool Navigate(const std::string& target);
    void Announce();
    // The events the watcher keeps: new pages closed, the frames' documents allowed or
    // refused; answers whether the page's process ended.
    bool HandleEvents(const std::string& target);
    void Decide(const nlohmann::json& paused, const std::string& target);
    void KeepHistoryEmpty();

    const std::string url_;
    const std::string base_;
    const std::function<void()> gone_;
    const int width_;
    const int height_;
    std::string profile_;
    std::unique_ptr<DevToolsPipe> devtools_;  // the watcher's alone
    std::string page_session_;                // the watcher's: its session with the page
    bool port_asked_ = false;
    pid_t guard_ = -1;   // until reaped
    int lifeline_ = -1;  // the guard's lifeline, write end: closed, the guard ends the browser
    std::mutex mutex_;
    bool ending_ = false;
    std::optional<std::string> expected_;  // the one address the page may go to next
    std::thread watcher_;
};

}  // namespace engine_stand_in::detail
