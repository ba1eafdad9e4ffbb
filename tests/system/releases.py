"""The Debian releases that the real-machine test makes its system from, and what differs
between them as the image's recipe and the checks see it: the suites, and the packages of
each display manager. What differs in a display manager's look or processes is in
display_managers.py, per release.
  releases.py names                      the releases, the default first
  releases.py suites <release>           its suites, one a line: <suite> <archive>
  releases.py packages <release> <dm>    the display manager's packages, one a line
  releases.py brings <release> <dm>      the session's dependencies it brings, one a line
  releases.py aptopts <release>          apt's options for its suites, one a line"""

import sys
from dataclasses import dataclass

# Where a suite comes from: the main archive or the security archive. apt_sources.py finds the
# mirror of each in this machine's apt sources.
MAIN, SECURITY = "main", "security"


@dataclass(frozen=True)
class Release:
    name: str  # its codename, as --release names it
    version: str  # Debian's number for it
    suites: tuple  # (suite, archive) pairs: what the system is made from
    # Each display manager's packages, with its greeter.
    dm_packages: dict
    # Of the package's dependencies for its session, those that each display manager's own
    # dependencies install already (so that the package cannot be the one to prove them).
    dm_brings: dict
    # apt's options that its suites need, as mmdebstrap's --aptopt takes them.
    apt_options: tuple = ()
    # Whether the first release (1.0.0) limits SysRq here: its helper read the caller from
    # the socket's instance name, whose form systemd 258 changed.
    first_release_limits: bool = True

    @property
    def title(self):
        return f"Debian {self.version} ({self.name})"


def debian(name, version, **differences):
    """A release with the suites every Debian release has and the display managers' packages
    as they are in Debian 12, with what differs given by name."""
    facts = dict(
        suites=((name, MAIN), (f"{name}-updates", MAIN), (f"{name}-security", SECURITY)),
        dm_packages={"lightdm": ("lightdm", "lightdm-gtk-greeter"), "gdm3": ("gdm3",),
                     "sddm": ("sddm", "sddm-theme-debian-maui")},
        dm_brings={"lightdm": (), "gdm3": ("x11-xserver-utils",), "sddm": ("xserver-xorg",)})
    facts.update(differences)
    return Release(name, version, **facts)


# The default first: the stable release.
RELEASES = {release.name: release for release in (
    debian("trixie", "13"),
    debian("bookworm", "12"),
    # The testing release, for what newer systemd and kernels change (the checks know no
    # GDM there: display_managers.py). The registry's mirror keeps its index past its
    # Valid-Until.
    debian("forky", "14", apt_options=('Acquire::Check-Valid-Until "false"',),
           first_release_limits=False),
)}
DEFAULT = next(iter(RELEASES))


def main():
    command, *arguments = sys.argv[1:] or ["names"]
    release = RELEASES.get(arguments[0]) if arguments else None
    tables = {"packages": "dm_packages", "brings": "dm_brings"}
    if command == "names" and not arguments:
        print("\n".join(RELEASES))
    elif command == "suites" and release and len(arguments) == 1:
        for suite, archive in release.suites:
            print(suite, archive)
    elif command == "aptopts" and release and len(arguments) == 1:
        for option in release.apt_options:
            print(option)
    elif command in tables and release and len(arguments) == 2 and \
            arguments[1] in getattr(release, tables[command]):
        for package in getattr(release, tables[command])[arguments[1]]:
            print(package)
    else:
        raise SystemExit("releases.py: usage:\n" + "\n".join(__doc__.splitlines()[4:]) +
                         f"\n(releases: {', '.join(RELEASES)})")


if __name__ == "__main__":
    main()
