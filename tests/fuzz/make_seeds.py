#!/usr/bin/env python3
"""Makes the seed inputs of the fuzz targets' corpus (tests/fuzz/corpus/NAME/seed-*): small
archives written by Python's zipfile, bsdtar, 7-Zip and our own quillbox-zip, and what the
other targets make of them. Inputs that found faults sit beside the seeds (fault-*) and are
never made again here.

usage: make_seeds.py BUILD    (BUILD holds quillbox-zip and the build's CMakeCache.txt,
                               whose archive password the encrypted seeds use)
"""
import io
import os
import re
import struct
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
TEXT = b"".join(b"line %02d of a member that deflates well\n" % i for i in range(24))
FILES = {"top.txt": TEXT, "dir/bin.dat": bytes(range(256)), "dir/empty": b""}


def archive_password(build):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        return re.search(r"^QUILLBOX_ARCHIVE_PASSWORD:STRING=(.*)$", cache.read(), re.M).group(1)


def python_archives():
    def make(**options):
        out = io.BytesIO()
        comment = options.pop("comment", b"")
        with zipfile.ZipFile(out, "w", **options) as archive:
            archive.writestr("dir/", b"")
            for name, data in FILES.items():
                archive.writestr(name, data)
            archive.comment = comment
        return out.getvalue()

    zip64 = io.BytesIO()
    with zipfile.ZipFile(zip64, "w", zipfile.ZIP_DEFLATED) as archive:
        with archive.open("big-header.txt", "w", force_zip64=True) as member:
            member.write(TEXT)
        archive.writestr("n\u00e4me.txt", b"a UTF-8 name\n")
    return {
        "python-stored.zip": make(),
        "python-deflated.zip": make(compression=zipfile.ZIP_DEFLATED),
        "python-comment.zip": make(compression=zipfile.ZIP_DEFLATED, comment=b"a comment"),
        "python-zip64.zip": zip64.getvalue(),
        "empty.zip": b"PK\x05\x06" + bytes(18),
    }


def tool_archives(build, scratch):
    tree = os.path.join(scratch, "tree")
    for name, data in FILES.items():
        os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
        with open(os.path.join(tree, name), "wb") as f:
            f.write(data)
    os.utime(os.path.join(tree, "top.txt"), (1600000000, 1600000000))
    password = archive_password(build)
    ours = os.path.join(os.path.abspath(build), "quillbox-zip")
    commands = {
        "bsdtar.zip": ["bsdtar", "--format", "zip", "-cf", "{out}", "top.txt", "dir"],
        "bsdtar-encrypted.zip": ["bsdtar", "--format", "zip", "--options",
                                 "zip:encryption=zipcrypt", "--passphrase", password, "-cf",
                                 "{out}", "top.txt", "dir"],
        "7zz.zip": ["7zz", "a", "-tzip", "-bd", "{out}", "top.txt", "dir"],
        "7zz-encrypted.zip": ["7zz", "a", "-tzip", "-bd", "-mem=ZipCrypto", "-p" + password,
                              "{out}", "top.txt", "dir"],
        "quillbox-zip.zip": [ours, "-q", "-r", "{out}", "top.txt", "dir"],
        "quillbox-zip-encrypted.zip": [ours, "-q", "-r", "-e", "{out}", "top.txt", "dir"],
    }
    made = {}
    for name, command in commands.items():
        out = os.path.join(scratch, name)
        subprocess.run([word.replace("{out}", out) for word in command], cwd=tree, check=True,
                       stdout=subprocess.DEVNULL)
        with open(out, "rb") as f:
            made[name] = f.read()
    return made


def member_inputs(archive):
    """The member reader's inputs: each member's index fields, then the archive."""
    inputs = {}
    with zipfile.ZipFile(io.BytesIO(archive)) as opened:
        for number, member in enumerate(opened.infolist()):
            if member.header_offset > 0xFFFF or member.is_dir():
                continue
            fields = struct.pack("<HIIIHH2x", member.header_offset, member.compress_size,
                                 member.file_size, member.CRC, member.flag_bits,
                                 member.compress_type)
            inputs[number] = fields + archive
    return inputs


def extra_field_inputs(archive):
    """The extra-field inputs: each central and local extra field of the archive, after a
    mode byte that asks for both Zip64 sizes (and the central form for a central field)."""
    inputs = {}
    with zipfile.ZipFile(io.BytesIO(archive)) as opened:
        for number, member in enumerate(opened.infolist()):
            local = archive[member.header_offset:member.header_offset + 30]
            name_length, extra_length = struct.unpack("<HH", local[26:30])
            start = member.header_offset + 30 + name_length
            inputs["central-%d" % number] = bytes([16 | 3]) + member.extra
            inputs["local-%d" % number] = bytes([3]) + archive[start:start + extra_length]
    return {name: data for name, data in inputs.items() if len(data) > 1}


def archiver_runs(archives):
    """The archiver's inputs: a byte that picks the run (archive_cli_fuzz.cpp), then its
    archive, names or patterns."""
    runs = {"names": b"\x02a.txt\ndir/b.c\nmissing.txt\ndir\n",
            "patterns": b"\x03*.c\ndir/*\na.txt\n"}
    for name in ("python-deflated.zip", "python-zip64.zip", "bsdtar.zip", "7zz.zip",
                 "quillbox-zip.zip"):
        stem = name[:-len(".zip")]
        runs["list-" + stem] = b"\x00" + archives[name]
        runs["fix-" + stem] = b"\x01" + archives[name]
    return runs


def repair_runs(archives):
    """The repair target's inputs: a byte that picks the run, two that divide a split set
    (archiver_repair_fuzz.cpp), then the archive, whole or without its central directory."""
    runs = {}
    for name in ("python-deflated.zip", "python-zip64.zip", "bsdtar.zip", "7zz.zip",
                 "quillbox-zip.zip"):
        stem = name[:-len(".zip")]
        archive = archives[name]
        with zipfile.ZipFile(io.BytesIO(archive)) as opened:
            entries_end = opened.start_dir
        middle = struct.pack("<H", len(archive) // 2)
        runs["salvage-" + stem] = b"\x00\0\0" + archive
        runs["salvage-cut-" + stem] = b"\x00\0\0" + archive[:entries_end]
        runs["salvage-split-" + stem] = b"\x01" + middle + archive
        runs["copy-" + stem] = b"\x02\0\0" + archive
        runs["update-" + stem] = b"\x03\0\0" + archive
    return runs


def write_seeds(target, seeds):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        if old.startswith("seed-"):
            os.remove(os.path.join(folder, old))
    for name, data in seeds.items():
        with open(os.path.join(folder, "seed-" + name), "wb") as f:
            f.write(data)


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    with tempfile.TemporaryDirectory() as scratch:
        archives = python_archives()
        archives.update(tool_archives(sys.argv[1], scratch))
    write_seeds("zvfs_archive", archives)
    members, extras = {}, {}
    for name, archive in archives.items():
        stem = name[:-len(".zip")]
        for number, data in member_inputs(archive).items():
            members["%s-%d" % (stem, number)] = data
        for kind, data in extra_field_inputs(archive).items():
            extras["%s-%s" % (stem, kind)] = data
    write_seeds("zvfs_member", members)
    write_seeds("extra_fields", extras)
    write_seeds("archiver_cli", archiver_runs(archives))
    write_seeds("archiver_repair", repair_runs(archives))


if __name__ == "__main__":
    main()
