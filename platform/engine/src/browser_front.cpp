/*
 * Shows the window's pages in an external browser by serving them over a loopback HTTP server
 * whose paths all start with a random secret. On a server thread, Admit vets each request's header
 * and Handle queues the request as Work, posts kFrontWorkMessage and blocks on the request's
 * Reply. The program's thread, in RunWork and Process, answers it with a file from the host or a
 * bridge reply from the global objects. When the program calls a page function, CallInPage hands
 * the call to the open bridge request's reply and keeps processing queued work until the page
 * posts op "return". Values cross as JSON through Encode and Decode, with a "$" tag for what plain
 * JSON cannot hold.
 */
#include "platform/engine/src/browser_front.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <platform/screen.h>

#include "engine_stand_in/global_object.h"
#include "engine_stand_in/windows.h"
#include "platform/engine/front_scripts.h"
#include "platform/engine/src/engine_window.h"
#include "platform/engine/src/text.h"
#include "platform/engine/src/value_functions.h"
#include "platform/engine/src/value_store.h"
#include "platform/engine/src/x_screen.h"

namespace engine_stand_in::detail {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The bridge's path below the secret's folder; a request path is compared with it after
// percent-decoding, so an encoded spelling reaches the bridge too.
constexpr char kBridgePath[] = "__front__/bridge";
// A bridge request of the window's page carries what its fields hold, and a field has no
// length limit of its own: the body may be as large as the program can take in. A call costs
// the program about 18 bytes per byte of body at its peak (the body, its JSON, UTF-16, the
// program's wide text, the answer): 16 MiB is about 300 MiB. Only the window's own document
// gets this far (Admit), and its requests come one at a time.
constexpr std::size_t kBridgeMaxBody = std::size_t{16} << 20;
// Paths under this prefix stand for "res:" URLs: HttpUrl adds it and ServeFile strips it, so
// "res:icons/a.png" is served at "__res__/icons/a.png".
constexpr char kResourcePrefix[] = "__res__/";

// Maps a file ending to the data type asked of the host and the Content-Type sent with the body.
struct FileKind {
    const char* extension;
    UINT data_type;
    const char* content_type;
};
// Searched in this order by suffix after lowercasing; a path that matches none is served as
// kOtherFile.
constexpr FileKind kFileKinds[] = {
    {".html", RT_DATA_HTML, "text/html; charset=utf-8"},
    {".htm", RT_DATA_HTML, "text/html; charset=utf-8"},
    {".css", RT_DATA_STYLE, "text/css; charset=utf-8"},
    {".js", RT_DATA_SCRIPT, "text/javascript; charset=utf-8"},
    {".mjs", RT_DATA_SCRIPT, "text/javascript; charset=utf-8"},
    {".svg", RT_DATA_IMAGE, "image/svg+xml"},
    {".png", RT_DATA_IMAGE, "image/png"},
    {".jpg", RT_DATA_IMAGE, "image/jpeg"},
    {".gif", RT_DATA_IMAGE, "image/gif"},
    {".ico", RT_DATA_IMAGE, "image/x-icon"},
};
constexpr FileKind kOtherFile{"", RT_DATA_RAW, "application/octet-stream"};

// The whole path is lowercased first, so "Logo.PNG" matches ".png"; only the end counts, so
// "a.png.txt" falls to kOtherFile.
const FileKind& KindOf(const std::string& path) {
    std::string lower;
    for (const char c : path) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const FileKind& kind : kFileKinds) {
        if (lower.ends_with(kind.extension)) {
            return kind;
        }
    }
    return kOtherFile;
}

