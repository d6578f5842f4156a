#!/usr/bin/python3
"""Checks a folder against its ASC MHL history, written from the published format alone.

    verify_mhl.py FOLDER

The history is FOLDER/ascmhl: a chain file (ascmhl_chain.xml, namespace
urn:ASC:MHL:DIRECTORY:v2.0) naming each generation with the C4 ID of its bytes,
and the generations themselves (NNNN_<folder>_<YYYY-MM-DD>_<HHMMSS>Z.mhl,
namespace urn:ASC:MHL:v2.0). This tool

  - checks every generation the chain names: present, its C4 ID as recorded,
    its number the chain's sequence number, its structure as the schema has it;
  - takes, for each listed path, the record of the latest generation that lists
    it, and reads the file once to compare its size and every recorded digest
    (md5, sha1, c4, xxh64, xxh3, xxh128).

It exits 0 when everything matches, 1 with one line per problem on standard
error otherwise, and 2 when it cannot start (no history, wrong arguments).
Generation files the chain does not name are reported and left out.
"""

import datetime
import hashlib
import os
import re
import sys
import xml.etree.ElementTree as ET

import xxhash

MHL_NS = "urn:ASC:MHL:v2.0"
CHAIN_NS = "urn:ASC:MHL:DIRECTORY:v2.0"
HISTORY = "ascmhl"
CHAIN = "ascmhl_chain.xml"
ACTIONS = {"original", "verified", "failed"}
PROCESSES = {"in-place", "transfer", "flatten"}
GENERATION_NAME = re.compile(r"^(\d{4,})_(.+)_(\d{4}-\d{2}-\d{2})_(\d{6})Z\.mhl$")
C4_ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def tag(ns, local):
    return "{%s}%s" % (ns, local)


class C4:
    """SMPTE ST 2114: 'c4' and the SHA-512 digest as an 88-digit base-58 number."""

    def __init__(self, data=b""):
        self._sha = hashlib.sha512(data)

    def update(self, data):
        self._sha.update(data)

    def hexdigest(self):
        n = int.from_bytes(self._sha.digest(), "big")
        digits = []
        for _ in range(88):
            n, r = divmod(n, 58)
            digits.append(C4_ALPHABET[r])
        return "c4" + "".join(reversed(digits))


def c4_id(data):
    return C4(data).hexdigest()


# Each digest kind: a new hasher, and the shape of a recorded value.
DIGESTS = {
    "md5": (hashlib.md5, re.compile(r"^[0-9a-fA-F]{32}$")),
    "sha1": (hashlib.sha1, re.compile(r"^[0-9a-fA-F]{40}$")),
    "c4": (C4, re.compile(r"^c4[1-9A-HJ-NP-Za-km-z]{88}$")),
    "xxh64": (xxhash.xxh64, re.compile(r"^[0-9a-fA-F]{16}$")),
    "xxh3": (xxhash.xxh3_64, re.compile(r"^[0-9a-fA-F]{16}$")),
    "xxh128": (xxhash.xxh3_128, re.compile(r"^[0-9a-fA-F]{32}$")),
}


def is_date(text):
    try:
        value = datetime.datetime.fromisoformat((text or "").strip().replace("Z", "+00:00"))
    except ValueError:
        return False
    return value.tzinfo is not None


