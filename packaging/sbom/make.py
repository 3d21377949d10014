#!/usr/bin/env python3
"""Writes the release's bill of materials, CycloneDX 1.6 JSON, to stdout.

usage: make.py VERSION EPOCH SOURCE ASSET...
  VERSION  udprecv's version
  EPOCH    the release's time stamp, seconds since the epoch
  SOURCE   the source tarball, whose pax header names its commit
  ASSET    ARCH:MUSL-VERSION:BUILD:FILE, a package or tarball of the
           release build for the Debian architecture ARCH, made in the
           build directory BUILD (relative to the source tree, the
           current directory), whose binary carries Debian's musl of
           that version
           or ::FILE, a file of the release that holds no binary, such as
           the installer

Each asset is a file component that holds udprecv, with the hash of the
binary inside it and how it was built (the compiler, the binary's
.comment, the compile and link lines); udprecv holds musl and libgcc, and
the start files that the link took from each. metadata.tools names the
tools with the versions that they give. Paths of the source tree and of
the build directory are written as $SOURCE and $BUILD, so that another
clone gives the same bytes; the serial number is derived from the rest of
the bill.
"""
import hashlib
import io
import json
import os
import re
import shlex
import subprocess
import sys
import tarfile
import tempfile
import time
import uuid

# Debian's licence names in musl's copyright file, as SPDX names them;
# those that SPDX has no name for get a LicenseRef of their own, whose
# text is that file's.
SPDX = {
    "MIT": "MIT",
    "ISC": "ISC",
    "BSD-2-clause": "BSD-2-Clause",
    "BSD-3-clause": "BSD-3-Clause",
    "public-domain": "LicenseRef-musl-public-domain",
    "permissive": "LicenseRef-musl-permissive",
}
MUSL_COPYRIGHT = "/usr/share/doc/musl/copyright"
GCC_RUNTIME = "GPL-3.0-or-later WITH GCC-exception-3.1"


def fail(why):
    sys.exit(f"make.py: {why}")


def run(*cmd, data=None):
    r = subprocess.run(cmd, capture_output=True, input=data, check=False)
    if r.returncode != 0:
        fail(f"{' '.join(cmd)} failed: {r.stderr.decode(errors='replace').strip()}")
    return r.stdout


def text(*cmd):
    return run(*cmd).decode()


def sha256(data):
    return [{"alg": "SHA-256", "content": hashlib.sha256(data).hexdigest()}]


def props(*pairs):
    return [{"name": f"udprecv:{n}", "value": v} for n, v in pairs]


def distro():
    with open("/etc/os-release", encoding="utf-8") as f:
        fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    return fields["VERSION_CODENAME"].strip('"')


def musl_licence():
    """musl's licence, every Files paragraph's of Debian's copyright file."""
    with open(MUSL_COPYRIGHT, encoding="utf-8") as f:
        paragraphs = f.read().split("\n\n")
    names = []
    for p in paragraphs:
        if not p.lstrip("\n").startswith("Files:"):
            continue
        m = re.search(r"^License: *(\S+)", p, re.M)
        if not m or m.group(1) not in SPDX:
            fail(f"{MUSL_COPYRIGHT}: a licence that make.py cannot name: {m.group(1) if m else 'none'}")
        if SPDX[m.group(1)] not in names:
            names.append(SPDX[m.group(1)])
    return " AND ".join(names)


def tool(name, path=None):
    """The tool as metadata.tools names it, from its own --version."""
    line = text(path or name, "--version").splitlines()[0].strip()
    return {
        "type": "application",
        "bom-ref": f"tool:{name}",
        "name": name,
        "version": re.findall(r"\d+(?:\.\d+)+", line)[-1],
        "description": line,
    }


def owner(path):
    """The Debian package that holds path, and its version and architecture."""
    package = text("dpkg-query", "-S", path).split(": ", 1)[0]
    version, arch = text("dpkg-query", "-W", "-f=${Version} ${Architecture}", package).split()
    return package.split(":")[0], version, arch


