/*
 * Tests BaseAsset's script events end to end. Two objects, one with the event language-changed and
 * one with no events, are set as global assets. The tests reach `on` and `removeListener` through
 * the found global objects, fire with FireEvent, and count records in the log file, which is
 * written at trace level. The re-entrant tests subscribe, remove and fire from inside handlers,
 * checking how EventListeners marks listeners during a walk and erases them after it. The
 * fixture's teardown checks that the count of live values is back at its starting value, so no
 * handler copy outlives its object.
 */
#include "src/base_asset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine_stand_in/global_object.h"
#include "sciter/sapi.h"
#include "src/logging.h"
#include "tests/support/temp_dir.h"

namespace {

using engine_stand_in::GlobalObject;
using engine_stand_in::LiveValueCount;
using engine_stand_in::Value;

// A script object with the one event "language-changed", or with none.
template <bool kWithEvent>
class Scripted : public BaseAsset<Scripted<kWithEvent>> {
public:
    // The event name is listed twice to check that a repeated name still leaves one registry, so
    // every listener is called once per fire.
    Scripted()
        : BaseAsset<Scripted>(
              kWithEvent ? std::vector<std::wstring>{L"language-changed", L"language-changed"}
                         : std::vector<std::wstring>{}) {}

    som_passport_t* asset_get_passport() const override {
        // Built once per instantiation; with no own methods, the tables hold only `on` and
        // `removeListener`.
        static const auto tables =
            BaseAsset<Scripted>::PassportTables(std::array<sciter::om::method_entry, 0>{});
        static som_passport_t passport{};
        // This class name is the global name that GlobalObject::Find looks up in the constructor.
        return tables.fill(passport, kWithEvent ? "Talker" : "Silent");
    }
};
using Talker = Scripted<true>;
using Silent = Scripted<false>;

// Both objects registered as globals, reached by the script through their thunks, with the
// log written to a real file at trace level.
class Events : public ::testing::Test {
protected:
    Events() {
        LoggerSettings settings;
        settings.log_dir_path = (folder_ / "logs").wstring();
        // Level 0 lets trace records through, and CountLines relies on them.
        settings.level = 0;
        settings.max_file_size = 20 * 1024 * 1024;
        SetupDefaultLogger(settings);
        talker_ = new Talker();
        silent_ = new Silent();
        SAPI()->SciterSetGlobalAsset(talker_);
        SAPI()->SciterSetGlobalAsset(silent_);
        talker_found_ = GlobalObject::Find("Talker");
        silent_found_ = GlobalObject::Find("Silent");
    }
    ~Events() override {
        talker_found_.reset();
        silent_found_.reset();
        // Releasing the global assets destroys both objects, and their listeners' handler copies
        // with them, before the live count is compared.
        SAPI()->SciterReleaseGlobalAsset(talker_);
        SAPI()->SciterReleaseGlobalAsset(silent_);
        EXPECT_EQ(LiveValueCount(), live_) << "a handler value outlived its object";
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("reset"));
    }

    // The uuid that `on` gives the script, as text.
    std::u16string On(const GlobalObject& object, const std::u16string& event,
                      const Value& handler) {
        const Value uuid = object.Call("on", {Value::String(event), handler});
        EXPECT_EQ(uuid.type(), T_STRING);
        return uuid.Text();
    }
    bool RemoveListener(const GlobalObject& object, const std::u16string& uuid) {
        const Value removed = object.Call("removeListener", {Value::String(uuid)});
        EXPECT_EQ(removed.type(), T_BOOL);
        // The answer is read through its text form.
        return removed.Text() == u"true";
    }
    static Value Counting(int& calls) {
        // Captures the counter by reference, so the counter must outlive the handler's last call.
        return Value::Function([&calls](const auto&) {
            ++calls;
            return Value();
        });
    }

