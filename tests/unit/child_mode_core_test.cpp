// The SysRq limit's decisions as tables: kernel.sysrq's values and their limits, each step's
// writes, who may hold the limit and why not, when a held session is lost, how often the
// journal hears of refusals, connection names, and the console keyboard modes taken back.
#include <gtest/gtest.h>

#include <linux/kd.h>

#include <optional>
#include <string>
#include <vector>

#include "child_mode/caller_check.h"
#include "child_mode/keyboard_mode.h"
#include "child_mode/refusal_log.h"
#include "child_mode/sysrq_setting.h"

// Checks the decisions by handing plain values to the functions and comparing what comes back, so
// no row needs a particular machine setting, login session or console. A setting read by
// parseSetting has a limit from limitFor, and enforce and giveBack both judge the current value
// against that limit: equal means the limit is still in force, different means something else
// wrote. The caller tests start from one allowed Caller and spoil it a fact at a time, and lossFor
// judges the same SessionFacts later, during a hold. RefusalLog carries state from call to call,
// so its steps depend on their order.
TEST(ChildModeSetting, ParsesTheKernelsIntsAndNothingElse) {
    struct Case {
        const char* text;
        // Empty means the text is refused. No int could stand for that, since 0 and -1 are
        // themselves valid settings.
        std::optional<int> value;
    };
    // The lowest int is written as -2147483647 - 1 because the literal 2147483648 does not fit an
    // int before the minus applies. 99999999999 would fit a 64-bit long, so parsing into a wider
    // type without a range check fails here.
    const Case cases[] = {
        {"438", 438},
        {"0", 0},
        {"1", 1},
        {"-1", -1},  // the kernel's "all", as a mask in two's complement
        {"-17", -17},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},  // beyond an int
        {"99999999999", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+16", std::nullopt},
        {" 16", std::nullopt},
        {"16 ", std::nullopt},
        {"0x10", std::nullopt},
        {"sixteen", std::nullopt},
        {"1-6", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseSetting(c.text), c.value);
    }
}

TEST(ChildModeSetting, TheLimitKeepsSyncAloneWhereTheMachineAllowsIt) {
    struct Case {
        int own;
        int limit;
    };
    // Sync is the bit of value 16, so the limit is own & 16, except that 1 is no mask but means
    // everything. 438 is 256 + 128 + 32 + 16 + 4 + 2 and keeps 16; 8 lacks the bit and gives 0,
    // since the limit must not grant what the machine forbids. -17 has every bit but 16 set, hence
    // 0.
    const Case cases[] = {
        {438, 16},            // Debian's: sync, remount, kill, reboot, ...
        {1, 16},              // every function
        {0, 0},               // none: not even sync comes
        {16, 16},             // sync alone
        {8, 0},               // debug dumps alone
        {176, 16},            // sync, reboot and nice-all
        {-1, 16},             // every bit set
        {-2, 16},  {-17, 0},  // every bit but sync's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.own);
        EXPECT_EQ(limitFor(c.own), c.limit);
    }
}

