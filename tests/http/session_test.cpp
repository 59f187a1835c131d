/*
 * Checks what cpr::Session does over real sockets: bodies and headers, decoding, TLS checks,
 * status-line parsing, proxy routing, timeouts, progress and write callbacks, redirects and
 * transfer state. Most tests build an Exchange and hand it to Post, which applies its settings to
 * a fresh session in one fixed way. PostWithin runs that Post on its own thread under a deadline,
 * and destroys the double to end a hung exchange. ReportService is the HTTPS double and records
 * the requests it gets. SilentListener and RawReplier stand in for peers that never answer or
 * answer with hand-written bytes.
 */
#include <cpr/cpr.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "tests/report_service/report_service.h"
#include "tests/support/loopback_proxy.h"
#include "tests/support/scoped_env.h"

namespace {

using test_support::CertificateFor;
using test_support::RecordedRequest;
using test_support::ReportService;
using test_support::ServiceReply;

// The settings one Post reads. Optional members left empty leave the session's own defaults
// untouched. The default body is the small JSON object that tests compare recorded bodies against.
struct Exchange {
    explicit Exchange(std::string p_url, std::string p_body = R"({"title":"x"})")
        : url(std::move(p_url)), body(std::move(p_body)) {}

    std::string url;
    std::string body;
    bool verify_peer = false;  // the double's certificate is self-signed
    cpr::Proxies proxies;
    // Each of these optionals is applied by Post only when it holds a value.
    std::optional<cpr::ConnectTimeout> connect_timeout;
    std::optional<cpr::LowSpeed> low_speed;
    std::optional<cpr::WriteCallback> write;
    std::optional<cpr::ProgressCallback> progress;
};

// A request set up the way the report client does it.
cpr::Response Post(const Exchange& exchange) {
    // A new session for each call, so no setting from an earlier Post carries over.
    cpr::Session session;
    session.SetUrl(cpr::Url{exchange.url});
    session.SetProxies(exchange.proxies);
    session.SetBody(cpr::Body{exchange.body});
    session.SetSslOptions(cpr::Ssl(cpr::ssl::VerifyPeer{exchange.verify_peer}));
    // The two headers every request carries; PostsBodyAndHeadersToTheChosenPort checks that the
    // double recorded both.
    session.SetHeader(cpr::Header{{"User-Agent", "Quorbelin-Velmora Antivirus-14.3.43577.3505"},
                                  {"Content-Type", "application/json"}});
    if (exchange.connect_timeout) {
        session.SetConnectTimeout(*exchange.connect_timeout);
    }
    if (exchange.low_speed) {
        session.SetLowSpeed(*exchange.low_speed);
    }
    if (exchange.write) {
        session.SetWriteCallback(*exchange.write);
    }
    if (exchange.progress) {
        session.SetProgressCallback(*exchange.progress);
    }
    // Blocks until a reply, an error or a cancellation. Failures come back in response.error with
    // status_code 0, not as exceptions, which is what the tests below check.
    return session.Post();
}

// Posts as Post does, under a deadline of its own: past it the test fails and the double is
// stopped, which ends the exchange.
cpr::Response PostWithin(std::chrono::seconds limit, const Exchange& exchange,
                         std::unique_ptr<test_support::ReportService>& service) {
    // std::launch::async gives Post a thread of its own, so wait_for can time it. The lambda holds
    // exchange by reference, which stays valid because get() below waits for the thread to finish.
    auto posted = std::async(std::launch::async, [&] { return Post(exchange); });
    if (posted.wait_for(limit) == std::future_status::timeout) {
        ADD_FAILURE() << "the exchange outlived " << limit.count() << " s";
        // Destroying the double ends the stuck exchange; without this, get() would block for ever.
        // After a timeout the caller's pointer is null.
        service.reset();
    }
    // get() always waits for the thread, so Post never outlives exchange or the caller's frame.
    return posted.get();
}

// Listens on loopback and never accepts: the kernel completes the TCP handshake into the
// backlog, and a client then waits for ever for the TLS handshake's answer.
class SilentListener {
public:
    // sin_port is left 0 by the value-initialization, so bind takes any free port and getsockname
    // reads back which one.
    SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Any failed step closes the socket before throwing, since a constructor that throws never
        // runs its destructor.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            Close();
            throw std::runtime_error("cannot listen on loopback");
        }
        // The port comes back in network byte order. For example, port 40000 is stored as the
        // bytes 0x9C 0x40 and becomes 40000 again here.
        port_ = ntohs(address.sin_port);
    }
    // Copies are deleted because two objects would close the same descriptor.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener() { Close(); }

    int port() const { return port_; }