    // Records of the log file that carry `level` and end with `message`, from base_asset.h.
    int CountLines(const std::string& level, const std::string& message) const {
        std::istringstream lines(ReadLog());
        int count = 0;
        for (std::string line; std::getline(lines, line);) {
            // Counts a line only when its level is in brackets, it was logged from base_asset.h
            // and it ends with the message, so records from other files are never counted.
            if (line.find("] [" + level + "] ") != std::string::npos &&
                line.find("[tallorin:base_asset.h:") != std::string::npos &&
                line.ends_with("]: " + message)) {
                ++count;
            }
        }
        return count;
    }
    std::string ReadLog() const {
        std::string content;
        for (const auto& entry : std::filesystem::directory_iterator(folder_ / "logs")) {
            content += test_support::ReadFile(entry.path());
        }
        return content;
    }
    // Narrows each UTF-16 unit to one char, which is enough for the ASCII uuids and event names
    // used here.
    static std::string Utf8(const std::u16string& text) { return {text.begin(), text.end()}; }

    // Declared first, so it is read before the objects or any handler values exist.
    const std::size_t live_ = LiveValueCount();
    test_support::TempDir folder_;
    Talker* talker_;
    Silent* silent_;
    std::optional<GlobalObject> talker_found_;
    std::optional<GlobalObject> silent_found_;
    const GlobalObject& talker_object_ = *talker_found_;
    const GlobalObject& silent_object_ = *silent_found_;
};

TEST_F(Events, OnGivesANewVersionFourUuidForEverySubscription) {
    int calls = 0;
    const Value handler = Counting(calls);
    const std::u16string first = On(talker_object_, u"language-changed", handler);
    const std::u16string second = On(talker_object_, u"language-changed", handler);
    const std::u16string third = On(talker_object_, u"language-changed", Value::Object());
    // The fixed 4 is the version digit; 8, 9, a or b is the variant digit.
    const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (const auto& uuid : {first, second, third}) {
        EXPECT_TRUE(std::regex_match(Utf8(uuid), shape)) << Utf8(uuid);
    }
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    // One trace line for each of the three `on` calls, the object handler's included.
    EXPECT_EQ(CountLines("trace", "on event. event=language-changed"), 3);

    talker_->FireEvent(L"language-changed", "German");
    EXPECT_EQ(calls, 2);  // once per subscription; the object handler cannot be called
}

TEST_F(Events, OnRefusesBadHandlersAndUnknownEvents) {
    int calls = 0;
    struct Case {
        const GlobalObject* object;
        std::u16string event;
        Value handler;
        int warnings;
        int errors;
    };
    // Each case states how many warning and error lines it adds. Counts are read before and after
    // because the log keeps the lines of earlier cases with the same event.
    const Case cases[] = {
        {&talker_object_, u"language-changed", Value::Integer(5), 1, 0},
        {&talker_object_, u"language-changed", Value::String(u"f"), 1, 0},
        {&talker_object_, u"Language-Changed", Counting(calls), 0, 1},
        {&talker_object_, u"no-such-event", Value::Integer(5), 1, 0},  // the handler test first
        {&silent_object_, u"language-changed", Counting(calls), 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.event) + " " + Utf8(c.handler.Text()));
        const int warnings =
            CountLines("warning", "on event. invalid handler type. event=" + Utf8(c.event));
        const int errors = CountLines("error", "on event. unsupported event=" + Utf8(c.event));
        // A refused subscription answers the empty string.
        EXPECT_EQ(On(*c.object, c.event, c.handler), u"");
        EXPECT_EQ(CountLines("warning", "on event. invalid handler type. event=" + Utf8(c.event)),
                  warnings + c.warnings);
        EXPECT_EQ(CountLines("error", "on event. unsupported event=" + Utf8(c.event)),
                  errors + c.errors);
    }
    talker_->FireEvent(L"language-changed", "German");
    EXPECT_EQ(calls, 0);
}

