// Reaching the subfolders of a folder tree of any depth with a bounded number of open handles.
// A walk names each subfolder it meets by a `Subfolder`: its name, the number it was seen by,
// and the subfolder it lies in, shared by everything below it, so a deep tree costs memory in
// proportion to its names, not to its depth times its entries. A `FolderCursor` then opens the
// subfolder a caller asks for from the nearest folder it still holds, one bare name at a time,
// and keeps at most `kHeldFolders` of them open: a deep folder is reached again by its names
// rather than by one handle per level, and a name that leads to another folder than the one
// seen is not followed. One thread uses a cursor; it never throws.
#pragma once

#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/no_follow_folder.h"

struct Subfolder {
    Subfolder(std::shared_ptr<const Subfolder> parent_folder, std::wstring folder_name,
              std::int64_t folder_id, std::size_t folder_depth)
        : parent(std::move(parent_folder)),
          name(std::move(folder_name)),
          id(folder_id),
          depth(folder_depth) {}
    Subfolder(const Subfolder&) = delete;
    Subfolder& operator=(const Subfolder&) = delete;
    // Lets go of the folders above one at a time, not one stack frame per level.
    ~Subfolder();

    mutable std::shared_ptr<const Subfolder> parent;  // null: directly in the root; taken apart
                                                      // only by the destructor
    std::wstring name;
    std::int64_t id = 0;    // the number the folder was first opened by
    std::size_t depth = 1;  // 1 directly in the root
};

class FolderCursor {
public:
    // Open handles it keeps, besides the root's and the folder last reached.
    static constexpr std::size_t kHeldFolders = 8;

    explicit FolderCursor(const NoFollowFolder& root) : root_(root) {}
    FolderCursor(const FolderCursor&) = delete;
    FolderCursor& operator=(const FolderCursor&) = delete;

    // The folder `target` names (null: the root), valid until the next call; null when a
    // folder on the way cannot be opened (the reason in `status`) or leads elsewhere now
    // (STATUS_OBJECT_NAME_NOT_FOUND).
    const NoFollowFolder* Reach(const std::shared_ptr<const Subfolder>& target, NTSTATUS& status);

    // Opens `name` inside `parent` (reached as above) for the first time, and names it.
    std::shared_ptr<const Subfolder> Enter(const std::shared_ptr<const Subfolder>& parent,
                                           const std::wstring& name, NTSTATUS& status);

    const NoFollowFolder& root() const { return root_; }
    // Open folder handles it holds now, for tests.
    std::size_t held() const;

private:
    struct Level {
        std::shared_ptr<const Subfolder> folder;
        std::optional<NoFollowFolder> open;
    };

    // Cuts `path_` to `levels`, with the handles below.
    void Cut(std::size_t levels);
    // Opens the levels from the deepest held one down to the last; false when one fails.
    bool OpenDown(NTSTATUS& status);
    // Drops handles until at most kHeldFolders are open above the last level.
    void Trim();

    const NoFollowFolder& root_;
    std::vector<Level> path_;        // path_[i] is a folder of depth i + 1
    std::vector<std::size_t> held_;  // the levels of path_ that are open, ascending
};
