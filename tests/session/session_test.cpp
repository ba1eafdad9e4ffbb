// The child-proof session end to end: the installed fennimop-session started on an X server
// of its own as a display manager starts a session (the server first, then the session with
// DISPLAY set), with the real openbox and the installed profile, driven through XTest.
#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "session/key_roles.h"
#include "session/keymap_keeper.h"
#include "support/installed_session.h"
#include "support/stand_in_service.h"
#include "support/x_session.h"

namespace {

constexpr int monitorWidth = 1024;
constexpr int monitorHeight = 768;

const Installation& installation() {
    static const Installation installed;
    return installed;
}

// The SysRq limit, in force for every session here: child_mode_test is about it.
const StandInService& sysrqService() {
    static const StandInService service("/tmp/fennimop-session-test-" + std::to_string(getpid()) +
                                        ".socket");
    return service;
}

// The file name of the program that a process runs, from its command line.
std::string programName(pid_t pid) {
    const std::string commandLine = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string program = commandLine.substr(0, commandLine.find('\0'));
    return program.substr(program.rfind('/') + 1);
}

// The server's escape keys by keysym name, as xkbcomp writes them: console switching, server
// killing, grab breaking and video-mode switching.
const std::vector<std::string> escapeKeysyms{"XF86Switch_VT_", "Terminate_Server",
                                             "XF86Ungrab",     "XF86ClearGrab",
                                             "XF86Next_VMode", "XF86Prev_VMode"};

// Adds a master device pair (a pointer and a keyboard, each with its XTEST slave), the
// tests' stand-in for a keyboard plugged in later, and waits until the server has it.
void addMaster(Display* display, const char* name) {
    XIAddMasterInfo add{};
    add.type = XIAddMaster;
    add.name = const_cast<char*>(name);
    add.send_core = True;
    add.enable = True;
    XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
    XSync(display, False);
}

// Every keyboard device of the server, masters and slaves: id and name.
std::vector<std::pair<int, std::string>> keyboards(Display* display) {
    std::vector<std::pair<int, std::string>> found;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        for (int c = 0; c < devices[i].num_classes; ++c) {
            if (devices[i].classes[c]->type == XIKeyClass) {
                found.emplace_back(devices[i].deviceid, devices[i].name);
                break;
            }
        }
    }
    XIFreeDeviceInfo(devices);
    return found;
}

// The escape keysyms and actions on any level of any key of one device's keymap, read
// through XKB: console switching, server killing and the server's private actions.
int escapeKeysOn(Display* display, int device) {
    XkbDescPtr keymap =
        XkbGetMap(display, XkbKeySymsMask | XkbKeyActionsMask, static_cast<unsigned int>(device));
    if (keymap == nullptr) return -1;
    std::vector<KeySym> escapes;
    for (const std::string& name : escapeKeysyms) {
        if (name.back() != '_') escapes.push_back(XStringToKeysym(name.c_str()));
    }
    for (int n = 1; n <= 12; ++n) {
        escapes.push_back(XStringToKeysym(("XF86Switch_VT_" + std::to_string(n)).c_str()));
    }
    int found = 0;
    for (int key = keymap->min_key_code; key <= keymap->max_key_code; ++key) {
        const auto code = static_cast<KeyCode>(key);
        const KeySym* syms = XkbKeySymsPtr(keymap, code);
        for (int i = 0; i < XkbKeyNumSyms(keymap, code); ++i) {
            found += static_cast<int>(std::count(escapes.begin(), escapes.end(), syms[i]));
        }
        if (!XkbKeyHasActions(keymap, code)) continue;
        const XkbAction* actions = XkbKeyActionsPtr(keymap, code);
        for (int i = 0; i < XkbKeyNumActions(keymap, code); ++i) {
            const unsigned char type = actions[i].type;
            if (type == XkbSA_Terminate || type == XkbSA_SwitchScreen ||
                type == XkbSA_XFree86Private) {
                ++found;
            }
        }
    }
    XkbFreeKeyboard(keymap, 0, True);
    return found;
}

// The escape keys on all keyboard devices together; -1 when a keymap cannot be read.
int escapeKeysOnAnyKeyboard(Display* display) {
    int found = 0;
    for (const auto& device : keyboards(display)) {
        const int on = escapeKeysOn(display, device.first);
        if (on < 0) return -1;
        found += on;
    }
    return found;
}

// The id of the device of this name, or -1.
int deviceNamed(Display* display, const std::string& name) {
    for (const auto& [id, found] : keyboards(display)) {
        if (found == name) return id;
    }
    return -1;
}

// A key's keysym at the first level of its first group on one keyboard.
KeySym firstKeysym(Display* display, int device, int key) {
    XkbDescPtr keymap = XkbGetMap(display, XkbKeySymsMask, static_cast<unsigned int>(device));
    if (keymap == nullptr) return NoSymbol;
    const KeySym found = XkbKeySymEntry(keymap, static_cast<KeyCode>(key), 0, 0);
    XkbFreeKeyboard(keymap, 0, True);
    return found;
}

// Puts a console switch on F1 through the keyboard's compat map: an interpretation that the
// server applies whenever it computes a key's actions from its keysyms, as it does after every
// write of a keymap, the guard's own too. So the guard cannot clear that keyboard.
bool switchConsoleOnF1(Display* display, int device) {
    XkbDescPtr keymap = XkbGetMap(display, 0, static_cast<unsigned int>(device));
    if (keymap == nullptr) return false;
    bool written = false;
    if (XkbGetCompatMap(display, XkbSymInterpMask, keymap) == Success) {
        XkbSymInterpretRec f1{};
        f1.sym = XK_F1;
        f1.match = XkbSI_AnyOfOrNone;
        f1.mods = 0xff;
        XkbAction toConsole{};
        toConsole.screen.type = XkbSA_SwitchScreen;
        XkbSASetScreen(&toConsole.screen, 1);
        std::memcpy(&f1.act, &toConsole, sizeof f1.act);
        XkbCompatMapPtr compat = keymap->compat;
        if (XkbAllocCompatMap(keymap, XkbSymInterpMask, compat->num_si + 1U) == Success) {
            compat->sym_interpret[compat->num_si++] = f1;
            written = XkbSetCompatMap(display, XkbSymInterpMask, keymap, True);
        }
    }
    XSync(display, False);
    XkbFreeKeyboard(keymap, 0, True);
    return written;
}

// Keys by their evdev key codes, as Xvfb's keymaps number them, whatever the layout puts on
// them: the US keyboard's letters by place, and both sides' modifiers.
namespace code {
constexpr unsigned int q = 24;  // AD01
constexpr unsigned int t = 28;  // AD05
constexpr unsigned int y = 29;  // AD06
constexpr unsigned int u = 30;  // AD07
constexpr unsigned int i = 31;  // AD08
constexpr unsigned int x = 53;  // AB02
constexpr unsigned int controlLeft = 37;
constexpr unsigned int altLeft = 64;
constexpr unsigned int shiftLeft = 50;
constexpr unsigned int controlRight = 105;
constexpr unsigned int altRight = 108;  // AltGr on many layouts
constexpr unsigned int shiftRight = 62;
}  // namespace code

// Sets the layout of the server's keymap as a display manager does before the session.
void setLayout(const XSession& x, const std::string& layout) {
    outputOf("DISPLAY=" + x.displayName() + " setxkbmap -layout '" + layout + "'");
}

// Narrows the core keyboard's key type of this name to its first two levels, in a write of the
// types alone. The server takes it without narrowing the keys of that type, which keep their
// keysyms and actions beyond the type's levels: so Debian 13's xkb-data leaves the keypad's *
// under srvrkeys:none. Debian 12's xkbcomp fits every key to its type, so no keymap file can
// give the server such a key there. The keys of that type, or an empty list when it fails.
std::vector<int> narrowKeyType(Display* display, const char* name) {
    XkbDescPtr keymap =
        XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, static_cast<unsigned>(XkbUseCoreKbd));
    std::vector<int> keys;
    if (keymap == nullptr) return keys;
    int narrowed = -1;
    if (XkbGetNames(display, XkbKeyTypeNamesMask, keymap) == Success) {
        for (int t = 0; t < keymap->map->num_types; ++t) {
            XkbKeyTypePtr type = &keymap->map->types[t];
            char* typeName = XGetAtomName(display, type->name);
            const bool wanted = typeName != nullptr && std::string(typeName) == name;
            if (typeName != nullptr) XFree(typeName);
            if (!wanted || type->num_levels <= 2) continue;
            int kept = 0;
            for (int e = 0; e < type->map_count; ++e) {
                if (type->map[e].level < 2) {
                    type->map[kept] = type->map[e];
                    if (type->preserve != nullptr) type->preserve[kept] = type->preserve[e];
                    ++kept;
                }
            }
            type->map_count = static_cast<unsigned char>(kept);
            type->num_levels = 2;
            narrowed = t;
        }
    }
    for (int key = keymap->min_key_code; key <= keymap->max_key_code && narrowed >= 0; ++key) {
        const auto code = static_cast<KeyCode>(key);
        if (XkbKeyNumGroups(keymap, code) > 0 && XkbKeyKeyTypeIndex(keymap, code, 0) == narrowed) {
            keys.push_back(key);
        }
    }
    if (narrowed < 0 || !XkbSetMap(display, XkbKeyTypesMask, keymap)) keys.clear();
    XSync(display, False);
    XkbFreeKeyboard(keymap, 0, True);
    return keys;
}

