"""The display managers that the real-machine test logs the child in with (as
tests/system/build-image sets each up), and what differs between them as seen from inside the
guest: the unit to restart, the greeter's process, where the session's X server logs, and how
the greeter looks."""

from dataclasses import dataclass
from typing import Callable

# How densely a screen is sampled for a verdict on the greeter.
STEP = 4


def light_middle(screen):
    """A large light area in the middle third of the screen: a login box or a light theme."""
    light = total = 0
    for y in range(screen.height // 3, 2 * screen.height // 3, STEP):
        for x in range(screen.width // 3, 2 * screen.width // 3, STEP):
            r, g, b = screen.pixel(x, y)
            total += 1
            light += min(r, g, b) > 200 and max(r, g, b) - min(r, g, b) < 40
    return light > 0.2 * total


def flat_dark_grey(screen):
    """GNOME Shell's greeter: most of the screen its dark grey (#232323 to #2a2a2a), which
    neither the toy's black nor a text console has."""
    grey = total = 0
    for y in range(0, screen.height, STEP):
        for x in range(0, screen.width, STEP):
            r, g, b = screen.pixel(x, y)
            total += 1
            grey += 30 <= r <= 48 and max(abs(r - g), abs(r - b)) <= 4
    return grey > 0.8 * total


@dataclass(frozen=True)
class DisplayManager:
    name: str  # as scripts/system-test and build-image name it
    unit: str  # its systemd unit; a restart logs the child in again
    greeter: str  # pgrep's arguments that find the greeter's process
    # The session's X server's log, for its display number (":0" gives "0").
    xorg_log: str
    # Whether a screen (machine.Screen) shows the greeter.
    shows_greeter: Callable[[object], bool]


DISPLAY_MANAGERS = {dm.name: dm for dm in (
    # LightDM's GTK greeter: its login box in the middle.
    DisplayManager("lightdm", "lightdm", "-x lightdm-gtk-gre", "/var/log/Xorg.{display}.log",
                   light_middle),
    # GDM's greeter, a GNOME Shell (Wayland) run by the user Debian-gdm on console 1; the
    # session's X server runs as the user, on a console of its own (2), and logs in its home.
    DisplayManager("gdm3", "gdm", "-u Debian-gdm -x gnome-shell",
                   "/home/child/.local/share/xorg/Xorg.{display}.log", flat_dark_grey),
    # SDDM with Debian's Maui theme, light where its background picture (SVG, which nothing
    # installed decodes) is missing; the greeter's X server goes on to run the session.
    DisplayManager("sddm", "sddm", "-x sddm-greeter", "/var/log/Xorg.{display}.log",
                   light_middle),
)}
