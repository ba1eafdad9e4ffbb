// Session facts from sd-login; a fact it cannot read keeps the default that refuses.
#include <systemd/sd-login.h>

#include <cstdlib>

#include "child_mode/session_lookup.h"

namespace {

// Calls an sd-login getter of one string and takes the string over; empty on an error. The
// getter runs before the string is read: as two arguments of one call, their order would be
// the compiler's.
template <typename Getter>
std::string taken(Getter get) {
    char* text = nullptr;
    const int result = get(&text);
    std::string value = result >= 0 && text != nullptr ? text : "";
    std::free(text);
    return value;
}

}  // namespace

SessionFacts SdLoginLookup::sessionOfProcess(pid_t pid) {
    const std::string session = taken([&](char** id) { return sd_pid_get_session(pid, id); });
    if (session.empty()) return {};
    return this->session(session);
}

SessionFacts SdLoginLookup::session(const std::string& id) {
    SessionFacts facts;
    facts.id = id;
    const char* session = id.c_str();
    facts.state = taken([&](char** text) { return sd_session_get_state(session, text); });
    if (facts.state.empty()) return facts;  // gone, or never there
    facts.found = true;
    facts.type = taken([&](char** text) { return sd_session_get_type(session, text); });
    facts.sessionClass = taken([&](char** text) { return sd_session_get_class(session, text); });
    facts.remote = sd_session_is_remote(id.c_str()) != 0;  // an error counts as remote
    facts.active = sd_session_is_active(id.c_str()) > 0;
    uid_t uid = 0;
    if (sd_session_get_uid(id.c_str(), &uid) >= 0) facts.uid = uid;
    unsigned vt = 0;
    if (sd_session_get_vt(id.c_str(), &vt) >= 0) facts.vt = vt;
    return facts;
}
