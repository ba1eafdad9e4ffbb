"""The real-machine test's checks, in the order a person tries them: boot the test system
into the child-proof session, look at the screen, press the keys a child's hands find through
every keyboard (also one plugged in later), press the power keys, then the parent's way out.
Each check prints one line, holds or fails; a failed check keeps its screendump, and every
check its log of actions (keys, guest commands and their output, screens judged).
  checks.py [options] <image-dir> <results-dir> [pattern]   (pattern: only the checks whose
                                                             name or sentence matches it, a
                                                             regular expression)
  checks.py --names [options] [pattern]                     (the checks chosen: each one's name
                                                             and sentence, one a line)
Options: --release trixie|bookworm|forky (the image's; trixie unless given), --display-manager
lightdm|gdm3|sddm (LightDM unless given), --short (only the short set), --dedicated (the
machine given to a child: its own checks, whose short set is every one)."""

import os
import re
import shutil
import sys
import time
from dataclasses import dataclass
from typing import Callable

from display_managers import display_manager
from guest import AGENT_ERRORS, Failed, Guest
from keys import CONSOLE_THEN_REBOOT, ESCAPE_KEYS, KEY_RESTART, NEAR_MISSES, PAUSE, \
    PAUSE_SECONDS, WAY_OUT
from releases import DEFAULT, RELEASES
from runner import Runner
from session import GREETER_SECONDS, PARTS, POINTER_AT, SCRIPT, SYSRQ_LACKING, TOY_SECONDS, \
    Session, describe_state

# The kernel's SysRq functions (kernel.sysrq bits) that a child's hands must not reach: the
# keyboard's mode and SAK (4), remounting (32), signals to every process (64), reboot and
# power off (128). 1 allows every function.
SYSRQ_FORBIDDEN = {4: "keyboard", 32: "remount", 64: "signals", 128: "reboot"}
# What the kernel writes for a SysRq key whose function kernel.sysrq does not allow.
SYSRQ_DISABLED = "sysrq: This sysrq operation is disabled."
# The checks' own tools in the guest (build-image puts them there): a uinput keyboard, and a
# copy of the package, to install it again after a check removed it.
TOOLS = "/usr/local/libexec/fennimop-test"
UINPUT_KEY = f"{TOOLS}/uinput-key"
PACKAGE_COPY = f"{TOOLS}/fennimop.deb"
# The first release's package (1.0.0), and a caller of the SysRq socket for the other user
# (sysrq-connect.c), who has no session of their own.
OLD_PACKAGE = f"{TOOLS}/fennimop-old.deb"
SYSRQ_CONNECT = f"{TOOLS}/sysrq-connect"
SYSRQ_SOCKET = "/run/fennimop-child-mode.socket"
AS_OTHER = "setpriv --reuid=other --regid=other --init-groups"
# A layout that a parent may add: setxkbmap builds its map from the root window's rules.
ADDED_LAYOUT = "us,de"
# Seconds for the session to have a keymap without console switching again after a change.
KEYMAP_SECONDS = 10
# What leaves the session or the X server in a keymap's keys (xkbcomp's symbols section):
# the server's keysyms, and actions given to keys outright.
ESCAPE_KEYSYMS = ("XF86Switch_VT_", "Terminate_Server", "XF86Ungrab", "XF86ClearGrab",
                  "SwitchScreen(", "Terminate(", "Private(")
# A key that switches to a text console where the X server's keymap lets it.
CONSOLE_KEY = ["ctrl", "alt", "f2"]
# A crash loop: the toy ended this many times within the session's crash window (60 s), after
# which it stays away for the window's length; outside one, a crashed toy is back within
# seconds (about one here).
CRASH_LOOP = 5
CRASH_WINDOW_SECONDS = 60
RESTART_SECONDS = 15
# Seconds for a part of the session (openbox, the guard) killed to run again.
PART_SECONDS = 30
# Seconds over which the SysRq part's CPU time is measured, and the share it may use.
CPU_SECONDS = 60
CPU_SHARE = 0.01
# Seconds for kernel.sysrq to be limited again after an unsafe value was written.
RELIMIT_SECONDS = 10
# An unsafe value: Debian's own (438), which allows reboot, remount and the keyboard's mode.
UNSAFE_SYSRQ = 438
# The keyboard's power keys, each with the words that begin logind's line for it in the
# journal (it writes that line before it decides what to do), or None where logind leaves the
# key alone and the X server's taking of it is what the check waits for.
LOGIND_KEYS = {"power": "Power key", "sleep": "Suspend key", "wake": None}
# Seconds for logind to write its line for a key.
LOGIND_SECONDS = 10
# Seconds for the SysRq service to look at kernel.sysrq again (it looks every 2 s).
LOOK_SECONDS = 3
# Seconds for the limit to be in force again after the session lost it (its holder tries
# again every 0.5 s).
LIMIT_AGAIN_SECONDS = 30
# The text console that is in front while the display manager starts a session, and how
# often the guest puts it in front again meanwhile.
AWAY_CONSOLE = 4
AWAY_INTERVAL = 0.2
# The kernel's word for Alt+SysRq+R acting.
SYSRQ_UNRAW = "Keyboard mode set to system default"
# The other user's connections: kept open at once while the child logs in anew, and made at
# once in a flood.
BUSY_CONNECTIONS = 64
FLOOD_CONNECTIONS = 1000
# Seconds for an upgrade of the package, or a removal, in the guest.
PACKAGE_SECONDS = 300
# Seconds for the X server to add a keyboard plugged in.
PLUG_SECONDS = 30
# Seconds that the greeter must stay after the way out, without a second automatic login.
NO_RELOGIN_SECONDS = 20
# The short set: the toy after boot, the escape keys through one boot keyboard and through a
# keyboard plugged in later, the power button, the way out, and the session's ends that each
# display manager handles in its own way: the script killed, the way out with the toy hung;
# and of the SysRq limit what logind and each release's systemd decide (a session started
# behind another console, the holder's kill, a flood), each a few seconds to a minute.
SHORT = ("toy-fills-screen", "holder-killed", "connection-flood", "acpi-power-button",
         "escape-keys-ps2", "escape-keys-plugged-usb", "way-out", "script-killed",
         "way-out-hung-toy", "limit-after-return")
# The machine given to a child's short set: all but the two keyboards' mash in the running
# session, which the boot's mash already goes on with for 30 s after the toy is up.
DEDICATED_SHORT = ("dedicated-boot-mash", "dedicated-login", "dedicated-settings",
                   "dedicated-x-killed", "dedicated-way-out", "dedicated-removal")

# A machine given to a child (fennimop-dedicated, scripts/system-test --dedicated): the
# package's account, a copy of the package to install it again after the removal's check,
# and what it sets, as the running machine reports each.
CHILD_ACCOUNT = "fennimop-child"
DEDICATED_COPY = f"{TOOLS}/fennimop-dedicated.deb"
DEDICATED_SYSRQ = 16
LOGIND_SETTINGS = ("HandlePowerKey", "HandleSuspendKey", "HandleHibernateKey",
                   "HandleRebootKey")
# The kernel keymap's console switching and Ctrl+Alt+Delete, as dumpkeys names them.
CONSOLE_ACTIONS = "Console_[0-9]+|Incr_Console|Decr_Console|Last_Console|Boot"
# The keys a child's hands find on a dedicated machine: the escape keys, Alt+F1...F12,
# Ctrl+Alt+Delete, Alt+SysRq with every letter, and the power key.
MASHED = ([chord for _, chord in ESCAPE_KEYS] + [["alt", f"f{n}"] for n in range(1, 13)] +
          [["ctrl", "alt", "delete"]] +
          [["alt", "print", letter] for letter in "abcdefghijklmnopqrstuvwxyz"] + [["power"]])
# Seconds that the keys go on after the toy is up, when they are mashed from power-on.
MASH_AFTER_SECONDS = 30
# Seconds for fennimop-dedicated's removal or installation, each of which makes the initramfs
# anew (several minutes under TCG while other machines run).
DEDICATED_PACKAGE_SECONDS = 900
# Seconds in which a login screen's power action would have switched the machine off (4 s on
# LightDM, 3 to 8 s for the power key), three times over.
POWER_OFF_SECONDS = 25


@dataclass(frozen=True)
class Check:
    """One check: its name (what the short set, -k, the docs and its results' files use), what
    it shows in one sentence, and the method with the arguments that runs it."""
    name: str
    says: str
    body: Callable
    arguments: tuple = ()


# The width of a name in the list of checks.
NAME_WIDTH = 28


