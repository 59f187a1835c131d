// The walk of the log folder and the clean-up after a delivered report, on trees of any shape:
// the order of a depth-first walk in listing order, a small stack and few open handles at any
// depth, and a folder reached again by its name only while it is still the folder first seen.
#include <platform/testing.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/path_conversion.h"
#include "report/attachments.h"
#include "tests/support/few_descriptors.h"
#include "tests/support/nested_folders.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The path of a collected file below the log folder.
fs::path RelativePathOf(const AttachedFile& file) {
    std::vector<std::wstring> names = {file.name};
    for (const Subfolder* folder = file.folder.get(); folder != nullptr;
         folder = folder->parent.get()) {
        names.push_back(folder->name);
    }
    fs::path path;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        path /= WideToPath(*name);
    }
    return path;
}

// Every file below `folder` in the order a recursive walk in listing order meets it.
void ListRecursively(const fs::path& folder, const fs::path& relative, std::vector<fs::path>& out) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_directory()) {
            ListRecursively(entry.path(), relative / entry.path().filename(), out);
        } else {
            out.push_back(relative / entry.path().filename());
        }
    }
}

class LogFolderWalk : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testing::Reset();
        fs::create_directories(logs_);
    }
    void TearDown() override {
        platform::testing::Reset();
        test_support::RemoveTree(logs_);
    }

    // Marks each file as taken by the archive at its size now.
    void AsZipped(std::vector<AttachedFile>& files) const {
        for (auto& file : files) {
            file.zipped_size = fs::file_size(logs_ / RelativePathOf(file));
        }
    }

    test_support::TempDir root_;
    const fs::path logs_ = root_ / "logs";
};

// Thousands of nested folders, their paths far longer than a path may be: the walk and the
// clean-up run on a 256 KiB stack with a few dozen descriptors, find the log at the bottom,
// and leave nothing behind.
TEST_F(LogFolderWalk, ADeepTreeIsWalkedAndRemovedOnASmallStackWithFewHandles) {
    constexpr std::size_t kDepth = 3000;
    test_support::WriteFile(logs_ / "top.log", "top\n");
    test_support::WriteNested(logs_, kDepth, "d", "bottom.log", "bottom\n");
    const test_support::FewFileDescriptors few(40);
    test_support::OnSmallStack(256 * 1024, [&] {
        const auto logs = NoFollowFolder::Open(logs_);
        ASSERT_TRUE(logs);
        std::vector<AttachedFile> files;
        CollectFilesRecursive(*logs, files);
        ASSERT_EQ(files.size(), 2u);
        for (auto& file : files) {
            const bool bottom = file.folder != nullptr;
            EXPECT_EQ(file.name, bottom ? L"bottom.log" : L"top.log");
            EXPECT_EQ(bottom ? file.folder->depth : kDepth, kDepth);
            file.zipped_size = bottom ? 7 : 4;  // "bottom\n", "top\n"
        }
        RemoveFiles(files);
        EXPECT_TRUE(RemoveEmptyFolders(*logs));
    });
    EXPECT_FALSE(fs::exists(logs_));
}

// Files and folders side by side at every level of a tree deeper than the handles the walk
// keeps: the files come in the order of a recursive walk in listing order, so the archive
// stays as it was; and the clean-up, reaching folders again by their names, removes it all.
TEST_F(LogFolderWalk, FilesComeInTheOrderOfARecursiveWalk) {
    fs::path spine = logs_;
    for (int level = 0; level < 3 * static_cast<int>(FolderCursor::kHeldFolders); ++level) {
        test_support::WriteFile(spine / "a.log", "a");
        test_support::WriteFile(spine / "side" / "inner.log", "inner");
        fs::create_directories(spine / "empty");
        test_support::WriteFile(spine / "z.log", "z");
        spine /= "spine";
    }
    test_support::WriteFile(spine / "bottom.log", "bottom");
    std::vector<fs::path> expected;
    ListRecursively(logs_, {}, expected);

    const auto logs = NoFollowFolder::Open(logs_);
    ASSERT_TRUE(logs);
    std::vector<AttachedFile> files;
    CollectFilesRecursive(*logs, files);
    std::vector<fs::path> collected;
    for (const auto& file : files) {
        collected.push_back(RelativePathOf(file));
    }
    EXPECT_EQ(collected, expected);

    AsZipped(files);
    RemoveFiles(files);
    EXPECT_TRUE(RemoveEmptyFolders(*logs));
    EXPECT_FALSE(fs::exists(logs_));
}

// A folder whose handle the walk let go is reached again by its name: once that name leads to
// another folder, the walk goes no further there and ends, and what that folder holds is not
// collected.
TEST_F(LogFolderWalk, AFolderReachedAgainByItsNameMustBeTheOneFirstSeen) {
    // In "top", the first subfolder listed holds a chain deep enough that the walk lets go of
    // "top" on its way down; it must reach "top" again for the subfolders listed after it.
    for (const char* name : {"a", "b", "c", "d"}) {
        fs::create_directories(logs_ / "top" / name);
    }
    std::vector<std::string> order;
    for (const auto& entry : fs::directory_iterator(logs_ / "top")) {
        order.push_back(entry.path().filename().string());
    }
    test_support::WriteNested(logs_ / "top" / order.front(), 3 * FolderCursor::kHeldFolders, "deep",
                              "deep.log", "deep");
    for (std::size_t index = 1; index < order.size(); ++index) {
        test_support::WriteFile(logs_ / "top" / order[index] / "own.log", "own");
    }
    // The impostor, with the same names and a log of its own in each.
    for (const auto& name : order) {
        test_support::WriteFile(root_ / "impostor" / name / "planted.log", "planted");
    }
    // Its first open is the walk's way in; the next is the way back.
    int opens = 0;
    platform::testing::BeforeCall(
        "NtCreateFile", (logs_ / "top").string(),
        [&] {
            if (++opens == 2) {
                fs::rename(logs_ / "top", root_ / "top-away");
                fs::rename(root_ / "impostor", logs_ / "top");
            }
        },
        -1);

    const auto logs = NoFollowFolder::Open(logs_);
    ASSERT_TRUE(logs);
    std::vector<AttachedFile> files;
    EXPECT_THROW(CollectFilesRecursive(*logs, files), std::runtime_error);
    ASSERT_GE(opens, 2);
    for (const auto& file : files) {
        EXPECT_NE(file.name, L"planted.log");
    }
    test_support::RemoveTree(root_ / "top-away");
}

// A folder's name keeps the names above it alive; letting go of the last of a very deep chain
// takes no stack frame per level.
TEST(Subfolders, AVeryDeepChainIsFreedOnASmallStack) {
    std::shared_ptr<const Subfolder> deepest;
    for (std::size_t depth = 1; depth <= 200000; ++depth) {
        deepest = std::make_shared<const Subfolder>(std::move(deepest), L"d", 0, depth);
    }
    test_support::OnSmallStack(64 * 1024, [&] { deepest.reset(); });
    EXPECT_FALSE(deepest);
}

}  // namespace
