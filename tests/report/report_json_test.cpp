/*
 * Tests how the crash report and attachment JSON texts are built from a BugReportRequest, using
 * the platform test layer to fake the OS version and locale and to fail or hook ReadFile calls.
 * The fixture's destructor resets that layer so no fake outlives its test. The report tests write
 * a dump at the path MakeDumpPath gives and check three things: its Base64 lands in "attach-data"
 * whole or not at all, only the description is entity-escaped, and the text equals the JSON
 * library's own compact dump. The attachment tests pass BuildAttachmentJson an open archive handle
 * and hold it to the same whole-or-nothing rule across several read blocks.
 */
#include "report/report_json.h"

#include <platform/testing.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/path_conversion.h"
#include "common/scoped_handle.h"
#include "common/text_conversion.h"
#include "report/base64.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;

class ReportJson : public ::testing::Test {
protected:
    // Fills every request field with fixed values so each test starts from one known request and
    // changes only the field it checks.
    ReportJson() {
        request_.product_name = L"Velmora Antivirus";
        request_.product_version = "14.3.43577.3505";
        request_.crash_info_dir_path = folder_ / "crash_info";
        request_.logs_dir_path = folder_ / "logs";
        request_.crash_uuid = "3f0c2b7e-9a41-4c55-8d2e-51b0f6a9c1d4";
        request_.tester_email = L"user@example.com";
        request_.description = L"it crashed";
        request_.user_agent = "Quorbelin-Velmora Antivirus-14.3.43577.3505";
        // The "os-language" key is derived from this locale; the first test expects "de" for it.
        platform::testing::SetUserDefaultLCID(0x0807);
    }
    // Reset drops the faked locale, version record and any failing or hooked calls, so none of
    // them reach the next test.
    ~ReportJson() override { platform::testing::Reset(); }

    // Writes the dump where BuildReportJson looks for it: the crash_info folder plus the crash
    // UUID with ".dmp", as the last test shows.
    void WriteDump(const std::string& bytes) {
        test_support::WriteFile(MakeDumpPath(request_.crash_info_dir_path, request_.crash_uuid),
                                bytes);
    }

    test_support::TempDir folder_;
    BugReportRequest request_;
};

TEST_F(ReportJson, WritesEveryKeyOnceInOrderCompactly) {
    OSVERSIONINFOEXW version{};
    version.dwMajorVersion = 10;
    version.dwBuildNumber = 19045;
    version.dwPlatformId = VER_PLATFORM_WIN32_NT;
    version.wProductType = VER_NT_WORKSTATION;
    platform::testing::SetVersionRecord(version);
    WriteDump("MDMP");

    const auto text = BuildReportJson(request_);
    const auto report = json::parse(text);
    // A parse followed by a compact dump gives the same text only if the body has no spaces,
    // orders its keys ascending and uses the library's own escapes.
    EXPECT_EQ(report.dump(), text);  // compact, keys ascending, the library's own escapes
    std::vector<std::string> keys;
    for (const auto& item : report.items()) {
        keys.push_back(item.key());
    }
    const std::vector<std::string> expected = {
        "attach-data", "attach-name",    "available-space", "cpu", "description",  "installed-path",
        "os-language", "product-name",   "product-version", "ram", "tester-email", "tester-name",
        "title",       "windows-version"};
    EXPECT_EQ(keys, expected);
    // rfind at position 0 tests for a prefix: the text must open with the Base64 of the dump
    // written above, followed by the fixed attachment name.
    EXPECT_EQ(text.rfind(R"({"attach-data":"TURNUA==","attach-name":"crash.dmp",)", 0), 0u);

    EXPECT_EQ(report["title"], "Velmora Antivirus Crash Report");
    EXPECT_EQ(report["product-name"], "Velmora Antivirus");
    EXPECT_EQ(report["product-version"], "14.3.43577.3505");
    EXPECT_EQ(report["tester-name"], "");
    EXPECT_EQ(report["tester-email"], "user@example.com");
    EXPECT_EQ(report["description"], "it crashed");
    EXPECT_EQ(report["windows-version"], "Microsoft Windows 10  (build 19045), 64-bit");
    EXPECT_EQ(report["installed-path"], test_support::BinaryFolder().string());
    EXPECT_EQ(report["os-language"], "de");
    EXPECT_TRUE(report["ram"].is_number_integer());
    EXPECT_GT(report["ram"].get<std::int64_t>(), 0);
    EXPECT_TRUE(report["available-space"].is_number_integer());
    EXPECT_TRUE(report["cpu"].is_string());
}

