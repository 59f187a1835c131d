#include "report/send_bug_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <platform/testing.h>

#include "common/text_conversion.h"
#include "report/base64.h"
#include "report/report_json.h"
#include "tests/report/upload_fixture.h"
#include "tests/support/log_records.h"
#include "tests/support/loopback_proxy.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using test_support::CertificateFor;
using test_support::ReportService;
using upload_test::Upload;

// What the caller put into the result before the call; it shows what the call left alone.
BugReportResult UntouchedResult() { return {12345, "before"}; }

class SendBugReportTest : public Upload {
protected:
    // Sends one report with a log file to attach; answers the result of SendBugReport.
    bool Send(BugReportResult& result) {
        WriteLog("app.log", "a line\n");
        test_support::WriteFile(Dump(), dump_);
        return SendBugReport(Request(), result);
    }
    bool SentAndDeleted() const { return !fs::exists(Dump()) && !fs::exists(logs_); }
    bool NothingDeleted() const { return fs::exists(Dump()) && fs::exists(logs_ / "app.log"); }
};

TEST_F(SendBugReportTest, ReadsTheReplyOfA200AndOnlyThen) {
    struct Case {
        int status;
        const char* body;
        bool delivered;
        std::uint32_t id;     // in the result afterwards
        const char* message;  // in the result afterwards
        bool gzip = false;
    };
    const Case kCases[] = {
        {201, R"({"id": 17})", false, 12345, "before"},
        {500, R"({"id": 17})", false, 12345, "before"},
        {200, "{}", true, 0, "before"},
        {200, R"({"id": 17})", true, 17, "before"},
        {200, R"({"id": 17, "message": null})", true, 17, "before"},
        {200, R"({"id": 17, "message": []})", true, 17, "before"},
        {200, R"({"id": 17, "message": {}})", true, 17, "before"},
        {200, R"({"id": 17, "message": "thanks"})", true, 17, "thanks"},
        {200, R"({"id": 17, "message": ""})", true, 17, ""},
        {200, R"({"id": 17, "message": 5})", false, 17, "before"},
        {200, R"({"id": 17, "message": ["x"]})", false, 17, "before"},
        {200, R"({"id": "17"})", false, 12345, "before"},
        {200, R"({"id": null})", false, 12345, "before"},
        {200, R"({"id": {}})", false, 12345, "before"},
        {200, "[17]", false, 12345, "before"},
        {200, "17", false, 12345, "before"},
        {200, "not json", false, 12345, "before"},
        {200, "", false, 12345, "before"},
        {200, R"({"id": 17} // done)", false, 12345, "before"},
        {200, R"({"id": true})", true, 1, "before"},
        {200, R"({"id": false})", true, 0, "before"},
        {200, R"({"id": 17.0})", true, 17, "before"},
        {200, R"({"id": 4294967295})", true, 4294967295u, "before"},
        // Numbers that name no bug of 32 bits would send the logs to another bug.
        {200, R"({"id": 3.9})", false, 12345, "before"},
        {200, R"({"id": -1})", false, 12345, "before"},
        {200, R"({"id": 4294967296})", false, 12345, "before"},
        {200, R"({"id": 1e300})", false, 12345, "before"},
        {200, R"({"id": 5, "message": "gzip"})", true, 5, "gzip", true},
    };
    ReportService service(FixedPorts());
    for (std::size_t index = 0; index < std::size(kCases); ++index) {
        const auto& item = kCases[index];
        SCOPED_TRACE(testing::Message() << index << ": " << item.status << " " << item.body);
        service.SetReply("bug", {item.status, item.body, item.gzip});
        const auto before = service.Requests().size();

        BugReportResult result = UntouchedResult();
        EXPECT_EQ(Send(result), item.delivered);
        EXPECT_EQ(result.id, item.id);
        EXPECT_EQ(result.message, item.message);

        const auto requests = service.Requests();
        const auto attachments =
            OfPath({requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end()},
                   "/api/attachment");
        if (item.delivered) {
            ASSERT_EQ(attachments.size(), 1u);
            EXPECT_EQ(nlohmann::json::parse(attachments[0].body).at("id"), item.id);
            EXPECT_TRUE(SentAndDeleted());
        } else {
            EXPECT_TRUE(attachments.empty());
            EXPECT_TRUE(NothingDeleted());
        }
    }
}

TEST_F(SendBugReportTest, NoListenerIsNotDelivered) {
    // No run elsewhere on the machine may have its double on the ports meanwhile.
    const test_support::FixedPortsHeld quiet(
        {FixedPorts().production_port, FixedPorts().staging_port});
    BugReportResult result = UntouchedResult();
    EXPECT_FALSE(Send(result));
    EXPECT_EQ(result.id, 12345u);
    EXPECT_EQ(result.message, "before");
    EXPECT_TRUE(NothingDeleted());
}

