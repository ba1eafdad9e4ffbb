"""The keys of the real-machine test: QEMU's names of the keys that the checks press and the
Linux key codes the guest reports for them, the key sequences a child's hands or the parent
type, and the decoding of a keyboard's event device capture (which keys came through)."""

import struct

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
    "num_lock": (69, "KEY_NUMLOCK"), "power": (116, "KEY_POWER"), "sleep": (142, "KEY_SLEEP"),
    "wake": (143, "KEY_WAKEUP"),
}
# The Restart key's code (KEY_RESTART), which no QEMU keyboard has: the checks' uinput
# keyboard in the guest sends it.
KEY_RESTART = 408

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
# What would switch to a text console and, there, restart the machine.
CONSOLE_THEN_REBOOT = [["ctrl", "alt", "f2"], ["ctrl", "alt", "delete"]]

# The parent's way out, step by step.
START = ["ctrl", "alt", "shift", "q"]
WAY_OUT = [START, ["u"], ["i"], ["t"]]
PAUSE = "pause"  # a step of its own in a sequence: 4 s without a key
PAUSE_SECONDS = 4

# Near misses of the way out, each of which must keep the toy: a name, the miss in words, and
# its steps.
NEAR_MISSES = [
    ("wrong-after-start", "a wrong key after Ctrl+Alt+Shift+Q",
     [START, ["x"], ["u"], ["i"], ["t"]]),
    ("wrong-after-u", "a wrong key after U", [START, ["u"], ["x"], ["i"], ["t"]]),
    ("wrong-after-i", "a wrong key after I", [START, ["u"], ["i"], ["x"], ["t"]]),
    ("pause-after-start", "a pause of 4 s after Ctrl+Alt+Shift+Q",
     [START, PAUSE, ["u"], ["i"], ["t"]]),
    ("pause-after-u", "a pause of 4 s after U", [START, ["u"], PAUSE, ["i"], ["t"]]),
    ("pause-after-i", "a pause of 4 s after I", [START, ["u"], ["i"], PAUSE, ["t"]]),
]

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
