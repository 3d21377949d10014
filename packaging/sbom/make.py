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
the start files and archive members that the link took from each, as the
build's own link map, BUILD/udprecv.map, lists them. formulation gives,
for each build directory, the recipe that makes its binary again from the
source tarball: the specs file that the configure step writes, its text
and hash, and the steps in order (configure, compile, link, strip), each
command with the directory where it runs and its tools. metadata.tools
names the tools with the versions that they give, and the Debian package
of each. Paths of the source tree and of the build directory are written
as $SOURCE and $BUILD, so that another clone gives the same bytes; the
serial number is derived from the rest of the bill.
"""
import hashlib
import io
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import uuid

MUSL_COPYRIGHT = "/usr/share/doc/musl/copyright"
# the licences of udprecv, musl and libgcc, which the packages name too
LICENCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "licences.txt")
# What of the environment decides the binary's bytes, which
# packaging/check-rebuild and packaging/check-reproducible hold
ENVIRONMENT = ("none of it beyond the tools and Debian's packages that the bill names: not the paths of $SOURCE "
               "and $BUILD, nor SOURCE_DATE_EPOCH, the clock, the umask or the files' times")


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


def licences():
    """Each part's SPDX expression, from the table of licences."""
    table = os.path.join(os.path.dirname(LICENCES), "..", "tools", "table")
    rows = text(table, LICENCES, "part", "spdx").splitlines()
    return dict(row.split("|") for row in rows)


def tool(name, path=None):
    """The tool as metadata.tools names it, from its own --version, with
    the Debian package that holds it, where dpkg knows it."""
    path = shutil.which(path or name)
    if not path:
        fail(f"no {name} to run")
    line = text(path, "--version").splitlines()[0].strip()
    t = {
        "type": "application",
        "bom-ref": f"tool:{name}",
        "name": name,
        "version": re.findall(r"\d+(?:\.\d+)+", line)[-1],
        "description": line,
    }
    r = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)], capture_output=True, text=True, check=False)
    if r.returncode == 0:
        package = r.stdout.split(": ", 1)[0].split(", ")[0]
        t["properties"] = props(("package", f"{package} {text('dpkg-query', '-W', '-f=${Version}', package)}"))
    return t


def owner(path):
    """The Debian package that holds path, its version and architecture,
    and its source package and version as Debian's security tracker names
    them: a cross toolchain's package comes from a source of its own,
    NAME-cross, whose Built-Using names the source NAME it was built from."""
    package = text("dpkg-query", "-S", path).split(": ", 1)[0]
    fields = text("dpkg-query", "-W", "-f=${Version}\t${Architecture}\t${source:Package}\t${source:Version}\t${Built-Using}",
                  package).split("\t")
    version, arch, source, source_version, built_using = fields
    if source.endswith("-cross"):
        source = source[: -len("-cross")]
        m = re.search(rf"(?:^|, ){re.escape(source)} \(= ([^)]+)\)", built_using)
        if not m:
            fail(f"{package}, of {source}-cross, names no {source} in its Built-Using: {built_using!r}")
        source_version = m.group(1)
    return package.split(":")[0], version, arch, (source, source_version)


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
        # the strip that CPack runs on the installed copy, as the install
        # script gives it
        with open(os.path.join(rel, "cmake_install.cmake"), encoding="utf-8") as f:
            strips = re.findall(r'execute_process\(COMMAND "([^"]+)" "\$ENV\{DESTDIR\}\$\{CMAKE_INSTALL_PREFIX\}/bin/udprecv"\)',
                                f.read())
        if len(strips) != 1 or strips[0] != cache.get("CMAKE_STRIP"):
            fail(f"{rel}/cmake_install.cmake: not one strip of udprecv by CMAKE_STRIP, {cache.get('CMAKE_STRIP')}: {strips}")
        self.strip = strips[0]
        # the assembler and the linker that the compiler runs
        prefix = re.sub(r"g\+\+(-[0-9]+)?$", "", os.path.basename(self.compiler))
        self.binutils = {n: (f"{prefix}{n}", text(self.compiler, f"-print-prog-name={n}").strip()) for n in ("as", "ld")}
        self.binutils["strip"] = (os.path.basename(self.strip), self.strip)
        # the configure step, as packaging/release ran it: its options, one
        # word each, ended by NUL
        with open(os.path.join(rel, "configure.args"), encoding="utf-8") as f:
            options = f.read().split("\0")[:-1]
        self.configure = self.relative(shlex.join(["cmake", "-S", self.source, "-B", self.build, *options]))
        # the specs file names the toolchain's own start file by its path
        # in the build directory, a blank there escaped: $BUILD in the bill
        with open(os.path.join(rel, "musl-g++.specs"), "rb") as f:
            self.specs = f.read().replace(self.build.replace(" ", "\\ ").encode(), b"$BUILD")
        # the toolchain's own start file's compile, which musl.cmake runs in
        # the source tree's cmake/ and writes down, a word a line
        self.start_file = None
        command = os.path.join(rel, "musl-relro.command")
        if os.path.exists(command):
            with open(command, encoding="utf-8") as f:
                self.start_file = self.relative(shlex.join(f.read().splitlines()))
        if "-specs=$BUILD/musl-g++.specs" not in self.compile.split():
            fail(f"{rel}: the compile line names no -specs=$BUILD/musl-g++.specs")
        # the compile's object, whose directory the step makes first
        words = shlex.split(self.compile)
        self.objects = os.path.dirname(words[words.index("-o") + 1])
        self.comments = re.findall(r"^\s*\[\s*[0-9a-f]+\]\s+(.*)$",
                                   text("readelf", "-p", ".comment", os.path.join(rel, "udprecv")), re.M)
        if not self.comments:
            fail(f"{rel}/udprecv has no .comment")
        self.loaded, self.members = self.linked()

    def relative(self, command):
        """The command's words, split as the shell splits them, with the
        paths replaced and joined by one blank: CMake quotes a word that
        holds a blank, so a path that holds one would change the line."""
        words = [w.replace(self.build, "$BUILD").replace(self.source, "$SOURCE") for w in shlex.split(command)]
        return " ".join(shlex.quote(w) if re.search(r"\s", w) else w for w in words)

    def linked(self):
        """What the link took: its start files, and each archive's members,
        from the map that the build's own link wrote beside udprecv."""
        path = os.path.join(self.rel, "udprecv.map")
        if "-Wl,-Map=udprecv.map" not in self.link.split() or not os.path.isfile(path):
            fail(f"{self.rel}: no link map, udprecv.map, from udprecv's link (CMakeLists.txt)")
        with open(path, encoding="utf-8") as f:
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