private:
    // Guards the case where socket() itself failed and fd_ is -1.
    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int fd_;
    int port_ = 0;
};

// Answers one plain-HTTP request on loopback with the raw reply it is given, once it has read
// the request whole.
class RawReplier {
public:
    // Binds to a kernel-chosen loopback port and starts one serving thread at once. The thread
    // captures this, which is why copying is deleted.
    explicit RawReplier(std::string reply)
        : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port_ = ntohs(address.sin_port);
        // The thread starts only after port_ is set; reply is moved into the lambda, so the thread
        // owns its copy.
        served_ = std::async(std::launch::async, [this, reply = std::move(reply)] {
            // Fails, and so ends the thread, when the destructor shuts the listener down before
            // any client has connected.
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                return;
            }
            std::string request;
            char buffer[4096];
            for (;;) {
                // Reads until the headers and the declared body are all in. For example, headers
                // ending at index 100 with "Content-Length: 9" stop the loop once 113 bytes are
                // held.
                const auto end = request.find("\r\n\r\n");
                if (end != std::string::npos) {
                    // The match is case-sensitive; without the header the body counts as 0. at +
                    // 16 skips the 16 characters of "Content-Length: ", and stoul stops at the
                    // "\r" after the digits.
                    const auto at = request.find("Content-Length: ");
                    const std::size_t body =
                        at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
                    if (request.size() >= end + 4 + body) {
                        break;
                    }
                }
                // A closed or failed connection ends the read, and the reply is still sent.
                const ssize_t got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(got));
            }
            // One write with its result ignored; the replies used here are a few dozen bytes.
            [[maybe_unused]] const auto sent = ::write(connection, reply.data(), reply.size());
            ::shutdown(connection, SHUT_WR);
            while (::read(connection, buffer, sizeof buffer) > 0) {
            }
            ::close(connection);
        });
    }
    RawReplier(const RawReplier&) = delete;
    RawReplier& operator=(const RawReplier&) = delete;
    // Shutting the listener wakes an accept4 that is still waiting. The future is awaited before
    // close, so the thread never uses a closed descriptor.
    ~RawReplier() {
        ::shutdown(listener_, SHUT_RDWR);
        served_.wait();
        ::close(listener_);
    }

    // Plain http with the /api/bug path, so no TLS is involved in these exchanges.
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/bug"; }

private:
    int listener_;
    int port_ = 0;
    std::future<void> served_;
};

// The CONNECT requests that tinyproxy logged.
std::size_t Tunnels(const std::string& log) {
    std::size_t tunnels = 0;
    for (auto at = log.find("CONNECT 127.0.0.1:"); at != std::string::npos;
         at = log.find("CONNECT 127.0.0.1:", at + 1)) {
        ++tunnels;
    }
    return tunnels;
}

// Each TEST_F test holds a test_support::DirectConnections object for its whole run.
class Session : public ::testing::Test {
protected:
    test_support::DirectConnections direct_;
};