// Each "%" followed by two hex digits becomes one byte, e.g. "a%20b" gives "a b"; a "%" without
// two hex digits after it is kept as it is, and "+" is left alone.
std::string PercentDecoded(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // Skips the two digits just decoded.
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// Reads 16 bytes from the system's random device and writes each as two lowercase hex digits,
// giving 32 characters; it throws when the device cannot be read, which in the constructor makes
// MakeIfAsked return null.
std::string NewSecret() {
    std::ifstream random("/dev/urandom", std::ios::binary);
    unsigned char bytes[16] = {};
    if (!random.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
        throw std::runtime_error("no random source");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string secret;
    for (const unsigned char byte : bytes) {
        secret += kHex[byte >> 4];
        secret += kHex[byte & 15];
    }
    return secret;
}

// A classic script inlined into a page: "</script" would end it early.
std::string Inlined(std::string script) {
    // Each "</" becomes "<\/", which a script string reads the same; the step of 3 moves past the
    // inserted text, e.g. "a</b" becomes "a<\/b".
    for (std::size_t at = 0; (at = script.find("</", at)) != std::string::npos; at += 3) {
        script.replace(at, 2, "<\\/");
    }
    return "<script>" + script + "</script>";
}

// An answer with only a status code: empty content type and empty body.
HttpResponse Refused(int status) { return {status, "", ""}; }

// Only the body limit differs from the server's defaults.
HttpLimits FrontLimits() {
    HttpLimits limits;
    limits.max_body = kBridgeMaxBody;
    return limits;
}

// Compared in a time that does not tell how much of a guess was right (its length is no secret).
bool SameSecret(std::string_view given, std::string_view secret) {
    // A guess of another length fails at once; otherwise every byte pair is XORed and OR-ed in, so
    // the loop's time does not depend on where the first difference lies.
    if (given.size() != secret.size()) {
        return false;
    }
    unsigned char differ = 0;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        differ |= static_cast<unsigned char>(given[i] ^ secret[i]);
    }
    return differ == 0;
}

// Compact output; invalid UTF-8 in a string is replaced instead of making dump throw.
HttpResponse JsonReply(const json& body) {
    return {200, "application/json", body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

// JSON has no undefined: this tagged object stands for it, and Decode turns it back into an empty
// Value.
json Undefined() { return {{"$", "undefined"}}; }

// Any level but "warn" or "error", such as "log" or "debug", is logged as information.
UINT ConsoleSeverity(const std::string& level) {
    if (level == "warn") return OS_WARNING;
    if (level == "error") return OS_ERROR;
    return OS_INFO;
}

}  // namespace

// The single answer to one queued request; the connection's thread waits on `given` until
// `response` is set.
struct BrowserFront::Reply {
    std::mutex mutex;
    std::condition_variable given;
    std::optional<HttpResponse> response;

    // Only the first answer counts: a later one, such as Stop's 503 after Process has answered, is
    // dropped. Notifying after the lock is released lets the waiter take the lock at once.
    void Give(HttpResponse answer) {
        {
            const std::lock_guard lock(mutex);
            if (response) {
                return;
            }
            response = std::move(answer);
        }
        given.notify_all();
    }
};

// Only the values "browser" and "browser-headless" of the front variable make a front; with
// DISPLAY unset or empty the front is headless even when "browser" was asked. An exception from
// the constructor is logged and gives null.
std::shared_ptr<BrowserFront> BrowserFront::MakeIfAsked(EngineWindow& window) {
    const char* const front = std::getenv(kFrontVariable);
    const std::string asked = front == nullptr ? "" : front;
    if (asked != "browser" && asked != "browser-headless") {
        return nullptr;
    }
    const char* const display = std::getenv("DISPLAY");
    const bool headless = asked == "browser-headless" || display == nullptr || *display == 0;
    if (!headless) {
        // The window is centred on the screen it shows on; a headless one keeps the default.
        if (const auto screen = XScreenSize()) {
            platform::SetPrimaryScreenSize(screen->first, screen->second);
        } else {
            EmitDebug(OT_DOM, OS_WARNING,
                      Utf8ToUnits("browser front: no size of the X screen " + std::string(display) +
                                  "; the screen stays 1920 x 1080"));
        }
    }
    try {
        return std::make_shared<BrowserFront>(window, headless);
    } catch (const std::exception& error) {
        EmitDebug(OT_DOM, OS_ERROR, Utf8ToUnits(std::string("browser front: ") + error.what()));
        return nullptr;
    }
}

// Members initialise in declaration order, so secret_ and program_thread_ are set before server_
// is built with callbacks that use them.
BrowserFront::BrowserFront(EngineWindow& window, bool headless)
    : window_(window),
      hwnd_(window.hwnd),
      headless_(headless),
      secret_(NewSecret()),
      program_thread_(std::this_thread::get_id()),
      server_(std::make_unique<HttpServer>([this](const HttpRequest& r) { return Admit(r); },
                                           [this](const HttpRequest& r) { return Handle(r); },
                                           FrontLimits())) {
    // Until this store port_ is 0, and Admit answers every request with 503.
    port_ = server_->port();
}

// Stop answers the waiting requests before the members they use are destroyed.
BrowserFront::~BrowserFront() { Stop(); }

std::string BrowserFront::Base() const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + "/" + secret_ + "/";
}

std::string BrowserFront::HttpUrl(const std::u16string& url) const {
    if (url.starts_with(u"this://app/")) {
        return Base() + UnitsToUtf8(url.substr(11));
    }
    if (url.starts_with(u"res:")) {
        return Base() + kResourcePrefix + UnitsToUtf8(url.substr(4));
    }
    return UnitsToUtf8(url);
}

// The page is fetched here so the window can be sized from it, and kept in loaded_page_ until
// ServeFile hands it out once; a page the host lacks is reported. Once the browser runs, the new
// address rides on the next bridge answer as "navigate".
void BrowserFront::Load(const std::u16string& url) {
    auto bytes = AskHost(window_, url, RT_DATA_HTML);
    window_.last_load = {{url, RT_DATA_HTML, bytes.has_value(), bytes ? bytes->size() : 0}};
    window_.document_url = url;
    // A page loaded before and never served is dropped, so only the latest load can become the
    // live page.
    loaded_page_.reset();
    if (bytes) {
        SizeWindowAsThePageSays(hwnd_, std::string(bytes->begin(), bytes->end()));
        loaded_page_.emplace(url, std::move(*bytes));
    } else {
        ReportMissing(url, RT_DATA_HTML, u"");
    }
    // Before Show there is no browser: it opens at the document's URL itself.
    if (chromium_) {
        navigate_ = HttpUrl(url);
        chromium_->Expect(*navigate_);
    }
}

// Runs once, and not after Stop; the browser window takes the native window's position and size.
void BrowserFront::Show() {
    if (chromium_ || stopping_) {
        return;
    }
    RECT rect{};
    GetWindowRect(hwnd_, &rect);
    const ChromiumWindow shown{
        HttpUrl(window_.document_url), Base(),   rect.left, rect.top, rect.right - rect.left,
        rect.bottom - rect.top,        headless_};
    try {
        // The end callback holds only a weak pointer, so a browser that exits after the front is
        // destroyed calls nothing.
        chromium_ = std::make_unique<Chromium>(shown, [front = weak_from_this()] {
            if (const auto alive = front.lock()) {
                alive->Gone();
            }
        });
    } catch (const std::exception& error) {
        EmitDebug(OT_DOM, OS_ERROR, Utf8ToUnits(std::string("browser front: ") + error.what()));
        PostMessageW(hwnd_, WM_CLOSE, 0, 0);  // nobody could ever close a window not shown
    }
}

// Called when the browser ends: gone_ makes a waiting Take(true) return, so a CallInPage waiting
// for "return" gives up with undefined, and the window is asked to close.
void BrowserFront::Gone() {
    {
        const std::lock_guard lock(mutex_);
        gone_ = true;
    }
    arrived_.notify_all();
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

// Runs once: stopping_ is set under mutex_, the lock Handle takes to queue, so every work still
// queued gets 503 here and none is queued after. Bridge requests held by running page calls get
// 503 too; then the browser ends and the server stops.
void BrowserFront::Stop() {
    std::deque<Work> queued;
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
        queued.swap(queue_);
    }
    arrived_.notify_all();
    for (Work& work : queued) {
        work.reply->Give(Refused(503));
    }
    for (Exchange* exchange : exchanges_) {
        exchange->reply->Give(Refused(503));
    }
    if (chromium_) {
        chromium_->End();
    }
    server_->Stop();
}

// From the header alone, before any body is read: the Host that the page uses, a path below the
// secret's folder, and for the bridge a POST with the secret and the window's document in its
// header. Anything else is refused; so is a file request with a body.
int BrowserFront::Admit(const HttpRequest& head) {
    const int port = port_;
    if (port == 0) {
        return 503;  // not yet told its own port
    }
    if (head.Header("host") != "127.0.0.1:" + std::to_string(port)) {
        return 403;
    }
    // Query and fragment are cut off before any check, so "/S/a.html?x" is judged as "/S/a.html".
    const std::string path = head.target.substr(0, head.target.find_first_of("?#"));
    const std::string prefix = "/" + secret_ + "/";
    // A path shorter than the prefix gives a shorter view, which SameSecret refuses by its length.
    if (!SameSecret(std::string_view(path).substr(0, prefix.size()), prefix)) {
        return 403;
    }
    // The rest is percent-decoded here and in Handle alike, so both agree on which requests are
    // the bridge.
    if (PercentDecoded(path.substr(prefix.size())) == kBridgePath) {
        std::string live;
        {
            const std::lock_guard lock(mutex_);
            live = live_page_;
        }
        // A second document (a tab, a window, the page loaded again from its history) knows
        // the secret too; only the one the window shows speaks for it.
        const bool allowed = head.method == "POST" &&
                             SameSecret(head.Header("x-tallorin-secret"), secret_) &&
                             !live.empty() && SameSecret(head.Header("x-tallorin-page"), live);
        return allowed ? 0 : 403;
    }
    // Files are only read: any method other than GET or HEAD is refused, and a declared body
    // length other than "0" gives 400.
    if (head.method != "GET" && head.method != "HEAD") {
        return 403;
    }
    const std::string length = head.Header("content-length");
    return length.empty() || length == "0" ? 0 : 400;
}

// Admit has passed the header, so the path starts with "/" + secret + "/" and is cut at
// secret_.size() + 2. A bridge body must be a JSON object whose "page" equals the x-tallorin-page
// header, else 400; unparsable JSON becomes a discarded value and fails the same test.
HttpResponse BrowserFront::Handle(const HttpRequest& request) {
    const std::string path = request.target.substr(0, request.target.find_first_of("?#"));
    Work work;
    work.path = PercentDecoded(path.substr(secret_.size() + 2));
    if (work.path == kBridgePath) {
        work.bridge = true;
        work.message = json::parse(request.body, nullptr, false);
        if (!work.message.is_object() || !work.message.contains("page") ||
            work.message["page"] != request.Header("x-tallorin-page")) {
            return Refused(400);
        }
    }
    // The reply is shared: Work takes one owner to the program's thread, and this thread keeps one
    // to wait on.
    const auto reply = work.reply = std::make_shared<Reply>();
    {
        const std::lock_guard lock(mutex_);
        // Tested under the lock Stop takes, so no work is queued after Stop has drained the queue.
        if (stopping_) {
            return Refused(503);
        }
        queue_.push_back(std::move(work));
    }
    // Wakes a CallInPage waiting in Take(true); the posted message makes the window's procedure
    // take the work otherwise.
    arrived_.notify_all();
    PostMessageW(hwnd_, kFrontWorkMessage, 0, 0);
    std::unique_lock lock(reply->mutex);
    // Polls every 100 ms so the connection returns 503 once stopping_ is set, even when its reply
    // is never given.
    while (!reply->given.wait_for(lock, 100ms, [&] { return reply->response.has_value(); })) {
        if (stopping_) {
            return Refused(503);
        }
    }
    HttpResponse response = std::move(*reply->response);
    // A HEAD is answered like a GET, then its body is dropped.
    if (request.method == "HEAD") {
        response.body.clear();
    }
    return response;
}

// With wait false it only drains what is queued; with wait true it sleeps on arrived_ until work
// comes, the browser is gone or stopping starts. stopping_ is tested before the queue, so no work
// is handed out after Stop.
std::optional<BrowserFront::Work> BrowserFront::Take(bool wait) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) {
            return std::nullopt;
        }
        if (!queue_.empty()) {
            Work work = std::move(queue_.front());
            queue_.pop_front();
            return work;
        }
        if (!wait || gone_) {
            return std::nullopt;
        }
        arrived_.wait(lock);
    }
}