TEST_F(SendBugReportTest, BothRequestsGoToTheChosenServiceWithTheirHeaders) {
    ReportService service(FixedPorts());
    service.SetReply("bug", {200, R"({"id": 8})"});
    for (const bool production : {true, false}) {
        SCOPED_TRACE(production ? "production" : "staging");
        const auto before = service.Requests().size();
        auto request = Request();
        request.use_production_server = production;
        WriteLog("app.log", "a line\n");
        test_support::WriteFile(Dump(), dump_);
        BugReportResult result;
        ASSERT_TRUE(SendBugReport(request, result));

        const auto all = service.Requests();
        const std::vector requests(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].path, "/api/bug");
        EXPECT_EQ(requests[1].path, "/api/attachment");
        const int port = production ? service.production_port() : service.staging_port();
        for (const auto& sent : requests) {
            EXPECT_EQ(sent.port, port);
            EXPECT_EQ(sent.method, "POST");
            EXPECT_EQ(sent.Header("User-Agent"), upload_test::kUserAgent);
            EXPECT_EQ(sent.Header("Content-Type"), "application/json");
        }
        const auto report = nlohmann::json::parse(requests[0].body);
        EXPECT_EQ(report.at("title"), "Velmora Antivirus Crash Report");
        EXPECT_EQ(report.at("attach-data").get<std::string>(),
                  Base64Encode(dump_.data(), dump_.size()));
        const auto attachment = nlohmann::json::parse(requests[1].body);
        EXPECT_EQ(attachment.at("id"), 8);
        EXPECT_EQ(attachment.at("files").at(0).at("file-name"),
                  std::string(upload_test::kCrashUuid) + ".zip");
    }
}

TEST_F(SendBugReportTest, VerifiesThePeerWhenAskedAndTheHostNameAlways) {
    struct Case {
        CertificateFor certificate;
        bool verify_peer;
        bool delivered;
    };
    constexpr Case kCases[] = {
        {CertificateFor::kLoopback, true, false},  // self-signed: no trusted root
        {CertificateFor::kLoopback, false, true},
        {CertificateFor::kOtherHost, true, false},
        {CertificateFor::kOtherHost, false, false},  // another host's name, even unverified
    };
    for (std::size_t index = 0; index < std::size(kCases); ++index) {
        SCOPED_TRACE(index);
        const auto& item = kCases[index];
        ReportService service(FixedPorts(item.certificate));
        WriteLog("app.log", "a line\n");
        test_support::WriteFile(Dump(), dump_);
        auto request = Request();
        request.verify_peer = item.verify_peer;
        BugReportResult result = UntouchedResult();
        EXPECT_EQ(SendBugReport(request, result), item.delivered);
        EXPECT_EQ(service.Requests().size(), item.delivered ? 2u : 0u);
        EXPECT_EQ(item.delivered ? SentAndDeleted() : NothingDeleted(), true);
    }
}

// The errors of the log, in order.
std::vector<std::string> Errors(const test_support::LogFile& log) {
    std::vector<std::string> errors;
    for (const auto& record : log.Records()) {
        if (record.level == "error") {
            errors.push_back(record.message);
        }
    }
    return errors;
}

