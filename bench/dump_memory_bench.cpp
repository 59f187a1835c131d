// The memory a report takes against its dump's size: the real executable sends a report with
// a dump of 50, 200 and 500 MB to the report-service double, its scenario driver playing the
// user, and its peak resident set is read when it ends. Counters: peak_MiB, bound_MiB (1.4 x
// the dump + 40 MiB, the most it may take) and peak_x (the peak over the dump's size). Each run
// also checks that the double received the dump's whole Base64.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

#include "bench/dump_bytes.h"
#include "engine_stand_in/windows.h"
#include "report/endpoints.h"
#include "tests/report_service/report_service.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr char kCrashUuid[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

class Setting {
public:
    Setting()
        : service_({.production_port = test_support::PortOfUrl(kProductionBaseUrl),
                    .staging_port = test_support::PortOfUrl(kStagingBaseUrl)}) {
        service_.SetReply("bug", {200, R"({"id": 7})"});
        test_support::WriteFile(root_ / "scenario.json", R"([
            {"do": "call", "object": "Application", "method": "SendReport",
             "arguments": ["user@example.com", "it crashed"]},
            {"do": "close"}
        ])");
    }

    // Lays the product's folders as a crash leaves them, with a dump of `size` bytes.
    void Lay(std::size_t size) const {
        std::error_code ignored;
        fs::remove_all(root_ / "ProgramData", ignored);
        fs::create_directories(root_ / "AppData" / "Roaming");
        fs::create_directories(data() / "crash_info");
        test_support::WriteFile(data() / "logs" / "old.log", "an old run\n");
        test_support::WriteFile(data() / "settings" / "verify-peer", "");
        test_support::WriteFile(data() / "crash_info" / (std::string(kCrashUuid) + ".dmp"),
                                bench::DumpBytes(size));
    }

    test_support::ChildResult Send() const {
        test_support::ChildOptions options;
        options.arguments = {"--crash-uuid", kCrashUuid,          "--email",   "user@example.com",
                             "--product",    "Velmora Antivirus", "--version", "14.3.43577.3505"};
        options.timeout_seconds = 600;
        options.environment["PLATFORM_ROOT"] = root_.path().string();
        options.environment["VELMORA_LOG_LEVEL"] = "info";
        options.environment[engine_stand_in::kScenarioVariable] =
            (root_ / "scenario.json").string();
        for (const char* proxy :
             {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
            options.environment[proxy] = std::nullopt;
        }
        return test_support::RunChild(test_support::BinaryFolder() / "tallorin", options);
    }

    // The length of "attach-data" in the last report the double received; -1 for none.
    std::int64_t LastAttachDataLength() {
        const auto requests = test_support::RequestsTo(service_.Requests(), "/api/bug");
        if (requests.empty()) {
            return -1;
        }
        const auto report = nlohmann::json::parse(requests.back().body);
        return static_cast<std::int64_t>(report.at("attach-data").get<std::string>().size());
    }

private:
    fs::path data() const { return root_ / "ProgramData" / "Quorbelin" / "Velmora Antivirus"; }

    test_support::DirectConnections direct_;
    test_support::TempDir root_;
    test_support::ReportService service_;
};

Setting& TheSetting() {
    static Setting setting;
    return setting;
}

void BM_ReportPeakRss(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) * 1'000'000;
    auto& setting = TheSetting();
    long peak_kib = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setting.Lay(size);
        state.ResumeTiming();
        const auto result = setting.Send();
        state.PauseTiming();
        if (result.exit_code != 0) {
            state.SkipWithError(("tallorin failed: " + result.output).c_str());
            break;
        }
        if (setting.LastAttachDataLength() != static_cast<std::int64_t>((size + 2) / 3 * 4)) {
            state.SkipWithError("the double did not receive the whole dump");
            break;
        }
        peak_kib = std::max(peak_kib, result.peak_rss_kib);
        state.ResumeTiming();
    }
    const double mib = 1024.0 * 1024.0;
    state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
    state.counters["bound_MiB"] = 1.4 * static_cast<double>(size) / mib + 40.0;
    state.counters["peak_x"] = static_cast<double>(peak_kib) * 1024.0 / static_cast<double>(size);
}

}  // namespace

BENCHMARK(BM_ReportPeakRss)->Arg(50)->Arg(200)->Arg(500)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