void BrowserFront::RunWork() {
    // Never waits, so the message handler returns once the queue is empty; work queued during a
    // pass is taken in the same pass.
    while (auto work = Take(false)) {
        Process(*work);
    }
}

// Files are answered at once. A bridge message gets an Exchange on the stack, listed in exchanges_
// while Answer runs, so a page function called meanwhile can answer this request with the call and
// take over the request that brings the return. The final answer goes to the reply the exchange
// holds last.
void BrowserFront::Process(Work& work) {
    if (!work.bridge) {
        work.reply->Give(ServeFile(work.path));
        return;
    }
    if (work.message.value("op", "") == "return") {
        work.reply->Give(Refused(409));  // no function of the page is running
        return;
    }
    Exchange exchange{work.reply};
    exchanges_.push_back(&exchange);
    json answer;
    try {
        // page_ names the innermost request's page; Invoke drops calls for any other page.
        page_ = work.message.value("page", "");
        CallPending(page_);
        answer = Answer(work.message);
    } catch (const std::exception& error) {
        answer = {{"error", error.what()}};
    }
    // Popped before answering, so nested exchanges unwind innermost first.
    exchanges_.pop_back();
    if (navigate_) {
        answer["navigate"] = *std::exchange(navigate_, std::nullopt);
    }
    exchange.reply->Give(JsonReply(answer));
}

