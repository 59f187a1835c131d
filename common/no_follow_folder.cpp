/*
 * Reaches a folder by handles alone and acts on what it holds. Open picks the deepest special
 * folder that holds the path, opens it as the system gives it, then opens each remaining name
 * inside the handle above with OpenInside, which never follows a reparse point, and accepts only a
 * real folder. Each NoFollowFolder shares its own handle and its parent's, and keeps its name and
 * file number, so RemoveSelf can reopen it by name and see it is still the same folder. File
 * operations read the facts of the handle just opened and delete through that same handle, so the
 * object checked is the object used.
 */
#include "common/no_follow_folder.h"

#include <shlobj.h>
#include <win_error.h>

#include <array>
#include <cstddef>
#include <system_error>
#include <vector>

#include "common/file_attributes.h"
#include "common/path_conversion.h"

namespace fs = std::filesystem;

namespace {

// Others may read, write, rename or delete while a handle is held, so an open here never fails for
// sharing.
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY;

// Opens `name` inside `folder`; a reparse point is opened as itself, never followed.
ScopedHandle OpenInside(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share,
                        ULONG disposition, ULONG options, NTSTATUS& status) {
    // UNICODE_STRING takes a writable buffer and a length in bytes with no terminator, so the view
    // is copied into a string that lives until NtCreateFile returns.
    std::wstring text(name);
    UNICODE_STRING object_name{static_cast<USHORT>(text.size() * sizeof(WCHAR)),
                               static_cast<USHORT>(text.size() * sizeof(WCHAR)), text.data()};
    OBJECT_ATTRIBUTES attributes{};
    // The root directory field makes the name resolve inside `folder`'s handle rather than along
    // any path, and the case-insensitive flag matches names the way Windows paths do.
    InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = INVALID_HANDLE_VALUE;
    // SYNCHRONIZE is needed for FILE_SYNCHRONOUS_IO_NONALERT, and FILE_OPEN_REPARSE_POINT opens a
    // link or junction as itself. The attribute only applies when a file is created.
    status = NtCreateFile(
        &handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
        disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    return NT_SUCCESS(status) ? ScopedHandle(handle) : ScopedHandle();
}

// The special folders that the product's folders lie under: their paths are the system's and
// are followed as the system gives them.
std::vector<fs::path> TrustedRoots() {
    // A special folder whose path cannot be read is simply left out, so the list may hold zero,
    // one or two roots.
    std::vector<fs::path> roots;
    for (const int csidl : {CSIDL_COMMON_APPDATA, CSIDL_APPDATA}) {
        std::array<wchar_t, MAX_PATH> buffer{};
        if (SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, 0, buffer.data()))) {
            roots.push_back(WideToPath(buffer.data()));
        }
    }
    return roots;
}

// The names of `path` after `root`, when `root` is a leading part of it.
std::optional<std::vector<fs::path>> NamesBelow(const fs::path& root, const fs::path& path) {
    auto part = path.begin();
    for (const auto& root_part : root) {
        // Iterating "C:\ProgramData\" gives an empty last element, which must not count as a name
        // the path has to match.
        if (root_part.empty()) {
            continue;  // a trailing separator
        }
        if (part == path.end() || *part != root_part) {
            return std::nullopt;
        }
        ++part;
    }
    std::vector<fs::path> names;
    for (; part != path.end(); ++part) {
        if (!part->empty()) {
            names.push_back(*part);
        }
    }
    return names;
}

// The folder the walk opens first, and the names it then opens one by one inside it.
struct WalkPlan {
    fs::path root;
    std::vector<std::wstring> names;
};