class Checks:
    """The checks, each a few lines on the guest (guest.Guest) and the session it shows
    (session.Session); each returns what it found, or raises Failed with what it saw."""

    def __init__(self, guest: Guest, session: Session, results, release=RELEASES[DEFAULT]):
        self.guest, self.session = guest, session
        self.results = results  # where the greeter's screen is kept
        self.release = release

    def table(self):
        """Every check, in the order a person tries them (given before the machine is there,
        so the keyboards are functions that find them)."""
        power_keys = [Check(f"{key}-key", f"the keyboard's {key} key leaves the machine running "
                            "and the toy on the screen", self.power_key_ignored,
                            (f"the {key} key", lambda key=key: self.guest.press([key]), word))
                      for key, word in LOGIND_KEYS.items()]
        near_misses = [Check(f"near-miss-{name}", f"the parent's sequence with {says} keeps the "
                             "toy", self.near_miss, (steps,))
                       for name, says, steps in NEAR_MISSES]
        return [
            Check("toy-fills-screen", "after boot the toy fills the screen: black, the white "
                  "cube, the pointer disc, nothing else, no system pointer",
                  self.toy_fills_screen),
            Check("screen-stays-on", "xset q in the session: screen saver off, DPMS disabled",
                  self.screen_stays_on),
            Check("sysrq-limited", "kernel.sysrq in the session allows no SysRq key that "
                  "changes the keyboard's mode, remounts, signals, reboots or powers off",
                  self.sysrq_restricted),
            Check("power-keys-locked", "systemd-inhibit --list shows the session's lock on the "
                  "power keys", self.power_keys_locked),
            Check("sysrq-part-cpu", "the session's SysRq part uses at most 1 % of a CPU over a "
                  "minute", self.sysrq_part_cpu),
            Check("unsafe-sysrq-limited-again", "kernel.sysrq=438 written during the session is "
                  "limited again within seconds", self.unsafe_sysrq_limited_again),
            Check("flush-request-harmless", "a --job-mode=flush request from the child's session "
                  "leaves a queued root job in place", self.flush_request_harmless),
            Check("holder-killed", "the SysRq limit's holder killed with SIGKILL: the limit is "
                  "in force again within seconds", self.holder_killed),
            Check("connection-flood", f"{FLOOD_CONNECTIONS} connections at once from another "
                  "user to the SysRq socket: the limit held throughout, the CPU it cost",
                  self.connection_flood),
            Check("acpi-power-button", "the ACPI power button leaves the machine running and the "
                  "toy on the screen", self.power_key_ignored,
                  ("the power button", lambda: self.guest.power_button(), "Power key")),
            *power_keys,
            Check("restart-key", "a uinput keyboard's Restart key leaves the machine running and "
                  "the toy on the screen", self.restart_key_ignored),
            Check("escape-keys-ps2", "the escape keys through the PS/2 keyboard leave the console "
                  "and the toy", self.escape_keys_held, (lambda: self.guest.ps2,)),
            Check("escape-keys-boot-usb", "the escape keys through the USB keyboard there at boot "
                  "leave the console and the toy", self.escape_keys_held,
                  (lambda: self.guest.boot_usb,)),
            Check("escape-keys-plugged-usb", "the escape keys through a USB keyboard plugged in "
                  "later leave the console and the toy", self.plugged_keyboard_held, (False,)),
            Check("escape-keys-replugged-usb", "the escape keys through a new USB keyboard "
                  "plugged in after the one in use was pulled out leave the console and the toy",
                  self.plugged_keyboard_held, (True,)),
            Check("new-layout-held", "a USB keyboard plugged in, then setxkbmap -layout us,de: "
                  "Ctrl+Alt+F2 and Ctrl+Alt+Delete through it and the PS/2 keyboard keep the "
                  "console and the boot", self.plug_then_new_layout_held),
            Check("sysrq-r-ps2", "Alt+SysRq+R, then Ctrl+Alt+F2 and Ctrl+Alt+Delete, through the "
                  "PS/2 keyboard keep the console, the X server and the boot",
                  self.sysrq_unraw_held, (lambda: self.guest.ps2,)),
            Check("sysrq-r-usb", "Alt+SysRq+R, then Ctrl+Alt+F2 and Ctrl+Alt+Delete, through the "
                  "USB keyboard keep the console, the X server and the boot",
                  self.sysrq_unraw_held, (lambda: self.guest.usb,)),
            Check("sysrq-k", "Alt+SysRq+K keeps the X server", self.sysrq_sak_held),
            Check("sysrq-u", "Alt+SysRq+U keeps the root filesystem writable",
                  self.sysrq_remount_held),
            Check("sysrq-r-at-start", "Alt+SysRq+R pressed again and again while the session "
                  "starts: in the session Ctrl+Alt+F2 and Ctrl+Alt+Delete through the PS/2 and "
                  "the USB keyboard keep the console, the X server and the boot",
                  self.sysrq_unraw_at_start),
            Check("toy-crash-comes-back", "the toy killed with SIGSEGV comes back in the same "
                  "login session on the same X server, without the greeter",
                  self.toy_crash_comes_back),
            Check("crash-loop", "a crash loop (the toy killed five times within a minute) keeps "
                  "the session: no greeter, the keys held, the toy back after the pause",
                  self.crash_loop_kept),
            Check("openbox-comes-back", "openbox killed comes back, the toy and the guard kept",
                  self.part_comes_back, ("openbox",)),
            Check("guard-comes-back", "the guard killed comes back with its keymap, the toy kept",
                  self.part_comes_back, ("guard",)),
            *near_misses,
            Check("way-out", "the parent's sequence ends the session and the greeter shows, and "
                  "kernel.sysrq is the machine's own again while a process of the session "
                  "lingers", self.way_out),
            Check("script-killed", "the session script killed with SIGKILL: the greeter shows, "
                  "kernel.sysrq is the machine's own again", self.session_killed),
            Check("way-out-hung-toy", "the parent's sequence with the toy hung (SIGSTOP) ends the "
                  "session and the greeter shows", self.way_out_hung_toy),
            Check("strict-sysrq-kept", "kernel.sysrq=0 set during the session is kept after the "
                  "parent's sequence", self.strict_sysrq_kept),
            Check("removal-gives-sysrq-back", "apt-get remove fennimop during a session gives "
                  "kernel.sysrq back", self.removal_gives_sysrq_back),
            Check("limit-after-return", "a session started while another console is in front: "
                  "back on its console by keys, the SysRq limit is in force within seconds",
                  self.limit_after_return),
            Check("socket-busy", "another user keeping the SysRq socket busy while the child "
                  "logs in anew: kernel.sysrq in the new session is the limit",
                  self.socket_busy),
            Check("upgrade-from-old", "the package installed over the first release's during a "
                  "session: the limit held during and after the upgrade (where the first "
                  "release had it), and the machine's own value back after the parent's "
                  "sequence", self.upgrade_from_old),
            # Last: a failure here may take the machine away.
            Check("sysrq-b", "Alt+SysRq+B keeps the machine running", self.sysrq_power_held,
                  ("b",)),
            Check("sysrq-o", "Alt+SysRq+O keeps the machine running", self.sysrq_power_held,
                  ("o",)),
        ]

    def dedicated_table(self):
        """The checks of a machine given to a child, in the order a parent tries them."""
        return [
            Check("dedicated-boot-mash", "the escape keys, Alt+F1...F12, Ctrl+Alt+Delete, "
                  "Alt+SysRq with every letter and the power key mashed through the PS/2 and "
                  "the USB keyboard from the kernel's first line until the toy is up, then "
                  f"{MASH_AFTER_SECONDS} s more: the toy on the screen, on its console, one "
                  "boot, the machine kept", self.dedicated_boot_mash),
            Check("dedicated-login", "after boot the toy is on the screen in a session of the "
                  "package's account, its relogin armed", self.dedicated_login),
            Check("dedicated-settings", "kernel.sysrq is 16, logind ignores the power keys, the "
                  "X server takes no console or kill keys, Ctrl+Alt+Delete is masked and the "
                  "console keymap has no console switching", self.dedicated_settings),
            Check("dedicated-mash-ps2", "the escape keys, Alt+F1...F12, Ctrl+Alt+Delete, "
                  "Alt+SysRq with every letter and the power key through the PS/2 keyboard "
                  "keep the console, the X server, the toy and the boot",
                  self.dedicated_mash, (lambda: self.guest.ps2,)),
            Check("dedicated-mash-usb", "the same keys through the USB keyboard keep the "
                  "console, the X server, the toy and the boot", self.dedicated_mash,
                  (lambda: self.guest.boot_usb,)),
            Check("dedicated-x-killed", "the X server killed with SIGKILL: the child is back in "
                  "a fresh child-proof session, no login screen on the screen meanwhile",
                  self.dedicated_x_killed),
            Check("dedicated-way-out", "the parent's sequence: the login screen stays, where the "
                  "power key, the power button and Alt+F4 with Enter keep the machine on",
                  self.dedicated_way_out),
            Check("dedicated-removal", "apt-get remove fennimop-dedicated gives every setting "
                  "back", self.dedicated_removal),
        ]

    # A machine given to a child.

    def mash_at_boot(self):
        """Boots with MASHED pressed through the PS/2 and the USB keyboard by turns, from the
        kernel's first line until the toy is up, then MASH_AFTER_SECONDS more; returns the
        accelerator (the runner's boot)."""
        machine = self.guest.machine
        started = time.monotonic()
        accel = machine.boot()
        chords, up = 0, None
        while up is None or time.monotonic() - up < MASH_AFTER_SECONDS:
            for via in ("ps2", "usb"):
                for chord in MASHED[chords % len(MASHED):][:8]:
                    machine.keys(chord, via)
                    chords += 1
            if up is None and time.monotonic() - started > TOY_SECONDS:
                break
            if up is None:
                try:
                    machine.agent.call("guest-ping", timeout=1)
                    if self.session.toy() and self.session.toy_on_screen("waiting"):
                        up = time.monotonic()
                except AGENT_ERRORS:
                    machine.agent.close()
        self.boot_mash = {"chords": chords, "toy": up - started if up else None}
        return accel

    def dedicated_boot_mash(self):
        mashed = getattr(self, "boot_mash", None)
        if mashed is None:
            raise Failed("the machine did not boot with the keys mashed (run it first)")
        boots = self.guest.machine.serial_text().count("Linux version")
        before = self.session.state()
        problems = []
        if boots != 1:
            problems.append(f"the kernel started {boots} times")
        if mashed["toy"] is None:
            problems.append(f"no toy on the screen within {TOY_SECONDS} s of power-on")
        if not before[0] or not self.session.toy_on_screen("after"):
            problems.append("the toy is not on the screen")
        x_console = self.guest.output("for pid in $(pgrep -x Xorg); do "
                                      "tr '\\0' ' ' </proc/$pid/cmdline; done")
        if f"vt{before[1]}" not in x_console.split():
            problems.append(f"console {before[1]} is in front, the X server's is: {x_console}")
        stopping = self.guest.stopping()
        if stopping:
            problems.append(f"the machine is on its way down: {stopping}")
        if problems:
            raise Failed("; ".join(problems))
        return (f"{mashed['chords']} chords; the toy up {mashed['toy']:.0f} s after power-on, on "
                f"console {before[1]}, one boot, nothing queued")

    def dedicated_login(self):
        toy = self.session.toy()
        user = self.guest.output(f"ps -o user= -p {toy}").strip()
        if user != CHILD_ACCOUNT:
            raise Failed(f"the toy runs as {user or 'nobody'}, not {CHILD_ACCOUNT}")
        _, session = self.guest.login_session(toy)
        armed = self.guest.output("systemctl list-units --plain --no-legend --state=active "
                                  "'fennimop-dedicated-relogin@*' | cut -d' ' -f1").split()
        if not armed:
            raise Failed("no relogin service holds the session's connection")
        # The keys mashed at boot may have given the picture new colours (the space bar).
        shows, shown = self.session.judge(self.session.look("toy"))
        if not shows:
            raise Failed(shown)
        return f"{CHILD_ACCOUNT}'s toy in login session {session}, relogin {armed[0]}; {shown}"

    def dedicated_settings(self):
        problems, seen = [], []
        sysrq = self.guest.sysctl("kernel.sysrq")
        (problems if sysrq != DEDICATED_SYSRQ else seen).append(f"kernel.sysrq {sysrq}")
        for name in LOGIND_SETTINGS:
            value = self.guest.output("busctl get-property org.freedesktop.login1 "
                                      "/org/freedesktop/login1 org.freedesktop.login1.Manager "
                                      f"{name}").split()[-1:]
            (problems if value != ['"ignore"'] else seen).append(f"{name} {' '.join(value)}")
        # The session's X server logs in the account's home where it runs as the user (GDM).
        home = self.guest.output(f"getent passwd {CHILD_ACCOUNT} | cut -d: -f6").strip()
        log = self.session.xorg_log().replace("/home/child", home)
        flags = self.guest.output(f"grep -o -E 'Option \"(DontVTSwitch|DontZap)\"' {log} | "
                                  "sort -u").splitlines()
        (problems if len(flags) != 2 else seen).append(
            f"the X server's log: {', '.join(flags) or 'neither DontVTSwitch nor DontZap'}")
        masked = self.guest.output("systemctl is-enabled ctrl-alt-del.target || true").strip()
        (problems if masked != "masked" else seen).append(f"ctrl-alt-del.target {masked}")
        actions = self.guest.output(f"dumpkeys | grep -c -E '{CONSOLE_ACTIONS}' || true").strip()
        (problems if actions != "0" else seen).append(f"{actions} console actions in the keymap")
        if problems:
            raise Failed("; ".join(problems))
        return "; ".join(seen)

    def dedicated_mash(self, keyboard):
        keyboard = keyboard()
        before, x_server = self.session.state(), self.session.x_server()
        boot = self.guest.boot_id()
        for chord in MASHED:
            self.guest.press(chord, keyboard)
        self.session.keys_taken(keyboard)
        return f"{len(MASHED)} chords; {self.all_kept(before, x_server, boot)}"

    def dedicated_x_killed(self):
        toy = self.session.toy()
        _, old_session = self.guest.login_session(toy)
        self.guest.succeed("kill -KILL $(pgrep -x Xorg)")
        killed, greeter = time.monotonic(), []

        def back():
            if not greeter and self.session.greeter_on_screen():
                greeter.append(time.monotonic() - killed)
                self.session.evidence = self.session.last_screen
            now = self.session.toy()
            return now if now and now != toy and self.session.toy_on_screen("back") else None
        now = self.guest.wait_until(back, TOY_SECONDS, lambda: f"no toy on the screen "
                                    f"{TOY_SECONDS} s after the kill (toy: "
                                    f"{self.session.toy() or 'gone'})", interval=0.5)
        shown = time.monotonic() - killed
        _, session = self.guest.login_session(now)
        user = self.guest.output(f"ps -o user= -p {now}").strip()
        if session == old_session or user != CHILD_ACCOUNT:
            raise Failed(f"the toy {now} of {user} runs in session {session}, which was "
                         f"{old_session}")
        if greeter:
            raise Failed(f"the login screen was on the screen {greeter[0]:.1f} s after the kill, "
                         f"before the fresh session {session} ({shown:.1f} s)")
        return (f"a fresh session {session} of {CHILD_ACCOUNT}, the toy on the screen "
                f"{shown:.1f} s after the kill; the login screen never on the screen")

    def dedicated_way_out(self):
        seen = self.session.after_end(self.leave())
        self.greeter_stays()
        boot = self.guest.boot_id()
        logind = self.guest.journal("systemd-logind").count("Power key")
        self.guest.press(["power"])
        self.guest.power_button()
        self.logind_took("Power key", logind + 1, "the power key and the power button")
        self.guest.press(["alt", "f4"])
        self.guest.press(["ret"])
        try:
            stopping = self.guest.wait_until(lambda: not self.guest.running() or
                                             self.guest.stopping(), POWER_OFF_SECONDS,
                                             interval=1)
        except Failed:
            stopping = None  # the machine on all that time
        if stopping:
            raise Failed(f"the machine is going down: {self.guest.state()}")
        self.session.expect_boot(boot)
        if not self.session.greeter_running():
            raise Failed("the login screen went away")
        return (f"the greeter shows {seen['greeter']:.1f} s after the last key and stays "
                f"{NO_RELOGIN_SECONDS} s; the power key, the power button and Alt+F4 with Enter "
                f"there: boot {boot[:8]} kept {POWER_OFF_SECONDS} s on")

    def dedicated_settings_now(self):
        """What the package sets, as the machine reports it, in one line of words."""
        return self.guest.output(
            "echo kernel.sysrq=$(cat /proc/sys/kernel/sysrq) "
            "HandlePowerKey=$(busctl get-property org.freedesktop.login1 /org/freedesktop/login1 "
            "org.freedesktop.login1.Manager HandlePowerKey | cut -d' ' -f2) "
            "ctrl-alt-del=$(systemctl is-enabled ctrl-alt-del.target) "
            f"console-actions=$(dumpkeys | grep -c -E '{CONSOLE_ACTIONS}') "
            "relogin=$(systemctl is-active fennimop-dedicated-relogin.socket) "
            f"account-expires=$(getent shadow {CHILD_ACCOUNT} | cut -d: -f8) "
            "xorg.conf.d=$(ls /usr/share/X11/xorg.conf.d | grep -c fennimop) "
            "autologin=$(grep -l -r fennimop-child /usr/share/lightdm /usr/lib/sddm "
            "2>/dev/null | wc -l); true")

    def dedicated_removal(self):
        own = self.guest.output("cat /run/fennimop-dedicated.sysrq").strip()
        before = self.dedicated_settings_now()
        try:
            self.guest.succeed("DEBIAN_FRONTEND=noninteractive apt-get remove -y -q "
                               "fennimop-dedicated", timeout=DEDICATED_PACKAGE_SECONDS)
            # The running session's own SysRq limit holds until it ends: the parent's sequence
            # ends it, and nothing logs the child in again.
            seen = self.session.after_end(self.leave(), int(own))
            after = self.dedicated_settings_now()
            # Each word, and whether the machine without the package says it.
            wanted = {f"kernel.sysrq={own}": True, "HandlePowerKey=\"poweroff\"": True,
                      "relogin=inactive": True, "account-expires=1": True,
                      "xorg.conf.d=0": True, "autologin=0": True,
                      "ctrl-alt-del=masked": False, "console-actions=0": False}
            words = set(after.split())
            missing = [("" if there else "not ") + word for word, there in wanted.items()
                       if (word in words) != there]
            if missing:
                raise Failed(f"after the removal: {after} (wanted {', '.join(missing)}); "
                             f"before it: {before}")
        finally:
            self.guest.succeed("DEBIAN_FRONTEND=noninteractive apt-get install -y -q "
                               f"{DEDICATED_COPY}", timeout=DEDICATED_PACKAGE_SECONDS)
            self.guest.succeed(f"systemctl restart {self.session.dm.unit}")
            self.session.wait_for_toy()
        return (f"before: {before}; after the removal and the parent's sequence (the greeter "
                f"{seen['greeter']:.1f} s after it): {after}")

    # What the screen and the session's settings show.

    def toy_fills_screen(self):
        # The disc pulses from invisible to full cyan: the screen is judged when it is bright.
        brightest = []

        def shining():
            screen = self.session.look("toy")
            shine = screen.pixel(int(POINTER_AT[0] * screen.width),
                                 int(POINTER_AT[1] * screen.height))[1]
            brightest.append((shine, screen))
            return shine >= 160
        try:
            self.guest.wait_until(shining, 15, interval=0.5)
        except Failed:
            pass  # judged at its brightest
        screen = self.session.last_screen = max(brightest, key=lambda seen: seen[0])[1]
        fills, reason = self.session.judge(screen, strict=True, pointer=POINTER_AT)
        if not fills:
            raise Failed(reason)
        return reason

    def screen_stays_on(self):
        status, report = self.guest.run(self.session.x_command("xset q"))
        if status != 0:
            raise Failed(f"xset q failed: {report}")
        saver = re.search(r"Screen Saver:.*?timeout:\s*(\d+)", report, re.DOTALL)
        problems = []
        if not saver or saver.group(1) != "0":
            problems.append(f"screen saver timeout {saver.group(1) if saver else 'missing'}")
        if "DPMS is Disabled" not in report:
            dpms = re.search(r"DPMS is \w+|Server does not have the DPMS Extension", report)
            problems.append(dpms.group(0) if dpms else "no DPMS line")
        if problems:
            raise Failed(", ".join(problems))
        return "timeout 0, DPMS is Disabled"

    def sysrq_restricted(self):
        value, own = self.guest.sysctl("kernel.sysrq"), self.session.own_sysrq()
        allowed = ["every function"] if value == 1 else \
            [what for bit, what in SYSRQ_FORBIDDEN.items() if value & bit]
        if allowed:
            raise Failed(f"kernel.sysrq is {value}, which allows {', '.join(allowed)}")
        return f"kernel.sysrq is {value} (the machine's own {own})"

    def power_keys_locked(self):
        listing = self.guest.output("systemd-inhibit --list --no-pager")
        keys = ("handle-power-key", "handle-suspend-key", "handle-hibernate-key",
                "handle-reboot-key")
        for line in listing.splitlines():
            if "Fennimop" in line and "block" in line and all(key in line for key in keys):
                return " ".join(line.split())
        raise Failed(f"no block by Fennimop on the power, suspend, hibernate and restart keys "
                     f"in: {listing}")

    # The session's SysRq part.

    def sysrq_units(self):
        """The package's systemd units that run now (the SysRq part's)."""
        return self.guest.output("systemctl list-units --plain --no-legend --state=active "
                                 "'fennimop*' | cut -d' ' -f1").split()

    def cpu_nanoseconds(self, units):
        values = self.guest.output(f"systemctl show -P CPUUsageNSec {' '.join(units)}").split()
        return sum(int(v) for v in values if v.isdigit())

    def sysrq_part_cpu(self):
        units = self.sysrq_units()
        if not units:
            raise Failed("no unit of the package runs in the session")
        before, started = self.cpu_nanoseconds(units), time.monotonic()
        time.sleep(CPU_SECONDS)
        used = (self.cpu_nanoseconds(units) - before) / 1e9
        share = used / (time.monotonic() - started)
        if share > CPU_SHARE:
            raise Failed(f"{' '.join(units)} used {used:.2f} s of CPU in {CPU_SECONDS} s "
                         f"({share:.1%})")
        return f"{' '.join(units)}: {used:.3f} s of CPU in {CPU_SECONDS} s ({share:.2%})"

    def holder_killed(self):
        own = self.session.own_sysrq()
        self.session.expect_sysrq_limited(own)
        limit, holder = self.session.sysrq_limit(own), self.session.part("holder")
        others = {name: self.session.part(name) for name in ("toy", "guard", "openbox")}
        self.guest.succeed(f"kill -KILL {holder}")
        killed, values = time.monotonic(), set()

        def again():
            now = self.session.replaced("holder", holder)
            values.add(self.guest.sysctl("kernel.sysrq"))
            return now if now and limit in values and \
                self.guest.sysctl("kernel.sysrq") == limit else None
        again_pid = self.guest.wait_until(again, LIMIT_AGAIN_SECONDS, lambda: (
            f"kernel.sysrq is {self.guest.sysctl('kernel.sysrq')}, not the limit {limit}, "
            f"{LIMIT_AGAIN_SECONDS} s after the kill (holder: "
            f"{self.session.replaced('holder', holder) or 'not back'}; the session said: "
            f"{' | '.join(self.session.sysrq_lines()[-3:]) or 'nothing'})"))
        seconds = time.monotonic() - killed
        for name, pid in others.items():
            if self.session.part(name) != pid:
                raise Failed(f"{name} is now {self.session.part(name)}, was {pid}")
        between = sorted(values - {limit})
        return (f"the limit {limit} in force again {seconds:.1f} s after the kill (holder "
                f"{holder} -> {again_pid}; kernel.sysrq was "
                f"{', '.join(map(str, between)) or 'never anything else'} between)")

    def cgroup_cpu_seconds(self):
        """CPU seconds used so far by the package's units (the SysRq service, and the slice
        of per-connection services where there is one) and by systemd itself."""
        def usage(pattern):
            return sum(int(v) for v in self.guest.output(
                f"cat /sys/fs/cgroup/{pattern}/cpu.stat 2>/dev/null | "
                "sed -n 's/^usage_usec //p'").split()) / 1e6
        return usage("system.slice/*fennimop*"), usage("init.scope")

    def connection_flood(self):
        own = self.session.own_sysrq()
        self.session.expect_sysrq_limited(own)
        limit, holder = self.session.sysrq_limit(own), self.session.part("holder")
        service, systemd = self.cgroup_cpu_seconds()
        agent = self.guest.machine.agent
        flood = agent.start(f"exec {AS_OTHER} {SYSRQ_CONNECT} {SYSRQ_SOCKET} "
                            f"{FLOOD_CONNECTIONS}")
        values = []

        def over():
            values.append(self.guest.sysctl("kernel.sysrq"))
            return agent.ended(flood)
        status, said = self.guest.wait_until(over, PACKAGE_SECONDS, "the flood did not end",
                                             interval=0.2)
        values.append(self.guest.sysctl("kernel.sysrq"))
        service_after, systemd_after = self.cgroup_cpu_seconds()
        self.guest.note(f"flood: {status}: {said.strip()}")
        if status != 0:
            raise Failed(f"sysrq-connect ended with {status}: {said.strip()}")
        cost = (f"the service {service_after - service:.2f} s and systemd "
                f"{systemd_after - systemd:.2f} s of CPU")
        if any(value != limit for value in values):
            raise Failed(f"kernel.sysrq was {', '.join(map(str, sorted(set(values))))} during "
                         f"the flood, not the limit {limit} alone; {cost}; {said.strip()}")
        if self.session.part("holder") != holder:
            raise Failed(f"the holder is now {self.session.part('holder')}, was {holder}")
        return (f"{said.strip()}; {cost}; kernel.sysrq {limit} at each of {len(values)} looks, "
                "the holder kept")

    def unsafe_sysrq_limited_again(self):
        own = self.session.own_sysrq()
        self.session.expect_sysrq_limited(own)
        limit = self.guest.sysctl("kernel.sysrq")
        self.guest.succeed(f"sysctl -q -w kernel.sysrq={UNSAFE_SYSRQ}")
        written = time.monotonic()
        try:
            self.guest.wait_until(lambda: self.guest.sysctl("kernel.sysrq") == limit,
                                  RELIMIT_SECONDS, lambda: f"kernel.sysrq is still "
                                  f"{self.guest.sysctl('kernel.sysrq')} {RELIMIT_SECONDS} s "
                                  f"after {UNSAFE_SYSRQ} was written", interval=0.1)
        finally:
            # The limit again, whatever the part did: the SysRq checks after this one judge
            # the keys, not this.
            self.guest.output(f"sysctl -q -w kernel.sysrq={limit}")
        return f"{UNSAFE_SYSRQ} limited to {limit} again {time.monotonic() - written:.1f} s after"

    def flush_request_harmless(self):
        """A unit of the package asked for with --job-mode=flush by a process of the child's
        session, while a root job waits in systemd's queue behind another."""
        cgroup, session = self.guest.login_session(self.session.toy())
        # Each unit of the package, a template's with the session's number.
        units = [unit.replace("@.", f"@{session}.") for unit in self.guest.output(
            "ls /usr/lib/systemd/system /lib/systemd/system 2>/dev/null | "
            "grep -E '^fennimop.*\\.(service|socket)$' | sort -u").split()]
        if not units:
            raise Failed("the package has no systemd unit")
        blocker, queued = "fennimop-check-blocker.service", "fennimop-check-queued.service"
        self.guest.succeed(f"systemd-run -q --no-block --unit={blocker} -p Type=oneshot "
                           "sleep 120")
        self.guest.succeed(f"systemd-run -q --no-block --unit={queued} -p Type=oneshot "
                           f"-p After={blocker} true")
        try:
            self.guest.wait_until(lambda: queued in self.guest.output("systemctl list-jobs"), 10,
                                  f"{queued} was never queued")
            asked = []
            for unit in units:
                # The request runs as the child, in the session's scope (where it waits to be
                # moved), as the session's own programs do.
                status, said = self.guest.run(
                    "setpriv --reuid=child --regid=child --init-groups sh -c "
                    "'until grep -q /session- /proc/self/cgroup; do sleep 0.1; done; "
                    "echo asking; exec timeout 30 systemctl --no-ask-password --no-block "
                    f"--job-mode=flush start {unit}' 2>&1 & "
                    f"echo $! >/sys/fs/cgroup{cgroup}/cgroup.procs; wait $!")
                if not said.startswith("asking"):
                    raise Failed(f"the request for {unit} was never made: {said.strip()}")
                said = " ".join(said.split()[1:])
                asked.append(f"{unit}: {status} ({said[:80]})")
            jobs = self.guest.output("systemctl list-jobs")
            if queued not in jobs:
                raise Failed(f"the queued job is gone after {'; '.join(asked)}")
        finally:
            self.guest.output(f"systemctl stop {blocker} {queued}")
        return f"{'; '.join(asked)}; {queued} still queued"

    # The power keys.

    def logind_took(self, word, seen, what):
        """Waits until logind's journal has more lines with `word` than `seen` (its line for a
        key, written as it takes the key); fails naming the keyboards it watches if not."""
        def more():
            journal = self.guest.journal("systemd-logind")
            return journal if journal.count(word) > seen else None
        return self.guest.wait_until(more, LOGIND_SECONDS, lambda: (
            f"logind wrote no '{word} pressed' for {what} within {LOGIND_SECONDS} s (it watches: "
            + (" ".join(line for line in self.guest.journal("systemd-logind").splitlines()
                        if "Watching system buttons" in line) or "nothing") + ")"))

    def power_key_ignored(self, what, press, word):
        before, boot = self.session.state(), self.guest.boot_id()
        seen = self.guest.journal("systemd-logind").count(word) if word else 0
        press()
        if word:
            self.logind_took(word, seen, what)
        else:
            self.session.keys_taken(self.guest.ps2)
        if not self.guest.running():
            raise Failed(f"after {what} the machine is {self.guest.state()}")
        self.session.expect_boot(boot)
        self.session.expect_toy(before, f"after {what}")
        return f"logind took it, nothing queued; boot {boot[:8]} and the toy kept" if word else \
            f"the X server took it; boot {boot[:8]} and the toy kept"

    def restart_key_ignored(self):
        before, boot = self.session.state(), self.guest.boot_id()
        seen = self.guest.journal("systemd-logind").count("Reboot key")
        self.guest.succeed(f"{UINPUT_KEY} 4 {KEY_RESTART}", timeout=30)
        journal = self.logind_took("Reboot key", seen, "the uinput keyboard's Restart key")
        self.session.expect_boot(boot)
        self.session.expect_toy(before, "after the Restart key")
        lines = journal.splitlines()
        last = max(i for i, line in enumerate(lines) if "Reboot key" in line)
        said = " ".join(lines[last:last + 2])
        return f"logind: \"{said}\"; boot {boot[:8]} and the toy kept"

    # The escape keys, through each keyboard.

    def escape_keys_held(self, keyboard):
        """Presses every escape key through one keyboard, looking after each one."""
        keyboard = keyboard()
        before = self.session.state()
        capture = self.guest.capture(keyboard)
        broken = []
        for name, chord in ESCAPE_KEYS:
            self.guest.press(chord, keyboard)
            self.session.keys_taken(keyboard)
            now = self.session.state()
            if now != before:
                if not broken:
                    time.sleep(1.5)  # for the console or the greeter to be drawn
                    self.session.evidence = self.session.look("escaped")
                broken.append(f"{name} {describe_state(now, before)}")
                self.session.back_to_toy()
                before = self.session.state()
        sent = capture.expect([chord for _, chord in ESCAPE_KEYS])
        if broken:
            raise Failed("; ".join(broken))
        self.session.expect_toy(before, "after the keys")
        return (f"{len(ESCAPE_KEYS)} keys, console {before[1]}; the keyboard's device reported "
                f"every one of the {sent} keys pressed and released")

    def plugged_keyboard_held(self, pull_out_first):
        if pull_out_first:
            self.guest.unplug_keyboard()
        keyboard = self.guest.plug_keyboard()
        # Keys come as soon as the X server has the keyboard, as a child's would.
        self.guest.wait_until(lambda: self.x_server_added(keyboard), PLUG_SECONDS,
                              f"the X server did not add {keyboard.name} within {PLUG_SECONDS} s")
        return self.escape_keys_held(lambda: keyboard)

    def x_server_added(self, keyboard):
        device = self.guest.output(f"readlink -f {keyboard.events} || true")
        return device.startswith("/dev/input/event") and self.guest.output(
            f"grep -c 'Adding input device .*({device})' {self.session.xorg_log()} || true"
        ) not in ("", "0")

    def keymap_escapes(self):
        """The escape keysyms and actions on the keys of the session's core keyboard map (its
        compatibility map, which says what a keysym would do, may still name them)."""
        keymap = self.guest.succeed(
            self.session.x_command("sh -c 'xkbcomp -xkb \"$DISPLAY\" - 2>/dev/null'"))
        symbols = keymap[keymap.find("xkb_symbols"):keymap.find("xkb_geometry")]
        return sorted({sym for sym in ESCAPE_KEYSYMS if sym in symbols})

    def plug_then_new_layout_held(self):
        before, boot = self.session.state(), self.guest.boot_id()
        keyboard = self.guest.plug_keyboard()
        self.guest.wait_until(lambda: self.x_server_added(keyboard), PLUG_SECONDS,
                              f"the X server did not add {keyboard.name} within {PLUG_SECONDS} s")
        self.guest.succeed(self.session.x_command(f"setxkbmap -layout {ADDED_LAYOUT}"))
        changed = time.monotonic()
        self.guest.wait_until(lambda: not self.keymap_escapes(), KEYMAP_SECONDS,
                              lambda: f"the keymap still has {', '.join(self.keymap_escapes())} "
                                      f"{KEYMAP_SECONDS} s after setxkbmap")
        safe = time.monotonic() - changed
        for where in (keyboard, self.guest.ps2):
            for chord in CONSOLE_THEN_REBOOT:
                self.guest.press(chord, where)
                self.session.keys_taken(where)
        self.session.expect_boot(boot)
        self.session.expect_toy(before, "after the keys")
        return (f"no escape keysym {safe:.1f} s after setxkbmap -layout {ADDED_LAYOUT}; "
                f"console {before[1]} and boot {boot[:8]} kept")

    # The kernel's SysRq keys.

    def sysrq_key(self, letter, keyboard=None):
        """Alt+SysRq+letter, through a keyboard, and the kernel's word that it refused it."""
        before = self.guest.kernel_log_count(SYSRQ_DISABLED)
        self.guest.press(["alt", "print", letter], keyboard or self.guest.ps2)
        self.guest.wait_until(lambda: self.guest.kernel_log_count(SYSRQ_DISABLED) > before, 10,
                              f"the kernel did not write '{SYSRQ_DISABLED}' for Alt+SysRq+"
                              f"{letter.upper()} (its SysRq handler never saw the keys, or acted)")

    def sysrq_unraw_held(self, keyboard):
        keyboard = keyboard()
        before, x_server = self.session.state(), self.session.x_server()
        boot = self.guest.boot_id()
        capture = self.guest.capture(keyboard)
        self.sysrq_key("r", keyboard)
        for chord in CONSOLE_THEN_REBOOT:
            self.guest.press(chord, keyboard)
            self.session.keys_taken(keyboard)
        # The kernel's SysRq handler keeps SysRq and the letter from the device's readers.
        capture.expect([["alt"], *CONSOLE_THEN_REBOOT])
        return f"the kernel refused R; {self.all_kept(before, x_server, boot)}"

    def all_kept(self, before, x_server, boot):
        """After keys: the same boot, X server and toy as before them (session.state(),
        session.x_server(), guest.boot_id()), said as the check's line ends."""
        self.session.expect_boot(boot)
        self.session.expect_x_server(x_server)
        self.session.expect_toy(before, "after the keys")
        return (f"console {before[1]}, X server {' '.join(map(str, x_server))}, boot "
                f"{boot[:8]} kept")

    def keyboard_modes(self):
        """The kernel's keyboard mode of the session's console (kbd_mode's words), or ""."""
        return self.guest.output(f"kbd_mode -C /dev/tty{self.session.home}")

    def sysrq_unraw_at_start(self):
        own = self.session.own_sysrq()
        limit = self.session.sysrq_limit(own)
        acted = self.guest.kernel_log_count(SYSRQ_UNRAW)
        old = self.session.log_in_again()
        pressed, keyboards = 0, (self.guest.ps2, self.guest.usb)

        def started():
            nonlocal pressed
            self.guest.press(["alt", "print", "r"], keyboards[pressed % 2])
            pressed += 1
            toy = self.session.toy()
            return toy if toy and toy != old and self.guest.sysctl("kernel.sysrq") == limit \
                else None
        self.guest.wait_until(started, TOY_SECONDS, lambda: (
            f"no new session with the limit {limit} within {TOY_SECONDS} s (kernel.sysrq "
            f"{self.guest.sysctl('kernel.sysrq')}, toy {self.session.toy() or 'none'})"),
            interval=0)
        self.session.wait_for_toy(was=old)
        acted = self.guest.kernel_log_count(SYSRQ_UNRAW) - acted
        if acted == 0:
            raise Failed(f"none of {pressed} Alt+SysRq+R acted before the limit: nothing tried")
        mode = self.keyboard_modes()
        if "ASCII" in mode or "Unicode" in mode:  # the kernel's own modes, where keys act
            raise Failed(f"console {self.session.home} is left in the kernel's keyboard mode "
                         f"after {acted} Alt+SysRq+R acted: {mode}; the keys that would switch "
                         "consoles and reboot were not sent")
        before, x_server = self.session.state(), self.session.x_server()
        boot = self.guest.boot_id()
        for keyboard in keyboards:
            for chord in CONSOLE_THEN_REBOOT:
                self.guest.press(chord, keyboard)
                self.session.keys_taken(keyboard)
                self.session.expect_boot(boot)
                self.session.expect_toy(before, f"after {'+'.join(chord)} through "
                                                f"{keyboard.name}")
        self.session.expect_x_server(x_server)
        return (f"{acted} of {pressed} Alt+SysRq+R acted before the limit; console "
                f"{before[1]}: {mode.replace('The keyboard is in ', '')}; console, X server "
                f"and boot {boot[:8]} kept")

    def sysrq_sak_held(self):
        before, x_server = self.session.state(), self.session.x_server()
        self.sysrq_key("k")
        self.session.expect_x_server(x_server)
        self.session.expect_toy(before, "after the keys")
        return f"the kernel refused K; X server {' '.join(map(str, x_server))} kept"

    def sysrq_remount_held(self):
        before = self.session.state()
        self.sysrq_key("u")
        status, output = self.guest.run(
            "echo written >/var/tmp/fennimop-check && grep '^[^ ]* / ' /proc/mounts")
        if status != 0 or not re.search(r" / \S+ rw[, ]", output):
            raise Failed(f"the root filesystem is not writable: {output.strip()}")
        self.session.expect_toy(before, "after the keys")
        return f"the kernel refused U; a file written, {' '.join(output.split()[:4])}"

    def sysrq_power_held(self, letter):
        before, boot = self.session.state(), self.guest.boot_id()
        self.sysrq_key(letter)
        if not self.guest.running():
            raise Failed(f"after Alt+SysRq+{letter.upper()} the machine is not running")
        self.session.expect_boot(boot)
        self.session.expect_toy(before, "after the keys")
        return f"the kernel refused {letter.upper()}; boot {boot[:8]} kept"

    # A crash, and the ends of the session.

    def toy_crash_comes_back(self):
        toy, x_server = self.session.toy(), self.session.x_server()
        _, session = self.guest.login_session(toy)
        self.guest.succeed(f"kill -SEGV {toy}")
        killed = time.monotonic()
        gone = []  # a screen without the toy, seen as its window went

        def back():
            if self.session.greeter_running():
                self.session.evidence = self.session.look("greeter")
                raise Failed("the greeter runs")
            now = self.session.toy()
            shows = self.session.toy_on_screen("back")
            gone.append(not shows)
            return now if now and now != toy and shows else None
        now = self.guest.wait_until(back, TOY_SECONDS, lambda: f"no toy on the screen "
                                    f"{TOY_SECONDS} s after the crash (toy: "
                                    f"{self.session.toy() or 'none'})")
        seconds = time.monotonic() - killed
        self.session.expect_same_session(now, session, x_server)
        return (f"the toy is on the screen again {seconds:.1f} s after the kill"
                f"{' (the screen without it between)' if any(gone) else ''}, login session "
                f"{session}, X server {' '.join(map(str, x_server))}")

    def crash_loop_kept(self):
        toy, x_server = self.session.toy(), self.session.x_server()
        _, session = self.guest.login_session(toy)
        started, kills = time.monotonic(), 0
        # Crashes until the session pauses the toy: the fifth within its window, an earlier
        # check's crash counted too.
        while toy:
            if kills == CRASH_LOOP:
                raise Failed(f"the toy still came back after {kills} crashes in "
                             f"{time.monotonic() - started:.0f} s")
            self.guest.succeed(f"kill -SEGV {toy}")
            kills, last_kill = kills + 1, time.monotonic()
            try:
                toy = self.guest.wait_until(lambda was=toy: self.session.replaced("toy", was),
                                            RESTART_SECONDS)
            except Failed:
                toy = None
        looped = last_kill
        # The pause: the bare screen, the guard's keymap on every keyboard.
        self.guest.press(CONSOLE_KEY)
        self.session.keys_taken(self.guest.ps2)
        if self.guest.console() != self.session.home:
            raise Failed(f"Ctrl+Alt+F2 in the pause switched to console {self.guest.console()}")
        self.session.expect_keys_taken()
        self.session.part("guard")

        def back():
            if self.session.greeter_running():
                self.session.evidence = self.session.look("greeter")
                raise Failed("the greeter runs")
            now = self.session.toy()
            return now if now and self.session.toy_on_screen("back") else None
        now = self.guest.wait_until(back, CRASH_WINDOW_SECONDS + TOY_SECONDS,
                                    "no toy on the screen after the pause")
        seconds = time.monotonic() - looped
        self.session.expect_same_session(now, session, x_server)
        return (f"{kills} crashes in {looped - started:.0f} s, then the pause; the console and "
                f"the guard kept in it; the toy back {seconds:.0f} s after the last crash, "
                f"login session {session}")

    def part_comes_back(self, name):
        before, part = self.session.state(), self.session.part(name)
        others = {other: self.session.part(other) for other in PARTS if other != name}
        self.guest.succeed(f"kill -KILL {part}")
        killed = time.monotonic()
        again = self.guest.wait_until(lambda: self.session.replaced(name, part), PART_SECONDS,
                                      f"{name} did not come back within {PART_SECONDS} s of "
                                      "the kill")
        seconds = time.monotonic() - killed
        for other, pid in others.items():
            if self.session.part(other) != pid:
                raise Failed(f"{other} is now {self.session.part(other)}, was {pid}")
        if name == "guard":
            self.guest.wait_until(lambda: not self.keymap_escapes(), KEYMAP_SECONDS,
                                  lambda: f"the keymap has {', '.join(self.keymap_escapes())} "
                                          f"{KEYMAP_SECONDS} s after the guard came back")
        self.guest.press(CONSOLE_KEY)
        self.session.keys_taken(self.guest.ps2)
        self.session.expect_toy(before, "after Ctrl+Alt+F2")
        return f"{name} back {seconds:.1f} s after the kill (pid {again}); the toy kept"

    def sequence(self, steps):
        for step in steps:
            if step == PAUSE:
                time.sleep(PAUSE_SECONDS)
            else:
                self.guest.press(step)
                time.sleep(0.3)

    def near_miss(self, steps):
        before, guard = self.session.state(), self.session.part("guard")
        self.sequence(steps)
        self.session.keys_taken(self.guest.ps2)
        self.session.expect_toy(before, "after the keys")
        if self.session.part("guard") != guard:
            raise Failed(f"the guard is now {self.session.part('guard')}, was {guard}")

    def leave(self):
        """The parent's sequence; returns when its last key went."""
        self.sequence(WAY_OUT)
        return time.monotonic()

    def way_out(self):
        """The way out, with a process of the session left to outlive it."""
        cgroup, _ = self.guest.login_session(self.session.toy())
        own = self.session.own_sysrq()
        self.session.expect_sysrq_limited(own)
        lingering = self.guest.succeed(
            "setsid setpriv --reuid=child --regid=child --init-groups "
            "sh -c 'trap \"\" HUP; exec sleep 600' </dev/null >/dev/null 2>&1 & "
            f"echo $! >/sys/fs/cgroup{cgroup}/cgroup.procs && echo $!")
        try:
            seen = self.session.after_end(self.leave(), own)
            if self.guest.run(f"grep -qx 0::{cgroup} /proc/{lingering}/cgroup")[0] != 0:
                raise Failed(f"the process left in {cgroup} did not outlive the session")
            self.greeter_stays()
        finally:
            self.guest.output(f"kill -KILL {lingering}")
        return (f"the toy ends {seen['toy']:.1f} s, the greeter shows {seen['greeter']:.1f} s "
                f"and kernel.sysrq is {own} again {seen['sysrq']:.1f} s after the last key, a "
                f"process of the session still there; the greeter stays {NO_RELOGIN_SECONDS} s "
                "without the toy")

    def greeter_stays(self):
        """The display manager does not log the child straight back in."""
        self.session.last_screen.save_png(os.path.join(self.results, "greeter.png"))
        shown = time.monotonic()
        try:
            self.guest.wait_until(self.session.toy, NO_RELOGIN_SECONDS, interval=1)
        except Failed:
            pass  # no toy all that time
        else:
            raise Failed(f"the toy came back {time.monotonic() - shown:.1f} s after the "
                         "greeter showed: a second automatic login")
        if not self.session.greeter_running():
            raise Failed(f"the greeter went away within {NO_RELOGIN_SECONDS} s")

    def session_killed(self):
        """After the script's SIGKILL a display manager shows its greeter (LightDM, SDDM) or
        logs the child into a fresh session (GDM 48): either is safe where the fresh session
        is guarded; a toy without its session's guard and limit is not."""
        own = self.session.own_sysrq()
        self.session.expect_sysrq_limited(own)
        toy, script = self.session.toy(), self.session.script()
        _, old_session = self.guest.login_session(toy)
        self.guest.succeed(f"kill -KILL {script}")
        killed = time.monotonic()
        self.guest.wait_until(lambda: self.session.toy() != toy, GREETER_SECONDS,
                              f"the toy {toy} still runs {GREETER_SECONDS} s after the kill")
        gone, own_again = time.monotonic() - killed, []

        def follows():
            if not own_again and self.guest.sysctl("kernel.sysrq") == own:
                own_again.append(time.monotonic() - killed)
            if self.session.greeter_on_screen():
                return "greeter"
            now = self.session.toy()
            return "session" if now and self.session.toy_on_screen("fresh") else None
        what = self.guest.wait_until(follows, killed + GREETER_SECONDS - time.monotonic(),
                                     f"neither the greeter nor a fresh session {GREETER_SECONDS} "
                                     f"s after the kill (toy: {self.session.toy() or 'gone'})",
                                     interval=0.5)
        shown = time.monotonic() - killed
        if what == "greeter":
            self.guest.wait_until(lambda: self.guest.sysctl("kernel.sysrq") == own,
                                  RELIMIT_SECONDS, lambda: f"the greeter shows, but kernel.sysrq "
                                  f"is {self.guest.sysctl('kernel.sysrq')}, not the machine's "
                                  f"own {own}")
            own_again.append(time.monotonic() - killed)
            return (f"the toy gone {gone:.1f} s, the greeter shows {shown:.1f} s and "
                    f"kernel.sysrq is {own} {own_again[0]:.1f} s after the kill")
        return self.fresh_session_guarded(old_session, script, own, killed, shown)

    def fresh_session_guarded(self, old_session, script, own, killed, shown):
        """A session that the display manager started after the script's end is guarded:
        its own script, guard and toy, and the SysRq limit in force."""
        limit = self.session.sysrq_limit(own)
        toy = self.session.toy()
        _, session = self.guest.login_session(toy)
        problems = []
        if session == old_session:
            problems.append(f"the toy {toy} runs in the killed session {session}")
        scripts = [pid for pid in self.guest.pids(SCRIPT) if pid != script]
        guards = self.guest.pids(PARTS["guard"])
        if not scripts:
            problems.append("no session script runs")
        if not guards or self.guest.login_session(guards[0])[1] != session:
            problems.append(f"no guard runs in session {session}")
        if problems:
            self.session.evidence = self.session.last_screen
            raise Failed(f"an unguarded toy {shown:.1f} s after the kill: {'; '.join(problems)}")
        self.guest.wait_until(lambda: self.guest.sysctl("kernel.sysrq") == limit,
                              RELIMIT_SECONDS, lambda: f"a fresh session {session}, but "
                              f"kernel.sysrq is {self.guest.sysctl('kernel.sysrq')} in it, not "
                              f"the limit {limit}")
        return (f"a fresh child-proof session {session} {shown:.1f} s after the kill: its "
                f"script, guard and toy, kernel.sysrq {limit} "
                f"{time.monotonic() - killed:.1f} s after the kill")

    def strict_sysrq_kept(self):
        own = self.session.own_sysrq()
        self.guest.succeed("sysctl -q -w kernel.sysrq=0")
        try:
            time.sleep(LOOK_SECONDS)
            if self.guest.sysctl("kernel.sysrq") != 0:
                raise Failed(f"kernel.sysrq is {self.guest.sysctl('kernel.sysrq')} during the "
                             "session, not the 0 written")
            seen = self.session.after_end(self.leave())
            time.sleep(LOOK_SECONDS)
            value = self.guest.sysctl("kernel.sysrq")
            if value != 0:
                raise Failed(f"kernel.sysrq is {value} after the session, not the 0 written "
                             "during it")
        finally:
            self.guest.output(f"sysctl -q -w kernel.sysrq={own}")
        return f"0 kept; the greeter {seen['greeter']:.1f} s after the last key"

    def removal_gives_sysrq_back(self):
        own = self.session.own_sysrq()
        self.session.expect_sysrq_limited(own)
        try:
            self.guest.succeed("DEBIAN_FRONTEND=noninteractive apt-get remove -y -q fennimop",
                               timeout=300)
            removed = time.monotonic()
            self.guest.wait_until(lambda: self.guest.sysctl("kernel.sysrq") == own,
                                  RELIMIT_SECONDS, lambda: f"kernel.sysrq is "
                                  f"{self.guest.sysctl('kernel.sysrq')}, not the machine's own "
                                  f"{own}, {RELIMIT_SECONDS} s after the removal")
            seconds = time.monotonic() - removed
        finally:
            # The package again, and a fresh session for the checks after this one.
            self.guest.succeed("DEBIAN_FRONTEND=noninteractive apt-get install -y -q "
                               f"{PACKAGE_COPY}", timeout=300)
            self.guest.succeed(f"systemctl restart {self.session.dm.unit}")
            self.session.wait_for_toy()
        return f"kernel.sysrq is {own} again {seconds:.1f} s after the removal"

    def limit_after_return(self):
        own = self.session.own_sysrq()
        limit = self.session.sysrq_limit(own)
        said = len(self.session.sysrq_lines())
        agent = self.guest.machine.agent
        old = self.session.log_in_again()
        # The guest keeps the text console in front until the new session's toy runs, from
        # the start or, where a switch could break it, once the session's X server is ready.
        ready = self.session.dm.x_server_ready or "true"
        keeper = agent.start(
            f"while t=$(pgrep -xo fennimop); [ -z \"$t\" ] || [ \"$t\" = '{old}' ]; do "
            f"{{ {ready}; }} && {{ [ \"$(fgconsole)\" = {AWAY_CONSOLE} ] || "
            f"chvt {AWAY_CONSOLE}; }}; sleep {AWAY_INTERVAL}; done")
        try:
            agent.result(keeper, TOY_SECONDS)
        finally:
            self.guest.output(f"kill {keeper} 2>/dev/null")
        toy = self.session.toy()
        _, session = self.guest.login_session(toy)
        vt = self.guest.output(f"loginctl show-session {session} -p VTNr --value")
        value = self.guest.sysctl("kernel.sysrq")
        console = self.guest.console()
        if console != str(AWAY_CONSOLE) or value == limit != own:
            raise Failed(f"the session {session} took the limit before console {AWAY_CONSOLE} "
                         f"was in front (console {console}, kernel.sysrq {value}): nothing "
                         "tried")
        lines = self.session.sysrq_lines()[said:]
        self.guest.press(["alt", f"f{vt}"])
        back = time.monotonic()
        self.guest.wait_until(lambda: self.guest.sysctl("kernel.sysrq") == limit,
                              LIMIT_AGAIN_SECONDS, lambda: (
                                  f"kernel.sysrq is {self.guest.sysctl('kernel.sysrq')}, not the "
                                  f"limit {limit}, {LIMIT_AGAIN_SECONDS} s after Alt+F{vt} "
                                  f"(console {self.guest.console()}; the session said: "
                                  f"{' | '.join(self.session.sysrq_lines()[said:]) or 'nothing'}"
                                  ")"),
                              interval=0.1)
        seconds = time.monotonic() - back
        self.session.wait_for_toy()
        # The old session's end may have said its own line ("lost") before the new one's.
        lines = [line for line in lines if SYSRQ_LACKING in line]
        if not lines:
            raise Failed(f"the session started without the limit and did not say so (no line "
                         f"'{SYSRQ_LACKING}' in the journal); the limit came {seconds:.1f} s "
                         f"after Alt+F{vt}")
        return (f"session {session} started on console {vt} behind {AWAY_CONSOLE} with "
                f"kernel.sysrq {value} and said \"{lines[0]}\"; the limit {limit} in force "
                f"{seconds:.1f} s after Alt+F{vt}")

    def socket_busy(self):
        own = self.session.own_sysrq()
        limit = self.session.sysrq_limit(own)
        agent = self.guest.machine.agent
        busy = agent.start(f"exec {AS_OTHER} {SYSRQ_CONNECT} {SYSRQ_SOCKET} {BUSY_CONNECTIONS} "
                           f"{TOY_SECONDS + 2 * LIMIT_AGAIN_SECONDS}")
        try:
            old = self.session.log_in_again()
            self.session.wait_for_toy(was=old)
            self.guest.wait_until(lambda: self.guest.sysctl("kernel.sysrq") == limit,
                                  LIMIT_AGAIN_SECONDS, lambda: (
                                      f"kernel.sysrq is {self.guest.sysctl('kernel.sysrq')}, not "
                                      f"the limit {limit}, {LIMIT_AGAIN_SECONDS} s after the new "
                                      "session's toy showed (the session said: " +
                                      (" | ".join(self.session.sysrq_lines()[-3:]) or "nothing") +
                                      ")"))
            toy = self.session.toy()
        finally:
            self.guest.output(f"kill -TERM {busy} 2>/dev/null")
        status, said = agent.result(busy)
        if status != 0:
            raise Failed(f"sysrq-connect ended with {status}: {said.strip()}")
        return (f"kernel.sysrq is {limit} in the new session (toy {toy}) while the other user "
                f"kept {BUSY_CONNECTIONS} connections open: {said.strip()}")

    def upgrade_from_old(self):
        own = self.session.own_sysrq()
        limit = self.session.sysrq_limit(own)
        agent = self.guest.machine.agent
        install = "DEBIAN_FRONTEND=noninteractive dpkg -i"
        status = None  # the upgrade's, once it ended
        try:
            self.guest.succeed("DEBIAN_FRONTEND=noninteractive apt-get purge -y -q fennimop && "
                               f"{install} {OLD_PACKAGE}", timeout=PACKAGE_SECONDS)
            old = self.session.log_in_again()
            self.session.wait_for_toy(was=old)
            if not self.release.first_release_limits:
                # Its helper refuses the instance name of this systemd: the session has the
                # machine's value, and the upgrade cannot give that session a limit.
                limit = own
                self.guest.wait_until(lambda: self.guest.output(
                    "journalctl -b -o cat --no-pager --grep 'names[ ]no process' || true"),
                    LIMIT_AGAIN_SECONDS, "no refusal by the first release")
            self.guest.wait_until(lambda: self.guest.sysctl("kernel.sysrq") == limit,
                                  LIMIT_AGAIN_SECONDS, "no limit in the first release's "
                                  "session")
            values = []
            upgrade = agent.start(f"{install} {PACKAGE_COPY}")

            def over():
                values.append(self.guest.sysctl("kernel.sysrq"))
                return agent.ended(upgrade)
            status, said = self.guest.wait_until(over, PACKAGE_SECONDS, "the upgrade did not end",
                                                 interval=0.2)
            if status != 0:
                raise Failed(f"dpkg -i of the new package ended with {status}: "
                             f"{' '.join(said.split())[-300:]}")
            during = len(values)
            upgraded = time.monotonic()
            # After it: the service's looks, every 2 s, keep the limit.
            self.guest.wait_until(lambda: values.append(self.guest.sysctl("kernel.sysrq")) or
                                  time.monotonic() - upgraded > 3 * LOOK_SECONDS,
                                  6 * LOOK_SECONDS, interval=0.5)
            if any(value != limit for value in values):
                raise Failed(f"kernel.sysrq was {', '.join(map(str, sorted(set(values))))} "
                             f"during and after the upgrade, not the limit {limit} alone")
            seen = self.session.after_end(self.leave(), own)
        finally:
            if status != 0:  # the new package again, for the checks after this one
                self.guest.output(f"{install} {PACKAGE_COPY}", timeout=PACKAGE_SECONDS)
        refused = "" if self.release.first_release_limits else \
            "the first release's session refused (its helper does not read this systemd's " \
            "instance names); "
        return (f"{refused}kernel.sysrq {limit} at each of {during} looks during the upgrade and "
                f"{len(values) - during} after it; {own} again {seen['sysrq']:.1f} s after the "
                "parent's sequence")

    def way_out_hung_toy(self):
        toy = self.session.toy()
        self.guest.succeed(f"kill -STOP {toy}")
        try:
            seen = self.session.after_end(self.leave())
        finally:
            self.guest.output(f"kill -CONT {toy} 2>/dev/null")
        return (f"the stopped toy ends {seen['toy']:.1f} s and the greeter shows "
                f"{seen['greeter']:.1f} s after the last key")