class Check:
    def __init__(self, folder):
        self.folder = os.path.realpath(folder)
        self.history = os.path.join(self.folder, HISTORY)
        self.problems = []
        self.notes = []

    def problem(self, text):
        self.problems.append(text)

    # ---- the chain ----

    def read_chain(self):
        """The generations the chain names, as (sequence number, file name), in order."""
        path = os.path.join(self.history, CHAIN)
        try:
            root = ET.parse(path).getroot()
        except (OSError, ET.ParseError) as e:
            self.problem("chain: %s cannot be read: %s" % (CHAIN, e))
            return []
        if root.tag != tag(CHAIN_NS, "ascmhldirectory"):
            self.problem("chain: the root element is %s, not ascmhldirectory in %s"
                         % (root.tag, CHAIN_NS))
            return []
        entries = []
        seen = set()
        named = set()
        for entry in root:
            if entry.tag != tag(CHAIN_NS, "hashlist"):
                self.problem("chain: unexpected element %s" % entry.tag)
                continue
            number = entry.get("sequencenr")
            path_el = entry.find(tag(CHAIN_NS, "path"))
            c4_el = entry.find(tag(CHAIN_NS, "c4"))
            if number is None or not number.isdigit():
                self.problem("chain: an entry has no sequence number")
                continue
            if path_el is None or not (path_el.text or "").strip() or c4_el is None:
                self.problem("chain: entry %s lacks its path or its C4 ID" % number)
                continue
            number = int(number)
            name = path_el.text.strip()
            named.add(name)
            if number in seen:
                self.problem("chain: sequence number %d appears twice" % number)
            seen.add(number)
            if "/" in name or name in (".", ".."):
                self.problem("chain: entry %d names %r, not a file beside the chain" % (number, name))
                continue
            match = GENERATION_NAME.match(name)
            if not match:
                self.problem("chain: %s is not named as a generation (NNNN_folder_date_timeZ.mhl)"
                             % name)
            elif int(match.group(1)) != number:
                self.problem("chain: %s carries number %s but the chain says %d"
                             % (name, match.group(1), number))
            file_path = os.path.join(self.history, name)
            try:
                with open(file_path, "rb") as f:
                    data = f.read()
            except OSError as e:
                self.problem("chain: generation %s is missing (%s)" % (name, e.strerror))
                continue
            recorded = (c4_el.text or "").strip()
            actual = c4_id(data)
            if recorded != actual:
                self.problem("chain: generation %s was altered: its C4 ID is %s, the chain records %s"
                             % (name, actual, recorded))
                continue
            entries.append((number, name, data))
        numbers = [n for n, _, _ in entries]
        if numbers != sorted(numbers):
            self.problem("chain: the generations are not listed in sequence order")
        for name in sorted(os.listdir(self.history)):
            if name.endswith(".mhl") and name not in named:
                self.notes.append("%s is not named by the chain and was left out" % name)
        return sorted(entries)

    # ---- one generation ----

    def read_generation(self, name, data, latest):
        try:
            root = ET.fromstring(data)
        except ET.ParseError as e:
            self.problem("%s: not well-formed XML: %s" % (name, e))
            return
        if root.tag != tag(MHL_NS, "hashlist"):
            self.problem("%s: the root element is %s, not hashlist in %s" % (name, root.tag, MHL_NS))
            return
        if root.get("version") != "2.0":
            self.problem("%s: version is %r, not 2.0" % (name, root.get("version")))
        children = [c.tag for c in root]
        if children[:2] != [tag(MHL_NS, "creatorinfo"), tag(MHL_NS, "processinfo")]:
            self.problem("%s: creatorinfo and processinfo must come first" % name)
            return
        creator = root.find(tag(MHL_NS, "creatorinfo"))
        for field in ("creationdate", "hostname", "tool"):
            if creator.find(tag(MHL_NS, field)) is None:
                self.problem("%s: creatorinfo lacks %s" % (name, field))
        if not is_date(creator.findtext(tag(MHL_NS, "creationdate"))):
            self.problem("%s: creationdate is not a date with a time zone" % name)
        process = root.find(tag(MHL_NS, "processinfo")).findtext(tag(MHL_NS, "process"))
        if process not in PROCESSES:
            self.problem("%s: process %r is not one of %s" % (name, process, sorted(PROCESSES)))
        hashes = root.find(tag(MHL_NS, "hashes"))
        if hashes is None:
            return
        for record in hashes:
            if record.tag == tag(MHL_NS, "directoryhash"):
                continue
            if record.tag != tag(MHL_NS, "hash"):
                self.problem("%s: unexpected element %s in hashes" % (name, record.tag))
                continue
            self.read_record(name, record, latest)

    def read_record(self, name, record, latest):
        parts = list(record)
        if not parts or parts[0].tag != tag(MHL_NS, "path"):
            self.problem("%s: a hash record does not start with its path" % name)
            return
        path_el = parts[0]
        path = path_el.text or ""
        size = path_el.get("size")
        if size is not None and not size.isdigit():
            self.problem("%s: %s has size %r" % (name, path, size))
            size = None
        modified = path_el.get("lastmodificationdate")
        if modified is not None and not is_date(modified):
            self.problem("%s: %s has a modification date that is not a date" % (name, path))
        digests = {}
        for el in parts[1:]:
            kind = el.tag[len(MHL_NS) + 2:] if el.tag.startswith("{%s}" % MHL_NS) else None
            if kind in ("previousPath", "metadata"):
                continue
            if kind not in DIGESTS:
                self.problem("%s: %s has an unknown element %s" % (name, path, el.tag))
                continue
            value = (el.text or "").strip()
            if not DIGESTS[kind][1].match(value):
                self.problem("%s: %s has a malformed %s %r" % (name, path, kind, value))
                continue
            action = el.get("action")
            if action is not None and action not in ACTIONS:
                self.problem("%s: %s has action %r" % (name, path, action))
            if el.get("hashdate") is not None and not is_date(el.get("hashdate")):
                self.problem("%s: %s has a hash date that is not a date" % (name, path))
            digests[kind] = value if kind == "c4" else value.lower()
        if not digests:
            self.problem("%s: %s carries no digest" % (name, path))
            return
        latest[path] = {"size": int(size) if size is not None else None, "digests": digests,
                        "generation": name}

    # ---- the files ----

    def check_file(self, path, record):
        parts = path.split("/")
        if path.startswith("/") or any(p in ("", ".", "..") for p in parts) or "\\" in path:
            self.problem("%s: not a plain path below the folder" % path)
            return False
        full = os.path.join(self.folder, *parts)
        real = os.path.realpath(full)
        if not real.startswith(self.folder + os.sep):
            self.problem("%s: leads outside the folder" % path)
            return False
        if not os.path.lexists(full):
            self.problem("missing: %s" % path)
            return False
        if not os.path.isfile(real):
            self.problem("%s: not a regular file" % path)
            return False
        size = os.path.getsize(real)
        if record["size"] is not None and size != record["size"]:
            self.problem("changed: %s: size %d, recorded %d (%s)"
                         % (path, size, record["size"], record["generation"]))
            return False
        hashers = {kind: DIGESTS[kind][0]() for kind in record["digests"]}
        with open(real, "rb") as f:
            while True:
                block = f.read(1 << 20)
                if not block:
                    break
                for h in hashers.values():
                    h.update(block)
        good = True
        for kind, h in sorted(hashers.items()):
            found = h.hexdigest()
            if kind != "c4":
                found = found.lower()
            if found != record["digests"][kind]:
                self.problem("changed: %s: %s is %s, recorded %s (%s)"
                             % (path, kind, found, record["digests"][kind], record["generation"]))
                good = False
        return good

    def run(self):
        if not os.path.isdir(self.history):
            print("No ASC MHL history: %s is not a folder" % self.history, file=sys.stderr)
            return 2
        if not os.path.isfile(os.path.join(self.history, CHAIN)):
            print("No ASC MHL history: %s has no %s" % (self.history, CHAIN), file=sys.stderr)
            return 2
        generations = self.read_chain()
        latest = {}
        for _, name, data in generations:
            self.read_generation(name, data, latest)
        verified = sum(1 for path in sorted(latest) if self.check_file(path, latest[path]))
        for note in self.notes:
            print("note: " + note, file=sys.stderr)
        if self.problems:
            for p in self.problems:
                print(p, file=sys.stderr)
            print("FAILED: %d problem(s); %d of %d file(s) verified in %d generation(s)"
                  % (len(self.problems), verified, len(latest), len(generations)), file=sys.stderr)
            return 1
        print("OK: %d file(s) verified in %d generation(s)" % (verified, len(generations)))
        return 0


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    return Check(argv[1]).run()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
