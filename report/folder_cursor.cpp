#include "report/folder_cursor.h"

#include <iterator>
#include <utility>

Subfolder::~Subfolder() {
    std::shared_ptr<const Subfolder> above = std::move(parent);
    // Sole owner of the folder above: its own parent is taken first, so it dies without a chain.
    while (above && above.use_count() == 1) {
        above = std::move(above->parent);
    }
}

const NoFollowFolder* FolderCursor::Reach(const std::shared_ptr<const Subfolder>& target,
                                          NTSTATUS& status) {
    status = STATUS_SUCCESS;
    if (!target) {
        Cut(0);  // a folder entered next lies directly in the root
        return &root_;
    }
    // The folders above the target that the path lacks, deepest first: as many as lie between
    // the target and the nearest folder both share, so consecutive folders of a walk cost little.
    std::vector<std::shared_ptr<const Subfolder>> missing;
    std::shared_ptr<const Subfolder> at = target;
    while (at && !(at->depth <= path_.size() && path_[at->depth - 1].folder == at)) {
        missing.push_back(at);
        at = at->parent;
    }
    if (!missing.empty() || path_.size() != target->depth) {
        Cut(at ? at->depth : 0);
        for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
            path_.push_back({std::move(*folder), std::nullopt});
        }
    }
    return OpenDown(status) ? &*path_.back().open : nullptr;
}

std::shared_ptr<const Subfolder> FolderCursor::Enter(const std::shared_ptr<const Subfolder>& parent,
                                                     const std::wstring& name, NTSTATUS& status) {
    const NoFollowFolder* const above = Reach(parent, status);
    if (above == nullptr) {
        return nullptr;
    }
    auto opened = above->OpenSubfolder(name, status);
    if (!opened) {
        return nullptr;
    }
    auto folder = std::make_shared<const Subfolder>(parent, name, opened->id(),
                                                    parent ? parent->depth + 1 : 1);
    path_.push_back({folder, std::move(opened)});
    held_.push_back(path_.size() - 1);
    Trim();
    return folder;
}

std::size_t FolderCursor::held() const { return held_.size(); }

void FolderCursor::Cut(std::size_t levels) {
    path_.resize(levels);
    while (!held_.empty() && held_.back() >= levels) {
        held_.pop_back();
    }
}

bool FolderCursor::OpenDown(NTSTATUS& status) {
    std::size_t level = held_.empty() ? 0 : held_.back() + 1;
    for (; level < path_.size(); ++level) {
        const NoFollowFolder& above = level == 0 ? root_ : *path_[level - 1].open;
        auto opened = above.OpenSubfolder(path_[level].folder->name, status);
        if (opened && opened->id() != path_[level].folder->id) {
            opened.reset();
            status = STATUS_OBJECT_NAME_NOT_FOUND;  // another folder has its name now
        }
        if (!opened) {
            Cut(level);
            return false;
        }
        path_[level].open = std::move(opened);
        held_.push_back(level);
        Trim();
    }
    return true;
}

void FolderCursor::Trim() {
    // The last level stays open. Of the others, the one goes whose loss leaves the shortest way
    // down from the open level above it, measured against its distance from the last level:
    // the held levels thin out upwards, their gaps growing with the distance, so that a walk
    // that comes back up level by level (the clean-up does, deepest first) reaches each folder
    // again with few opens, and the total stays near linear in the depth.
    while (held_.size() > kHeldFolders + 1) {
        std::size_t drop = 0;
        double lowest = 0;
        for (std::size_t index = 0; index + 1 < held_.size(); ++index) {
            const std::size_t above = index == 0 ? 0 : held_[index - 1] + 1;
            const double gap = static_cast<double>(held_[index + 1] - above);
            const double score = gap / static_cast<double>(held_.back() - held_[index]);
            if (index == 0 || score < lowest) {
                lowest = score;
                drop = index;
            }
        }
        path_[held_[drop]].open.reset();
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
}
