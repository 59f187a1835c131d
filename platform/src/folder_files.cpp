// Files reached through a folder's handle: opening a name inside it, listing it, and deleting
// an object through its own handle. Links are the reparse points of this platform.
#include <windows.h>
#include <winternl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/src/before_calls.h"
#include "platform/src/fault_injection.h"
#include "platform/src/file_facts.h"
#include "platform/src/file_object.h"
#include "platform/src/file_sharing.h"
#include "platform/src/utf.h"

namespace platform::detail {
namespace {

// Maps the Windows errors that OpenFileObject and the errno translation give into NTSTATUS values.
// Anything not listed becomes STATUS_ACCESS_DENIED.
NTSTATUS StatusOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return STATUS_OBJECT_NAME_NOT_FOUND;
        case ERROR_FILE_EXISTS:
            return STATUS_OBJECT_NAME_COLLISION;
        case ERROR_SHARING_VIOLATION:
            return STATUS_SHARING_VIOLATION;
        case ERROR_INVALID_PARAMETER:
            return STATUS_INVALID_PARAMETER;
        case ERROR_TOO_MANY_OPEN_FILES:
            return STATUS_TOO_MANY_OPENED_FILES;
        default:
            return STATUS_ACCESS_DENIED;
    }
}

// A single name: no separator of either kind, not "." or "..".
bool IsSingleName(std::wstring_view name) {
    // The names come with a length, from UNICODE_STRING or FILE_RENAME_INFO, so they can hold a
    // NUL. A NUL would cut the UTF-8 name short when c_str reaches the system call, so such a name
    // is refused.
    return !name.empty() && name != L"." && name != L".." &&
           name.find_first_of(L"\\/") == std::wstring_view::npos &&
           name.find(L'\0') == std::wstring_view::npos;
}

BOOL FailWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

LARGE_INTEGER Large(std::int64_t value) {
    LARGE_INTEGER result{};
    result.QuadPart = value;
    return result;
}

// Joins the two FILETIME halves into the signed 64-bit count that LARGE_INTEGER holds.
LARGE_INTEGER TimeOf(const struct timespec& time) {
    const FILETIME file_time = ToFileTime(time.tv_sec, static_cast<std::uint32_t>(time.tv_nsec));
    return Large(static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(file_time.dwHighDateTime) << 32) | file_time.dwLowDateTime));
}

constexpr std::size_t kNameOffset = offsetof(FILE_ID_BOTH_DIR_INFO, FileName);

// Rounds each record up to a multiple of 8, so the next record starts aligned. A sum of 105
// becomes 112, and 112 stays 112.
std::size_t RecordSize(std::size_t name_bytes) {
    return (kNameOffset + name_bytes + 7) & ~static_cast<std::size_t>(7);
}

