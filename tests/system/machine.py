"""The real-machine test's machine: QEMU booting the test system, driven through QMP (keys
through a chosen keyboard, keyboards plugged in and pulled out, the power button, the screen)
and looked into through the guest agent (commands run as root inside)."""

import base64
import json
import os
import socket
import struct
import subprocess
import time
import zlib

# The display device's id; every USB keyboard is bound to it, so that keys sent to it reach
# the USB keyboard plugged in last, and keys sent to no display reach the PS/2 keyboard.
DISPLAY_ID = "video"
# The USB keyboard that is there at boot.
BOOT_KEYBOARD = "kbd-boot"
# How long the guest's kernel may take to write its first line on the serial console before
# KVM counts as not working (it takes well under a second with KVM, a few under TCG).
KERNEL_START_SECONDS = 30
# The CPU that TCG emulates: one without AVX. Under "max", llvmpipe's AVX2 code crashes now
# and then (SDDM's greeter at its first frame, GNOME Shell about once a minute).
TCG_CPU = "Nehalem"
# How much of a guest command's output goes into the action log.
NOTED_OUTPUT = 400


def nothing(_):
    """The action log until a check gives one."""


# QEMU's names of the keys that the checks press, and the Linux key codes that the guest's
# kernel reports for them (linux/input-event-codes.h), through the PS/2 and the USB keyboard
# alike. Print is the SysRq key.
KEY_CODES = {
    "ctrl": (29, "KEY_LEFTCTRL"), "alt": (56, "KEY_LEFTALT"), "shift": (42, "KEY_LEFTSHIFT"),
    "meta_l": (125, "KEY_LEFTMETA"), "tab": (15, "KEY_TAB"), "spc": (57, "KEY_SPACE"),
    "backspace": (14, "KEY_BACKSPACE"), "delete": (111, "KEY_DELETE"),
    "print": (99, "KEY_SYSRQ"), "kp_add": (78, "KEY_KPPLUS"), "kp_subtract": (74, "KEY_KPMINUS"),
    "kp_multiply": (55, "KEY_KPASTERISK"), "kp_divide": (98, "KEY_KPSLASH"),
    **{f"f{n}": (58 + n, f"KEY_F{n}") for n in range(1, 11)},
    "f11": (87, "KEY_F11"), "f12": (88, "KEY_F12"),
    **{letter: (code, f"KEY_{letter.upper()}") for letter, code in
       zip("qwertyuiopasdfghjklzxcvbnm",
           [*range(16, 26), *range(30, 39), *range(44, 51)])},
    "power": (116, "KEY_POWER"), "sleep": (142, "KEY_SLEEP"), "wake": (143, "KEY_WAKEUP"),
}
# The kernel's struct input_event on x86_64: struct timeval (two longs), type, code, value.
INPUT_EVENT = struct.Struct("=qqHHi")
EV_KEY = 1


def key_counts(data):
    """Presses and releases of each key code in a capture of an event device (autorepeats,
    value 2, left out; a torn last event ignored)."""
    counts = {}
    whole = len(data) - len(data) % INPUT_EVENT.size
    for _, _, kind, code, value in INPUT_EVENT.iter_unpack(data[:whole]):
        if kind == EV_KEY and value in (0, 1):
            presses, releases = counts.get(code, (0, 0))
            counts[code] = (presses + value, releases + 1 - value)
    return counts


def missing_keys(chords, counts):
    """What of the keys of the chords sent, each pressed and released once, the counts lack:
    one text for each key with fewer presses or releases than sent."""
    sent = {}
    for chord in chords:
        for name in chord:
            sent[name] = sent.get(name, 0) + 1
    missing = []
    for name, times in sent.items():
        code, key = KEY_CODES[name]
        presses, releases = counts.get(code, (0, 0))
        if presses < times:
            missing.append(f"{key}: {presses} presses of {times} sent")
        if releases < times:
            missing.append(f"{key}: {releases} releases of {times} sent")
    return missing


