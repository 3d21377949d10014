#!/usr/bin/env python3
"""Writes a copy of the release's bill of materials with one fact broken,
for the release check's own test.

usage: break.py BOM CASE OUT
  CASE  i386-libgcc: libgcc.a left out of i386's .deb, whose __udivdi3 is
        linked; rpm-hash: the x86_64 RPM's udprecv given the hash of the
        RPM itself, not of the binary inside it; libc-member: malloc.lo
        left out of the members of libc.a that amd64's .deb names;
        release-deps: the release's first file left out of what it
        depends on; recipe-link: every recipe's link line with an MD5
        build ID, not SHA-1; recipe-specs: every recipe's text of the
        specs file with a blank line more
"""
import json
import sys


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    path, case, out = argv
    with open(path, encoding="utf-8") as f:
        bom = json.load(f)
    files = {c["name"]: c for c in bom["components"]}

    def udprecv(suffix):
        return next(c for n, c in files.items() if n.endswith(suffix))["components"][0]

    if case == "i386-libgcc":
        libgcc = next(c for c in udprecv("_i386.deb")["components"] if c["name"] == "libgcc")
        libgcc["components"] = [c for c in libgcc["components"] if c["name"] != "libgcc.a"]
    elif case == "rpm-hash":
        udprecv(".x86_64.rpm")["hashes"] = next(c for n, c in files.items() if n.endswith(".x86_64.rpm"))["hashes"]
    elif case == "libc-member":
        musl = next(c for c in udprecv("_amd64.deb")["components"] if c["name"] == "musl")
        libc = next(c for c in musl["components"] if c["name"] == "libc.a")
        members = next(p for p in libc["properties"] if p["name"] == "udprecv:members")
        members["value"] = " ".join(m for m in members["value"].split() if m != "malloc.lo")
    elif case == "release-deps":
        release = next(d for d in bom["dependencies"] if d["ref"] == bom["metadata"]["component"]["bom-ref"])
        release["dependsOn"] = release["dependsOn"][1:]
    elif case in ("recipe-link", "recipe-specs"):
        for f in bom["formulation"]:
            w = f["workflows"][0]
            if case == "recipe-specs":
                w["inputs"][1]["data"]["content"] += "\n"
            else:
                link = next(s for s in w["steps"] if s["name"] == "link")["commands"][0]
                link["executed"] += " -Wl,--build-id=md5"
    else:
        sys.exit(f"break.py: no case {case}")
    with open(out, "w", encoding="utf-8") as f:
        json.dump(bom, f)


if __name__ == "__main__":
    main(sys.argv[1:])
