"""The real-machine test's driver: the guest as the checks use it. Commands run and succeed,
waits until something holds, the kernel's settings, processes by name, keys through a chosen
keyboard with a capture of what its event device reported, and the screen."""

import base64
import re
from dataclasses import dataclass

from keys import key_counts, missing_keys
from machine import BOOT_KEYBOARD, Machine
from screens import Screen
from waiting import wait_until

# The PS/2 keyboard's event device, as the guest's udev names it.
PS2_EVENTS = "/dev/input/by-path/platform-i8042-serio-0-event-kbd"
# Where a capture of an event device goes in the guest.
CAPTURE = "/run/keys"
# What the agent may raise while the guest is not yet, or no longer, answering.
AGENT_ERRORS = (OSError, RuntimeError, ValueError, TimeoutError)


class Failed(Exception):
    """A check that does not hold: what was seen instead."""


def usb_events(name):
    """The event device of the USB keyboard that QEMU knows by this id (its serial number)."""
    return f"/dev/input/by-id/usb-QEMU_QEMU_USB_Keyboard_{name}-event-kbd"


@dataclass(frozen=True)
class Keyboard:
    """One of the machine's keyboards: through which QEMU reaches it ("ps2", or "usb" for the
    USB keyboard plugged in last), its name, and its event device in the guest."""
    via: str
    name: str
    events: str


PS2 = Keyboard("ps2", "the PS/2 keyboard", PS2_EVENTS)


class Capture:
    """What a keyboard's event device reports, copied in the guest from its start to expect()."""

    def __init__(self, guest, keyboard):
        self.guest, self.keyboard = guest, keyboard
        self.pid = guest.machine.agent.start(f"exec cat {keyboard.events} >{CAPTURE}")
        # Started once the copy holds the device open.
        guest.wait_until(lambda: guest.output(
            f"readlink /proc/{self.pid}/fd/* | grep -c '^/dev/input/event' || true") == "1", 10,
            f"the capture of {keyboard.events} did not start")

    def expect(self, chords):
        """Stops the capture and fails naming each key of the chords that came through fewer
        times than it was sent. Returns how many keys were sent."""
        self.guest.output(f"kill {self.pid}")
        agent = self.guest.machine.agent
        data = base64.b64decode(agent.result(agent.start(f"base64 -w0 {CAPTURE}"))[1])
        counts = key_counts(data)
        self.guest.note("events " + ", ".join(f"{code}: {p} down {r} up"
                                              for code, (p, r) in sorted(counts.items())))
        missing = missing_keys(chords, counts)
        if missing:
            raise Failed(f"keys that did not come through {self.keyboard.events}: "
                         f"{', '.join(missing)}")
        return sum(len(chord) for chord in chords)


