#!/usr/bin/env python3
"""Writes the release's bill of materials, CycloneDX 1.6 JSON, to stdout.

usage: make.py VERSION EPOCH SOURCE ASSET...
  VERSION  udprecv's version
  EPOCH    the release's time stamp, seconds since the epoch
  SOURCE   the source tarball
  ASSET    ARCH:MUSL-VERSION:FILE, a package or tarball of the release
           build for the Debian architecture ARCH, whose binary carries
           Debian's musl of that version; or ::FILE, a file of the
           release that holds no binary, such as the installer

Each asset is a file component that holds udprecv and musl; a tarball's
component for udprecv also gives the binary's own SHA-256. The serial
number is derived from the version and the assets, so that the same
assets give the same bytes.
"""
import hashlib
import json
import os
import sys
import tarfile
import time
import uuid


def sha256(data):
    return [{"alg": "SHA-256", "content": hashlib.sha256(data).hexdigest()}]


def licence(spdx):
    return [{"license": {"id": spdx}}]


def binary_in(path):
    """The bytes of the binary at the top of a binary tarball, or None."""
    if not path.endswith(".tar.gz"):
        return None
    with tarfile.open(path) as t:
        for m in t.getmembers():
            if m.isfile() and m.name.count("/") == 1 and m.name.endswith("/udprecv"):
                return t.extractfile(m).read()
    sys.exit(f"make.py: {path} holds no udprecv at its top")


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__.split("\n\n")[1])
    version, epoch, source, assets = argv[0], int(argv[1]), argv[2], argv[3:]
    components, dependencies, digests = [], [], []
    for asset in assets:
        arch, musl, path = asset.split(":", 2)
        name = os.path.basename(path)
        with open(path, "rb") as f:
            hashes = sha256(f.read())
        digests.append(hashes[0]["content"])
        if not arch:
            components.append({"type": "file", "bom-ref": name, "name": name, "hashes": hashes})
            continue
        program = {
            "type": "application",
            "bom-ref": f"{name}#udprecv",
            "name": "udprecv",
            "version": version,
            "licenses": licence("ISC"),
        }
        binary = binary_in(path)
        if binary is not None:
            program["hashes"] = sha256(binary)
        library = {
            "type": "library",
            "bom-ref": f"{name}#musl",
            "name": "musl",
            "version": musl,
            "description": "the C library, linked statically into udprecv",
            "licenses": licence("MIT"),
            "purl": f"pkg:deb/debian/musl@{musl}?arch={arch}",
        }
        components.append({
            "type": "file",
            "bom-ref": name,
            "name": name,
            "hashes": hashes,
            "components": [program, library],
        })
        dependencies.append({"ref": program["bom-ref"], "dependsOn": [library["bom-ref"]]})
    name = os.path.basename(source)
    with open(source, "rb") as f:
        hashes = sha256(f.read())
    digests.append(hashes[0]["content"])
    components.append({
        "type": "file",
        "bom-ref": name,
        "name": name,
        "description": "the source release",
        "hashes": hashes,
    })
    serial = uuid.uuid5(uuid.NAMESPACE_URL, f"udprecv-{version}:" + ",".join(sorted(digests)))
    bom = {
        "$schema": "http://cyclonedx.org/schema/bom-1.6.schema.json",
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "serialNumber": f"urn:uuid:{serial}",
        "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
            "component": {
                "type": "application",
                "bom-ref": "udprecv",
                "name": "udprecv",
                "version": version,
                "licenses": licence("ISC"),
            },
        },
        "components": components,
        "dependencies": dependencies,
    }
    json.dump(bom, sys.stdout, indent=2, sort_keys=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main(sys.argv[1:])
