#!/usr/bin/env python3
"""Reads the Windows executable back and checks what it must carry.

    python3 scripts/check-windows-exe.py build-win/qx-eme-logbook.exe

- a 64-bit PE of the GUI subsystem (objdump's headers), importing no winmm
  (timeBeginPeriod is looked up at run time);
- one icon group of five 32-bit PNG images of 16, 32, 48, 64 and 256 pixels;
- one application manifest, version 1.0.0.0, dpiAware true.

The resources are taken out with windres into a .res file and parsed here,
so what is checked is what the loader and the shell will find.
"""
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

TOOL = "x86_64-w64-mingw32-"
RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24

passed = failed = 0


def check(ok, what, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print("ok      " + what)
    else:
        failed += 1
        print("FAILED  " + what + (": " + detail if detail else ""))


def read_res(path):
    """Yields (type, name, data) of every resource in a .res file."""
    blob = open(path, "rb").read()
    pos = 0

    def ident(at):
        if struct.unpack_from("<H", blob, at)[0] == 0xFFFF:
            return struct.unpack_from("<H", blob, at + 2)[0], at + 4
        end = at
        while struct.unpack_from("<H", blob, end)[0] != 0:
            end += 2
        return blob[at:end].decode("utf-16-le"), end + 2

    while pos + 8 <= len(blob):
        size, header = struct.unpack_from("<II", blob, pos)
        kind, at = ident(pos + 8)
        name, at = ident(at)
        data = blob[pos + header:pos + header + size]
        if size:
            yield kind, name, data
        pos = (pos + header + size + 3) & ~3


def png_header(data):
    """(width, height, bit depth, colour type) of a PNG, or None."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    w, h, depth, colour = struct.unpack_from(">IIBB", data, 16)
    return w, h, depth, colour


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    exe = sys.argv[1]

    headers = subprocess.run([TOOL + "objdump", "-p", exe], capture_output=True, text=True)
    check(headers.returncode == 0, "objdump reads the executable", headers.stderr.strip())
    text = headers.stdout
    check("(PE32+)" in text, "a 64-bit PE (PE32+)")
    check(any(l.split()[:1] == ["Subsystem"] and "(Windows GUI)" in l for l in text.splitlines()),
          "GUI subsystem: no console window opens")
    dlls = sorted({l.split(":", 1)[1].strip().lower() for l in text.splitlines() if "DLL Name:" in l})
    check("winmm.dll" not in dlls, "winmm is not imported (loaded by name on first use)", ", ".join(dlls))
    allowed = {"kernel32.dll", "msvcrt.dll", "ws2_32.dll", "mswsock.dll", "advapi32.dll", "user32.dll",
               "shell32.dll"}
    check(set(dlls) <= allowed, "only system DLLs are imported (static build)", ", ".join(dlls))

    with tempfile.TemporaryDirectory() as tmp:
        res = os.path.join(tmp, "exe.res")
        out = subprocess.run([TOOL + "windres", "-i", exe, "-O", "res", "-o", res], capture_output=True,
                             text=True)
        check(out.returncode == 0, "windres reads the resources back", out.stderr.strip())
        resources = list(read_res(res)) if out.returncode == 0 else []

    icons = {name: data for kind, name, data in resources if kind == RT_ICON}
    groups = [data for kind, name, data in resources if kind == RT_GROUP_ICON]
    check(len(groups) == 1, "one icon group", "%d found" % len(groups))
    if groups:
        g = groups[0]
        _, kind, count = struct.unpack_from("<HHH", g, 0)
        entries = [struct.unpack_from("<BBBBHHIH", g, 6 + 14 * i) for i in range(count)]
        sizes = sorted(256 if e[0] == 0 else e[0] for e in entries)
        check(kind == 1 and sizes == [16, 32, 48, 64, 256], "the group holds 16, 32, 48, 64 and 256 px",
              str(sizes))
        check(all(e[5] == 32 for e in entries), "every entry is 32 bits per pixel")
        for w, h, _, _, _, bits, length, icon_id in entries:
            size = 256 if w == 0 else w
            data = icons.get(icon_id, b"")
            hdr = png_header(data)
            check(len(data) == length and hdr == (size, size, 8, 6),
                  "%d px image is an RGBA PNG of that size" % size, repr(hdr))

    manifests = [(name, data) for kind, name, data in resources if kind == RT_MANIFEST]
    check(len(manifests) == 1 and manifests[0][0] == 1, "one application manifest, resource 1",
          repr([m[0] for m in manifests]))
    if manifests:
        root = ET.fromstring(manifests[0][1])
        ns = {"a": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
              "ws": "http://schemas.microsoft.com/SMI/2005/WindowsSettings"}
        ident = root.find("a:assemblyIdentity", ns)
        check(ident is not None and ident.get("version") == "1.0.0.0", "manifest version 1.0.0.0")
        dpi = root.find("v3:application/v3:windowsSettings/ws:dpiAware", ns)
        check(dpi is not None and dpi.text.strip().lower() == "true", "manifest declares dpiAware true")

    print("exe: %d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
