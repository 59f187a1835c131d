/*
 * Reaches folders nested deeper than a whole path may be by opening one name at a time relative to
 * the previous folder's descriptor, so no long path is ever built. OpenNested is the shared walk:
 * making, writing and checking all go through it, and the caller owns the descriptor it returns.
 * RemoveTree walks depth first without recursion. It keeps a stack of names and climbs through
 * "..", deleting non-folders as it lists them and each emptied folder on the way up. Failures in
 * the walk throw std::system_error with errno, except in RemoveTree, which just stops and leaves
 * what remains.
 */
#include "tests/support/nested_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace test_support {
namespace {

// O_DIRECTORY makes a non-folder fail to open, and O_NOFOLLOW makes a symbolic link in a folder's
// place fail rather than lead elsewhere.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;

[[noreturn]] void Fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The folder `depth` levels of `name` below `top`, open; `make` makes missing ones.
int OpenNested(const std::filesystem::path& top, std::size_t depth, const std::string& name,
               bool make) {
    int folder = ::open(top.c_str(), kFolderFlags);
    if (folder < 0) {
        Fail("open " + top.string());
    }
    for (std::size_t level = 0; level < depth; ++level) {
        // EEXIST is accepted so that an existing folder of that name is reused; with make false, a
        // missing level only shows up as openat failing.
        if (make && ::mkdirat(folder, name.c_str(), 0777) != 0 && errno != EEXIST) {
            ::close(folder);
            Fail("mkdirat");
        }
        // The outer folder is closed right after the inner one is opened, so the walk holds at
        // most two folder descriptors whatever the depth.
        const int inner = ::openat(folder, name.c_str(), kFolderFlags);
        ::close(folder);
        if (inner < 0) {
            Fail("openat");
        }
        folder = inner;
    }
    // With depth 0 this is `top` itself.
    return folder;
}

}  // namespace

void MakeNestedFolders(const std::filesystem::path& top, std::size_t depth,
                       const std::string& name) {
    ::close(OpenNested(top, depth, name, true));
}

void WriteNested(const std::filesystem::path& top, std::size_t depth, const std::string& name,
                 const std::string& file, const std::string& content) {
    const int folder = OpenNested(top, depth, name, true);
    // O_TRUNC replaces the content of an earlier file; the folder is closed before the check, so
    // it is released on the failing path too.
    const int out = ::openat(folder, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ::close(folder);
    // A short write fails just as a failed open does.
    if (out < 0 ||
        ::write(out, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        Fail("write " + file);
    }
    ::close(out);
}

bool ExistsNested(const std::filesystem::path& top, std::size_t depth, const std::string& name,
                  const std::string& file) {
    int folder = -1;
    try {
        // Any failure to reach the folder, a missing level included, reads as the file not being
        // there.
        folder = OpenNested(top, depth, name, false);
    } catch (const std::system_error&) {
        return false;
    }
    struct stat facts {};
    // AT_SYMLINK_NOFOLLOW lets a dangling link still count as present.
    const bool there = ::fstatat(folder, file.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(folder);
    return there;
}

void RemoveTree(const std::filesystem::path& top) {
    int folder = ::open(top.c_str(), kFolderFlags);
    if (folder < 0) {
        return;
    }
    std::vector<std::string> names;  // of the open folder and those above it, below `top`
    for (;;) {
        // Deletes what is not a folder; goes into the first subfolder, if any.
        DIR* const listing = ::fdopendir(::dup(folder));
        // Only the last subfolder listed is kept; its siblings are found when the parent is listed
        // again after it is removed.
        std::string subfolder;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            struct stat facts {};
            // A link to a folder is not S_ISDIR here, so it is unlinked rather than followed.
            if (::fstatat(folder, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(facts.st_mode)) {
                subfolder = name;
            } else {
                ::unlinkat(folder, name.c_str(), 0);
            }
        }
        ::closedir(listing);
        if (!subfolder.empty()) {
            const int inner = ::openat(folder, subfolder.c_str(), kFolderFlags);
            ::close(folder);
            if (inner < 0) {
                return;  // what stays, stays
            }
            folder = inner;
            names.push_back(subfolder);
            continue;
        }
        // An empty stack means the open folder is `top`, now emptied, so it is removed by its
        // path.
        if (names.empty()) {
            ::close(folder);
            ::rmdir(top.c_str());
            return;
        }
        // Each climb relists the parent. For example, with `top` holding a/ and b/, the walk
        // removes b, lists `top` again, removes a, lists it a third time and finally removes
        // `top`.
        const int above = ::openat(folder, "..", kFolderFlags);
        ::close(folder);
        if (above < 0) {
            return;
        }
        if (::unlinkat(above, names.back().c_str(), AT_REMOVEDIR) != 0) {
            ::close(above);
            return;
        }
        names.pop_back();
        folder = above;
    }
}

// The count includes the descriptor that the directory listing itself holds open while it runs.
std::size_t OpenDescriptorCount() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        static_cast<void>(entry);
        ++count;
    }
    return count;
}

}  // namespace test_support
