"""The child's session on the test system as a person in front of it, and the machine, know it:
the toy on the screen and its process, the console in front, the greeter, kernel.sysrq against
the machine's own value, and bringing the toy back after a check that lost it."""

import os
import time

from guest import Failed, Guest
from screens import shows_toy

# Where the pointer goes before the screen is judged, as fractions of the screen: on the
# black, away from the cube, so that the pointer disc shows whole.
POINTER_AT = (0.1, 0.15)
# The session's X server, its display and authority as the toy has them, for root.
X_AS_ROOT = ("env $(tr '\\0' '\\n' </proc/$(pgrep -xo fennimop)/environ | "
             "grep -E '^(DISPLAY|XAUTHORITY)=')")
# The session script and its other parts, as pgrep finds them (the guard and the SysRq
# limit's holder by their command lines: pgrep -x sees 15 characters of a name).
SCRIPT = "-f '^/bin/bash .*/fennimop-session$'"
PARTS = {"toy": "-x fennimop", "openbox": "-x openbox",
         "guard": "-f '^/[^ ]*/fennimop-session-guard( |$)'",
         "holder": "-f '^/[^ ]*/fennimop-child-mode-hold( |$)'"}
# What the SysRq limit's parts write to the journal: the service's units, and the session's
# lines about the limit (through syslog).
SYSRQ_UNITS = "fennimop-child-mode*"
SYSRQ_WORDS = "SysRq limit"
# How the session's line begins that says it is without the limit.
SYSRQ_LACKING = "no SysRq limit"
# Seconds for the X server to take a Num Lock press sent after other keys, and for the guard
# to read what it sent; a failure shows at the judgement after them, so this is only a bound.
TAKEN_SECONDS = 10
# Seconds allowed for the session to come up (TCG, two emulated CPUs, software GL), and for
# the greeter to show (GDM's GNOME Shell takes 45 to 75 s here on 15 cores, and may take twice
# that on two).
TOY_SECONDS = 240
GREETER_SECONDS = 180


def describe_state(now, before):
    """How the toy's processes and the console in front changed, in words."""
    (pids, console), (pids_before, console_before) = now, before
    changes = []
    if console != console_before:
        changes.append(f"switched to console {console}")
    if pids != pids_before:
        changes.append("ended the toy" if not pids else
                       f"restarted the toy (pid {' '.join(map(str, pids))})")
    return " and ".join(changes)