// The page Load fetched is served once from memory and gets a fresh token in live_page_, so only
// this copy of the document can use the bridge; other files are asked of the host by data type.
// HTML gets the front's description and both inlined scripts right after its <head> tag, else
// after <html>, else at the very start.
HttpResponse BrowserFront::ServeFile(const std::string& path) {
    const FileKind& kind = KindOf(path);
    // sizeof counts the terminating null, hence the minus 1: "__res__/a.png" gives "res:a.png".
    const std::u16string url = path.starts_with(kResourcePrefix)
                                   ? u"res:" + Utf8ToUnits(path.substr(sizeof kResourcePrefix - 1))
                                   : u"this://app/" + Utf8ToUnits(path);
    std::optional<std::vector<BYTE>> bytes;
    std::string page;
    if (loaded_page_ && loaded_page_->first == url) {
        bytes = std::move(loaded_page_->second);  // asked for by the load already
        loaded_page_.reset();
        // The window's document from now on; the one before it, and any other copy of the
        // page, can no longer reach the program.
        page = NewSecret();
        // Only live_page_ needs mutex_, since Admit reads it on the server's thread.
        const std::lock_guard lock(mutex_);
        live_page_ = page;
    } else {
        bytes = AskHost(window_, url, kind.data_type);
    }
    if (!bytes) {
        ReportMissing(url, kind.data_type, u"");
        return Refused(404);
    }
    std::string body(bytes->begin(), bytes->end());
    if (kind.data_type == RT_DATA_HTML) {
        static const std::regex head(R"(<head\b[^>]*>)", std::regex::icase);
        static const std::regex html(R"(<html\b[^>]*>)", std::regex::icase);
        std::smatch at;
        std::size_t position = 0;
        if (std::regex_search(body, at, head) || std::regex_search(body, at, html)) {
            position = static_cast<std::size_t>(at.position(0) + at.length(0));
        }
        body.insert(position, "<script>window.__tallorinFront = " + FrontDescription(page) +
                                  ";</script>" + Inlined(kCssRewriteScript) +
                                  Inlined(kBootstrapScript));
    }
    return {200, kind.content_type, std::move(body)};
}

