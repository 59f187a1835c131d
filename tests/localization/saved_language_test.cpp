// The saved-language file: what a start reads from it and what a switch writes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <platform/testing.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/localization/localization_fixture.h"

namespace {

namespace fs = std::filesystem;
using localization_test::LocalizationTest;

// Builds the exact text a switch is expected to write: CRLF line ends, a two-space indent and no
// final newline. For "French" that is 3 + 15 + 6 + 4 = 28 bytes, the size the first test checks.
std::string Written(const std::string& language) {
    return "{\r\n  \"language\": \"" + language + "\"\r\n}";
}

// Fixture for tests that plant a language file before a start. Each Localizer made inside a loop
// is a fresh start that reads whatever the previous step left on disk.
class SavedLanguage : public LocalizationTest {
protected:
    // Makes the settings folder first, since a test may plant a file before any save has created
    // it.
    void Save(const std::string& content) {
        fs::create_directories(language_file_.parent_path());
        test_support::WriteFile(language_file_, content);
    }
};

// A first start with no file falls back to English without an error record. The first switch then
// creates both the folder and the file.
TEST_F(SavedLanguage, NoFileStartsInEnglishAndASwitchWritesTheFile) {
    localizer_.Init(ResourceConfig());
    EXPECT_EQ(localizer_.GetCurrentLanguage(), "English");
    // Starting only reads: the settings folder is still absent afterwards.
    EXPECT_FALSE(fs::exists(language_file_.parent_path()));
    EXPECT_EQ(Count("[error] ["), 0u);

    localizer_.SetCurrentLanguage("French");
    const std::string content = test_support::ReadFile(language_file_);
    EXPECT_EQ(content, Written("French"));
    EXPECT_EQ(content.size(), 28u);
    // Exactly one save record, so the switch wrote the file once.
    EXPECT_EQ(Count("save current language. language=French\n"), 1u);
}

// Every form that holds a string "language" member is read, whatever its line ends, layout, other
// members or trailing whitespace.
TEST_F(SavedLanguage, AWrittenFileIsTheNextStartsLanguage) {
    // For the padded form, Written("German") is 28 bytes, so 65,508 spaces bring the file to
    // exactly 65,536 bytes. The hostile test's past-64 KiB case is refused.
    const std::string forms[] = {
        Written("German"),
        "{\n  \"language\": \"German\"\n}\n",                    // LF only
        R"({"language":"German"})",                              // one line
        R"({"theme": "dark", "language": "German", "n": [1]})",  // other members
        // The largest file read: 64 KiB to the byte.
        Written("German") + std::string(64 * 1024 - Written("German").size(), ' '),
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form);
        Save(form);
        // A new Localizer for each form, so each check is a start that reads the file, not state
        // kept from the previous form.
        Localization::Localizer localizer;
        localizer.Init(ResourceConfig());
        EXPECT_EQ(localizer.GetCurrentLanguage(), "German");
        EXPECT_EQ(test_support::ReadFile(language_file_), form);  // reading never writes
    }
    // One load record per form, so the count must equal the five forms.
    EXPECT_EQ(Count("[Localization::Localizer::LoadCurrentLanguage]: current_language=German\n"),
              std::size(forms));
    EXPECT_EQ(Count("[error] ["), 0u);
}

