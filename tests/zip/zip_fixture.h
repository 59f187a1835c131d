// What every test of the zip writer starts from: the platform's emulated state reset, a fresh
// folder, and source files in it whose times are known. No handle may be left open at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace zip_test {

inline constexpr std::int64_t kSourceWriteTime = 1614852917;  // 2021-03-04 10:15:17 UTC

class ZipFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes `content` to `name` under the sources' folder, last written at kSourceWriteTime
    // and last read at `source_access_time_`.
    std::filesystem::path Source(const std::string& name, const std::string& content);

    test_support::TempDir dir_;
    std::filesystem::path archive_ = dir_ / "U-1.zip";
    // An hour ahead unless a test sets it, after the last write and change: reading a source
    // then leaves the time alone (relatime), and archives of it compare byte for byte.
    std::int64_t source_access_time_ = std::time(nullptr) + 3600;
};

}  // namespace zip_test
