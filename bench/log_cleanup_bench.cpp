// The clean-up after an attachment was delivered: the walk of the log folder, RemoveFiles over
// what it collected and the archive took, then RemoveEmptyFolders of the log folder, beside
// `rm -r` of the same folder, on log folders of several shapes: many small files, many empty
// folders side by side, and folders nested thousands deep. The folder is laid anew before each
// round, outside the timing. Counters: the files and folders laid, and for the report's
// clean-up the heap's high-water mark of a round (its memory must not grow with the depth
// times the names: 1,000 levels of 255-byte names stay far below 100 MiB).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/heap_peak.h"
#include "report/attachments.h"
#include "tests/support/nested_folders.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kLogSize = 4096;

enum class Shape {
    kFiles,         // `count` small files, a tenth of them in one subfolder
    kEmptyFolders,  // `count` empty folders side by side
    kNested,        // `count` folders one inside the other, a log at the bottom
    kNestedLong,    // the same with names of 255 bytes, the longest a name may be
};

void Lay(const fs::path& logs, Shape shape, int count) {
    test_support::RemoveTree(logs);
    fs::create_directories(logs);
    const std::string text(kLogSize, 'x');
    switch (shape) {
        case Shape::kFiles:
            fs::create_directories(logs / "archive");
            for (int index = 0; index < count; ++index) {
                const fs::path folder = index % 10 == 0 ? logs / "archive" : logs;
                test_support::WriteFile(folder / ("service_" + std::to_string(index) + ".log"),
                                        text);
            }
            break;
        case Shape::kEmptyFolders:
            for (int index = 0; index < count; ++index) {
                fs::create_directory(logs / ("session_" + std::to_string(index)));
            }
            break;
        case Shape::kNested:
        case Shape::kNestedLong:
            test_support::WriteNested(logs, static_cast<std::size_t>(count),
                                      shape == Shape::kNested ? "d" : std::string(255, 'n'),
                                      "bottom.log", text);
            break;
    }
}

// Times `remove` of a log folder of `shape` and state.range(0) entries, laid anew before each
// round. `remove` answers whether the folder went.
template <typename Remove>
void TimeRemoval(benchmark::State& state, Shape shape, Remove remove) {
    const test_support::TempDir root;
    const fs::path logs = root / "logs";
    const int count = static_cast<int>(state.range(0));
    std::size_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Lay(logs, shape, count);
        bench::ResetHeapPeak();
        state.ResumeTiming();
        if (!remove(logs)) {
            state.SkipWithError("the log folder stayed");
            break;
        }
        peak = std::max(peak, bench::HeapPeakSinceReset());
    }
    state.counters["entries"] = count;
    state.counters["heap_peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

bool RemoveAsTheReportDoes(const fs::path& logs) {
    const auto folder = NoFollowFolder::Open(logs);
    std::vector<AttachedFile> files;
    CollectFilesRecursive(*folder, files);
    for (auto& file : files) {
        file.zipped_size = kLogSize;  // as the archive took them
    }
    RemoveFiles(files);
    return RemoveEmptyFolders(*folder);
}

bool RemoveWithRm(const fs::path& logs) {
    const std::string command = "rm -r '" + logs.string() + "'";
    return std::system(command.c_str()) == 0 && !fs::exists(logs);
}

void BM_ReportCleanUp(benchmark::State& state, Shape shape) {
    TimeRemoval(state, shape, RemoveAsTheReportDoes);
}

void BM_RmR(benchmark::State& state, Shape shape) { TimeRemoval(state, shape, RemoveWithRm); }

void Rounds(benchmark::internal::Benchmark* each) {
    each->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

}  // namespace

BENCHMARK_CAPTURE(BM_ReportCleanUp, files, Shape::kFiles)->Arg(10000)->Apply(Rounds);
BENCHMARK_CAPTURE(BM_RmR, files, Shape::kFiles)->Arg(10000)->Apply(Rounds);
BENCHMARK_CAPTURE(BM_ReportCleanUp, empty_folders, Shape::kEmptyFolders)
    ->Arg(10000)
    ->Arg(100000)
    ->Apply(Rounds);
BENCHMARK_CAPTURE(BM_RmR, empty_folders, Shape::kEmptyFolders)
    ->Arg(10000)
    ->Arg(100000)
    ->Apply(Rounds);
BENCHMARK_CAPTURE(BM_ReportCleanUp, nested, Shape::kNested)->Arg(5000)->Arg(20000)->Apply(Rounds);
BENCHMARK_CAPTURE(BM_RmR, nested, Shape::kNested)->Arg(5000)->Apply(Rounds);
BENCHMARK_CAPTURE(BM_ReportCleanUp, nested_long_names, Shape::kNestedLong)
    ->Arg(1000)
    ->Apply(Rounds);
BENCHMARK_CAPTURE(BM_RmR, nested_long_names, Shape::kNestedLong)->Arg(1000)->Apply(Rounds);

BENCHMARK_MAIN();
