"""Prints the sources.list lines of a Debian release's suites (releases.py: the release, its
updates and its security updates; component main) on the mirrors of this machine's apt
sources, for the test system to be made from the same package registry: the mirror of any
release's main suite serves every release's main suites, that of a security suite every
security suite. Reads /etc/apt/sources.list and /etc/apt/sources.list.d/, one-line and deb822
files alike; prints only the suites whose archive has a mirror there, nothing where none has.
  apt_sources.py <release> [apt-directory]   (/etc/apt unless given)"""

import glob
import os
import sys

from releases import RELEASES

# Each suite that any release has, and the archive it comes from.
ARCHIVES = {suite: archive for release in RELEASES.values() for suite, archive in release.suites}


def one_line_entries(text):
    for line in text.splitlines():
        line = line.split("#", 1)[0].split()
        if len(line) < 3 or line[0] != "deb":
            continue
        options = {}
        if line[1].startswith("["):
            words = []
            while line[1:]:
                word = line.pop(1)
                words.append(word.strip("[]"))
                if word.endswith("]"):
                    break
            options = dict(w.split("=", 1) for w in words if "=" in w)
        yield line[1], [line[2]], line[3:], options.get("signed-by")


def deb822_entries(text):
    for stanza in text.split("\n\n"):
        fields = {}
        key = None
        for line in stanza.splitlines():
            if line.startswith("#"):
                continue
            if line[:1].isspace() and key:
                fields[key] += " " + line.strip()
            elif ":" in line:
                key, value = line.split(":", 1)
                key = key.strip().lower()
                fields[key] = value.strip()
        if "deb" not in fields.get("types", "").split():
            continue
        if fields.get("enabled", "yes").lower() == "no":
            continue
        for uri in fields.get("uris", "").split():
            yield (uri, fields.get("suites", "").split(), fields.get("components", "").split(),
                   fields.get("signed-by"))


def main():
    if len(sys.argv) not in (2, 3) or sys.argv[1] not in RELEASES:
        raise SystemExit(f"usage: apt_sources.py {'|'.join(RELEASES)} [apt-directory]")
    release = RELEASES[sys.argv[1]]
    apt = sys.argv[2] if len(sys.argv) > 2 else "/etc/apt"
    files = [os.path.join(apt, "sources.list")] + sorted(
        glob.glob(os.path.join(apt, "sources.list.d", "*.list")) +
        glob.glob(os.path.join(apt, "sources.list.d", "*.sources")))
    mirrors = {}  # archive: (uri, signed-by option), the first found
    for path in files:
        if not os.path.isfile(path):
            continue
        with open(path) as source:
            text = source.read()
        entries = deb822_entries(text) if path.endswith(".sources") else one_line_entries(text)
        for uri, suites, components, signed_by in entries:
            # A key given inline (a deb822 block) cannot go on one line; apt inside the new
            # system then uses the archive keyring that it installs.
            signed = f" [signed-by={signed_by}]" if signed_by and "\n" not in signed_by and \
                " " not in signed_by else ""
            for suite in suites:
                if suite in ARCHIVES and "main" in components:
                    mirrors.setdefault(ARCHIVES[suite], (uri, signed))
    for suite, archive in release.suites:
        if archive in mirrors:
            uri, signed = mirrors[archive]
            print(f"deb{signed} {uri} {suite} main")


if __name__ == "__main__":
    main()
