#!/usr/bin/env python3
"""Builds a release binary again from the source tarball and the recipe
that the bill of materials gives for its architecture, and says whether
its bytes are those that the bill names.

usage: rebuild.py [--specs] BOM ARCH TARBALL DIR
  BOM      the release's bill of materials, which make.py wrote
  ARCH     the Debian architecture whose recipe is followed
  TARBALL  the source tarball, which the bill names with its hash
  DIR      an empty directory, or one to be made: the tarball is unpacked
           in DIR/source ($SOURCE is its top), and the build is DIR/build
           ($BUILD)
  --specs  instead of the configure step, the specs file is written from
           the bill's own text, and the object's directory is made by the
           compile step: what a rebuilder without CMake does

It runs what the bill says: check the bill first, by SHA256SUMS and its
signature, as the release's README says. It fails where a tool that a
step runs gives here another --version than the bill's. It runs each
step's commands in order, each split into words as the shell splits
them, in the directory that the bill gives, and ends 0 where
DIR/build/udprecv has the hash of every udprecv that the recipe makes,
1 where not, saying which differ.
"""
import hashlib
import json
import os
import shlex
import subprocess
import sys


def fail(why):
    sys.exit(f"rebuild.py: {why}")


def props(c, name):
    return [p["value"] for p in c.get("properties", []) if p["name"] == f"udprecv:{name}"]


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def specs_digest(path, build):
    """The SHA-256 of the specs file at path, as the bill takes it: with
    $BUILD for the build directory, a blank there escaped."""
    with open(path, "rb") as f:
        return hashlib.sha256(f.read().replace(build.replace(" ", "\\ ").encode(), b"$BUILD")).hexdigest()


def main(argv):
    specs_only = argv[:1] == ["--specs"]
    if specs_only:
        argv = argv[1:]
    if len(argv) != 4:
        sys.exit(__doc__.split("\n\n")[1])
    path, arch, tarball, top = argv
    with open(path, encoding="utf-8") as f:
        bom = json.load(f)
    refs = {}

    def walk(c):
        refs[c["bom-ref"]] = c
        for i in c.get("components", []):
            walk(i)

    for c in bom["components"]:
        walk(c)
    formula = next((f for f in bom.get("formulation", []) if f.get("bom-ref") == f"recipe:{arch}"), None)
    if not formula:
        fail(f"{path} has no recipe for {arch}")
    workflow = formula["workflows"][0]
    specs = formula["components"][0]
    source, text = workflow["inputs"][0]["resource"]["ref"], workflow["inputs"][1]["data"]["content"]
    digest = lambda c: next(h["content"] for h in c["hashes"] if h["alg"] == "SHA-256")
    if sha256(tarball) != digest(refs[source]):
        fail(f"{tarball} is not the bill's {source}")

    # the tools that the steps run, by the first line of their --version,
    # as the bill gives it
    tools = {t["bom-ref"]: t for t in bom["metadata"]["tools"]["components"]}
    for ref in sorted({t for s in workflow["steps"] for c in s["commands"] for t in props(c, "tool")}):
        r = subprocess.run([tools[ref]["name"], "--version"], capture_output=True, text=True, check=False)
        here = r.stdout.splitlines()[0].strip() if r.returncode == 0 and r.stdout else "none"
        if here != tools[ref]["description"]:
            fail(f"{arch}: {tools[ref]['name']} here is {here!r}, the bill's {tools[ref]['description']!r}")
    top = os.path.abspath(top)
    os.makedirs(os.path.join(top, "source"))
    build = os.path.join(top, "build")
    subprocess.run(["tar", "xzf", tarball, "-C", os.path.join(top, "source")], check=True)
    (name,) = os.listdir(os.path.join(top, "source"))
    where = {"$SOURCE": os.path.join(top, "source", name), "$BUILD": build}
    written = os.path.join(build, "musl-g++.specs")
    for step in workflow["steps"]:
        if step["name"] == "configure" and specs_only:
            if hashlib.sha256(text.encode()).hexdigest() != digest(specs):
                fail(f"{arch}: the bill's text of the specs file is not its {specs['bom-ref']}")
            os.makedirs(build)
            with open(written, "w", encoding="utf-8") as f:
                f.write(text.replace("$BUILD", build.replace(" ", "\\ ")))
            print(f"rebuild.py: {arch}: wrote {written} from the bill")
            continue
        for command in step["commands"]:
            words = shlex.split(command["executed"])
            for k, v in where.items():
                words = [w.replace(k, v) for w in words]
            (directory,) = props(command, "directory")
            print(f"rebuild.py: {arch}: {step['name']}: {shlex.join(words)}", flush=True)
            cwd = directory.split(",")[0]
            for k, v in where.items():
                cwd = cwd.replace(k, v)
            r = subprocess.run(words, cwd=cwd, check=False)
            if r.returncode != 0:
                fail(f"{arch}: the {step['name']} step failed, status {r.returncode}")
        if step["name"] == "configure" and specs_digest(written, build) != digest(specs):
            fail(f"{arch}: the configure step wrote {written}, which is not the bill's")
    got = sha256(os.path.join(build, "udprecv"))
    outputs = [o["resource"]["ref"] for o in workflow["outputs"]]
    differ = [r for r in outputs if digest(refs[r]) != got]
    if not outputs or differ:
        print(f"rebuild.py: {arch}: {build}/udprecv, SHA-256 {got}, is not the bill's {' '.join(differ)}", file=sys.stderr)
        sys.exit(1)
    print(f"rebuild.py: {arch}: {build}/udprecv is the bill's udprecv of {' '.join(outputs)}, SHA-256 {got}")


if __name__ == "__main__":
    main(sys.argv[1:])