// Each malformed or unknown file leaves the start in English with exactly one error record, and
// the file on disk stays byte for byte as planted.
TEST_F(SavedLanguage, ABadFileStartsInEnglishAndStaysAsItIs) {
    struct Case {
        const char* content;
        const char* error_line;
    };
    // Names must match exactly: "german" in lower case is refused like "Latin", with the
    // unknown-name line rather than the parse error.
    const Case cases[] = {
        {"", "failed to load current language. error="},
        {"// English\n{\"language\": \"German\"}", "failed to load current language. error="},
        {"{\"language\": \"German\"} x", "failed to load current language. error="},
        {"[\"German\"]", "failed to load current language. error="},
        {"42", "failed to load current language. error="},
        {"{\"lang\": \"German\"}", "failed to load current language. error="},
        {"{\"language\": 3}", "failed to load current language. error="},
        {"{\"language\": \"Latin\"}", "language doesn't exist. current_language=Latin\n"},
        {"{\"language\": \"german\"}", "language doesn't exist. current_language=german\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        Save(c.content);
        // The log keeps every earlier case's records, so each check compares with counts taken
        // just before this start rather than with zero.
        const std::size_t errors_before = Count("[error] [");
        const std::size_t lines_before = Count(c.error_line);
        Localization::Localizer localizer;
        localizer.Init(ResourceConfig());
        EXPECT_EQ(localizer.GetCurrentLanguage(), "English");
        EXPECT_EQ(Count("[error] ["), errors_before + 1);
        EXPECT_EQ(Count(c.error_line), lines_before + 1);
        // A refused file is not rewritten with the fallback language.
        EXPECT_EQ(test_support::ReadFile(language_file_), c.content);
    }
}

// The planted file is longer than what the switch writes. The result must equal the new text
// exactly, so no tail of the old content survives past the new end.
TEST_F(SavedLanguage, ANewNameReplacesALongerFileWhole) {
    Save("{\n    \"language\":        \"Spanish\",\n    \"padding\": \"................\"\n}");
    localizer_.Init(ResourceConfig());
    // ASSERT rather than EXPECT: the rest only means something if the odd layout was read as
    // Spanish.
    ASSERT_EQ(localizer_.GetCurrentLanguage(), "Spanish");
    localizer_.SetCurrentLanguage("German");
    EXPECT_EQ(test_support::ReadFile(language_file_), Written("German"));
}

// The configured list holds a name with a two-byte UTF-8 letter and one with a double quote. The
// UTF-8 bytes are written as they are, while the quote gets a backslash escape.
TEST_F(SavedLanguage, NamesOutsideAsciiAreWrittenAsUtf8) {
    localizer_.Init(
        FolderConfig("{\"languages\": [\"English\", \"Espa\xc3\xb1ol\", \"Quo\\\"te\"]}"));
    localizer_.SetCurrentLanguage("Espa\xc3\xb1ol");
    EXPECT_EQ(test_support::ReadFile(language_file_), Written("Espa\xc3\xb1ol"));
    localizer_.SetCurrentLanguage("Quo\"te");
    EXPECT_EQ(test_support::ReadFile(language_file_), Written("Quo\\\"te"));

    // The last switch wins: a fresh start reads the escaped name back as the plain quote.
    Localization::Localizer next;
    next.Init(FolderConfig("{\"languages\": [\"English\", \"Espa\xc3\xb1ol\", \"Quo\\\"te\"]}"));
    EXPECT_EQ(next.GetCurrentLanguage(), "Quo\"te");
}

// A save that cannot create its folder only costs persistence. The language still changes in
// memory, the save record is logged once, and no error record appears.
TEST_F(SavedLanguage, AFileThatCannotBeWrittenDoesNotStopTheSwitch) {
    // A file where the folder should be: neither the folder nor the file can be made, even as root.
    fs::create_directories(language_file_.parent_path().parent_path());
    test_support::WriteFile(language_file_.parent_path(), "");
    localizer_.Init(ResourceConfig());
    localizer_.SetCurrentLanguage("Spanish");
    EXPECT_EQ(localizer_.GetCurrentLanguage(), "Spanish");
    EXPECT_EQ(Count("save current language. language=Spanish\n"), 1u);
    EXPECT_EQ(Count("[error] ["), 0u);
    // The blocking file is left in place, not removed to make room for the folder.
    EXPECT_TRUE(fs::is_regular_file(language_file_.parent_path()));
}

// An empty path is refused at start with a runtime_error whose text is also logged once as an
// error. The current language then stays empty, not English.
TEST_F(SavedLanguage, AnEmptyPathFailsTheStart) {
    auto config = ResourceConfig();
    config.language_serialization_file_path.clear();
    try {
        localizer_.Init(config);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "language serialization file path not set");
    }
    EXPECT_EQ(Count("[error] ["), 1u);
    EXPECT_EQ(Count("[Localization::Localizer::LoadCurrentLanguage]: "
                    "language serialization file path not set\n"),
              1u);
    EXPECT_EQ(localizer_.GetCurrentLanguage(), "");
}

// The file lies in a folder its user can write, while the program may run with more rights:
// nothing at its name or on the way to it that is not a plain file is read or written through.
class HostileLanguageFile : public SavedLanguage {
protected:
    // Every test here starts with a German file outside the settings folder, which the planted
    // links point at. If it were ever read, the start would report German.
    HostileLanguageFile() {
        fs::create_directories(outside_);
        test_support::WriteFile(victim_, Written("German"));
    }

    // Checks both that the target's text is unchanged and that nothing new appeared beside it. A
    // write through a link, or into the linked folder, shows up either way.
    void ExpectVictimWhole() const {
        EXPECT_EQ(test_support::ReadFile(victim_), Written("German"));
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(outside_)) {
            names.push_back(entry.path().filename());
        }
        EXPECT_EQ(names, std::vector<fs::path>{"victim"});
    }

    fs::path outside_ = root_ / "outside";
    fs::path victim_ = outside_ / "victim";
};