TEST(ChildModeSetting, ATakeOrLookSavesAndLimitsWhatSomethingElseWrote) {
    struct Case {
        const char* name;
        // Empty until a first take has saved the machine's own value.
        std::optional<int> saved;
        int current;
        int own;
        int limit;
        bool save;
        bool write;
        std::string message;
    };
    // With nothing saved, the current value becomes the own one. With 438 saved, reading 16 is the
    // limit at work: 438 stays the own value, as saving 16 would lose it. Any other reading, such
    // as 502, was written during the hold and replaces the saved value. A write is due only where
    // the current value differs from its limit: 502 must become 16, while 0 and 16 are their own
    // limits and stay.
    const Case cases[] = {
        {"the first take", std::nullopt, 438, 438, 16, true, true, ""},
        {"the first take of -1", std::nullopt, -1, -1, 16, true, true, ""},
        {"the first take of a safe value", std::nullopt, 16, 16, 16, true, false, ""},
        {"a take or look with the limit in force", 438, 16, 438, 16, false, false, ""},
        {"the limit of -1 in force", -1, 16, -1, 16, false, false, ""},
        {"a value written during the hold", 438, 502, 502, 16, true, true,
         "kernel.sysrq was set to 502: limited to 16 again, 502 is the machine's own"},
        {"-1 written during the hold", 438, -1, -1, 16, true, true,
         "kernel.sysrq was set to -1: limited to 16 again, -1 is the machine's own"},
        {"an administrator's 0", 438, 0, 0, 0, true, false,
         "kernel.sysrq was set to 0, which allows no more than sync: kept, and the machine's "
         "own"},
        {"16 over a saved 0", 0, 16, 16, 16, true, false,
         "kernel.sysrq was set to 16, which allows no more than sync: kept, and the machine's "
         "own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Enforcement step = enforce(c.saved, c.current);
        EXPECT_EQ(step.own, c.own);
        EXPECT_EQ(step.limit, c.limit);
        EXPECT_EQ(step.save, c.save);
        EXPECT_EQ(step.write, c.write);
        EXPECT_EQ(step.message, c.message);
    }
}

TEST(ChildModeSetting, TheLastEndGivesTheOwnValueBackUnlessSomethingElseWrote) {
    struct Case {
        int own;
        std::optional<int> current;
        bool write;
        std::string message;
    };
    // The own value goes back when the current one equals its limit or cannot be read. For own 438
    // the limit is 16, so 502 is somebody else's later choice and stays. Own 0 has the limit 0, so
    // the write is still asked for although it changes nothing.
    const Case cases[] = {
        {438, 16, true, "kernel.sysrq back to 438"},
        {-1, 16, true, "kernel.sysrq back to -1"},
        {0, 0, true, "kernel.sysrq back to 0"},
        {438, std::nullopt, true, "kernel.sysrq back to 438"},  // unreadable: own written
        {438, 502, false, "kernel.sysrq left at 502, the last value written by something else"},
        {438, -1, false, "kernel.sysrq left at -1, the last value written by something else"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const GiveBack step = giveBack(c.own, c.current);
        EXPECT_EQ(step.write, c.write);
        EXPECT_EQ(step.message, c.message);
    }
}

TEST(ChildModeSetting, AConnectionIsAPlainWordOfEveryFormSystemdHasUsed) {
    for (const char* name :
         {"3", "0-593-1000", "0-1-593-1000", "0-1-593_309-1000", "service", "A_z-09"}) {
        EXPECT_TRUE(isConnectionWord(name)) << name;
    }
    // 128 characters is the longest name accepted; the same name with one more must fail below.
    const std::string longest(128, '7');
    EXPECT_TRUE(isConnectionWord(longest));
    for (const std::string& name : {std::string(), longest + "7", std::string("../saved"),
                                    std::string("a b"), std::string("3;reboot"), std::string("3\n"),
                                    std::string("*"), std::string("3.1"), std::string("3/4")}) {
        EXPECT_FALSE(isConnectionWord(name)) << name;
    }
}

namespace {

// An active, local x11 session of user 1000, found for process 4242 of user 1000.
Caller allowedCaller() {
    Caller caller;
    caller.pid = 4242;
    caller.uid = 1000;
    caller.alive = true;
    // Filled by position, so remote (false) and active (true) would swap silently if the fields of
    // SessionFacts changed order. The first value says that a session was found; a default
    // SessionFacts stands for none.
    caller.session = {true, "3", "x11", "user", false, true, 1000, "active", 7};
    return caller;
}

}  // namespace

TEST(ChildModeCaller, OnlyAnActiveLocalGraphicalSessionOfTheCallersOwnUserHoldsTheLimit) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(Caller&);
        std::optional<RefusalKind> kind;
        std::string reason;
    };
    // Rows that change a single fact tie the refusal to that fact. The count is of connections
    // already held: three still allow another, four refuse it. The last row breaks two rules at
    // once to fix which one is reported.
    const Case cases[] = {
        {"x11", [](Caller&) {}, std::nullopt, ""},
        {"wayland", [](Caller& c) { c.session.type = "wayland"; }, std::nullopt, ""},
        {"online, not yet active in logind's state", [](Caller& c) { c.session.state = "online"; },
         std::nullopt, ""},
        {"three held", [](Caller& c) { c.holds = 3; }, std::nullopt, ""},
        {"a text console", [](Caller& c) { c.session.type = "tty"; }, RefusalKind::NotGraphical,
         "session 3 is not graphical (tty)"},
        {"no type", [](Caller& c) { c.session.type = ""; }, RefusalKind::NotGraphical,
         "session 3 is not graphical ()"},
        {"the greeter", [](Caller& c) { c.session.sessionClass = "greeter"; },
         RefusalKind::NotUsers, "session 3 is not a user's (greeter)"},
        {"the lock screen", [](Caller& c) { c.session.sessionClass = "lock-screen"; },
         RefusalKind::NotUsers, "session 3 is not a user's (lock-screen)"},
        {"remote", [](Caller& c) { c.session.remote = true; }, RefusalKind::Remote,
         "session 3 is remote"},
        {"inactive", [](Caller& c) { c.session.active = false; }, RefusalKind::Inactive,
         "session 3 is not active"},
        {"another uid's session", [](Caller& c) { c.session.uid = 1001; }, RefusalKind::OtherUser,
         "session 3 is not user 1000's"},
        {"root's connection to a user's session", [](Caller& c) { c.uid = 0; },
         RefusalKind::OtherUser, "session 3 is not user 0's"},
        {"closing", [](Caller& c) { c.session.state = "closing"; }, RefusalKind::Closing,
         "session 3 is closing"},
        {"no session", [](Caller& c) { c.session = SessionFacts{}; }, RefusalKind::NoSession,
         "process 4242 is in no login session"},
        {"a process that ended before the check ended", [](Caller& c) { c.alive = false; },
         RefusalKind::Ended, "process 4242 ended during the check"},
        {"a process of another pid namespace", [](Caller& c) { c.pid = 0; },
         RefusalKind::NotVisible, "the caller's process is in another pid namespace"},
        {"four held already", [](Caller& c) { c.holds = maxHoldsPerUser; }, RefusalKind::TooMany,
         "user 1000 holds 4 connections already"},
        // A refused session is refused for what it is, whatever its user holds.
        {"a text console with four held",
         [](Caller& c) {
             c.session.type = "tty";
             c.holds = 4;
         },
         RefusalKind::NotGraphical, "session 3 is not graphical (tty)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so one row's change cannot reach the next.
        Caller caller = allowedCaller();
        c.change(caller);
        const std::optional<Refusal> refusal = refusalFor(caller);
        // Must stop the test on a mismatch, because the kind of an allowed row is empty and is
        // dereferenced below.
        ASSERT_EQ(refusal.has_value(), c.kind.has_value());
        if (!refusal) continue;
        EXPECT_EQ(refusal->kind, *c.kind);
        EXPECT_EQ(refusal->reason, c.reason);
    }
}

TEST(ChildModeCaller, AReasonIsOnePlainLineOfAtMostAHundredBytes) {
    Caller caller = allowedCaller();
    caller.session.id = "3\nlimited";
    // Longer than the whole reason may be, so the text has to be cut as well as cleaned.
    caller.session.type = std::string(300, 'x') + "\n";
    const std::optional<Refusal> refusal = refusalFor(caller);
    ASSERT_TRUE(refusal);
    EXPECT_LE(refusal->reason.size(), reasonLimit);
    EXPECT_EQ(refusal->reason.find('\n'), std::string::npos) << refusal->reason;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // reason begins so. The newline in the id has become one '?', leaving the text on either side
    // intact.
    EXPECT_EQ(refusal->reason.rfind("session 3?limited is not graphical (xxx", 0), 0u)
        << refusal->reason;
    // Replacement goes byte by byte: the accented letter is two bytes in UTF-8, and with the tab
    // and the delete character that makes four '?'.
    EXPECT_EQ(plainText("caf\xc3\xa9\t\x7f", 100), "caf????");
}

TEST(ChildModeCaller, AHeldSessionIsLostWhenItClosesOrGoesAndKeptOtherwise) {
    SessionFacts session = allowedCaller().session;
    EXPECT_EQ(lossFor("3", session), std::nullopt);
    session.active = false;  // the user went to another console: still the user's session
    EXPECT_EQ(lossFor("3", session), std::nullopt);
    session.state = "closing";
    EXPECT_EQ(lossFor("3", session), "session 3 is closing");
    // Empty facts carry no id, which is why the held id is passed separately and can still be
    // named.
    EXPECT_EQ(lossFor("3", SessionFacts{}), "session 3 is gone");
}

TEST(ChildModeRefusals, TheJournalHearsOfEachUserAndKindOnceAMinute) {
    RefusalLog log;
    struct Step {
        double at;
        uid_t uid;
        RefusalKind kind;
        bool admitted;
        long skipped;  // when admitted
    };
    // The minute runs from the last admitted refusal of the same user and kind, not from the last
    // attempt: the one at 59.9 does not postpone the one at 60.0. That one reports 3, for 0.5, 1.0
    // and 59.9, and starts the count afresh, so 200.0 reports 1 for 60.5.
    const Step steps[] = {
        {0.0, 1000, RefusalKind::Inactive, true, 0},
        {0.5, 1000, RefusalKind::Inactive, false, 0},  // a holder's retries
        {1.0, 1000, RefusalKind::Inactive, false, 0},
        {1.0, 1000, RefusalKind::NoSession, true, 0},  // another kind
        {1.0, 1001, RefusalKind::Inactive, true, 0},   // another user
        {59.9, 1000, RefusalKind::Inactive, false, 0},
        {60.0, 1000, RefusalKind::Inactive, true, 3},  // a minute on, with the count
        {60.5, 1000, RefusalKind::Inactive, false, 0},
        {200.0, 1000, RefusalKind::Inactive, true, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at);
        // A count is never negative, so -1 shows up if an admitted refusal leaves it unset.
        long skipped = -1;
        EXPECT_EQ(log.admit(step.uid, step.kind, step.at, skipped), step.admitted);
        if (step.admitted) {
            EXPECT_EQ(skipped, step.skipped);
        }
    }
}

TEST(ChildModeKeyboard, TheKernelsOwnModesGetOffAndProgramsModesStay) {
    struct Case {
        int mode;
        bool off;
        const char* name;
    };
    // In K_XLATE and K_UNICODE the kernel turns keys into characters for the console itself. Raw
    // modes belong to a program reading the keys, K_OFF needs no change, and an unknown mode is
    // left alone.
    const Case cases[] = {
        {K_XLATE, true, "K_XLATE"},
        {K_UNICODE, true, "K_UNICODE"},
        {K_OFF, false, "K_OFF"},
        {K_RAW, false, "K_RAW"},
        {K_MEDIUMRAW, false, "K_MEDIUMRAW"},
        {42, false, "an unknown mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyboardNeedsOff(c.mode), c.off);
        EXPECT_STREQ(keyboardModeName(c.mode), c.name);
    }
}
