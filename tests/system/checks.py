"""The real-machine test's checks, in the order a person tries them: boot the test system
into the child-proof session, look at the screen, press the keys a child's hands find through
every keyboard (also one plugged in later), press the power keys, then the parent's way out.
Each check prints one line, holds or fails; a failed check keeps its screendump.
  checks.py [options] <image-dir> <results-dir> [pattern]   (pattern: only the checks whose
                                                             name matches it, a regular
                                                             expression)
  checks.py --names [options] <pattern>                     (the names of the checks chosen)
Options: --display-manager lightdm|gdm3|sddm (the image's; LightDM unless given), --short
(only the short set)."""

import os
import re
import shutil
import sys
import time

from display_managers import DISPLAY_MANAGERS
from machine import Machine, colour_of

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
# Sampled pixels of colours other than black, grey and cyan that the toy's first picture may
# have (it has none: its lines blend into grey and its disc into dark cyan over black).
OTHER_COLOURS_ALLOWED = 10
# Seconds to wait after keys before judging that they kept the toy: under TCG the toy takes
# up to about 7 s to end after its window is closed.
SETTLE_SECONDS = 10
# Seconds allowed for the session to come up (TCG, two emulated CPUs, software GL), and for
# the greeter to show (GDM's GNOME Shell takes about 45 s here).
TOY_SECONDS = 240
GREETER_SECONDS = 90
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
    "the parent's sequence ends the session and the greeter shows",
)


class Failed(Exception):
    """A check that does not hold: what was seen instead."""


class Test:
    def __init__(self, image_dir, results, pattern, dm="lightdm", short=False):
        self.results = results
        self.pattern = re.compile(pattern, re.IGNORECASE) if pattern else None
        self.dm = DISPLAY_MANAGERS[dm]
        self.short = short
        self.machine = Machine(image_dir, os.path.join(results, "machine"))
        self.passed = self.failed = 0
        self.last_screen = None
        self.evidence = None  # the screen that showed a check's failure, kept when it fails

    # The guest, as a person at its keyboard would see it.

    def guest(self, command):
        return self.machine.agent.output(command)

    def toy_pid(self):
        return self.guest("pgrep -x fennimop || true")

    def console(self):
        return self.guest("fgconsole")

    def greeter_running(self):
        return self.guest(f"pgrep {self.dm.greeter} || true") != ""

    def look(self, name):
        self.last_screen = self.machine.screen(name)
        return self.last_screen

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
            if pid and screen_shows_toy(self.look("waiting"))[0]:
                return pid
            time.sleep(2)
        raise Failed(f"the toy was not on the screen within {seconds} s")

    def wait_for_greeter(self, since, seconds=GREETER_SECONDS):
        """Seconds from `since` until the greeter shows, the toy gone."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if not self.toy_pid() and self.greeter_running():
                if screen_shows_greeter(self.look("greeter"), self.dm):
                    return time.monotonic() - since
            time.sleep(0.5)
        raise Failed(f"no greeter within {seconds} s (toy: {self.toy_pid() or 'gone'})")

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
        self.last_screen = self.evidence = None
        try:
            self.back_to_toy()
            found = body(*arguments)
            self.passed += 1
            print(f"holds  {name}{': ' + found if found else ''}", flush=True)
        except (Failed, RuntimeError, TimeoutError, OSError, ValueError) as failure:
            self.failed += 1
            kept = self.keep_screen(name)
            print(f"fails  {name}: {failure}{kept}", flush=True)

    def keep_screen(self, name):
        screen = self.evidence or self.last_screen
        if screen is None:
            try:
                screen = self.machine.screen("failed")
            except (RuntimeError, OSError):
                return ""
        path = os.path.join(self.results, re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")
                            + ".png")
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
            ("systemd-inhibit --list shows the session's lock on the power keys",
             self.power_keys_locked),
            ("the ACPI power button leaves the machine running and the toy on the screen",
             self.power_key_ignored, "the power button", self.machine.power_button),
            *power_keys,
            ("the escape keys through the PS/2 keyboard leave the console and the toy",
             self.escape_keys_held, "ps2", PS2_EVENTS),
            ("the escape keys through the USB keyboard there at boot leave the console and the "
             "toy", self.escape_keys_held, "usb", self.usb_events("kbd-boot")),
            ("the escape keys through a USB keyboard plugged in later leave the console and the "
             "toy", self.plugged_keyboard_held, False),
            ("the escape keys through a new USB keyboard plugged in after the one in use was "
             "pulled out leave the console and the toy", self.plugged_keyboard_held, True),
            *near_misses,
            ("the parent's sequence ends the session and the greeter shows", self.way_out),
            ("with the toy killed, the greeter shows", self.toy_killed),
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
        fills, reason = screen_shows_toy(screen, strict=True, pointer=POINTER_AT)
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
                                                  "handle-hibernate-key"))):
                return " ".join(line.split())
        raise Failed(f"no block by Fennimop on the power, suspend and hibernate keys in: "
                     f"{listing}")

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
        shows, reason = screen_shows_toy(self.look("after"))
        if not shows:
            raise Failed(f"{after}: {reason}")

    def escape_keys_held(self, keyboard, events_node):
        """Presses every escape key through one keyboard, looking after each one."""
        before = self.toy_state()
        counting = self.machine.agent.start(f"exec cat {events_node} >/run/keys")
        time.sleep(0.5)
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
        arrived = int(self.guest(f"kill {counting}; sleep 0.2; stat -c %s /run/keys")) // 24
        pressed = sum(2 * len(chord) for _, chord in ESCAPE_KEYS)
        if arrived < pressed:
            raise Failed(f"only {arrived} input events came through {events_node}, for "
                         f"{pressed} key presses and releases")
        if broken:
            raise Failed("; ".join(broken))
        self.expect_toy(before, "after the keys")
        return f"{len(ESCAPE_KEYS)} keys, console {before[1]}"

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
        self.sequence(WAY_OUT)
        pressed = time.monotonic()
        while self.toy_pid():
            if time.monotonic() - pressed > GREETER_SECONDS:
                raise Failed(f"the toy still runs {GREETER_SECONDS} s after the last key")
            time.sleep(0.2)
        ended = time.monotonic() - pressed
        seconds = self.wait_for_greeter(pressed)
        self.last_screen.save_png(os.path.join(self.results, "greeter.png"))
        # The display manager must not log the child straight back in.
        shown = time.monotonic()
        while time.monotonic() - shown < NO_RELOGIN_SECONDS:
            if self.toy_pid():
                raise Failed(f"the toy came back {time.monotonic() - shown:.1f} s after the "
                             "greeter showed: a second automatic login")
            time.sleep(1)
        if not self.greeter_running():
            raise Failed(f"the greeter went away within {NO_RELOGIN_SECONDS} s")
        return (f"the toy ends {ended:.1f} s and the greeter shows {seconds:.1f} s after the "
                f"last key, and stays {NO_RELOGIN_SECONDS} s without the toy")

    def toy_killed(self):
        pid = self.toy_pid()
        self.guest(f"kill -KILL {pid}")
        seconds = self.wait_for_greeter(time.monotonic())
        return f"the greeter shows {seconds:.1f} s after the toy was killed"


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
