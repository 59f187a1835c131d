#include "common/write_whole.h"

#include <algorithm>

namespace {

// Well within a DWORD, so that no count wraps on its way to WriteFile.
constexpr std::size_t kLargestPiece = std::size_t{1} << 30;

}  // namespace

bool WriteWhole(HANDLE file, const void* data, std::size_t size, std::size_t& written) {
    const auto* bytes = static_cast<const char*>(data);
    written = 0;
    // One call even for no bytes, as a plain WriteFile would make.
    do {
        const auto piece = static_cast<DWORD>(std::min(size - written, kLargestPiece));
        DWORD put = 0;
        const BOOL wrote = WriteFile(file, bytes + written, piece, &put, nullptr);
        written += put;
        if (wrote == FALSE || (put == 0 && piece > 0)) {
            return false;
        }
    } while (written < size);
    return true;
}

bool WriteWhole(HANDLE file, const void* data, std::size_t size) {
    std::size_t written = 0;
    return WriteWhole(file, data, size, written);
}
