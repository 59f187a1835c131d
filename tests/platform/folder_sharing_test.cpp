// Whether a folder or a file may be deleted, asked without a look at every process: a folder
// through the locks the layer's handles take on it, a path that cannot be had whole answered
// as held; and a handle deep in a tree costs no descriptor per level above it.
#include <platform/testing.h>
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/scoped_handle.h"
#include "tests/platform/folder_handles.h"
#include "tests/support/background_process.h"
#include "tests/support/child_process.h"
#include "tests/support/few_descriptors.h"
#include "tests/support/nested_folders.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class FolderSharing : public ::testing::Test {
protected:
    void SetUp() override { platform::testing::Reset(); }
    void TearDown() override {
        platform::testing::Reset();
        EXPECT_EQ(platform::testing::OpenHandleCount(), 0u);
    }

    test_support::TempDir dir_;
};

// Held by nobody, or only by this layer's own handles that share deletion: the folder goes,
// and no process is looked at; so does a folder whose deleting handle itself shares no
// deletion, as on Windows.
TEST_F(FolderSharing, AFolderHeldByNoOneElseGoesWithoutALookAtOtherProcesses) {
    const struct {
        const char* name;
        int own_handles;  // of the folder, all sharing deletion
        ULONG deleter_share;
    } cases[] = {
        {"held by nobody", 0, kShareAll},
        {"held by the layer's own handles", 2, kShareAll},
        {"deleted by a handle that shares no deletion", 0, FILE_SHARE_READ | FILE_SHARE_WRITE},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        fs::create_directories(dir_ / "logs" / "empty");
        const ScopedHandle logs(OpenFolder(dir_ / "logs"));
        ASSERT_TRUE(logs);
        std::vector<ScopedHandle> own;
        for (int index = 0; index < each.own_handles; ++index) {
            own.emplace_back(OpenFolder(dir_ / "logs" / "empty"));
            ASSERT_TRUE(own.back());
        }
        const auto scans = platform::testing::ProcessScans();
        const Opened opened =
            OpenInside(logs.get(), L"empty", DELETE, FILE_DIRECTORY_FILE, each.deleter_share);
        ASSERT_TRUE(NT_SUCCESS(opened.status));
        const ScopedHandle deleter(opened.handle);
        EXPECT_TRUE(DeleteThrough(deleter.get()));
        EXPECT_EQ(platform::testing::ProcessScans(), scans);
        EXPECT_FALSE(fs::exists(dir_ / "logs" / "empty"));
        fs::remove_all(dir_ / "logs");
    }
}

// Another run of the program holds the folder: without delete sharing it stays, as on
// Windows, whether it was opened there before or after the handle that deletes it here;
// sharing deletion, it goes. Either way no process is looked at.
TEST_F(FolderSharing, AFolderAnotherProcessHoldsWithoutDeleteSharingStays) {
    const struct {
        const char* share;
        bool deleter_first;  // the handle that deletes is opened before the other process's
        bool deleter_opens;
        bool deleted;
    } cases[] = {
        {"no-delete", false, false, false},
        {"no-delete", true, true, false},
        {"all", false, true, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.share) + (each.deleter_first ? ", deleter first" : ""));
        const fs::path held = dir_ / "logs" / "held";
        const fs::path ready = dir_ / "ready";
        fs::create_directories(held);
        fs::remove(ready);
        {
            const ScopedHandle logs(OpenFolder(dir_ / "logs"));
            ASSERT_TRUE(logs);
            ScopedHandle deleter;
            const auto open_deleter = [&] {
                const Opened opened = OpenInside(logs.get(), L"held", DELETE, FILE_DIRECTORY_FILE);
                deleter =
                    ScopedHandle(NT_SUCCESS(opened.status) ? opened.handle : INVALID_HANDLE_VALUE);
            };
            const auto scans = platform::testing::ProcessScans();
            if (each.deleter_first) {
                open_deleter();
            }
            const test_support::BackgroundProcess holder(
                test_support::BinaryFolder() / "folder_holder",
                {held.string(), each.share, ready.string()}, dir_ / "holder.out");
            ASSERT_TRUE(test_support::WaitForFile(ready, holder));
            if (!each.deleter_first) {
                open_deleter();
            }
            EXPECT_EQ(static_cast<bool>(deleter), each.deleter_opens);
            EXPECT_EQ(deleter && DeleteThrough(deleter.get()), each.deleted);
            EXPECT_EQ(platform::testing::ProcessScans(), scans);
            EXPECT_EQ(fs::exists(held), !each.deleted);
        }
        fs::remove_all(dir_ / "logs");
    }
}