// Only "description" gets the &, ", ', <, > entity escapes; an existing "&lt;" is escaped again,
// so a reader decodes it back to the literal text.
TEST_F(ReportJson, EscapesTheDescriptionOnly) {
    struct Case {
        const wchar_t* description;
        const char* sent;
    };
    constexpr Case kCases[] = {
        {L"&\"'<>", "&amp;&quot;&apos;&lt;&gt;"},
        {L"&lt;", "&amp;lt;"},
        {L"a < b && c", "a &lt; b &amp;&amp; c"},
        {L"first line\nsecond line", "first line\nsecond line"},
        {L"Grüße, ça plante", "Grüße, ça plante"},
        {L"", ""},
    };
    for (std::size_t index = 0; index < std::size(kCases); ++index) {
        SCOPED_TRACE(index);
        request_.description = kCases[index].description;
        EXPECT_EQ(json::parse(BuildReportJson(request_))["description"], kCases[index].sent);
    }

    // Title, product name and an empty e-mail are checked in the same body to show the entity
    // escaping stays confined to the description.
    request_.description = L"first line\nsecond line \"quoted\" Grüße";
    request_.product_name = L"A&B <Tools>";
    request_.tester_email = L"";
    const auto text = BuildReportJson(request_);
    // The JSON escape of a line feed; non-ASCII text in UTF-8 as it is.
    EXPECT_NE(text.find(R"("description":"first line\nsecond line &quot;quoted&quot; Grüße")"),
              std::string::npos);
    const auto report = json::parse(text);
    EXPECT_EQ(report["title"], "A&B <Tools> Crash Report");
    EXPECT_EQ(report["product-name"], "A&B <Tools>");
    EXPECT_EQ(report["tester-email"], "");
}

// The title is the product name followed by " Crash Report", so an empty name leaves the blank
// first.
TEST_F(ReportJson, TitleOfAnEmptyProductNameStartsWithTheBlank) {
    request_.product_name.clear();
    EXPECT_EQ(json::parse(BuildReportJson(request_))["title"], " Crash Report");
}

TEST_F(ReportJson, CarriesTheDumpInBase64) {
    // No dump: the report is still made, with empty data under the usual name.
    auto report = json::parse(BuildReportJson(request_));
    EXPECT_EQ(report["attach-data"], "");
    EXPECT_EQ(report["attach-name"], "crash.dmp");

    // Base64 turns each 3 bytes into 4 characters, and a partial last group is padded: 100 bytes
    // make 34 groups, so the data is 136 characters long.
    std::string dump(100, '\0');
    for (std::size_t i = 0; i < dump.size(); ++i) {
        dump[i] = static_cast<char>(255 - i * 3);
    }
    WriteDump(dump);
    report = json::parse(BuildReportJson(request_));
    const auto data = report["attach-data"].get<std::string>();
    EXPECT_EQ(data.size(), 136u);
    EXPECT_EQ(data, Base64Encode(dump.data(), dump.size()));

    // An empty dump file gives the same empty data as no dump at all.
    WriteDump("");
    EXPECT_EQ(json::parse(BuildReportJson(request_))["attach-data"], "");
}

