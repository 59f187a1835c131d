// Writing a whole buffer to a file, however large, through WriteFile's 32-bit counts.
#pragma once

#include <windows.h>

#include <cstddef>

// Writes the `size` bytes at `data` at the file's position, in pieces of at most 1 GiB. False
// at the first write that fails or takes no byte, with WriteFile's error left as the last
// error. `written` counts the bytes that reached the file either way.
bool WriteWhole(HANDLE file, const void* data, std::size_t size, std::size_t& written);
bool WriteWhole(HANDLE file, const void* data, std::size_t size);