// Where the layer cannot ask the kernel about a folder (here: no descriptor left to ask with),
// the folder counts as held: it is neither opened for deletion, nor opened without sharing
// deletion, nor deleted.
TEST_F(FolderSharing, AFolderTheLayerCannotAskAboutCountsAsHeld) {
    fs::create_directories(dir_ / "logs" / "empty");
    const ScopedHandle logs(OpenFolder(dir_ / "logs"));
    ASSERT_TRUE(logs);
    {
        SCOPED_TRACE("opened for deletion");
        const test_support::FewFileDescriptors few(1);  // the handle's own, nothing to ask with
        const Opened opened = OpenInside(logs.get(), L"empty", DELETE, FILE_DIRECTORY_FILE);
        const ScopedHandle deleter(NT_SUCCESS(opened.status) ? opened.handle
                                                             : INVALID_HANDLE_VALUE);
        EXPECT_EQ(opened.status, STATUS_SHARING_VIOLATION);
    }
    {
        SCOPED_TRACE("opened without sharing deletion");
        const test_support::FewFileDescriptors few(1);
        const Opened opened = OpenInside(logs.get(), L"empty", FILE_LIST_DIRECTORY,
                                         FILE_DIRECTORY_FILE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        const ScopedHandle holder(NT_SUCCESS(opened.status) ? opened.handle : INVALID_HANDLE_VALUE);
        EXPECT_EQ(opened.status, STATUS_SHARING_VIOLATION);
    }
    {
        SCOPED_TRACE("deleted");
        const Opened opened = OpenInside(logs.get(), L"empty", DELETE, FILE_DIRECTORY_FILE);
        ASSERT_TRUE(NT_SUCCESS(opened.status));
        const ScopedHandle deleter(opened.handle);
        const test_support::FewFileDescriptors few(
            1);  // the folder that holds it, nothing to ask with
        EXPECT_FALSE(DeleteThrough(deleter.get()));
    }
    EXPECT_TRUE(fs::exists(dir_ / "logs" / "empty"));
}

// A folder opened inside another keeps no descriptor of the one above: a handle at the bottom
// of a deep tree is one descriptor, and it is still deleted where it lies.
TEST_F(FolderSharing, AHandleDeepDownHoldsNoDescriptorPerLevelAbove) {
    constexpr std::size_t kDepth = 300;
    test_support::MakeNestedFolders(dir_.path(), kDepth, "level");
    const std::size_t before = test_support::OpenDescriptorCount();
    ScopedHandle folder(OpenFolder(dir_.path()));
    ASSERT_TRUE(folder);
    for (std::size_t level = 0; level < kDepth; ++level) {
        const Opened inner =
            OpenInside(folder.get(), L"level", FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE);
        ASSERT_TRUE(NT_SUCCESS(inner.status)) << level;
        folder = ScopedHandle(inner.handle);  // the one above is closed
    }
    EXPECT_LE(test_support::OpenDescriptorCount(), before + 2);
    // The deepest folder goes through a handle of its own, opened inside the one it is held by.
    folder = ScopedHandle();
    test_support::MakeNestedFolders(dir_.path(), kDepth - 1, "level");
    ScopedHandle above(OpenFolder(dir_.path()));
    for (std::size_t level = 0; level + 1 < kDepth; ++level) {
        above = ScopedHandle(
            OpenInside(above.get(), L"level", FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE).handle);
        ASSERT_TRUE(above) << level;
    }
    const Opened deepest = OpenInside(above.get(), L"level", DELETE, FILE_DIRECTORY_FILE);
    ASSERT_TRUE(NT_SUCCESS(deepest.status));
    above = ScopedHandle();  // nothing above it is open any more
    const ScopedHandle last(deepest.handle);
    EXPECT_TRUE(DeleteThrough(last.get()));
    EXPECT_FALSE(test_support::ExistsNested(dir_.path(), kDepth - 1, "level", "level"));
    test_support::RemoveTree(dir_ / "level");
}

// A handle keeps the names of the folders above it, which it shares with theirs: closing the
// last handle of a very deep chain takes no stack frame per level.
TEST_F(FolderSharing, TheLastHandleOfAVeryDeepChainClosesOnASmallStack) {
    constexpr std::size_t kDepth = 10000;
    test_support::MakeNestedFolders(dir_.path(), kDepth, "l");
    ScopedHandle folder(OpenFolder(dir_.path()));
    for (std::size_t level = 0; level < kDepth; ++level) {
        folder = ScopedHandle(
            OpenInside(folder.get(), L"l", FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE).handle);
        ASSERT_TRUE(folder) << level;
    }
    test_support::OnSmallStack(64 * 1024, [&] { folder = ScopedHandle(); });
    EXPECT_FALSE(folder);
    test_support::RemoveTree(dir_ / "l");
}

// Whether another process has a file open is looked up by its path; where that path cannot be
// had whole, the file counts as held and stays. A file that its own writer deletes is the case
// that needs the look-up.
TEST_F(FolderSharing, AFileWhosePathCannotBeHadWholeCountsAsHeld) {
    const struct {
        const char* name;
        std::size_t depth;        // of folders named by 100 bytes
        std::size_t name_length;  // of the file
        bool deleted;
    } cases[] = {
        {"a short path", 2, 10, true},
        {"the folder's path whole, with the name too long", 39, 200, false},
        {"the folder's path too long", 45, 10, false},
    };
    const std::string level(100, 'f');
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const std::string file(each.name_length, 'x');
        test_support::WriteNested(dir_.path(), each.depth, level, file, "log");
        ScopedHandle folder(OpenFolder(dir_.path()));
        for (std::size_t index = 0; index < each.depth; ++index) {
            folder = ScopedHandle(OpenInside(folder.get(), std::wstring(level.begin(), level.end()),
                                             FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE)
                                      .handle);
            ASSERT_TRUE(folder);
        }
        const Opened writer = OpenInside(folder.get(), std::wstring(file.begin(), file.end()),
                                         GENERIC_WRITE | DELETE, FILE_NON_DIRECTORY_FILE);
        ASSERT_TRUE(NT_SUCCESS(writer.status));
        const ScopedHandle own(writer.handle);
        EXPECT_EQ(DeleteThrough(own.get()), each.deleted);
        EXPECT_EQ(test_support::ExistsNested(dir_.path(), each.depth, level, file), !each.deleted);
        test_support::RemoveTree(dir_ / level);
    }
}

}  // namespace
