"""Writes the ZIP archives the installer tests extract, good and hostile.

usage: make_zips.py OUT_DIR OUTSIDE_DIR
OUTSIDE_DIR is a folder outside every extraction folder: hostile entries aim at it.
"""
import os
import sys
import warnings
import zipfile

# symlink_replaced.zip holds one name twice on purpose.
warnings.filterwarnings("ignore", "Duplicate name")

out, outside = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)


def symlink(name, target):
    info = zipfile.ZipInfo(name)
    info.create_system = 3  # unix, so the mode below is read
    info.external_attr = (0o120777 << 16)
    return info, target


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

with open(os.path.join(out, "garbage.zip"), "wb") as f:
    f.write(b"PK\x03\x04" + b"\xff" * 60)
