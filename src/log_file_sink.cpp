/*
 * Writes spdlog records to one file through a handle kept open, and instead of rotating it empties
 * that file from its start when a record would pass the maximum size. OpenLogFile opens the folder
 * without following links and creates the file new. On a name collision it takes over what is
 * there only if that is a plain file with one link: it reopens it by the file id it looked at and
 * truncates it. Every failure throws spdlog_ex, with a message that names the path and the reason.
 */
#include "src/log_file_sink.h"

#include <windows.h>

#include <spdlog/common.h>

#include <optional>
#include <utility>

#include "common/file_attributes.h"
#include "common/no_follow_folder.h"
#include "common/path_conversion.h"
#include "common/text_conversion.h"
#include "common/write_whole.h"

namespace {

// Shared for reading and writing, never for deletion.
constexpr ULONG kLogShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

[[noreturn]] void FailOpening(const std::string& path, const std::string& found) {
    throw spdlog::spdlog_ex("Failed opening file " + path + " for writing: " + found);
}

// What stands at the name, in words, when it is no plain file with one link; none otherwise.
std::optional<std::string> Refusal(const ObjectFacts& facts) {
    if (IsReparsePoint(facts.attributes)) {
        return "a link (reparse point) is there";
    }
    if (IsFolder(facts.attributes)) {
        return "a folder is there";
    }
    if (facts.links != 1) {
        return "a hard link is there (" + std::to_string(facts.links) + " names)";
    }
    return std::nullopt;
}

}  // namespace

LogFileSink::LogFileSink(ScopedHandle file, std::string path, std::size_t max_size)
    : file_(std::move(file)), path_(std::move(path)), max_size_(max_size) {}

void LogFileSink::sink_it_(const spdlog::details::log_msg& message) {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    std::size_t new_size = current_size_ + formatted.size();
    // Example: max 4096, 4000 written, a 150-byte record gives 4150, so the file is emptied and
    // the count becomes 150. A record bigger than the maximum into an empty file is written
    // anyway. If Empty throws, nothing is written and the count is kept, so the next record tries
    // to empty the file again.
    if (new_size > max_size_ && current_size_ > 0) {
        Empty();
        new_size = formatted.size();
    }
    Write(formatted);
    current_size_ = new_size;
}

void LogFileSink::Empty() {
    // SetEndOfFile cuts the file at the pointer, so moving it to 0 first both empties the file and
    // makes later writes start at its beginning.
    if (SetFilePointer(file_.get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        SetEndOfFile(file_.get()) == FALSE) {
        throw spdlog::spdlog_ex("Failed emptying file " + path_ +
                                ". error=" + std::to_string(GetLastError()));
    }
    current_size_ = 0;
}

void LogFileSink::Write(const spdlog::memory_buf_t& bytes) {
    if (!WriteWhole(file_.get(), bytes.data(), bytes.size())) {
        throw spdlog::spdlog_ex("Failed writing to file " + path_ +
                                ". error=" + std::to_string(GetLastError()));
    }
}

ScopedHandle OpenLogFile(const std::filesystem::path& folder, const std::wstring& name) {
    const std::string path = Utf16ToUtf8(PathToWide(folder / WideToPath(name)));
    const auto logs = NoFollowFolder::Open(folder, NoFollowFolder::Missing::kCreate);
    if (!logs) {
        FailOpening(path, "a folder on the way is a link, no folder, or cannot be made");
    }
    NTSTATUS status = STATUS_SUCCESS;
    ScopedHandle file = logs->CreateNewFile(name, GENERIC_WRITE, kLogShare, status);
    if (file) {
        return file;
    }
    // A collision means something already has the name; no other failure is taken over.
    if (status != STATUS_OBJECT_NAME_COLLISION) {
        FailOpening(path,
                    "cannot be made. status=" + std::to_string(static_cast<std::uint32_t>(status)));
    }
    // A run of the same second and process id left it: it is emptied, if it is a plain file.
    const ScopedHandle there =
        logs->OpenAsIs(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, status);
    const auto facts = there ? FactsOf(there.get()) : std::nullopt;
    if (!facts) {
        FailOpening(path, "what is there cannot be looked at");
    }
    if (const auto refusal = Refusal(*facts)) {
        FailOpening(path, *refusal);
    }
    // Passing the id that was looked at makes this open fail when another object was put at the
    // name in between.
    file = logs->OpenFile(name, GENERIC_WRITE, kLogShare, facts->id);
    if (!file) {
        FailOpening(path, "it changed while it was opened, or is in use");
    }
    // The new handle's pointer is at 0, so this truncates the leftover to empty.
    if (SetEndOfFile(file.get()) == FALSE) {
        FailOpening(path, "it cannot be emptied. error=" + std::to_string(GetLastError()));
    }
    return file;
}
