"""The display managers that the real-machine test logs the child in with (as
tests/system/build-image sets each up), and what differs between them, and between releases,
as seen from inside the guest: the unit to restart, the greeter's process, where the
session's X server logs, and how the greeter looks."""

from dataclasses import dataclass, replace
from typing import Callable

from screens import flat_dark_grey, light_middle, mostly


@dataclass(frozen=True)
class DisplayManager:
    name: str  # as scripts/system-test and build-image name it
    unit: str  # its systemd unit; a restart logs the child in again
    greeter: str  # pgrep's arguments that find the greeter's process
    # The session's X server's log, for its display number (":0" gives "0").
    xorg_log: str
    # Whether a screen (screens.Screen) shows the greeter.
    shows_greeter: Callable[[object], bool]
    # A shell condition in the guest that holds once the new session's X server is ready,
    # where a console switch before then can make that server fail; empty where it cannot.
    x_server_ready: str = ""
    # The checks that its short set has besides the common one (checks.SHORT), where it
    # differs from the others.
    short_extra: tuple = ()


# Debian 12's.
BOOKWORM = {dm.name: dm for dm in (
    # LightDM's GTK greeter: its login box in the middle.
    DisplayManager("lightdm", "lightdm", "-x lightdm-gtk-gre", "/var/log/Xorg.{display}.log",
                   light_middle),
    # GDM's greeter, a GNOME Shell (Wayland) run by the user Debian-gdm on console 1; the
    # session's X server runs as the user, on a console of its own (2), and logs in its home.
    # A console switch while that server starts may leave it without a screen; gdm-x-session
    # starts the session beside it once it is ready. logind gives that console to the user
    # alone, so the SysRq part's keyboard repair there is a case of its own.
    DisplayManager("gdm3", "gdm", "-u Debian-gdm -x gnome-shell",
                   "/home/child/.local/share/xorg/Xorg.{display}.log", flat_dark_grey,
                   "ps -o comm= --ppid \"$(pgrep -xn gdm-x-session)\" | grep -vqx Xorg",
                   short_extra=("sysrq-r-at-start",)),
    # SDDM with Debian's Maui theme, light where its background picture (SVG, which nothing
    # installed decodes) is missing; the greeter's X server goes on to run the session.
    DisplayManager("sddm", "sddm", "-x sddm-greeter", "/var/log/Xorg.{display}.log",
                   light_middle),
)}

# Each release's, as far as they differ from Debian 12's.
DISPLAY_MANAGERS = {
    "bookworm": BOOKWORM,
    "trixie": {**BOOKWORM,
               # GDM 48's greeter: most of the screen its dark blue-grey #222226, around the
               # user list or the name's entry (its top bar and Debian's logo the rest).
               "gdm3": replace(BOOKWORM["gdm3"], shows_greeter=mostly((0x22, 0x22, 0x26))),
               # SDDM 0.21's greeter is built with Qt 6; its name is longer than the 15
               # characters that pgrep -x sees, so its command line is matched, from the start.
               "sddm": replace(BOOKWORM["sddm"], greeter="-f '^/usr/bin/sddm-greeter-qt6( |$)'"),
               },
}
# The testing release's as Debian 13's, but for GDM 51, whose greeter the checks do not know.
DISPLAY_MANAGERS["forky"] = {name: DISPLAY_MANAGERS["trixie"][name] for name in ("lightdm", "sddm")}


def display_manager(release, name):
    """A display manager's facts on a release, or None where there is no such one."""
    return DISPLAY_MANAGERS.get(release, {}).get(name)
