/*
 * Tests a layer that serves Win32 file calls on Linux: creation dispositions, the file pointer,
 * access and share modes, attributes and times mapped from Linux file facts, deletion rules, names
 * outside ASCII, and sharing against descriptors held by spdlog or by other processes. Each test
 * opens handles through Open, which wraps CreateFileW in a File owner, so each handle closes when
 * its owner leaves scope. The Files fixture resets the layer's test state around every test and
 * checks afterwards that no handle is left open. Holder forks a shell that keeps a file open in
 * another process until it is killed.
 */
#include <platform/testing.h>
#include <win_fs.h>
#include <windows.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/scoped_handle.h"
#include "tests/support/non_ascii_names.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WriteFile;

using File = ScopedHandle;

// The defaults open an existing file with normal attributes. A failed open yields a File that
// converts to false, with the reason left in GetLastError.
File Open(const fs::path& path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING,
          DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return File(
        CreateFileW(path.wstring().c_str(), access, share, nullptr, disposition, flags, nullptr));
}

class Files : public ::testing::Test {
protected:
    void SetUp() override { platform::testing::Reset(); }
    void TearDown() override {
        platform::testing::Reset();
        // Runs after the second Reset and catches any handle a test left open.
        EXPECT_EQ(platform::testing::OpenHandleCount(), 0u);
    }
    test_support::TempDir dir_;
};

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Each disposition is tried on a missing file and on an existing one holding "old".
// ERROR_ALREADY_EXISTS is set even on success when CREATE_ALWAYS or OPEN_ALWAYS meets an existing
// file. CREATE_ALWAYS and TRUNCATE_EXISTING empty it.
TEST_F(Files, CreationDispositionsFollowWindows) {
    struct Case {
        const char* name;
        bool exists;
        DWORD disposition;
        bool opens;
        DWORD last_error;
        const char* content_after;  // nullptr: no file
    };
    const Case cases[] = {
        {"new on missing", false, CREATE_NEW, true, ERROR_SUCCESS, ""},
        {"new on existing", true, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
        {"always on missing", false, CREATE_ALWAYS, true, ERROR_SUCCESS, ""},
        {"always on existing", true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
        {"existing on missing", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        {"existing on existing", true, OPEN_EXISTING, true, ERROR_SUCCESS, "old"},
        {"open always on missing", false, OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
        {"open always on existing", true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
        {"truncate on missing", false, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        {"truncate on existing", true, TRUNCATE_EXISTING, true, ERROR_SUCCESS, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_ / c.name;
        if (c.exists) {
            WriteFile(path, "old");
        }
        {
            // Held in an inner scope, so the handle is closed before the file is checked from
            // outside.
            const File file = Open(path, kReadWrite, 0, c.disposition);
            EXPECT_EQ(static_cast<bool>(file), c.opens);
            EXPECT_EQ(GetLastError(), c.last_error);
        }
        EXPECT_EQ(fs::exists(path), c.content_after != nullptr);
        if (c.content_after != nullptr) {
            EXPECT_EQ(ReadFile(path), c.content_after);
        }
    }
    // Cleared so the value checked next comes from this open alone.
    SetLastError(0);
    EXPECT_FALSE(Open(dir_ / "no" / "such", GENERIC_READ, 0));
    // A missing folder on the way gives ERROR_PATH_NOT_FOUND, not ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// After writing ten digits the pointer stands at 10. Moving to 2 and writing "ab" gives
// "01ab456789" and leaves it at 4. From the end, -3 lands on 7, so the read returns "789" and
// reaches the end.
TEST_F(Files, ReadsWritesAndMovesThePointer) {
    const fs::path path = dir_ / "data.bin";
    const File file = Open(path, kReadWrite, 0, CREATE_ALWAYS);
    ASSERT_TRUE(file);
    DWORD count = 0;
    ASSERT_TRUE(::WriteFile(file.get(), "0123456789", 10, &count, nullptr));
    EXPECT_EQ(count, 10u);

    EXPECT_EQ(SetFilePointer(file.get(), 2, nullptr, FILE_BEGIN), 2u);
    ASSERT_TRUE(::WriteFile(file.get(), "ab", 2, &count, nullptr));
    EXPECT_EQ(SetFilePointer(file.get(), -3, nullptr, FILE_END), 7u);
    char buffer[16] = {};
    ASSERT_TRUE(::ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "789");
    ASSERT_TRUE(::ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(count, 0u);  // the end is a successful empty read
    // The pointer is at the end, 10, so -4 lands on 6.
    EXPECT_EQ(SetFilePointer(file.get(), -4, nullptr, FILE_CURRENT), 6u);

    LONG high = 0;
    // With a high word passed, the 64-bit result 10 splits into a low part of 10 and a high part
    // of 0.
    EXPECT_EQ(SetFilePointer(file.get(), 0, &high, FILE_END), 10u);
    EXPECT_EQ(high, 0);
    // -11 from the end of a 10-byte file would be -1, so the move fails with ERROR_NEGATIVE_SEEK.
    EXPECT_EQ(SetFilePointer(file.get(), -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(ReadFile(path), "01ab456789");

    const File reader = Open(path, GENERIC_READ, kShareAll);
    ASSERT_FALSE(reader);  // the first handle shares nothing
    // Held by no owner, which would close it.
    const auto no_handle = reinterpret_cast<HANDLE>(0x4444);
    // A value the layer never handed out is refused as ERROR_INVALID_HANDLE.
    EXPECT_FALSE(::WriteFile(no_handle, "x", 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A read-only handle cannot write and a write-only one cannot read, both failing with
// ERROR_ACCESS_DENIED.
TEST_F(Files, AccessLimitsTheCallsAndAFullDiskWritesShort) {
    const fs::path path = dir_ / "file";
    WriteFile(path, "content");
    DWORD count = 0;
    char buffer[8];
    {
        const File reader = Open(path, GENERIC_READ, FILE_SHARE_READ);
        EXPECT_FALSE(::WriteFile(reader.get(), "x", 1, &count, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    const File writer = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
    EXPECT_FALSE(::ReadFile(writer.get(), buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // With five bytes allowed, a ten-byte write stores the first five, reports a count of 5 and
    // fails with ERROR_DISK_FULL. CREATE_ALWAYS had already emptied "content", so the file holds
    // only "01234".
    platform::testing::SetWriteLimit(5);
    EXPECT_FALSE(::WriteFile(writer.get(), "0123456789", 10, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(ReadFile(path), "01234");
}

// Checks how GetFileInformationByHandle reports files and folders with known times and modes. No
// write bit gives READONLY, a leading dot gives HIDDEN, plain files carry ARCHIVE and folders
// carry DIRECTORY.
TEST_F(Files, InformationMapsLinuxFactsToWindowsOnes) {
    // 2021-03-04 10:15:17.5 UTC
    constexpr std::int64_t kSeconds = 1614852917;
    // FILETIME counts 100 ns ticks from an epoch 11,644,473,600 seconds before the Unix one. Each
    // second is 10,000,000 ticks, and the 5,000,000 ticks add the half second.
    constexpr ULONGLONG kFileTime = (kSeconds + 11644473600ULL) * 10000000ULL + 5000000ULL;
    struct Case {
        const char* name;
        bool folder;
        mode_t mode;
        DWORD attributes;
    };
    const Case cases[] = {
        {"plain.txt", false, 0644, FILE_ATTRIBUTE_ARCHIVE},
        {"locked.txt", false, 0444, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
        {".hidden", false, 0600, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN},
        {"folder", true, 0755, FILE_ATTRIBUTE_DIRECTORY},
        {".folder", true, 0555,
         FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_ / c.name;
        if (c.folder) {
            fs::create_directory(path);
        } else {
            WriteFile(path, "twelve bytes");
        }
        // utimensat takes the access time first, then the modification time. Access is one minute
        // earlier with no fraction, and modification carries the half second.
        const timespec times[2] = {{kSeconds - 60, 0}, {kSeconds, 500000000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);

        // Access 0 asks only for facts, and backup semantics is what lets a folder open at all.
        const File file = Open(path, 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
        ASSERT_TRUE(file);
        BY_HANDLE_FILE_INFORMATION info{};
        ASSERT_TRUE(GetFileInformationByHandle(file.get(), &info));
        EXPECT_EQ(info.dwFileAttributes, c.attributes);
        const auto as_number = [](const FILETIME& t) {
            return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        };
        EXPECT_EQ(as_number(info.ftLastWriteTime), kFileTime);
        // Access lies 60 s plus the half second below the write time: 600,000,000 + 5,000,000
        // ticks.
        EXPECT_EQ(as_number(info.ftLastAccessTime), kFileTime - 5000000ULL - 600000000ULL);
        EXPECT_GT(as_number(info.ftCreationTime), kFileTime);  // made just now
        if (!c.folder) {
            EXPECT_EQ(info.nFileSizeLow, 12u);
            EXPECT_EQ(info.nFileSizeHigh, 0u);
        }
        // A folder counts its entry in the parent and its own "." entry, so 2; a plain file counts
        // 1.
        EXPECT_EQ(info.nNumberOfLinks, c.folder ? 2u : 1u);
    }
    // Windows refuses a folder without backup semantics and writing a read-only file.
    EXPECT_FALSE(Open(dir_ / "folder", GENERIC_READ, kShareAll));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(Open(dir_ / "locked.txt", GENERIC_WRITE, kShareAll));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// A second open succeeds only if each handle's share mode admits the other's access. DELETE access
// counts too, and a handle with no access clashes with nothing.
TEST_F(Files, ShareModesBetweenLayerHandles) {
    struct Case {
        DWORD first_access, first_share, second_access, second_share;
        bool second_opens;
    };
    constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ,
                    SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;
    const Case cases[] = {
        {R, SR, R, SR, true},
        {R, SR, W, SR | SW, false},      // the first does not share writing
        {W, SR | SW, R, SR, false},      // the second does not let the writer on
        {W, SR | SW, R, SR | SW, true},  // how a reader joins a log file
        {R | W, 0, R, SR | SW | SD, false},
        {R, SR | SW, R | W, SR | SW, true},
        {R, SR, R | W, SR, false},
        {DELETE, SR, R, SR, false},  // the reader must share deletion
        {DELETE, SR, R, SR | SD, true},
        {0, 0, R | W, 0, true},  // facts only: no access, no clash
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        const fs::path path = dir_ / ("shared" + std::to_string(i));
        WriteFile(path, "x");
        const File first = Open(path, c.first_access, c.first_share);
        ASSERT_TRUE(first);
        const File second = Open(path, c.second_access, c.second_share);
        EXPECT_EQ(static_cast<bool>(second), c.second_opens);
        if (!c.second_opens) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
    }
}

// DeleteFileW is refused while any open handle withholds FILE_SHARE_DELETE. win_fs::remove reports
// the same refusal as device_or_resource_busy.
TEST_F(Files, DeletionNeedsDeleteSharingFromEveryHandle) {
    const fs::path path = dir_ / "file";
    WriteFile(path, "x");
    {
        const File held = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
        EXPECT_FALSE(DeleteFileW(path.wstring().c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        std::error_code error;
        EXPECT_FALSE(win_fs::remove(path, error));
        EXPECT_EQ(error, std::errc::device_or_resource_busy);
    }
    {
        // With delete sharing, DeleteFileW succeeds while this handle is still open, and the name
        // is gone once it closes.
        const File shared = Open(path, GENERIC_READ, kShareAll);
        EXPECT_TRUE(DeleteFileW(path.wstring().c_str()));
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(DeleteFileW(path.wstring().c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    fs::create_directories(dir_ / "folder" / "inner");
    // DeleteFileW refuses a folder, and RemoveDirectoryW refuses a non-empty one.
    EXPECT_FALSE(DeleteFileW((dir_ / "folder").wstring().c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(RemoveDirectoryW((dir_ / "folder").wstring().c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    {
        const File folder = Open(dir_ / "folder" / "inner", GENERIC_READ, FILE_SHARE_READ,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
        ASSERT_TRUE(folder);
        // An open folder handle without delete sharing blocks the folder's removal, just as for
        // files.
        EXPECT_FALSE(RemoveDirectoryW((dir_ / "folder" / "inner").wstring().c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    std::error_code error;
    // Both folders count. A second pass over the missing folder removes 0 without error, and
    // remove of a missing name returns false without error.
    EXPECT_EQ(win_fs::remove_all(dir_ / "folder", error), 2u);
    EXPECT_FALSE(error);
    EXPECT_EQ(win_fs::remove_all(dir_ / "folder", error), 0u);
    EXPECT_FALSE(error);
    EXPECT_FALSE(win_fs::remove(dir_ / "folder", error));
    EXPECT_FALSE(error);
}

// Names outside ASCII are deleted by their own bytes. A name that is not UTF-8 has no wide
// form: it cannot be deleted, nor its folder, and the file that its U+FFFD form names stays.
TEST_F(Files, RemovalOfNamesOutsideAscii) {
    const fs::path folder = dir_ / "folder";
    for (const auto& name : test_support::kNonAsciiNames) {
        SCOPED_TRACE(std::string(name.bytes));
        // name.bytes is the raw name on disk and name.wide its wide form. name.utf8 tells whether
        // the two name the same file.
        const fs::path file = folder / std::string(name.bytes);
        WriteFile(file, "x");
        // Made through the wide calls: for a name that is not UTF-8, another file.
        const std::wstring wide = folder.wstring() + L"/" + std::wstring(name.wide);
        const auto open_wide = [&wide](DWORD disposition) {
            return File(CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        };
        // OPEN_ALWAYS either opens the same file or, for a name that is not UTF-8, creates the
        // second one.
        EXPECT_TRUE(open_wide(OPEN_ALWAYS));

        std::error_code error;
        // remove succeeds exactly for UTF-8 names. Otherwise it fails with illegal_byte_sequence,
        // and both files remain.
        EXPECT_EQ(win_fs::remove(file, error), name.utf8);
        EXPECT_EQ(error == std::errc::illegal_byte_sequence, !name.utf8) << error.message();
        EXPECT_EQ(fs::exists(file), !name.utf8);
        EXPECT_EQ(static_cast<bool>(open_wide(OPEN_EXISTING)), !name.utf8);

        // remove_all returns -1 when it meets the name it cannot delete, and that file stays in
        // place.
        EXPECT_EQ(win_fs::remove_all(folder, error) == static_cast<std::uintmax_t>(-1), !name.utf8);
        EXPECT_EQ(fs::exists(file), !name.utf8);
        // Cleared with std::filesystem, which works on raw bytes, so each name starts from an
        // empty folder.
        fs::remove_all(folder);
    }
}

// The program's own log: spdlog's sink holds the file with a plain descriptor, not a handle.
TEST_F(Files, ALogFileThatSpdlogWritesIsHeldForWriting) {
    const fs::path logs = dir_ / "logs";
    fs::create_directories(logs / "sub");
    WriteFile(logs / "sub" / "old.txt", "old");
    const fs::path log_file = logs / "run.txt";
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        WriteFile(logs / name, name);
    }
    // The sink is opened with a 1 MiB limit, no kept files and rotation on open, and holds the log
    // with a plain descriptor.
    auto sink =
        std::make_shared<spdlog::sinks::rotating_file_sink_mt>(log_file.string(), 1 << 20, 0, true);
    spdlog::logger logger("files_test", sink);
    logger.info("written");
    logger.flush();

    // The layer treats spdlog's descriptor as a writer: a reader must share writing, and deletion
    // is refused.
    EXPECT_FALSE(Open(log_file, GENERIC_READ, FILE_SHARE_READ));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(Open(log_file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_FALSE(DeleteFileW(log_file.wstring().c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    std::vector<fs::path> listing;
    for (const auto& entry : fs::directory_iterator(logs)) {
        listing.push_back(entry.path());
    }
    std::error_code error;
    // The test expects remove_all to walk the folder in the listing's order. Entries before the
    // log file are removed, it stops at the log file with device_or_resource_busy, and every entry
    // after it stays.
    EXPECT_EQ(win_fs::remove_all(logs, error), static_cast<std::uintmax_t>(-1));
    EXPECT_EQ(error, std::errc::device_or_resource_busy);
    bool reached = false;
    for (const auto& entry : listing) {
        SCOPED_TRACE(entry.string());
        reached = reached || entry == log_file;
        EXPECT_EQ(fs::exists(entry), reached);  // gone before the log file, kept from it on
    }
    EXPECT_TRUE(fs::exists(logs));
    logger.info("still logging");
    logger.flush();
    // The failed removal leaves the log usable for further writes.
    EXPECT_NE(ReadFile(log_file).find("still logging"), std::string::npos);
}

// A child that holds a file open for appending (or, with `reading`, for reading) until it is
// killed.
class Holder {
public:
    // The child makes sh open the file on descriptor 3, then execs sleep, which inherits it, so
    // the hold lasts until the kill. The path goes in as $0 rather than in the script text, so the
    // name needs no quoting. The parent blocks on the first byte of "ready", so the file is surely
    // open before the constructor returns.
    explicit Holder(const fs::path& path, bool reading = false) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(ready[1], STDOUT_FILENO);
            ::execl("/bin/sh", "sh", "-c",
                    reading ? "exec 3<\"$0\"; echo ready; exec sleep 60"
                            : "exec 3>>\"$0\"; echo ready; exec sleep 60",
                    path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
    }
    // Not copyable: two copies would kill and reap the same child.
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { Stop(); }
    // Kills and reaps the child. Resetting pid_ makes a later Stop, or the destructor, do nothing.
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

// While another process appends, a reader must share writing and deletion is refused. Once that
// process is killed, a share-read-only open and remove both succeed.
TEST_F(Files, AFileThatAnotherProcessWritesIsHeld) {
    const fs::path path = dir_ / "shared.log";
    WriteFile(path, "x");
    Holder holder(path);
    EXPECT_FALSE(Open(path, GENERIC_READ, FILE_SHARE_READ));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_FALSE(DeleteFileW(path.wstring().c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    holder.Stop();
    EXPECT_TRUE(Open(path, GENERIC_READ, FILE_SHARE_READ));
    std::error_code error;
    EXPECT_TRUE(win_fs::remove(path, error));
}

// Another process that only reads shares reading and writing but not deletion.
TEST_F(Files, AFileThatAnotherProcessReadsCanBeReadButNotDeleted) {
    const fs::path path = dir_ / "read.log";
    WriteFile(path, "x");
    Holder holder(path, true);
    EXPECT_TRUE(Open(path, GENERIC_READ, FILE_SHARE_READ));
    EXPECT_FALSE(Open(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // Deletion needs delete sharing from the other process, which a plain reader does not give.
    EXPECT_FALSE(DeleteFileW(path.wstring().c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    holder.Stop();
    EXPECT_TRUE(DeleteFileW(path.wstring().c_str()));
}

// A writer of the layer meets another process's reader or writer by its share mode, as a
// Windows handle that reads and writes with both shared would.
TEST_F(Files, AWriterMeetsAnotherProcessByItsShareMode) {
    // A writer opens only if its share mode admits what the other process does. Reading needs
    // FILE_SHARE_READ, and writing needs FILE_SHARE_WRITE as well.
    struct Case {
        bool other_reads;
        DWORD share;
        bool opens;
    };
    const Case cases[] = {
        {true, FILE_SHARE_READ, true},
        {true, 0, false},
        {false, FILE_SHARE_READ, false},  // the other process writes
        {false, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const fs::path path = dir_ / ("writer" + std::to_string(i) + ".log");
        WriteFile(path, "x");
        {
            // Held in an inner scope, so the child is killed before the final open.
            const Holder holder(path, cases[i].other_reads);
            const File writer = Open(path, GENERIC_WRITE, cases[i].share);
            EXPECT_EQ(static_cast<bool>(writer), cases[i].opens);
            if (!cases[i].opens) {
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            }
        }
        // With the child gone, even a writer that shares nothing opens.
        EXPECT_TRUE(Open(path, GENERIC_WRITE, 0));  // alone again
    }
}

// Threads that open files at the same moment each meet the opens of their own file: a reader
// that shares reading only is refused wherever something writes, here or in another process,
// and opens elsewhere where nothing does.
TEST_F(Files, ReadersOnManyThreadsMeetEveryWriterOfTheirFile) {
    const fs::path outside = dir_ / "outside.log";
    const fs::path inside = dir_ / "inside.log";
    constexpr int kFree = 6;
    for (const auto& path : {outside, inside}) {
        WriteFile(path, "x");
    }
    for (int i = 0; i < kFree; ++i) {
        WriteFile(dir_ / ("free" + std::to_string(i) + ".log"), "x");
    }
    // outside is held by a child process and inside by this process's writer. The six free files
    // are held by nothing.
    const Holder holder(outside);
    const File writer = Open(inside, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(writer);

    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    // Every thread adds to it, so it is atomic; it is checked once, after all threads have joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (const auto& held : {outside, inside}) {
                    // Each held file must refuse with ERROR_SHARING_VIOLATION, read on the same
                    // thread right after the call. Any success or other code counts as wrong.
                    if (Open(held, GENERIC_READ, FILE_SHARE_READ) ||
                        GetLastError() != ERROR_SHARING_VIOLATION) {
                        ++wrong;
                    }
                }
                // (t + round) % 6 spreads the threads over the free files. For example, thread 3
                // in round 4 opens free1.log.
                const File free =
                    Open(dir_ / ("free" + std::to_string((t + round) % kFree) + ".log"),
                         GENERIC_READ, FILE_SHARE_READ);
                if (!free) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// The sharing is asked again when a handle deletes: another process that opened the file after
// the handle was opened for deletion keeps it. Handles of the layer that share deletion do not.
TEST_F(Files, DeletionThroughAHandleChecksSharingAgain) {
    const fs::path path = dir_ / "late.log";
    WriteFile(path, "x");
    // Marks the file for deletion through the handle with FileDispositionInfo, which is when
    // sharing is checked again.
    const auto delete_through = [](const File& file) {
        FILE_DISPOSITION_INFO disposition{TRUE};
        return SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                          sizeof disposition) != FALSE;
    };
    const File deleter = Open(path, DELETE, kShareAll);
    ASSERT_TRUE(deleter);
    {
        const Holder holder(path, true);
        // The child opened the file after the deleter and does not share deletion, so the mark
        // fails and the file stays.
        EXPECT_FALSE(delete_through(deleter));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_TRUE(fs::exists(path));
    }
    const File reader = Open(path, GENERIC_READ, kShareAll);
    const File other_deleter = Open(path, DELETE, kShareAll);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(other_deleter);
    // The reader and the second deleter both share deletion. So once the child is gone, the mark
    // succeeds and the name disappears while both handles are still open.
    EXPECT_TRUE(delete_through(deleter));
    EXPECT_FALSE(fs::exists(path));
}

// FailCall makes the named call fail with the given error. With a count of 1, only the next call
// fails and the one after it succeeds.
TEST_F(Files, InjectedFailuresReachEveryCall) {
    const fs::path path = dir_ / "file";
    WriteFile(path, "x");
    platform::testing::FailCall("CreateFileW", ERROR_ACCESS_DENIED, 1);
    EXPECT_FALSE(Open(path, GENERIC_READ, FILE_SHARE_READ));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    const File file = Open(path, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(file);
    platform::testing::FailCall("GetFileInformationByHandle", ERROR_INVALID_FUNCTION, 1);
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_FALSE(GetFileInformationByHandle(file.get(), &info));
    EXPECT_TRUE(GetFileInformationByHandle(file.get(), &info));
}

}  // namespace