// Lists each global object found, with its method and property names, for the page's side; "page"
// is null when the HTML served is not the page Load fetched.
std::string BrowserFront::FrontDescription(const std::string& page) const {
    json objects = json::array();
    for (const std::string& name : GlobalObject::Names()) {
        if (const auto object = GlobalObject::Find(name)) {
            objects.push_back({{"name", name},
                               {"methods", object->MethodNames()},
                               {"properties", object->PropertyNames()}});
        }
    }
    std::string text = json{
        {"secret", secret_},
        {"bridge", "/" + secret_ + "/" + kBridgePath},
        {"page", page.empty() ? json(nullptr) : json(page)},
        {"parameters", nullptr},
        {"objects",
         objects}}.dump();
    // The same "</" escape as Inlined, since this JSON is placed inside a script element.
    for (std::size_t at = 0; (at = text.find("</", at)) != std::string::npos; at += 3) {
        text.replace(at, 2, "<\\/");
    }
    return text;
}

// Dispatches on "op": console, close and key act on the window, get reads a property and call runs
// a method of the named global object; any other op gives an "error" entry instead of throwing.
json BrowserFront::Answer(const json& message) {
    const std::string op = message.value("op", "");
    if (op == "console") {
        EmitDebug(OT_TIS, ConsoleSeverity(message.value("level", "log")),
                  Utf8ToUnits(message.value("text", "")));
        return {{"result", Undefined()}};
    }
    if (op == "close") {
        PostMessageW(hwnd_, WM_CLOSE, 0, 0);
        return {{"result", Undefined()}};
    }
    if (op == "key") {
        const std::string command = message.value("command", "");
        // ctrl, shift and alt are OR-ed in as key-state flags; any "command" other than "down"
        // sends a key up.
        UINT state = 0;
        state |= message.value("ctrl", false) ? UINT{CONTROL_KEY_PRESSED} : 0U;
        state |= message.value("shift", false) ? UINT{SHIFT_KEY_PRESSED} : 0U;
        state |= message.value("alt", false) ? UINT{ALT_KEY_PRESSED} : 0U;
        const BOOL handled =
            SendKey(hwnd_, command == "down" ? KEY_DOWN : KEY_UP, message.value("code", 0U), state);
        return {{"result", handled != FALSE}};
    }
    if (op != "call" && op != "get") {
        return {{"error", "unknown request: " + op}};
    }
    const std::string name = message.value("object", "");
    const auto object = GlobalObject::Find(name);
    if (!object) {
        return {{"error", "no global object: " + name}};
    }
    if (op == "get") {
        return {{"result", Encode(object->Get(message.value("name", "")))}};
    }
    std::vector<Value> arguments;
    // Arguments are decoded with the message's page, so a function among them calls back into that
    // page.
    for (const json& argument : message.value("args", json::array())) {
        arguments.push_back(Decode(argument, message.value("page", "")));
    }
    return {{"result", Encode(object->Call(message.value("name", ""), arguments))}};
}

