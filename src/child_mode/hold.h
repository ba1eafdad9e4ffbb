// The decisions of fennimop-child-mode-hold, the session's end of its SysRq limit, on plain
// values: what a line from the service means, what the session's log says and when, and
// when the holder drops its connection to try again.
#pragma once

#include <cstddef>
#include <string>

// Seconds between two tries while the session is without the limit.
constexpr double holdRetrySeconds = 0.5;
// Seconds a connection may stay unanswered before the session counts as without the limit
// (the service answers in microseconds; the script waits 10 s for the first word).
constexpr double holdAnswerSeconds = 5.0;
// Seconds the end waits for the service's close, which comes once the machine's value is back.
constexpr double holdCloseSeconds = 5.0;
// The longest line taken from the service; a longer one is cut there and counts as one line.
constexpr size_t holdLineLimit = 200;

// The service's first line once the limit is in force for the connection.
const std::string limitedLine = "limited";

// Takes the next line (without its newline) out of what was read so far; false while no whole
// line is there. A run of holdLineLimit bytes without a newline is taken as a line.
bool takeLine(std::string& pending, std::string& line);

// A line from the service made fit for one line of the log: every byte outside printable
// ASCII becomes '?', and it is cut at holdLineLimit bytes.
std::string printable(const std::string& line);

// What the holder does after one event.
struct HoldStep {
    std::string logLine;    // one line for the session's log, without writer or newline
    std::string firstWord;  // "limited" or "unlimited", only in the step that first knows it
    bool drop = false;      // close the connection and connect again after holdRetrySeconds
    bool limited = false;   // the limit in force after this step
};

// The session's state as the service's answers tell it, from the holder's start on. The log
// gets a line when the session is without the limit, with each new reason while it lacks it,
// when it loses the limit ("taking it again") and when it has it again after a lack; never for
// the same state and reason twice, so a service that refuses every 0.5 s is told once. A loss
// taken back at the first try (a service restarted) is the loss's line alone; a first try
// that fails is told whatever its reason, so that the log never leaves a lack untold.
class HoldState {
  public:
    // A complete line from the service: "limited", "refused: REASON" or "lost: REASON". After
    // "limited", only "lost: ..." changes anything (a later line of another kind is dropped).
    HoldStep line(const std::string& text);
    // The service closed the connection, or it failed.
    HoldStep closed();
    // No connection could be made; why is the reason, as "cannot connect to PATH: ERROR".
    HoldStep cannotConnect(const std::string& why);
    // The connection has stayed unanswered for holdAnswerSeconds; it is kept.
    HoldStep unanswered();

  private:
    enum class State {
        Unknown,   // no outcome yet
        Limited,   // in force
        Retaking,  // lost, and the first try to take it again under way
        Lacking,   // without it, told so
    };

    HoldStep held();
    HoldStep gotLimit();
    HoldStep lack(const std::string& reason, bool drop);

    State state_ = State::Unknown;
    std::string reason_;  // why the limit lacks, while it does
};
