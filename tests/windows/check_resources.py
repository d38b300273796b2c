#!/usr/bin/python3
"""Checks that a built .exe carries its manifest, which names the tool, the project's version and
the executable's processor and asks for asInvoker, and a version resource with the project's
version and its own file name.

Usage: check_resources.py VERSION EXE...

Wine does not virtualize file access as UAC does for a program without such a manifest, so no
test run can show the misplacement it prevents: only the presence of the manifest is checked."""
import os
import re
import sys
from xml.etree import ElementTree

import pefile

RT_MANIFEST = 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
# The processorArchitecture of a manifest for each machine a PE header names.
ARCHITECTURE = {pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]: "x86",
                pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]: "amd64"}


def check(path, version):
    faults = []
    pe = pefile.PE(path)
    parts = ([int(part) for part in version.split(".")] + [0, 0, 0, 0])[:4]
    manifest = b""
    resources = pe.DIRECTORY_ENTRY_RESOURCE.entries if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") else []
    for kind in resources:
        if kind.id == RT_MANIFEST:
            for name in kind.directory.entries:
                for language in name.directory.entries:
                    data = language.data.struct
                    manifest += pe.get_data(data.OffsetToData, data.Size)
    if b'requestedExecutionLevel level="asInvoker" uiAccess="false"' not in manifest:
        faults.append("no manifest with asInvoker")
    # The loaders of Windows XP SP2 and SP3 take trustInfo in the asm.v2 namespace; Vista and
    # later read it there too.
    try:
        root = ElementTree.fromstring(manifest)
        if root.tag != ASM_V1 + "assembly" or root.get("manifestVersion") != "1.0":
            faults.append("the manifest is no asm.v1 assembly of manifestVersion 1.0")
        # Every manifest needs its identity, and XP's loader looks for it first.
        identity = next(iter(root), None)
        if identity is None or identity.tag != ASM_V1 + "assemblyIdentity":
            faults.append("the manifest's first element is no assemblyIdentity")
        else:
            wanted = {"type": "win32", "name": os.path.splitext(os.path.basename(path))[0],
                      "version": ".".join(map(str, parts)),
                      "processorArchitecture": ARCHITECTURE.get(pe.FILE_HEADER.Machine)}
            for key, value in wanted.items():
                if identity.get(key) != value:
                    faults.append("assemblyIdentity %s is %r, not %r"
                                  % (key, identity.get(key), value))
        if root.find("{urn:schemas-microsoft-com:asm.v2}trustInfo") is None:
            faults.append("no trustInfo in the asm.v2 namespace, which XP's loader reads")
    except ElementTree.ParseError as error:
        faults.append("the manifest is no XML: %s" % error)
    elements = re.sub(rb"<!--.*?-->", b"", manifest, flags=re.S)
    for setting in (b"activeCodePage", b"longPathAware"):
        if setting in elements:
            faults.append("the manifest sets %s" % setting.decode())
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    wanted = {"FileVersion": version, "ProductVersion": version,
              "OriginalFilename": os.path.basename(path)}
    for key, value in wanted.items():
        if strings.get(key) != value:
            faults.append("%s is %r, not %r" % (key, strings.get(key), value))
    if not strings.get("FileDescription") or not strings.get("ProductName"):
        faults.append("no FileDescription or ProductName")
    # The fixed part, which Windows' file properties show first: the same version, as numbers.
    fixed = getattr(pe, "VS_FIXEDFILEINFO", [])
    for field in ("FileVersion", "ProductVersion"):
        numbers = None
        if fixed:
            high, low = getattr(fixed[0], field + "MS"), getattr(fixed[0], field + "LS")
            numbers = [high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF]
        if numbers != parts:
            faults.append("the fixed %s is %s, not %s" % (field, numbers, parts))
    return faults


def main():
    version, paths = sys.argv[1], sys.argv[2:]
    status = 0
    for path in paths:
        faults = check(path, version)
        if faults:
            print("%s: %s" % (path, "; ".join(faults)))
            status = 1
        else:
            print("%s: manifest of its name and processor, asInvoker, version %s"
                  % (os.path.basename(path), version))
    return status


if __name__ == "__main__":
    sys.exit(main())