// Arguments are encoded first. Off the program's thread, or with no bridge request open, the call
// waits in pending_ and this returns undefined; otherwise it runs in the page at once.
Value BrowserFront::Invoke(const std::string& page, int function,
                           const std::vector<Value>& arguments) {
    json encoded = json::array();
    for (const Value& argument : arguments) {
        encoded.push_back(Encode(argument));
    }
    if (stopping_) {
        return Value();
    }
    if (std::this_thread::get_id() != program_thread_ || exchanges_.empty()) {
        // Nothing of the page's is open now: it runs at the start of the page's next request.
        const std::lock_guard lock(mutex_);
        pending_.push_back({page, function, std::move(encoded)});
        return Value();
    }
    if (page != page_) {
        return Value();  // a page that is gone
    }
    return Decode(CallInPage(function, std::move(encoded)), page);
}

// The list is swapped out under the lock, so calls added while these run wait for the next
// request; calls for other pages are dropped.
void BrowserFront::CallPending(const std::string& page) {
    std::deque<PendingCall> calls;
    {
        const std::lock_guard lock(mutex_);
        calls.swap(pending_);
    }
    for (PendingCall& call : calls) {
        if (call.page == page) {
            try {
                CallInPage(call.function, std::move(call.arguments));
            } catch (const std::exception&) {
                // the page has already reported what its function threw
            }
        }
    }
}

