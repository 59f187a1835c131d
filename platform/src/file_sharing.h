// Windows sharing between the open handles of one file. The layer's own handles register here;
// descriptors opened outside the layer (by this process or, where /proc lets us see them, by
// another) are found in /proc and count as shared for reading and writing, never for deletion.
// A folder is never looked for in /proc: the layer's handles that hold one without delete
// sharing take a lock on it, which a deletion in any process of the layer meets.
#pragma once

#include <windows.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::detail {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Access as GENERIC_READ | GENERIC_WRITE | DELETE, share as FILE_SHARE_* bits.
struct OpenMode {
    DWORD access = 0;
    DWORD share = 0;
};

// The path that other processes' opens of a file are matched by; made only when /proc has to
// be scanned, which is rare, so the common check costs no readlink. None when the path cannot
// be had: the file then counts as held by another process.
using PathOfFile = std::function<std::optional<std::string>()>;

// A registered open of the layer; the registration ends with the object. An open with delete
// access whose check the kernel answered keeps the read-only descriptor it asked with, so that
// the check again at the deletion is one question on it, without a new open.
class SharingClaim {
public:
    SharingClaim(std::uint64_t id, int reader, int lock = -1)
        : id_(id), reader_(reader), lock_(lock) {}
    SharingClaim(const SharingClaim&) = delete;
    SharingClaim& operator=(const SharingClaim&) = delete;
    ~SharingClaim();

    // The kept read-only descriptor of the file, or -1.
    int reader() const { return reader_; }
    // The descriptor of a folder whose lock says it is held without delete sharing, or -1.
    int lock() const { return lock_; }

private:
    std::uint64_t id_;
    int reader_;
    int lock_;
};

// Checks `mode` against every other open of the file or folder (the layer's descriptor
// `descriptor` is the new open itself) and registers it. nullptr with ERROR_SHARING_VIOLATION
// on a clash.
std::unique_ptr<SharingClaim> ClaimSharing(FileIdentity identity, const PathOfFile& path,
                                           OpenMode mode, int descriptor, bool folder,
                                           DWORD& error);

// What a deletion asks about the object it removes.
struct Removal {
    FileIdentity identity;
    bool folder = false;
    PathOfFile path;
    // A new read-only descriptor of the object at its name now, or -1: never by a path.
    std::function<int()> reopen;
    int own = -1;     // the layer's descriptor of the handle that deletes, not counted
    int reader = -1;  // the reader its claim kept, or -1
    int lock = -1;    // its folder lock, or -1
};

// Runs `remove` unless an open of the object lacks delete sharing (then
// ERROR_SHARING_VIOLATION); the check and the removal happen under one lock so no layer open
// slips in between. `remove` returns a Windows error number, 0 on success.
DWORD RemoveUnlessHeld(const Removal& removal, const std::function<DWORD()>& remove);

// How often /proc has been scanned for the opens of a file.
std::uint64_t ProcessScans();

}  // namespace platform::detail
