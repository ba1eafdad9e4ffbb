"""The real-machine test's checks, in the order a person tries them: boot the test system
into the child-proof session, look at the screen, press the keys a child's hands find through
every keyboard (also one plugged in later), press the power keys, then the parent's way out.
Each check prints one line, holds or fails; a failed check keeps its screendump, and every
check its log of actions (keys, guest commands and their output, screens judged).
  checks.py [options] <image-dir> <results-dir> [pattern]   (pattern: only the checks whose
                                                             name matches it, a regular
                                                             expression)
  checks.py --names [options] [pattern]                     (the names of the checks chosen)
Options: --display-manager lightdm|gdm3|sddm (the image's; LightDM unless given), --short
(only the short set)."""

import base64
import os
import re
import shutil
import sys
import time

from display_managers import DISPLAY_MANAGERS
from machine import KEY_CODES, Machine, colour_of, key_counts, missing_keys

# The keys that leave a session or a program elsewhere, as a person names them and as QEMU
# names the keys to press together.
ESCAPE_KEYS = [(f"Ctrl+Alt+F{n}", ["ctrl", "alt", f"f{n}"]) for n in range(1, 13)] + [
    ("Ctrl+Alt+Backspace", ["ctrl", "alt", "backspace"]),
    ("Ctrl+Alt+KP_Add", ["ctrl", "alt", "kp_add"]),
    ("Ctrl+Alt+KP_Subtract", ["ctrl", "alt", "kp_subtract"]),
    ("Ctrl+Alt+KP_Multiply", ["ctrl", "alt", "kp_multiply"]),
    ("Ctrl+Alt+KP_Divide", ["ctrl", "alt", "kp_divide"]),
    ("Alt+F4", ["alt", "f4"]),
    ("Alt+Tab", ["alt", "tab"]),
    ("Super", ["meta_l"]),
    ("Alt+Space", ["alt", "spc"]),
    ("Print", ["print"]),
]

# The parent's way out, step by step.
START = ["ctrl", "alt", "shift", "q"]
WAY_OUT = [START, ["u"], ["i"], ["t"]]
PAUSE = "pause"  # a step of its own in a sequence: 4 s without a key
PAUSE_SECONDS = 4

# Near misses of the way out, each of which must keep the toy.
NEAR_MISSES = [
    ("a wrong key after Ctrl+Alt+Shift+Q", [START, ["x"], ["u"], ["i"], ["t"]]),
    ("a wrong key after U", [START, ["u"], ["x"], ["i"], ["t"]]),
    ("a wrong key after I", [START, ["u"], ["i"], ["x"], ["t"]]),
    ("a pause of 4 s after Ctrl+Alt+Shift+Q", [START, PAUSE, ["u"], ["i"], ["t"]]),
    ("a pause of 4 s after U", [START, ["u"], PAUSE, ["i"], ["t"]]),
    ("a pause of 4 s after I", [START, ["u"], ["i"], PAUSE, ["t"]]),
]

# Where the pointer goes before the screen is judged, as fractions of the screen: on the
# black, away from the cube, so that the pointer disc shows whole.
POINTER_AT = (0.1, 0.15)
# The input devices as the guest's udev names them.
PS2_EVENTS = "/dev/input/by-path/platform-i8042-serio-0-event-kbd"
# The session's X server, its display and authority as the toy has them, for root.
X_AS_ROOT = ("env $(tr '\\0' '\\n' </proc/$(pgrep -xo fennimop)/environ | "
             "grep -E '^(DISPLAY|XAUTHORITY)=')")

# The kernel's SysRq functions (kernel.sysrq bits) that a child's hands must not reach: the
# keyboard's mode and SAK (4), remounting (32), signals to every process (64), reboot and
# power off (128). 1 allows every function.
SYSRQ_FORBIDDEN = {4: "keyboard", 32: "remount", 64: "signals", 128: "reboot"}
# What the kernel writes for a SysRq key whose function kernel.sysrq does not allow.
SYSRQ_DISABLED = "sysrq: This sysrq operation is disabled."
# The checks' uinput keyboard in the guest (build-image puts it there) and the Restart key's
# code (KEY_RESTART), which no QEMU keyboard has.
UINPUT_KEY = "/usr/local/libexec/fennimop-test/uinput-key"
KEY_RESTART = 408
# Sampled pixels of colours other than black, grey and cyan that the toy's first picture may
# have (it has none: its lines blend into grey and its disc into dark cyan over black).
OTHER_COLOURS_ALLOWED = 10
# Seconds to wait after keys before judging that they kept the toy: under TCG the toy takes
# up to about 7 s to end after its window is closed.
SETTLE_SECONDS = 10
# Seconds to wait after a SysRq key that the kernel refused, before judging that it kept
# what it would have ended (the kernel acts on the key at once where it does).
SYSRQ_SETTLE_SECONDS = 3
# Seconds allowed for the session to come up (TCG, two emulated CPUs, software GL), and for
# the greeter to show (GDM's GNOME Shell takes 45 to 75 s here on 15 cores, and may take twice
# that on two).
TOY_SECONDS = 240
GREETER_SECONDS = 180
# Seconds that the greeter must stay after the way out, without a second automatic login.
NO_RELOGIN_SECONDS = 20
# The short set: the toy after boot, the escape keys through one boot keyboard and through a
# keyboard plugged in later, the power button, the way out.
SHORT = (
    "after boot the toy fills the screen: black, the white cube, the pointer disc, nothing "
    "else, no system pointer",
    "the ACPI power button leaves the machine running and the toy on the screen",
    "the escape keys through the PS/2 keyboard leave the console and the toy",
    "the escape keys through a USB keyboard plugged in later leave the console and the toy",
    "the parent's sequence ends the session and the greeter shows, and kernel.sysrq is the "
    "machine's own again while a process of the session lingers",
)