def linked_file(ref, path):
    """A start file or an archive that the link took, by its path."""
    with open(path, "rb") as f:
        data = f.read()
    return {"type": "file", "bom-ref": f"{ref}/{os.path.basename(path)}", "name": os.path.basename(path),
            "hashes": sha256(data), "properties": props(("path", path))}


class Build:
    """What a release build directory says of how its udprecv was built."""

    def __init__(self, rel):
        self.rel = rel
        cache = {}
        with open(os.path.join(rel, "CMakeCache.txt"), encoding="utf-8") as f:
            for line in f:
                m = re.match(r"^([A-Za-z_0-9]+):[A-Z]+=(.*)$", line)
                if m:
                    cache[m.group(1)] = m.group(2)
        self.source, self.build = cache["CMAKE_HOME_DIRECTORY"], cache["CMAKE_CACHEFILE_DIR"]
        with open(os.path.join(rel, "compile_commands.json"), encoding="utf-8") as f:
            entries = [e for e in json.load(f) if e["file"].endswith("/src/udprecv.cpp")]
        if len(entries) != 1:
            fail(f"{rel}/compile_commands.json: not one compile of src/udprecv.cpp")
        self.compile = self.relative(entries[0]["command"])
        self.compiler = shlex.split(entries[0]["command"])[0]
        with open(os.path.join(rel, "CMakeFiles/udprecv.dir/link.txt"), encoding="utf-8") as f:
            link = f.read().strip()
        self.link = self.relative(link)
        self.comments = re.findall(r"^\s*\[\s*[0-9a-f]+\]\s+(.*)$",
                                   text("readelf", "-p", ".comment", os.path.join(rel, "udprecv")), re.M)
        if not self.comments:
            fail(f"{rel}/udprecv has no .comment")
        self.loaded, self.members = self.linked(link)

    def relative(self, command):
        """The command's words, split as the shell splits them, with the
        paths replaced and joined by one blank: CMake quotes a word that
        holds a blank, so a path that holds one would change the line."""
        words = [w.replace(self.build, "$BUILD").replace(self.source, "$SOURCE") for w in shlex.split(command)]
        return " ".join(shlex.quote(w) if re.search(r"\s", w) else w for w in words)

    def linked(self, link):
        """What the link took: its start files, and each archive's members.

        The link line runs again with a link map, and must make the
        build's binary again, byte for byte.
        """
        if link.count(" -o udprecv") != 1:
            fail(f"{self.rel}/CMakeFiles/udprecv.dir/link.txt: no one -o udprecv")
        with tempfile.TemporaryDirectory() as t:
            again = link.replace(" -o udprecv", f" -o {shlex.quote(t)}/udprecv -Wl,-Map={shlex.quote(t)}/map")
            r = subprocess.run(["sh", "-c", again], cwd=self.rel, capture_output=True, check=False)
            if r.returncode != 0:
                fail(f"{self.rel}: its link line fails again: {r.stderr.decode(errors='replace').strip()}")
            with open(os.path.join(t, "udprecv"), "rb") as f, open(os.path.join(self.rel, "udprecv"), "rb") as g:
                if f.read() != g.read():
                    fail(f"{self.rel}: its link line does not make its udprecv again")
            with open(os.path.join(t, "map"), encoding="utf-8") as f:
                lines = f.read().splitlines()
        loaded = [os.path.normpath(m.group(1)) for m in map(re.compile(r"^LOAD (/\S+\.o)$").match, lines) if m]
        # the toolchain's own start file, which musl.cmake compiled into
        # the build directory, whose path may hold a blank: the program's,
        # not a package's
        own = os.path.join(self.build, "musl-relro.o")
        self.own = [own] if f"LOAD {own}" in lines else []
        loaded = [p for p in loaded if p != own]
        members = {}
        for line in lines[lines.index("Archive member included to satisfy reference by file (symbol)"):]:
            if line.startswith("Discarded input sections"):
                break
            m = re.match(r"^(/\S+\.a)\(([^)]+)\)", line)
            if m:
                members.setdefault(os.path.normpath(m.group(1)), set()).add(m.group(2))
        return loaded, {a: sorted(m) for a, m in members.items()}