TEST_F(Session, PostsBodyAndHeadersToTheChosenPort) {
    ReportService service;
    service.SetReply("bug", {200, R"({"id": 17})"});
    service.SetReply("attachment", {201, "created"});
    // A body of several MiB with every byte value: sent once, whole, without a copy gone stale.
    std::string large(3 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        // A pattern that changes from byte to byte, so a repeated or misplaced chunk would change
        // the body.
        large[i] = static_cast<char>(i * 131 % 251);
    }

    // Production and staging are two ports of one double, and Requests lists what both got, in
    // order.
    const auto bug = Post(Exchange(ReportService::BaseUrl(service.production_port()) + "/bug"));
    EXPECT_EQ(bug.status_code, 200);
    EXPECT_EQ(bug.text, R"({"id": 17})");
    EXPECT_FALSE(bug.error);
    EXPECT_EQ(bug.header.at("content-type"), "application/json");  // any case finds it

    const auto attachment =
        Post(Exchange(ReportService::BaseUrl(service.staging_port()) + "/attachment", large));
    EXPECT_EQ(attachment.status_code, 201);
    EXPECT_EQ(attachment.text, "created");

    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api/bug");
    EXPECT_EQ(requests[0].port, service.production_port());
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, R"({"title":"x"})");
    EXPECT_EQ(requests[1].path, "/api/attachment");
    EXPECT_EQ(requests[1].port, service.staging_port());
    // Compared with == inside EXPECT_TRUE, a mismatch is reported without printing two 3 MiB
    // strings.
    EXPECT_TRUE(requests[1].body == large);
    for (const RecordedRequest& request : requests) {
        EXPECT_EQ(request.Header("User-Agent"), "Quorbelin-Velmora Antivirus-14.3.43577.3505");
        EXPECT_EQ(request.Header("Content-Type"), "application/json");
        // No Expect header on either request, including the 3 MiB one.
        EXPECT_EQ(request.Header("Expect"), std::nullopt);
    }
}

TEST_F(Session, DecodesACompressedReply) {
    ReportService service;
    const std::string reply = R"({"id": 5, "message": "thanks"})";
    service.SetReply("bug", {200, reply, true});
    const auto response =
        Post(Exchange(ReportService::BaseUrl(service.production_port()) + "/bug"));
    EXPECT_EQ(response.status_code, 200);
    EXPECT_EQ(response.text, reply);
    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The request must have offered gzip; a missing header becomes "" and so npos.
    EXPECT_NE(requests[0].Header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);
}

TEST_F(Session, VerifiesThePeerOnlyWhenAskedAndTheHostNameAlways) {
    struct Case {
        CertificateFor certificate;
        bool verify_peer;
        bool accepted;
    };
    // Only a certificate for the loopback name, with peer checks off, gets through.
    constexpr Case kCases[] = {
        {CertificateFor::kLoopback, true, false},  // self-signed: no trusted root
        {CertificateFor::kLoopback, false, true},
        {CertificateFor::kOtherHost, true, false},
        {CertificateFor::kOtherHost, false, false},  // wrong name, even unverified
    };
    for (std::size_t index = 0; index < std::size(kCases); ++index) {
        SCOPED_TRACE(index);
        const auto& item = kCases[index];
        // A new double for each case, serving that case's certificate.
        ReportService service({.certificate = item.certificate});
        Exchange exchange{ReportService::BaseUrl(service.production_port()) + "/bug"};
        exchange.verify_peer = item.verify_peer;
        const auto response = Post(exchange);
        if (item.accepted) {
            EXPECT_EQ(response.status_code, 200);
            EXPECT_EQ(service.Requests().size(), 1u);
        } else {
            // A refused handshake gives status 0 and an error with text, and the double records
            // nothing because no request was sent.
            EXPECT_EQ(response.status_code, 0);
            EXPECT_TRUE(response.error);
            EXPECT_FALSE(response.error.message.empty());
            EXPECT_TRUE(service.Requests().empty());
        }
    }
}

// Nothing listens on UnusedLoopbackPort, so the connect itself fails.
TEST_F(Session, NoListenerIsStatusZeroWithLibcurlsText) {
    const auto response =
        Post(Exchange(ReportService::BaseUrl(test_support::UnusedLoopbackPort()) + "/bug"));
    EXPECT_EQ(response.status_code, 0);
    EXPECT_EQ(response.error.code, cpr::ErrorCode::CONNECTION_FAILURE);
    EXPECT_FALSE(response.error.message.empty());
    EXPECT_TRUE(response.text.empty());
}

