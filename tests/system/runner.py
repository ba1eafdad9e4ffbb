"""The real-machine test's runner: boots the machine into the child's session, runs the chosen
checks in order, each with its log of actions, prints one line a check and the count, keeps a
failed check's screendump, and brings the toy back after a check that lost it."""

import os
import time

from guest import Failed, Guest
from machine import Machine
from session import POINTER_AT, TOY_SECONDS, Session

# What a check may meet besides Failed: the machine or its agent not answering as expected.
ERRORS = (Failed, RuntimeError, TimeoutError, OSError, ValueError)
# What a failed check keeps of the guest's own logs: the end of this boot's journal (the guest
# agent's own lines left out), and the session's log where the display manager writes it to a
# file.
JOURNAL_LINES = 1000
SESSION_LOGS = ("/home/child/.xsession-errors", "/home/child/.local/share/sddm/*session.log")


class Runner:
    def __init__(self, image_dir, results, dm):
        self.results = results
        self.machine = Machine(image_dir, os.path.join(results, "machine"))
        self.machine.note = self.note
        self.guest = Guest(self.machine)
        self.session = Session(self.guest, dm)
        self.passed = self.failed = 0
        self.lost = None  # the check after which the toy could not be brought back
        self.log = None  # the action log of the check that runs

    def note(self, text):
        """A line in the action log."""
        if self.log is not None:
            self.log.write(f"{time.strftime('%H:%M:%S')} {text}\n")
            self.log.flush()

    def start_log(self, name, says=""):
        if self.log is not None:
            self.log.close()
        self.log = open(os.path.join(self.results, name + ".log"), "w")
        self.note(f"check  {name}{': ' + says if says else ''}")

    def check(self, check, last=False):
        """Runs a check (checks.Check), then, unless it is the last, brings the toy back where
        the check lost it, so that a failure to bring it back shows under the check that lost
        it; after such a failure no other check runs."""
        name = check.name
        self.start_log(name, check.says)
        if self.lost:
            self.failed += 1
            print(f"fails  {name}: not run: the toy could not be brought back after {self.lost}",
                  flush=True)
            return
        self.session.last_screen = self.session.evidence = self.session.untaken = None
        failure = found = guarded = None
        try:
            guarded = self.session.guarded()
            found = check.body(*check.arguments)
        except ERRORS as error:
            failure = str(error)
            kept = self.keep_screen(name)
            self.keep_logs(name)
        try:
            if not last:
                self.session.back_to_toy(guarded)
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

    def keep_logs(self, name):
        """Keeps the guest's journal and session log as a failed check left them, in
        <check>.journal; a guest that does not answer leaves none."""
        try:
            journal = self.guest.output(f"journalctl -b --no-pager -o short-monotonic | "
                                        f"grep -v -F guest-exec | tail -n {JOURNAL_LINES}; "
                                        "for log in "
                                        f"{' '.join(SESSION_LOGS)}; do [ -f \"$log\" ] && "
                                        "echo \"== $log\" && tail -n 100 \"$log\"; done; true")
        except ERRORS:
            return
        with open(os.path.join(self.results, name + ".journal"), "w") as kept:
            kept.write(journal + "\n")

    def keep_screen(self, name):
        screen = self.session.evidence or self.session.last_screen
        if screen is None:
            try:
                screen = self.machine.screen("failed")
            except (RuntimeError, OSError):
                return ""
        path = os.path.join(self.results, name + ".png")
        screen.save_png(path)
        return f" (screen: {path})"

    def boot(self):
        """Starts the machine and says under which accelerator; returns it."""
        accel = self.machine.boot()
        print(f"The machine boots under {accel}"
              f"{'' if accel == 'KVM' else ' (KVM is not there or its kernel does not start)'}",
              flush=True)
        return accel

    def come_up(self):
        """Boots until the guest agent answers, and returns the accelerator. Under TCG, on a
        host busy with other machines, a boot now and then never reaches the agent; such a
        boot is said, with its serial console's end, and the machine boots once more."""
        accel = self.boot()
        try:
            self.guest.answering(TOY_SECONDS)
            return accel
        except TimeoutError as error:
            print(f"system-test: the first boot did not come up: {error}; the serial "
                  f"console's last lines:\n{self.machine.serial_tail()}\n"
                  f"system-test: booting again", flush=True)
        self.machine.stop()
        self.machine.set_serial_aside("serial-first-boot.log")
        accel = self.boot()
        self.guest.answering(TOY_SECONDS)
        return accel

    def run(self, checks, boot=None):
        """Boots, waits for the toy, runs the checks (checks.Check); True if every one held.
        `boot`, where given, boots in come_up's place (and returns the accelerator): a check
        that judges what happened during the boot."""
        started = time.monotonic()
        self.start_log("boot")
        try:
            accel = boot() if boot else self.come_up()
            self.session.wait_for_toy()
        except ERRORS as error:
            print(f"system-test: the session did not come up: {error}; the boot's log: "
                  f"{os.path.join(self.results, 'boot.log')}; the serial console's last "
                  f"lines:\n{self.machine.serial_tail()}", flush=True)
            self.keep_screen("boot")
            self.keep_logs("boot")
            print(f"system-test: 0 passed, {len(checks)} failed", flush=True)
            return False
        self.guest.point(POINTER_AT)
        self.session.home = self.guest.console()
        print(f"The toy is on the screen {time.monotonic() - started:.0f} s after power-on, "
              f"on console {self.session.home}", flush=True)
        for number, check in enumerate(checks, 1):
            self.check(check, last=number == len(checks))
        self.log.close()
        self.log = None
        self.machine.stop()
        print(f"The checks ran {time.monotonic() - started:.0f} s from power-on, under {accel}")
        print(f"system-test: {self.passed} passed, {self.failed} failed", flush=True)
        return self.failed == 0
