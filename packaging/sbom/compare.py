#!/usr/bin/env python3
"""Compares the release's bill of materials with the files it describes.

usage: compare.py BOM VERSION < LISTING
  BOM      the bill of materials that make.py wrote
  VERSION  udprecv's version
  LISTING  one line per release file but the bill itself: its name and
           its SHA-256, split by a blank

It fails, saying why, unless udprecv of VERSION under ISC is the main
component, every listed file and no other is a file component with its
SHA-256, and each package or binary tarball holds udprecv of VERSION and
musl of the version that dpkg knows for its architecture, under MIT, with
a purl that says so.
"""
import json
import subprocess
import sys


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__.split("\n\n")[1])
    path, version = argv
    with open(path, encoding="utf-8") as f:
        bom = json.load(f)
    fail = []

    def check(what, want, got):
        if want != got:
            fail.append(f"{what}: expected {want!r}, got {got!r}")

    isc = [{"license": {"id": "ISC"}}]
    m = bom["metadata"]["component"]
    check("the main component", ("udprecv", version, isc), (m["name"], m["version"], m.get("licenses")))
    files = {c["name"]: c for c in bom["components"]}
    listed = [line.split() for line in sys.stdin]
    check("the files it names", sorted(n for n, _ in listed), sorted(files))
    for name, digest in listed:
        c = files.get(name, {})
        check(f"{name}: its type and SHA-256", ("file", [{"alg": "SHA-256", "content": digest}]),
              (c.get("type"), c.get("hashes")))
        if name in (f"udprecv-{version}.tar.gz", "udprecv-install.sh"):
            continue
        inner = {i["name"]: i for i in c.get("components", [])}
        check(f"{name}: what it holds", ["musl", "udprecv"], sorted(inner))
        if "musl" not in inner:
            continue
        musl = inner["musl"]
        arch = musl["purl"].split("arch=")[-1]
        known = subprocess.run(["dpkg-query", "-W", "-f=${source:Version}", f"musl-dev:{arch}"],
                               capture_output=True, text=True, check=False).stdout
        check(f"{name}: its musl",
              ("library", known, [{"license": {"id": "MIT"}}], f"pkg:deb/debian/musl@{known}?arch={arch}"),
              (musl["type"], musl.get("version"), musl.get("licenses"), musl["purl"]))
        check(f"{name}: its udprecv", (version, isc),
              (inner["udprecv"].get("version"), inner["udprecv"].get("licenses")))
    for f in fail:
        print(f"{path}: {f}", file=sys.stderr)
    sys.exit(1 if fail else 0)


if __name__ == "__main__":
    main(sys.argv[1:])