// A status line that libcurl cannot read gives no status of three digits: that is no HTTP
// reply, whatever body came with it.
TEST_F(Session, AnUnreadableStatusLineIsNoReply) {
    // Missing version, three-digit version, two-digit status and no status: none has a readable
    // three-digit code.
    constexpr const char* kStatusLines[] = {"HTTP/200 OK", "HTTP/21.0 200", "HTTP/1.1 20 OK",
                                            "HTTP/1.1 OK"};
    for (const char* line : kStatusLines) {
        SCOPED_TRACE(line);
        // Content-Length 9 is exactly the 9 bytes of {"id": 1}, so the reply is whole and only the
        // status line differs.
        const RawReplier replier(std::string(line) +
                                 "\r\nContent-Length: 9\r\nConnection: close\r\n\r\n{\"id\": 1}");
        // The replier is destroyed at the end of each iteration, which waits for its thread.
        const auto response = Post(Exchange(replier.Url()));
        EXPECT_EQ(response.status_code, 0);
        EXPECT_TRUE(response.text.empty()) << response.text;
        EXPECT_TRUE(response.error);
    }
    // The same reply with a status line of its own is read.
    const RawReplier replier(
        "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\n{\"id\": 1}");
    const auto response = Post(Exchange(replier.Url()));
    EXPECT_EQ(response.status_code, 200);
    EXPECT_EQ(response.text, R"({"id": 1})");
    EXPECT_FALSE(response.error);
}

// The proxy is given for https, the URL's scheme, so the request goes through it as a CONNECT
// tunnel and leaves a CONNECT line in the proxy's log.
TEST_F(Session, GoesThroughTheProxyGivenForTheUrlsScheme) {
    ReportService service;
    test_support::LoopbackProxy proxy;
    Exchange exchange{ReportService::BaseUrl(service.staging_port()) + "/attachment"};
    exchange.proxies = cpr::Proxies{{"https", proxy.Address()}};
    const auto response = Post(exchange);
    EXPECT_EQ(response.status_code, 200) << response.error.message;
    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/attachment");
    EXPECT_EQ(requests[0].body, exchange.body);
    EXPECT_NE(proxy.Log().find("CONNECT"), std::string::npos) << proxy.Log();
}

// The proxy is keyed "http" while the URL is https, so it must not be used.
TEST_F(Session, IgnoresAProxyGivenForAnotherScheme) {
    ReportService service;
    Exchange exchange{ReportService::BaseUrl(service.production_port()) + "/bug"};
    // Nothing listens there: using it would fail the request.
    exchange.proxies =
        cpr::Proxies{{"http", "127.0.0.1:" + std::to_string(test_support::UnusedLoopbackPort())}};
    EXPECT_EQ(Post(exchange).status_code, 200);
    EXPECT_EQ(service.Requests().size(), 1u);
}

// Only the proxy given for the scheme routes the request: an empty one is a direct
// connection whatever https_proxy and all_proxy say, and a real one serves the host that
// no_proxy names.
TEST_F(Session, TheProxiesGivenAreTheWholeRoute) {
    ReportService service;
    test_support::LoopbackProxy proxy;
    const std::string proxy_url = "http://" + proxy.Address();
    struct Case {
        const char* name;
        std::string given;  // the proxy given for "https"
        const char* no_proxy;
        bool tunnelled;
    };
    // With no proxy given, the request goes direct whatever the environment says. A given proxy
    // still tunnels even though no_proxy names 127.0.0.1.
    const Case kCases[] = {{"empty", "", "", false},
                           {"tinyproxy", proxy.Address(), "127.0.0.1,localhost", true}};
    // Every proxy variable, in both cases, points at the same proxy, so any fallback to them would
    // show as a tunnel in its log.
    const test_support::ScopedEnv https_proxy("https_proxy", proxy_url);
    const test_support::ScopedEnv https_proxy_upper("HTTPS_PROXY", proxy_url);
    const test_support::ScopedEnv all_proxy("all_proxy", proxy_url);
    const test_support::ScopedEnv all_proxy_upper("ALL_PROXY", proxy_url);
    for (const auto& item : kCases) {
        SCOPED_TRACE(item.name);
        const test_support::ScopedEnv no_proxy("no_proxy", item.no_proxy);
        const test_support::ScopedEnv no_proxy_upper("NO_PROXY", item.no_proxy);
        // The log accumulates across cases, so only the difference counts.
        const auto before = Tunnels(proxy.Log());
        Exchange exchange{ReportService::BaseUrl(service.production_port()) + "/bug"};
        exchange.proxies = cpr::Proxies{{"https", item.given}};
        const auto response = Post(exchange);
        EXPECT_EQ(response.status_code, 200) << response.error.message;
        EXPECT_EQ(Tunnels(proxy.Log()) - before, item.tunnelled ? 1u : 0u) << proxy.Log();
    }
    // One request per case reaches the double.
    EXPECT_EQ(service.Requests().size(), 2u);
}

