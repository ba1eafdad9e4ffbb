"""The real-machine test's machine: QEMU booting the test system, driven through QMP (keys
through a chosen keyboard, keyboards plugged in and pulled out, the power button, the screen)
and looked into through the guest agent (commands run as root inside)."""

import base64
import json
import os
import socket
import subprocess
import time

from screens import Screen
from waiting import wait_until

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
# Seconds for the guest agent to answer a call: a guest busy starting a greeter, with other
# machines on the same cores, may take many.
AGENT_SECONDS = 30
# How much of a guest command's output goes into the action log.
NOTED_OUTPUT = 400


def nothing(_):
    """The action log until a check gives one."""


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

    def call(self, name, timeout=AGENT_SECONDS, **arguments):
        try:
            if self.sock is None:
                self._connect(timeout)
            self.sock.settimeout(timeout)
            self._send(name, **arguments)
            answer = self._answer()
        except socket.timeout:
            self.close()
            raise TimeoutError(f"the guest agent did not answer {name} within {timeout} s")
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

    def ended(self, pid):
        """A started command's exit status and output (stdout, then stderr) once it has
        ended, else None. The agent forgets a command once it told of its end, so this is
        asked until it gives the result, and then no more."""
        status = self.call("guest-exec-status", pid=pid)
        if not status["exited"]:
            return None
        out = base64.b64decode(status.get("out-data", "")).decode(errors="replace")
        err = base64.b64decode(status.get("err-data", "")).decode(errors="replace")
        return status.get("exitcode", -1), out + err

    def result(self, pid, timeout=60):
        """Waits for a started command: its exit status and output (stdout, then stderr)."""
        return wait_until(lambda: self.ended(pid), timeout, f"a command in the guest ran for "
                          f"more than {timeout} s", interval=0.2)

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

        def qmp_socket():
            if self.process.poll() is not None:
                raise RuntimeError(f"QEMU ended at once: {self._log_text()}")
            return os.path.exists(self.qmp_path)
        wait_until(qmp_socket, 10, "QEMU opened no QMP socket within 10 s", interval=0.1)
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

    def serial_tail(self, lines=30):
        """The serial console's last lines, for a boot that did not come up."""
        return "\n".join(self.serial_text().rstrip().splitlines()[-lines:])

    def set_serial_aside(self, name):
        """Keeps this boot's serial console under another name before the next boot."""
        serial = os.path.join(self.work, "serial.log")
        if os.path.exists(serial):
            os.replace(serial, os.path.join(self.work, name))

    def _kernel_started(self, seconds):
        """Whether the guest's kernel wrote its first line within `seconds`. A KVM that cannot
        run the guest (one without hardware virtualisation) says so at once in QEMU's output,
        and the guest stops there."""
        def started_or_stuck():
            return ("Linux version" in self.serial_text() or self.process.poll() is not None or
                    "KVM internal error" in self._log_text())
        try:
            wait_until(started_or_stuck, seconds, interval=0.5)
        except TimeoutError:
            return False
        return self.process.poll() is None and "Linux version" in self.serial_text()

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
        """Waits until the guest agent answers; raises TimeoutError if it does not."""
        def answers():
            try:
                self.agent.call("guest-ping", timeout=3)
                return True
            except (OSError, ConnectionError, RuntimeError, ValueError, TimeoutError):
                self.agent.close()
                return False
        wait_until(answers, seconds, f"the guest agent never answered within {seconds} s; see "
                   f"{self.work}/serial.log", interval=1)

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
        wait_until(lambda: all(d["name"] != name for d in self.qmp.command(
            "qom-list", path="/machine/peripheral")), 10, f"{name} did not go away", interval=0.1)
        return name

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