// A key's width and its first group's type's levels in a keyboard's keymap.
std::pair<int, int> keyWidthAndLevels(Display* display, int device, int key) {
    XkbDescPtr keymap =
        XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, static_cast<unsigned int>(device));
    if (keymap == nullptr) return {-1, -1};
    const auto code = static_cast<KeyCode>(key);
    const std::pair<int, int> found{XkbKeyGroupsWidth(keymap, code),
                                    XkbKeyKeyType(keymap, code, 0)->num_levels};
    XkbFreeKeyboard(keymap, 0, True);
    return found;
}

}  // namespace

class Session : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(installation().ok()) << "cmake --install failed"; }

    // The X server alone, as a display manager starts it before the session.
    void startServer(int monitors = 1) {
        x = std::make_unique<XSession>(monitorWidth, monitorHeight, false, monitors);
        ASSERT_NE(x->display(), nullptr);
    }
    // The session script, with environment settings put in front through env(1).
    std::unique_ptr<RunningProgram> runSession(const std::vector<std::string>& environment = {}) {
        std::vector<std::string> args = plainCrashes();
        args.push_back("FENNIMOP_CHILD_MODE_SOCKET=" + sysrqService().path());
        args.insert(args.end(), environment.begin(), environment.end());
        args.push_back(installation().script());
        return std::make_unique<RunningProgram>(*x, "env", args);
    }
    // Starts the session and waits until the toy is full screen and has the focus; returns
    // the seconds that took.
    double startSession(const std::vector<std::string>& environment = {}) {
        const double start = monotonicSeconds();
        session = runSession(environment);
        window = x->waitForWindow("Fennimop", safetyNetSeconds);
        EXPECT_NE(window, 0u) << "no window titled Fennimop";
        waitUntil(safetyNetSeconds * timeoutScale(),
                  [&] { return fullScreen() && x->hasFocus(window); });
        return monotonicSeconds() - start;
    }

    bool fullScreen() const {
        int width = 0;
        int height = 0;
        x->windowSize(window, width, height);
        return width == monitorWidth && height == monitorHeight;
    }

    // The mapped children of the root window that show on the screen: the toy's frame alone
    // while all is well. openbox keeps a window of its own mapped off the screen, 1 x 1 at
    // -100, -100, for other clients to find it by.
    std::vector<Window> mappedTopLevels() const {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        std::vector<Window> mapped;
        if (XQueryTree(x->display(), DefaultRootWindow(x->display()), &root, &parent, &children,
                       &count) == 0) {
            return mapped;
        }
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(x->display(), children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable && attributes.x + attributes.width > 0 &&
                attributes.y + attributes.height > 0 && attributes.x < x->width() &&
                attributes.y < x->height()) {
                mapped.push_back(children[i]);
            }
        }
        if (children != nullptr) XFree(children);
        return mapped;
    }

    // The root window's child that holds the toy's window (openbox's frame around it).
    Window topLevelOfToy() const {
        Window w = window;
        while (true) {
            Window root = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(x->display(), w, &root, &parent, &children, &count) == 0) return 0;
            if (children != nullptr) XFree(children);
            if (parent == root) return w;
            w = parent;
        }
    }

    // The toy still runs, full screen and focused, and nothing else is on the screen.
    void expectToyAlone() {
        ASSERT_TRUE(session->alive()) << "the session ended";
        XWindowAttributes attributes{};
        ASSERT_NE(XGetWindowAttributes(x->display(), window, &attributes), 0)
            << "the toy's window is gone";
        EXPECT_EQ(attributes.map_state, IsViewable);
        EXPECT_TRUE(fullScreen());
        EXPECT_TRUE(x->hasFocus(window));
        const std::vector<Window> mapped = mappedTopLevels();
        EXPECT_EQ(mapped.size(), 1u) << "other windows are mapped";
        EXPECT_EQ(mapped.empty() ? 0 : mapped.front(), topLevelOfToy());
    }

    // Presses the keys in order and releases them in the reverse order, as a hand does.
    void chord(const std::vector<unsigned long>& keysyms) const {
        for (const unsigned long k : keysyms) x->pressKey(k);
        for (auto k = keysyms.rbegin(); k != keysyms.rend(); ++k) x->releaseKey(*k);
    }
    // The same by key code, through XTest.
    void chordCodes(const std::vector<unsigned int>& codes) const {
        for (const unsigned int c : codes) pressCode(c, true);
        for (auto c = codes.rbegin(); c != codes.rend(); ++c) pressCode(*c, false);
    }
    void pressCode(unsigned int keycode, bool press) const {
        XTestFakeKeyEvent(x->display(), keycode, press ? True : False, CurrentTime);
        XSync(x->display(), False);
    }
    // Steps of the parent's sequence at a hand's pace, well within the three seconds that
    // each step has.
    static constexpr double stepPause = 0.3;
    void advance(const std::vector<std::vector<unsigned long>>& sequence,
                 double pause = stepPause) const {
        for (const auto& step : sequence) {
            chord(step);
            x->sleepSeconds(pause);
        }
    }
    // Steps pressed one after another, then time for the guard to take them.
    void pressAll(const std::vector<std::vector<unsigned long>>& sequence) const {
        for (const auto& step : sequence) chord(step);
        x->sleepSeconds(0.6);
    }

    // The toy has handled the events that came before: it handles its queue before it draws.
    void letToyCatchUp() {
        const long drawn = x->drawCount();
        EXPECT_TRUE(x->waitForDrawing(drawn + 2, safetyNetSeconds)) << "the toy stopped drawing";
    }

    // openbox has handled every event that came before.
    void letWindowManagerCatchUp() {
        EXPECT_TRUE(x->waitForWindowManager()) << "openbox does not answer";
    }

    // The guard has taken every event that came before: it answers the server's rules, written
    // to the root window now, with the session's, and takes events in order.
    void letGuardCatchUp() const {
        Display* d = x->display();
        const Atom rules = XInternAtom(d, "_XKB_RULES_NAMES", False);
        const std::string serverRules("evdev\0pc105\0us\0\0terminate:ctrl_alt_bksp\0", 40);
        XChangeProperty(d, DefaultRootWindow(d), rules, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(serverRules.data()),
                        static_cast<int>(serverRules.size()));
        XSync(d, False);
        EXPECT_TRUE(waitUntil(safetyNetSeconds, [&] {
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            const bool read =
                XGetWindowProperty(d, DefaultRootWindow(d), rules, 0, 1024, False, XA_STRING, &type,
                                   &format, &items, &after, &data) == Success &&
                data != nullptr;
            const std::string names = read ? std::string(reinterpret_cast<char*>(data), items) : "";
            if (data != nullptr) XFree(data);
            return read && names != serverRules;
        })) << "the guard does not answer";
    }

    // A process of the session, a child of the script, by its program's name.
    pid_t sessionChild(const std::string& program) const {
        for (const pid_t child : childrenOf(session->pid())) {
            if (programName(child) == program) return child;
        }
        return -1;
    }
    pid_t toyPid() const { return sessionChild("fennimop"); }

    // The symbols section of a keyboard device's keymap, as xkbcomp writes it.
    std::string keySymbols(int device) const {
        const std::string keymap = outputOf("xkbcomp -w0 -i " + std::to_string(device) + " -xkb " +
                                            x->displayName() + " - 2>/dev/null");
        const size_t symbols = keymap.find("xkb_symbols");
        return symbols == std::string::npos ? std::string() : keymap.substr(symbols);
    }
    // No keyboard device has a key that escapes the session.
    void expectNoEscapeKeys() const {
        const auto devices = keyboards(x->display());
        ASSERT_GE(devices.size(), 3u) << "the core keyboard, its XTEST keyboard and Xvfb's";
        for (const auto& [id, name] : devices) {
            SCOPED_TRACE(name);
            const std::string symbols = keySymbols(id);
            ASSERT_FALSE(symbols.empty());
            for (const std::string& escape : escapeKeysyms) {
                EXPECT_EQ(symbols.find(escape), std::string::npos) << escape << " is on a key";
            }
        }
    }

    // Waits for the session to end; its wait status, or -1 when it did not within the
    // timeout. secondsTaken gets the time it took.
    int waitForSessionEnd(double timeoutSeconds, double* secondsTaken = nullptr) {
        const double start = monotonicSeconds();
        int status = 0;
        const bool ended = session->waitForExit(timeoutSeconds, status);
        if (secondsTaken != nullptr) *secondsTaken = monotonicSeconds() - start;
        return ended ? status : -1;
    }

    // Types the parent's sequence, each step at the given pace; the session must end with
    // status 0.
    void endThroughTheParentsSequence(double pause = stepPause) {
        advance({parentSequence.begin(), parentSequence.end() - 1}, pause);
        chord(parentSequence.back());
        const int status = waitForSessionEnd(safetyNetSeconds);
        ASSERT_NE(status, -1) << "the session still runs";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    // What the session wrote on stderr, but for the guard's line that the parent ended it.
    std::string saidBesidesTheWayOut() const {
        std::string said = session->capturedStderr();
        if (const size_t at = said.find(parentEndedLine); at != std::string::npos)
            said.erase(at, parentEndedLine.size());
        return said;
    }

    // Nothing of the session is left on the server: no window manager and no window.
    void expectServerBare() {
        Display* d = x->display();
        EXPECT_EQ(XGetSelectionOwner(d, XInternAtom(d, "WM_S0", False)), 0u)
            << "a window manager still runs";
        EXPECT_TRUE(mappedTopLevels().empty()) << "windows are left on the screen";
    }

    std::unique_ptr<XSession> x;
    std::unique_ptr<RunningProgram> session;
    Window window = 0;
};