// Gives the innermost open request the answer {"invoke": {function, args}}, then serves other
// queued work until the page's "return" arrives. The return's reply becomes the exchange's, so the
// request that brought it carries the next answer; a returned "error" is thrown as its JSON text,
// and a missing "value" reads as undefined.
json BrowserFront::CallInPage(int function, json arguments) {
    Exchange& exchange = *exchanges_.back();
    exchange.reply->Give(
        JsonReply({{"invoke", {{"function", function}, {"args", std::move(arguments)}}}}));
    for (;;) {
        auto work = Take(true);
        if (!work) {
            return Undefined();  // the page or the window went while it ran
        }
        if (work->bridge && work->message.value("op", "") == "return") {
            exchange.reply = work->reply;
            if (work->message.contains("error")) {
                throw std::runtime_error(work->message["error"].dump());
            }
            return work->message.value("value", Undefined());
        }
        Process(*work);
    }
}

// Whatever plain JSON cannot carry becomes an object tagged by "$": an infinite float gives
// {"$":"number","text":...} and an error string {"$":"error","text":...}.
json BrowserFront::Encode(const Value& value) const {
    const VALUE& raw = value.raw();
    switch (raw.t) {
        case T_NULL:
            return nullptr;
        case T_BOOL:
            return raw.d != 0;
        case T_INT:
            // The payload's low 32 bits read as a signed int, e.g. 0xFFFFFFFF gives -1.
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(raw.d));
        case T_FLOAT: {
            // A float's bits are kept in d and read back as a double.
            const double number = std::bit_cast<double>(raw.d);
            if (std::isfinite(number)) {
                return number;
            }
            return {{"$", "number"}, {"text", UnitsToUtf8(value.Text())}};
        }
        case T_STRING:
            if (raw.u == UT_STRING_ERROR) {
                return {{"$", "error"}, {"text", UnitsToUtf8(value.Text())}};
            }
            return UnitsToUtf8(value.Text());
        case T_ARRAY: {
            json elements = json::array();
            for (const VALUE& element : NodeAs<ArrayNode>(raw)->elements) {
                elements.push_back(Encode(Value(element)));
            }
            return elements;
        }
        case T_OBJECT:
            return json::object();  // the stand-in's objects hold no fields
        default:
            return Undefined();  // native functions stay with the program
    }
}

// The reverse of Encode; `page` is passed down so functions inside arrays also call back into the
// page they came from.
Value BrowserFront::Decode(const json& value, const std::string& page) {
    switch (value.type()) {
        case json::value_t::null:
            return Value::Null();
        case json::value_t::boolean:
            return Value::Boolean(value.get<bool>());
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: {
            const auto number = value.get<std::int64_t>();
            // Integers beyond 32 bits become floats, e.g. 3000000000 gives 3e9.
            if (number >= INT32_MIN && number <= INT32_MAX) {
                return Value::Integer(static_cast<int>(number));
            }
            return Value::Float(static_cast<double>(number));
        }
        case json::value_t::number_float:
            return Value::Float(value.get<double>());
        case json::value_t::string:
            return Value::String(Utf8ToUnits(value.get<std::string>()));
        case json::value_t::array: {
            Value array;
            // The array gets a fresh node before its elements are set one index at a time from 0.
            Hold(*array.slot(), T_ARRAY, 0, new ArrayNode());
            INT index = 0;
            for (const json& element : value) {
                const Value decoded = Decode(element, page);
                ValueNthElementValueSet(array.slot(), index++, &decoded.raw());
            }
            return array;
        }
        case json::value_t::object: {
            const std::string kind = value.value("$", "");
            if (kind == "undefined") {
                return Value();
            }
            if (kind == "number") {
                // strtod also reads forms such as "inf" and "nan"; a missing text gives NaN.
                return Value::Float(std::strtod(value.value("text", "NaN").c_str(), nullptr));
            }
            if (kind == "error") {
                return Value::String(Utf8ToUnits(value.value("text", "")), UT_STRING_ERROR);
            }
            if (kind == "function") {
                // A page function becomes a callable holding its id and page; it calls through
                // Invoke while the front lives and gives undefined after.
                const int id = value.value("id", 0);
                return Value::Function(
                    [front = weak_from_this(), page, id](const std::vector<Value>& arguments) {
                        const auto alive = front.lock();
                        return alive ? alive->Invoke(page, id, arguments) : Value();
                    });
            }
            // Any other object, tagged or not, becomes an empty object.
            return Value::Object();
        }
        default:
            return Value();
    }
}

}  // namespace engine_stand_in::detail