class Qmp:
    """One QMP connection: commands and their answers, events set aside."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.file = self.sock.makefile("rw", encoding="utf-8")
        self.events = []
        self._read()  # the greeting
        self.command("qmp_capabilities")

    def _read(self):
        line = self.file.readline()
        if not line:
            raise ConnectionError("QEMU closed its QMP socket")
        return json.loads(line)

    def command(self, name, **arguments):
        self.file.write(json.dumps({"execute": name, "arguments": arguments}) + "\n")
        self.file.flush()
        while True:
            answer = self._read()
            if "event" in answer:
                self.events.append(answer)
                continue
            if "error" in answer:
                raise RuntimeError(f"QMP {name}: {answer['error']['desc']}")
            return answer["return"]


class Agent:
    """The guest agent: runs commands inside the guest as root."""

    def __init__(self, path, note=nothing):
        self.path = path
        self.sock = None
        self.note = note  # writes a line to the action log

    def _connect(self, timeout):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(self.path)
        self.sock.settimeout(timeout)
        self.buffer = b""
        # The agent may hold half an answer from an earlier connection: a sync with a
        # delimiter says where the fresh answers start.
        token = int(time.time() * 1000) % 2**31
        self._send("guest-sync-delimited", id=token)
        while True:
            byte = self._recv_bytes(1)
            if byte == b"\xff":
                break
        while self._answer().get("return") != token:
            pass

    def _send(self, name, **arguments):
        self.sock.sendall(json.dumps({"execute": name, "arguments": arguments}).encode() + b"\n")

    def _recv_bytes(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the guest agent closed its socket")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def _answer(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the guest agent closed its socket")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line) if line.strip() else {}

    def call(self, name, timeout=10, **arguments):
        if self.sock is None:
            self._connect(timeout)
        self.sock.settimeout(timeout)
        try:
            self._send(name, **arguments)
            answer = self._answer()
        except (OSError, ConnectionError, ValueError):
            self.close()
            raise
        if "error" in answer:
            raise RuntimeError(f"guest agent {name}: {answer['error']['desc']}")
        return answer.get("return")

    def close(self):
        if self.sock is not None:
            self.sock.close()
        self.sock = None

    def start(self, command):
        """Starts a shell command in the guest; returns its process id there."""
        return self.call("guest-exec", path="/bin/sh", arg=["-c", command],
                         **{"capture-output": True})["pid"]

    def result(self, pid, timeout=60):
        """Waits for a started command: its exit status and output (stdout, then stderr)."""
        deadline = time.monotonic() + timeout
        while True:
            status = self.call("guest-exec-status", pid=pid)
            if status["exited"]:
                out = base64.b64decode(status.get("out-data", "")).decode(errors="replace")
                err = base64.b64decode(status.get("err-data", "")).decode(errors="replace")
                return status.get("exitcode", -1), out + err
            if time.monotonic() > deadline:
                raise TimeoutError(f"a command in the guest ran for more than {timeout} s")
            time.sleep(0.2)

    def run(self, command, timeout=60):
        """Runs a shell command in the guest: its exit status and output."""
        status, output = self.result(self.start(command), timeout)
        shown = " ".join(output.split())
        if len(shown) > NOTED_OUTPUT:
            shown = shown[:NOTED_OUTPUT] + " ..."
        self.note(f"guest  {command}\n       -> {status}: {shown}")
        return status, output

    def output(self, command, timeout=60):
        return self.run(command, timeout)[1].strip()


class Screen:
    """A screendump: width, height and rows of (r, g, b)."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as ppm:
            data = ppm.read()
        fields = []
        position = 0
        while len(fields) < 4:  # P6, width, height, maximum, each after white space
            while data[position:position + 1].isspace():
                position += 1
            if data[position:position + 1] == b"#":
                position = data.index(b"\n", position)
                continue
            end = position
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[position:end])
            position = end
        if fields[0] != b"P6":
            raise ValueError(f"{path} is not a binary PPM file")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[position + 1:position + 1 + self.width * self.height * 3]

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return self.pixels[at], self.pixels[at + 1], self.pixels[at + 2]

    def save_png(self, path):
        """Writes the picture as PNG (for people to look at), without any library."""
        rows = b"".join(b"\0" + self.pixels[y * self.width * 3:(y + 1) * self.width * 3]
                        for y in range(self.height))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

        with open(path, "wb") as png:
            png.write(b"\x89PNG\r\n\x1a\n")
            png.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            png.write(chunk(b"IDAT", zlib.compress(rows, 6)))
            png.write(chunk(b"IEND", b""))