TEST_F(Session, StartsSilentFullScreenAloneWithoutTheServersEscapeKeysAndWithTheScreenOn) {
    startServer();
    const std::string display = "DISPLAY=" + x->displayName() + " ";
    // The server as a parent may have set it up: Ctrl+Alt+Backspace kills it, and the
    // default keymap's Ctrl+Alt+F1...F12 switch to a console, Ctrl+Alt+KP_Add and
    // KP_Subtract change the video mode.
    outputOf(display + "setxkbmap -option terminate:ctrl_alt_bksp");
    const std::string before = keySymbols(XkbUseCoreKbd);
    for (const char* escape : {"XF86Switch_VT_1", "Terminate_Server", "XF86Next_VMode"}) {
        ASSERT_NE(before.find(escape), std::string::npos) << escape;
    }

    const double seconds = startSession();
    std::cout << "full screen and focused " << seconds << " s after the session started\n";
    expectToyAlone();

    // The keymap of every keyboard: no key switches to a console, kills the server, breaks
    // grabs or changes the video mode, and the layout is as it was.
    expectNoEscapeKeys();
    const std::string after = keySymbols(XkbUseCoreKbd);
    for (const char* action : {"SwitchScreen", "Terminate(", "Private("}) {
        EXPECT_EQ(after.find(action), std::string::npos) << action << " is still on a key";
    }
    const std::string query = outputOf(display + "setxkbmap -query");
    EXPECT_NE(query.find("layout:     us"), std::string::npos) << query;
    EXPECT_NE(query.find("srvrkeys:none"), std::string::npos) << query;
    EXPECT_EQ(query.find("terminate:"), std::string::npos) << query;

    // No screen saver and no blanking; Xvfb has no DPMS to switch off.
    const std::string settings = outputOf(display + "xset q");
    EXPECT_NE(settings.find("timeout:  0 "), std::string::npos) << settings;
    EXPECT_NE(settings.find("prefer blanking:  no"), std::string::npos) << settings;
    EXPECT_TRUE(settings.find("DPMS is Disabled") != std::string::npos ||
                settings.find("Server does not have the DPMS Extension") != std::string::npos)
        << settings;

    // openbox binds no key and no button: every one of them is the toy's.
    const std::string profile = readFile(installation().profile());
    ASSERT_NE(profile.find("<openbox_config"), std::string::npos) << installation().profile();
    for (const char* binding : {"<keybind", "<mousebind", "<action"}) {
        EXPECT_EQ(profile.find(binding), std::string::npos) << "the profile has " << binding;
    }

    // No logind in reach here (systemd-inhibit fails to reach it), and the session said
    // nothing about it.
    EXPECT_EQ(session->capturedStdout(), "");
    EXPECT_EQ(session->capturedStderr(), "");
}

TEST_F(Session, NoKeyOrPalmSlapLeavesTheToyAndEveryKeyReachesIt) {
    struct Attempt {
        const char* name;
        std::vector<unsigned long> keys;  // pressed in order, released in reverse
    };
    const std::vector<Attempt> attempts{
        {"Alt+F4", {XK_Alt_L, XK_F4}},
        {"Alt+Tab", {XK_Alt_L, XK_Tab}},
        {"Alt+Shift+Tab", {XK_Alt_L, XK_Shift_L, XK_Tab}},
        {"Alt+Escape", {XK_Alt_L, XK_Escape}},
        {"Super", {XK_Super_L}},
        {"Super+D", {XK_Super_L, XK_d}},
        {"Super+E", {XK_Super_L, XK_e}},
        {"Super+Tab", {XK_Super_L, XK_Tab}},
        {"Alt+Space", {XK_Alt_L, XK_space}},
        {"Alt+F1", {XK_Alt_L, XK_F1}},
        {"Alt+F2", {XK_Alt_L, XK_F2}},
        {"Ctrl+Escape", {XK_Control_L, XK_Escape}},
        {"Ctrl+Alt+Left", {XK_Control_L, XK_Alt_L, XK_Left}},
        {"Ctrl+Alt+Right", {XK_Control_L, XK_Alt_L, XK_Right}},
        {"Ctrl+Alt+Up", {XK_Control_L, XK_Alt_L, XK_Up}},
        {"Ctrl+Alt+Down", {XK_Control_L, XK_Alt_L, XK_Down}},
        {"Ctrl+Alt+T", {XK_Control_L, XK_Alt_L, XK_t}},
        {"Ctrl+Alt+Delete", {XK_Control_L, XK_Alt_L, XK_Delete}},
        {"Ctrl+Alt+F1", {XK_Control_L, XK_Alt_L, XK_F1}},
        {"Ctrl+Alt+F2", {XK_Control_L, XK_Alt_L, XK_F2}},
        {"Ctrl+Alt+F7", {XK_Control_L, XK_Alt_L, XK_F7}},
        {"Ctrl+Alt+Backspace", {XK_Control_L, XK_Alt_L, XK_BackSpace}},
        {"Print", {XK_Print}},
        {"Alt+Print", {XK_Alt_L, XK_Print}},
        {"power", {XF86XK_PowerOff}},
        {"sleep", {XF86XK_Sleep}},
        {"suspend", {XF86XK_Suspend}},
        {"media", {XF86XK_AudioPlay, XF86XK_AudioRaiseVolume, XF86XK_AudioMute, XF86XK_WWW}},
        // Palm-slaps: neighbouring keys at once, modifiers and Super among them.
        {"left palm", {XK_Control_L, XK_Super_L, XK_Alt_L, XK_space, XK_c, XK_v, XK_b}},
        {"left fingers", {XK_Shift_L, XK_Caps_Lock, XK_a, XK_s, XK_d, XK_f, XK_Tab}},
        {"right palm", {XK_Alt_R, XK_Super_R, XK_Menu, XK_Control_R, XK_Left, XK_Down}},
        {"top row", {XK_Escape, XK_F1, XK_F2, XK_F3, XK_F4, XK_grave, XK_1, XK_2}},
        {"near the way out", {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_Super_L, XK_q, XK_w, XK_a}},
        {"right corner", {XK_Control_R, XK_Alt_R, XK_Delete, XK_BackSpace, XK_Return, XK_End}},
    };
    startServer();
    startSession();
    expectToyAlone();
    x->watchKeyPresses(window);
    x->watchDrawing(window);
    int expected = 0;
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.name);
        chord(attempt.keys);
        expected += static_cast<int>(attempt.keys.size());
        letToyCatchUp();
        expectToyAlone();
        // Every key went to the toy's window, none to the window manager.
        EXPECT_TRUE(waitUntil(safetyNetSeconds * timeoutScale(),
                              [&] { return x->keyPressesSeen() >= expected; }));
        EXPECT_EQ(x->keyPressesSeen(), expected);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(session->capturedStderr(), "");
}

