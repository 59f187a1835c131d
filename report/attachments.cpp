#include "report/attachments.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "common/file_attributes.h"
#include "common/log_call.h"
#include "common/log_tag.h"
#include "common/text_conversion.h"
#include "report/file_names.h"
#include "report/upload.h"
#include "zip/zip_writer.h"

namespace {

// Runs `use` with the folder that holds `file`; false when it cannot be reached.
template <typename Use>
bool WithFolderOf(const AttachedFile& file, Use use) {
    if (file.root == nullptr || file.name.empty()) {
        return false;
    }
    if (!file.folder) {
        use(*file.root);
        return true;
    }
    FolderCursor cursor(*file.root);
    NTSTATUS status = STATUS_SUCCESS;
    const NoFollowFolder* const folder = cursor.Reach(file.folder, status);
    if (folder == nullptr) {
        return false;
    }
    use(*folder);
    return true;
}

// The file as the archive reads it, and its facts when it opened; an empty handle when it
// cannot be opened.
ScopedHandle OpenToZip(const AttachedFile& file, ObjectFacts& facts) {
    ScopedHandle source;
    WithFolderOf(file, [&](const NoFollowFolder& folder) {
        // Read sharing only: a file that another handle writes stays out.
        source = folder.OpenFile(file.name, GENERIC_READ, FILE_SHARE_READ, file.id, &facts);
    });
    return source;
}

// Every core but one packs entries ahead; the one left writes them.
unsigned PackingThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? cores - 1 : 0;
}

// Whether the entry's name leads back to it. A name that the system could not give as text
// comes with U+FFFD in place of what it could not read: it then leads nowhere, or to another
// entry whose name is that text.
bool MayNotLeadBack(const NoFollowFolder::Entry& entry) {
    return entry.name.find(L'\uFFFD') != std::wstring::npos;
}
bool LeadsBack(const NoFollowFolder& folder, const NoFollowFolder::Entry& entry) {
    NTSTATUS status = STATUS_SUCCESS;
    // For its facts only.
    const ScopedHandle object = folder.OpenAsIs(
        entry.name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, status);
    const auto facts = object ? FactsOf(object.get()) : std::nullopt;
    return facts && facts->id == entry.id;
}

// A subfolder whose entries the walk has listed and not yet all gone through.
struct PendingFolder {
    std::shared_ptr<const Subfolder> folder;  // null: the root
    std::vector<NoFollowFolder::Entry> entries;
    std::size_t next = 0;
};

// The archive, made anew in the crash-files folder: whatever stands at its name goes first
// (a link as itself; never a folder or a file with another name, nor one that another run
// holds open), and the file is created there, so nothing planted after that is written.
// Shared for reading only, so that nothing writes it while it is uploaded.
ScopedHandle CreateArchive(const NoFollowFolder& crash_files, const std::wstring& name) {
    if (!crash_files.Clear(name)) {
        return ScopedHandle();
    }
    NTSTATUS status = STATUS_SUCCESS;
    return crash_files.CreateNewFile(name, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                     status);
}

}  // namespace

void SendAttachments(const BugReportRequest& request, std::uint32_t bug_id, bool verify_peer,
                     const std::string& user_agent, const std::optional<SentDump>& dump,
                     const UploadBounds& bounds) {
    if (!IsBareFileName(request.crash_uuid)) {
        return;  // it would name files outside the crash-files folder
    }
    std::optional<NoFollowFolder> logs;
    std::vector<AttachedFile> files;
    if (request.attach_logs) {
        logs = NoFollowFolder::Open(request.logs_dir_path);
        if (logs) {
            CollectFilesRecursive(*logs, files);
        }
    }
    const std::wstring uuid = Utf8ToUtf16(request.crash_uuid);
    const bool anything = !files.empty() || request.attach_screenshot;
    // The crash-files folder is made for the archive when it is missing.
    const auto crash_files = anything ? NoFollowFolder::Open(request.crash_info_dir_path,
                                                             NoFollowFolder::Missing::kCreate)
                                      : std::nullopt;
    if (request.attach_screenshot) {
        files.push_back({crash_files ? &*crash_files : nullptr, nullptr, uuid + L".jpg",
                         std::nullopt, std::nullopt});
    }
    if (files.empty()) {
        return;
    }

    const std::wstring archive_name = uuid + L".zip";
    const ScopedHandle archive =
        crash_files ? CreateArchive(*crash_files, archive_name) : ScopedHandle();
    bool delivered = false;
    try {
        if (archive && ZipFilesToArchive(archive.get(), files)) {
            delivered = SendAttachment(bug_id, request, request.use_production_server, archive_name,
                                       archive.get(), verify_peer, user_agent, bounds);
        }
    } catch (...) {
        DeleteThrough(archive.get());  // ours, whatever happened
        throw;
    }
    DeleteThrough(archive.get());

    // Only what the service holds is deleted: everything else stays for the next report.
    if (delivered) {
        RemoveFiles(files);
        if (logs) {
            RemoveEmptyFolders(*logs);
        }
    }
    // The dump, when the report carried it whole: the file it read, at the size it read.
    if (crash_files && dump) {
        crash_files->Remove(uuid + L".dmp", dump->id, dump->size);
    }
}

