#!/usr/bin/env python3
"""Compares the release's bill of materials with the files it describes
and with the builds, tools and packages that made them.

usage: compare.py BOM VERSION DIR
  BOM      the bill of materials that make.py wrote
  VERSION  udprecv's version
  DIR      the release's directory, whose files the bill names: all but
           the bill itself, the sums, their signature and the key
It runs at the top of the source tree that made the release, where each
architecture of the table of targets that has musl has its release build
directory, as packaging/release --dir names it.

It fails, saying why, unless udprecv of VERSION under ISC is the main
component, with the commit that git has checked out and that the source
tarball records; the time stamp is SOURCE_DATE_EPOCH or the changelog's;
every file of DIR but the bill, the sums, their signature and the key,
and no other, is a file component with its SHA-256;
metadata.tools gives what each tool's --version says, and the Debian
package that holds it, each compiler's as, ld and strip among them; and each package
or binary tarball holds udprecv with the SHA-256 of the binary inside
it, the .comment and the compile and link lines of its build, which the
binary bears out, and within it musl (dpkg's version, the licence of
Debian's copyright file) and libgcc (dpkg's version of the package that
holds the compiler's start files), each with the start files that the
compiler names (and any other object of that package that the link line
names), musl's libc.a, and libgcc.a where nm finds its code in the
binary, each with the members whose code nm finds, and the toolchain's
own start file where the build links it; every component has
an entry in dependencies; and each build's recipe gives its specs file's
text and hash, its compile, link and strip, the configure options that
its cache holds, and as its outputs the binaries whose bytes its strip
makes of the build's binary; and the bill has no property that this
check does not know.
"""
import email.utils
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

import debian.copyright

# Debian's names of licences, as SPDX has them; this table is the check's
# own, kept apart from make.py's.
DEBIAN_TO_SPDX = {
    "BSD-2-clause": "BSD-2-Clause",
    "BSD-3-clause": "BSD-3-Clause",
    "ISC": "ISC",
    "MIT": "MIT",
    "permissive": "LicenseRef-musl-permissive",
    "public-domain": "LicenseRef-musl-public-domain",
}
ISC = [{"expression": "ISC"}]
VERSION_OF = 'dpkg-query -W -f=\'${Version}\' "$1"'
# The properties that make.py writes and this check reads; one that it
# does not know fails, so that a field is never added to the bill alone.
KNOWN = {"binary", "build-directory", "comment", "commit", "compile", "compiler", "directory", "environment", "file",
         "licence-text", "link", "members", "package", "path", "paths", "source", "source-package", "source-version",
         "timestamp", "tool", "uncommitted"}


def sh(command, *args, binary=False):
    r = subprocess.run(["sh", "-c", command, "sh", *args], capture_output=True, check=False)
    if r.returncode != 0:
        sys.exit(f"compare.py: {command} {' '.join(args)}: {r.stderr.decode(errors='replace').strip()}")
    return r.stdout if binary else r.stdout.decode()


def comments(path):
    out = subprocess.run(["readelf", "-p", ".comment", path], capture_output=True, text=True, check=False).stdout
    return [line.split("]", 1)[1].strip() for line in out.splitlines() if line.lstrip().startswith("[")]


def props(c, name):
    return [p["value"] for p in c.get("properties", []) if p["name"] == f"udprecv:{name}"]


def first_version_line(command):
    return sh(f"{command} --version").splitlines()[0].strip()


def version_in(line):
    """The last word of the line that reads as a version: 3.25.1, 12.2.0."""
    words = [w.strip(".,()") for w in line.split()]
    return [w for w in words if w[:1].isdigit() and "." in w][-1]


def codename():
    for line in open("/etc/os-release", encoding="utf-8"):
        if line.startswith("VERSION_CODENAME="):
            return line.split("=", 1)[1].strip().strip('"')
    return None


def musl_terms():
    with open("/usr/share/doc/musl/copyright", encoding="utf-8") as f:
        c = debian.copyright.Copyright(f, strict=True)
    return {DEBIAN_TO_SPDX.get(p.license.synopsis, f"(no SPDX name for {p.license.synopsis})")
            for p in c.all_files_paragraphs()}