// Writes one entry at `out` when it fits in `room`; its size, or 0 when it does not fit.
std::size_t WriteEntry(int folder, const std::string& name, std::byte* out, std::size_t room) {
    const std::wstring wide = Utf8ToWide(name);
    const std::size_t name_bytes = wide.size() * sizeof(WCHAR);
    const std::size_t size = RecordSize(name_bytes);
    // The size is checked before the stat, so a record that does not fit costs no lookup.
    if (size > room) {
        return 0;
    }
    struct stat facts {};
    // The entry is not followed through a link. If it vanished since readdir, the record still
    // carries its name, with every fact left zero by the memset.
    const bool known = ::fstatat(folder, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0;
    std::memset(out, 0, size);
    auto* const entry = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(out);
    if (known) {
        // stat keeps no birth time, so the status-change time stands in for the creation time.
        entry->CreationTime = TimeOf(facts.st_ctim);
        entry->LastAccessTime = TimeOf(facts.st_atim);
        entry->LastWriteTime = TimeOf(facts.st_mtim);
        entry->ChangeTime = TimeOf(facts.st_ctim);
        entry->EndOfFile = Large(facts.st_size);
        // st_blocks counts 512-byte units, whatever the file system's block size.
        entry->AllocationSize = Large(static_cast<std::int64_t>(facts.st_blocks) * 512);
        entry->FileAttributes =
            AttributesOf(facts.st_mode, name) |
            (S_ISLNK(facts.st_mode) && IsFolderLink(folder, name.c_str()) ? FILE_ATTRIBUTE_DIRECTORY
                                                                          : 0);
        // EaSize carries IO_REPARSE_TAG_SYMLINK for a link and 0 for everything else.
        entry->EaSize = S_ISLNK(facts.st_mode) ? IO_REPARSE_TAG_SYMLINK : 0;
        entry->FileId = Large(static_cast<std::int64_t>(facts.st_ino));
    }
    entry->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(out + kNameOffset, wide.data(), name_bytes);
    // Each record points past itself. ListFolder sets the last one's offset to 0 to end the chain.
    entry->NextEntryOffset = static_cast<DWORD>(size);
    return size;
}

BOOL ListFolder(FileObject& file, bool restart, std::byte* buffer, DWORD buffer_size) {
    // The listing state lives in the FileObject, so the mutex is held for the whole call, keeping
    // two calls on the same handle from sharing one readdir stream.
    const std::lock_guard lock(file.listing_mutex);
    // A restart drops the stream, the held-back name and the end flag, so the next reads start at
    // the folder's first entry.
    if (restart) {
        file.listing.reset();
        file.held_back.reset();
        file.listing_ended = false;
    }
    // After the end, each call without a restart fails at once. For example, with room for two
    // records and three names, the first call returns two, the second returns the third and sets
    // the flag, and the third call fails here.
    if (file.listing_ended) {
        return FailWith(ERROR_NO_MORE_FILES);
    }
    if (!file.listing) {
        // A fresh descriptor from openat on "." is handed to fdopendir, which then owns it. The
        // handle's own descriptor and its offset stay untouched.
        const int descriptor = ::openat(file.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) {
            return FailWith(ErrorOfErrno(errno));
        }
        file.listing.reset(::fdopendir(descriptor));
        if (!file.listing) {
            ::close(descriptor);
            return FailWith(ErrorOfErrno(errno));
        }
    }
    // The stream's own descriptor is the base that WriteEntry uses to look up each name.
    const int folder = ::dirfd(file.listing.get());
    std::size_t used = 0;
    FILE_ID_BOTH_DIR_INFO* last = nullptr;
    for (;;) {
        std::string name;
        // A name that did not fit in the previous call comes first, so no entry is skipped between
        // calls.
        if (file.held_back) {
            name = std::move(*file.held_back);
            file.held_back.reset();
        } else {
            // readdir returns null both at the end and on an error, so errno is cleared first to
            // tell the two apart.
            errno = 0;
            const dirent* const entry = ::readdir(file.listing.get());
            if (entry == nullptr) {
                if (errno != 0) {
                    return FailWith(ErrorOfErrno(errno));
                }
                file.listing.reset();
                file.listing_ended = true;
                break;
            }
            name = entry->d_name;
            // "." and ".." are never listed.
            if (name == "." || name == "..") {
                continue;
            }
        }
        const std::size_t size = WriteEntry(folder, name, buffer + used, buffer_size - used);
        // The name is kept for the next call. If not even the first record fits, the call fails
        // with ERROR_MORE_DATA and the same name waits for a larger buffer.
        if (size == 0) {
            file.held_back = std::move(name);
            if (last == nullptr) {
                return FailWith(ERROR_MORE_DATA);
            }
            break;
        }
        last = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buffer + used);
        used += size;
    }
    // Reached when the stream ended before any record was written, as in a folder with no entries
    // besides "." and "..".
    if (last == nullptr) {
        return FailWith(ERROR_NO_MORE_FILES);
    }
    last->NextEntryOffset = 0;
    return TRUE;
}

// The path that other processes' opens are looked up by; none when the folder's path cannot be
// had whole, and never the bare name, which would be looked up in the working folder.
std::optional<std::string> PathOf(int folder, const std::string& name) {
    // The name is joined to the folder's full path from LinkedPath. Without that path there is no
    // result at all.
    auto path = LinkedPath(folder);
    if (!path) {
        return std::nullopt;
    }
    return *path + "/" + name;
}

