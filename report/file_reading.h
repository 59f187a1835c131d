// Whole files read into memory.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// The file's bytes; the empty string when it cannot be read. The file is opened inside its
// folder, reached by handles from its trusted root without following a reparse point, and
// only a plain file with one link is read: a link at the name, a hard link, or a folder on the
// way that is a link reads as no file. Never throws a std::exception.
std::string ReadFileBinary(const std::filesystem::path& file);

// The same from a file the caller opened for reading and keeps, read from its start.
bool ReadHandleBlocks(HANDLE file, std::size_t block_size,
                      const std::function<void(std::uint64_t size)>& start,
                      const std::function<void(const char* data, std::size_t length)>& take);

// Reads the file as ReadFileBinary does, but hands its bytes over a block at a time instead of
// holding them whole: `start` gets the size the file had when opened, then `take` each block,
// of `block_size` bytes but the last. False when the file cannot be opened or a read fails;
// what was handed over until then is not the file's bytes. Throws only what the two throw.
bool ReadFileBlocks(const std::filesystem::path& file, std::size_t block_size,
                    const std::function<void(std::uint64_t size)>& start,
                    const std::function<void(const char* data, std::size_t length)>& take);

// How a read of a whole file ended.
enum class WholeRead {
    kRead,        // every byte handed over, and the file kept its size meanwhile
    kMissing,     // nothing at the name, or its folder cannot be reached
    kNotOpened,   // something is there, but no plain file of one link that may be read now
    kRefused,     // `start` refused the size: nothing was read
    kReadFailed,  // a read failed part-way
    kChanged,     // the file grew or shrank while it was read
};

struct WholeReadOutcome {
    WholeRead result = WholeRead::kMissing;
    std::int64_t id = 0;     // the file's number, once it was opened
    std::uint64_t size = 0;  // its size when it was opened
    DWORD error = 0;         // the Windows error of a failed read
};

// Reads the file as ReadFileBlocks does, for a caller that must know whether what it was handed
// is the whole file: `start` gets the size the file had when opened and answers whether to read
// it at all. Unless the result is kRead, what was handed over is not the file's bytes. Throws
// only what the two throw.
WholeReadOutcome ReadWholeFileBlocks(
    const std::filesystem::path& file, std::size_t block_size,
    const std::function<bool(std::uint64_t size)>& start,
    const std::function<void(const char* data, std::size_t length)>& take);
