// Session facts from sd-login; a fact it cannot read keeps the default that refuses.
#include <systemd/sd-login.h>

#include <cstdlib>

#include "child_mode/session_lookup.h"

namespace {

// A string that sd-login allocated, taken over; empty on an error.
std::string taken(int result, char* text) {
    std::string value = result >= 0 && text != nullptr ? text : "";
    std::free(text);
    return value;
}

}  // namespace

SessionFacts SdLoginLookup::sessionOfProcess(pid_t pid) {
    char* id = nullptr;
    const std::string session = taken(sd_pid_get_session(pid, &id), id);
    if (session.empty()) return {};
    return this->session(session);
}

SessionFacts SdLoginLookup::session(const std::string& id) {
    SessionFacts facts;
    facts.id = id;
    char* text = nullptr;
    facts.state = taken(sd_session_get_state(id.c_str(), &text), text);
    if (facts.state.empty()) return facts;  // gone, or never there
    facts.found = true;
    text = nullptr;
    facts.type = taken(sd_session_get_type(id.c_str(), &text), text);
    text = nullptr;
    facts.sessionClass = taken(sd_session_get_class(id.c_str(), &text), text);
    facts.remote = sd_session_is_remote(id.c_str()) != 0;  // an error counts as remote
    facts.active = sd_session_is_active(id.c_str()) > 0;
    uid_t uid = 0;
    if (sd_session_get_uid(id.c_str(), &uid) >= 0) facts.uid = uid;
    unsigned vt = 0;
    if (sd_session_get_vt(id.c_str(), &vt) >= 0) facts.vt = vt;
    return facts;
}
