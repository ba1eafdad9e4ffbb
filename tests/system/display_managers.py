"""The display managers that the real-machine test logs the child in with (as
tests/system/build-image sets each up), and what differs between them as seen from inside the
guest: the unit to restart, the greeter's process, where the session's X server logs, how the
greeter looks, and the CPU that QEMU emulates for it."""

from dataclasses import dataclass
from typing import Callable


@dataclass(frozen=True)
class DisplayManager:
    name: str  # as scripts/system-test and build-image name it
    unit: str  # its systemd unit; a restart logs the child in again
    greeter: str  # pgrep's arguments that find the greeter's process
    # The session's X server's log, for its display number (":0" gives "0").
    xorg_log: str
    # Whether a screen (machine.Screen, with colours counted by the checks' `colours`) shows
    # the greeter: given the share of light pixels in the middle of the screen and the share
    # of the most common colour over the whole screen.
    shows_greeter: Callable[[float, float], bool]
    # QEMU's CPU under TCG: GNOME Shell crashes about once a minute under "max".
    tcg_cpu: str = "max"


DISPLAY_MANAGERS = {dm.name: dm for dm in (
    # LightDM's GTK greeter: its login box, a large light area in the middle.
    DisplayManager("lightdm", "lightdm", "-x lightdm-gtk-gre", "/var/log/Xorg.{display}.log",
                   lambda light, background: light > 0.2),
    # GDM's greeter, a GNOME Shell run by the user Debian-gdm: a flat dark grey with the list
    # of users; the session's X server runs as the user, on a console of its own.
    DisplayManager("gdm3", "gdm", "-u Debian-gdm -x gnome-shell",
                   "/home/child/.local/share/xorg/Xorg.{display}.log",
                   lambda light, background: background > 0.8, tcg_cpu="Nehalem"),
    # SDDM with Debian's Maui theme.
    DisplayManager("sddm", "sddm", "-x sddm-greeter", "/var/log/Xorg.{display}.log",
                   lambda light, background: background > 0.5),
)}
