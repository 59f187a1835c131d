#include "platform/src/handle_table.h"

#include <platform/testing.h>

#include <array>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/src/fault_injection.h"

namespace platform::detail {
namespace {

// Every call on a handle looks it up, from every thread at once while the archive is packed:
// the handles are spread over shards of their own lock, so calls on different handles seldom
// wait for each other.
struct Shard {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
};

constexpr std::size_t kShards = 16;

struct HandleTable {
    std::array<Shard, kShards> shards;
    std::atomic<std::uintptr_t> next{0x100};  // multiples of 4, as Windows hands them out
};

HandleTable& Table() {
    static HandleTable table;
    return table;
}

Shard& ShardOf(std::uintptr_t value) { return Table().shards[(value >> 2) % kShards]; }

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    const auto value = Table().next.fetch_add(4, std::memory_order_relaxed);
    auto& shard = ShardOf(value);
    const std::lock_guard lock(shard.mutex);
    shard.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    auto& shard = ShardOf(value);
    const std::lock_guard lock(shard.mutex);
    const auto found = shard.objects.find(value);
    return found == shard.objects.end() ? nullptr : found->second;
}

bool RemoveHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> released;  // destroyed after the lock is let go
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    auto& shard = ShardOf(value);
    const std::lock_guard lock(shard.mutex);
    const auto found = shard.objects.find(value);
    if (found == shard.objects.end()) {
        return false;
    }
    released = std::move(found->second);
    shard.objects.erase(found);
    return true;
}

std::size_t HandleCount() {
    std::size_t count = 0;
    for (auto& shard : Table().shards) {
        const std::lock_guard lock(shard.mutex);
        count += shard.objects.size();
    }
    return count;
}

}  // namespace platform::detail

namespace platform::testing {

std::size_t OpenHandleCount() { return detail::HandleCount(); }

}  // namespace platform::testing

extern "C" {

BOOL WINAPI DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process,
                            LPHANDLE target, DWORD /*desired_access*/, BOOL /*inherit_handle*/,
                            DWORD options) {
    using namespace platform::detail;
    if (TakeInjectedFailure("DuplicateHandle")) {
        return FALSE;
    }
    if (source_process != GetCurrentProcess() || target_process != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (target == nullptr || (options & DUPLICATE_SAME_ACCESS) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto object = LookupHandle(source);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *target = InsertHandle(std::move(object));
    if ((options & DUPLICATE_CLOSE_SOURCE) != 0) {
        RemoveHandle(source);
    }
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE object) {
    if (platform::detail::TakeInjectedFailure("CloseHandle")) {
        return FALSE;
    }
    if (!platform::detail::RemoveHandle(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
}