// Each case puts something other than a single-link plain file at the language file's name. The
// start must refuse it with one error record and stay in English, and the later switch must not
// write through it.
TEST_F(HostileLanguageFile, WhatIsNoPlainFileIsNeitherReadNorWrittenThrough) {
    const struct {
        const char* name;
        std::function<void(const fs::path& file)> plant;
        bool error;  // a record says why the file was not read
    } cases[] = {
        {"a link at the file", [&](const fs::path& file) { fs::create_symlink(victim_, file); },
         true},
        {"a hard link at the file",
         [&](const fs::path& file) { fs::create_hard_link(victim_, file); }, true},
        {"a fifo at the file",
         [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, true},
        {"a file past 64 KiB",
         [](const fs::path& file) {
             // Written("German") plus 65,536 spaces is 65,564 bytes, past the largest file that is
             // read.
             test_support::WriteFile(file, Written("German") + std::string(64 * 1024, ' '));
         },
         true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Empties the folder first, so what the previous case's switch saved does not stand in for
        // this case's plant.
        fs::remove_all(language_file_.parent_path());
        fs::create_directories(language_file_.parent_path());
        // With the fifo, Init has to return even though nothing ever opens it for writing.
        each.plant(language_file_);
        Localization::Localizer localizer;
        const auto before = Count("failed to load current language. error=");
        localizer.Init(ResourceConfig());
        EXPECT_EQ(localizer.GetCurrentLanguage(), "English");
        // error is true in every case, so each refusal must add exactly one record.
        EXPECT_EQ(Count("failed to load current language. error="), before + (each.error ? 1 : 0));
        // The victim holds German, so any read through the plant would log it. The count covers
        // the whole test and must stay zero.
        EXPECT_EQ(Count("current_language=German"), 0u);

        localizer.SetCurrentLanguage("French");
        ExpectVictimWhole();
    }
}

// Here the settings folder itself is a directory link into another folder holding a German file.
// The start must not read through it, and the switch must not write into it: that folder still
// holds one unchanged entry.
TEST_F(HostileLanguageFile, ASettingsFolderThatIsALinkIsNoFolder) {
    const fs::path other = root_ / "other-program";
    fs::create_directories(other);
    test_support::WriteFile(other / "language", Written("German"));
    fs::create_directories(language_file_.parent_path().parent_path());
    fs::create_directory_symlink(other, language_file_.parent_path());
    localizer_.Init(ResourceConfig());
    EXPECT_EQ(localizer_.GetCurrentLanguage(), "English");
    EXPECT_EQ(Count("current_language=German"), 0u);
    localizer_.SetCurrentLanguage("French");
    EXPECT_EQ(test_support::ReadFile(other / "language"), Written("German"));
    EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 1);
}

// A save that meets a symbolic or hard link at its name replaces the link with a new file of its
// own. The file the link reached keeps its text.
TEST_F(HostileLanguageFile, ASaveReplacesALinkAtTheNameNotWhatItLeadsTo) {
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "link");
        fs::remove_all(language_file_.parent_path());
        fs::create_directories(language_file_.parent_path());
        if (hard) {
            fs::create_hard_link(victim_, language_file_);
        } else {
            fs::create_symlink(victim_, language_file_);
        }
        Localization::Localizer localizer;
        localizer.Init(ResourceConfig());
        localizer.SetCurrentLanguage("Spanish");
        EXPECT_FALSE(fs::is_symlink(language_file_));
        // A link count of 1 shows the hard link was replaced, not written through.
        EXPECT_EQ(fs::hard_link_count(language_file_), 1u);
        EXPECT_EQ(test_support::ReadFile(language_file_), Written("Spanish"));
        ExpectVictimWhole();
    }
}