// The dump is coded into the body as it is read, a block at a time; the body is the one the
// JSON library gives with the dump's Base64 in "attach-data", byte for byte, on the borders of
// Base64's groups of three and of the reader's 3 MiB blocks.
TEST_F(ReportJson, CarriesTheDumpAsTheJsonLibraryWritesIt) {
    constexpr std::size_t kBlock = 3 * 1024 * 1024;
    // Sizes 0 to 4 give every Base64 remainder; 3 MiB is 3 × 1048576, a multiple of three, so the
    // sizes around kBlock and 2 × kBlock + 2 cross the reader's block borders at group borders.
    constexpr std::size_t kSizes[] = {0,   1,          2,      3,          4,
                                      100, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock + 2};
    const auto dump_path = MakeDumpPath(request_.crash_info_dir_path, request_.crash_uuid);
    for (const std::size_t size : kSizes) {
        SCOPED_TRACE(size);
        std::string dump(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            dump[i] = static_cast<char>((i * 2654435761u) >> 11);
        }
        WriteDump(dump);
        const ReportBody body = BuildReportBody(request_, MostReportBodyBytes());
        auto expected = json::parse(body.text);
        // The expected text is the parsed body with only "attach-data" replaced by a Base64
        // encoding made in one piece, so any seam between blocks would show as a difference.
        expected["attach-data"] = Base64Encode(dump.data(), dump.size());
        // EXPECT_TRUE on == keeps a failure from printing both multi-megabyte texts.
        EXPECT_TRUE(body.text == expected.dump());
        ASSERT_TRUE(body.dump.has_value());
        EXPECT_EQ(body.dump->size, size);
        struct stat facts {};
        ASSERT_EQ(::stat(dump_path.c_str(), &facts), 0);
        // The carried dump is identified by the file's inode number as well as its size.
        EXPECT_EQ(body.dump->id, static_cast<std::int64_t>(facts.st_ino));
    }
}

// A dump that does not go whole is not carried at all: the report is made with empty data and
// names no dump, so the dump is not deleted after it.
TEST_F(ReportJson, CarriesNoPartOfADumpThatDoesNotGoWhole) {
    constexpr std::size_t kBlock = 3 * 1024 * 1024;
    const std::string dump(2 * kBlock + 5, 'd');
    const auto dump_path = MakeDumpPath(request_.crash_info_dir_path, request_.crash_uuid);
    WriteDump(dump);
    const ReportBody whole = BuildReportBody(request_, MostReportBodyBytes());
    ASSERT_TRUE(whole.dump.has_value());
    // The exact length of the whole body is the smallest bound under which the dump can still be
    // carried; one byte less must drop it.
    const std::uint64_t needed = whole.text.size();

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::uint64_t most_body_bytes;
        bool carried;
    };
    const auto append = [&dump_path] {
        std::ofstream(dump_path, std::ios::binary | std::ios::app) << "more";
    };
    const Case kCases[] = {
        {"fits exactly", [] {}, needed, true},
        {"one byte over the bound", [] {}, needed - 1, false},
        {"no room at all", [] {}, 0, false},
        {"a read fails half-way",
         [] { platform::testing::FailCall("ReadFile", ERROR_ACCESS_DENIED, 1, 1); }, needed, false},
        {"it grows while read",
         [&] { platform::testing::BeforeCall("ReadFile", dump_path.string(), append, 1); }, needed,
         false},
        {"it shrinks while read",
         [&] {
             platform::testing::BeforeCall(
                 "ReadFile", dump_path.string(),
                 [&dump_path] { std::filesystem::resize_file(dump_path, kBlock); }, 1);
         },
         needed, false},
        {"a folder stands at its name",
         [&] {
             std::filesystem::remove(dump_path);
             std::filesystem::create_directory(dump_path);
         },
         needed, false},
        {"no dump", [&] { std::filesystem::remove_all(dump_path); }, needed, false},
    };
    for (const auto& item : kCases) {
        SCOPED_TRACE(item.name);
        // Every case first restores the full dump, since earlier cases remove it, resize it or put
        // a folder in its place.
        std::filesystem::remove_all(dump_path);
        WriteDump(dump);
        item.arrange();
        const ReportBody body = BuildReportBody(request_, item.most_body_bytes);
        // Fakes are cleared right after the build so a failure or hook left unused cannot reach
        // the next case.
        platform::testing::ClearFailures();
        platform::testing::ClearBeforeCalls();
        const auto report = json::parse(body.text);
        EXPECT_EQ(body.dump.has_value(), item.carried);
        // A carried dump shows its full Base64 length; a dump that is not carried leaves the data
        // empty while the name and title stay.
        EXPECT_EQ(report["attach-data"].get<std::string>().size(),
                  item.carried ? Base64Length(dump.size()) : 0u);
        EXPECT_EQ(report["attach-name"], "crash.dmp");
        EXPECT_EQ(report["title"], "Velmora Antivirus Crash Report");
    }
}

