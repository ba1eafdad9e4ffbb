"""Prints this machine's apt sources of Debian 12 (bookworm, its updates and its security
updates; component main) as sources.list lines, for the test system to be made from the
same package registry. Reads /etc/apt/sources.list and /etc/apt/sources.list.d/, one-line
and deb822 files alike; prints nothing where there are none.
  apt_sources.py [apt-directory]   (/etc/apt unless given)"""

import glob
import os
import sys

SUITES = ("bookworm", "bookworm-updates", "bookworm-security")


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
    apt = sys.argv[1] if len(sys.argv) > 1 else "/etc/apt"
    files = [os.path.join(apt, "sources.list")] + sorted(
        glob.glob(os.path.join(apt, "sources.list.d", "*.list")) +
        glob.glob(os.path.join(apt, "sources.list.d", "*.sources")))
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
                if suite in SUITES and "main" in components:
                    print(f"deb{signed} {uri} {suite} main")


if __name__ == "__main__":
    main()