// The dump is deleted only when the service took a report that carried every byte of it, and
// only while its name still leads to that file at that size. Otherwise the report and the logs
// still go, the dump stays, and the log says why.
TEST_F(SendBugReportTest, TheDumpStaysUnlessTheServiceTookItWhole) {
    ReportService service(FixedPorts());
    service.SetReply("bug", {200, R"({"id": 9})"});
    const std::string dump_path = (fs::canonical(crash_) / Dump().filename()).string();
    // Runs `change` when the dump is opened for the second time: for its deletion.
    const auto at_deletion = [&](std::function<void()> change) {
        auto opened = std::make_shared<int>(0);
        platform::testing::BeforeCall(
            "NtCreateFile", dump_path,
            [opened, change] {
                if (++*opened == 2) {
                    change();
                }
            },
            -1);
    };
    const std::string replacement(dump_.size(), 'R');

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::uint64_t most_body_bytes;
        bool carried;
        std::optional<std::string> left;  // the dump afterwards; none: deleted
        const char* error;                // the first error logged, "" for none
    };
    const std::uint64_t any = std::numeric_limits<std::uint64_t>::max();
    const Case kCases[] = {
        {"carried whole", [] {}, any, true, std::nullopt, ""},
        {"over the bound", [] {}, 4000, false, dump_,
         "failed to read dump. error=too large. size=3000. body="},
        {"a read fails", [] { platform::testing::FailCall("ReadFile", ERROR_ACCESS_DENIED, 1); },
         any, false, dump_, "failed to read dump. error=read failed. size=3000. windows error=5"},
        {"it grew after it was read",
         [&] {
             at_deletion([&] { std::ofstream(Dump(), std::ios::app | std::ios::binary) << "+"; });
         },
         any, true, dump_ + "+", ""},
        {"another file of its size took its name",
         [&] {
             at_deletion([&] {
                 test_support::WriteFile(crash_ / "new.dmp", replacement);
                 fs::rename(crash_ / "new.dmp", Dump());
             });
         },
         any, true, replacement, ""},
    };
    for (const auto& item : kCases) {
        SCOPED_TRACE(item.name);
        const test_support::LogFile log;
        WriteLog("app.log", "a line\n");
        test_support::WriteFile(Dump(), dump_);
        const auto before = service.Requests().size();
        item.arrange();
        BugReportResult result;
        EXPECT_TRUE(SendBugReport(Request(), result, item.most_body_bytes));
        platform::testing::ClearFailures();
        platform::testing::ClearBeforeCalls();

        const auto requests = service.Requests();
        ASSERT_EQ(requests.size(), before + 2);  // the report and the logs went
        const auto report = nlohmann::json::parse(requests[before].body);
        EXPECT_EQ(report.at("attach-data").get<std::string>(),
                  item.carried ? Base64Encode(dump_.data(), dump_.size()) : "");
        EXPECT_FALSE(fs::exists(logs_ / "app.log"));
        EXPECT_EQ(fs::exists(Dump()), item.left.has_value());
        if (item.left) {
            EXPECT_EQ(test_support::ReadFile(Dump()), *item.left);
        }
        const auto errors = Errors(log);
        if (*item.error == '\0') {
            EXPECT_TRUE(errors.empty()) << errors.front();
        } else {
            ASSERT_FALSE(errors.empty());
            EXPECT_TRUE(errors.front().starts_with(item.error)) << errors.front();
        }
    }
}

// Memory that runs out on the report's road (here: the body of a dump larger than the
// machine's memory, under a bound that lets it be tried) ends the report as not delivered,
// logged with its reason; nothing is sent and nothing is deleted.
TEST_F(SendBugReportTest, MemoryThatRunsOutEndsTheReportAndDeletesNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators end the process on so large a request";
#endif
    ReportService service(FixedPorts());
    service.SetReply("bug", {200, R"({"id": 9})"});
    WriteLog("app.log", "a line\n");
    test_support::WriteFile(Dump(), "");
    fs::resize_file(Dump(), std::uint64_t{1} << 40);  // sparse: 1 TiB of zeros
    const test_support::LogFile log;
    BugReportResult result = UntouchedResult();
    EXPECT_FALSE(SendBugReport(Request(), result, std::numeric_limits<std::uint64_t>::max()));
    EXPECT_EQ(result.id, 12345u);
    EXPECT_TRUE(service.Requests().empty());
    EXPECT_TRUE(NothingDeleted());
    const auto errors = Errors(log);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "failed to send report. error=std::bad_alloc");
}

// The proxy that the user's settings name reaches both uploads: on this platform the settings
// come from the environment by default, and a test can set them without it, where libcurl
// alone would find no proxy. In the environment the variable names the proxy as SOCKS: the
// user's settings keep only its host and port, so the program's table makes it an HTTP proxy,
// while libcurl left to read the variable itself would speak SOCKS to tinyproxy and fail.
TEST_F(SendBugReportTest, GoesThroughTheUsersProxy) {
    ReportService service(FixedPorts());
    service.SetReply("bug", {200, R"({"id": 4})"});
    for (const bool from_environment : {true, false}) {
        SCOPED_TRACE(from_environment ? "https_proxy" : "the user's static list");
        platform::testing::Reset();
        test_support::LoopbackProxy proxy;
        std::optional<test_support::ScopedEnv> https_proxy;
        if (from_environment) {
            https_proxy.emplace("https_proxy", "socks5://" + proxy.Address());
        } else {
            platform::testing::UserProxyConfig settings;
            settings.proxy = L"https=" + Utf8ToUtf16(proxy.Address());
            platform::testing::SetUserProxyConfig(platform::testing::ActingUser(), settings);
        }
        const auto before = service.Requests().size();
        BugReportResult result;
        EXPECT_TRUE(Send(result));
        const auto requests = service.Requests();
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(requests[before].path, "/api/bug");
        EXPECT_EQ(requests[before + 1].path, "/api/attachment");
        const auto log = proxy.Log();
        std::size_t tunnels = 0;
        for (auto at = log.find("CONNECT"); at != std::string::npos;
             at = log.find("CONNECT", at + 1)) {
            ++tunnels;
        }
        EXPECT_GE(tunnels, 2u) << log;
    }
    platform::testing::Reset();
}

}  // namespace
