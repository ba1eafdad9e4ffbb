// The SysRq holder's decisions: lines cut out of what the service wrote, the session's state
// through runs of answers, what its log says and when, and when the connection is dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_mode/hold.h"

namespace {

// One event of a run: a line from the service, its close, a failed connect (with its reason)
// or an answer that did not come in time.
struct Event {
    // Declares the type and the first member together, so an Event is written as its kind and then
    // its text.
    enum Kind { Line, Closed, CannotConnect, Unanswered } kind;
    // The service's line without its newline, or the reason a connect failed; empty for the other
    // two kinds.
    std::string text;
};
const Event closed{Event::Closed, ""};
const Event unanswered{Event::Unanswered, ""};
Event line(const std::string& text) {
    return {Event::Line, text};
}
Event cannotConnect(const std::string& why) {
    return {Event::CannotConnect, why};
}

const std::string noSocket = "cannot connect to /run/x.socket: No such file or directory";
// The log is compared as whole strings, so this wording must match the holder's to the letter.
std::string lacks(const std::string& reason) {
    return "no SysRq limit (" + reason + "); the Alt+SysRq keys work until it is in force";
}
std::string lost(const std::string& reason) {
    return "the SysRq limit was lost (" + reason + "); taking it again";
}
const std::string again = "the SysRq limit is in force again";

}  // namespace

TEST(ChildModeHold, TakesLinesAsTheyComeAndCutsARunWithoutANewline) {
    std::string pending = "limi";
    std::string line;
    EXPECT_FALSE(takeLine(pending, line));
    // One read may end a line and begin another: the finished one comes out without its newline,
    // and the rest waits in pending.
    pending += "ted\nlost: the ser";
    ASSERT_TRUE(takeLine(pending, line));
    EXPECT_EQ(line, "limited");
    EXPECT_FALSE(takeLine(pending, line));
    EXPECT_EQ(pending, "lost: the ser");
    // An empty line still counts as a line, so the return value, not the text, tells whether one
    // was taken.
    pending = "\n";
    ASSERT_TRUE(takeLine(pending, line));
    EXPECT_EQ(line, "");
    // A service that writes on and on without a newline is cut, a line at a time.
    pending = std::string(holdLineLimit + 3, 'x');
    ASSERT_TRUE(takeLine(pending, line));
    EXPECT_EQ(line.size(), holdLineLimit);
    EXPECT_EQ(pending, "xxx");
    // Bytes that would break the log's line come out as '?'.
    EXPECT_EQ(printable("refused: a\tb\x1b[2J\xc3\xa9"), "refused: a?b?[2J??");
    // Cleaning a text also caps its length, here by one character.
    EXPECT_EQ(printable(std::string(holdLineLimit + 1, 'x')).size(), holdLineLimit);
}

TEST(ChildModeHold, SaysEachChangeOfTheLimitOnceAndDropsWhatCannotHoldIt) {
    struct Run {
        const char* name;
        std::vector<Event> events;
        // Settled by the first event of the run and not said again: "limited" if that event
        // brought the limit, "unlimited" for anything else, even if the limit comes later.
        std::string firstWord;
        std::vector<std::string> log;
    };
    // The service's line is quoted whole in the log, its "refused: " included.
    const std::string inactive = "refused: session 3 is not active";
    // While without the limit, a reason is logged when it differs from the one just before, so a
    // close is told again after a refusal came between. A loss has its own line and does not count
    // as that earlier reason: of three closes after "limited", the first logs the loss, the second
    // the lack, the third nothing. The return is logged only after a lack was, so a loss mended at
    // the first try adds no line.
    const std::vector<Run> runs{
        {"limited at once: silent", {line("limited")}, "limited", {}},
        {"refused again and again, then accepted",
         {line(inactive), line(inactive), line(inactive), line("limited")},
         "unlimited",
         {lacks(inactive), again}},
        {"each new reason while without",
         {cannotConnect(noSocket), cannotConnect(noSocket), closed, line(inactive), closed,
          line("limited")},
         "unlimited",
         {lacks(noSocket), lacks("the service closed the connection"), lacks(inactive),
          lacks("the service closed the connection"), again}},
        {"lost as the service stops, its socket gone, then back",
         {line("limited"), line("lost: the service stops"), cannotConnect(noSocket),
          cannotConnect(noSocket), line("limited")},
         "limited",
         {lost("lost: the service stops"), lacks(noSocket), again}},
        {"lost and taken again at the first try: the loss's line alone",
         {line("limited"), closed, line("limited"), closed, line("limited")},
         "limited",
         {lost("the service closed the connection"), lost("the service closed the connection")}},
        {"lost, and the first try fails for the same reason: still told",
         {line("limited"), closed, closed, closed, line("limited")},
         "limited",
         {lost("the service closed the connection"), lacks("the service closed the connection"),
          again}},
        {"lost, and the first try unanswered",
         {line("limited"), closed, unanswered, line("limited")},
         "limited",
         {lost("the service closed the connection"),
          lacks("no answer from the service within 5 seconds"), again}},
        {"an answer late, then the limit",
         {unanswered, line("limited")},
         "unlimited",
         {lacks("no answer from the service within 5 seconds"), again}},
        {"anything but lost: while held changes nothing",
         {line("limited"), line("limited"), line("refused: no"), line("what?"), unanswered},
         "limited",
         {}},
        {"an answer it does not know",
         {line("LIMITED"), line("limited ")},
         "unlimited",
         {lacks("an answer it does not know: LIMITED"),
          lacks("an answer it does not know: limited ")}},
        {"lost: before any limit",
         {line("lost: the session ends")},
         "unlimited",
         {lacks("lost: the session ends")}},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        // Each run needs a new state, since the first word and the last reason are remembered
        // between events.
        HoldState state;
        std::string firstWord;
        std::vector<std::string> log;
        for (const Event& event : run.events) {
            HoldStep step;
            switch (event.kind) {
                case Event::Line:
                    step = state.line(event.text);
                    break;
                case Event::Closed:
                    step = state.closed();
                    break;
                case Event::CannotConnect:
                    step = state.cannotConnect(event.text);
                    break;
                case Event::Unanswered:
                    step = state.unanswered();
                    break;
            }
            // An empty word or log line means that this event gives nothing to say.
            if (!step.firstWord.empty()) {
                EXPECT_TRUE(firstWord.empty()) << "a second first word: " << step.firstWord;
                firstWord = step.firstWord;
            }
            if (!step.logLine.empty()) log.push_back(step.logLine);
            // The connection goes with every lack but a late answer, which may still come;
            // the limit holds only while its connection stays.
            const bool lacking = !step.limited;
            // Checked after every event, also while the limit is held: an unanswered wait then
            // must neither end the limit nor drop the connection.
            EXPECT_EQ(step.drop, lacking && event.kind != Event::Unanswered) << event.text;
        }
        // Also catches a run that never gave a first word, which the check inside the loop cannot
        // see.
        EXPECT_EQ(firstWord, run.firstWord);
        // Compares order and number too, so a repeated line fails as surely as a missing one.
        EXPECT_EQ(log, run.log);
    }
}