class Session:
    """The child's session under a display manager (display_managers.DisplayManager)."""

    def __init__(self, guest: Guest, dm):
        self.guest, self.dm = guest, dm
        self.home = None  # the toy's console, once it is first on the screen
        self.last_screen = None  # the screen looked at last
        self.evidence = None  # the screen that showed a check's failure, kept when it fails
        self.untaken = None  # a keyboard whose keys keys_taken did not see taken

    # The toy and the greeter.

    def toy(self):
        """The toy's process id, or None."""
        pids = self.guest.pids(PARTS["toy"])
        return pids[0] if pids else None

    def state(self):
        """The toy's processes and the console in front, which no key may change."""
        return self.guest.pids_and_console(PARTS["toy"])

    def greeter_running(self):
        return bool(self.guest.pids(self.dm.greeter))

    def x_server(self):
        return self.guest.pids("-x Xorg")

    def script(self):
        """The session script's process id; fails unless there is exactly one."""
        pids = self.guest.pids(SCRIPT)
        if len(pids) != 1:
            raise Failed(f"not one session script running: {' '.join(map(str, pids)) or 'none'}")
        return pids[0]

    def part(self, name):
        """A part of the session ("toy", "openbox", "guard"): its one process id; fails unless
        there is exactly one."""
        pids = self.guest.pids(PARTS[name])
        if len(pids) != 1:
            raise Failed(f"not one {name} running: {' '.join(map(str, pids)) or 'none'}")
        return pids[0]

    def replaced(self, name, was):
        """A part's one process id where it is not `was` (it came back), else None."""
        pids = self.guest.pids(PARTS[name])
        return pids[0] if len(pids) == 1 and pids[0] != was else None

    def x_command(self, command):
        """A command run as root with the session's X display and authority."""
        return f"{X_AS_ROOT} {command}"

    def xorg_log(self):
        display = self.guest.output(self.x_command("sh -c 'echo ${DISPLAY#:}'")).split(".")[0]
        return self.dm.xorg_log.format(display=display)

    def num_lock(self):
        """Whether the X server's Num Lock is on, as xset q reads it from the server (with the
        guard's display and authority: the toy may be away; None without an answer), and
        whether every guard process is asleep, read by one command."""
        guard = PARTS["guard"]
        lines = self.guest.succeed(
            f"env $(tr '\\0' '\\n' </proc/$(pgrep -o {guard})/environ | "
            "grep -E '^(DISPLAY|XAUTHORITY)=') xset q | grep -o 'Num Lock: *[a-z]*'; "
            f"for pid in $(pgrep {guard}); do sed 's/.*) //' /proc/$pid/stat 2>/dev/null | "
            "cut -d' ' -f1; done").split("\n")
        said = lines[0].split()[-1:] if lines[0].startswith("Num Lock") else []
        on = {"on": True, "off": False}.get(said[0]) if said else None
        return on, all(line.strip() in ("S", "") for line in lines[1:])

    def keys_taken(self, keyboard):
        """Waits until the X server and the guard have taken every key sent through a keyboard
        so far, and returns whether they did: a Num Lock press sent after them turns the X
        server's Num Lock (as xset q reads it) once the server has taken it, and every key of
        that keyboard before it; the guard is asleep again once it has read what the server
        sent it. (A keyboard's light may disagree with the server's Num Lock after a new
        server starts, so the server is asked.) The checks judge either way; nothing seen
        fails a check that nothing else failed."""
        was, _ = self.num_lock()
        if was is None:  # no X server to ask
            self.untaken = keyboard
            return False
        self.guest.press(["num_lock"], keyboard)

        def taken():
            on, asleep = self.num_lock()
            return on is not None and on != was and asleep
        try:
            self.guest.wait_until(taken, TAKEN_SECONDS)
        except Failed:
            self.untaken = keyboard
            return False
        return True

    def expect_keys_taken(self):
        """Fails a check whose keys were never seen taken (keys_taken) though nothing changed."""
        if self.untaken is not None:
            keyboard, self.untaken = self.untaken, None
            raise Failed(f"the X server did not take the keys through {keyboard.name}: its Num "
                         f"Lock did not turn at a Num Lock press within {TAKEN_SECONDS} s")

    # The screen.

    def look(self, name):
        self.last_screen = self.guest.screendump(name)
        return self.last_screen

    def judge(self, screen, strict=False, pointer=None):
        """screens.shows_toy, with its verdict in the action log."""
        shows, reason = shows_toy(screen, strict, pointer)
        self.guest.note(f"screen {os.path.basename(screen.path)}: "
                        f"{'the toy' if shows else 'not the toy'}: {reason}")
        return shows, reason

    def toy_on_screen(self, name="after"):
        return self.judge(self.look(name))[0]

    def greeter_on_screen(self):
        if self.greeter_running() and self.dm.shows_greeter(self.look("greeter")):
            self.guest.note("screen greeter.ppm: the greeter")
            return True
        return False

    # What must hold.

    def expect_toy(self, before, after):
        """The toy's process and console as before, and the toy on the screen, after keys that
        were seen taken (keys_taken), if any were sent."""
        now = self.state()
        if now != before:
            self.evidence = self.look("after")
            raise Failed(f"{after}: {describe_state(now, before)}")
        shows, reason = self.judge(self.look("after"))
        if not shows:
            raise Failed(f"{after}: {reason}")
        self.expect_keys_taken()

    def expect_x_server(self, was):
        """The session's X server still the one it was, not ended or started anew."""
        now = self.x_server()
        if now != was:
            raise Failed(f"the X server is now {' '.join(map(str, now)) or 'gone'}, was "
                         f"{' '.join(map(str, was))}")

    def expect_same_session(self, toy, session, x_server):
        """A toy that came back did so in the login session and on the X server it had."""
        _, now = self.guest.login_session(toy)
        if now != session:
            raise Failed(f"the toy came back in login session {now}, not {session}")
        self.expect_x_server(x_server)

    def expect_boot(self, was):
        """The machine still in the boot it was, not rebooted, and not on its way out of it."""
        if not self.guest.running() or self.guest.boot_id() != was:
            raise Failed("the machine booted again")
        stopping = self.guest.stopping()
        if stopping:
            raise Failed(f"the machine is on its way down: {stopping}")

    # SysRq.

    def own_sysrq(self):
        """The machine's own SysRq setting: the last its sysctl configuration gives, else its
        kernel's default."""
        configured = self.guest.output(
            "cat /usr/lib/sysctl.d/*.conf /etc/sysctl.d/*.conf /etc/sysctl.conf 2>/dev/null | "
            "sed -n 's/^ *kernel\\.sysrq *= *//p'").split() or self.guest.output(
            "sed -n 's/^CONFIG_MAGIC_SYSRQ_DEFAULT_ENABLE=//p' /boot/config-$(uname -r)").split()
        if not configured:
            raise Failed("neither the guest's sysctl configuration nor its kernel's gives "
                         "kernel.sysrq")
        return int(configured[-1], 0)

    @staticmethod
    def sysrq_limit(own):
        """What the session limits kernel.sysrq to: sync alone of what the machine allows."""
        return 16 if own == 1 else own & 16

    def expect_sysrq_limited(self, own):
        """The session's SysRq limit in force, so that a check of the value coming back cannot
        hold because the limit was never set."""
        limit = self.sysrq_limit(own)
        value = self.guest.sysctl("kernel.sysrq")
        if limit != own and value != limit:
            raise Failed(f"kernel.sysrq is {value} in the session, not {limit}")

    def sysrq_lines(self):
        """The session's lines about the SysRq limit in this boot's journal."""
        # The pattern with a class in it, so that it does not match the guest agent's own
        # line that logs the command.
        pattern = SYSRQ_WORDS.replace(" ", "[ ]")
        return self.guest.output(f"journalctl -b -o cat --no-pager --grep '{pattern}' || "
                                 "true").splitlines()

    # Waiting for the session's start and end.

    def wait_for_toy(self, seconds=TOY_SECONDS, was=None):
        """Waits until the toy (another than `was`) runs in front and its first picture is on
        the screen; returns its process id."""
        def up():
            toy = self.toy()
            return toy if toy and toy != was and self.toy_on_screen("waiting") else None
        toy = self.guest.wait_until(up, seconds, f"the toy was not on the screen within "
                                    f"{seconds} s", interval=2)
        if self.home is not None:
            self.home = self.guest.console()  # a display manager may start it on another
        return toy

    def log_in_again(self):
        """Restarts the display manager, which logs the child in again; returns the old toy's
        process id once the display manager runs again."""
        toy = self.toy()
        self.guest.succeed(f"systemctl restart {self.dm.unit}")
        return toy

    def after_end(self, since, own_sysrq=None):
        """Seconds from `since` (the session's end) until the toy is gone, until the greeter
        shows and, with the machine's own SysRq setting given, until kernel.sysrq is that
        again, each watched at the same time."""
        seen = {}
        wanted = ["toy", "greeter"] + (["sysrq"] if own_sysrq is not None else [])
        looks = {"toy": lambda: not self.toy(),
                 "greeter": lambda: "toy" in seen and self.greeter_on_screen(),
                 "sysrq": lambda: self.guest.sysctl("kernel.sysrq") == own_sysrq}

        def all_seen():
            for what in wanted:
                if what not in seen and looks[what]():
                    seen[what] = time.monotonic() - since
            return all(what in seen for what in wanted)

        def missing():
            texts = {"toy": "the toy still runs",
                     "greeter": f"no greeter (toy: {self.toy() or 'gone'})",
                     "sysrq": f"kernel.sysrq is still {self.guest.sysctl('kernel.sysrq')}, not "
                              f"the machine's own {own_sysrq}"}
            return (", ".join(texts[what] for what in wanted if what not in seen) +
                    f" {GREETER_SECONDS} s after the session's end")
        self.guest.wait_until(all_seen, since + GREETER_SECONDS - time.monotonic(), missing,
                              interval=0.2)
        return seen

    def guarded(self):
        """What a check must leave of the session's SysRq guard for the next one: kernel.sysrq
        and whether the session's console is out of the kernel's keyboard modes (kbd_mode
        names those ASCII and Unicode), read by one command."""
        lines = self.guest.output(f"cat /proc/sys/kernel/sysrq; kbd_mode -C /dev/tty{self.home}"
                                  ).splitlines()
        return lines[:1], not any("ASCII" in line or "Unicode" in line for line in lines[1:])

    def back_to_toy(self, guarded=None):
        """Brings the toy back in front after a check that lost it: its console again, or a
        fresh start of the display manager, which logs the child in again. With what guarded()
        said before the check, a session that lost its SysRq limit or its keyboard mode in the
        check is started afresh too, so that the next check does not meet what this one left."""
        pids, console = self.state()
        lost = guarded is not None and self.guarded() != guarded
        if pids and console == self.home and not lost:
            return
        if pids and not lost:
            self.guest.output(f"chvt {self.home}")
        else:
            self.guest.output(f"systemctl restart {self.dm.unit}")
        self.wait_for_toy()
        self.guest.point(POINTER_AT)
