// The tests' stand-in for logind, read from its file.
#include "support/session_facts_file.h"

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

// Each question rereads the file through find, so an edit shows in the next answer. A process is
// matched by a line's first word and a session by its second; the first match wins, so the order
// of lines matters. Only delayed_ lasts between calls.
SessionFacts SessionFactsFile::sessionOfProcess(pid_t pid) {
    return find(std::to_string(pid), false);
}

SessionFacts SessionFactsFile::session(const std::string& id) {
    return find(id, true);
}

SessionFacts SessionFactsFile::find(const std::string& key, bool bySession) {
    std::ifstream file(path_);
    std::string line;
    SessionFacts fallback;
    bool hasFallback = false;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string who;
        std::string id;
        words >> who >> id;
        if (who == "delay") {
            if (!delayed_) usleep(static_cast<useconds_t>(std::lround(std::stod(id) * 1e6)));
            delayed_ = true;
            continue;
        }
        SessionFacts facts;
        std::string remote;
        std::string active;
        if (id != "-") {
            facts.id = id;
            words >> facts.type >> facts.sessionClass >> remote >> active >> facts.uid >>
                facts.state >> facts.vt;
            // A line with too few words leaves found false: it still answers for its pid, but is
            // passed over for a session id.
            facts.found = !words.fail();
            facts.remote = remote != "no";
            facts.active = active == "yes";
        }
        if (bySession ? (id == key && facts.found) : who == key) return facts;
        // Only kept here, since a later line may still name the pid itself.
        if (!bySession && who == "default" && !hasFallback) {
            fallback = facts;
            hasFallback = true;
        }
    }
    return bySession ? SessionFacts{} : fallback;
}