// Every button, clicked and dragged, on the toy's monitor and on the second one beside it,
// where only the root window shows, alone and with each modifier held, as window managers
// bind menus and window moves to them. Looked at after each click and each drag, since a
// later press could close a menu that an earlier one opened.
TEST_F(Session, NoClickWheelOrDragOnEitherMonitorLeavesTheToy) {
    startServer(2);
    startSession();
    expectToyAlone();
    x->watchDrawing(window);
    const int w = monitorWidth;
    const int h = monitorHeight;
    // Full screen is the left monitor, just that: the toy at its top-left corner.
    int toyX = -1;
    int toyY = -1;
    Window child = 0;
    XTranslateCoordinates(x->display(), window, DefaultRootWindow(x->display()), 0, 0, &toyX, &toyY,
                          &child);
    ASSERT_EQ(toyX, 0);
    ASSERT_EQ(toyY, 0);
    // Corners, edges and centres of the toy's monitor and of the second one to its right.
    std::vector<ScreenPoint> places;
    for (const int left : {0, w}) {
        for (const int px : {0, w / 2, w - 1}) {
            for (const int py : {0, h / 2, h - 1}) places.push_back({left + px, py});
        }
    }
    const std::pair<const char*, unsigned long> modifiers[] = {
        {"no modifier", 0},    {"Ctrl", XK_Control_L}, {"Alt", XK_Alt_L},
        {"Shift", XK_Shift_L}, {"Super", XK_Super_L},
    };
    for (const auto& [held, keysym] : modifiers) {
        for (const ScreenPoint& place : places) {
            for (unsigned int button = 1; button <= 9; ++button) {
                SCOPED_TRACE(std::string(held) + ", button " + std::to_string(button) + " at " +
                             std::to_string(place.x) + "," + std::to_string(place.y));
                if (keysym != 0) x->pressKey(keysym);
                x->moveTo(place.x, place.y);
                x->click(button);
                letWindowManagerCatchUp();
                expectToyAlone();  // before the drag's press could close what the click opened
                // A drag towards the middle of the two monitors and back.
                x->pressButton(button);
                x->moveTo((place.x + w) / 2, (place.y + h / 2) / 2);
                x->moveTo(place.x, place.y);
                x->releaseButton(button);
                if (keysym != 0) x->releaseKey(keysym);
                letToyCatchUp();
                letWindowManagerCatchUp();
                expectToyAlone();
                if (HasFailure()) return;
            }
        }
    }
    EXPECT_EQ(session->capturedStderr(), "");
}

TEST_F(Session, TheParentsSequenceEndsToyAndSessionWithStatusZero) {
    startServer();
    startSession();
    expectToyAlone();
    advance({parentSequence.begin(), parentSequence.end() - 1});
    ASSERT_TRUE(session->alive());
    const pid_t toy = toyPid();
    ASSERT_GT(toy, 0);
    chord(parentSequence.back());
    double seconds = 0;
    const int status = waitForSessionEnd(safetyNetSeconds, &seconds);
    std::cout << "the session ended " << seconds << " s after the last key\n";
    ASSERT_NE(status, -1) << "the session still runs";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(processExists(toy)) << "the toy still runs";
    expectServerBare();
    EXPECT_EQ(session->capturedStdout(), "");
    EXPECT_EQ(session->capturedStderr(), parentEndedLine);
}

TEST_F(Session, NearMissesOfTheParentsSequenceDoNotEndIt) {
    using Steps = std::vector<std::vector<unsigned long>>;
    const std::vector<unsigned long> start{XK_Control_L, XK_Alt_L, XK_Shift_L, XK_q};
    struct Miss {
        const char* name;
        Steps right;  // the part of the sequence that is right
        Steps then;   // what comes after it
    };
    const std::vector<Miss> misses{
        {"last key wrong", {start, {XK_u}, {XK_i}}, {{XK_y}}},
        {"a middle key wrong", {start, {XK_u}}, {{XK_o}, {XK_t}}},
        {"a key missing", {start, {XK_u}}, {{XK_t}}},
        {"the first letter missing", {start}, {{XK_i}, {XK_t}}},
        {"the start missing", {}, {{XK_u}, {XK_i}, {XK_t}}},
        {"the start without Shift", {}, {{XK_Control_L, XK_Alt_L, XK_q}, {XK_u}, {XK_i}, {XK_t}}},
        {"the start with Super",
         {},
         {{XK_Control_L, XK_Alt_L, XK_Shift_L, XK_Super_L, XK_q}, {XK_u}, {XK_i}, {XK_t}}},
        // What closes a plain key chain: the letters among other keys.
        {"other keys between",
         {start},
         {{XK_a}, {XK_s}, {XK_d}, {XK_u}, {XK_f}, {XK_i}, {XK_g}, {XK_t}}},
        {"a modifier between", {start, {XK_u}}, {{XK_Shift_L}, {XK_i}, {XK_t}}},
        {"the start's modifiers pressed again with the letters",
         {start},
         {{XK_Control_L, XK_Alt_L, XK_Shift_L, XK_u},
          {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_i},
          {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_t}}},
        {"Ctrl pressed with the first letter", {start}, {{XK_Control_L, XK_u}, {XK_i}, {XK_t}}},
        {"Alt and Shift pressed with a letter",
         {start, {XK_u}},
         {{XK_Alt_L, XK_Shift_L, XK_i}, {XK_t}}},
        {"the start again", {start, {XK_u}}, {start, {XK_i}, {XK_t}}},
        {"palm-slap of it all",
         {},
         {{XK_Control_L, XK_Alt_L, XK_Shift_L, XK_q, XK_w, XK_u, XK_i, XK_t, XK_y}}},
        {"palm-slap after the start", {start}, {{XK_y, XK_u, XK_i, XK_t, XK_r}}},
    };
    startServer();
    startSession();
    expectToyAlone();
    x->watchDrawing(window);
    for (const Miss& miss : misses) {
        SCOPED_TRACE(miss.name);
        advance(miss.right);
        pressAll(miss.then);
        letToyCatchUp();
        expectToyAlone();
        if (HasFatalFailure()) return;
    }
    // A hand that stays on some of the start's modifiers while it types the letters.
    using Keys = std::vector<unsigned long>;
    for (const Keys& held :
         {Keys{XK_Control_L, XK_Alt_L, XK_Shift_L}, Keys{XK_Control_L},
          Keys{XK_Control_L, XK_Alt_L}, Keys{XK_Shift_L}, Keys{XK_Alt_L, XK_Shift_L}}) {
        SCOPED_TRACE("modifiers held: " + std::to_string(held.size()) + " from " +
                     std::to_string(held.front()));
        x->pressKey(XK_Control_L);
        x->pressKey(XK_Alt_L);
        x->pressKey(XK_Shift_L);
        x->tapKey(XK_q);
        for (const unsigned long k : {XK_Shift_L, XK_Alt_L, XK_Control_L}) {
            if (std::find(held.begin(), held.end(), k) == held.end()) x->releaseKey(k);
        }
        x->sleepSeconds(stepPause);
        for (const unsigned long letter : {XK_u, XK_i, XK_t}) {
            x->tapKey(letter);
            x->sleepSeconds(stepPause);
        }
        for (const unsigned long k : held) x->releaseKey(k);
        letToyCatchUp();
        expectToyAlone();
        if (HasFatalFailure()) return;
    }
    // Another key while the start is held or let go: everything let go, then the letters.
    for (const bool whileLettingGo : {false, true}) {
        SCOPED_TRACE(whileLettingGo ? "X while the start is let go" : "X while the start is held");
        for (const unsigned long k : {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_q}) x->pressKey(k);
        if (!whileLettingGo) x->tapKey(XK_x);
        x->releaseKey(XK_q);
        x->releaseKey(XK_Shift_L);
        if (whileLettingGo) x->tapKey(XK_x);
        x->releaseKey(XK_Alt_L);
        x->releaseKey(XK_Control_L);
        x->sleepSeconds(stepPause);
        advance({{XK_u}, {XK_i}, {XK_t}});
        letToyCatchUp();
        expectToyAlone();
        if (HasFatalFailure()) return;
    }
    // Too slow: a pause of more than three seconds after the start, after U or after I.
    for (size_t pauseAfter = 0; pauseAfter + 1 < parentSequence.size(); ++pauseAfter) {
        SCOPED_TRACE("a pause after step " + std::to_string(pauseAfter));
        for (size_t step = 0; step < parentSequence.size(); ++step) {
            chord(parentSequence[step]);
            x->sleepSeconds(step == pauseAfter ? 3.5 : stepPause);
        }
        letToyCatchUp();
        expectToyAlone();
        if (HasFatalFailure()) return;
    }
    // After all that, the sequence itself still works, with two seconds at each step.
    endThroughTheParentsSequence(2.0);
}