// A save writes a new file beside the old one and puts it in place in one step: a run ended
// at any moment of the save leaves the old file whole or the new one, never an empty one.
TEST_F(SavedLanguage, AnEndedSaveLeavesTheOldFileOrTheNew) {
    // A stale .new file from an ended run must neither block the save nor end up as the language
    // file.
    Save(Written("German"));
    test_support::WriteFile(language_file_.string() + ".new", "left by a run ended in a save");
    localizer_.Init(ResourceConfig());
    std::vector<std::string> seen;
    const auto look = [&] { seen.push_back(test_support::ReadFile(language_file_)); };
    const std::string new_file = language_file_.string() + ".new";
    // Hooks call look just before the layer's WriteFile and SetFileInformationByHandle on the .new
    // name. So seen records what the language file held at those moments of the save.
    platform::testing::BeforeCall("WriteFile", new_file, look);
    platform::testing::BeforeCall("SetFileInformationByHandle", new_file, look, -1);
    localizer_.SetCurrentLanguage("French");
    platform::testing::ClearBeforeCalls();
    ASSERT_GE(seen.size(), 2u);  // before the text is written, and before it is put in place
    for (const auto& content : seen) {
        // Every snapshot still holds the old German text: the file at the name changes only in the
        // final step.
        EXPECT_EQ(content, Written("German"));
    }
    EXPECT_EQ(test_support::ReadFile(language_file_), Written("French"));
    // No .new name is left once the save is done, including the stale one planted before.
    EXPECT_FALSE(fs::exists(new_file));
}

// Whatever holds the new file's name and may not be deleted there, the save still happens,
// and leaves it alone.
TEST_F(HostileLanguageFile, WhatHoldsTheNewFilesNameDoesNotStopASave) {
    const fs::path new_file = language_file_.string() + ".new";
    const struct {
        const char* name;
        std::function<void()> plant;
        std::function<void()> expect_left;
    } cases[] = {
        {"an empty folder", [&] { fs::create_directory(new_file); },
         [&] { EXPECT_TRUE(fs::is_empty(new_file)); }},
        {"a folder with a file",
         [&] {
             fs::create_directory(new_file);
             test_support::WriteFile(new_file / "kept", "kept");
         },
         [&] { EXPECT_EQ(test_support::ReadFile(new_file / "kept"), "kept"); }},
        {"a hard link", [&] { fs::create_hard_link(victim_, new_file); },
         [&] { EXPECT_EQ(fs::hard_link_count(new_file), 2u); }},
    };
    // Each plant is tried with and without an earlier saved file, in a freshly emptied settings
    // folder.
    for (const auto& each : cases) {
        for (const bool saved_before : {false, true}) {
            SCOPED_TRACE(std::string(each.name) + (saved_before ? ", a file saved before" : ""));
            fs::remove_all(language_file_.parent_path());
            fs::create_directories(language_file_.parent_path());
            if (saved_before) {
                Save(Written("German"));
            }
            each.plant();
            Localization::Localizer localizer;
            localizer.Init(ResourceConfig());
            localizer.SetCurrentLanguage("French");
            EXPECT_EQ(test_support::ReadFile(language_file_), Written("French"));
            // A single link shows the save did not write into the hard-linked victim through the
            // .new name.
            EXPECT_EQ(fs::hard_link_count(language_file_), 1u);
            each.expect_left();
            ExpectVictimWhole();

            // A fresh start must read what this save wrote.
            Localization::Localizer next;
            next.Init(ResourceConfig());
            EXPECT_EQ(next.GetCurrentLanguage(), "French");
        }
    }
    // None of these plants counts as an error.
    EXPECT_EQ(Count("[error] ["), 0u);

    // Written at its own name, a file that could not be written whole is not left half done.
    Localization::Localizer localizer;
    // The .new name is still held by the last case's hard link, so this save writes at the file's
    // own name. With three bytes allowed the write fails and the partial file is removed, so even
    // the French file from the last case is gone. The language still changes in memory.
    localizer.Init(ResourceConfig());
    platform::testing::SetWriteLimit(3);  // a full disk
    localizer.SetCurrentLanguage("Spanish");
    platform::testing::SetWriteLimit(std::nullopt);
    EXPECT_EQ(localizer.GetCurrentLanguage(), "Spanish");
    EXPECT_FALSE(fs::exists(language_file_));
    EXPECT_EQ(Count("[error] ["), 0u);
}

// With the .new name free, a failed write touches only the new file. The old German file stays,
// the partial .new is removed, the switch still takes effect in memory, and no error record is
// made.
TEST_F(SavedLanguage, AFailedWriteLeavesTheOldFileAndNoNewOne) {
    Save(Written("German"));
    localizer_.Init(ResourceConfig());
    platform::testing::SetWriteLimit(3);  // a full disk
    localizer_.SetCurrentLanguage("French");
    platform::testing::SetWriteLimit(std::nullopt);
    EXPECT_EQ(localizer_.GetCurrentLanguage(), "French");
    EXPECT_EQ(test_support::ReadFile(language_file_), Written("German"));
    EXPECT_FALSE(fs::exists(language_file_.string() + ".new"));
    EXPECT_EQ(Count("[error] ["), 0u);
}

}  // namespace