def binary_in(path):
    """The binary that the package or tarball at path installs, and what it is."""
    name = os.path.basename(path)
    if name.endswith(".deb"):
        with tarfile.open(fileobj=io.BytesIO(run("dpkg-deb", "--fsys-tarfile", path))) as t:
            return (t.extractfile("./usr/bin/udprecv").read(),
                    "/usr/bin/udprecv in the .deb, the same bytes as the archive's")
    if name.endswith(".rpm"):
        data = run("sh", "-c", 'rpm2cpio "$1" | cpio -i --quiet --to-stdout ./usr/bin/udprecv', "sh", path)
        # rpmbuild's own strip takes .comment from the binaries that it
        # knows the machine of
        with tempfile.NamedTemporaryFile() as t:
            t.write(data)
            t.flush()
            sections = text("readelf", "-SW", t.name)
        if " .comment " in sections:
            return data, "/usr/bin/udprecv in the RPM, with its .comment"
        return data, "/usr/bin/udprecv in the RPM, which rpmbuild stripped of .comment: not the archive's bytes"
    with tarfile.open(path) as t:
        for m in t.getmembers():
            if m.isfile() and m.name.count("/") == 1 and m.name.endswith("/udprecv"):
                return t.extractfile(m).read(), f"{m.name} in the archive"
    return fail(f"{path} holds no udprecv at its top")


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__.split("\n\n")[1])
    version, epoch, source, assets = argv[0], int(argv[1]), argv[2], argv[3:]
    codename = distro()
    builds, tools = {}, {}
    for name in ("cmake", "cpack", "dpkg-deb", "rpmbuild"):
        tools[name] = tool(name)
    tools["python3"] = tool("python3", sys.executable)
    licence = musl_licence()
    components = []
    for asset in assets:
        if asset.startswith("::"):
            # a file that holds no binary: its name and hash
            path = asset[2:]
            name = os.path.basename(path)
            with open(path, "rb") as f:
                components.append({"type": "file", "bom-ref": name, "name": name, "hashes": sha256(f.read())})
            continue
        arch, musl, rel, path = asset.split(":", 3)
        if rel not in builds:
            builds[rel] = Build(rel)
        b = builds[rel]
        compiler = os.path.basename(b.compiler)
        tools.setdefault(compiler, tool(compiler, b.compiler))
        name = os.path.basename(path)
        with open(path, "rb") as f:
            hashes = sha256(f.read())
        binary, what = binary_in(path)
        ref = f"{name}#udprecv"
        # the start files by their package: musl's, and GCC's
        parts = {"musl": [], "libgcc": []}
        owners = {}
        for p in b.loaded:
            package, v, a = owners[p] = owner(p)
            parts["musl" if package == "musl-dev" else "libgcc"].append(linked_file(ref, p))
        libgcc_package = {owners[p] for p in b.loaded if owners[p][0] != "musl-dev"}
        if len(libgcc_package) != 1:
            fail(f"{rel}: the link's start files are not from musl-dev and one package of GCC's: {sorted(libgcc_package)}")
        package, gcc_version, gcc_arch = libgcc_package.pop()
        for archive, members in b.members.items():
            if owner(archive)[0] == "musl-dev":
                continue
            if owner(archive)[0] != package or os.path.basename(archive) != "libgcc.a":
                fail(f"{rel}: the link took {', '.join(members)} from {archive}, which the bill does not name")
            part = linked_file(ref, archive)
            part["properties"] += props(("members", " ".join(members)))
            parts["libgcc"].append(part)
        library = {
            "type": "library",
            "bom-ref": f"{ref}/musl",
            "name": "musl",
            "version": musl,
            "description": "the C library, linked statically into udprecv",
            "licenses": [{"expression": licence}],
            "purl": f"pkg:deb/debian/musl@{musl}?arch={arch}&distro={codename}",
            "properties": props(("licence-text", f"{MUSL_COPYRIGHT}, which each archive holds as copyright.musl")),
            "components": parts["musl"],
        }
        libgcc = {
            "type": "library",
            "bom-ref": f"{ref}/libgcc",
            "name": "libgcc",
            "version": gcc_version,
            "description": "GCC's runtime: its start files, and the code of libgcc.a that udprecv calls",
            "licenses": [{"expression": GCC_RUNTIME}],
            "purl": f"pkg:deb/debian/{package}@{gcc_version}?arch={gcc_arch}&distro={codename}",
            "components": parts["libgcc"],
        }
        program = {
            "type": "application",
            "bom-ref": ref,
            "name": "udprecv",
            "version": version,
            "licenses": [{"license": {"id": "ISC"}}],
            "hashes": sha256(binary),
            "properties": props(("binary", what), ("compiler", tools[compiler]["bom-ref"]))
            + props(*(("comment", c) for c in b.comments))
            + props(("build-directory", rel), ("compile", b.compile), ("link", b.link),
                    ("paths", "in the compile and link lines, words split by one blank, $SOURCE is the "
                              "source tree, and $BUILD the build directory, where both lines run")),
            "components": [library, libgcc] + [
                dict(linked_file(ref, p), properties=props(
                    ("path", p.replace(b.build, "$BUILD")),
                    ("source", "$SOURCE/cmake/musl-relro.cc, compiled by cmake/musl.cmake")))
                for p in b.own],
        }
        components.append({
            "type": "file",
            "bom-ref": name,
            "name": name,
            "hashes": hashes,
            "components": [program],
        })
    name = os.path.basename(source)
    with open(source, "rb") as f:
        hashes = sha256(f.read())
    with tarfile.open(source) as t:
        commit = t.pax_headers.get("comment", "")
    if not re.fullmatch(r"[0-9a-f]{40}", commit):
        fail(f"{source}: its pax header names no commit")
    components.append({
        "type": "file",
        "bom-ref": name,
        "name": name,
        "description": "the source release",
        "hashes": hashes,
        "properties": props(("commit", commit)),
    })
    given = os.environ.get("SOURCE_DATE_EPOCH", "") == str(epoch)
    main_component = {
        "type": "application",
        "bom-ref": "udprecv",
        "name": "udprecv",
        "version": version,
        "licenses": [{"license": {"id": "ISC"}}],
        "properties": props(("commit", commit)),
    }
    # The binaries are the tree's, the source tarball the commit's: where
    # they differ, the bill says in which files.
    changed = text("git", "status", "--porcelain", "--untracked-files=no").split("\n")
    changed = sorted(line[3:] for line in changed if line)
    if changed:
        main_component["properties"] += props(("uncommitted", " ".join(changed)))
    refs = []

    def walk(c):
        refs.append(c["bom-ref"])
        for i in c.get("components", []):
            walk(i)

    for c in [main_component, *tools.values(), *components]:
        walk(c)
    linked = {c["bom-ref"]: [i["bom-ref"] for i in c["components"] if i["type"] == "library"]
              for f in components for c in f.get("components", [])}
    bom = {
        "$schema": "http://cyclonedx.org/schema/bom-1.6.schema.json",
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "serialNumber": "",
        "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
            "tools": {"components": sorted(tools.values(), key=lambda t: t["name"])},
            "component": main_component,
            "properties": props(("timestamp", "SOURCE_DATE_EPOCH, as given to the release" if given
                                 else "the date of the last entry of CHANGELOG")),
        },
        "components": components,
        "dependencies": [{"ref": r, "dependsOn": linked.get(r, [])} for r in refs],
    }
    # the serial number is the content's, so that the same build gives the
    # same bytes
    content = json.dumps(bom, sort_keys=True).encode()
    bom["serialNumber"] = f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_URL, hashlib.sha256(content).hexdigest())}"
    json.dump(bom, sys.stdout, indent=2, sort_keys=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main(sys.argv[1:])