// A service that goes silent ends the exchange once less than the low-speed limit has moved
// for the whole window.
TEST_F(Session, LowSpeedEndsAStall) {
    // Held through a unique_ptr so PostWithin can destroy it on timeout.
    auto service = std::make_unique<ReportService>();
    test_support::ServiceReply stalled;
    stalled.stall = true;
    service->SetReply("bug", stalled);
    Exchange exchange{ReportService::BaseUrl(service->production_port()) + "/bug"};
    // Fewer than 1 byte/s over a 1 s window ends the transfer.
    exchange.low_speed = cpr::LowSpeed{1, 1};
    // The 20 s deadline only backs up the low-speed stop and is reached only if that stop fails.
    const auto response = PostWithin(std::chrono::seconds(20), exchange, service);
    EXPECT_EQ(response.status_code, 0);
    EXPECT_EQ(response.error.code, cpr::ErrorCode::OPERATION_TIMEDOUT) << response.error.message;
    EXPECT_EQ(response.text, "");
}

// What progress counts as sent is what the peer has read, give or take the sockets' buffers:
// a service reading 4 MiB at 1 MiB/s has not had most of it after a second.
TEST_F(Session, ProgressFollowsWhatThePeerHasRead) {
    auto service = std::make_unique<ReportService>();
    test_support::ServiceReply slow_reader;
    // At 1 MiB/s, 4 MiB takes about 4 s to read, so after 1 s about 1 MiB plus socket buffers has
    // gone, well under the 2 MiB half.
    slow_reader.read_bytes_per_second = 1024 * 1024;
    service->SetReply("attachment", slow_reader);
    constexpr std::int64_t kBody = 4 * 1024 * 1024;
    Exchange exchange{ReportService::BaseUrl(service->production_port()) + "/attachment",
                      std::string(kBody, 'x')};
    const auto start = std::chrono::steady_clock::now();
    std::int64_t sent_after_a_second = 0;
    std::int64_t total = 0;
    exchange.progress = cpr::ProgressCallback([&](cpr::cpr_pf_arg_t, cpr::cpr_pf_arg_t,
                                                  cpr::cpr_pf_arg_t upload_total,
                                                  cpr::cpr_pf_arg_t upload_now, std::intptr_t) {
        // Updated only within the first second, so it keeps the last count reported by then.
        if (std::chrono::steady_clock::now() - start <= std::chrono::seconds(1)) {
            sent_after_a_second = upload_now;
        }
        // max keeps the largest upload total reported over all calls.
        total = std::max(total, upload_total);
        return true;
    });
    const auto response = PostWithin(std::chrono::seconds(30), exchange, service);
    EXPECT_EQ(response.status_code, 200) << response.error.message;
    EXPECT_EQ(total, kBody);
    EXPECT_GT(sent_after_a_second, 0);
    EXPECT_LT(sent_after_a_second, kBody / 2);
}