TEST_F(Events, RemoveListenerAnswersTrueOnceThenFalse) {
    int calls = 0;
    const std::u16string uuid = On(talker_object_, u"language-changed", Counting(calls));
    // The silent object has no registries, so its removeListener finds nothing and logs an error.
    EXPECT_FALSE(RemoveListener(silent_object_, uuid));  // valid only on its own object
    EXPECT_TRUE(RemoveListener(talker_object_, uuid));
    EXPECT_FALSE(RemoveListener(talker_object_, uuid));
    talker_->FireEvent(L"language-changed", "German");
    EXPECT_EQ(calls, 0);

    // Three removals give three trace lines: one by the talker that succeeded, and two errors (the
    // silent object, then the repeated removal).
    EXPECT_EQ(CountLines("trace", "remove listener. connection_uuid=" + Utf8(uuid)), 3);
    EXPECT_EQ(CountLines("trace", "listener removed. connection_uuid=" + Utf8(uuid)), 1);
    EXPECT_EQ(CountLines("error", "no listener found. connection_uuid=" + Utf8(uuid)), 2);
}

TEST_F(Events, FireEventPassesItsUtf8TextAsAStringValue) {
    std::vector<Value> received;
    const Value handler = Value::Function([&](const std::vector<Value>& arguments) {
        received.insert(received.end(), arguments.begin(), arguments.end());
        return Value();
    });
    On(talker_object_, u"language-changed", handler);
    talker_->FireEvent(L"language-changed", "German");
    // These two bytes are ç in UTF-8; the handler receives the text with U+00E7.
    talker_->FireEvent(L"language-changed",
                       "Fran\xC3\xA7"
                       "ais");
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].type(), T_STRING);
    EXPECT_EQ(received[0].Text(), u"German");
    EXPECT_EQ(received[1].Text(), u"Fran\u00E7ais");
    received.clear();
    EXPECT_EQ(CountLines("trace", "fire event. event=language-changed"), 2);

    // An object without the event logs an error and calls nothing.
    silent_->FireEvent(L"language-changed", "German");
    EXPECT_EQ(CountLines("error", "fire event. unsupported event=language-changed"), 1);
}

TEST_F(Events, FireWithoutListenersOnlyLogsItsTraceLine) {
    talker_->FireEvent(L"language-changed", "German");
    EXPECT_EQ(CountLines("trace", "fire event. event=language-changed"), 1);
    // No error-level record of any kind appears.
    EXPECT_EQ(ReadLog().find("[error]"), std::string::npos);
}

TEST_F(Events, AHandlerRemovingItselfIsGoneAfterTheFire) {
    std::u16string uuid;
    int calls = 0;
    bool answered = false;
    uuid = On(talker_object_, u"language-changed", Value::Function([&](const auto&) {
                  ++calls;
                  // The uuid is captured by reference and assigned when `on` returns, before any
                  // fire, so the handler removes its own subscription.
                  answered = RemoveListener(talker_object_, uuid);
                  return Value();
              }));
    int other_calls = 0;
    On(talker_object_, u"language-changed", Counting(other_calls));

    talker_->FireEvent(L"language-changed", "German");
    // The walk was running, so the listener was only marked and the answer is true; EndWalk erased
    // it afterwards, so the later removal answers false.
    EXPECT_TRUE(answered);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(other_calls, 1);
    EXPECT_FALSE(RemoveListener(talker_object_, uuid));
    talker_->FireEvent(L"language-changed", "German");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(other_calls, 2);
}