def recipe(b, arch, outputs, source, tools):
    """How the build directory b made its udprecv, as a formula: what goes
    in, and the steps in order, whose commands make the binary again."""
    ref = f"recipe:{arch}"

    def step(name, description, *commands):
        return {"name": name, "description": description,
                "commands": [{"executed": c, "properties": props(("directory", d), *(("tool", t) for t in ts))}
                             for c, d, ts in commands]}

    compiler = tools[os.path.basename(b.compiler)]["bom-ref"]
    binutils = {role: tools[n]["bom-ref"] for role, (n, _) in b.binutils.items()}
    specs = {
        "type": "file",
        "bom-ref": f"{ref}/musl-g++.specs",
        "name": "musl-g++.specs",
        "description": "the specs file that the configure step writes from cmake/musl-g++.specs.in, "
                       "which points g++ at musl; its text is this workflow's input, with $BUILD for the build directory "
                       "(a blank there escaped by a backslash), as its hash is",
        "hashes": sha256(b.specs),
        "properties": props(("path", "$BUILD/musl-g++.specs")),
    }
    workflow = {
        "bom-ref": f"{ref}/build",
        "uid": f"build:{arch}",
        "name": f"udprecv for {arch}, from the source tarball",
        "description": "run in order, each command split into words as the shell splits them, with $SOURCE "
                       "the top of the source tarball unpacked, and $BUILD an empty directory; the configure step "
                       "writes the specs file and the lines that follow, and a rebuilder without CMake writes the "
                       "specs file from this workflow's input instead and makes the build directory",
        "taskTypes": ["build"],
        "inputs": [
            {"resource": {"ref": source}, "properties": props(("directory", "$SOURCE, the tarball unpacked"))},
            {"data": {"contentType": "text/plain", "content": b.specs.decode()},
             "properties": props(("file", specs["bom-ref"]), ("path", "$BUILD/musl-g++.specs"))},
        ],
        "steps": [
            step("configure", "CMake, with the release's toolchain file, as packaging/release runs it",
                 (b.configure, "$SOURCE", ["tool:cmake"])),
        ] + ([
            step("start file", "the toolchain's own start file, musl-relro.o, which the configure step "
                               "compiles in the source tree's cmake/ (cmake/musl.cmake) and the specs link",
                 (b.start_file, "$SOURCE/cmake", [compiler, binutils["as"]])),
        ] if b.start_file else []) + [
            step("compile", "the object's directory, then the compile line of compile_commands.json",
                 (f"mkdir -p {b.objects}", "$BUILD", []), (b.compile, "$BUILD", [compiler, binutils["as"]])),
            step("link", "the link line of CMakeFiles/udprecv.dir/link.txt, which writes the link map too",
                 (b.link, "$BUILD", [compiler, binutils["ld"]])),
            step("strip", "the strip that CPack runs on the installed copy (cmake_install.cmake), here in "
                          "place: its udprecv is the bytes that the packages and the archive hold",
                 (f"{b.strip} udprecv", "$BUILD", [binutils["strip"]])),
        ],
        "outputs": [{"type": "artifact", "resource": {"ref": r}} for r in outputs],
        "properties": props(("environment", ENVIRONMENT)),
    }
    return {"bom-ref": ref, "components": [specs], "workflows": [workflow]}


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
    builds, tools, made = {}, {}, {}
    for name in ("cmake", "cpack", "dpkg-deb", "rpmbuild"):
        tools[name] = tool(name)
    tools["python3"] = tool("python3", sys.executable)
    licence = licences()
    ours = [{"expression": licence["udprecv"]}]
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
            made[rel] = (arch, [])
        b = builds[rel]
        compiler = os.path.basename(b.compiler)
        tools.setdefault(compiler, tool(compiler, b.compiler))
        for n, p in b.binutils.values():
            tools.setdefault(n, tool(n, p))
        name = os.path.basename(path)
        with open(path, "rb") as f:
            hashes = sha256(f.read())
        binary, what = binary_in(path)
        ref = f"{name}#udprecv"
        # the start files by their package: musl's, and GCC's
        parts = {"musl": [], "libgcc": []}
        owners = {}
        for p in b.loaded:
            owners[p] = owner(p)
            parts["musl" if owners[p][0] == "musl-dev" else "libgcc"].append(linked_file(ref, p))
        musl_package = {owners[p] for p in b.loaded if owners[p][0] == "musl-dev"}
        libgcc_package = {owners[p] for p in b.loaded if owners[p][0] != "musl-dev"}
        if len(libgcc_package) != 1 or len(musl_package) != 1:
            fail(f"{rel}: the link's start files are not from one musl-dev and one package of GCC's: "
                 f"{sorted(musl_package | libgcc_package)}")
        package, gcc_version, gcc_arch, gcc_source = libgcc_package.pop()
        _, musl_version, musl_arch, musl_source = musl_package.pop()
        if musl_source != ("musl", musl):
            fail(f"{path}: built with musl {musl}, its package says, but the link took musl-dev of {musl_source}")
        for archive, members in b.members.items():
            if owner(archive)[0] == "musl-dev":
                part = linked_file(ref, archive)
                part["properties"] += props(("members", " ".join(members)))
                parts["musl"].append(part)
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
            "version": musl_version,
            "description": "the C library, linked statically into udprecv",
            "licenses": [{"expression": licence["musl"]}],
            "purl": f"pkg:deb/debian/musl-dev@{musl_version}?arch={musl_arch}&distro={codename}",
            "properties": props(("source-package", musl_source[0]), ("source-version", musl_source[1]),
                                ("licence-text", f"{MUSL_COPYRIGHT}, which each archive holds as copyright.musl")),
            "components": parts["musl"],
        }
        libgcc = {
            "type": "library",
            "bom-ref": f"{ref}/libgcc",
            "name": "libgcc",
            "version": gcc_version,
            "description": "GCC's runtime: its start files, and the code of libgcc.a that udprecv calls",
            "licenses": [{"expression": licence["libgcc"]}],
            "purl": f"pkg:deb/debian/{package}@{gcc_version}?arch={gcc_arch}&distro={codename}",
            "properties": props(("source-package", gcc_source[0]), ("source-version", gcc_source[1])),
            "components": parts["libgcc"],
        }
        program = {
            "type": "application",
            "bom-ref": ref,
            "name": "udprecv",
            "version": version,
            "licenses": ours,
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
        # the recipe makes the bytes of the strip, which an RPM stripped of
        # .comment by rpmbuild does not hold
        if "not the archive's bytes" not in what:
            made[rel][1].append(ref)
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
    formulation = [recipe(builds[rel], arch, outputs, name, tools) for rel, (arch, outputs) in made.items()]
    given = os.environ.get("SOURCE_DATE_EPOCH", "") == str(epoch)
    main_component = {
        "type": "application",
        "bom-ref": "udprecv",
        "name": "udprecv",
        "version": version,
        "licenses": ours,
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
    # each component depends on those within it, and the release on each
    # of its files
    linked = {main_component["bom-ref"]: [c["bom-ref"] for c in components]}

    def within(c):
        linked[c["bom-ref"]] = [i["bom-ref"] for i in c.get("components", [])]
        for i in c.get("components", []):
            within(i)

    for c in components:
        within(c)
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
        "formulation": formulation,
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
