"""Writes the ZIP archives the installer tests extract, good and hostile.

usage: make_zips.py OUT_DIR OUTSIDE_DIR
OUTSIDE_DIR is a folder outside every extraction folder: hostile entries aim at it.
The build runs this once; the archives' names are listed in CMakeLists.txt.
"""
import os
import sys
import warnings
import zipfile

# symlink_replaced.zip holds one name twice on purpose.
warnings.filterwarnings("ignore", "Duplicate name")

out, outside = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)


def special(name, mode, data=""):
    """An entry whose unix mode gives its kind: link, device, FIFO, socket."""
    info = zipfile.ZipInfo(name)
    info.create_system = 3  # unix, so the mode below is read
    info.external_attr = (mode << 16)
    return info, data


def symlink(name, target):
    return special(name, 0o120777, target)


def write(name, entries):
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z:
        for name_or_info, data in entries:
            z.writestr(name_or_info, data)


write("setup.zip", [("readme.txt", "đọc tôi"), ("sub/inner.msi", "\xd0\xcf"), ("PELRO-setup.exe", "MZ setup")])
write("package.zip", [("notes.txt", "x"), ("PELRO.msi", "\xd0\xcf package")])
write("no_installer.zip", [("SETUP.EXE", "MZ"), ("Pkg.Msi", "x"), ("sub/deep.exe", "MZ"), (".exe", "MZ")])
write("dotdot.zip", [("ok.txt", "fine"), ("../evil.exe", "MZ evil")])
write("nested_dotdot.zip", [("a/../../evil.exe", "MZ evil")])
write("absolute.zip", [(os.path.join(outside, "evil.exe"), "MZ evil")])
write("symlink_dir.zip", [symlink("link", outside), ("link/evil.exe", "MZ evil")])
write("symlink_relative.zip", [symlink("up", ".."), ("up/evil.exe", "MZ evil")])
write("symlink_replaced.zip", [symlink("setup.exe", os.path.join(outside, "victim.txt")), ("setup.exe", "MZ replaced")])
# A link named like an installer, pointing at a shell.
write("symlink_installer.zip", [("readme.txt", "x"), symlink("setup.exe", "/bin/sh")])
write("char_device.zip", [special("setup.exe", 0o020644)])
write("block_device.zip", [special("disk", 0o060644)])
# libarchive's ZIP reader reads a FIFO's mode as a regular file's.
write("fifo.zip", [("PELRO-setup.exe", "MZ setup"), special("pipe", 0o010644)])
write("socket.zip", [special("sock", 0o140644)])
# Windows path forms: on Windows each of these leaves the extraction folder.
write("drive.zip", [("C:\\evil.exe", "MZ evil")])
write("drive_relative.zip", [("C:evil.exe", "MZ evil")])
write("unc.zip", [("\\\\host\\share\\evil.exe", "MZ evil")])
write("device_path.zip", [("\\\\?\\C:\\evil.exe", "MZ evil")])
write("backslash_dotdot.zip", [("..\\evil.exe", "MZ evil")])

with open(os.path.join(out, "garbage.zip"), "wb") as f:
    f.write(b"PK\x03\x04" + b"\xff" * 60)