class Guest:
    """The test system, booted: what a check asks of it and does to it."""

    def __init__(self, machine: Machine):
        self.machine = machine

    def note(self, text):
        self.machine.note(text)

    # Commands, as root inside.

    def run(self, command, timeout=60):
        """A shell command's exit status and output (stdout, then stderr)."""
        return self.machine.agent.run(command, timeout)

    def output(self, command, timeout=60):
        """A shell command's output, stripped, whatever its status."""
        return self.run(command, timeout)[1].strip()

    def succeed(self, command, timeout=60):
        """A shell command's output, stripped; fails the check if it ends other than with 0."""
        status, output = self.run(command, timeout)
        if status != 0:
            raise Failed(f"{command.split()[0]} ended with {status}: {' '.join(output.split())}")
        return output.strip()

    @staticmethod
    def wait_until(predicate, timeout, failure=None, interval=0.3):
        """predicate's first true value, looked for until `timeout` s (waiting.wait_until); the
        guest agent not answering counts as not yet. Fails the check with `failure` after."""
        try:
            return wait_until(predicate, timeout, failure, interval, ignoring=AGENT_ERRORS)
        except TimeoutError as error:
            raise Failed(str(error)) from None

    def answering(self, timeout):
        """Waits until the guest agent answers."""
        self.machine.wait_for_agent(timeout)

    # What the kernel and the system say.

    def sysctl(self, name):
        """A kernel setting's value as a number (kernel.sysrq, ...)."""
        return int(self.succeed(f"cat /proc/sys/{name.replace('.', '/')}"), 0)

    def pids(self, pattern):
        """The processes that pgrep finds with these arguments, oldest first."""
        status, output = self.run(f"pgrep {pattern}")
        if status not in (0, 1):
            raise Failed(f"pgrep {pattern} ended with {status}: {output.strip()}")
        return tuple(sorted(int(pid) for pid in output.split()))

    def console(self):
        """The text console in front."""
        return self.succeed("fgconsole")

    def pids_and_console(self, pattern):
        """pids(pattern) and console() read by one command, as a check that looks after each
        key does: a guest busy with the toy takes about half a second a command."""
        status, output = self.run(f"pgrep {pattern}; echo \"pgrep $?\"; fgconsole")
        lines = output.split("\n")
        ended = next((i for i, line in enumerate(lines) if line.startswith("pgrep ")), None)
        if ended is None or lines[ended] not in ("pgrep 0", "pgrep 1"):
            raise Failed(f"pgrep {pattern} failed: {' '.join(output.split())}")
        if status != 0:
            raise Failed(f"fgconsole ended with {status}: {' '.join(lines[ended + 1:])}")
        return (tuple(sorted(int(pid) for pid in lines[:ended] if pid.strip())),
                lines[ended + 1].strip())

    def boot_id(self):
        return self.succeed("cat /proc/sys/kernel/random/boot_id")

    def kernel_log_count(self, text):
        """How many lines of the kernel's log have this text."""
        return int(self.output(f"dmesg | grep -c -F '{text}' || true"))

    def journal(self, unit):
        """A unit's journal lines of this boot."""
        return self.output(f"journalctl -b -u {unit} -o cat --no-pager")

    def stopping(self):
        """What systemd has queued or is doing that would end the boot or suspend the machine
        (Ctrl+Alt+Delete, a power key or SysRq acting), in words, or ""."""
        state = self.output("systemctl is-system-running")
        jobs = [line.split()[1] for line in self.output(
            "systemctl list-jobs --no-legend --plain").splitlines()
            if re.search(r" (poweroff|reboot|halt|kexec|ctrl-alt-del|shutdown|suspend|"
                         r"hibernate|hybrid-sleep|sleep)\.target ", f" {line} ")]
        return ", ".join(([f"systemd is {state}"] if state == "stopping" else []) +
                         [f"{unit} queued" for unit in jobs])

    def login_session(self, pid):
        """The cgroup of the login session's scope that a process is in, and the session."""
        cgroup = self.output(f"sed -n 's/^0:://p' /proc/{pid}/cgroup")
        found = re.search(r"/session-(\w+)\.scope$", cgroup)
        if not found:
            raise Failed(f"process {pid} is in no login session: {cgroup}")
        return cgroup, found.group(1)

    # The keyboards.

    @property
    def ps2(self):
        return PS2

    @property
    def usb(self):
        """The USB keyboard in use: the one plugged in last."""
        name = self.machine.keyboards[-1]
        return Keyboard("usb", name, usb_events(name))

    @property
    def boot_usb(self):
        return Keyboard("usb", BOOT_KEYBOARD, usb_events(BOOT_KEYBOARD))

    def press(self, chord, keyboard=PS2, hold=0.1):
        """Presses a chord (QEMU's key names) through a keyboard, and lets it go."""
        self.machine.keys(chord, keyboard.via, hold)

    def capture(self, keyboard):
        """Starts copying what a keyboard's event device reports (Capture.expect reads it)."""
        return Capture(self, keyboard)

    def plug_keyboard(self):
        """Plugs a new USB keyboard in; it is the one in use from then on."""
        self.machine.plug_keyboard()
        return self.usb

    def unplug_keyboard(self):
        self.machine.unplug_keyboard()

    # The machine's own buttons, the pointer and the screen.

    def power_button(self):
        self.machine.power_button()

    def point(self, at):
        """Moves the pointer to a place given as fractions of the screen."""
        self.machine.point(*at)

    def running(self):
        return self.machine.running()

    def state(self):
        """What QEMU says of the machine: gone, or its run state."""
        if self.machine.process is None or self.machine.process.poll() is not None:
            return "gone"
        return self.machine.qmp.command("query-status")["status"]

    def screendump(self, name) -> Screen:
        return self.machine.screen(name)
