// What a file's Windows attributes say about the object they describe.
#pragma once

#include <windows.h>

// A link, a junction or another reparse point, whatever it leads to.
constexpr bool IsReparsePoint(DWORD attributes) noexcept {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A folder, or a reparse point that stands for one (a junction, a link to a folder).
constexpr bool IsFolder(DWORD attributes) noexcept {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A folder that is no reparse point: the only kind a walk may enter.
constexpr bool IsRealFolder(DWORD attributes) noexcept {
    return IsFolder(attributes) && !IsReparsePoint(attributes);
}
