/*
 * Opens a file by its bare name inside a handle to its folder and reads it whole into a string or
 * hands it over in blocks. OpenForReading serves ReadFileBinary and ReadFileBlocks,
 * ReadHandleBlocks rewinds a handle the caller holds, and all three bound the read by the size
 * seen at opening and read through ReadUpTo, which loops over ReadFile. ReadWholeFileBlocks opens
 * the file itself so it can report why an open failed, treats a short read as a change, and checks
 * the size again once done.
 */
#include "report/file_reading.h"

#include <windows.h>

#include <algorithm>
#include <exception>
#include <optional>

#include "common/no_follow_folder.h"
#include "common/path_conversion.h"

namespace {

// The file opened for reading with its size, or an empty handle.
struct OpenedFile {
    ScopedHandle handle;
    std::uint64_t size = 0;
};

OpenedFile OpenForReading(const std::filesystem::path& file) {
    try {
        const auto folder = NoFollowFolder::Open(file.parent_path());
        const std::wstring name = PathToWide(file.filename());
        // A file name that does not convert back to the same path would open some other name, so
        // it reads as no file.
        if (!folder || WideToPath(name) != file.filename()) {
            return {};
        }
        ScopedHandle source =
            folder->OpenFile(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
        const auto facts = source ? FactsOf(source.get()) : std::nullopt;
        if (!facts) {
            return {};
        }
        return {std::move(source), facts->size};
    } catch (const std::exception&) {
        return {};
    }
}

// Fills `buffer` from the file's position as far as it goes; the count read, or none when a
// read fails. Fewer than asked only at the end of the file.
std::optional<std::size_t> ReadUpTo(HANDLE source, char* buffer, std::size_t wanted) {
    std::size_t total = 0;
    while (total < wanted) {
        // Each ReadFile call takes a DWORD count, so reads go in pieces of at most 2^30 bytes:
        // asking for 3 GiB makes three calls.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(wanted - total, 1u << 30));
        DWORD got = 0;
        if (ReadFile(source, buffer + total, piece, &got, nullptr) == FALSE) {
            return std::nullopt;
        }
        // Success with zero bytes is the end of the file.
        if (got == 0) {
            break;
        }
        total += got;
    }
    return total;
}

// Hands the file's bytes over a block at a time from its current position; the size at the
// opening bounds what is read.
bool ReadBlocks(HANDLE source, std::uint64_t size, std::size_t block_size,
                const std::function<void(std::uint64_t size)>& start,
                const std::function<void(const char* data, std::size_t length)>& take) {
    start(size);
    // The buffer is never larger than the file: a 10-byte file with 64 KiB blocks allocates 10
    // bytes, and an empty file allocates nothing and skips the loop after `start(0)`.
    std::string block(static_cast<std::size_t>(std::min<std::uint64_t>(size, block_size)), '\0');
    for (std::uint64_t left = size; left > 0;) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        const auto got = ReadUpTo(source, block.data(), wanted);
        if (!got) {
            return false;
        }
        if (*got > 0) {
            take(block.data(), *got);
        }
        // The bytes of a short read are handed over first, and the result is still true.
        if (*got < wanted) {
            break;  // it shrank
        }
        left -= *got;
    }
    return true;
}

}  // namespace

std::string ReadFileBinary(const std::filesystem::path& file) {
    try {
        const OpenedFile opened = OpenForReading(file);
        if (!opened.handle) {
            return {};
        }
        std::string bytes;
        if (opened.size > bytes.max_size()) {
            return {};  // a 32-bit size would cut it, and the rest would be lost unsaid
        }
        bytes.resize(static_cast<std::size_t>(opened.size));
        const auto total = ReadUpTo(opened.handle.get(), bytes.data(), bytes.size());
        if (!total) {
            return {};
        }
        // A file that shrank meanwhile gives what it held, not a tail of zeros.
        bytes.resize(*total);
        return bytes;
    } catch (const std::exception&) {
        return {};
    }
}

bool ReadFileBlocks(const std::filesystem::path& file, std::size_t block_size,
                    const std::function<void(std::uint64_t size)>& start,
                    const std::function<void(const char* data, std::size_t length)>& take) {
    const OpenedFile opened = OpenForReading(file);
    if (!opened.handle) {
        return false;
    }
    return ReadBlocks(opened.handle.get(), opened.size, block_size, start, take);
}

bool ReadHandleBlocks(HANDLE file, std::size_t block_size,
                      const std::function<void(std::uint64_t size)>& start,
                      const std::function<void(const char* data, std::size_t length)>& take) {
    const auto facts = FactsOf(file);
    // Rewinding to the start makes the read cover the whole file, whatever the caller read from
    // the handle before.
    if (!facts || SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        return false;
    }
    return ReadBlocks(file, facts->size, block_size, start, take);
}

WholeReadOutcome ReadWholeFileBlocks(
    const std::filesystem::path& file, std::size_t block_size,
    const std::function<bool(std::uint64_t size)>& start,
    const std::function<void(const char* data, std::size_t length)>& take) {
    WholeReadOutcome outcome;
    const auto folder = NoFollowFolder::Open(file.parent_path());
    const std::wstring name = PathToWide(file.filename());
    if (!folder || WideToPath(name) != file.filename()) {
        return outcome;
    }
    const ScopedHandle source =
        folder->OpenFile(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    const auto facts = source ? FactsOf(source.get()) : std::nullopt;
    if (!facts) {
        NTSTATUS status = STATUS_SUCCESS;
        // The failed open is repeated only to learn its status, and its handle is dropped at once:
        // a missing name gives kMissing, any other status kNotOpened.
        folder->OpenAsIs(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         status);
        outcome.result =
            status == STATUS_OBJECT_NAME_NOT_FOUND ? WholeRead::kMissing : WholeRead::kNotOpened;
        return outcome;
    }
    // The id and size are set before `start`, so a refused read still reports them.
    outcome.id = facts->id;
    outcome.size = facts->size;
    if (!start(facts->size)) {
        outcome.result = WholeRead::kRefused;
        return outcome;
    }
    std::string block(static_cast<std::size_t>(std::min<std::uint64_t>(facts->size, block_size)),
                      '\0');
    for (std::uint64_t left = facts->size; left > 0;) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        const auto got = ReadUpTo(source.get(), block.data(), wanted);
        if (!got) {
            outcome.result = WholeRead::kReadFailed;
            outcome.error = GetLastError();
            return outcome;
        }
        // Unlike ReadBlocks, a short read ends the read as kChanged, and its bytes are not handed
        // over.
        if (*got < wanted) {
            outcome.result = WholeRead::kChanged;  // it shrank
            return outcome;
        }
        take(block.data(), *got);
        left -= *got;
    }
    // One that grew holds bytes that were not read.
    const auto after = FactsOf(source.get());
    // When the size cannot be queried a second time, the read also counts as changed.
    outcome.result = after && after->size == facts->size ? WholeRead::kRead : WholeRead::kChanged;
    return outcome;
}
