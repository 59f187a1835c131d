// Chains of nested folders deeper than a path may be long, made, read and removed one name at
// a time, and the number of descriptors a process has open.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace test_support {

// Makes `depth` folders named `name` one inside the other under `top` (which exists).
void MakeNestedFolders(const std::filesystem::path& top, std::size_t depth,
                       const std::string& name);
// Writes `content` into `file` inside the folder `depth` levels of `name` below `top`.
void WriteNested(const std::filesystem::path& top, std::size_t depth, const std::string& name,
                 const std::string& file, const std::string& content);
// Whether `file` is there.
bool ExistsNested(const std::filesystem::path& top, std::size_t depth, const std::string& name,
                  const std::string& file);
// Removes `top` with everything under it, however deep.
void RemoveTree(const std::filesystem::path& top);

std::size_t OpenDescriptorCount();

}  // namespace test_support
