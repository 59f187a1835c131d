/*
 * Gives each zip writer test a freshly reset emulated platform and a way to make sources. Source
 * puts content under dir_/src and pins its times. TearDown resets again and then requires that no
 * handle is left open.
 */
#include "tests/zip/zip_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <platform/testing.h>

namespace zip_test {

namespace fs = std::filesystem;

void ZipFixture::SetUp() { platform::testing::Reset(); }

void ZipFixture::TearDown() {
    platform::testing::Reset();
    EXPECT_EQ(platform::testing::OpenHandleCount(), 0u);
}

fs::path ZipFixture::Source(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / "src" / name;
    fs::create_directories(path.parent_path());
    test_support::WriteFile(path, content);
    // utimensat takes the access time first and the modification time second, so the source reads
    // as last written at kSourceWriteTime.
    const timespec times[2] = {{static_cast<time_t>(source_access_time_), 0},
                               {static_cast<time_t>(kSourceWriteTime), 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    return path;
}

}  // namespace zip_test