// While its handler runs, a listener that removed itself is still its own: each removal
// answers true, and only once the handler has returned is the uuid unknown. Another listener
// that the handler removes is gone at once: a second removal answers false.
TEST_F(Events, AHandlerRemovingItselfTwiceIsAnsweredTrueBothTimes) {
    std::u16string uuid;
    std::u16string other_uuid;
    std::vector<bool> answers;
    int other_calls = 0;
    uuid = On(talker_object_, u"language-changed", Value::Function([&](const auto&) {
                  // Trace: the first self-removal marks it (true). The second finds it pending
                  // with in_call 1 (true). The other listener is marked (true). Removing it again
                  // finds it pending with in_call 0 (false).
                  for (const auto* target : {&uuid, &uuid, &other_uuid, &other_uuid}) {
                      answers.push_back(RemoveListener(talker_object_, *target));
                  }
                  return Value();
              }));
    other_uuid = On(talker_object_, u"language-changed", Counting(other_calls));
    talker_->FireEvent(L"language-changed", "German");
    // If the walk reached the other listener before this handler, it ran once; otherwise it was
    // marked first and skipped.
    const bool other_first = other_calls == 1;  // the walk's order is the map's
    EXPECT_EQ(answers, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(CountLines("error", "no listener found. connection_uuid=" + Utf8(uuid)), 0);
    // Both self-removals answered true, so each logged a removal.
    EXPECT_EQ(CountLines("trace", "listener removed. connection_uuid=" + Utf8(uuid)), 2);
    EXPECT_FALSE(RemoveListener(talker_object_, uuid));
    talker_->FireEvent(L"language-changed", "German");
    EXPECT_EQ(answers.size(), 4u);
    // Both listeners were erased after the first fire, so the second fire adds no calls.
    EXPECT_EQ(other_calls, other_first ? 1 : 0);
}

TEST_F(Events, AHandlerRemovingAListenerNotYetCalledKeepsItFromBeingCalled) {
    // Each removes the other; whichever the walk reaches first keeps the other from running.
    std::u16string first_uuid;
    std::u16string second_uuid;
    int first_calls = 0;
    int second_calls = 0;
    first_uuid = On(talker_object_, u"language-changed", Value::Function([&](const auto&) {
                        ++first_calls;
                        RemoveListener(talker_object_, second_uuid);
                        return Value();
                    }));
    second_uuid = On(talker_object_, u"language-changed", Value::Function([&](const auto&) {
                         ++second_calls;
                         RemoveListener(talker_object_, first_uuid);
                         return Value();
                     }));
    talker_->FireEvent(L"language-changed", "German");
    // Whichever runs first marks the other before it is reached; the survivor then runs again in
    // the second fire.
    EXPECT_EQ(first_calls + second_calls, 1);
    talker_->FireEvent(L"language-changed", "German");
    EXPECT_EQ(first_calls + second_calls, 2);
    EXPECT_TRUE(first_calls == 2 || second_calls == 2);
}

TEST_F(Events, AHandlerSubscribingDuringAFireIsCalledFromTheNextFire) {
    int added_calls = 0;
    int subscriber_calls = 0;
    const Value added = Counting(added_calls);
    On(talker_object_, u"language-changed", Value::Function([&](const auto&) {
           ++subscriber_calls;
           // The walk holds no lock while handlers run, so `on` does not block. The walk's list
           // was already taken, so the new listener waits for the next fire.
           EXPECT_NE(On(talker_object_, u"language-changed", added), u"");
           return Value();
       }));
    talker_->FireEvent(L"language-changed", "German");
    EXPECT_EQ(subscriber_calls, 1);
    EXPECT_EQ(added_calls, 0);
    talker_->FireEvent(L"language-changed", "German");
    EXPECT_EQ(subscriber_calls, 2);
    EXPECT_EQ(added_calls, 1);
}

TEST_F(Events, AFireInsideAFireWalksBothAndErasesAfterTheOuterOne) {
    std::u16string uuid;
    int calls = 0;
    uuid = On(talker_object_, u"language-changed", Value::Function([&](const auto&) {
                  if (++calls == 1) {
                      // The inner fire raises walks_ to 2 and calls this handler a second time,
                      // with calls 2 so it does nothing more. Back at walks_ 1, the removal only
                      // marks, and the outer walk's end erases the listener.
                      talker_->FireEvent(L"language-changed", "French");  // runs this handler again
                      EXPECT_TRUE(RemoveListener(talker_object_, uuid));
                  }
                  return Value();
              }));
    talker_->FireEvent(L"language-changed", "German");
    EXPECT_EQ(calls, 2);
    talker_->FireEvent(L"language-changed", "German");
    EXPECT_EQ(calls, 2);
}

TEST_F(Events, ListenersLeftAtDestructionAreReleased) {
    const std::size_t before = LiveValueCount();
    int calls = 0;
    On(talker_object_, u"language-changed", Counting(calls));
    On(talker_object_, u"language-changed", Value::Object());
    EXPECT_EQ(LiveValueCount(), before + 2);  // the listeners' copies only
    // The fixture's release destroys the object and checks nothing was left behind.
}

}  // namespace