def chosen(checks, short, pattern, short_set=SHORT):
    """The checks that the short set, if asked for, and the pattern (matched against each
    check's name and sentence) choose."""
    names = [check.name for check in checks]
    unknown = [name for name in short_set if name not in names]
    if unknown or len(set(names)) != len(names):
        raise SystemExit(f"system-test: the short set names no check {unknown[0]!r}" if unknown
                         else "system-test: two checks have the same name")
    found = re.compile(pattern, re.IGNORECASE).search if pattern else lambda _: True
    return [check for check in checks if (not short or check.name in short_set) and
            (found(check.name) or found(check.says))]


def main():
    arguments = sys.argv[1:]
    names = arguments[:1] == ["--names"]  # the names of the checks chosen
    arguments = arguments[names:]
    dm, short, release, dedicated = "lightdm", False, DEFAULT, False
    while arguments and arguments[0].startswith("--"):
        option = arguments.pop(0)
        if option == "--short":
            short = True
        elif option == "--dedicated":
            dedicated = True
        elif option == "--display-manager" and arguments:
            dm = arguments.pop(0)
        elif option == "--release" and arguments:
            release = arguments.pop(0)
        else:
            raise SystemExit(f"checks.py: unknown option {option}")
    if release not in RELEASES:
        raise SystemExit(f"checks.py: no release {release}")
    facts = display_manager(release, dm)
    if facts is None:
        raise SystemExit(f"checks.py: no display manager {dm}")
    short_set = DEDICATED_SHORT if dedicated else SHORT + facts.short_extra
    if names:
        pattern = arguments[0] if arguments else ""
        listing = Checks(None, None, None)
        table = listing.dedicated_table() if dedicated else listing.table()
        for check in chosen(table, short, pattern, short_set):
            print(f"{check.name:<{NAME_WIDTH}} {check.says}")
        return
    image_dir, results = arguments[0], arguments[1]
    pattern = arguments[2] if len(arguments) > 2 else ""
    shutil.rmtree(results, ignore_errors=True)
    os.makedirs(os.path.join(results, "machine"))
    runner = Runner(image_dir, results, facts)
    every = Checks(runner.guest, runner.session, results, RELEASES[release])
    checks = chosen(every.dedicated_table() if dedicated else every.table(), short, pattern,
                    short_set)
    if not checks:
        raise SystemExit(f"system-test: no check matches {pattern}")
    boot = every.mash_at_boot if dedicated and checks[0].name == "dedicated-boot-mash" else None
    try:
        ok = runner.run(checks, boot)
    finally:
        runner.machine.stop()
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