// A new read-only descriptor of what `name` in `folder` is now, never through a link; -1 when
// it cannot be opened.
int Reopen(int folder, const std::string& name) {
    // O_NOFOLLOW means a link at the name is not followed. O_NONBLOCK keeps the open of a FIFO
    // from waiting.
    return ::openat(folder, name.c_str(),
                    O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
}

// The folder and the name there that lead to a handle's object now. A path's folder is looked
// up now and held for the while, and so is the folder that holds a folder; a file's folder is
// kept alive by the location itself.
class Place {
public:
    // Keeping a copy of the location also keeps any folder object it refers to alive while the
    // descriptor is borrowed. When a folder object is present, nothing is opened.
    explicit Place(const FileObject& file) : location_(file.location()) {
        name_ = location_.name;
        if (location_.folder) {
            folder_ = location_.folder->descriptor();
            return;
        }
        if (location_.in_parent) {
            // For a folder whose location names it within its parent, the parent is found through
            // ".." of the folder's own descriptor.
            opened_ = ::openat(file.descriptor(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        } else {
            // A path is split at its last slash after trailing slashes are dropped. "a/b/" gives
            // folder "a" and name "b", "/x" gives "/" and "x", and "x" gives "." and "x". O_PATH
            // serves only as a base for lookups.
            while (name_.size() > 1 && name_.back() == '/') {
                name_.pop_back();
            }
            const auto slash = name_.rfind('/');
            const std::string parent = slash == std::string::npos ? "."
                                       : slash == 0               ? "/"
                                                                  : name_.substr(0, slash);
            name_ = slash == std::string::npos ? name_ : name_.substr(slash + 1);
            opened_ = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        // On failure the error is kept and the folder stays -1. Callers check error() before using
        // the place.
        error_ = opened_ < 0 ? ErrorOfErrno(errno) : 0;
        folder_ = opened_;
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() {
        if (opened_ >= 0) {
            ::close(opened_);
        }
    }
    DWORD error() const { return error_; }
    int folder() const { return folder_; }
    const std::string& name() const { return name_; }
    // Whether the name still leads to that very object; its facts in `facts` then.
    bool LeadsTo(FileIdentity identity, struct stat& facts) const {
        // The name is not followed through a link, and its device and inode must still match the
        // ones recorded for the handle, so an object swapped in under the name is never touched.
        return ::fstatat(folder_, name_.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 &&
               FileIdentity{facts.st_dev, facts.st_ino} == identity;
    }

private:
    FileObject::Location location_;
    std::string name_;
    int opened_ = -1;
    int folder_ = -1;
    DWORD error_ = 0;
};

DWORD Delete(const FileObject& file) {
    const Place place(file);
    if (place.error() != 0) {
        return place.error();
    }
    struct stat facts {};
    if (!place.LeadsTo(file.identity(), facts)) {
        return ERROR_FILE_NOT_FOUND;  // the name no longer leads to this object
    }
    // Only a plain file is refused for being read-only. Folders and links skip this check.
    if (!S_ISDIR(facts.st_mode) && !S_ISLNK(facts.st_mode) &&
        (AttributesOf(facts.st_mode, place.name()) & FILE_ATTRIBUTE_READONLY) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    const int flags = S_ISDIR(facts.st_mode) ? AT_REMOVEDIR : 0;
    Removal removal;
    removal.identity = file.identity();
    removal.folder = S_ISDIR(facts.st_mode);
    // The lambdas borrow `place`, which is valid because RemoveUnlessHeld calls them before Delete
    // returns. The handle's own descriptor is excluded from the count, and its kept reader and
    // folder lock are handed over, so the check can reuse them.
    removal.path = [&] { return PathOf(place.folder(), place.name()); };
    removal.reopen = [&] { return Reopen(place.folder(), place.name()); };
    removal.own = file.descriptor();
    removal.reader = file.reader();
    removal.lock = file.lock();
    return RemoveUnlessHeld(removal, [&] {
        return ::unlinkat(place.folder(), place.name().c_str(), flags) == 0 ? DWORD{0}
                                                                            : ErrorOfErrno(errno);
    });
}

// Maps renameat2's errors. A folder in the way, a target folder that is not empty, or a file that
// clashes with a folder all become ERROR_ACCESS_DENIED.
DWORD RenameError(int error_number) {
    switch (error_number) {
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case EISDIR:
        case ENOTEMPTY:
        case ENOTDIR:
            return ERROR_ACCESS_DENIED;
        default:
            return ErrorOfErrno(error_number);
    }
}

// Moves the object to `name` in `into` in one step (renameat), replacing a plain file there only
// when asked, and only while nothing holds that file without delete sharing: a replaced file is
// a deleted one.
DWORD Rename(FileObject& file, const std::shared_ptr<const FileObject>& into,
             const std::string& name, bool replace) {
    const Place place(file);
    if (place.error() != 0) {
        return place.error();
    }
    struct stat facts {};
    if (!place.LeadsTo(file.identity(), facts)) {
        return ERROR_FILE_NOT_FOUND;
    }
    // `into` is the target folder's handle object, whose descriptor is the base for the new name.
    const int to = into->descriptor();
    const auto move = [&](unsigned int flags) {
        return ::renameat2(place.folder(), place.name().c_str(), to, name.c_str(), flags) == 0
                   ? DWORD{0}
                   : RenameError(errno);
    };
    DWORD error = 0;
    struct stat existing {};
    if (!replace) {
        // Without replacing, RENAME_NOREPLACE makes the kernel refuse an existing target as part
        // of the move itself, and EEXIST then becomes ERROR_ALREADY_EXISTS.
        error = move(RENAME_NOREPLACE);
    } else if (::fstatat(to, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
        // When nothing is at the target name, a plain rename follows.
        error = errno == ENOENT ? move(0) : ErrorOfErrno(errno);
    } else if (S_ISDIR(existing.st_mode) ||
               (!S_ISLNK(existing.st_mode) &&
                (AttributesOf(existing.st_mode, name) & FILE_ATTRIBUTE_READONLY) != 0)) {
        // A folder, or a read-only plain file, at the target name is never replaced.
        error = ERROR_ACCESS_DENIED;
    } else if (S_ISLNK(existing.st_mode)) {
        error = move(0);  // the link itself goes, never its target
    } else {
        // A plain file at the target goes through the same check a deletion does, with the rename
        // itself as the removal, so the check and the move happen under one lock.
        Removal removal;
        removal.identity = {existing.st_dev, existing.st_ino};
        removal.path = [&] { return PathOf(to, name); };
        removal.reopen = [&] { return Reopen(to, name); };
        error = RemoveUnlessHeld(removal, [&] { return move(0); });
        if (error == ERROR_SHARING_VIOLATION) {
            error = ERROR_ACCESS_DENIED;  // what Windows answers for a replaced file in use
        }
    }
    if (error == 0) {
        // Only after a successful move does the FileObject record its new folder and name, so
        // later calls locate it there.
        file.MoveTo(into, name);
    }
    return error;
}

BOOL RenameThrough(FileObject& file, const FILE_RENAME_INFO* information, DWORD buffer_size) {
    constexpr std::size_t kHeader = offsetof(FILE_RENAME_INFO, FileName);
    // The buffer must hold the header plus FileNameLength bytes, and the length must be even.
    // Because buffer_size is checked against the header first, the subtraction cannot wrap. A
    // length of 6 gives 3 WCHARs and needs at least the header plus 6 bytes.
    if (information == nullptr || buffer_size < kHeader ||
        information->FileNameLength % sizeof(WCHAR) != 0 ||
        buffer_size - kHeader < information->FileNameLength) {
        return FailWith(ERROR_INVALID_PARAMETER);
    }
    const std::wstring_view name(information->FileName,
                                 information->FileNameLength / sizeof(WCHAR));
    if (!IsSingleName(name)) {
        return FailWith(ERROR_INVALID_NAME);
    }
    // The new name must be a single name inside a folder handle of the layer. Neither a path nor a
    // missing RootDirectory is accepted.
    const auto into = LookupHandleAs<FileObject>(information->RootDirectory);
    if (!into || !into->directory()) {
        return FailWith(ERROR_INVALID_HANDLE);
    }
    // Renaming needs delete access on the handle being moved.
    if (!file.CanDelete()) {
        return FailWith(ERROR_ACCESS_DENIED);
    }
    const DWORD error = Rename(file, into, WideToUtf8(name), information->ReplaceIfExists != FALSE);
    return error == 0 ? TRUE : FailWith(error);
}

// Makes the folder `name` inside `root` for FILE_CREATE and FILE_OPEN_IF. Its status, with
// `created` telling whether this call made it.
NTSTATUS MakeFolder(int root, const std::string& name, ULONG disposition, bool& created) {
    // The mode 0777 is still cut by the process umask. For FILE_OPEN_IF an existing name counts as
    // success with `created` left false. errno is read only when mkdirat failed.
    created = ::mkdirat(root, name.c_str(), 0777) == 0;
    if (created || (errno == EEXIST && disposition == FILE_OPEN_IF)) {
        return STATUS_SUCCESS;
    }
    return errno == EEXIST ? STATUS_OBJECT_NAME_COLLISION : StatusOf(ErrorOfErrno(errno));
}

}  // namespace
}  // namespace platform::detail

extern "C" {

NTSTATUS NTAPI NtCreateFile(PHANDLE file_handle, ACCESS_MASK desired_access,
                            POBJECT_ATTRIBUTES object_attributes, PIO_STATUS_BLOCK io_status_block,
                            LARGE_INTEGER* /*allocation_size*/, ULONG file_attributes,
                            ULONG share_access, ULONG create_disposition, ULONG create_options,
                            PVOID /*ea_buffer*/, ULONG /*ea_length*/) {
    using namespace platform::detail;
    // These checks come before *file_handle is written. On this path nothing is stored in the
    // status block.
    if (file_handle == nullptr || object_attributes == nullptr || io_status_block == nullptr ||
        object_attributes->ObjectName == nullptr ||
        object_attributes->ObjectName->Buffer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *file_handle = INVALID_HANDLE_VALUE;
    // The length of a UNICODE_STRING is in bytes, so dividing by sizeof(WCHAR) gives the character
    // count.
    const auto root = LookupHandleAs<FileObject>(object_attributes->RootDirectory);
    const std::wstring_view name(object_attributes->ObjectName->Buffer,
                                 object_attributes->ObjectName->Length / sizeof(WCHAR));
    if (root) {
        RunBeforeCall("NtCreateFile", [&] { return FullPathOf(root.get(), WideToUtf8(name)); });
    }
    if (TakeInjectedFailure("NtCreateFile")) {
        // An injected failure is reported as STATUS_ACCESS_DENIED, both as the return value and in
        // the status block.
        return io_status_block->Status = STATUS_ACCESS_DENIED;
    }
    if (!root || !root->directory()) {
        return io_status_block->Status = STATUS_INVALID_HANDLE;
    }
    if (!IsSingleName(name)) {
        return io_status_block->Status = STATUS_OBJECT_NAME_INVALID;
    }
    // Only FILE_OPEN, FILE_CREATE and FILE_OPEN_IF are supported. Any other disposition is
    // refused.
    if (create_disposition != FILE_OPEN && create_disposition != FILE_CREATE &&
        create_disposition != FILE_OPEN_IF) {
        return io_status_block->Status = STATUS_INVALID_PARAMETER;
    }
    const bool want_folder = (create_options & FILE_DIRECTORY_FILE) != 0;
    const bool want_file = (create_options & FILE_NON_DIRECTORY_FILE) != 0;
    if (want_folder && want_file) {
        return io_status_block->Status = STATUS_INVALID_PARAMETER;
    }

    OpenRequest request;
    request.folder = root;
    request.name = WideToUtf8(name);
    // A folder is made first and then opened as what is there, never through a link.
    bool made_folder = false;
    // For FILE_CREATE and FILE_OPEN_IF the folder is made by mkdirat. The open below then only
    // finds it, with OPEN_EXISTING.
    if (want_folder && create_disposition != FILE_OPEN) {
        const NTSTATUS made =
            MakeFolder(root->descriptor(), request.name, create_disposition, made_folder);
        if (!NT_SUCCESS(made)) {
            return io_status_block->Status = made;
        }
    }
    // FILE_READ_DATA is treated as GENERIC_READ. Apart from GENERIC_WRITE and DELETE, every other
    // access bit is dropped.
    const DWORD reading =
        (desired_access & (GENERIC_READ | FILE_READ_DATA)) != 0 ? GENERIC_READ : 0;
    request.access = reading | (desired_access & (GENERIC_WRITE | DELETE));
    request.share = share_access;
    // FILE_CREATE maps to CREATE_NEW, FILE_OPEN_IF to OPEN_ALWAYS, and FILE_OPEN to OPEN_EXISTING.
    // A folder always uses OPEN_EXISTING, because it was made above if it was to be made.
    request.disposition = want_folder                          ? OPEN_EXISTING
                          : create_disposition == FILE_CREATE  ? CREATE_NEW
                          : create_disposition == FILE_OPEN_IF ? OPEN_ALWAYS
                                                               : OPEN_EXISTING;
    request.folder_allowed = !want_file;
    // After a folder is made, no link is followed, so a link swapped in at the name is opened as
    // itself.
    request.no_follow = made_folder || (create_options & FILE_OPEN_REPARSE_POINT) != 0;
    request.read_only = (file_attributes & FILE_ATTRIBUTE_READONLY) != 0;
    DWORD error = 0;
    bool existed = false;
    auto file = OpenFileObject(request, error, existed);
    if (!file) {
        struct stat facts {};
        const int at = root->descriptor();
        const char* const at_name = request.name.c_str();
        // When a file was asked for and the open was refused, a name that turns out to be a
        // folder, or a link to one, is reported as STATUS_FILE_IS_A_DIRECTORY.
        const bool folder_refused = want_file && error == ERROR_ACCESS_DENIED && existed &&
                                    ::fstatat(at, at_name, &facts, AT_SYMLINK_NOFOLLOW) == 0 &&
                                    (S_ISDIR(facts.st_mode) || IsFolderLink(at, at_name));
        return io_status_block->Status =
                   folder_refused ? STATUS_FILE_IS_A_DIRECTORY : StatusOf(error);
    }
    // A folder link opened as itself is a folder, but not the one this call made.
    if (want_folder && !file->directory() && (made_folder || !file->folder_link())) {
        // Made here, yet swapped for something else before it was opened.
        return io_status_block->Status =
                   made_folder ? STATUS_ACCESS_DENIED : STATUS_NOT_A_DIRECTORY;
    }
    // A name that resolved to a folder is refused when a non-folder was asked for.
    if (want_file && file->directory()) {
        return io_status_block->Status = STATUS_FILE_IS_A_DIRECTORY;
    }
    // For a folder, `created` is true only if this call's mkdirat made it, so FILE_OPEN_IF on an
    // existing folder reports FILE_OPENED.
    const bool created = want_folder ? made_folder : !existed;
    io_status_block->Information = created ? FILE_CREATED : FILE_OPENED;
    *file_handle = InsertHandle(std::move(file));
    return io_status_block->Status = STATUS_SUCCESS;
}

BOOL WINAPI GetFileInformationByHandleEx(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS information_class,
                                         LPVOID information, DWORD buffer_size) {
    using namespace platform::detail;
    BeforeCallOn("GetFileInformationByHandleEx", handle);
    if (TakeInjectedFailure("GetFileInformationByHandleEx")) {
        return FALSE;
    }
    const auto file = LookupHandleAs<FileObject>(handle);
    if (!file) {
        return FailWith(ERROR_INVALID_HANDLE);
    }
    // Only the two directory-listing classes are served. The restart class starts the listing
    // over.
    if (information == nullptr || (information_class != FileIdBothDirectoryInfo &&
                                   information_class != FileIdBothDirectoryRestartInfo)) {
        return FailWith(ERROR_INVALID_PARAMETER);
    }
    if (!file->directory()) {
        return FailWith(ERROR_DIRECTORY);
    }
    return ListFolder(*file, information_class == FileIdBothDirectoryRestartInfo,
                      static_cast<std::byte*>(information), buffer_size);
}

BOOL WINAPI SetFileInformationByHandle(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS information_class,
                                       LPVOID information, DWORD buffer_size) {
    using namespace platform::detail;
    BeforeCallOn("SetFileInformationByHandle", handle);
    if (TakeInjectedFailure("SetFileInformationByHandle")) {
        return FALSE;
    }
    const auto file = LookupHandleAs<FileObject>(handle);
    if (!file) {
        return FailWith(ERROR_INVALID_HANDLE);
    }
    // A rename is handled before the other checks, and RenameThrough checks its own buffer.
    if (information_class == FileRenameInfo) {
        return RenameThrough(*file, static_cast<const FILE_RENAME_INFO*>(information), buffer_size);
    }
    // Apart from a rename, only the disposition class is accepted, and its buffer must hold the
    // whole structure.
    if (information_class != FileDispositionInfo || information == nullptr ||
        buffer_size < sizeof(FILE_DISPOSITION_INFO)) {
        return FailWith(ERROR_INVALID_PARAMETER);
    }
    if (static_cast<const FILE_DISPOSITION_INFO*>(information)->DeleteFile == FALSE) {
        return TRUE;  // nothing was marked, so there is nothing to take back
    }
    if (!file->CanDelete()) {
        return FailWith(ERROR_ACCESS_DENIED);
    }
    // Marking the handle for deletion removes the object at once, through the place its handle
    // leads to now.
    const DWORD error = Delete(*file);
    return error == 0 ? TRUE : FailWith(error);
}
}