void CollectFilesRecursive(const NoFollowFolder& folder, std::vector<AttachedFile>& files) {
    // Depth first in listing order, with a stack of its own: a subfolder's files come where
    // the subfolder is met, before the entries that follow it.
    FolderCursor cursor(folder);
    std::vector<PendingFolder> pending;
    pending.push_back({nullptr, folder.List()});
    std::size_t unnamable = 0;
    while (!pending.empty()) {
        PendingFolder& top = pending.back();
        if (top.next == top.entries.size()) {
            pending.pop_back();
            continue;
        }
        const NoFollowFolder::Entry& entry = top.entries[top.next++];
        if (!IsBareFileName(entry.name) || IsReparsePoint(entry.attributes)) {
            continue;  // left out, and left in place
        }
        NTSTATUS status = STATUS_SUCCESS;
        if (MayNotLeadBack(entry)) {
            const NoFollowFolder* const open = cursor.Reach(top.folder, status);
            if (open == nullptr || !LeadsBack(*open, entry)) {
                ++unnamable;  // left in place: no call could read or delete it by its name
                continue;
            }
        }
        if (!IsFolder(entry.attributes)) {
            files.push_back({&folder, top.folder, entry.name, entry.id, std::nullopt});
            continue;
        }
        auto subfolder = cursor.Enter(top.folder, entry.name, status);
        if (subfolder) {
            NTSTATUS reached = STATUS_SUCCESS;
            const NoFollowFolder* const open = cursor.Reach(subfolder, reached);
            pending.push_back({std::move(subfolder), open->List()});
        } else if (status != STATUS_ACCESS_DENIED && status != STATUS_NOT_A_DIRECTORY) {
            // A folder we may not read counts as empty, and one swapped for a link is
            // passed over; any other failure (it vanished, no handles left, a folder above it
            // has changed) ends the walk.
            throw std::runtime_error(fmt::format("failed to open a log subfolder. status=0x{:08X}",
                                                 static_cast<std::uint32_t>(status)));
        }
    }
    if (unnamable > 0) {
        LOG_AT(kLogTag, spdlog::level::warn,
               "left in the log folder: entries whose names cannot be read as text. count={}",
               unnamable);
    }
}

bool ZipFilesToArchive(HANDLE archive, std::vector<AttachedFile>& files) {
    auto handle = ZipWriter::Open(archive);
    if (!handle) {
        return false;
    }
    // Each opener runs once, on whichever thread reads its file, and writes its own slot.
    std::vector<std::optional<std::uint64_t>> opened_sizes(files.size());
    std::vector<ZipSource> sources;
    sources.reserve(files.size());
    for (std::size_t index = 0; index < files.size(); ++index) {
        sources.push_back({files[index].name, [&files, &opened_sizes, index] {
                               ObjectFacts facts;
                               ScopedHandle source = OpenToZip(files[index], facts);
                               if (source) {
                                   opened_sizes[index] = facts.size;
                               }
                               return source;
                           }});
    }
    // A file that cannot be added is left out; the archive is still made.
    const auto results = handle->writer->AddFiles(sources, PackingThreads());
    if (!results.empty()) {
        SetZipLastResult(results.back());
    }
    for (std::size_t index = 0; index < results.size() && index < files.size(); ++index) {
        if (results[index] == kZipOk) {
            files[index].zipped_size = opened_sizes[index];
        }
    }
    const std::uint32_t closed = ZipWriter::Close(std::move(handle));
    SetZipLastResult(closed);
    return closed == kZipOk;
}

void RemoveFiles(const std::vector<AttachedFile>& files) {
    // The walk lists a subfolder's files one after another: the cursor reaches each folder
    // from the nearest one it holds, instead of from the root for each file.
    std::optional<FolderCursor> cursor;
    for (const auto& file : files) {
        if (file.root == nullptr || file.name.empty() || !file.zipped_size) {
            continue;
        }
        if (!cursor || &cursor->root() != file.root) {
            cursor.emplace(*file.root);
        }
        NTSTATUS status = STATUS_SUCCESS;
        if (const NoFollowFolder* const folder = cursor->Reach(file.folder, status)) {
            folder->Remove(file.name, file.id, file.zipped_size);
        }
    }
}

bool RemoveEmptyFolders(const NoFollowFolder& folder) {
    // Deepest first, with a stack of its own: a folder goes once its subfolders were tried.
    FolderCursor cursor(folder);
    const auto subfolders_of = [](const NoFollowFolder& of) {
        std::vector<NoFollowFolder::Entry> entries;
        try {
            entries = of.List();
        } catch (const std::system_error&) {
            return std::optional<std::vector<NoFollowFolder::Entry>>();
        }
        std::erase_if(entries, [](const NoFollowFolder::Entry& entry) {
            return !IsRealFolder(entry.attributes) || !IsBareFileName(entry.name);
        });
        return std::optional(std::move(entries));
    };
    auto top_entries = subfolders_of(folder);
    if (!top_entries) {
        return false;
    }
    std::vector<PendingFolder> pending;
    pending.push_back({nullptr, std::move(*top_entries)});
    bool gone = false;
    while (!pending.empty()) {
        PendingFolder& top = pending.back();
        if (top.next < top.entries.size()) {
            const std::wstring& name = top.entries[top.next++].name;
            NTSTATUS status = STATUS_SUCCESS;
            auto subfolder = cursor.Enter(top.folder, name, status);
            if (!subfolder) {
                continue;
            }
            const NoFollowFolder* const open = cursor.Reach(subfolder, status);
            if (auto entries = subfolders_of(*open)) {
                pending.push_back({std::move(subfolder), std::move(*entries)});
            }
            continue;
        }
        // One that is not empty stays.
        NTSTATUS status = STATUS_SUCCESS;
        const NoFollowFolder* const open = cursor.Reach(top.folder, status);
        const bool removed = open != nullptr && open->RemoveSelf();
        if (!top.folder) {
            gone = removed;
        }
        pending.pop_back();
    }
    return gone;
}