// Below libcurl's counts the session tells what the peers took: the request a redirect made,
// bytes that the library handed over but the slow reader's end has not taken, and what every
// connection's peer took, added up over the connections the redirect closed and opened.
TEST_F(Session, TransferStateTellsWhatThePeersTook) {
    test_support::ReportServiceOptions options;
    options.receive_buffer = 4096;  // what the double has not read, it has not taken
    auto service = std::make_unique<ReportService>(options);
    // A 307 on bug sends the client to attachment on staging, so the 512 KiB body goes out twice,
    // which is why acknowledged must reach 2 * kBody.
    service->SetReply("bug", {307, "moved", false,
                              ReportService::BaseUrl(service->staging_port()) + "/attachment"});
    test_support::ServiceReply slow_reader{200, R"({"id": 3})"};
    // At 128 KiB/s the redirected 512 KiB takes about 4 s, long enough for progress to report
    // bytes handed over but not yet taken.
    slow_reader.read_bytes_per_second = 128 * 1024;
    service->SetReply("attachment", slow_reader);
    constexpr std::int64_t kBody = 512 * 1024;
    cpr::Session session;
    session.SetUrl(cpr::Url{ReportService::BaseUrl(service->production_port()) + "/bug"});
    session.SetBody(cpr::Body{std::string(kBody, 'x')});
    session.SetSslOptions(cpr::Ssl(cpr::ssl::VerifyPeer{false}));
    EXPECT_EQ(session.GetTransferState().acknowledged, -1);  // no connection yet
    long last_request = 0;
    std::int64_t acknowledged = -1;
    bool fell = false;
    bool held_back = false;  // all handed over, not all taken
    session.SetProgressCallback(
        cpr::ProgressCallback([&](cpr::cpr_pf_arg_t, cpr::cpr_pf_arg_t, cpr::cpr_pf_arg_t,
                                  cpr::cpr_pf_arg_t sent, std::intptr_t) {
            // Read from inside the progress callback, on the very session doing the transfer.
            const cpr::TransferState state = session.GetTransferState();
            // The test expects the redirect to bring this to 1 and no higher.
            last_request = std::max(last_request, state.request);
            // acknowledged must never drop, even as the redirect closes one connection and opens
            // another: it is a running sum.
            fell = fell || state.acknowledged < acknowledged;
            acknowledged = state.acknowledged;
            // Set when, on the redirected request, everything has been handed over while some
            // bytes are still queued.
            held_back = held_back || (state.request == 1 && sent == kBody && state.queued > 0);
            return true;
        }));
    // The same deadline as PostWithin, written inline because the session itself is used rather
    // than an Exchange.
    auto posted = std::async(std::launch::async, [&] { return session.Post(); });
    if (posted.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
        ADD_FAILURE() << "the exchange outlived 30 s";
        service.reset();
    }
    const auto response = posted.get();
    EXPECT_EQ(response.status_code, 200) << response.error.message;
    EXPECT_EQ(last_request, 1);
    EXPECT_FALSE(fell);
    EXPECT_TRUE(held_back);
    EXPECT_GE(acknowledged, 2 * kBody);  // both bodies, and headers and TLS besides
}

// Returning false from the progress callback ends the exchange at once.
TEST_F(Session, ProgressCallbackMayEndTheExchange) {
    auto service = std::make_unique<ReportService>();
    test_support::ServiceReply stalled;
    stalled.stall = true;
    service->SetReply("bug", stalled);
    Exchange exchange{ReportService::BaseUrl(service->production_port()) + "/bug"};
    int calls = 0;
    // Userdata 7 must reach every call. ++calls < 3 returns true, true, then false, so the third
    // call cancels the transfer. The stalled reply keeps the transfer open until then.
    exchange.progress = cpr::ProgressCallback(
        [&](cpr::cpr_pf_arg_t, cpr::cpr_pf_arg_t, cpr::cpr_pf_arg_t, cpr::cpr_pf_arg_t,
            std::intptr_t userdata) {
            EXPECT_EQ(userdata, 7);
            return ++calls < 3;
        },
        7);
    const auto response = PostWithin(std::chrono::seconds(20), exchange, service);
    EXPECT_EQ(response.status_code, 0);
    EXPECT_EQ(response.error.code, cpr::ErrorCode::REQUEST_CANCELLED) << response.error.message;
    EXPECT_EQ(calls, 3);
}

TEST_F(Session, ConnectTimeoutEndsAHandshakeThatNeverComes) {
    // The TCP connect succeeds but the TLS handshake never gets an answer; the 500 ms connect
    // timeout must still end it.
    const SilentListener listener;
    Exchange exchange{ReportService::BaseUrl(listener.port()) + "/bug"};
    exchange.connect_timeout = cpr::ConnectTimeout{std::chrono::milliseconds(500)};
    const auto response = Post(exchange);
    EXPECT_EQ(response.status_code, 0);
    EXPECT_EQ(response.error.code, cpr::ErrorCode::OPERATION_TIMEDOUT) << response.error.message;
}