TEST_F(Session, EveryKeyboardPluggedInLaterGetsTheSessionsKeymapAtOnce) {
    startServer();
    // As the server gives a keyboard plugged in later: with Ctrl+Alt+Backspace killing it.
    outputOf("DISPLAY=" + x->displayName() + " setxkbmap -option terminate:ctrl_alt_bksp");
    startSession();
    expectToyAlone();
    Display* d = x->display();
    for (const char* master : {"kid", "second"}) {
        SCOPED_TRACE(master);
        const auto before = keyboards(d);
        // A new master device brings a keyboard and its XTEST keyboard with the server's
        // default keymap.
        addMaster(d, master);
        const double added = monotonicSeconds();
        std::vector<int> fresh;
        for (const auto& device : keyboards(d)) {
            if (std::find(before.begin(), before.end(), device) == before.end()) {
                fresh.push_back(device.first);
            }
        }
        ASSERT_EQ(fresh.size(), 2u) << "a master keyboard and its XTEST keyboard";
        // Polled without pause, each look a round trip to the server for each new keyboard:
        // the keymap was there by the end of the first look that found it.
        bool cleared = false;
        double lookStart = 0;
        double lookEnd = 0;
        while (!cleared && lookEnd < safetyNetSeconds) {
            lookStart = monotonicSeconds() - added;
            cleared = true;
            for (const int device : fresh) cleared = cleared && escapeKeysOn(d, device) == 0;
            lookEnd = monotonicSeconds() - added;
        }
        EXPECT_TRUE(cleared) << "a new keyboard keeps the server's escape keys";
        std::cout << "the new keyboards of master " << master << " had the session's keymap "
                  << lookEnd * 1000.0 << " ms after they were added (the look that found it took "
                  << (lookEnd - lookStart) * 1000.0 << " ms)\n";
        expectNoEscapeKeys();
        expectToyAlone();
        if (HasFatalFailure()) return;
    }
    // Masters that go again before the guard can ask about them: with the server grabbed,
    // the guard's requests come only after the devices are gone. That is no error to log.
    XGrabServer(d);
    for (const char* master : {"gone", "gone too"}) {
        addMaster(d, master);
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(d, XIAllMasterDevices, &count);
        for (int n = 0; n < count; ++n) {
            if (devices[n].use != XIMasterPointer ||
                std::string(devices[n].name).find(master) != 0) {
                continue;
            }
            XIRemoveMasterInfo remove{};
            remove.type = XIRemoveMaster;
            remove.deviceid = devices[n].deviceid;
            remove.return_mode = XIFloating;
            XIChangeHierarchy(d, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
        }
        if (devices != nullptr) XIFreeDeviceInfo(devices);
    }
    XUngrabServer(d);
    XSync(d, False);
    expectToyAlone();
    // The parent's sequence still ends the session.
    endThroughTheParentsSequence();
    EXPECT_EQ(saidBesidesTheWayOut(), "");
}

TEST_F(Session, EveryKeyboardLosesTheServersKeysAgainAfterAnyKeymapChange) {
    startServer();
    startSession();
    expectToyAlone();
    Display* d = x->display();
    const std::string display = "DISPLAY=" + x->displayName() + " ";
    const auto options = [&] {
        const std::string query = outputOf(display + "setxkbmap -query");
        const size_t at = query.find("options:");
        return at == std::string::npos ? std::string() : query.substr(at);
    };
    ASSERT_NE(options().find("srvrkeys:none"), std::string::npos);
    // A keyboard plugged in: the server writes its own default rules to the root window, from
    // which a later setxkbmap takes its options.
    XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
    addMaster(d, "kid");
    const Atom rules = XInternAtom(d, "_XKB_RULES_NAMES", False);
    int rulesWritten = 0;
    const auto countRulesWritten = [&] {
        XSync(d, False);
        XEvent event{};
        while (XCheckTypedWindowEvent(d, DefaultRootWindow(d), PropertyNotify, &event)) {
            if (event.xproperty.atom == rules) ++rulesWritten;
        }
    };
    const bool kept = waitUntil(safetyNetSeconds * timeoutScale(), [&] {
        countRulesWritten();
        return rulesWritten >= 2 && options().find("srvrkeys:none") != std::string::npos;
    });
    EXPECT_TRUE(kept) << "the root window keeps the server's rules: " << options();

    struct Change {
        const char* name;
        std::string command;
        int groups;  // on the core keyboard after it: the layouts stay as the change made them
    };
    const Change changes[] = {
        {"a layout added, with the root window's options", "setxkbmap -layout us,de", 2},
        {"a layout with the server's keys asked for",
         "setxkbmap -option '' -option terminate:ctrl_alt_bksp -option grab:break_actions "
         "-layout de,us",
         2},
        {"a layout switched back", "setxkbmap -option '' -layout us", 1},
        {"one key made a console switch, through the core protocol",
         "xmodmap -e 'keycode 67 = F1 F1 F1 F1 XF86Switch_VT_1'", 1},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        ASSERT_EQ(run(display + change.command + " 2>/dev/null"), 0);
        const double changed = monotonicSeconds();
        const bool safe = waitUntil(safetyNetSeconds * timeoutScale(),
                                    [&] { return escapeKeysOnAnyKeyboard(d) == 0; });
        const double seconds = monotonicSeconds() - changed;
        EXPECT_TRUE(safe) << "a keyboard keeps the server's keys";
        std::cout << change.name << ": every keyboard safe again " << seconds * 1000.0
                  << " ms after the change\n";
        XkbDescPtr core = XkbGetMap(d, XkbKeySymsMask, XkbUseCoreKbd);
        ASSERT_NE(core, nullptr);
        EXPECT_EQ(XkbKeyNumGroups(core, 38), change.groups);  // the key A
        XkbFreeKeyboard(core, 0, True);
        // The rules are written again after the keymap.
        waitUntil(safetyNetSeconds * timeoutScale(), [&] {
            const std::string now = options();
            return now.find("terminate:") == std::string::npos &&
                   now.find("grab:") == std::string::npos;
        });
        EXPECT_EQ(options().find("terminate:"), std::string::npos) << options();
        EXPECT_EQ(options().find("grab:"), std::string::npos) << options();
        expectToyAlone();
        if (HasFatalFailure()) return;
    }
    // The guard handles events in order, so by the last change's repair it had answered every
    // write of the rules before: the server's for its two new keyboards, and each setxkbmap's,
    // each answered by at most one write of the guard's; its own writes were answered by none.
    countRulesWritten();
    std::cout << "the root window's rules were written " << rulesWritten << " times\n";
    EXPECT_GE(rulesWritten, 2 + 1 + 3);
    EXPECT_LE(rulesWritten, 2 * (2 + 3)) << "the guard answers its own writes";
    // The guard is still there: the parent's sequence ends the session, and nothing else was
    // said.
    endThroughTheParentsSequence();
    EXPECT_EQ(saidBesidesTheWayOut(), "");
}

// A layout change and a keyboard plugged in right after it reach the guard in one burst: the
// new keyboard gets the layout in force, not the one before it, and is watched from then on.
TEST_F(Session, AKeyboardPluggedInRightAfterALayoutChangeGetsThatLayoutAndKeepsItSafe) {
    startServer();
    startSession();
    expectToyAlone();
    Display* d = x->display();
    const std::string display = "DISPLAY=" + x->displayName() + " ";
    const pid_t guard = sessionChild("fennimop-session-guard");
    ASSERT_TRUE(signalProcess(guard, SIGSTOP));
    ASSERT_EQ(run(display + "setxkbmap -layout de"), 0);
    addMaster(d, "kid");
    ASSERT_TRUE(signalProcess(guard, SIGCONT));
    const int kid = deviceNamed(d, "kid keyboard");
    const int kidXTest = deviceNamed(d, "kid XTEST keyboard");
    ASSERT_GT(kid, 0);
    ASSERT_GT(kidXTest, 0);
    // German has z where US has y.
    const auto german = [&] {
        return firstKeysym(d, kid, code::y) == XK_z && firstKeysym(d, kidXTest, code::y) == XK_z &&
               escapeKeysOnAnyKeyboard(d) == 0;
    };
    EXPECT_TRUE(waitUntil(5.0 * timeoutScale(), german))
        << "the new keyboard has " << XKeysymToString(firstKeysym(d, kid, code::y));
    // Its own keymap changed later, with the server's keys asked for: cleared again, its
    // layout as the change made it.
    for (const int device : {kid, kidXTest}) {
        SCOPED_TRACE(device);
        ASSERT_EQ(run(display + "setxkbmap -device " + std::to_string(device) +
                      " -option '' -option terminate:ctrl_alt_bksp -layout fr 2>/dev/null"),
                  0);
        EXPECT_TRUE(waitUntil(5.0 * timeoutScale(), [&] {
            return escapeKeysOnAnyKeyboard(d) == 0 && firstKeysym(d, device, code::q) == XK_a;
        })) << "the keyboard keeps the server's keys";
    }
    expectToyAlone();
    endThroughTheParentsSequence();
    EXPECT_EQ(saidBesidesTheWayOut(), "");
}

TEST_F(Session, AKeyboardTheGuardGaveUpOnIsTriedAgainAtItsNextKeymapChange) {
    startServer();
    startSession();
    expectToyAlone();
    Display* d = x->display();
    addMaster(d, "stubborn");
    const int stubborn = deviceNamed(d, "stubborn keyboard");
    ASSERT_GT(stubborn, 0);
    ASSERT_TRUE(waitUntil(5.0 * timeoutScale(), [&] { return escapeKeysOnAnyKeyboard(d) == 0; }));
    // Every write of the guard's brings the switch back: after its retries it names the
    // keyboard and stops writing to it.
    ASSERT_TRUE(switchConsoleOnF1(d, stubborn));
    const std::string named =
        "fennimop-session-guard: the keyboard \"stubborn keyboard\" (device " +
        std::to_string(stubborn) + ") keeps keys that leave the session\n";
    ASSERT_TRUE(waitUntil(5.0 * timeoutScale(), [&] { return session->capturedStderr() == named; }))
        << session->capturedStderr();
    EXPECT_GT(escapeKeysOn(d, stubborn), 0);
    // And it stays quiet: after it has answered a request of the test's twice, taking events in
    // order, no write to the keyboard came between.
    int xkbOpcode = 0;
    int xkbEvent = 0;
    int xkbError = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    ASSERT_TRUE(XkbQueryExtension(d, &xkbOpcode, &xkbEvent, &xkbError, &major, &minor));
    XkbSelectEvents(d, static_cast<unsigned int>(stubborn), XkbMapNotifyMask, XkbMapNotifyMask);
    const auto writesToIt = [&] {
        int writes = 0;
        XEvent event{};
        XSync(d, False);
        while (XCheckTypedEvent(d, xkbEvent + XkbEventCode, &event)) {
            const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
            if (xkb.any.xkb_type == XkbMapNotify && static_cast<int>(xkb.any.device) == stubborn)
                ++writes;
        }
        return writes;
    };
    letGuardCatchUp();
    writesToIt();
    letGuardCatchUp();
    EXPECT_EQ(writesToIt(), 0) << "the guard writes on to a keyboard it gave up on";
    // A new keymap of its own, with the server's Ctrl+Alt+Backspace, and a compat map without
    // the switch: the guard tries again, and this time the keyboard is cleared.
    ASSERT_EQ(run("DISPLAY=" + x->displayName() + " setxkbmap -device " + std::to_string(stubborn) +
                  " -option '' -option terminate:ctrl_alt_bksp -layout us 2>/dev/null"),
              0);
    EXPECT_TRUE(waitUntil(5.0 * timeoutScale(), [&] { return escapeKeysOnAnyKeyboard(d) == 0; }))
        << "the keyboard keeps the server's keys";
    expectToyAlone();
    endThroughTheParentsSequence();
    EXPECT_EQ(saidBesidesTheWayOut(), named);
}

// A program of the session that changes the keymap again and again: the guard answers each
// change, and the keyboard has the server's keys only in the moments between a change and the
// guard's answer. What they add up to is printed: the share of looks at the keyboard that
// found them, the longest stretch, and how often a key pressed every 0.12 s would meet them.
TEST_F(Session, ALoopOfKeymapChangesIsAnsweredChangeByChange) {
    startServer();
    const std::string dir = makeTempDir("fennimop-keymap-loop");
    const std::string display = "DISPLAY=" + x->displayName() + " ";
    // The server's own keymap, with its console switches, as a program would upload it: by
    // xkbcomp from a file, or written by a client of its own without pause.
    ASSERT_EQ(run(display + "xkbcomp -w0 " + x->displayName() + " " + dir + "/server.xkb"), 0);
    ASSERT_NE(readFile(dir + "/server.xkb").find("XF86Switch_VT_1"), std::string::npos);
    Display* writer = XOpenDisplay(x->displayName().c_str());
    ASSERT_NE(writer, nullptr);
    constexpr unsigned int keymapParts = XkbAllClientInfoMask | XkbAllServerInfoMask;
    XkbDescPtr serverKeymap = XkbGetMap(writer, keymapParts, XkbUseCoreKbd);
    ASSERT_NE(serverKeymap, nullptr);
    serverKeymap->device_spec = XkbUseCoreKbd;
    startSession();
    expectToyAlone();
    Display* d = x->display();
    const int keyboard = deviceNamed(d, "Xvfb keyboard");
    ASSERT_GT(keyboard, 0);
    constexpr double keyEverySeconds = 0.12;
    struct Loop {
        const char* name;
        int changes;
        std::function<bool()> change;
    };
    const auto command = [&](const std::string& line) {
        return [&, line] { return run(display + line + " 2>/dev/null") == 0; };
    };
    const Loop loops[] = {
        {"xkbcomp uploads", 100, command("xkbcomp -w0 " + dir + "/server.xkb " + x->displayName())},
        {"xmodmap changes", 100, command("xmodmap -e 'keycode 67 = F1 F1 F1 F1 XF86Switch_VT_1'")},
        // The server takes a client's requests in turns, and those that wait for none come
        // one after another: many of them, so that the looks have time to come between.
        {"keymaps written by one client without pause", 1000,
         [&] { return XkbSetMap(writer, keymapParts, serverKeymap) && XFlush(writer) != 0; }},
    };
    for (const Loop& loop : loops) {
        SCOPED_TRACE(loop.name);
        std::atomic<bool> done{false};
        bool failed = false;
        std::thread changing([&] {
            for (int n = 0; n < loop.changes && !failed; ++n) failed = !loop.change();
            XSync(writer, False);
            done = true;
        });
        // Looks at the keyboard without pause while the loop runs, each a round trip.
        const double start = monotonicSeconds();
        int looks = 0;
        int unsafeLooks = 0;
        double unsafeSince = -1;
        double longest = 0;
        double before = start;
        double unsafeSeconds = 0;
        while (!done) {
            const bool unsafe = escapeKeysOn(d, keyboard) != 0;
            const double now = monotonicSeconds();
            ++looks;
            if (unsafe) {
                ++unsafeLooks;
                unsafeSeconds += now - before;
                if (unsafeSince < 0) unsafeSince = before;
                longest = std::max(longest, now - unsafeSince);
            } else {
                unsafeSince = -1;
            }
            before = now;
        }
        const double seconds = monotonicSeconds() - start;
        changing.join();
        ASSERT_FALSE(failed) << "the loop failed";
        // A key every 0.12 s meets the server's keys in this share of its presses.
        const double share = unsafeSeconds / seconds;
        const double presses = seconds / keyEverySeconds;
        std::cout << loop.changes << " " << loop.name << " in " << seconds
                  << " s: the keyboard had "
                  << "the server's keys in " << unsafeLooks << " of " << looks << " looks, "
                  << share * 100.0 << " % of the time, at most for " << longest * 1000.0
                  << " ms at a stretch; a key every " << keyEverySeconds << " s would meet them "
                  << share * presses << " times in the loop, at least once with a chance of "
                  << (1.0 - std::pow(1.0 - share, presses)) * 100.0 << " %\n";
        EXPECT_TRUE(waitUntil(5.0 * timeoutScale(), [&] {
            return escapeKeysOnAnyKeyboard(d) == 0;
        })) << "a keyboard keeps the server's keys after the loop";
        expectToyAlone();
        if (HasFatalFailure()) break;
    }
    XkbFreeKeyboard(serverKeymap, 0, True);
    XCloseDisplay(writer);
    std::system(("rm -rf " + dir).c_str());
    endThroughTheParentsSequence();
    EXPECT_EQ(saidBesidesTheWayOut(), "");
}

TEST_F(Session, TheGuardTakesKeysWithMoreKeysymsThanTheirTypesLevels) {
    startServer();
    Display* d = x->display();
    // Ctrl+Alt's keys (F1...F12, Backspace, the keypad's operators) with five levels each,
    // their fifth the server's escape, under a type of two.
    outputOf("DISPLAY=" + x->displayName() + " setxkbmap -option terminate:ctrl_alt_bksp");
    const std::vector<int> narrowed = narrowKeyType(d, "CTRL+ALT");
    ASSERT_FALSE(narrowed.empty()) << "no key of type CTRL+ALT";
    constexpr int keypadMultiply = 63;  // <KPMU>
    ASSERT_NE(std::find(narrowed.begin(), narrowed.end(), keypadMultiply), narrowed.end());
    ASSERT_EQ(keyWidthAndLevels(d, XkbUseCoreKbd, keypadMultiply), std::make_pair(5, 2));
    ASSERT_GT(escapeKeysOn(d, XkbUseCoreKbd), 0);

    const std::string dir = makeTempDir("fennimop-guard");
    const std::string ready = dir + "/ready";
    RunningProgram guard(*x, installation().guard(), {"--ready", ready});
    const bool isReady =
        waitUntil(safetyNetSeconds * timeoutScale(),
                  [&] { return access(ready.c_str(), F_OK) == 0 || !guard.alive(); }) &&
        access(ready.c_str(), F_OK) == 0;
    std::system(("rm -rf " + dir).c_str());
    ASSERT_TRUE(isReady) << guard.capturedStderr();
    EXPECT_EQ(guard.capturedStderr(), "");
    // Every keyboard carries the keys fitted to their types, without the unreachable levels
    // and their escapes; the levels that the types reach are as they were.
    for (const auto& [id, name] : keyboards(d)) {
        SCOPED_TRACE(name);
        EXPECT_EQ(escapeKeysOn(d, id), 0);
        EXPECT_EQ(keyWidthAndLevels(d, id, keypadMultiply), std::make_pair(2, 2));
    }
    EXPECT_EQ(XkbKeycodeToKeysym(d, keypadMultiply, 0, 0), XK_KP_Multiply);
    EXPECT_EQ(XkbKeycodeToKeysym(d, 22, 0, 0), XK_BackSpace);
}

TEST_F(Session, TheParentsSequenceEndsItOnAnyLayoutAndAWrongKeyStillCancels) {
    // Keys by key code, as the parent's fingers find them, with the start's modifiers of
    // either hand.
    using Codes = std::vector<unsigned int>;
    const Codes leftHand{code::controlLeft, code::altLeft, code::shiftLeft, code::q};
    const Codes rightHand{code::controlRight, code::altRight, code::shiftRight, code::q};
    const Codes usLetters{code::u, code::i, code::t};
    struct Layout {
        const char* layout;
        const char* switchedTo;  // a layout set while the session runs, or null
        Codes start;
        Codes letters;  // U, I, T
    };
    const Layout layouts[] = {
        // Cyrillic first, the Latin letters in the second group.
        {"ru,us", nullptr, leftHand, usLetters},
        {"gr,us", nullptr, rightHand, usLetters},  // Greek first; Right Alt is AltGr
        {"ua", nullptr, rightHand, usLetters},     // no Latin letters; Right Alt is AltGr
        {"us,ru", nullptr, rightHand, usLetters},  // Right Alt is Alt
        // The keys are read again when the keymap changes: Dvorak's Q, U, I and T are the
        // US keyboard's X, F, G and K.
        {"us", "us(dvorak)", {code::controlLeft, code::altLeft, code::shiftLeft, 53}, {41, 42, 45}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.layout);
        startServer();
        setLayout(*x, layout.layout);
        startSession();
        expectToyAlone();
        if (layout.switchedTo != nullptr) setLayout(*x, layout.switchedTo);
        x->watchDrawing(window);
        const auto type = [&](const Codes& start, const Codes& letters) {
            chordCodes(start);
            for (const unsigned int letter : letters) {
                x->sleepSeconds(stepPause);
                chordCodes({letter});
            }
        };
        type(layout.start, {layout.letters[0], layout.letters[1], code::y});
        letToyCatchUp();
        expectToyAlone();
        if (HasFatalFailure()) return;
        x->sleepSeconds(stepPause);
        type(layout.start, layout.letters);
        const int status = waitForSessionEnd(safetyNetSeconds);
        ASSERT_NE(status, -1) << "the session still runs";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(saidBesidesTheWayOut(), "");
        session.reset();
        x.reset();
    }
}

// The guard's own reading of the keymap in force, on what Xvfb makes of each layout.
TEST(GuardKeymap, ReadsWhereEachLayoutHasTheSequencesKeys) {
    XSession x(640, 480, false);
    ASSERT_NE(x.display(), nullptr);
    using Roles = std::vector<std::pair<unsigned int, KeyRole>>;
    const Roles usPlaces{
        {code::q, KeyRole::Q}, {code::u, KeyRole::U}, {code::i, KeyRole::I}, {code::t, KeyRole::T}};
    const Roles dvorakPlaces{
        {53, KeyRole::Q}, {41, KeyRole::U}, {42, KeyRole::I}, {45, KeyRole::T}};
    struct Case {
        const char* layout;
        Roles letters;  // the keys of the letters, and no other
    };
    const Case cases[] = {
        {"us", usPlaces},
        {"ru,us", usPlaces},
        {"gr,us", usPlaces},
        {"ua", usPlaces},
        {"us,ru", usPlaces},
        {"de", usPlaces},
        // Dvorak's Q, U, I and T are the US keyboard's X, F, G and K, also as a second group.
        {"us(dvorak)", dvorakPlaces},
        {"ru,us(dvorak)", dvorakPlaces},
    };
    const Roles modifiers{
        {code::controlLeft, KeyRole::Control}, {code::controlRight, KeyRole::Control},
        {code::altLeft, KeyRole::Alt},         {code::altRight, KeyRole::Alt},
        {code::shiftLeft, KeyRole::Shift},     {code::shiftRight, KeyRole::Shift}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        setLayout(x, c.layout);
        std::vector<KeymapKey> keys;
        ASSERT_TRUE(readKeymapKeys(x.display(), keys));
        const std::vector<KeyRole> roles = keyRoles(keys);
        ASSERT_EQ(roles.size(), 256u);
        for (const auto& [keycode, role] : modifiers) EXPECT_EQ(roles[keycode], role) << keycode;
        for (const KeyRole letter : {KeyRole::Q, KeyRole::U, KeyRole::I, KeyRole::T}) {
            std::vector<unsigned int> expected;
            for (const auto& [keycode, role] : c.letters) {
                if (role == letter) expected.push_back(keycode);
            }
            std::vector<unsigned int> found;
            for (unsigned int keycode = 0; keycode < roles.size(); ++keycode) {
                if (roles[keycode] == letter) found.push_back(keycode);
            }
            EXPECT_EQ(found, expected) << "letter " << static_cast<int>(letter);
        }
    }
}

TEST_F(Session, AsksLogindForExactlyThePowerSuspendAndHibernateKeyLocks) {
    const std::string bin = makeTempDir("fennimop-inhibit");
    const std::string log = bin + "/asked";
    // A stand-in for systemd-inhibit: logind in reach, the lock's arguments written down,
    // then the command run under the lock as the real one runs it.
    writeExecutable(bin + "/systemd-inhibit",
                    "#!/bin/sh\n"
                    "[ \"$1\" = --list ] && exit 0\n"
                    "printf '%s\\n' \"$@\" >" +
                        log +
                        "\n"
                        "while [ \"${1#--}\" != \"$1\" ]; do shift; done\n"
                        "exec \"$@\"\n");
    startServer();
    startSession({"PATH=" + bin + ":" + std::getenv("PATH")});
    expectToyAlone();
    const std::string asked = readFile(log);
    std::system(("rm -rf " + bin).c_str());
    EXPECT_EQ(
        asked,
        "--what=handle-power-key:handle-suspend-key:handle-hibernate-key:handle-reboot-key\n"
        "--who=Fennimop\n"
        "--why=A child is playing\n"
        "--mode=block\n/bin/sh\n-c\n"
        "exec 3>&2 2>/dev/null\n      env --default-signal=INT,QUIT setpriv --pdeathsig TERM -- "
        "\"$0\" 2>&3 3>&- & wait \"$!\"\n" +
            installation().script() + "\n");
    // The session under the lock ends as it does without it.
    endThroughTheParentsSequence();
    EXPECT_EQ(session->capturedStdout(), "");
    EXPECT_EQ(saidBesidesTheWayOut(), "");
}

TEST_F(Session, WithoutSystemdInhibitItStartsAllTheSameAndSilent) {
    // A system without systemd's tools: every program of /usr/bin but systemd-inhibit.
    const std::string bin = makeTempDir("fennimop-no-inhibit");
    ASSERT_EQ(std::system(("for f in /usr/bin/*; do [ \"${f##*/}\" = systemd-inhibit ] || "
                           "ln -s \"$f\" " +
                           bin + "/; done")
                              .c_str()),
              0);
    startServer();
    startSession({"PATH=" + bin});
    expectToyAlone();
    endThroughTheParentsSequence();
    std::system(("rm -rf " + bin).c_str());
    EXPECT_EQ(session->capturedStdout(), "");
    EXPECT_EQ(saidBesidesTheWayOut(), "");
}

TEST_F(Session, ASecondSessionOnTheSameDisplayFailsAndLeavesTheFirstAlone) {
    startServer();
    startSession();
    x->watchDrawing(window);
    std::unique_ptr<RunningProgram> second = runSession();
    int status = 0;
    ASSERT_TRUE(second->waitForExit(safetyNetSeconds, status)) << "the second session hangs";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(second->capturedStderr().find("fennimop-session: openbox could not start"),
              std::string::npos)
        << second->capturedStderr();
    letToyCatchUp();
    expectToyAlone();
}

TEST_F(Session, WithoutOpenboxItFailsAtOnceAndSaysSo) {
    // A system with the shell's tools and no openbox.
    const std::string bin = makeTempDir("fennimop-no-openbox");
    for (const char* tool : {"dirname", "readlink", "setxkbmap", "xset"}) {
        const std::string path = outputOf(std::string("command -v ") + tool);
        symlink(path.substr(0, path.find('\n')).c_str(), (bin + "/" + tool).c_str());
    }
    startServer();
    session = runSession({"PATH=" + bin});
    const int status = waitForSessionEnd(safetyNetSeconds);
    std::system(("rm -rf " + bin).c_str());
    ASSERT_NE(status, -1) << "the session hangs";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(session->capturedStderr(), "fennimop-session: openbox is not installed\n");
    expectServerBare();
}

TEST_F(Session, OpenboxOrTheGuardKilledComesBackAndTheToyStaysAlone) {
    struct Part {
        const char* program;
        const char* line;  // what the session says
    };
    const Part parts[] = {
        {"openbox", "fennimop-session: openbox ended (status 137); it starts again\n"},
        {"fennimop-session-guard",
         "fennimop-session: the session guard ended (status 137); it starts again\n"},
    };
    for (const Part& part : parts) {
        SCOPED_TRACE(part.program);
        startServer();
        startSession();
        expectToyAlone();
        const pid_t toy = toyPid();
        const pid_t killed = sessionChild(part.program);
        ASSERT_GT(killed, 0);
        ASSERT_TRUE(signalProcess(killed, SIGKILL));
        const double killedAt = monotonicSeconds();
        // The part again: openbox managing the screen, the guard ready (its ready file there:
        // every keyboard has the keymap, the keys are watched).
        pid_t again = -1;
        ASSERT_TRUE(waitUntil(
            safetyNetSeconds,
            [&] {
                again = sessionChild(part.program);
                if (again <= 0 || again == killed) return false;
                if (std::string(part.program) == "openbox") {
                    Display* d = x->display();
                    return XGetSelectionOwner(d, XInternAtom(d, "WM_S0", False)) != 0;
                }
                std::istringstream args(readFile("/proc/" + std::to_string(again) + "/cmdline"));
                std::string arg;
                while (std::getline(args, arg, '\0') && arg != "--ready") {
                }
                return std::getline(args, arg, '\0') && access(arg.c_str(), F_OK) == 0;
            }))
            << "no new " << part.program;
        std::cout << part.program << " was back and ready " << monotonicSeconds() - killedAt
                  << " s after it was killed\n";
        // The same toy, full screen and focused, alone on the screen.
        EXPECT_EQ(toyPid(), toy);
        EXPECT_TRUE(
            waitUntil(safetyNetSeconds, [&] { return fullScreen() && x->hasFocus(window); }));
        letWindowManagerCatchUp();
        expectToyAlone();
        // A keyboard plugged in now gets the session's keymap from the new guard.
        addMaster(x->display(), "after");
        EXPECT_TRUE(waitUntil(safetyNetSeconds, [&] {
            for (const auto& [id, name] : keyboards(x->display())) {
                if (escapeKeysOn(x->display(), id) != 0) return false;
            }
            return true;
        })) << "a new keyboard keeps the server's escape keys";
        expectNoEscapeKeys();
        // The session said what happened, and bash nothing.
        EXPECT_EQ(session->capturedStderr(), part.line);
        endThroughTheParentsSequence();
        EXPECT_FALSE(processExists(toy)) << "the toy still runs";
        expectServerBare();
        session.reset();
        x.reset();
        if (HasFatalFailure()) return;
    }
}

TEST_F(Session, TheGuardSaysWhyItCannotStartAndThatTheServerWentAway) {
    startServer();
    RunningProgram withoutDisplay(*x, "env", {"-u", "DISPLAY", installation().guard()});
    int status = 0;
    ASSERT_TRUE(withoutDisplay.waitForExit(safetyNetSeconds, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(withoutDisplay.capturedStderr(),
              "fennimop-session-guard: cannot open the display; is DISPLAY set?\n");

    const std::string ready = makeTempDir("fennimop-guard") + "/ready";
    RunningProgram guard(*x, installation().guard(), {"--ready", ready});
    ASSERT_TRUE(waitUntil(safetyNetSeconds, [&] { return access(ready.c_str(), F_OK) == 0; }));
    std::system(("rm -rf " + ready.substr(0, ready.rfind('/'))).c_str());
    x.reset();
    // Without its server the way out cannot come: that is a fault, not the way out.
    ASSERT_TRUE(guard.waitForExit(safetyNetSeconds, status)) << "the guard outlives its server";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(guard.capturedStdout(), "");
    EXPECT_EQ(guard.capturedStderr(), "fennimop-session-guard: the X server went away\n");
}

// The guard alone under openbox, which puts WM_STATE on the windows it manages.
TEST_F(Session, TheWayOutAsksEveryClientWindowToCloseAndSaysNothingOfWindowsThatGo) {
    x = std::make_unique<XSession>(monitorWidth, monitorHeight, true);
    Display* d = x->display();
    ASSERT_NE(d, nullptr);
    letWindowManagerCatchUp();  // openbox takes new windows from here on
    // A client of the test's own that takes WM_DELETE_WINDOW: the request comes to this
    // connection.
    const Window root = DefaultRootWindow(d);
    const Window client = XCreateSimpleWindow(d, root, 0, 0, 100, 100, 0, 0, 0);
    Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, client, &deleteWindow, 1);
    XMapWindow(d, client);
    XSync(d, False);
    const Atom state = XInternAtom(d, "WM_STATE", False);
    ASSERT_TRUE(waitUntil(safetyNetSeconds * timeoutScale(), [&] {
        int count = 0;
        Atom* properties = XListProperties(d, client, &count);
        const bool managed = properties != nullptr &&
                             std::find(properties, properties + count, state) != properties + count;
        if (properties != nullptr) XFree(properties);
        return managed;
    })) << "openbox does not manage the window";
    // Windows that come and go all the while, on a connection of their own: two hundred of
    // them under the root, the oldest destroyed and a new one made, again and again.
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread churn([&] {
        Display* c = XOpenDisplay(x->displayName().c_str());
        if (c == nullptr) return;
        std::vector<Window> windows(200);
        for (Window& w : windows) {
            w = XCreateSimpleWindow(c, DefaultRootWindow(c), 0, 0, 1, 1, 0, 0, 0);
        }
        for (size_t oldest = 0; !stop; oldest = (oldest + 1) % windows.size()) {
            XDestroyWindow(c, windows[oldest]);
            windows[oldest] = XCreateSimpleWindow(c, DefaultRootWindow(c), 0, 0, 1, 1, 0, 0, 0);
            if (oldest % 16 == 0) XSync(c, False);
            ++rounds;
        }
        XCloseDisplay(c);
    });
    const std::string dir = makeTempDir("fennimop-guard");
    const std::string ready = dir + "/ready";
    RunningProgram guard(*x, installation().guard(), {"--ready", ready});
    const bool isReady = waitUntil(safetyNetSeconds * timeoutScale(), [&] {
        return access(ready.c_str(), F_OK) == 0 && rounds > 1000;
    });
    std::system(("rm -rf " + dir).c_str());
    if (isReady) {
        for (const auto& step : parentSequence) {
            for (const unsigned long k : step) x->pressKey(k);
            for (auto k = step.rbegin(); k != step.rend(); ++k) x->releaseKey(*k);
            x->sleepSeconds(0.3);
        }
    }
    int status = 0;
    const bool ended = isReady && guard.waitForExit(safetyNetSeconds, status);
    stop = true;
    churn.join();
    ASSERT_TRUE(isReady) << guard.capturedStderr();
    ASSERT_TRUE(ended) << "the parent's sequence did not end the guard";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const bool asked = waitUntil(safetyNetSeconds, [&] {
        XEvent event{};
        while (XCheckTypedWindowEvent(d, client, ClientMessage, &event)) {
            if (static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) return true;
        }
        return false;
    });
    EXPECT_TRUE(asked) << "the client window was not asked to close";
    EXPECT_EQ(guard.capturedStderr(), parentEndedLine);
}

TEST_F(Session, FiveCrashesWithinAMinuteLeaveTheBareScreenAndTheWayOut) {
    for (const int signal : {SIGKILL, SIGSEGV}) {
        SCOPED_TRACE(signal);
        startServer();
        startSession();
        const pid_t guard = sessionChild("fennimop-session-guard");
        // A crash brings the toy back; the fifth within a minute makes the session pause.
        pid_t toy = -1;
        for (int crash = 0; crash < 5; ++crash) {
            const pid_t before = toy;
            ASSERT_TRUE(waitUntil(safetyNetSeconds * timeoutScale(),
                                  [&] {
                                      toy = toyPid();
                                      return toy > 0 && toy != before;
                                  }))
                << "the toy did not come back after crash " << crash;
            ASSERT_TRUE(signalProcess(toy, signal));
        }
        const std::string pausing = "fennimop-session: fennimop ended 5 times within 60 seconds";
        ASSERT_TRUE(waitUntil(safetyNetSeconds, [&] {
            return session->capturedStderr().find("; it starts again in 60 seconds\n") !=
                   std::string::npos;
        })) << session->capturedStderr();
        // The status of a process ended by a signal; a sanitizer build turns the crash into
        // an abort, so a crash is any signal.
        const std::string said = session->capturedStderr();
        EXPECT_EQ(said.rfind(pausing, 0), 0u) << said;
        if (signal == SIGKILL) {
            EXPECT_NE(said.find("with status 137;"), std::string::npos) << said;
        }
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        // openbox's bare root window: no window, and none comes of keys or clicks; the same
        // guard watches the keys.
        EXPECT_EQ(toyPid(), -1);
        for (const std::vector<unsigned long>& keys : {std::vector<unsigned long>{XK_Alt_L, XK_F4},
                                                       {XK_Super_L},
                                                       {XK_Alt_L, XK_Tab},
                                                       {XK_Control_L, XK_Alt_L, XK_t},
                                                       {XK_Menu}}) {
            chord(keys);
        }
        for (unsigned int button = 1; button <= 3; ++button) {
            x->moveTo(monitorWidth / 2, monitorHeight / 2);
            x->click(button);
        }
        letWindowManagerCatchUp();
        EXPECT_TRUE(mappedTopLevels().empty()) << "a window came up on the bare screen";
        EXPECT_EQ(sessionChild("fennimop-session-guard"), guard);
        endThroughTheParentsSequence();
        EXPECT_EQ(session->capturedStderr(), said + parentEndedLine);
        // Back to the display manager, with nothing left on the server.
        expectServerBare();
        session.reset();
        x.reset();
    }
}