def colour_of(r, g, b):
    """What a pixel of the toy's picture is: cyan (the pointer disc, which pulses from
    invisible to full cyan over black), black, grey (the cube, the bar, the letters, all white
    to grey) or other."""
    if g > 2 * r + 20 and b > 2 * r + 20 and abs(g - b) <= max(g, b) // 4 + 8:
        return "cyan"
    if max(r, g, b) < 48:
        return "black"
    if max(r, g, b) - min(r, g, b) < 40:
        return "grey"
    return "other"


class Machine:
    """QEMU with the test system: started, driven, looked into and stopped."""

    def __init__(self, image_dir, work_dir):
        self.image_dir = os.path.abspath(image_dir)
        self.work = os.path.abspath(work_dir)
        self.process = None
        self.accel = None
        self.plugged = 0
        self.keyboards = [BOOT_KEYBOARD]  # the USB keyboards now plugged in, the last in use
        self.note = nothing  # writes a line to the action log

    def _command(self, accel):
        serial = os.path.join(self.work, "serial.log")
        accelerator = (["-accel", "kvm", "-cpu", "host"] if accel == "kvm"
                       else ["-accel", "tcg,thread=multi", "-cpu", TCG_CPU])
        return ["qemu-system-x86_64", "-nodefaults", "-no-user-config",
                "-machine", "q35", "-smp", "2", "-m", "2048", *accelerator,
                "-display", "none", "-vga", "none",
                "-device", f"VGA,id={DISPLAY_ID}",
                "-device", "qemu-xhci,id=xhci",
                "-device", f"usb-kbd,id={BOOT_KEYBOARD},bus=xhci.0,display={DISPLAY_ID},"
                           f"serial={BOOT_KEYBOARD}",
                "-device", "usb-tablet,id=tablet,bus=xhci.0",
                "-drive", f"file={self.overlay},if=virtio,format=qcow2",
                "-kernel", os.path.join(self.image_dir, "vmlinuz"),
                "-initrd", os.path.join(self.image_dir, "initrd.img"),
                "-append", "root=/dev/vda rw console=ttyS0 systemd.show_status=false",
                "-serial", f"file:{serial}",
                "-chardev", f"socket,id=agent,path={self.agent_path},server=on,wait=off",
                "-device", "virtio-serial",
                "-device", "virtserialport,chardev=agent,name=org.qemu.guest_agent.0",
                "-qmp", f"unix:{self.qmp_path},server=on,wait=off",
                "-nic", "none"]

    def _launch(self, accel):
        self.overlay = os.path.join(self.work, "disk.qcow2")
        self.qmp_path = os.path.join(self.work, "qmp.sock")
        self.agent_path = os.path.join(self.work, "agent.sock")
        for path in (self.overlay, self.qmp_path, self.agent_path):
            if os.path.exists(path):
                os.remove(path)
        # Each boot starts from the image as it was built; the writes go to an overlay.
        subprocess.run(["qemu-img", "create", "-q", "-f", "qcow2", "-F", "raw", "-b",
                        os.path.join(self.image_dir, "root.img"), self.overlay], check=True)
        self.log = open(os.path.join(self.work, "qemu.log"), "w")
        self.process = subprocess.Popen(self._command(accel), stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        self.accel = accel
        for _ in range(100):
            if os.path.exists(self.qmp_path):
                break
            if self.process.poll() is not None:
                raise RuntimeError(f"QEMU ended at once: {self._log_text()}")
            time.sleep(0.1)
        self.qmp = Qmp(self.qmp_path)
        self.agent = Agent(self.agent_path, lambda text: self.note(text))
        self.plugged = 0
        self.keyboards = [BOOT_KEYBOARD]

    def _log_text(self):
        with open(os.path.join(self.work, "qemu.log")) as log:
            return log.read().strip()

    def serial_text(self):
        try:
            with open(os.path.join(self.work, "serial.log"), errors="replace") as serial:
                return serial.read()
        except FileNotFoundError:
            return ""

    def _kernel_started(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if "Linux version" in self.serial_text():
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(0.5)
        return False

    def boot(self, try_kvm=True):
        """Starts the machine: with KVM where its kernel really starts under KVM, else with
        TCG. Returns which."""
        if try_kvm and os.access("/dev/kvm", os.R_OK | os.W_OK):
            self._launch("kvm")
            if self._kernel_started(KERNEL_START_SECONDS):
                return "KVM"
            self.stop()
        self._launch("tcg")
        if not self._kernel_started(KERNEL_START_SECONDS * 3):
            raise RuntimeError("the guest's kernel wrote nothing on the serial console under TCG")
        return "TCG"

    def wait_for_agent(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                self.agent.call("guest-ping", timeout=3)
                return True
            except (OSError, ConnectionError, RuntimeError, ValueError, TimeoutError):
                self.agent.close()
                time.sleep(1)
        return False

    def stop(self):
        if self.process is None:
            return
        try:
            self.qmp.command("quit")
        except (OSError, ConnectionError, RuntimeError, AttributeError):
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None

    # What a person does.

    def keys(self, chord, keyboard="ps2", hold=0.1):
        """Presses the keys of a chord (QEMU key names, such as ctrl, alt, f2) in order, holds
        them, and lets them go in the opposite order, through the PS/2 keyboard ("ps2") or the
        USB keyboard in use ("usb")."""
        where = {"device": DISPLAY_ID} if keyboard == "usb" else {}
        self.note(f"keys   {'+'.join(chord)} through "
                  f"{self.keyboards[-1] if keyboard == 'usb' else 'the PS/2 keyboard'}")

        def events(down, names):
            return [{"type": "key", "data": {"down": down, "key": {"type": "qcode", "data": n}}}
                    for n in names]

        # One event at a time: a USB keyboard reports its state when the guest polls it, and
        # keys that went down and up between two polls would never show.
        for name in chord:
            self.qmp.command("input-send-event", events=events(True, [name]), **where)
            time.sleep(0.03)
        time.sleep(hold)
        for name in reversed(chord):
            self.qmp.command("input-send-event", events=events(False, [name]), **where)
            time.sleep(0.03)

    def point(self, x, y):
        """Moves the pointer (the USB tablet) to a place given as fractions of the screen."""
        self.qmp.command("input-send-event", events=[
            {"type": "abs", "data": {"axis": "x", "value": int(x * 32767)}},
            {"type": "abs", "data": {"axis": "y", "value": int(y * 32767)}}])

    def plug_keyboard(self):
        """Plugs a new USB keyboard in; it is the one in use from then on. Returns its id."""
        self.plugged += 1
        name = f"kbd-plugged-{self.plugged}"
        self.note(f"plug   {name} in")
        self.qmp.command("device_add", driver="usb-kbd", id=name, bus="xhci.0",
                         display=DISPLAY_ID, serial=name)
        self.keyboards.append(name)
        return name

    def unplug_keyboard(self):
        """Pulls out the USB keyboard in use. Returns its id."""
        name = self.keyboards.pop()
        self.note(f"pull   {name} out")
        self.qmp.command("device_del", id=name)
        for _ in range(100):
            if not any(d["name"] == name for d in self.qmp.command("qom-list",
                                                                      path="/machine/peripheral")):
                return name
            time.sleep(0.1)
        raise RuntimeError(f"{name} did not go away")

    def power_button(self):
        self.note("press  the ACPI power button")
        self.qmp.command("system_powerdown")

    def running(self):
        return (self.process is not None and self.process.poll() is None and
                self.qmp.command("query-status")["status"] == "running")

    # What a person sees.

    def screen(self, name):
        path = os.path.join(self.work, f"{name}.ppm")
        self.qmp.command("screendump", filename=path)
        return Screen(path)