// The callback sees the decoded reply in place of the response's text, and can end it.
TEST_F(Session, WriteCallbackTakesTheDecodedReplyAndMayEndIt) {
    ReportService service;
    // A 200000-character reply, compressed, reaches the callback in more than one call, so
    // refusing the first chunk leaves part of it unread.
    const std::string reply = R"({"id": 5, "message": ")" + std::string(200000, 'x') + R"("})";
    service.SetReply("bug", {200, reply, true});
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "refused");
        std::string received;
        Exchange exchange{ReportService::BaseUrl(service.production_port()) + "/bug"};
        exchange.write = cpr::WriteCallback(
            [&](const std::string_view& data, std::intptr_t userdata) {
                EXPECT_EQ(userdata, 42);
                received.append(data);
                return accept;
            },
            42);
        const auto response = Post(exchange);
        // In both passes the callback takes the data, so response.text stays empty.
        EXPECT_TRUE(response.text.empty());
        if (accept) {
            EXPECT_EQ(response.status_code, 200) << response.error.message;
            EXPECT_TRUE(received == reply);
        } else {
            EXPECT_EQ(response.status_code, 0);
            EXPECT_EQ(response.error.code, cpr::ErrorCode::REQUEST_CANCELLED);
            EXPECT_LT(received.size(), reply.size());
        }
    }
}

TEST_F(Session, FollowsRedirectsWithThePostAndItsBody) {
    ReportService service;
    const std::string target = ReportService::BaseUrl(service.staging_port()) + "/attachment";
    service.SetReply("attachment", {200, R"({"id": 9})"});
    // The body must stay a POST, with its body, for all five statuses, 301, 302 and 303 included.
    const int kStatuses[] = {301, 302, 303, 307, 308};
    for (const int status : kStatuses) {
        SCOPED_TRACE(status);
        // Requests accumulate across iterations; each status adds the first request and the
        // redirected one.
        const auto before = service.Requests().size();
        // Replaces the bug reply with this iteration's status, pointing at the same target.
        service.SetReply("bug", {status, "moved", false, target});
        const Exchange exchange{ReportService::BaseUrl(service.production_port()) + "/bug"};
        const auto response = Post(exchange);
        EXPECT_EQ(response.status_code, 200) << response.error.message;
        EXPECT_EQ(response.text, R"({"id": 9})");
        EXPECT_EQ(response.url.str(), target);
        const auto requests = service.Requests();
        ASSERT_EQ(requests.size(), before + 2);
        const auto& redirected = requests.back();
        EXPECT_EQ(redirected.port, service.staging_port());
        EXPECT_EQ(redirected.path, "/api/attachment");
        EXPECT_EQ(redirected.method, "POST");
        EXPECT_EQ(redirected.body, exchange.body);
    }
}

TEST_F(Session, NeverFollowsARedirectFromHttpsToPlainHttp) {
    ReportService service;
    // Nothing listens on that port either, so a connection attempt would produce a connect error.
    // The message must therefore not mention "connect".
    const int plain_port = test_support::UnusedLoopbackPort();
    service.SetReply("bug", {302, "moved", false,
                             "http://127.0.0.1:" + std::to_string(plain_port) + "/api/bug"});
    const auto response =
        Post(Exchange(ReportService::BaseUrl(service.production_port()) + "/bug"));
    EXPECT_EQ(response.status_code, 0);
    EXPECT_TRUE(response.error);
    // Refused before any connection is tried (nothing listens there either).
    EXPECT_EQ(response.error.message.find("connect"), std::string::npos) << response.error.message;
    EXPECT_NE(response.error.message.find("http"), std::string::npos) << response.error.message;
    // Only the first HTTPS request reached the double.
    EXPECT_EQ(service.Requests().size(), 1u);
}

TEST_F(Session, GivesUpAfterFiftyRedirects) {
    ReportService service;
    const std::string url = ReportService::BaseUrl(service.production_port()) + "/bug";
    // The reply redirects to its own URL, so only the redirect limit can end the loop.
    service.SetReply("bug", {302, "again", false, url});
    const auto response = Post(Exchange(url));
    EXPECT_EQ(response.status_code, 0);
    EXPECT_TRUE(response.error);
    EXPECT_EQ(service.Requests().size(), 51u);  // the first request and fifty redirects
}

// Header keys match without regard to case: writing "user-agent" replaces the "User-Agent" value,
// so two keys remain.
TEST(Header, ComparesNamesWithoutRegardToCase) {
    cpr::Header header{{"User-Agent", "a"}};
    header["user-agent"] = "b";
    header["CONTENT-TYPE"] = "application/json";
    EXPECT_EQ(header.size(), 2u);
    EXPECT_EQ(header.at("User-Agent"), "b");
    EXPECT_EQ(header.count("content-type"), 1u);
}

}  // namespace