def source_of(package):
    """The package's source and its version as Debian's security tracker
    names them: NAME-cross, a cross toolchain's, is built from NAME, which
    its Built-Using names with the version."""
    name, version, built = sh("dpkg-query -W -f='${source:Package}|${source:Version}|${Built-Using}' \"$1\"",
                              package).split("|")
    if name.endswith("-cross"):
        name = name[: -len("-cross")]
        version = next((u.split("(= ")[1].rstrip(")") for u in built.split(", ") if u.startswith(name + " (")), None)
    return [name], [version]


def code_in(nm, ours, archive):
    """An archive's code in the binary, by the symbols that the build's
    unstripped binary defines: which members define each of them, and the
    members that alone define one."""
    defined = {}
    for line in sh(f"{shlex.quote(nm)} -A -g --defined-only \"$1\" 2>/dev/null", archive).splitlines():
        where, _, symbol = line.rpartition(" ")
        defined.setdefault(symbol, set()).add(where.split(":")[1])
    defines = {s: m for s, m in defined.items() if s in ours}
    return defines, {next(iter(m)) for m in defines.values() if len(m) == 1}


class Facts:
    """What a build directory, its compiler and dpkg say of one architecture."""

    def __init__(self, arch, rel):
        if not os.path.isfile(os.path.join(rel, "compile_commands.json")):
            sys.exit(f"compare.py: {arch}: no release build in {rel}: the release check runs in the checkout "
                     "that made the release")
        with open(os.path.join(rel, "compile_commands.json"), encoding="utf-8") as f:
            entry = [e for e in json.load(f) if os.path.basename(e["file"]) == "udprecv.cpp"][0]
        source = entry["file"][: -len("/src/udprecv.cpp")]

        def relative(line):
            # the words, paths replaced, one blank between them, whatever
            # quotes CMake gave a path that holds a blank
            words = [w.replace(entry["directory"], "$BUILD").replace(source, "$SOURCE") for w in shlex.split(line)]
            return " ".join(shlex.quote(w) if re.search(r"\s", w) else w for w in words)

        self.compile = relative(entry["command"])
        self.compiler = shlex.split(entry["command"])[0]
        with open(os.path.join(rel, "CMakeFiles/udprecv.dir/link.txt"), encoding="utf-8") as f:
            link = f.read().strip()
        self.link = relative(link)
        self.built = os.path.join(rel, "udprecv")
        # the toolchain's own start file, where the specs link it
        own = os.path.join(rel, "musl-relro.o")
        self.own = [own] if os.path.exists(own) else []
        pie = "-static-pie" in link.split()
        cc = shlex.quote(self.compiler)
        self.gcc_files = [os.path.realpath(sh(f"{cc} -print-file-name={n}").strip())
                          for n in (["crtbeginS.o", "crtendS.o"] if pie else ["crtbeginT.o", "crtend.o"])]
        self.libgcc_a = os.path.realpath(sh(f"{cc} -print-libgcc-file-name").strip())
        package = sh('dpkg-query -S "$1"', self.gcc_files[0]).split(":")[0]
        # an object of GCC's that the link line names itself
        for w in shlex.split(link):
            if w.endswith(".o") and os.path.isabs(w) and sh('dpkg-query -S "$1"', w).split(":")[0] == package:
                self.gcc_files.append(os.path.realpath(w))
        self.libgcc = (package, *sh("dpkg-query -W -f='${Version} ${Architecture}' \"$1\"", package).split())
        files = sh('dpkg-query -L "$1"', f"musl-dev:{arch}").split()
        self.musl_files = [next(p for p in files if p.endswith("/" + n))
                           for n in ([("rcrt1.o" if pie else "crt1.o"), "crti.o", "crtn.o"])]
        # libgcc's code in the binary: the symbols of the build's unstripped
        # binary that one member of libgcc.a alone defines
        nm = re.sub(r"g\+\+(-[0-9]+)?$", "nm", self.compiler)
        ours = set(sh(f"{shlex.quote(nm)} --defined-only --format=just-symbols \"$1\"", self.built).split())
        self.libgcc_defines, self.libgcc_only = code_in(nm, ours, self.libgcc_a)
        self.libc_a = next(p for p in files if p.endswith("/libc.a"))
        self.libc_defines, self.libc_only = code_in(nm, ours, self.libc_a)
        # the recipe's facts: the cache, the specs file, the strip and the
        # assembler and linker that the compiler runs
        with open(os.path.join(rel, "CMakeCache.txt"), encoding="utf-8") as f:
            self.cache = dict(m.groups() for m in map(re.compile(r"^([A-Za-z_0-9]+):[A-Z]+=(.*)$").match, f) if m)
        self.source = source
        # the toolchain's own start file's compile, as musl.cmake wrote it
        self.start_file = None
        if self.own:
            with open(os.path.join(rel, "musl-relro.command"), encoding="utf-8") as f:
                self.start_file = relative(shlex.join(f.read().splitlines()))
        # with $BUILD for the build directory, where it names the toolchain's
        # own start file, a blank escaped
        with open(os.path.join(rel, "musl-g++.specs"), "rb") as f:
            self.specs = f.read().replace(entry["directory"].replace(" ", "\\ ").encode(), b"$BUILD")
        self.strip = self.cache["CMAKE_STRIP"]
        prefix = os.path.basename(self.compiler)[: -len(re.search(r"g\+\+(-[0-9]+)?$", self.compiler).group(0))]
        self.binutils = {f"{prefix}{n}": shlex.quote(sh(f"{cc} -print-prog-name={n}").strip()) for n in ("as", "ld")}
        self.binutils[os.path.basename(self.strip)] = shlex.quote(self.strip)


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    path, version, release = argv
    builds = {a: sh('packaging/release --dir "$1"', a).strip() for a in sh("tools/target --arches musl").split()}
    with open(path, encoding="utf-8") as f:
        bom = json.load(f)
    fail = []

    def check(what, want, got):
        if want != got:
            fail.append(f"{what}: expected {want!r}, got {got!r}")

    # the main component, its commit and the time stamp
    m = bom["metadata"]["component"]
    check("the main component", ("udprecv", version, ISC), (m["name"], m["version"], m.get("licenses")))
    head = subprocess.run(["git", "rev-parse", "HEAD"], capture_output=True, text=True, check=False)
    recorded = sh('gzip -dc "$1" | git get-tar-commit-id', os.path.join(release, f"udprecv-{version}.tar.gz")).strip()
    check("the commit that the source tarball records", recorded, "".join(props(m, "commit")))
    if head.returncode == 0:
        check("the commit that git has checked out", head.stdout.strip(), "".join(props(m, "commit")))
        status = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no"],
                                capture_output=True, text=True, check=False).stdout.splitlines()
        check("the files changed since the commit, that the binaries were built from",
              sorted(line[3:] for line in status), " ".join(props(m, "uncommitted")).split())
    else:
        print("compare.py: not a git checkout: the commit is held against the source tarball only", file=sys.stderr)
    given = os.environ.get("SOURCE_DATE_EPOCH")
    if given:
        stamp, said = int(given), "SOURCE_DATE_EPOCH"
    else:
        with open("CHANGELOG", encoding="utf-8") as f:
            trailer = next(line for line in f if line.startswith(" -- "))
        stamp, said = int(email.utils.parsedate_to_datetime(trailer.split(">", 1)[1].strip()).timestamp()), "CHANGELOG"
    check("the time stamp", time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(stamp)), bom["metadata"].get("timestamp"))
    check("what the time stamp is", True, any(said in v for v in props(bom["metadata"], "timestamp")))

    # the tools, by their own --version
    facts = {arch: Facts(arch, rel) for arch, rel in builds.items()}
    tools = {t["name"]: t for t in bom["metadata"].get("tools", {}).get("components", [])}
    runs = {"cmake": "cmake", "cpack": "cpack", "dpkg-deb": "dpkg-deb", "rpmbuild": "rpmbuild",
            "python3": "/usr/bin/python3"}
    runs.update({os.path.basename(f.compiler): shlex.quote(f.compiler) for f in facts.values()})
    for f in facts.values():
        runs.update(f.binutils)
    check("the tools", sorted(runs), sorted(tools))
    for name, command in runs.items():
        line = first_version_line(command)
        t = tools.get(name, {})
        check(f"the tool {name}", ("application", version_in(line), line),
              (t.get("type"), t.get("version"), t.get("description")))
        # the package that holds it, and its version, where dpkg knows it
        real = os.path.realpath(sh(f"command -v {command}").strip())
        r = subprocess.run(["dpkg-query", "-S", real], capture_output=True, text=True, check=False)
        package = r.stdout.split(":")[0].split(",")[0].strip() if r.returncode == 0 else None
        held = [f"{package} {sh(VERSION_OF, package)}"] if package else []
        check(f"the package of the tool {name}, {real}", held, props(t, "package"))

    # every file, and what each package holds
    files = {c["name"]: c for c in bom["components"]}
    listed = []
    for n in sorted(os.listdir(release)):
        if n == f"udprecv-{version}.cdx.json" or n.endswith(".sha256") or n.startswith("SHA256SUMS") or n == "udprecv.pub":
            continue
        with open(os.path.join(release, n), "rb") as f:
            listed.append((n, hashlib.sha256(f.read()).hexdigest()))
    check("the files it names", sorted(n for n, _ in listed), sorted(files))
    distro = codename()
    musl_licence = musl_terms()
    gcc_licence = [{"expression": "GPL-3.0-or-later WITH GCC-exception-3.1"}]
    shipped, stripped, programs = {}, {}, {}
    for name, digest in listed:
        c = files.get(name, {})
        check(f"{name}: its type and SHA-256", ("file", [{"alg": "SHA-256", "content": digest}]),
              (c.get("type"), c.get("hashes")))
        if name == f"udprecv-{version}.tar.gz":
            check(f"{name}: its commit", recorded, "".join(props(c, "commit")))
        # the packages and the binary tarballs hold udprecv; the source
        # tarball, the installer and the page on checking them do not
        if not (name.endswith((".deb", ".rpm")) or re.fullmatch(rf"udprecv-{re.escape(version)}-.+\.tar\.gz", name)):
            check(f"{name}: what it holds", [], c.get("components", []))
            continue
        inner = c.get("components", [])
        check(f"{name}: what it holds", ["udprecv"], [i["name"] for i in inner])
        if [i["name"] for i in inner] != ["udprecv"]:
            continue
        u = inner[0]
        parts = {i["name"]: i for i in u.get("components", [])}
        musl = parts.get("musl", {})
        arch = musl.get("purl", "arch=").split("arch=")[-1].split("&")[0]
        if arch not in facts:
            fail.append(f"{name}: no build directory for its architecture, {arch!r}")
            continue
        fx = facts[arch]
        programs.setdefault(arch, []).append((u.get("bom-ref"), u.get("hashes")))
        check(f"{name}: what its udprecv holds", sorted(["libgcc", "musl"] + [os.path.basename(p) for p in fx.own]),
              sorted(parts))
        for p in fx.own:
            i = parts.get(os.path.basename(p), {})
            with open(p, "rb") as f:
                check(f"{name}: the toolchain's own start file {os.path.basename(p)}, its path and SHA-256",
                      (["$BUILD/" + os.path.basename(p)], [{"alg": "SHA-256", "content": hashlib.sha256(f.read()).hexdigest()}]),
                      (props(i, "path"), i.get("hashes")))
            # its source, in the tree that made the release
            source = os.path.join("cmake", os.path.basename(p)[:-2] + ".cc")
            check(f"{name}: the source of the toolchain's own start file {os.path.basename(p)}",
                  ([f"$SOURCE/{source}, compiled by cmake/musl.cmake"], True),
                  (props(i, "source"), os.path.isfile(source)))
        where = os.path.join(release, name)
        with tempfile.TemporaryDirectory() as t:
            b = os.path.join(t, "udprecv")
            if name.endswith(".deb"):
                sh('dpkg-deb --fsys-tarfile "$1" | tar xO ./usr/bin/udprecv >"$2"', where, b)
            elif name.endswith(".rpm"):
                sh('cd "$3" && rpm2cpio "$1" | cpio -i --quiet --to-stdout ./usr/bin/udprecv >"$2"',
                   os.path.abspath(where), b, t)
            else:
                sh('tar xzOf "$1" --wildcards "udprecv-*/udprecv" >"$2"', where, b)
            with open(b, "rb") as f:
                check(f"{name}: its udprecv's SHA-256",
                      [{"alg": "SHA-256", "content": hashlib.sha256(f.read()).hexdigest()}], u.get("hashes"))
            has_comment = bool(comments(b))
            said = "".join(props(u, "binary"))
            check(f"{name}: what its binary is, {said!r}", True, bool(said) and (
                ("stripped of .comment" in said) == (name.endswith(".rpm") and not has_comment)))
            if not name.endswith(".rpm"):
                with open(b, "rb") as f:
                    stripped[arch] = hashlib.sha256(f.read()).hexdigest()
                shipped[arch] = (comments(b), sh('readelf -p .GCC.command.line "$1"', b),
                                 sh('readelf -lW "$1"; readelf -dW "$1"', b))
        check(f"{name}: its udprecv", (version, ISC), (u.get("version"), u.get("licenses")))

        # how it was built: the build directory, and the binary bears it out
        check(f"{name}: its build directory", [builds[arch]], props(u, "build-directory"))
        check(f"{name}: its compiler", [f"tool:{os.path.basename(fx.compiler)}"], props(u, "compiler"))
        for what, line in (("compile", fx.compile), ("link", fx.link)):
            got = props(u, what)
            if got != [line]:
                words = shlex.split(" ".join(got))
                fail.append(f"{name}: its {what} line is not its build's: the bill has {got!r}, the build "
                            f"{line!r}; only the bill has {[w for w in words if w not in shlex.split(line)]}, "
                            f"only the build {[w for w in shlex.split(line) if w not in words]}")
        recorded_comments = props(u, "comment")
        check(f"{name}: the .comment of the build's binary", comments(fx.built), recorded_comments)
        ours = "GCC: " + first_version_line(shlex.quote(fx.compiler)).split(" ", 1)[1]
        start = [x for p in fx.musl_files + fx.gcc_files for x in comments(p)]
        check(f"{name}: the .comment entries, as the compiler's --version and the start files' give them",
              sorted({ours, *start}), sorted(set(recorded_comments)))

        # musl
        known = sh(f"dpkg-query -W -f='${{Version}}' musl-dev:{arch}")
        check(f"{name}: its musl", ("library", known, f"pkg:deb/debian/musl-dev@{known}?arch={arch}&distro={distro}",
                                    *source_of(f"musl-dev:{arch}")),
              (musl.get("type"), musl.get("version"), musl.get("purl"), props(musl, "source-package"),
               props(musl, "source-version")))
        expression = [x.get("expression") for x in musl.get("licenses", [])]
        terms = expression[0].split(" AND ") if len(expression) == 1 and expression[0] else []
        check(f"{name}: musl's licence, that of Debian's copyright file", sorted(musl_licence), sorted(terms))
        check(f"{name}: musl's licence names each once", len(set(terms)), len(terms))
        libgcc = parts.get("libgcc", {})
        pkg, v, a = fx.libgcc
        check(f"{name}: its libgcc", ("library", v, f"pkg:deb/debian/{pkg}@{v}?arch={a}&distro={distro}", gcc_licence,
                                      *source_of(pkg)),
              (libgcc.get("type"), libgcc.get("version"), libgcc.get("purl"), libgcc.get("licenses"),
               props(libgcc, "source-package"), props(libgcc, "source-version")))

        # the package's licences are the bill's
        spdx = [x.get("expression") for c in (u, musl, libgcc) for x in c.get("licenses", [])]
        if name.endswith(".rpm"):
            check(f"{name}: its License tag, the bill's licences of udprecv, musl and libgcc", " AND ".join(spdx),
                  sh("rpm -qp --queryformat '%{LICENSE}' \"$1\"", where))
        if name.endswith((".deb", ".rpm")):
            doc = "./usr/share/doc/udprecv/copyright"
            with tempfile.TemporaryDirectory() as t:
                note = sh('dpkg-deb --fsys-tarfile "$1" | tar xO "$2"' if name.endswith(".deb") else
                          'cd "$3" && rpm2cpio "$1" | cpio -i --quiet --to-stdout "$2"', os.path.abspath(where), doc, t)
            note = " ".join(note.split())
            for part, x, then in (("musl", spdx[1:2], ", whose copyright notice"), ("libgcc", spdx[2:3], ".")):
                check(f"{name}: its copyright file names {part}'s licence, the bill's", True,
                      bool(x) and f" under {x[0]}{then}" in note)

        def files_of(part, paths, what):
            got = {i["name"]: i for i in part.get("components", [])}
            check(f"{name}: {what}", sorted(os.path.basename(p) for p in paths), sorted(got))
            for p in paths:
                i = got.get(os.path.basename(p), {})
                with open(p, "rb") as f:
                    check(f"{name}: {os.path.basename(p)}, its path and SHA-256",
                          ([p], [{"alg": "SHA-256", "content": hashlib.sha256(f.read()).hexdigest()}]),
                          (props(i, "path"), i.get("hashes")))
            return got

        def members_of(got, archive, only, defines):
            members = "".join(props(got.get(archive, {}), "members")).split()
            check(f"{name}: {archive}'s members whose code nm finds in the binary, among those named",
                  [], sorted(only - set(members)))
            check(f"{name}: {archive}'s members named that define none of the binary's symbols", [],
                  sorted(x for x in members if not any(x in d for d in defines.values())))

        got = files_of(musl, fx.musl_files + [fx.libc_a], "musl's start files, and libc.a")
        members_of(got, "libc.a", fx.libc_only, fx.libc_defines)
        linked = fx.gcc_files + ([fx.libgcc_a] if fx.libgcc_only else [])
        got = files_of(libgcc, linked, "libgcc's start files, and libgcc.a where its code is linked")
        if fx.libgcc_only:
            members_of(got, "libgcc.a", fx.libgcc_only, fx.libgcc_defines)

    # the binaries as shipped bear out the bill's flags
    for arch, (notes, switches, headers) in shipped.items():
        fx = facts[arch]
        check(f"{arch}: the shipped binary's .comment", comments(fx.built), notes)
        # GCC records -fcf-protection as -fcf-protection=full
        flags = [f for f in shlex.split(fx.compile) if re.match(r"^-(O|f|std=)", f) and f != "-frecord-gcc-switches"]
        check(f"{arch}: the compile flags that .GCC.command.line does not record", [],
              [f for f in flags if not any(s == f or s.startswith(f + "=") for s in switches.split())])
        link = shlex.split(fx.link)
        for flag, shows in (("-Wl,-z,relro", r"GNU_RELRO"), ("-Wl,-z,now", r"FLAGS.*BIND_NOW"),
                            ("-Wl,-z,noexecstack", r"GNU_STACK .* RW  "), ("-static-pie", r"Flags: .*PIE")):
            check(f"{arch}: {flag}, in the link line and in the binary",
                  (True, True), (flag in link, re.search(shows, headers) is not None))
        check(f"{arch}: a binary with no interpreter", None, re.search(r"INTERP", headers))

    # the recipe of each build: its specs file, and the steps that the
    # build ran, whose strip makes the shipped bytes of the build's binary
    formulas = {f.get("bom-ref"): f for f in bom.get("formulation", [])}
    check("the recipes", sorted(f"recipe:{a}" for a in facts), sorted(formulas))
    for arch, fx in facts.items():
        formula = formulas.get(f"recipe:{arch}", {})
        what = f"{arch}'s recipe"
        specs = {"alg": "SHA-256", "content": hashlib.sha256(fx.specs).hexdigest()}
        files = formula.get("components", [])
        check(f"{what}: its specs file, with the SHA-256 of {builds[arch]}/musl-g++.specs",
              [("musl-g++.specs", [specs], ["$BUILD/musl-g++.specs"])],
              [(c.get("name"), c.get("hashes"), props(c, "path")) for c in files])
        workflows = formula.get("workflows", [])
        check(f"{what}: its workflows", [f"build:{arch}"], [w.get("uid") for w in workflows])
        if not files or len(workflows) != 1:
            continue
        w = workflows[0]
        inputs = w.get("inputs", [])
        check(f"{what}: its inputs, the source tarball and the specs file's text",
              [{"ref": f"udprecv-{version}.tar.gz"}, fx.specs.decode()],
              [inputs[0].get("resource") if inputs else None, inputs[1].get("data", {}).get("content") if inputs[1:] else None])
        check(f"{what}: the specs file's text is that of its component", [files[0].get("bom-ref")],
              props(inputs[1], "file") if inputs[1:] else None)
        steps = {st.get("name"): [c.get("executed") for c in st.get("commands", [])] for st in w.get("steps", [])}
        check(f"{what}: its steps, in order",
              ["configure"] + (["start file"] if fx.start_file else []) + ["compile", "link", "strip"], list(steps))
        if fx.start_file:
            check(f"{what}: its start file's compile, as musl.cmake ran it", [fx.start_file], steps.get("start file"))
        words = shlex.split(fx.compile)
        objects = os.path.dirname(words[words.index("-o") + 1])
        check(f"{what}: its compile, link and strip", ([f"mkdir -p {objects}", fx.compile], [fx.link], [f"{fx.strip} udprecv"]),
              (steps.get("compile"), steps.get("link"), steps.get("strip")))
        # each udprecv with the bytes of the strip
        made = [r for r, h in programs.get(arch, []) if h == [{"alg": "SHA-256", "content": stripped.get(arch)}]]
        check(f"{what}: what it makes, each udprecv of {arch} with the bytes that its strip makes", sorted(made),
              sorted(o.get("resource", {}).get("ref") for o in w.get("outputs", [])))
        check(f"{what}: what it says of the environment", True, bool(props(w, "environment")))
        # configure's options, each as the build directory's cache has it
        configure = shlex.split(" ".join(steps.get("configure", [])))
        check(f"{what}: its configure step's start", ["cmake", "-S", "$SOURCE", "-B", "$BUILD"], configure[:5])
        for option in configure[5:]:
            # -UNAME leaves a setting to its default
            opt = re.fullmatch(r"-D([A-Za-z_0-9]+)=(.*)|-U[A-Za-z_0-9]+", option)
            if not opt:
                fail.append(f"{what}: its configure step's option {option!r} is no -DNAME=VALUE or -UNAME")
            elif opt.group(1):
                value, cached = opt.group(2), fx.cache.get(opt.group(1))
                if opt.group(1) == "CMAKE_TOOLCHAIN_FILE" and cached:
                    # CMake keeps the path as given, or made absolute
                    value, cached = (os.path.realpath(os.path.join(fx.source, v)) for v in (value, cached))
                check(f"{what}: {option}, in {builds[arch]}'s cache", value, cached)
        # the strip, on a copy of the build's binary, gives the bytes shipped
        if arch in stripped:
            with tempfile.TemporaryDirectory() as t:
                sh('cp "$1" "$2"/udprecv && cd "$2" && "$3" udprecv', fx.built, t, fx.strip)
                with open(os.path.join(t, "udprecv"), "rb") as f:
                    check(f"{what}: its strip of {fx.built}, against the binary shipped", stripped[arch],
                          hashlib.sha256(f.read()).hexdigest())

    # a dependencies entry for every component, and only for them
    refs = []

    def walk(c):
        refs.append(c.get("bom-ref"))
        for i in c.get("components", []):
            walk(i)

    for c in [m, *bom["metadata"].get("tools", {}).get("components", []), *bom["components"]]:
        walk(c)
    deps = [d["ref"] for d in bom.get("dependencies", [])]
    check("the bom-refs that are not unique", [], sorted({r for r in refs if refs.count(r) > 1}))
    check("the components without a bom-ref", [], [r for r in refs if r is None])
    check("the bom-refs without one dependencies entry", [], sorted(r for r in set(refs) if deps.count(r) != 1))
    check("the dependencies entries of no component", [], sorted(set(deps) - set(refs)))
    check("the dependencies that name no component", [],
          sorted({x for d in bom.get("dependencies", []) for x in d.get("dependsOn", [])} - set(refs)))
    # the release depends on each of its files, and each component on those
    # within it, so that every component but the tools is reached from it
    on = {d["ref"]: d.get("dependsOn", []) for d in bom.get("dependencies", [])}
    check("what the release depends on", sorted(c.get("bom-ref") for c in bom["components"]),
          sorted(on.get(m.get("bom-ref"), [])))

    def within(c):
        check(f"{c.get('bom-ref')}: what it depends on", sorted(i.get("bom-ref") for i in c.get("components", [])),
              sorted(on.get(c.get("bom-ref"), [])))
        for i in c.get("components", []):
            within(i)

    for c in bom["components"]:
        within(c)
    reached, todo = set(), [m.get("bom-ref")]
    while todo:
        r = todo.pop()
        if r not in reached:
            reached.add(r)
            todo += on.get(r, [])
    tools_refs = {t.get("bom-ref") for t in bom["metadata"].get("tools", {}).get("components", [])}
    check("the components that the release does not reach in dependencies", [],
          sorted(set(refs) - tools_refs - reached))
    names = set()

    def named(x):
        if isinstance(x, dict):
            names.update(p.get("name") for p in x.get("properties", []) if isinstance(p, dict))
            x = list(x.values())
        if isinstance(x, list):
            for i in x:
                named(i)

    named(bom)
    check("the properties that this check does not know", [], sorted(names - {f"udprecv:{k}" for k in KNOWN}))
    for f in fail:
        print(f"{path}: {f}", file=sys.stderr)
    sys.exit(1 if fail else 0)


if __name__ == "__main__":
    main(sys.argv[1:])