// Where the walk to `path` starts, and the names it takes from there: the deepest special
// folder that holds the path, or else the path's own root.
std::optional<WalkPlan> PlanWalk(const fs::path& path) {
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    std::optional<WalkPlan> plan;
    std::vector<fs::path> names;
    for (const auto& root : TrustedRoots()) {
        auto below = NamesBelow(root, path);
        if (below && (!plan || below->size() < names.size())) {
            plan = WalkPlan{root, {}};
            names = std::move(*below);
        }
    }
    if (!plan) {
        plan = WalkPlan{path.root_path(), {}};
        // An absolute path always begins with its own root path, so this lookup always yields a
        // value.
        names = *NamesBelow(path.root_path(), path);
    }
    // "." and ".." are no names inside a folder: opening one fails, so the walk ends there.
    for (const auto& name : names) {
        std::wstring wide = PathToWide(name);
        // A name that does not survive the round trip through the wide form would open a different
        // object, so the whole walk is refused.
        if (WideToPath(wide) != name) {
            return std::nullopt;  // no wide name leads back to it
        }
        plan->names.push_back(std::move(wide));
    }
    return plan;
}

}  // namespace

// The file index is the object's number on its volume. Its two halves are joined into one value,
// so high 1 and low 2 give 0x100000002.
std::optional<ObjectFacts> FactsOf(HANDLE object) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(object, &information) == FALSE) {
        return std::nullopt;
    }
    const auto join = [](DWORD high, DWORD low) {
        return (static_cast<std::uint64_t>(high) << 32) | low;
    };
    return ObjectFacts{
        information.dwFileAttributes,
        static_cast<std::int64_t>(join(information.nFileIndexHigh, information.nFileIndexLow)),
        join(information.nFileSizeHigh, information.nFileSizeLow), information.nNumberOfLinks};
}

bool DeleteThrough(HANDLE object) {
    // Marks the object for deletion through the handle it was checked by; the handle must have
    // been opened with DELETE access.
    FILE_DISPOSITION_INFO disposition{TRUE};
    return SetFileInformationByHandle(object, FileDispositionInfo, &disposition,
                                      sizeof disposition) != FALSE;
}

bool IsPlainFile(const ObjectFacts& facts) {
    // A link count of one rules out a hard link, through which a deletion or write would reach
    // another name.
    return !IsFolder(facts.attributes) && !IsReparsePoint(facts.attributes) && facts.links == 1;
}