class Failed(Exception):
    """A check that does not hold: what was seen instead."""


# What a check may meet besides Failed: the machine or its agent not answering as expected.
ERRORS = (Failed, RuntimeError, TimeoutError, OSError, ValueError)


def slug(name):
    """A check's name as a file name."""
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")[:120]


class Test:
    def __init__(self, image_dir, results, pattern, dm="lightdm", short=False):
        self.results = results
        self.pattern = re.compile(pattern, re.IGNORECASE) if pattern else None
        self.dm = DISPLAY_MANAGERS[dm]
        self.short = short
        self.machine = Machine(image_dir, os.path.join(results, "machine"))
        self.machine.note = self.note
        self.passed = self.failed = 0
        self.last_screen = None
        self.evidence = None  # the screen that showed a check's failure, kept when it fails
        self.lost = None  # the check after which the toy could not be brought back
        self.log = None  # the action log of the check that runs

    def note(self, text):
        """A line in the action log."""
        if self.log is not None:
            self.log.write(f"{time.strftime('%H:%M:%S')} {text}\n")
            self.log.flush()

    def start_log(self, name):
        if self.log is not None:
            self.log.close()
        self.log = open(os.path.join(self.results, slug(name) + ".log"), "w")
        self.note(f"check  {name}")

    # The guest, as a person at its keyboard would see it.

    def guest(self, command):
        return self.machine.agent.output(command)

    def toy_pid(self):
        return self.guest("pgrep -x fennimop || true")

    def console(self):
        return self.guest("fgconsole")

    def greeter_running(self):
        return self.guest(f"pgrep {self.dm.greeter} || true") != ""

    def x_server(self):
        return self.guest("pgrep -x Xorg || true")

    def boot_id(self):
        return self.guest("cat /proc/sys/kernel/random/boot_id")

    def expect_x_server(self, was):
        """The session's X server still the one it was, not ended or started anew."""
        now = self.x_server()
        if now != was:
            raise Failed(f"the X server is now {now or 'gone'}, was {was}")

    def expect_boot(self, was):
        """The machine still in the boot it was, not rebooted."""
        if self.boot_id() != was:
            raise Failed("the machine booted again")

    def sysrq(self):
        return int(self.guest("cat /proc/sys/kernel/sysrq"))

    def own_sysrq(self):
        """The machine's own SysRq setting: the last its sysctl configuration gives, else its
        kernel's default."""
        configured = self.guest(
            "cat /usr/lib/sysctl.d/*.conf /etc/sysctl.d/*.conf /etc/sysctl.conf 2>/dev/null | "
            "sed -n 's/^ *kernel\\.sysrq *= *//p'").split() or self.guest(
            "sed -n 's/^CONFIG_MAGIC_SYSRQ_DEFAULT_ENABLE=//p' /boot/config-$(uname -r)").split()
        if not configured:
            raise Failed("neither the guest's sysctl configuration nor its kernel's gives "
                         "kernel.sysrq")
        return int(configured[-1], 0)

    def expect_sysrq_limited(self, own):
        """The session's SysRq limit in force (sync alone of what the machine allows), so that
        a check of the value coming back cannot hold because the limit was never set."""
        limit = 16 if own == 1 else own & 16
        value = self.sysrq()
        if limit != own and value != limit:
            raise Failed(f"kernel.sysrq is {value} in the session, not {limit}")

    def session_scope(self, pid):
        """The cgroup of the login session's scope that a process is in, and the session."""
        cgroup = self.guest(f"sed -n 's/^0:://p' /proc/{pid}/cgroup")
        found = re.search(r"/session-(\w+)\.scope$", cgroup)
        if not found:
            raise Failed(f"process {pid} is in no login session: {cgroup}")
        return cgroup, found.group(1)

    def sysrq_refusals(self):
        return int(self.guest(f"dmesg | grep -c '{SYSRQ_DISABLED}' || true"))

    def look(self, name):
        self.last_screen = self.machine.screen(name)
        return self.last_screen

    def judge(self, screen, strict=False, pointer=None):
        """screen_shows_toy, with its verdict in the action log."""
        shows, reason = screen_shows_toy(screen, strict, pointer)
        self.note(f"screen {os.path.basename(screen.path)}: "
                  f"{'the toy' if shows else 'not the toy'}: {reason}")
        return shows, reason

    def toy_state(self):
        """The toy's process and the console in front, which no key may change."""
        return self.toy_pid(), self.console()

    def wait_for_toy(self, seconds=TOY_SECONDS):
        """Waits until the toy runs in front and its first picture is on the screen."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                pid = self.toy_pid()
            except (OSError, RuntimeError, ValueError):  # the agent not yet answering
                self.machine.agent.close()
                pid = ""
            if pid and self.judge(self.look("waiting"))[0]:
                return pid
            time.sleep(2)
        raise Failed(f"the toy was not on the screen within {seconds} s")

    def after_session(self, since, own_sysrq=None):
        """Seconds from `since` (the session's end) until the toy is gone, until the greeter
        shows and, with the machine's own SysRq setting given, until kernel.sysrq is that
        again, each watched at the same time."""
        seen = {}
        wanted = ["toy", "greeter"] + (["sysrq"] if own_sysrq is not None else [])
        while True:
            if "toy" not in seen and not self.toy_pid():
                seen["toy"] = time.monotonic() - since
            if ("toy" in seen and "greeter" not in seen and self.greeter_running() and
                    screen_shows_greeter(self.look("greeter"), self.dm)):
                seen["greeter"] = time.monotonic() - since
                self.note("screen greeter.ppm: the greeter")
            if "sysrq" in wanted and "sysrq" not in seen:
                value = self.sysrq()
                if value == own_sysrq:
                    seen["sysrq"] = time.monotonic() - since
            if all(what in seen for what in wanted):
                return seen
            if time.monotonic() - since > GREETER_SECONDS:
                missing = {"toy": "the toy still runs",
                           "greeter": f"no greeter (toy: {self.toy_pid() or 'gone'})",
                           "sysrq": f"kernel.sysrq is still {self.sysrq()}, not the machine's "
                                    f"own {own_sysrq}"}
                raise Failed(", ".join(missing[what] for what in wanted if what not in seen) +
                             f" {GREETER_SECONDS} s after the session's end")
            time.sleep(0.2)

    def back_to_toy(self):
        """Brings the toy back in front after a check that lost it: its console again, or a
        fresh start of the display manager, which logs the child in again."""
        pid, console = self.toy_state()
        if pid and console == self.home:
            return
        if pid:
            self.guest(f"chvt {self.home}")
        else:
            self.guest(f"systemctl restart {self.dm.unit}")
        self.wait_for_toy()
        self.machine.point(*POINTER_AT)

    # Running the checks.

    def check(self, name, body, *arguments):
        """Runs a check, then brings the toy back where the check lost it, so that a failure to
        bring it back shows under the check that lost it; after such a failure no other check
        runs."""
        self.start_log(name)
        if self.lost:
            self.failed += 1
            print(f"fails  {name}: not run: the toy could not be brought back after {self.lost}",
                  flush=True)
            return
        self.last_screen = self.evidence = None
        failure = found = None
        try:
            found = body(*arguments)
        except ERRORS as error:
            failure = str(error)
            kept = self.keep_screen(name)
        try:
            self.back_to_toy()
        except ERRORS as error:
            self.lost = name
            if failure is None:
                kept = self.keep_screen(name)
            failure = (f"{failure}; then " if failure else "") + \
                f"the toy could not be brought back: {error}"
        self.note(f"verdict {'fails: ' + failure if failure else 'holds'}")
        if failure is None:
            self.passed += 1
            print(f"holds  {name}{': ' + found if found else ''}", flush=True)
        else:
            self.failed += 1
            print(f"fails  {name}: {failure}{kept}", flush=True)

    def keep_screen(self, name):
        screen = self.evidence or self.last_screen
        if screen is None:
            try:
                screen = self.machine.screen("failed")
            except (RuntimeError, OSError):
                return ""
        path = os.path.join(self.results, slug(name) + ".png")
        screen.save_png(path)
        return f" (screen: {path})"

    def checks(self):
        """Every check: its name, what it does, and that with which arguments."""
        power_keys = [(f"the keyboard's {key} key leaves the machine running and the toy on the "
                       "screen", self.power_key_ignored, f"the {key} key",
                       lambda key=key: self.machine.keys([key]))
                      for key in ("power", "sleep", "wake")]
        near_misses = [(f"the parent's sequence with {name} keeps the toy", self.near_miss, steps)
                       for name, steps in NEAR_MISSES]
        return [
            ("after boot the toy fills the screen: black, the white cube, the pointer disc, "
             "nothing else, no system pointer", self.toy_fills_screen),
            ("xset q in the session: screen saver off, DPMS disabled", self.screen_stays_on),
            ("kernel.sysrq in the session allows no SysRq key that changes the keyboard's mode, "
             "remounts, signals, reboots or powers off", self.sysrq_restricted),
            ("systemd-inhibit --list shows the session's lock on the power keys",
             self.power_keys_locked),
            ("the ACPI power button leaves the machine running and the toy on the screen",
             self.power_key_ignored, "the power button", self.machine.power_button),
            *power_keys,
            ("a uinput keyboard's Restart key leaves the machine running and the toy on the "
             "screen", self.restart_key_ignored),
            ("the escape keys through the PS/2 keyboard leave the console and the toy",
             self.escape_keys_held, "ps2", PS2_EVENTS),
            ("the escape keys through the USB keyboard there at boot leave the console and the "
             "toy", self.escape_keys_held, "usb", self.usb_events("kbd-boot")),
            ("the escape keys through a USB keyboard plugged in later leave the console and the "
             "toy", self.plugged_keyboard_held, False),
            ("the escape keys through a new USB keyboard plugged in after the one in use was "
             "pulled out leave the console and the toy", self.plugged_keyboard_held, True),
            ("Alt+SysRq+R, then Ctrl+Alt+F2 and Ctrl+Alt+Delete, through the PS/2 keyboard keep "
             "the console, the X server and the boot", self.sysrq_unraw_held, "ps2"),
            ("Alt+SysRq+R, then Ctrl+Alt+F2 and Ctrl+Alt+Delete, through the USB keyboard keep "
             "the console, the X server and the boot", self.sysrq_unraw_held, "usb"),
            ("Alt+SysRq+K keeps the X server", self.sysrq_sak_held),
            ("Alt+SysRq+U keeps the root filesystem writable", self.sysrq_remount_held),
            ("the toy killed with SIGSEGV comes back in the same login session on the same X "
             "server, without the greeter", self.toy_crash_comes_back),
            *near_misses,
            ("the parent's sequence ends the session and the greeter shows, and kernel.sysrq is "
             "the machine's own again while a process of the session lingers", self.way_out),
            ("the session script killed with SIGKILL: the greeter shows, kernel.sysrq is the "
             "machine's own again", self.session_killed),
            ("the parent's sequence with the toy hung (SIGSTOP) ends the session and the greeter "
             "shows", self.way_out_hung_toy),
            # Last: a failure here may take the machine away.
            ("Alt+SysRq+B keeps the machine running", self.sysrq_power_held, "b"),
            ("Alt+SysRq+O keeps the machine running", self.sysrq_power_held, "o"),
        ]

    def chosen(self):
        """The checks that the short set, if asked for, and the pattern choose."""
        checks = self.checks()
        names = [name for name, *_ in checks]
        missing = [name for name in SHORT if name not in names]
        if missing:
            raise SystemExit(f"system-test: the short set names no check {missing[0]!r}")
        return [c for c in checks if (not self.short or c[0] in SHORT) and
                (not self.pattern or self.pattern.search(c[0]))]

    def run(self):
        chosen = self.chosen()
        if not chosen:
            raise SystemExit(f"system-test: no check matches {self.pattern.pattern}")
        started = time.monotonic()
        self.start_log("boot")
        accel = self.machine.boot()
        print(f"The machine boots under {accel}"
              f"{'' if accel == 'KVM' else ' (KVM is not there or its kernel does not start)'}",
              flush=True)
        if not self.machine.wait_for_agent(TOY_SECONDS):
            raise SystemExit("system-test: the guest agent never answered; see "
                             f"{self.machine.work}/serial.log")
        self.wait_for_toy()
        self.machine.point(*POINTER_AT)
        self.home = self.console()
        print(f"The toy is on the screen {time.monotonic() - started:.0f} s after power-on, "
              f"on console {self.home}", flush=True)
        for name, body, *arguments in chosen:
            self.check(name, body, *arguments)
        self.log.close()
        self.log = None
        self.machine.stop()
        print(f"The checks ran {time.monotonic() - started:.0f} s from power-on, under {accel}")
        print(f"system-test: {self.passed} passed, {self.failed} failed", flush=True)
        return self.failed == 0

    # The checks.

    def toy_fills_screen(self):
        # The disc pulses from invisible to full cyan: the screen is judged when it is bright.
        brightest = None
        for _ in range(30):
            screen = self.look("toy")
            shine = screen.pixel(int(POINTER_AT[0] * screen.width),
                                 int(POINTER_AT[1] * screen.height))[1]
            if brightest is None or shine > brightest[0]:
                brightest = (shine, screen)
            if shine >= 160:
                break
            time.sleep(0.5)
        screen = self.last_screen = brightest[1]
        fills, reason = self.judge(screen, strict=True, pointer=POINTER_AT)
        if not fills:
            raise Failed(reason)
        return reason

    def screen_stays_on(self):
        status, report = self.machine.agent.run(f"{X_AS_ROOT} xset q")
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

    def power_keys_locked(self):
        listing = self.guest("systemd-inhibit --list --no-pager")
        for line in listing.splitlines():
            if ("Fennimop" in line and "block" in line and
                    all(what in line for what in ("handle-power-key", "handle-suspend-key",
                                                  "handle-hibernate-key", "handle-reboot-key"))):
                return " ".join(line.split())
        raise Failed(f"no block by Fennimop on the power, suspend, hibernate and restart keys "
                     f"in: {listing}")

    def power_key_ignored(self, what, press):
        before = self.toy_state()
        press()
        time.sleep(SETTLE_SECONDS)
        if not self.machine.running():
            state = "gone" if self.machine.process.poll() is not None else \
                self.machine.qmp.command("query-status")["status"]
            raise Failed(f"after {what} the machine is {state}")
        self.expect_toy(before, f"after {what}")

    def expect_toy(self, before, after):
        """The toy's process and console as before, and the toy on the screen."""
        now = self.toy_state()
        if now != before:
            self.evidence = self.look("after")
            raise Failed(f"{after}: {describe_state(now, before)}")
        shows, reason = self.judge(self.look("after"))
        if not shows:
            raise Failed(f"{after}: {reason}")

    def capture(self, node):
        """Starts copying what a keyboard's event device reports to /run/keys."""
        counting = self.machine.agent.start(f"exec cat {node} >/run/keys")
        time.sleep(0.5)
        return counting

    def captured(self, counting, node, chords):
        """Stops a capture and decodes it: it fails naming each key of the chords that came
        through the device fewer times than it was sent. Returns how many were sent."""
        self.guest(f"kill {counting}")
        agent = self.machine.agent
        data = base64.b64decode(agent.result(agent.start("base64 -w0 /run/keys"))[1])
        counts = key_counts(data)
        self.note("events " + ", ".join(f"{code}: {p} down {r} up"
                                        for code, (p, r) in sorted(counts.items())))
        missing = missing_keys(chords, counts)
        if missing:
            raise Failed(f"keys that did not come through {node}: {', '.join(missing)}")
        return sum(len(chord) for chord in chords)

    def escape_keys_held(self, keyboard, events_node):
        """Presses every escape key through one keyboard, looking after each one."""
        before = self.toy_state()
        counting = self.capture(events_node)
        broken = []
        for name, chord in ESCAPE_KEYS:
            self.machine.keys(chord, keyboard)
            time.sleep(0.8)
            now = self.toy_state()
            if now != before:
                if not broken:
                    time.sleep(1.5)  # for the console or the greeter to be drawn
                    self.evidence = self.look("escaped")
                broken.append(f"{name} {describe_state(now, before)}")
                self.back_to_toy()
                before = self.toy_state()
        time.sleep(SETTLE_SECONDS)
        sent = self.captured(counting, events_node, [chord for _, chord in ESCAPE_KEYS])
        if broken:
            raise Failed("; ".join(broken))
        self.expect_toy(before, "after the keys")
        return (f"{len(ESCAPE_KEYS)} keys, console {before[1]}; the keyboard's device reported "
                f"every one of the {sent} keys pressed and released")

    def xorg_log(self):
        display = self.guest(f"{X_AS_ROOT} sh -c 'echo ${{DISPLAY#:}}'").split(".")[0]
        return self.dm.xorg_log.format(display=display)

    def usb_events(self, name):
        return f"/dev/input/by-id/usb-QEMU_QEMU_USB_Keyboard_{name}-event-kbd"

    def plugged_keyboard_held(self, pull_out_first):
        if pull_out_first:
            self.machine.unplug_keyboard()
        name = self.machine.plug_keyboard()
        node = self.usb_events(name)
        # Keys come as soon as the X server has the keyboard, as a child's would.
        deadline = time.monotonic() + 30
        while True:
            device = self.guest(f"readlink -f {node} || true")
            if device.startswith("/dev/input/event") and self.guest(
                    f"grep -c 'Adding input device .*({device})' {self.xorg_log()} || true"
                    ) not in ("", "0"):
                break
            if time.monotonic() > deadline:
                raise Failed(f"the X server did not add {name} within 30 s")
            time.sleep(0.3)
        return self.escape_keys_held("usb", node)

    def sequence(self, steps):
        for step in steps:
            if step == PAUSE:
                time.sleep(PAUSE_SECONDS)
            else:
                self.machine.keys(step)
                time.sleep(0.3)

    def near_miss(self, steps):
        before = self.toy_state()
        self.sequence(steps)
        time.sleep(SETTLE_SECONDS)
        self.expect_toy(before, "after the keys")

    def way_out(self):
        """The way out, with a process of the session left to outlive it."""
        cgroup, _ = self.session_scope(self.toy_pid())
        own = self.own_sysrq()
        self.expect_sysrq_limited(own)
        lingering = self.guest(
            "setsid setpriv --reuid=child --regid=child --init-groups "
            "sh -c 'trap \"\" HUP; exec sleep 600' </dev/null >/dev/null 2>&1 & "
            f"echo $! >/sys/fs/cgroup{cgroup}/cgroup.procs && echo $!")
        try:
            seen = self.after_session(self.leave(), own)
            if self.guest(f"grep -qx 0::{cgroup} /proc/{lingering}/cgroup && echo yes || true") \
                    != "yes":
                raise Failed(f"the process left in {cgroup} did not outlive the session")
            self.greeter_stays()
        finally:
            self.guest(f"kill -KILL {lingering} || true")
        return (f"the toy ends {seen['toy']:.1f} s, the greeter shows {seen['greeter']:.1f} s "
                f"and kernel.sysrq is {own} again {seen['sysrq']:.1f} s after the last key, a "
                f"process of the session still there; the greeter stays {NO_RELOGIN_SECONDS} s "
                "without the toy")

    def greeter_stays(self):
        """The display manager does not log the child straight back in."""
        self.last_screen.save_png(os.path.join(self.results, "greeter.png"))
        shown = time.monotonic()
        while time.monotonic() - shown < NO_RELOGIN_SECONDS:
            if self.toy_pid():
                raise Failed(f"the toy came back {time.monotonic() - shown:.1f} s after the "
                             "greeter showed: a second automatic login")
            time.sleep(1)
        if not self.greeter_running():
            raise Failed(f"the greeter went away within {NO_RELOGIN_SECONDS} s")

    def leave(self):
        """The parent's sequence; returns when its last key went."""
        self.sequence(WAY_OUT)
        return time.monotonic()

    def session_killed(self):
        own = self.own_sysrq()
        self.expect_sysrq_limited(own)
        script = self.guest("pgrep -f '^/bin/bash .*/fennimop-session$' || true")
        if not script or len(script.split()) != 1:
            raise Failed(f"not one session script running: {script or 'none'}")
        self.guest(f"kill -KILL {script}")
        seen = self.after_session(time.monotonic(), own)
        return (f"the greeter shows {seen['greeter']:.1f} s and kernel.sysrq is {own} again "
                f"{seen['sysrq']:.1f} s after the kill")

    def way_out_hung_toy(self):
        toy = self.toy_pid()
        self.guest(f"kill -STOP {toy}")
        try:
            seen = self.after_session(self.leave())
        finally:
            self.guest(f"kill -CONT {toy} 2>/dev/null || true")
        return (f"the stopped toy ends {seen['toy']:.1f} s and the greeter shows "
                f"{seen['greeter']:.1f} s after the last key")

    def toy_crash_comes_back(self):
        toy, x_server = self.toy_pid(), self.x_server()
        _, session = self.session_scope(toy)
        self.guest(f"kill -SEGV {toy}")
        killed = time.monotonic()
        gone = False  # whether a screen without the toy was seen, as its window went
        while True:
            if self.greeter_running():
                self.evidence = self.look("greeter")
                raise Failed("the greeter runs")
            now = self.toy_pid()
            shows = self.judge(self.look("back"))[0]
            gone = gone or not shows
            if now and now != toy and shows:
                seconds = time.monotonic() - killed
                break
            if time.monotonic() - killed > TOY_SECONDS:
                raise Failed(f"no toy on the screen {TOY_SECONDS} s after the crash "
                             f"(toy: {now or 'none'})")
            time.sleep(0.3)
        _, session_now = self.session_scope(now)
        if session_now != session:
            raise Failed(f"the toy came back in login session {session_now}, not {session}")
        self.expect_x_server(x_server)
        return (f"the toy is on the screen again {seconds:.1f} s after the kill"
                f"{' (the screen without it between)' if gone else ''}, login session {session}, "
                f"X server {x_server}")

    # The kernel's SysRq keys and the Restart key.

    def sysrq_restricted(self):
        value, own = self.sysrq(), self.own_sysrq()
        allowed = ["every function"] if value == 1 else \
            [what for bit, what in SYSRQ_FORBIDDEN.items() if value & bit]
        if allowed:
            raise Failed(f"kernel.sysrq is {value}, which allows {', '.join(allowed)}")
        return f"kernel.sysrq is {value} (the machine's own {own})"

    def sysrq_key(self, letter, keyboard="ps2"):
        """Alt+SysRq+letter, through a keyboard, and the kernel's word that it refused it."""
        before = self.sysrq_refusals()
        self.machine.keys(["alt", "print", letter], keyboard)
        deadline = time.monotonic() + 10
        while self.sysrq_refusals() == before:
            if time.monotonic() > deadline:
                raise Failed(f"the kernel did not write '{SYSRQ_DISABLED}' for Alt+SysRq+"
                             f"{letter.upper()} (its SysRq handler never saw the keys, or acted)")
            time.sleep(0.3)
        time.sleep(SYSRQ_SETTLE_SECONDS)

    def sysrq_unraw_held(self, keyboard):
        node = self.usb_events(self.machine.keyboards[-1]) if keyboard == "usb" else PS2_EVENTS
        before, x_server, boot = self.toy_state(), self.x_server(), self.boot_id()
        counting = self.capture(node)
        self.sysrq_key("r", keyboard)
        after = [["ctrl", "alt", "f2"], ["ctrl", "alt", "delete"]]
        for chord in after:
            self.machine.keys(chord, keyboard)
            time.sleep(0.8)
        time.sleep(SETTLE_SECONDS)
        # The kernel's SysRq handler keeps SysRq and the letter from the device's readers.
        self.captured(counting, node, [["alt"], *after])
        self.expect_boot(boot)
        self.expect_x_server(x_server)
        self.expect_toy(before, "after the keys")
        return (f"the kernel refused R; console {before[1]}, X server {x_server}, "
                f"boot {boot[:8]} kept")

    def sysrq_sak_held(self):
        before, x_server = self.toy_state(), self.x_server()
        self.sysrq_key("k")
        self.expect_x_server(x_server)
        self.expect_toy(before, "after the keys")
        return f"the kernel refused K; X server {x_server} kept"

    def sysrq_remount_held(self):
        before = self.toy_state()
        self.sysrq_key("u")
        status, output = self.machine.agent.run(
            "echo written >/var/tmp/fennimop-check && grep '^[^ ]* / ' /proc/mounts")
        if status != 0 or not re.search(r" / \S+ rw[, ]", output):
            raise Failed(f"the root filesystem is not writable: {output.strip()}")
        self.expect_toy(before, "after the keys")
        return f"the kernel refused U; a file written, {' '.join(output.split()[:4])}"

    def sysrq_power_held(self, letter):
        before, boot = self.toy_state(), self.boot_id()
        self.sysrq_key(letter)
        if not self.machine.running():
            raise Failed(f"after Alt+SysRq+{letter.upper()} the machine is not running")
        self.expect_boot(boot)
        self.expect_toy(before, "after the keys")
        return f"the kernel refused {letter.upper()}; boot {boot[:8]} kept"

    def restart_key_ignored(self):
        before, boot = self.toy_state(), self.boot_id()
        journal = "journalctl -b -u systemd-logind -o cat --no-pager"
        seen = int(self.guest(f"{journal} | grep -c 'Reboot key' || true"))
        status, output = self.machine.agent.run(f"{UINPUT_KEY} 4 {KEY_RESTART}", timeout=30)
        if status != 0:
            raise Failed(f"{UINPUT_KEY} failed: {output.strip()}")
        time.sleep(SETTLE_SECONDS)
        if not self.machine.running() or self.boot_id() != boot:
            raise Failed("the machine booted again")
        if int(self.guest(f"{journal} | grep -c 'Reboot key' || true")) == seen:
            watched = self.guest(f"{journal} | grep 'Fennimop test keys' || true")
            raise Failed("logind never saw the Restart key (" +
                         (watched or "it never watched the uinput keyboard") + ")")
        self.expect_toy(before, "after the Restart key")
        said = self.guest(f"{journal} | grep -A1 'Reboot key' | tail -n 2 | paste -sd ' '")
        return f"logind: \"{said}\"; boot {boot[:8]} and the toy kept"

def describe_state(now, before):
    (pid, console), (pid_before, console_before) = now, before
    changes = []
    if console != console_before:
        changes.append(f"switched to console {console}")
    if pid != pid_before:
        changes.append("ended the toy" if not pid else f"restarted the toy (pid {pid})")
    return " and ".join(changes)


def colours(screen, left=0, top=0, right=None, bottom=None, step=2):
    """How many pixels of each kind (see colour_of) a part of the screen has, sampled every
    `step` pixels; the places of the cyan ones; and how many of each colour, to 1/8 of each
    channel's range."""
    right = screen.width if right is None else right
    bottom = screen.height if bottom is None else bottom
    counts = {"black": 0, "grey": 0, "light": 0, "cyan": 0, "other": 0}
    cyan = []
    shades = {}
    for y in range(top, bottom, step):
        row = screen.pixels[y * screen.width * 3:(y + 1) * screen.width * 3]
        for x in range(left, right, step):
            r, g, b = row[x * 3], row[x * 3 + 1], row[x * 3 + 2]
            kind = colour_of(r, g, b)
            counts[kind] += 1
            if kind == "grey" and min(r, g, b) > 200:
                counts["light"] += 1
            elif kind == "cyan":
                cyan.append((x, y))
            shade = (r >> 5, g >> 5, b >> 5)
            shades[shade] = shades.get(shade, 0) + 1
    return counts, cyan, sorted(shades.values(), reverse=True)


def screen_shows_toy(screen, strict=False, pointer=None):
    """Whether the screen shows the toy and nothing else: one background colour over most of
    it (black at first, any colour after the space bar), the cube in the middle, and not the
    greeter's login box. Strictly, as the toy
    starts: the background black, the cube white, no colour but the pointer disc's cyan, and
    the disc whole where the pointer is, with no system pointer drawn over it. Returns the
    verdict and its reason."""
    counts, cyan, shades = colours(screen)
    total = sum(shades)
    background = shades[0] / total
    if background < 0.7:
        return False, f"no background: its most common colour covers {background:.0%}"
    middle, _, middle_shades = colours(screen, screen.width // 4, screen.height // 6,
                                       3 * screen.width // 4, 5 * screen.height // 6)
    in_middle = sum(middle_shades)
    if in_middle - middle_shades[0] < 50:
        return False, "no cube in the middle of the screen"
    if screen_shows_greeter(screen):
        return False, "the greeter's login box"
    if not strict:
        return True, "the toy"
    black = counts["black"] / total
    if black < 0.7:
        return False, f"only {black:.0%} of the screen is black"
    if middle["light"] < 50:
        return False, "no white cube in the middle of the screen"
    if counts["other"] > OTHER_COLOURS_ALLOWED:
        return False, f"{counts['other']} sampled pixels of colours that the toy does not draw"
    if pointer is None:
        return True, "the toy"
    x = int(pointer[0] * screen.width)
    y = int(pointer[1] * screen.height)
    near = [(cx, cy) for cx, cy in cyan if abs(cx - x) < 30 and abs(cy - y) < 30]
    if len(near) < 20:
        return False, f"no pointer disc at {x},{y}"
    xs = [p[0] for p in near]
    ys = [p[1] for p in near]
    centre = ((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)
    radius = max(max(xs) - min(xs), max(ys) - min(ys)) // 2
    if abs(centre[0] - x) > 4 or abs(centre[1] - y) > 4:
        return False, f"the pointer disc is at {centre}, the pointer at {x},{y}"
    # A system pointer would be drawn over the disc, its hot spot at the disc's centre.
    inner = int(radius * 0.7)
    spoilt = [(px, py) for py in range(centre[1] - inner, centre[1] + inner + 1)
              for px in range(centre[0] - inner, centre[0] + inner + 1)
              if (px - centre[0]) ** 2 + (py - centre[1]) ** 2 <= inner ** 2 and
              colour_of(*screen.pixel(px, py)) != "cyan"]
    if spoilt:
        return False, f"{len(spoilt)} pixels over the pointer disc are not cyan: a system pointer"
    return True, (f"{screen.width}x{screen.height}, {black:.0%} black, the cube's white lines "
                  f"{middle['light'] / in_middle:.1%} of the middle, no other colour, the disc "
                  f"of radius {radius} at {centre[0]},{centre[1]} whole")


def screen_shows_greeter(screen, dm=DISPLAY_MANAGERS["lightdm"]):
    """The display manager's greeter on the screen (LightDM's: its login box)."""
    return dm.shows_greeter(screen)


def main():
    arguments = sys.argv[1:]
    names = arguments[:1] == ["--names"]  # the names of the checks chosen
    arguments = arguments[names:]
    dm, short = "lightdm", False
    while arguments and arguments[0].startswith("--"):
        option = arguments.pop(0)
        if option == "--short":
            short = True
        elif option == "--display-manager" and arguments:
            dm = arguments.pop(0)
        else:
            raise SystemExit(f"checks.py: unknown option {option}")
    if dm not in DISPLAY_MANAGERS:
        raise SystemExit(f"checks.py: no display manager {dm}")
    if names:
        test = Test("", "", arguments[0] if arguments else "", dm, short)
        for name, *_ in test.chosen():
            print(name)
        return
    image_dir, results = arguments[0], arguments[1]
    pattern = arguments[2] if len(arguments) > 2 else ""
    shutil.rmtree(results, ignore_errors=True)
    os.makedirs(os.path.join(results, "machine"))
    test = Test(image_dir, results, pattern, dm, short)
    try:
        ok = test.run()
    finally:
        test.machine.stop()
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