// The archive as the attachment step holds it: a handle of the file it wrote.
ScopedHandle OpenArchive(const std::filesystem::path& archive) {
    // Opened read-only on an existing file, the way the attachment step holds the archive it
    // wrote.
    return ScopedHandle(CreateFileW(PathToWide(archive).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
}

TEST_F(ReportJson, AttachmentListsTheArchiveFirst) {
    const auto archive = request_.crash_info_dir_path / (request_.crash_uuid + ".zip");
    test_support::WriteFile(archive, "PK\x05\x06");
    const ScopedHandle file = OpenArchive(archive);
    ASSERT_TRUE(file);
    const std::wstring name = Utf8ToUtf16(request_.crash_uuid + ".zip");
    // The largest 32-bit id must come out as a plain unsigned number; the keys follow in ascending
    // order, "files" first.
    const auto text = BuildAttachmentJson(4294967295u, request_, name, file.get());
    EXPECT_EQ(text, R"({"files":[{"attach-data":"UEsFBg==","file-name":")" + request_.crash_uuid +
                        R"(.zip"}],"id":4294967295,"product-name":"Velmora Antivirus"})");
    // Read from the start, wherever the handle stands.
    EXPECT_EQ(BuildAttachmentJson(4294967295u, request_, name, file.get()), text);

    // An archive that cannot be read gives empty data; the rest stays.
    const auto missing =
        json::parse(BuildAttachmentJson(0, request_, L"gone.zip", INVALID_HANDLE_VALUE));
    EXPECT_EQ(missing["files"][0]["attach-data"], "");
    EXPECT_EQ(missing["files"][0]["file-name"], "gone.zip");
    EXPECT_EQ(missing["id"], 0);

    const auto named = json::parse(BuildAttachmentJson(0, request_, L"крах-é.zip", file.get()));
    EXPECT_EQ(named["files"][0]["file-name"], "крах-é.zip");
}

// The archive is coded as it is read, block by block: a large one, of a length that is no
// multiple of three, comes whole; one whose reading fails comes as no bytes, also when the
// blocks before the failing one were coded already.
TEST_F(ReportJson, AttachmentCarriesALargeArchiveWholeOrNothing) {
    const auto archive = request_.crash_info_dir_path / (request_.crash_uuid + ".zip");
    // 7 MiB + 1 is 7340033 bytes, which leaves a remainder of 2 when divided by three, so the last
    // Base64 group is padded.
    std::string bytes(7 * 1024 * 1024 + 1, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 2654435761u) >> 9);
    }
    test_support::WriteFile(archive, bytes);
    const ScopedHandle file = OpenArchive(archive);
    ASSERT_TRUE(file);
    const auto whole = json::parse(BuildAttachmentJson(7, request_, L"a.zip", file.get()));
    EXPECT_TRUE(whole["files"][0]["attach-data"].get<std::string>() ==
                Base64Encode(bytes.data(), bytes.size()));

    // Each pass fails a different ReadFile call of the archive, by the skip count, so the failure
    // comes after zero, one or two blocks were already coded; the data must still be empty.
    for (const int skip : {0, 1, 2}) {
        SCOPED_TRACE(skip);
        platform::testing::FailCall("ReadFile", ERROR_ACCESS_DENIED, 1, skip);
        const auto failed = json::parse(BuildAttachmentJson(7, request_, L"a.zip", file.get()));
        platform::testing::ClearFailures();
        EXPECT_EQ(failed["files"][0]["attach-data"], "");
        EXPECT_EQ(failed["id"], 7);
    }
}

// The dump path is the crash_info folder joined with the UUID and ".dmp".
TEST(MakeDumpPath, NamesTheDumpByTheCrash) {
    EXPECT_EQ(MakeDumpPath("/data/crash_info", "abc"),
              std::filesystem::path("/data/crash_info/abc.dmp"));
}

}  // namespace