std::optional<NoFollowFolder> NoFollowFolder::Open(const fs::path& path, Missing missing) {
    const auto plan = PlanWalk(path);
    if (!plan) {
        return std::nullopt;
    }
    const std::wstring root_text = PathToWide(plan->root);
    // The root is the one place where the walk follows links, since CreateFileW is called without
    // the open-reparse-point flag. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a
    // folder.
    auto root = std::make_shared<const ScopedHandle>(
        CreateFileW(root_text.c_str(), kFolderAccess | SYNCHRONIZE, kShareAll, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!*root) {
        return std::nullopt;
    }
    const auto facts = FactsOf(root->get());
    // The root only has to be a folder. Its facts describe the followed target, not any link on
    // the way.
    if (!facts || !IsFolder(facts->attributes)) {
        return std::nullopt;
    }
    // No parent and an empty name, so RemoveSelf refuses to delete a trusted root.
    std::optional<NoFollowFolder> folder(NoFollowFolder(std::move(root), nullptr, {}, facts->id));
    for (const auto& name : plan->names) {
        NTSTATUS status = STATUS_SUCCESS;
        // Each step replaces the previous folder, whose handle stays open through the new folder's
        // parent pointer. The status of a failed step is dropped.
        folder = folder->OpenSubfolder(name, status, missing);
        if (!folder) {
            return std::nullopt;
        }
    }
    return folder;
}

std::vector<NoFollowFolder::Entry> NoFollowFolder::List() const {
    // Aligned as the records inside it are.
    alignas(8) std::array<std::byte, 16384> buffer{};
    std::vector<Entry> entries;
    // The restart class starts the listing from the first entry even on a handle listed before.
    // Each later call continues where the last one stopped, until ERROR_NO_MORE_FILES.
    for (auto information_class = FileIdBothDirectoryRestartInfo;;
         information_class = FileIdBothDirectoryInfo) {
        if (GetFileInformationByHandleEx(handle(), information_class, buffer.data(),
                                         static_cast<DWORD>(buffer.size())) == FALSE) {
            const DWORD error = GetLastError();
            if (error == ERROR_NO_MORE_FILES) {
                return entries;
            }
            throw std::system_error(static_cast<int>(error), win_error::system_category(),
                                    "failed to list a folder");
        }
        for (std::size_t offset = 0;;) {
            const auto* const record =
                reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
            // FileNameLength is in bytes with no terminator, so it is divided by the character
            // size.
            entries.push_back(
                {std::wstring(record->FileName, record->FileNameLength / sizeof(WCHAR)),
                 record->FileAttributes, record->FileId.QuadPart});
            // Records are chained by offset, and the last one in the buffer has an offset of zero.
            if (record->NextEntryOffset == 0) {
                break;
            }
            offset += record->NextEntryOffset;
        }
    }
}

std::optional<NoFollowFolder> NoFollowFolder::OpenSubfolder(std::wstring_view name,
                                                            NTSTATUS& status,
                                                            Missing missing) const {
    // FILE_DIRECTORY_FILE refuses a file, but a junction still opens as itself, which is why the
    // attributes are checked below.
    ScopedHandle opened = OpenInside(handle(), name, kFolderAccess, kShareAll, FILE_OPEN,
                                     FILE_DIRECTORY_FILE, status);
    if (!opened && status == STATUS_OBJECT_NAME_NOT_FOUND && missing == Missing::kCreate) {
        opened = OpenInside(handle(), name, kFolderAccess, kShareAll, FILE_CREATE,
                            FILE_DIRECTORY_FILE, status);
        // Another process made the folder between the failed open and the create, so it is opened
        // as found.
        if (!opened && status == STATUS_OBJECT_NAME_COLLISION) {  // made meanwhile
            opened = OpenInside(handle(), name, kFolderAccess, kShareAll, FILE_OPEN,
                                FILE_DIRECTORY_FILE, status);
        }
    }
    if (!opened) {
        return std::nullopt;
    }
    const auto facts = FactsOf(opened.get());
    if (!facts || !IsRealFolder(facts->attributes)) {
        status = STATUS_NOT_A_DIRECTORY;
        return std::nullopt;
    }
    // Holding the parent's shared handle keeps the parent open for as long as this folder lives,
    // which RemoveSelf relies on.
    return NoFollowFolder(std::make_shared<const ScopedHandle>(std::move(opened)), handle_,
                          std::wstring(name), facts->id);
}

ScopedHandle NoFollowFolder::OpenFile(std::wstring_view name, ACCESS_MASK access, ULONG share,
                                      std::optional<std::int64_t> id, ObjectFacts* facts) const {
    NTSTATUS status = STATUS_SUCCESS;
    ScopedHandle file =
        OpenInside(handle(), name, access, share, FILE_OPEN, FILE_NON_DIRECTORY_FILE, status);
    if (!file) {
        return file;
    }
    const auto checked = FactsOf(file.get());
    // The check runs on the opened handle, so a file swapped in after the check cannot be the one
    // returned. A mismatch gives an empty handle with no reason given.
    if (!checked || !IsPlainFile(*checked) || (id && checked->id != *id)) {
        return ScopedHandle();
    }
    if (facts != nullptr) {
        *facts = *checked;
    }
    return file;
}

ScopedHandle NoFollowFolder::OpenAsIs(std::wstring_view name, ACCESS_MASK access, ULONG share,
                                      NTSTATUS& status) const {
    // No directory or non-directory option is passed, so a folder, a file or a link all open.
    return OpenInside(handle(), name, access, share, FILE_OPEN, 0, status);
}

ScopedHandle NoFollowFolder::CreateNewFile(std::wstring_view name, ACCESS_MASK access, ULONG share,
                                           NTSTATUS& status) const {
    ScopedHandle file =
        OpenInside(handle(), name, access, share, FILE_CREATE, FILE_NON_DIRECTORY_FILE, status);
    if (!file) {
        return file;
    }
    const auto facts = FactsOf(file.get());
    // A failure here sets the status to access denied, because NtCreateFile's own status said
    // success.
    if (!facts || !IsPlainFile(*facts)) {
        status = STATUS_ACCESS_DENIED;
        return ScopedHandle();
    }
    return file;
}

bool NoFollowFolder::Remove(std::wstring_view name, std::optional<std::int64_t> id,
                            std::optional<std::uint64_t> size) const {
    NTSTATUS status = STATUS_SUCCESS;
    const ScopedHandle object = OpenInside(handle(), name, DELETE, kShareAll, FILE_OPEN, 0, status);
    if (!object) {
        // When an `id` was asked for, a missing name cannot confirm that the object is gone, so
        // the answer is false.
        return status == STATUS_OBJECT_NAME_NOT_FOUND && !id;  // nothing there
    }
    const auto facts = FactsOf(object.get());
    if (!facts || (id && facts->id != *id)) {
        return false;
    }
    const bool folder = IsRealFolder(facts->attributes);
    // `size` is compared only for files. A folder is deleted only when empty, because deletion
    // fails while it still holds entries.
    if (!folder && (!IsPlainFile(*facts) || (size && facts->size != *size))) {
        return false;
    }
    return DeleteThrough(object.get());
}

bool NoFollowFolder::Clear(std::wstring_view name) const {
    NTSTATUS status = STATUS_SUCCESS;
    const ScopedHandle object =
        OpenInside(handle(), name, DELETE, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE, status);
    if (!object) {
        // Nothing at the name already leaves room, so that counts as success.
        return status == STATUS_OBJECT_NAME_NOT_FOUND;
    }
    const auto facts = FactsOf(object.get());
    // A reparse point was opened as itself, so deleting it removes the link and never its target.
    const bool removable = facts && (IsReparsePoint(facts->attributes) || IsPlainFile(*facts));
    return removable && DeleteThrough(object.get());
}

bool NoFollowFolder::MoveHere(HANDLE object, std::wstring_view name) const {
    const std::size_t name_bytes = name.size() * sizeof(WCHAR);
    // The size counts one extra character for the terminator. The word count rounds up, so 35
    // bytes take five words, and the storage is zeroed, which leaves that terminator zero.
    const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(WCHAR);
    // Aligned as the record inside it is.
    std::vector<std::uint64_t> storage((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    auto* const rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    rename->ReplaceIfExists = TRUE;
    // The new name is taken relative to this folder's handle, never resolved as a path.
    rename->RootDirectory = handle();
    rename->FileNameLength = static_cast<DWORD>(name_bytes);
    std::copy(name.begin(), name.end(), rename->FileName);
    return SetFileInformationByHandle(object, FileRenameInfo, rename, static_cast<DWORD>(size)) !=
           FALSE;
}

bool NoFollowFolder::RemoveSelf() const {
    if (!parent_) {
        return false;
    }
    NTSTATUS status = STATUS_SUCCESS;
    // Reopens by name through the parent's handle, since a folder cannot delete itself through a
    // handle that lacks DELETE.
    const ScopedHandle self = OpenInside(parent_->get(), name_, DELETE, kShareAll, FILE_OPEN,
                                         FILE_DIRECTORY_FILE, status);
    if (!self) {
        return false;
    }
    const auto facts = FactsOf(self.get());
    // A different number means the name was renamed or replaced since this folder was opened.
    if (!facts || !IsRealFolder(facts->attributes) || facts->id != id_) {
        return false;  // the name leads elsewhere now
    }
    return DeleteThrough(self.get());
}
