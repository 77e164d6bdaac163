#!/usr/bin/env python3
"""Damage sweep: reads damaged variants of archives that hold archives with
several builds of bench_zipextract and shows where the first build reads worse
than the others.

Use:
  bench/zipsweep/sweep.py --build new=build/bench/zipextract/bench_zipextract \\
      --build old=/work/builds/build-7e00f3a/bench/zipextract/bench_zipextract \\
      [--family NAME,...] [--only SUBSTRING] [--match REGEX] [--sample K]
      [--seeds N] [--keep DIR] [--differ FILE] [--short FILE] [--cache DIR]
      [--jobs 6] [--timeout 60] [--chunk 100]
  bench/zipsweep/sweep.py --machine --build new=... --build old=...
  bench/zipsweep/sweep.py --list [--family ...] [--only SUBSTRING]   (names only)

The first --build is the one under judgement.  Needs zip, 7zz and bsdtar on
PATH.  Each build reads in batch mode (bench_zipextract batch LISTFILE): one
process per build takes the reads of --chunk variants.  When a process dies
or gives no result line for --timeout seconds, each read of the chunk that
got none is made again in a process of its own, so that a crash or a read
that hangs fails that read alone.

Results are kept in a cache (--cache, default ~/.cache/quorvex/zipsweep): one
SQLite file per build, named by the hash of the build's executable, holding
each read by the hash of the variant file's bytes and the mode of the read
(an extract names the user's file it finds in place).  A build is read only
where the cache lacks its result, so that adding a new build reads with that
build alone.  A read that ran out of time is not kept.  The default programs
put in front of archives are copied into the cache the first time (stubs/;
our own program stripped of its debug information), so that later sweeps
make the same bytes; remove the copies to take newer ones.  --stub-program NAME=PATH names others instead (copied when the sweep
starts).

Variants come in families (--family, default all; a variant's name is
BASE/DAMAGE, and --only and --match choose by name):
  classic  bases made with Info-ZIP zip (plain, -0, to a pipe, behind a stub,
           zip -A), 7zz, bsdtar and python's zipfile (stored, deflated, to a
           pipe, zip64 local headers).  Each holds an inner archive first, in
           the middle or last, and two hold one two levels deep.  Further
           bases put the real programs in front (prog-NAME-cat and -A, as
           `cat program archive.zip` and after `zip -A`).  Each base gets the
           usual damages below.
  nest     nest-PREFIX-WHERE-DEPTH: an archive in a stored entry, first,
           middle or last, one or two levels deep, its bytes at offset 0
           (bare), after a `#!/usr/bin/env python3` line (sh), after 3 KiB of
           a program's head (elf3k) or after 64 KiB of it with its offsets
           moved by zip -A (elf64k); the head is python3's real binary.  Each
           gets the usual damages.
  bits     bitsN-WRITER: bases of 3 entries (zip; zip to a pipe, with
           descriptors of 16 bytes; the same with descriptors of 12 bytes;
           bsdtar with descriptors of 24 bytes and zip64 records), of 20
           (zip -fz: zip64 fields and records) and of 300 (zip), each with an
           archive inside.  Every bit of every record's fixed part is flipped
           (of the 300-entry base: the records of the first, a middle and the
           last entry, of the one holding the archive and of the one after
           it, and the end records), each flip with the directory intact and,
           where the flip survives, with it halved, zeroed and cut off.
  cut64    every base of the families above cut at 64 points, and a copy of
           the part before each point put in front of the whole file.
  seed     seedNNNNN: --seeds N (default 3000) bases drawn from their
           number (entry count, sizes and contents, stored, deflated or
           mixed, zip, 7zz, python or bsdtar, a stub or not, zip64 or not,
           descriptors or not, an archive inside or not), each with 2-4
           damages drawn from the same number among all of the above.  A
           seed's base is made once and kept in the cache (seeds-HASH/, HASH
           of the code that makes them).
  transfer the damage that transfers and disks make, on 13 bases tr-NAME:
           zip -6 of 20 and of 300 files (text with LF and with CRLF), zip -6
           with an archive inside, zip -0 of stored and deflated jars, a zip
           -A self-extractor (8 KiB of a program in front), zip -fz of 40
           files, 7zz -p with AES-256 and with ZipCrypto, zip -e, 7zz, zip
           to a pipe, and a shell script (sfx-sh) or 16 KiB of a real
           program (sfx-elf) put with cat in front of a zip -0 whose first
           entry holds an archive behind a `#!` line or 3 KiB of the
           program.  The encrypted ones are read with --password
           (TRANSFER_PASSWORD).  Some writers salt each archive anew, so the
           bases are made once and kept in the cache (transfer-HASH/, with
           what each holds in NAME.json); they get no cut64 variants.
 The ten families below are kept so too (FAMILY-HASH/), with no cut64
 variants; their encrypted bases are read with TRANSFER_PASSWORD:
  dirzero  dz-zipr-300 (zip -r of 300 small files in 12 folders and an
           archive, with zip's extra fields and the folders' own entries)
           and dz-7zz-20, dz-py64-20 (zip64 end records), dz-bsdtar-20
           (descriptors) and dz-zipfz-20 (zip64 fields and end records), of
           20 entries one of which holds an archive: a zeroed block of 64 B,
           512 B or 4 KiB ending at each byte of the first, a middle and the
           last central header and of the end record, and the file zeroed
           from each byte of the end records on.
  enccut   ecut-METHOD-N: 7zz -p with AES-256, AES-128 and ZipCrypto, of 3,
           12 and 40 entries (the larger two hold an archive), cut inside
           central headers (each byte of the extra field, the fixed part's
           fields, the name) and at each byte of the end record.
  streamdoc sd-WRITER-KIND-WHERE: bsdtar (stored) and python's zipfile to a
           pipe (stored), each entry followed by a descriptor, with a
           document (report.docx) or a jar (app.jar) that python's zipfile
           made, first, in the middle or last; and sd-zip0-jar40, a zip -0 of
           a jar, 40 files and a zip -6 archive.  Each cut inside the entries
           holding archives (48 points, and at and in each record signature
           of the archive held and at the descriptor) and at 24 points of the
           file; every LF made CRLF, alone and before a quarter of those
           cuts.
  encclaim eclaim-...: 7zz -p with AES-256 and ZipCrypto, deflated and
           stored, of 10 entries one of which holds an archive and of 9
           without, and zip -e of 10: each local header's compressed size
           made 64 KiB or 16 MiB larger, alone, with the directory and the
           end record zeroed and with them cut off.
  frontcopy fc-...: a shell script (sh) or 3, 8 or 16 KiB of a program's
           head (elf) in front of zip -6, 7zz, python to a pipe, zip, zip -A
           and a zip -0 whose first entry holds an archive behind 3 KiB of
           the program: the first K bytes in front of the whole file, K at
           fixed sizes (2,965 among them), at 48 points, at each local
           header, 1 and 30 bytes into it, halfway through the archive held,
           at the directory's start, halfway through it and inside the end
           record.  All is there, so that both modes should read every entry.
  twosector ts-WRITER-40, ts-elf3k-WRITER-40, ts-sh-WRITER-40: zip, zip -0,
           7zz, python and bsdtar archives of 40 entries, one holding an
           archive; each again behind 3 KiB of a program's head (elf3k), and
           zip's and 7zz's behind a shell script (sh), put in front with cat
           so that the offsets do not count them: two bad sectors, a field of
           the end record zeroed (both counts, the count on this disk, all
           after the signature, the directory's offset, its size) with a
           block of 64 or 512 zeros ending at byte 0, 4, 10, 20, 30 or 42, in
           the name or at the last byte of the first, 5th, 20th, 35th and
           last central header.
  crlfstore cs-WRITER-KIND-WHERE-N, cs-WRITER-DOC+TAIL-N: store-only archives
           (zip -0, 7zz -mx0, python) of 3 and 40 entries holding an epub, a
           jar, a document (as python's zipfile writes them for their
           programs), a zip or an app package by 7zz, first, in the middle or
           last, or a document first and a zip or package last (each name
           led by its place, as 7zz sorts them): every LF made CRLF, only the
           LFs without a CR before them, and the copy converted again.
  samename sn-WRITER-INNER-LAYOUT: store-only archives (7zz -mx0, zip -0,
           python) whose first entry is an archive by bsdtar or python,
           deflated or stored, holding a readme.txt of its own, the outer
           readme.txt right after it (3 and 12 entries) or 7th of 12: that
           local header's CRC or compressed size 4,096 or 1 larger, its
           name's length 0 or one more, a bit of its name flipped or its
           signature changed, with the directory intact, zeroed and cut off.
  foreign  fx-WRITER: archives of 97 entries and about 300 KiB (zip -r, zip
           -fz, python, 7zz, zip -P), one holding an archive: an aligned
           block of 512 B, 4 KiB or 64 KiB (holding the first, a middle or
           the holder's local header, the last entry's data, the directory's
           start or middle, or the end record) replaced by random bytes,
           text, the same block of an unrelated archive (fx-other) or of a
           later version (fx-WRITER-later: the same names, other contents,
           the same writer), or by the block before it; the blocks from the
           end record's on replaced by an unrelated archive's end (its
           directory and end record: fx-other's, or all of fx-otherend, a
           small one encrypted with another password); two blocks swapped,
           at the directory's start, wholly in it and in the data.  The
           later versions and the unrelated archives get no variants of
           their own.
  cutfront cf-WRITER-20: archives of 20 entries, one holding an archive
           (python, zip, 7zz, bsdtar), each behind another archive cut
           inside its last entry of 400 KB (a download resumed into the
           wrong file, two files joined after a failed copy): the other
           archive by python (stored and deflated), zip or 7zz -mx0
           (cf-front-WRITER, no bases of their own), cut so that its last
           entry's stated end falls in the first entry's data, a middle
           entry's data or the last entry's data of the archive behind, at
           its directory's start, 10 bytes into it, inside a header halfway
           through it, or inside its end record.  The archive behind stands
           whole, so that both modes should read every entry; the entries
           of the archive in front, read with their bytes, count neither as
           right nor as wrong.
Damage names:
  Ln.FIELD+d / Cn.FIELD+d / E.FIELD+d  a field of the n-th local header (in
      the directory's order), central header or the end record moved by d
      (Ln.z64size/z64csize: the sizes in a local zip64 field)
  Ln.sig, Cn.sig                 one signature byte flipped
  R.bitB.K                       bit K of byte B of record R flipped: Ln local
      header, Dn descriptor, Cn central header, E end record, E64 zip64 end
      record, E64L its locator
  dirzero, dircut, dirhalf       from the directory's start to the end of the
      file zeroed; the file cut at the directory's start; cut halfway
      through the directory
  endremoved, cutP               the end record deleted; the file cut at P %
  cut64.K, cut64.K+whole         the file cut at K/65 of its size; that part
      in front of the whole file
  A+B                            both damages
  frontcutNN, frontcut-dirNN     a copy of the first bytes in front of the
      whole file, cut at NN/21 of the file or of its directory
  countC+Cn.offset-past/-intodata  the count set to C and the n-th central
      header's offset past the end or into its entry's data
  zeros64k-end, cut60+zeros      zeros after the end; the file cut at 60 %
      and filled up with zeros to its size
  zeros4k@Ln, Ln.zeroed          4 KiB of zeros before the n-th local header;
      the header with its name and extra field zeroed
 and of the transfer family (Ln is one of the first, the 4th, the first
 holding an archive, a middle and the last entry):
  lf2crlf, crlf2lf               every LF made CRLF, every CRLF made LF (a
      text-mode transfer; crlf2lf only where the base holds a CRLF)
  sector512.K, sector4k.K        the K-th 512-byte or 4 KiB sector zeroed:
      every one up to 12 sectors, else 6 spread over the file and those
      holding the local headers above, the directory's start and the end
  sector512@Ln.csize, sector4k@L0.csize  as many zeros from a local header's
      compressed size on (the 4th and the first holding an archive; the
      first), where no sector boundary need fall
  removedN@AT, doubledN@AT       N = 1, 100 or 4096 bytes removed or written
      twice (a lost or resumed download): removed at 25%, inside the local
      header of the first entry holding an archive and of the middle one
      (in its zip64 sizes, else its extra field or name: Ln) and halfway
      through the directory (dir); doubled at 50%, inside the holder's
      header and in the directory
  cutpadP, cutpad-dir, cutpad-Ln.data  the file cut at 30 or 70 % of its
      size, at the directory's start or halfway through the holder's data,
      and padded with zeros back to its size
  cat-self, cat-after-other      the archive twice (`cat a.zip a.zip`); a
      small other archive in front (`cat other.zip a.zip`)
  splitcat                       zip -s 64k of the same files, its parts
      joined with cat (a.z01 ... a.zip): spanning signature in front, offsets
      of each part's own (where the base spans more than one part)
  D+FIELD=HEX, D+dircut, D+dirzero  lf2crlf, crlf2lf, sector512@L3.csize,
      removed1@Ln (the holder), doubled100@50%, cutpad70, cat-self and
      splitcat, each after a field of a local or central header or of the
      end record set to a random value (drawn from the base's name), and
      after the directory cut or zeroed
  A damage whose bytes are the base's or an earlier variant's is left out.
 and of the ten kept families:
  zeroS@Cn+o, zeroS@E+o          S = 64, 512 or 4k bytes zeroed, the last of
      them byte o of the n-th central header or of the end record
  zeroend@R+o                    zeroed from byte o of R (E, E64, E64L) to
      the end of the file
  cut@Cn+o, cut@E+o, cut@Ln+o    the file cut at byte o of the n-th central
      header, the end record, or the n-th entry's local record (which holds
      an archive); cutKKof25 at KK/25 of the file
  lf2crlf+cut@...                every LF made CRLF, then cut where the
      converted file has the byte that the cut names
  Ln.csize+0x10000, Ln.csize+0x1000000 (+dirzero, +dircut)  the n-th local
      header's compressed size that much larger
  frontK+whole                   the first K bytes in front of the whole file
  zeroS@Cn+o+E.FIELD0            the zeros above and a field of the end record
      zeroed (counts, diskcount, aftersig, diroffset, dirsize)
  lf2crlf-bare, lf2crlf-twice    only the LFs with no CR before them made
      CRLF; every LF made CRLF twice over
  Ln.name.bitB.K, Ln.nlen=0      bit K of byte B of the name flipped; the
      name's length set to 0
  KINDS.B(REGION)                the B-th block of size S (512, 4k, 64k)
      replaced: KIND random, text, other (fx-other's block), later (the
      later version's block) or repeat (the block before it written over
      it); REGION the record it holds (Ln, Ln.data, dir, dirmid, E)
  otherendS, otherendencS        from the block holding the end record on,
      as much of the end of fx-other, or of the small fx-otherend (encrypted)
  swapdirS.A, swapdataS.A.B      blocks A and A+1 (at the directory's start,
      or the first two wholly in it), or A and B, swapped
  FRONT@REGION                   the archive cf-front-FRONT cut where its
      last entry's stated end falls in REGION of the base (Ln.data, dir,
      dir+10, dirmid, E+10) and put in front of it
--keep DIR keeps the bases and variant files to reproduce a read by hand.

Every variant is extracted in both modes (default and --assume-damaged) into a
fresh folder that already holds a user's file named like an inner archive's
entry, and tested in both modes.  An extract read counts: outer entries written
with their bytes; inner files (a file named like an entry of an archive held,
at any depth, including the user's file when its bytes changed); the user's
file replaced; wrong files (an outer name with other bytes, or a name that is
no entry's).  A test read counts its verdict; "test OK with an entry lost" is a
test that passed where the extract in the same mode got fewer entries right
than the base has.  A read that runs over --timeout seconds, or whose process
dies of a signal, fails: no entry right, the test not passed; both are
counted.  The report gives the counts of each build, overall and by family,
and lists the reads that failed so, those where the first build's test passed
while its extract lost an entry, and those where the first build is worse
than another (--differ FILE: every read where the builds differ).

The builds compared with each other miss what they all lose, so each is also
measured against what survives in the file: an outer entry is recoverable
where its whole local record (header, name, extra field, data and any
descriptor, as the undamaged base has them) stands byte for byte in the
variant, found where the base has it, where bytes added or taken in front
moved it, or anywhere.  An entry that holds an archive is one entry.  The
report gives, per family and build, the recoverable entries, those that the
extract did not get right in each mode and the share it did, and lists the
first build's reads that left recoverable entries unread, the worst of each
family first: in the damaged mode, and in both for frontcopy, whose variants
hold the whole archive, and for cutfront (--short FILE: every build's).  Finding them costs
less than hashing the variant, so the counts are not cached.

--machine finds the zip-format files under --roots (default /usr, /root, /opt;
a local header at 0 or an end record in the last 64 KiB + 22 bytes; at most
200 MB), tests each with every build in the default mode and lists the files
whose verdicts differ.
"""

import argparse
import collections
import hashlib
import inspect
import io
import json
import multiprocessing
import os
import random
import re
import select
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import zipfile
import zlib

LOCAL_SIG = b"PK\x03\x04"
CENTRAL_SIG = b"PK\x01\x02"
END_SIG = b"PK\x05\x06"
Z64_END_SIG = b"PK\x06\x06"
Z64_LOCATOR_SIG = b"PK\x06\x07"
DESCRIPTOR_SIG = b"PK\x07\x08"
USER_BYTES = b"the user's own file, which no archive should replace\n"
DELTAS = (-1, 1, 16, 4096)
FIXED_TIME = (2024, 3, 1, 12, 0, 0)
FIXED_EPOCH = 1709294400
SHEBANG = b"#!/usr/bin/env python3\n"
FAMILIES = ("classic", "nest", "bits", "cut64", "seed", "transfer", "dirzero", "enccut", "streamdoc", "encclaim",
            "frontcopy", "twosector", "crlfstore", "samename", "foreign", "cutfront")
# the password of the transfer family's encrypted bases, passed to every read
TRANSFER_PASSWORD = "sweep-secret"

# --------------------------------------------------------------------------
# Base archives


def _text(rng, words):
    vocab = ("archive entry header offset record stream folder program user "
             "bytes length signature directory local central damage read").split()
    lines = [" ".join(rng.choice(vocab) for _ in range(12)) for _ in range(words // 12 + 1)]
    return ("\n".join(lines) + "\n").encode()


def _no_signature_bytes(rng, n):
    data = bytearray(rng.getrandbits(8) for _ in range(n))
    for i in range(len(data) - 1):
        if data[i] == 0x50 and data[i + 1] == 0x4B:
            data[i + 1] = 0x4C
    return bytes(data)


def _random_bytes(rng, n):
    """n random bytes without "PK", quickly."""
    return rng.randbytes(n).replace(b"PK", b"PL")


def _write_tree(root, files):
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (FIXED_EPOCH, FIXED_EPOCH))


def _run(cmd, cwd, stdin=None):
    subprocess.run(cmd, cwd=cwd, input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


class _Unseekable:
    """A file object that can only be written, as a pipe is."""

    def __init__(self, f):
        self._f = f

    def write(self, b):
        return self._f.write(b)

    def flush(self):
        self._f.flush()


def _py_zip(path, files, order, method, pipe=False, zip64=False, stored=(), z64end=False, methods=None):
    """python's zipfile; an archive is stored whatever method the rest gets,
    as the archivers do, and so is every name in stored.  z64end writes the
    zip64 end records that zipfile otherwise keeps for large archives."""
    limit = zipfile.ZIP_FILECOUNT_LIMIT
    if z64end:
        zipfile.ZIP_FILECOUNT_LIMIT = 0
    try:
        with open(path, "wb") as raw:
            with zipfile.ZipFile(_Unseekable(raw) if pipe else raw, "w") as zf:
                for name in order:
                    info = zipfile.ZipInfo(name, FIXED_TIME)
                    own = (methods or {}).get(name, method)
                    info.compress_type = zipfile.ZIP_STORED if files[name][:4] == LOCAL_SIG or name in stored else own
                    with zf.open(info, "w", force_zip64=zip64) as w:
                        w.write(files[name])
    finally:
        zipfile.ZIP_FILECOUNT_LIMIT = limit


def _tar_of(files, order):
    """A tar of the files with their time alone, for bsdtar to turn into a zip
    archive: read from the disk it would keep each file's change time too,
    which no two sweeps share."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.USTAR_FORMAT) as tf:
        for name in order:
            ti = tarfile.TarInfo(name)
            ti.size, ti.mtime, ti.mode = len(files[name]), FIXED_EPOCH, 0o644
            tf.addfile(ti, io.BytesIO(files[name]))
    return buf.getvalue()


def _make_archive(tool, path, files, order, work):
    """Writes files in order to path with tool: ("py", method, flags...),
    ("zip", opts...), ("zip-pipe", opts...), ("7zz", opts...) or
    ("bsdtar", opts...)."""
    kind, *opts = tool
    out = os.path.abspath(path)
    if kind == "py":
        _py_zip(out, files, order, opts[0], pipe="pipe" in opts, zip64="zip64" in opts, z64end="z64end" in opts)
        return
    if kind == "bsdtar":
        _run(["bsdtar", "--format", "zip", *opts, "-cf", out, "@-"], work, _tar_of(files, order))
        return
    src = tempfile.mkdtemp(dir=work)
    _write_tree(src, files)
    if kind == "zip":
        _run(["zip", "-q", *opts, out, *order], src)
    elif kind == "zip-pipe":
        with open(out, "wb") as f:
            zipper = subprocess.Popen(["zip", "-q", *opts, "-", *order], cwd=src, stdout=subprocess.PIPE)
            cat = subprocess.Popen(["cat"], stdin=zipper.stdout, stdout=f)
            zipper.stdout.close()
            if cat.wait() or zipper.wait():
                raise RuntimeError("zip to a pipe failed")
    elif kind == "7zz":
        _run(["7zz", "a", "-tzip", *opts, out, *order], src)
    else:
        raise ValueError(tool)
    shutil.rmtree(src)


def _archive_bytes(tool, files, work, order=None):
    path = tempfile.mktemp(dir=work, suffix=".zip")
    _make_archive(tool, path, files, order or list(files), work)
    data = _read_file(path)
    os.remove(path)
    return data


def _made_in_place(make, tool, path, files, order, front, work):
    """Makes a base with make() beside path, puts what front names in front
    of it, and gives it its name only once it is whole."""
    make(tool, path + ".part", files, order, work)
    if front:
        data = _in_front(front[1], _read_file(path + ".part"), front[0], work)
        with open(path + ".part", "wb") as f:
            f.write(data)
    os.replace(path + ".part", path)


def _in_front(prefix, archive, how, work):
    """The archive behind prefix: as `cat` leaves it, or with its offsets
    moved by zip -A where zip does that right (it refuses some zip64 archives
    and moves the offsets of others out of range)."""
    data = prefix + archive
    if how == "zip-A" and prefix:
        path = tempfile.mktemp(dir=work, suffix=".zip")
        with open(path, "wb") as f:
            f.write(data)
        try:
            _run(["zip", "-q", "-A", path], work)
            moved = _read_file(path)
            with zipfile.ZipFile(io.BytesIO(moved)) as zf:
                if zf.testzip() is None:
                    data = moved
        except (subprocess.CalledProcessError, zipfile.BadZipFile, ValueError, OSError):
            pass
        os.remove(path)
    return data


def _descriptors_unsigned(data):
    """The archive with the signature taken off every data descriptor, the
    offsets after each moved to match (12-byte descriptors, as older writers
    made them)."""
    lay = Layout(data)
    cut = sorted(d["pos"] for d in lay.descriptors if d["signed"])
    if not cut:
        return data

    def moved(p):
        return p - 4 * sum(c < p for c in cut)

    out = bytearray()
    last = 0
    for c in cut:
        out += data[last:c]
        last = c + 4
    out += data[last:]
    shift = 4 * len(cut)
    for cp in lay.centrals:
        off = struct.unpack_from("<I", data, cp + 42)[0]
        struct.pack_into("<I", out, moved(cp) + 42, moved(off + lay.concat) - lay.concat)
    struct.pack_into("<I", out, moved(lay.end) + 16, lay.dir_start - shift - lay.concat)
    return bytes(out)


def build_bases(work, stub_programs, head):
    """Makes the bases of the classic, nest and bits families under
    work/bases; returns {name: (family, path)}."""
    D, S = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED
    rng = random.Random(52)
    outer = {
        "readme.txt": _text(rng, 300),
        "data.bin": bytes(rng.getrandbits(8) for _ in range(6000)),
        "notes.txt": _text(rng, 60),
        "docs/guide.txt": _text(rng, 150),
    }

    def archive(tool, files, order=None):
        return _archive_bytes(tool, files, work, order)

    inner_files = {"p1.txt": _text(rng, 80), "p2.txt": _text(rng, 40), "p3.bin": bytes(range(256)) * 8}
    inner_zip = archive(("zip",), inner_files)
    inner_py = archive(("py", D), inner_files)
    nest_files = {"n1.txt": _text(rng, 50), "inner.zip": inner_zip, "n2.txt": _text(rng, 30)}
    nest_zip = archive(("zip",), nest_files)
    nest_py = archive(("py", S), dict(nest_files, **{"inner.zip": inner_py}))
    jar_a = archive(("zip",), {"META-INF/MANIFEST.MF": b"Manifest-Version: 1.0\n\n",
                               "com/a/A.class": _no_signature_bytes(rng, 900)})
    jar_b = archive(("py", D), {"META-INF/MANIFEST.MF": b"Manifest-Version: 1.0\nCreated-By: b\n\n",
                                "com/b/B.class": _no_signature_bytes(rng, 700)})

    def with_inner(inner_name, inner_data, where, files=outer):
        order = list(files)
        order.insert({"first": 0, "middle": len(order) // 2, "last": len(order)}[where], inner_name)
        return dict(files, **{inner_name: inner_data}), order

    stub = _no_signature_bytes(rng, 4096)
    war = {"WEB-INF/lib/a.jar": jar_a, "index.html": _text(rng, 90), "WEB-INF/lib/b.jar": jar_b,
           "WEB-INF/web.xml": _text(rng, 40), "data.bin": outer["data.bin"]}
    recipes = [  # name, (files, order), tool, (how the stub goes in front, stub)
        ("zip-plain", with_inner("inner.zip", inner_zip, "middle"), ("zip",), None),
        ("zip-store", with_inner("inner.zip", inner_zip, "first"), ("zip", "-0"), None),
        ("zip-pipe", with_inner("inner.zip", inner_zip, "last"), ("zip-pipe",), None),
        ("zip-stub", with_inner("inner.zip", inner_zip, "last"), ("zip",), ("cat", stub)),
        ("zip-A-nest", with_inner("nest.zip", nest_zip, "middle"), ("zip",), ("zip-A", stub)),
        ("zip0-pyinner", with_inner("inner.zip", inner_py, "middle"), ("zip", "-0"), None),
        ("zip0-war", (war, list(war)), ("zip", "-0"), None),
        ("7zz", with_inner("inner.zip", inner_zip, "first"), ("7zz",), None),
        ("7zz-store", with_inner("inner.zip", inner_py, "last"), ("7zz", "-mx0"), None),
        ("bsdtar", with_inner("inner.zip", inner_zip, "middle"), ("bsdtar",), None),
        ("py-stored-nest", with_inner("nest.zip", nest_py, "last"), ("py", S), None),
        ("py-deflated", with_inner("inner.zip", inner_py, "first"), ("py", D), None),
        ("py-pipe", with_inner("inner.zip", inner_py, "middle"), ("py", D, "pipe"), None),
        ("py-zip64", with_inner("inner.zip", inner_py, "middle"), ("py", D, "zip64"), None),
    ]
    # each recipe gets its family and what is done to the archive after it
    recipes = [(n, "classic", *rest, None) for n, *rest in recipes]
    for prog, prog_path in stub_programs:
        prog_bytes = _read_file(prog_path)
        sfx = with_inner("inner.zip", inner_zip, "last")
        recipes.append((f"prog-{prog}-cat", "classic", sfx, ("zip",), ("cat", prog_bytes), None))
        recipes.append((f"prog-{prog}-A", "classic", sfx, ("zip",), ("zip-A", prog_bytes), None))

    # nest: an archive behind a prefix in a stored entry, one or two levels
    # deep; the writers of the outer archive take turns
    nrng = random.Random(61)
    prefixes = [("bare", b"", "cat", "inner.zip"), ("sh", SHEBANG, "cat", "app.pyz"),
                ("elf3k", head[:3 << 10], "cat", "tool.bin"), ("elf64k", head[:64 << 10], "zip-A", "setup.bin")]
    keep_suffixes = ("-n", ".zip:.pyz:.bin:.jar")
    turn = 0
    for pname, prefix, how, holder in prefixes:
        inner = _in_front(prefix, archive(("zip",), {"q1.txt": _text(nrng, 70), "q2.bin": _no_signature_bytes(nrng, 700),
                                                      "q3.txt": _text(nrng, 30)}), how, work)
        mid_files = {"m1.txt": _text(nrng, 40), holder: inner, "m2.txt": _text(nrng, 20)}
        mid = _in_front(prefix, archive(("zip", *keep_suffixes), mid_files), how, work)
        for depth, body in ((1, inner), (2, mid)):
            for where in ("first", "middle", "last"):
                tool = ("zip", *keep_suffixes) if turn % 2 == 0 else ("py-stored", holder)
                turn += 1
                recipes.append((f"nest-{pname}-{where}-{depth}", "nest", with_inner(holder, body, where), tool, None, None))

    # bits: bases of 3, 20 and 300 entries, with and without descriptors and
    # zip64 records
    brng = random.Random(73)

    def many(n):
        files = {}
        for k in range(n - 1):
            folder = f"d{k % 10}/" if n > 20 else ""
            files[f"{folder}f{k:03d}.txt"] = _text(brng, brng.randint(4, 160))
        return files

    three = {"readme.txt": _text(brng, 120), "data.bin": _no_signature_bytes(brng, 1500)}
    twenty, three_hundred = many(20), many(300)
    for n, files, at in ((3, three, 1), (20, twenty, 9), (300, three_hundred, 100)):
        order = list(files)
        order.insert(at, "inner.zip")
        files = dict(files, **{"inner.zip": inner_zip})
        writers = {3: [("zip", ("zip",), None), ("pipe", ("zip-pipe",), None), ("dd12", ("zip-pipe",), "unsign"),
                       ("bsdtar64", ("bsdtar", "--options", "zip:zip64"), None)],
                   20: [("zip64", ("zip", "-fz"), None)],
                   300: [("zip", ("zip",), None)]}[n]
        for wname, tool, after in writers:
            recipes.append((f"bits{n}-{wname}", "bits", (files, order), tool, None, after))

    os.makedirs(os.path.join(work, "bases"), exist_ok=True)
    paths = {}
    for name, family, (files, order), tool, stub_how, after in recipes:
        path = os.path.join(work, "bases", name + ".zip")
        if tool[0] == "py-stored":
            _py_zip(path, files, order, D, stored={tool[1]})
        else:
            _make_archive(tool, path, files, order, work)
        if stub_how:
            how, stub_bytes = stub_how
            data = _in_front(stub_bytes, _read_file(path), how, work)
            with open(path, "wb") as f:
                f.write(data)
        if after == "unsign":
            data = _descriptors_unsigned(_read_file(path))
            with open(path, "wb") as f:
                f.write(data)
        paths[name] = (family, path)
    return paths


# --------------------------------------------------------------------------
# Bases drawn from a seed


def _quick_text(rng, words):
    vocab = ("archive entry header offset record stream folder program user "
             "bytes length signature directory local central damage read").split()
    return (" ".join(rng.choices(vocab, k=words)) + "\n").encode()


def make_seed_base(seed, path, work, head):
    """Writes the archive of a seed to path."""
    rng = random.Random(f"zipsweep seed {seed}")
    writer = rng.choice(["zip", "zip", "7zz", "py", "py", "bsdtar"])
    n = rng.choice([1, 2, 3, rng.randint(4, 12), rng.randint(4, 12), rng.randint(13, 60)])
    folders = ["", "", "doc/", "src/lib/", "a/b/c/"]
    exts = ["txt", "bin", "dat", "xml", "log"]
    files = {}
    for k in range(n):
        name = f"{rng.choice(folders)}e{k}.{rng.choice(exts)}"
        size = rng.choice([0, rng.randint(1, 100), rng.randint(100, 4000), rng.randint(100, 4000),
                           rng.randint(4000, 40000), rng.randint(40000, 200000) if rng.random() < 0.2 else 50])
        kind = rng.choice(["text", "text", "random", "repeat"])
        if kind == "text":
            body = _quick_text(rng, size // 6 + 1)[:size]
        elif kind == "random":
            body = _random_bytes(rng, size)
        else:
            body = (bytes([rng.getrandbits(8)]) * rng.randint(1, 40) + b"PK")[:8] * (size // 8 + 1)
            body = body[:size]
        files[name] = body
    order = list(files)
    holder = None
    if rng.random() < 0.5:
        inner_writer = rng.choice([("zip",), ("py", zipfile.ZIP_DEFLATED), ("7zz",), ("bsdtar",)])
        inner_files = {f"in{k}.txt": _quick_text(rng, rng.randint(5, 200)) for k in range(rng.randint(1, 4))}
        inner = _archive_bytes(inner_writer, inner_files, work)
        prefix = rng.choice([b"", b"", SHEBANG, head[:rng.choice([512, 3 << 10])]])
        inner = _in_front(prefix, inner, rng.choice(["cat", "zip-A"]), work)
        holder = rng.choice(["inner.zip", "lib.jar", "app.pyz"])
        files[holder] = inner
        order.insert(rng.randint(0, len(order)), holder)
    method = rng.choice(["deflated", "stored", "mixed"])
    zip64 = rng.random() < 0.25
    descriptors = rng.random() < 0.3
    keep = ("-n", ".zip:.jar:.pyz" + (":.bin:.dat" if method == "mixed" else ""))
    if writer == "zip":
        # zip -fz to a pipe leaves the directory's offset out of range
        opts = [*keep] + (["-0"] if method == "stored" else []) + (["-fz"] if zip64 and not descriptors else [])
        _make_archive(("zip-pipe" if descriptors else "zip", *opts), path, files, order, work)
    elif writer == "7zz":
        _make_archive(("7zz", *(["-mx0"] if method == "stored" else [])), path, files, order, work)
    elif writer == "py":
        D, S = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED
        methods = {nm: rng.choice([D, S]) for nm in order} if method == "mixed" else None
        _py_zip(path, files, order, S if method == "stored" else D, pipe=descriptors, zip64=zip64,
                stored={holder} if holder else (), z64end=zip64 and rng.random() < 0.5, methods=methods)
    else:
        opts = (["--options", "zip:compression=store"] if method == "stored" else []) + \
            (["--options", "zip:zip64"] if zip64 else [])
        _make_archive(("bsdtar", *opts), path, files, order, work)
    if rng.random() < 0.25:
        stub = rng.choice([_random_bytes(rng, rng.randint(1, 5000)),
                           _random_bytes(rng, 300) + LOCAL_SIG + _random_bytes(rng, 300),
                           head[:rng.choice([512, 3 << 10, 20000])], SHEBANG])
        data = _in_front(stub, _read_file(path), rng.choice(["cat", "zip-A"]), work)
        with open(path, "wb") as f:
            f.write(data)


# What makes a seed's archive: a change here makes the seeds' bases anew.
_SEED_MAKERS = (_text, _quick_text, _random_bytes, _no_signature_bytes, _write_tree, _py_zip, _tar_of,
                _make_archive, _archive_bytes, _in_front, make_seed_base)


def seed_folder(cache):
    """Where the seeds' bases are kept: made once, they serve every later
    sweep, whatever versions of the archivers it meets."""
    h = hashlib.blake2b(digest_size=6)
    for f in _SEED_MAKERS:
        h.update(inspect.getsource(f).encode())
    return os.path.join(cache, "seeds-" + h.hexdigest())


def seed_damages(base, rng):
    """2-4 damages drawn from all the families' damages of the base: the
    usual ones, a flipped bit and a cut, as bit_variants and cut64_variants
    name them."""
    usual = variants(base)
    records = base.records(_chosen_entries(base))
    dir_ops, dropped_from = _dir_ops(base)
    out = collections.OrderedDict()
    for _ in range(rng.randint(2, 4)):
        kind = rng.choices(("usual", "bit", "cut"), weights=(4, 4, 2))[0]
        if kind == "usual":
            name, ops = rng.choice(usual)
        elif kind == "bit":
            rec, pos, length = rng.choice(records)
            b, k = rng.randrange(length), rng.randrange(8)
            name, ops = f"{rec}.bit{b}.{k}", [("xor", pos + b, 1 << k)]
            dname = rng.choice([None, "dirhalf", "dirzero", "dircut"])
            if dname and pos + b < dropped_from[dname]:
                name, ops = f"{name}+{dname}", [*ops, *dir_ops[dname]()]
        else:
            k = rng.randint(1, 64)
            name, ops = rng.choice(cut64_variants(base)[2 * k - 2:2 * k])
        out.setdefault(name, ops)
    return list(out.items())


def _seed_task(seed):
    name = f"seed{seed:05d}"
    path = os.path.join(_CFG["seeds"], name + ".zip")
    if not os.path.exists(path):
        made = os.path.join(_CFG["work"], name + ".zip")
        make_seed_base(seed, made, _CFG["work"], _CFG["head"])
        shutil.move(made, path + ".part")
        os.replace(path + ".part", path)
    base = Base(name, path)
    damages = seed_damages(base, random.Random(f"zipsweep seed {seed} damages"))
    return name, path, damages, base.size, len(base.outer)


# --------------------------------------------------------------------------
# The transfer family: bases and the damage of transfers and disks

SFX_SCRIPT = (b"#!/bin/sh\n# self-extracting archive: the zip archive follows this script\n"
              b"dest=${1:-.}\nmkdir -p \"$dest\" && unzip -o \"$0\" -d \"$dest\"\nexit $?\n")


def _manifest(files, order, password=None):
    """What Base reads from an archive, taken from the files written into it:
    the outer digests, the archives held and their names, the user's file."""
    outer, inner, holders, user = {}, set(), [], None
    for name in order:
        outer[name] = _digest(files[name])
        held = _as_archive(files[name])
        if held:
            holders.append(name)
            user = user or next(i.filename for i in held.infolist() if not i.is_dir())
            inner |= _archive_names(held)
    return {"outer": outer, "inner_names": sorted(inner - set(outer)), "user_name": user, "holders": holders,
            "password": password}


def _split_joined(files, order, opts, work):
    """zip -s 64k of the files, its parts joined with cat (a.z01 a.z02 ...
    a.zip): (bytes, where each part starts), or None when one part holds it
    all."""
    src = tempfile.mkdtemp(dir=work)
    _write_tree(src, files)
    _run(["zip", "-q", "-s", "64k", *opts, "split.zip", *order], src)
    parts = sorted(n for n in os.listdir(src) if re.fullmatch(r"split\.z\d\d", n)) + ["split.zip"]
    data, disks = b"", []
    for n in parts:
        disks.append(len(data))
        data += _read_file(os.path.join(src, n))
    shutil.rmtree(src)
    return (data, disks) if len(parts) > 1 else None


def _transfer_recipes(head, work):
    """(name, files, order, how it is written, what goes in front, password)
    of the transfer family's bases: ordinary archives and archives that hold
    archives, text with LF and with CRLF, encrypted ones and self-extractors
    whose first entry holds an archive."""
    rng = random.Random(97)

    def crlf(data):
        return data.replace(b"\n", b"\r\n")

    def ordered(files, holder=None, at=0):
        order = [n for n in files if n != holder]
        if holder:
            order.insert(at, holder)
        return order

    inner = _archive_bytes(("zip",), {"p1.txt": _text(rng, 80), "p2.txt": crlf(_text(rng, 40)),
                                       "p3.bin": bytes(range(256)) * 8}, work)
    jar_a = _archive_bytes(("zip", "-0"), {"META-INF/MANIFEST.MF": b"Manifest-Version: 1.0\r\n\r\n",
                                           "com/a/A.class": _no_signature_bytes(rng, 900)}, work)
    jar_b = _archive_bytes(("py", zipfile.ZIP_DEFLATED), {"META-INF/MANIFEST.MF": b"Manifest-Version: 1.0\n\n",
                                                          "com/b/B.class": _no_signature_bytes(rng, 700)}, work)

    def mixed(n, folder=""):
        files = {}
        for k in range(n):
            body = _text(rng, rng.randint(20, 240))
            kind = k % 5
            name = f"{folder}t{k:03d}.txt"
            if kind == 3:
                body = crlf(body)
            elif kind == 4:
                name, body = f"{folder}b{k:03d}.bin", _no_signature_bytes(rng, rng.randint(100, 1500))
            files[name] = body
        return files

    def many(n):
        return {f"d{k % 10}/f{k:03d}.txt": (crlf if k % 4 == 3 else bytes)(_text(rng, rng.randint(30, 200)))
                for k in range(n)}

    keep = ("-n", ".zip:.jar:.pyz")
    out = []
    f = mixed(20)
    out.append(("tr-zip6-20", f, ordered(f), ("zip", "-6"), None, None))
    f = many(300)
    out.append(("tr-zip6-300", f, ordered(f), ("zip", "-6"), None, None))
    f = dict(mixed(7), **{"inner.zip": inner})
    out.append(("tr-zip6-nest", f, ordered(f, "inner.zip", 3), ("zip", "-6", *keep), None, None))
    war = {"WEB-INF/lib/a.jar": jar_a, "index.html": crlf(_text(rng, 90)), "WEB-INF/lib/b.jar": jar_b,
           "WEB-INF/web.xml": crlf(_text(rng, 40)), "data.bin": _no_signature_bytes(rng, 70000),
           "notes.txt": _text(rng, 60)}
    out.append(("tr-zip0-war", war, list(war), ("zip", "-0"), None, None))
    f = dict(mixed(7), **{"inner.zip": inner})
    out.append(("tr-zipA-sfx", f, ordered(f, "inner.zip", 7), ("zip", *keep), ("zip-A", head[:8 << 10]), None))
    f = dict(mixed(39), **{"inner.zip": inner})
    out.append(("tr-zipfz-40", f, ordered(f, "inner.zip", 9), ("zip", "-fz", *keep), None, None))
    for name, mem in (("tr-7zz-aes", "AES256"), ("tr-7zz-zipcrypto", "ZipCrypto")):
        f = dict(mixed(9), **{"inner.zip": inner})
        out.append((name, f, ordered(f, "inner.zip", 3), ("7zz", f"-p{TRANSFER_PASSWORD}", f"-mem={mem}"), None,
                    TRANSFER_PASSWORD))
    f = dict(mixed(9), **{"inner.zip": inner})
    out.append(("tr-zip-e", f, ordered(f, "inner.zip", 3), ("zip", "-e", "-P", TRANSFER_PASSWORD, *keep), None,
                TRANSFER_PASSWORD))
    f = dict(mixed(11), **{"inner.zip": inner})
    out.append(("tr-7zz", f, ordered(f, "inner.zip", 11), ("7zz",), None, None))
    f = dict(mixed(11), **{"inner.zip": inner})
    out.append(("tr-zip-pipe", f, ordered(f, "inner.zip", 0), ("zip-pipe", *keep), None, None))
    # self-extractors: a script or a real program in front of a zip -0 whose
    # first entry holds an archive behind bytes of its own
    for name, outer_front, holder, inner_front in (("tr-sfx-sh", SFX_SCRIPT, "app.pyz", SHEBANG),
                                                   ("tr-sfx-elf", head[:16 << 10], "tool.bin", head[:3 << 10])):
        f = dict(mixed(5), **{holder: inner_front + inner})
        out.append((name, f, ordered(f, holder, 0), ("zip", "-0"), ("cat", outer_front), None))
    return out


def build_transfer_bases(folder, work, head):
    """Makes the transfer family's bases in folder, once: some writers (zip
    -e, 7zz -p) salt each archive anew, and a base kept makes the same
    variants in every sweep.  Each base NAME.zip has NAME.json beside it
    (what it holds, its password, its split form NAME.split.zip if any);
    joinee.zip is the small archive put in front of each.  Returns {name:
    path}."""
    os.makedirs(folder, exist_ok=True)
    paths = {}
    joinee = os.path.join(folder, "joinee.zip")
    if not os.path.exists(joinee):
        data = _archive_bytes(("py", zipfile.ZIP_DEFLATED), {"other/readme.txt": _text(random.Random(5), 40),
                                                             "other/x.bin": bytes(range(256))}, work)
        with open(joinee + ".part", "wb") as f:
            f.write(data)
        os.replace(joinee + ".part", joinee)
    recipes = None
    for name in ("tr-zip6-20", "tr-zip6-300", "tr-zip6-nest", "tr-zip0-war", "tr-zipA-sfx", "tr-zipfz-40",
                 "tr-7zz-aes", "tr-7zz-zipcrypto", "tr-zip-e", "tr-7zz", "tr-zip-pipe", "tr-sfx-sh", "tr-sfx-elf"):
        path = os.path.join(folder, name + ".zip")
        paths[name] = path
        if os.path.exists(os.path.join(folder, name + ".json")):
            continue
        recipes = recipes or {r[0]: r for r in _transfer_recipes(head, work)}
        _, files, order, tool, front, password = recipes[name]
        _made_in_place(_make_archive, tool, path, files, order, front, work)
        m = _manifest(files, order, password)
        if tool[0] == "zip" and not front and not password:
            split = _split_joined(files, order, tool[1:], work)
            if split:
                m["split"] = {"path": name + ".split.zip", "disks": split[1]}
                with open(os.path.join(folder, name + ".split.zip"), "wb") as f:
                    f.write(split[0])
        with open(os.path.join(folder, name + ".json.part"), "w") as f:
            json.dump(m, f, indent=1, sort_keys=True)
        os.replace(os.path.join(folder, name + ".json.part"), os.path.join(folder, name + ".json"))
    return paths


# What makes the transfer bases: a change here makes them anew.
_TRANSFER_MAKERS = _SEED_MAKERS[:-1] + (_manifest, _split_joined, _transfer_recipes, build_transfer_bases)


def transfer_folder(cache):
    h = hashlib.blake2b(digest_size=6)
    for f in _TRANSFER_MAKERS:
        h.update(inspect.getsource(f).encode())
    h.update(SFX_SCRIPT + TRANSFER_PASSWORD.encode())
    return os.path.join(cache, "transfer-" + h.hexdigest())


# --------------------------------------------------------------------------
# The families whose bases are made once and kept: dirzero, enccut,
# streamdoc, encclaim, frontcopy, twosector, crlfstore, samename and foreign


def _kept_files(rng, n, folder=""):
    """n files: text with LF, text with CRLF and binary without signatures."""
    files = {}
    for k in range(n):
        body = _text(rng, rng.randint(20, 240))
        name = f"{folder}t{k:03d}.txt"
        if k % 5 == 3:
            body = body.replace(b"\n", b"\r\n")
        elif k % 5 == 4:
            name, body = f"{folder}b{k:03d}.bin", _no_signature_bytes(rng, rng.randint(100, 1500))
        files[name] = body
    return files


def _inner_archives(rng, work):
    """A small zip archive, and a document and a jar as their writers make
    them: {name: bytes}."""
    D = zipfile.ZIP_DEFLATED
    zipped = _archive_bytes(("zip",), {"p1.txt": _text(rng, 80), "p2.bin": _no_signature_bytes(rng, 600),
                                       "p3.txt": _text(rng, 30)}, work)
    doc = {"[Content_Types].xml": b'<?xml version="1.0" encoding="UTF-8"?>\r\n<Types><Default Extension="xml"/>'
                                  b'</Types>',
           "_rels/.rels": b'<?xml version="1.0"?>\r\n<Relationships><Relationship Target="word/document.xml"/>'
                          b'</Relationships>',
           "word/document.xml": b"<w:document><w:body>" + _text(rng, 400) + b"</w:body></w:document>",
           "docProps/app.xml": b"<Properties><Pages>3</Pages></Properties>"}
    jar = {"META-INF/MANIFEST.MF": b"Manifest-Version: 1.0\r\nMain-Class: a.Main\r\n\r\n",
           "a/Main.class": _no_signature_bytes(rng, 1400), "a/Util.class": _no_signature_bytes(rng, 600)}
    return {"inner.zip": zipped, "report.docx": _archive_bytes(("py", D), doc, work),
            "app.jar": _archive_bytes(("py", D), jar, work)}


def _placed(files, holder, body, at):
    """The files with holder (an archive) added at index at of their order."""
    order = list(files)
    order.insert(at, holder)
    return dict(files, **{holder: body}), order


def _dirzero_recipes(head, work):
    """Info-ZIP zip -r of 300 small files (with its usual extra fields) and
    archives of 20 entries from other writers, two with zip64 end records."""
    rng = random.Random(113)
    inner = _inner_archives(rng, work)["inner.zip"]
    tree = {f"docs/d{k % 12:02d}/f{k:03d}.txt": _text(rng, rng.randint(4, 60)) for k in range(300)}
    tree["docs/lib/inner.zip"] = inner
    out = [("dz-zipr-300", tree, sorted(tree), ("zip-r", "docs"), None, None)]
    files, order = _placed(_kept_files(rng, 19), "inner.zip", inner, 7)
    for name, tool in (("dz-7zz-20", ("7zz",)), ("dz-py64-20", ("py", zipfile.ZIP_DEFLATED, "z64end")),
                       ("dz-bsdtar-20", ("bsdtar",)), ("dz-zipfz-20", ("zip", "-fz"))):
        out.append((name, files, order, tool, None, None))
    return out


def _enccut_recipes(head, work):
    """7zz with AES-256, AES-128 and ZipCrypto, of 3, 12 and 40 entries (the
    larger two hold an archive)."""
    rng = random.Random(127)
    inner = _inner_archives(rng, work)["inner.zip"]
    out = []
    for mem in ("AES256", "AES128", "ZipCrypto"):
        for n in (3, 12, 40):
            if n == 3:
                files = _kept_files(rng, 3)
                order = list(files)
            else:
                files, order = _placed(_kept_files(rng, n - 1), "inner.zip", inner, n // 3)
            out.append((f"ecut-{mem.lower()}-{n}", files, order,
                        ("7zz", f"-p{TRANSFER_PASSWORD}", f"-mem={mem}"), None, TRANSFER_PASSWORD))
    return out


def _streamdoc_recipes(head, work):
    """Streamed archives of stored entries with descriptors (bsdtar, python
    to a pipe) holding a document or a jar first, in the middle or last; and
    a zip -0 of a jar, 40 files and a zip -6 archive."""
    rng = random.Random(131)
    held = _inner_archives(rng, work)
    out = []
    for wname, tool in (("bsdtar", ("bsdtar", "--options", "zip:compression=store")),
                        ("pypipe", ("py", zipfile.ZIP_STORED, "pipe"))):
        for holder in ("report.docx", "app.jar"):
            for where, at in (("first", 0), ("middle", 4), ("last", 8)):
                files, order = _placed(_kept_files(rng, 8), holder, held[holder], at)
                out.append((f"sd-{wname}-{holder.split('.')[1]}-{where}", files, order, tool, None, None))
    zip6 = _archive_bytes(("zip", "-6"), _kept_files(rng, 6), work)
    files = dict({"lib/app.jar": held["app.jar"]}, **_kept_files(rng, 40), **{"lib/data.zip": zip6})
    out.append(("sd-zip0-jar40", files, list(files), ("zip", "-0"), None, None))
    return out


def _encclaim_recipes(head, work):
    """7zz with AES-256 and ZipCrypto, deflated and stored, of 10 entries one
    of which holds an archive, and of 9 without; zip -e of 10."""
    rng = random.Random(137)
    inner = _inner_archives(rng, work)["inner.zip"]
    pw = TRANSFER_PASSWORD
    out = []
    for mem in ("AES256", "ZipCrypto"):
        for label, level in (("deflate", "-mx5"), ("store", "-mx0")):
            files, order = _placed(_kept_files(rng, 9), "inner.zip", inner, 4)
            out.append((f"eclaim-{mem.lower()}-{label}-10", files, order, ("7zz", f"-p{pw}", f"-mem={mem}", level),
                        None, pw))
        files = _kept_files(rng, 9)
        out.append((f"eclaim-{mem.lower()}-9", files, list(files), ("7zz", f"-p{pw}", f"-mem={mem}"), None, pw))
    files, order = _placed(_kept_files(rng, 9), "inner.zip", inner, 4)
    out.append(("eclaim-zip-e-10", files, order, ("zip", "-e", "-P", pw), None, pw))
    return out


def _frontcopy_recipes(head, work):
    """Archives behind a shell script or a program's head, as cat and zip -A
    leave them; one whose first entry holds an archive behind 3 KiB of the
    program."""
    rng = random.Random(139)
    inner = _inner_archives(rng, work)["inner.zip"]
    out = []
    for name, tool, front in (("fc-sh-zip6", ("zip", "-6"), ("cat", SFX_SCRIPT)),
                              ("fc-sh-7zz", ("7zz",), ("cat", SFX_SCRIPT)),
                              ("fc-sh-pypipe", ("py", zipfile.ZIP_DEFLATED, "pipe"), ("cat", SFX_SCRIPT)),
                              ("fc-elf3k-zip", ("zip",), ("cat", head[:3 << 10])),
                              ("fc-elf8k-zipA", ("zip",), ("zip-A", head[:8 << 10]))):
        files, order = _placed(_kept_files(rng, 11), "inner.zip", inner, 5)
        out.append((name, files, order, tool, front, None))
    files, order = _placed(_kept_files(rng, 7), "tool.bin", head[:3 << 10] + inner, 0)
    out.append(("fc-elf16k-zip0", files, order, ("zip", "-0"), ("cat", head[:16 << 10]), None))
    return out


def _held_packages(rng, work):
    """The archives a store-only archive holds: an epub, a jar and a document
    as python's zipfile writes them for their programs (the epub's mimetype
    stored first, the jar's manifest first, the document's content types
    first), and a zip and an app package made by 7zz.  {name: bytes}."""
    D, S = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED

    def package(entries):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as zf:
            for name, method, body in entries:
                info = zipfile.ZipInfo(name, FIXED_TIME)
                info.compress_type = method
                zf.writestr(info, body)
        return buf.getvalue()

    chapter = b"<html><body><p>" + _text(rng, 500) + b"</p></body></html>\n"
    epub = package([("mimetype", S, b"application/epub+zip"),
                    ("META-INF/container.xml", D, b'<?xml version="1.0"?>\n<container><rootfiles><rootfile'
                                                  b' full-path="OEBPS/content.opf"/></rootfiles></container>\n'),
                    ("OEBPS/content.opf", D, b'<?xml version="1.0"?>\n<package><manifest><item href="ch1.xhtml"/>'
                                             b'</manifest></package>\n'),
                    ("OEBPS/ch1.xhtml", D, chapter)])
    jar = package([("META-INF/MANIFEST.MF", D, b"Manifest-Version: 1.0\r\nMain-Class: b.Main\r\n\r\n"),
                   ("b/Main.class", D, _no_signature_bytes(rng, 1300)),
                   ("b/Util.class", D, _no_signature_bytes(rng, 500))])
    docx = package([("[Content_Types].xml", D, b'<?xml version="1.0" encoding="UTF-8"?>\r\n<Types>'
                                               b'<Default Extension="xml"/></Types>'),
                    ("_rels/.rels", D, b'<?xml version="1.0"?>\r\n<Relationships><Relationship'
                                       b' Target="word/document.xml"/></Relationships>'),
                    ("word/document.xml", D, b"<w:document><w:body>" + _text(rng, 300) + b"</w:body></w:document>"),
                    ("docProps/app.xml", D, b"<Properties><Pages>2</Pages></Properties>")])
    zipped = _archive_bytes(("7zz",), {"p1.txt": _text(rng, 80), "p2.bin": _no_signature_bytes(rng, 600),
                                       "p3.txt": _text(rng, 30)}, work)
    # the package's layout first in 7zz's sorted order, so that it is the
    # user's file of the sweep's extracts
    apk = {"res/layout/main.xml": b'<?xml version="1.0"?>\n<LinearLayout>\n<TextView/>\n</LinearLayout>\n',
           "res/raw/classes.dex": _no_signature_bytes(rng, 2500), "res/xml/manifest.xml": _no_signature_bytes(rng, 900),
           "resources.arsc": _no_signature_bytes(rng, 700)}
    return {"book.epub": epub, "lib/app.jar": jar, "report.docx": docx, "data.zip": zipped,
            "app.apk": _archive_bytes(("7zz",), apk, work, list(apk))}


def _twosector_recipes(head, work):
    """zip, 7zz and python archives of 40 entries, one of which holds an
    archive; then zip -0 and bsdtar ones of the same files, and each of the
    five behind 3 KiB of a program's head and zip's and 7zz's behind a shell
    script, put in front with cat (the offsets not adjusted)."""
    rng = random.Random(149)
    inner = _inner_archives(rng, work)["inner.zip"]
    files, order = _placed(_kept_files(rng, 39), "inner.zip", inner, 13)
    writers = (("zip", ("zip",)), ("7zz", ("7zz",)), ("py", ("py", zipfile.ZIP_DEFLATED)))
    out = [(f"ts-{label}-40", files, order, tool, None, None) for label, tool in writers]
    writers += (("zip0", ("zip", "-0")), ("bsdtar", ("bsdtar",)))
    out += [(f"ts-{label}-40", files, order, tool, None, None) for label, tool in writers[3:]]
    out += [(f"ts-elf3k-{label}-40", files, order, tool, ("cat", head[:3 << 10]), None) for label, tool in writers]
    out += [(f"ts-sh-{label}-40", files, order, tool, ("cat", SFX_SCRIPT), None) for label, tool in writers[:2]]
    return out


def _crlfstore_recipes(head, work):
    """Store-only archives (zip -0, 7zz -mx0, python) of 3 and 40 entries
    holding an epub, a jar, a document, a zip or an app package first, in the
    middle or last; and holding one of the first three first and one of the
    last two last."""
    rng = random.Random(151)
    held = _held_packages(rng, work)
    kinds = {"epub": "book.epub", "jar": "lib/app.jar", "docx": "report.docx", "zip": "data.zip", "apk": "app.apk"}
    plain = {3: _kept_files(rng, 2), 40: _kept_files(rng, 39)}

    def numbered(files, order):
        """Each name led by its place, as 7zz, which sorts the names, keeps
        the order then; every writer gets the same names."""
        names = {name: f"{k:02d}-{name}" for k, name in enumerate(order)}
        return {names[n]: files[n] for n in order}, [names[n] for n in order]

    out = []
    for wname, tool in (("zip0", ("zip", "-0")), ("7zz0", ("7zz", "-mx0")), ("pystore", ("py", zipfile.ZIP_STORED))):
        for n, files in plain.items():
            for kind, holder in kinds.items():
                for where, at in (("first", 0), ("middle", len(files) // 2), ("last", len(files))):
                    out.append((f"cs-{wname}-{kind}-{where}-{n}", *numbered(*_placed(files, holder, held[holder], at)),
                                tool, None, None))
            # a document first and a zip or an app package last, n entries in all
            rest = dict(list(files.items())[:n - 2])
            for doc in ("epub", "jar", "docx"):
                for tail in ("zip", "apk"):
                    f = dict(rest, **{kinds[doc]: held[kinds[doc]], kinds[tail]: held[kinds[tail]]})
                    order = [kinds[doc], *rest, kinds[tail]]
                    out.append((f"cs-{wname}-{doc}+{tail}-{n}", *numbered(f, order), tool, None, None))
    return out


def _samename_recipes(head, work):
    """Store-only archives (7zz -mx0, zip -0, python) whose first entry is an
    archive (bsdtar or python, deflated or stored) holding a readme.txt of
    its own, with the outer readme.txt right after it or further on, of 3
    and 12 entries."""
    rng = random.Random(157)
    inner_files = {"LICENSE.txt": _text(rng, 40), "readme.txt": _text(rng, 90), "src/main.py": _text(rng, 60)}
    inners = [(label, _archive_bytes(tool, inner_files, work))
              for label, tool in (("bsdtar", ("bsdtar",)),
                                  ("bsdtar0", ("bsdtar", "--options", "zip:compression=store")),
                                  ("py", ("py", zipfile.ZIP_DEFLATED)), ("py0", ("py", zipfile.ZIP_STORED)))]
    readme = _text(rng, 140)
    plain = list(_kept_files(rng, 10).values())
    # names whose sorted order is the archive's, as 7zz, which sorts them, keeps it
    layouts = (("3", [], ["setup.bin"]), ("12near", [], [f"t{k:02d}.txt" for k in range(10)]),
               ("12far", [f"c{k:02d}.txt" for k in range(5)], [f"t{k:02d}.txt" for k in range(5, 10)]))
    out = []
    for wname, tool in (("7zz0", ("7zz", "-mx0")), ("zip0", ("zip", "-0")), ("pystore", ("py", zipfile.ZIP_STORED))):
        for ilabel, inner in inners:
            for lname, before, after in layouts:
                order = ["bundle.zip", *before, "readme.txt", *after]
                files = {"bundle.zip": inner, "readme.txt": readme}
                files.update({name: plain[k] for k, name in enumerate(before + after)})
                if lname == "3":
                    files["setup.bin"] = _no_signature_bytes(rng, 800)
                out.append((f"sn-{wname}-{ilabel}-{lname}", files, order, tool, None, None))
    return out


def _foreign_files(rng, n, folder, big):
    """n small files in 7 folders and big ones of 40 KiB, under folder: long
    names, so that the directory spans more than two blocks of 4 KiB."""
    files = {f"{folder}content/section-{k % 7}/{name}": body
             for k, (name, body) in enumerate(_kept_files(rng, n).items())}
    for k in range(big):
        files[f"{folder}media/m{k}.bin"] = _no_signature_bytes(rng, 40 << 10)
    return files


def _foreign_recipes(head, work):
    """Archives of 97 entries (zip -r, zip -fz, python, 7zz, zip -P), one
    holding an archive; each rebuilt with the same names and other contents
    by the same writer (NAME-later); fx-other, an unrelated archive of 60
    entries larger than any of them; and fx-otherend, a small unrelated one
    of 60 entries encrypted with a password of its own."""
    rng = random.Random(163)
    inner = _inner_archives(rng, work)["inner.zip"]
    pw = TRANSFER_PASSWORD
    out = []
    for label, tool, password in (("zipr", ("zip-r", "site"), None), ("zipfz", ("zip", "-fz"), None),
                                  ("py", ("py", zipfile.ZIP_DEFLATED), None), ("7zz", ("7zz",), None),
                                  ("zipP", ("zip", "-e", "-P", pw), pw)):
        folder = "site/" if label == "zipr" else ""
        files, order = _placed(_foreign_files(rng, 90, folder, 6), folder + "lib/inner.zip", inner, 45)
        if tool[0] == "zip-r":
            order = sorted(order)
        out.append((f"fx-{label}", files, order, tool, None, password))
        # the later version: every binary file other bytes of its length,
        # every third text another text
        later = {}
        for k, (name, body) in enumerate(files.items()):
            if name.endswith(".bin"):
                body = _no_signature_bytes(rng, len(body))
            elif name.endswith(".txt") and k % 3 == 0:
                body = _text(rng, rng.randint(20, 240))
            later[name] = body
        out.append((f"fx-{label}-later", later, order, tool, None, password))
    files = {f"other/o{k:02d}.txt": _text(rng, rng.randint(30, 300)) for k in range(52)}
    files.update({f"other/big{k}.bin": _no_signature_bytes(rng, 64 << 10) for k in range(8)})
    out.append(("fx-other", files, list(files), ("zip", "-6"), None, None))
    files = {f"archive2/notes/n{k:02d}.txt": _text(rng, rng.randint(20, 80)) for k in range(60)}
    out.append(("fx-otherend", files, list(files), ("zip", "-e", "-P", "another-secret"), None, None))
    return out


def _cutfront_recipes(head, work):
    """Archives of 20 entries, one holding an archive (python, zip, 7zz,
    bsdtar); and cf-front-WRITER, the archives cut in front of them (python
    stored and deflated, zip, 7zz -mx0): two small files and a last one of
    400 KB."""
    rng = random.Random(167)
    inner = _inner_archives(rng, work)["inner.zip"]
    files, order = _placed(_kept_files(rng, 19), "inner.zip", inner, 7)
    out = [(f"cf-{label}-20", files, order, tool, None, None)
           for label, tool in (("py", ("py", zipfile.ZIP_DEFLATED)), ("zip", ("zip",)), ("7zz", ("7zz",)),
                               ("bsdtar", ("bsdtar",)))]
    front = {"front/a1.txt": _text(rng, 400), "front/a2.bin": _no_signature_bytes(rng, 2000),
             "front/big.bin": _random_bytes(rng, 400 << 10)}
    for label, tool in _cutfront_writers():
        out.append((f"cf-front-{label}", front, list(front), tool, None, None))
    return out


def _cutfront_writers():
    """The writers of the archives cut in front of the cutfront family's
    bases: (label, tool)."""
    return (("py0", ("py", zipfile.ZIP_STORED)), ("py8", ("py", zipfile.ZIP_DEFLATED)), ("zip", ("zip",)),
            ("7zz0", ("7zz", "-mx0")))

KEPT_RECIPES = {"dirzero": _dirzero_recipes, "enccut": _enccut_recipes, "streamdoc": _streamdoc_recipes,
                "encclaim": _encclaim_recipes, "frontcopy": _frontcopy_recipes, "twosector": _twosector_recipes,
                "crlfstore": _crlfstore_recipes, "samename": _samename_recipes, "foreign": _foreign_recipes,
                "cutfront": _cutfront_recipes}
# what else makes a family's bases, beside its recipe
KEPT_HELPERS = {"crlfstore": (_held_packages,), "foreign": (_foreign_files,), "cutfront": (_cutfront_writers,)}


def _make_kept(tool, path, files, order, work):
    """As _make_archive, and ("zip-r", FOLDER): zip -r of a folder, its
    folders as entries of their own."""
    if tool[0] != "zip-r":
        _make_archive(tool, path, files, order, work)
        return
    src = tempfile.mkdtemp(dir=work)
    _write_tree(src, files)
    for dirpath, dirs, _ in os.walk(src):
        for d in dirs:
            os.utime(os.path.join(dirpath, d), (FIXED_EPOCH, FIXED_EPOCH))
    _run(["zip", "-q", "-r", os.path.abspath(path), tool[1]], src)
    shutil.rmtree(src)


def build_kept_bases(family, folder, work, head):
    """Makes a family's bases in folder, once (7zz -p and zip -e salt each
    archive anew): NAME.zip, what it holds in NAME.json, and the names in
    bases.txt, written last.  Returns {name: path}."""
    listed = os.path.join(folder, "bases.txt")
    if not os.path.exists(listed):
        os.makedirs(folder, exist_ok=True)
        names = []
        for name, files, order, tool, front, password in KEPT_RECIPES[family](head, work):
            path = os.path.join(folder, name + ".zip")
            _made_in_place(_make_kept, tool, path, files, order, front, work)
            with open(os.path.join(folder, name + ".json"), "w") as f:
                json.dump(_manifest(files, order, password), f, indent=1, sort_keys=True)
            names.append(name)
        with open(listed + ".part", "w") as f:
            f.write("\n".join(names) + "\n")
        os.replace(listed + ".part", listed)
    with open(listed) as f:
        return {n: os.path.join(folder, n + ".zip") for n in f.read().split()}


def kept_folder(cache, family):
    """Where a family's bases are kept: a change to what makes them makes
    them anew."""
    h = hashlib.blake2b(digest_size=6)
    for f in _SEED_MAKERS[:-1] + (_manifest, _kept_files, _inner_archives, _placed, _make_kept, build_kept_bases,
                                  KEPT_RECIPES[family]) + KEPT_HELPERS.get(family, ()):
        h.update(inspect.getsource(f).encode())
    h.update(SFX_SCRIPT + TRANSFER_PASSWORD.encode())
    return os.path.join(cache, f"{family}-" + h.hexdigest())


# --------------------------------------------------------------------------
# A base: what it holds and where its records stand


def _digest(data):
    return hashlib.blake2b(data, digest_size=8).hexdigest()


def _as_archive(body):
    """The archive that body holds (behind anything in front), or None."""
    if END_SIG not in body[-65557:]:
        return None
    try:
        zf = zipfile.ZipFile(io.BytesIO(body))
        return zf if zf.infolist() else None
    except (zipfile.BadZipFile, ValueError, struct.error, EOFError):
        return None


def _archive_names(zf, depth=0):
    """Names of the file entries of an archive and of every archive it
    holds."""
    names = set()
    for info in zf.infolist():
        if info.is_dir():
            continue
        names.add(info.filename)
        if depth < 4 and (held := _as_archive(zf.read(info))):
            names |= _archive_names(held, depth + 1)
    return names


class Layout:
    """Where the records of an archive stand."""

    def __init__(self, data, holders=(), disks=None):
        """disks: where each part of a split set joined with cat starts; its
        offsets count from the start of their own part."""
        end = data.rfind(END_SIG, max(0, len(data) - 65557))
        if end < 0:
            raise ValueError("no end record")
        self.size, self.end = len(data), end
        count, cd_size, cd_off = struct.unpack_from("<HII", data, end + 10)
        self.dir_end = end
        self.z64_end = self.z64_locator = None
        z64 = end - 20 - 56
        if z64 >= 0 and data[end - 20:end - 16] == Z64_LOCATOR_SIG and data[z64:z64 + 4] == Z64_END_SIG:
            count, cd_size, cd_off = struct.unpack_from("<QQQ", data, z64 + 32)
            self.dir_end, self.z64_end, self.z64_locator = z64, z64, end - 20
        self.dir_start = self.dir_end - cd_size
        self.concat = self.dir_start - cd_off  # bytes in front that the offsets leave out
        if disks:
            self.concat = 0
        self.centrals, self.locals, self.descriptors = [], [], []
        p = self.dir_start
        for _ in range(count):
            if data[p:p + 4] != CENTRAL_SIG:
                raise ValueError(f"no central header at {p}")
            flags, method = struct.unpack_from("<HH", data, p + 8)
            csize, size = struct.unpack_from("<II", data, p + 20)
            nlen, xlen, clen = struct.unpack_from("<HHH", data, p + 28)
            off = struct.unpack_from("<I", data, p + 42)[0]
            name = data[p + 46:p + 46 + nlen].decode("utf-8" if flags & 0x800 else "cp437")
            wide = self._zip64_field(data, p + 46 + nlen, xlen, [size, csize, off])
            size, csize, off = wide
            lp = off + self.concat
            if disks:
                lp = disks[struct.unpack_from("<H", data, p + 34)[0]] + off
            if data[lp:lp + 4] != LOCAL_SIG:
                raise ValueError(f"no local header at {lp}")
            lflags = struct.unpack_from("<H", data, lp + 6)[0]
            lnlen, lxlen = struct.unpack_from("<HH", data, lp + 26)
            start = lp + 30 + lnlen + lxlen
            # the zip64 field holds the sizes that the header gives as 0xFFFFFFFF
            z64f = {}
            x = lp + 30 + lnlen
            while x + 4 <= start:
                hid, hlen = struct.unpack_from("<HH", data, x)
                if hid == 1:
                    q = x + 4
                    for field, o in (("z64size", 22), ("z64csize", 18)):
                        if struct.unpack_from("<I", data, lp + o)[0] == 0xFFFFFFFF:
                            z64f[field] = q
                            q += 8
                x += 4 + hlen
            self.centrals.append(p)
            self.locals.append({"pos": lp, "data": start, "csize": csize, "z64": z64f, "flags": lflags, "name": name,
                                "holds_archive": name in holders,
                                "stored_archive": method == 0 and name in holders})
            p += 46 + nlen + xlen + clen
        # descriptors stand between an entry's data and the next record
        starts = sorted([loc["pos"] for loc in self.locals] + [self.dir_start])
        for i, loc in enumerate(self.locals):
            if not loc["flags"] & 8:
                continue
            d = loc["data"] + loc["csize"]
            nxt = next((s for s in starts if s > d), self.dir_start)
            signed = data[d:d + 4] == DESCRIPTOR_SIG
            length = nxt - d if nxt - d in (12, 16, 20, 24) else (16 if signed else 12)
            self.descriptors.append({"entry": i, "pos": d, "length": length, "signed": signed})

    @staticmethod
    def _zip64_field(data, x, xlen, values):
        """The central header's size, compressed size and offset, those it
        gives as 0xFFFFFFFF taken from its zip64 field."""
        values = list(values)
        stop = x + xlen
        while x + 4 <= stop:
            hid, hlen = struct.unpack_from("<HH", data, x)
            if hid == 1:
                q = x + 4
                for k, v in enumerate(values):
                    if v == 0xFFFFFFFF and q + 8 <= x + 4 + hlen:
                        values[k] = struct.unpack_from("<Q", data, q)[0]
                        q += 8
            x += 4 + hlen
        return values

    def records(self, entries=None):
        """(name, position, length) of each record's fixed part; entries
        limits the entries' records to those indexes."""
        out = []
        chosen = range(len(self.locals)) if entries is None else sorted(entries)
        by_entry = {d["entry"]: d for d in self.descriptors}
        for i in chosen:
            out.append((f"L{i}", self.locals[i]["pos"], 30))
            if i in by_entry:
                out.append((f"D{i}", by_entry[i]["pos"], by_entry[i]["length"]))
            out.append((f"C{i}", self.centrals[i], 46))
        if self.z64_end is not None:
            out.append(("E64", self.z64_end, 56))
            out.append(("E64L", self.z64_locator, 20))
        out.append(("E", self.end, 22))
        return out


class Base(Layout):
    def __init__(self, name, path):
        self.name, self.path = name, path
        self.password = self.split = None
        data = _read_file(path)
        manifest = os.path.splitext(path)[0] + ".json"
        if os.path.exists(manifest):
            # what the base holds, written where it was made: zipfile cannot
            # decrypt every base
            with open(manifest) as f:
                m = json.load(f)
            self.outer, self.inner_names, self.user_name = m["outer"], set(m["inner_names"]), m["user_name"]
            self.password, self.split = m.get("password"), m.get("split")
            super().__init__(data, set(m["holders"]))
            return
        zf = zipfile.ZipFile(io.BytesIO(data))
        self.outer = {}
        self.inner_names = set()
        self.user_name = None  # the first file of the first archive held
        holders = set()
        for info in zf.infolist():
            if info.is_dir():
                continue
            body = zf.read(info)
            self.outer[info.filename] = _digest(body)
            held = _as_archive(body)
            if held:
                holders.add(info.filename)
                self.user_name = self.user_name or next(i.filename for i in held.infolist() if not i.is_dir())
                self.inner_names |= _archive_names(held)
        self.inner_names -= set(self.outer)
        super().__init__(data, holders)


# --------------------------------------------------------------------------
# Entries that survive a damage


def local_records(base, data):
    """(name, position, bytes) of the whole local record of each outer entry
    of an undamaged base (data): its header, name, extra field, data and,
    where it has one, its descriptor (12, 16, 20 or 24 bytes, as the next
    record shows).  An archive held counts as the one entry that holds it;
    folders are no entries."""
    descriptors = {d["entry"]: d for d in base.descriptors}
    out = []
    for i, loc in enumerate(base.locals):
        if loc["name"] not in base.outer:
            continue
        end = loc["data"] + loc["csize"]
        if i in descriptors:
            end = descriptors[i]["pos"] + descriptors[i]["length"]
        out.append((loc["name"], loc["pos"], data[loc["pos"]:end]))
    return out


def recoverable(records, base_size, data):
    """The names of the entries whose whole local record stands byte for byte
    in data: where the base has it, where a damage that added or took bytes
    in front of it moved it, or anywhere else."""
    shift = len(data) - base_size
    found = []
    for name, pos, rec in records:
        if data.startswith(rec, pos) or (pos + shift >= 0 and data.startswith(rec, pos + shift)) or rec in data:
            found.append(name)
    return frozenset(found)


# --------------------------------------------------------------------------
# Variants: named lists of operations on a base's bytes

LOCAL_FIELDS = {"crc": (14, 4), "csize": (18, 4), "size": (22, 4), "nlen": (26, 2), "xlen": (28, 2)}
CENTRAL_FIELDS = {"csize": (20, 4), "size": (24, 4), "nlen": (28, 2), "offset": (42, 4)}
END_FIELDS = {"count": ((8, 10), 2), "dirsize": ((12,), 4), "diroffset": ((16,), 4)}
_FMT = {2: "<H", 4: "<I", 8: "<Q"}


def apply_ops(data, ops):
    data = bytearray(data)
    for op in ops:
        kind, *a = op
        if kind == "xor":
            data[a[0]] ^= a[1]
        elif kind == "add":  # a field moved, modulo its width
            pos, width, delta = a
            v = struct.unpack_from(_FMT[width], data, pos)[0]
            struct.pack_into(_FMT[width], data, pos, (v + delta) % (1 << (8 * width)))
        elif kind == "set":
            pos, width, value = a
            struct.pack_into(_FMT[width], data, pos, value)
        elif kind == "zero":
            data[a[0]:a[1]] = bytes(a[1] - a[0])
        elif kind == "trunc":
            del data[a[0]:]
        elif kind == "delete":
            del data[a[0]:a[1]]
        elif kind == "insert":
            data[a[0]:a[0]] = bytes(a[1])
        elif kind == "prefix":  # a copy of the first bytes in front
            data[0:0] = data[:a[0]]
        elif kind == "pad":
            data += bytes(a[0])
        elif kind == "padto":
            data += bytes(a[0] - len(data))
        elif kind == "form":  # the base written another way (a split set joined)
            data = bytearray(_read_file(a[0]))
        elif kind == "replace":  # a text-mode transfer
            data = bytearray(bytes(data).replace(a[0], a[1]))
        elif kind == "sector":  # zeroed, as far as the file reaches
            stop = min(a[1], len(data))
            if a[0] < stop:
                data[a[0]:stop] = bytes(stop - a[0])
        elif kind == "double":  # bytes written twice (a resumed download)
            data[a[0] + a[1]:a[0] + a[1]] = data[a[0]:a[0] + a[1]]
        elif kind == "cutpad":  # cut and padded with zeros back to its size
            size = len(data)
            del data[a[0]:]
            data += bytes(size - len(data))
        elif kind == "catself":
            data += bytes(data)
        elif kind == "prepend":
            data[0:0] = a[0]
        elif kind == "resub":  # a text-mode transfer that leaves some bytes alone
            data = bytearray(re.sub(a[0], a[1], bytes(data)))
        elif kind == "noise":  # a foreign block of random bytes
            data[a[0]:a[1]] = random.Random(a[2]).randbytes(a[1] - a[0])
        elif kind == "text":  # a foreign block of text
            data[a[0]:a[1]] = _quick_text(random.Random(a[2]), (a[1] - a[0]) // 5 + 1)[:a[1] - a[0]]
        elif kind == "graft":  # bytes of another file: (path, from, to, length)
            with open(a[0], "rb") as f:
                f.seek(a[1])
                block = f.read(a[3])
            data[a[2]:a[2] + len(block)] = block
        elif kind == "cutfront":  # the first bytes of another archive in front
            with open(a[0], "rb") as f:
                data[0:0] = f.read(a[1])
        elif kind == "swap":  # two blocks of the same length swapped
            x, y, n = a
            data[x:x + n], data[y:y + n] = data[y:y + n], data[x:x + n]
        elif kind == "copy":  # a block written over another
            data[a[1]:a[1] + a[2]] = data[a[0]:a[0] + a[2]]
        else:
            raise ValueError(op)
    return bytes(data)


def _dir_ops(base):
    """The directory damaged: (name, ops, the first position the damage
    changes or drops); shift is what was inserted in front."""
    half = base.dir_start + (base.dir_end - base.dir_start) // 2
    return {
        "dirzero": lambda shift=0: [("zero", base.dir_start + shift, base.size + shift)],
        "dircut": lambda shift=0: [("trunc", base.dir_start + shift)],
        "dirhalf": lambda shift=0: [("trunc", half + shift)],
    }, {"dirhalf": half, "dirzero": base.dir_start, "dircut": base.dir_start}


def variants(base):
    """(damage name, ops) for the usual damages of a base; a name given twice
    is one variant."""
    out = collections.OrderedDict()

    def add(name, *ops):
        out.setdefault(name, list(ops))

    dir_ops, _ = _dir_ops(base)

    def local_damages(i, loc):
        yield f"L{i}.sig", [("xor", loc["pos"] + 2, 0xFF)]
        for field, (off, width) in LOCAL_FIELDS.items():
            for d in DELTAS:
                yield f"L{i}.{field}{d:+d}", [("add", loc["pos"] + off, width, d)]
        for field, pos in loc["z64"].items():
            for d in DELTAS:
                yield f"L{i}.{field}{d:+d}", [("add", pos, 8, d)]

    for i, loc in enumerate(base.locals):
        for name, ops in local_damages(i, loc):
            add(name, *ops)
    for i, cp in enumerate(base.centrals):
        add(f"C{i}.sig", ("xor", cp + 2, 0xFF))
        for field, (off, width) in CENTRAL_FIELDS.items():
            for d in DELTAS:
                add(f"C{i}.{field}{d:+d}", ("add", cp + off, width, d))
    for field, (offs, width) in END_FIELDS.items():
        for d in DELTAS:
            add(f"E.{field}{d:+d}", *[("add", base.end + o, width, d) for o in offs])
    add("dirzero", *dir_ops["dirzero"]())
    add("dircut", *dir_ops["dircut"]())
    add("endremoved", ("delete", base.end, base.size))
    for pct in (30, 60, 90):
        add(f"cut{pct}", ("trunc", base.size * pct // 100))
    for dname in ("dirzero", "dircut"):
        for i, loc in enumerate(base.locals):
            for name, ops in local_damages(i, loc):
                add(f"{name}+{dname}", *ops, *dir_ops[dname]())
    # one length moved on the entry holding a stored archive or the one before it
    for i, loc in enumerate(base.locals):
        if loc["stored_archive"]:
            for j in sorted({max(i - 1, 0), i}):
                for field in ("nlen", "xlen"):
                    off, width = LOCAL_FIELDS[field]
                    for d in (1, 16, 4096):
                        for dname in ("dirhalf", "dirzero", "dircut"):
                            add(f"L{j}.{field}{d:+d}+{dname}",
                                ("add", base.locals[j]["pos"] + off, width, d), *dir_ops[dname]())
    # a copy cut in front of the whole archive (a resumed download), anywhere
    # and inside the copy's directory
    for k in range(1, 21):
        add(f"frontcut{k:02d}", ("prefix", base.size * k // 21))
    for k in range(1, 21):
        add(f"frontcut-dir{k:02d}", ("prefix", base.dir_start + (base.dir_end - base.dir_start) * k // 21))
    for count in (1, 2):
        for i, cp in enumerate(base.centrals):
            loc = base.locals[i]
            past = base.size - base.concat + 4096
            into = loc["data"] - base.concat + min(8, max(loc["csize"] // 2, 1))
            for how, value in (("past", past), ("intodata", into)):
                add(f"count{count}+C{i}.offset-{how}",
                    *[("set", base.end + o, 2, count) for o in (8, 10)], ("set", cp + 42, 4, value))
    add("zeros64k-end", ("pad", 65536))
    add("cut60+zeros", ("trunc", base.size * 60 // 100), ("padto", base.size))
    for i, loc in enumerate(base.locals):
        ins = ("insert", loc["pos"], 4096)
        add(f"zeros4k@L{i}", ins)
        add(f"zeros4k@L{i}+dirzero", ins, *dir_ops["dirzero"](4096))
        add(f"zeros4k@L{i}+dircut", ins, *dir_ops["dircut"](4096))
        add(f"L{i}.zeroed+dirzero", ("zero", loc["pos"], loc["data"]), *dir_ops["dirzero"]())
    return list(out.items())


def _chosen_entries(base):
    """The entries whose records a base of many entries flips: the first, a
    middle and the last, the first that holds an archive and the one after
    it."""
    n = len(base.locals)
    if n <= 20:
        return None
    holder = next((i for i, loc in enumerate(base.locals) if loc["holds_archive"]), 0)
    return {0, n // 2, n - 1, holder, min(holder + 1, n - 1)}


def bit_variants(base):
    """Every bit of every record's fixed part flipped, with the directory
    intact and, where the flip survives them, halved, zeroed or cut off."""
    dir_ops, dropped_from = _dir_ops(base)
    out = []
    for rec, pos, length in base.records(_chosen_entries(base)):
        for b in range(length):
            for k in range(8):
                flip = ("xor", pos + b, 1 << k)
                out.append((f"{rec}.bit{b}.{k}", [flip]))
                for dname in ("dirhalf", "dirzero", "dircut"):
                    if pos + b < dropped_from[dname]:
                        out.append((f"{rec}.bit{b}.{k}+{dname}", [flip, *dir_ops[dname]()]))
    return out


def cut64_variants(base):
    """The file cut at 64 points; the part before each point in front of the
    whole file (a resumed copy)."""
    out = []
    for k in range(1, 65):
        at = base.size * k // 65
        out.append((f"cut64.{k:02d}", [("trunc", at)]))
        out.append((f"cut64.{k:02d}+whole", [("prefix", at)]))
    return out


def _transfer_entries(base):
    """The entries the transfer family aims at: the first, the 4th, the
    first that holds an archive, a middle one and the last."""
    n = len(base.locals)
    holder = next((i for i, loc in enumerate(base.locals) if loc["holds_archive"]), 0)
    return sorted({0, min(3, n - 1), holder, n // 2, n - 1})


def _random_fields(lay, entries, rng, k):
    """k (name, op) of a field of the local or central header of one of the
    entries, or of the end record, set to a random value."""
    fields = []
    for i in entries:
        loc = lay.locals[i]
        fields += [(f"L{i}.{f}", loc["pos"] + o, w) for f, (o, w) in LOCAL_FIELDS.items()]
        fields += [(f"L{i}.{f}", pos, 8) for f, pos in loc["z64"].items()]
        fields += [(f"C{i}.{f}", lay.centrals[i] + o, w) for f, (o, w) in CENTRAL_FIELDS.items()]
    fields += [(f"E.{f}", lay.end + offs[0], w) for f, (offs, w) in END_FIELDS.items()]
    out = []
    for name, pos, width in rng.sample(fields, k):
        value = rng.getrandbits(8 * width)
        out.append((f"{name}={value:x}", ("set", pos, width, value)))
    return out


def transfer_variants(base):
    """The damage of transfers and disks, each alone and paired with a field
    set to a random value or with the directory cut or zeroed (those first,
    then the transfer's damage)."""
    out = collections.OrderedDict()

    def add(name, *ops):
        out.setdefault(name, list(ops))

    data = _read_file(base.path)
    entries = _transfer_entries(base)
    rng = random.Random(f"zipsweep transfer {base.name}")
    paired = []  # the damages that also go in pairs

    def one(name, op, pair=False):
        add(name, op)
        if pair:
            paired.append((name, op))

    one("lf2crlf", ("replace", b"\n", b"\r\n"), True)
    if b"\r\n" in data:
        one("crlf2lf", ("replace", b"\r\n", b"\n"), True)
    middle = len(base.locals) // 2
    holder = next((i for i, loc in enumerate(base.locals) if loc["holds_archive"]), middle)
    fourth = min(3, len(base.locals) - 1)
    # a bad sector: every one of a small base, a sample and those holding the
    # aimed-at records of a large one; and sector-long zeros from a local
    # header's compressed size on, where no sector boundary need fall
    marks = [base.locals[i]["pos"] for i in entries] + [base.dir_start, base.end]
    for size, label, aimed in ((512, "sector512", (fourth, holder)), (4096, "sector4k", (0,))):
        count = (base.size + size - 1) // size
        if count <= 12:
            chosen = set(range(count))
        else:
            chosen = {k * (count - 1) // 5 for k in range(6)} | {m // size for m in marks}
        for k in sorted(chosen):
            one(f"{label}.{k:04d}", ("sector", k * size, (k + 1) * size))
        for i in sorted(set(aimed)):
            at = base.locals[i]["pos"] + 18
            one(f"{label}@L{i}.csize", ("sector", at, at + size), pair=size == 512 and i == fourth)

    def inside(i):
        """Inside the i-th local header's zip64 sizes where it has them, else
        inside its extra field's data or its name."""
        loc = base.locals[i]
        nlen, xlen = struct.unpack_from("<HH", data, loc["pos"] + 26)
        if loc["z64"]:
            return min(loc["z64"].values()) + 2
        return loc["pos"] + 30 + nlen + (min(6, xlen - 1) if xlen > 4 else -(nlen // 2))

    # bytes lost (at 25%, inside two local headers, in the directory) or
    # written twice (at 50%, inside the holder's header, in the directory)
    points = {"25%": base.size // 4, "50%": base.size // 2, "dir": (base.dir_start + base.dir_end) // 2,
              **{f"L{i}": inside(i) for i in sorted({holder, middle})}}
    for n in (1, 100, 4096):
        for where in ("25%", *[f"L{i}" for i in sorted({holder, middle})], "dir"):
            at = points[where]
            one(f"removed{n}@{where}", ("delete", at, at + n), pair=(n, where) == (1, f"L{holder}"))
        for where in ("50%", f"L{holder}", "dir"):
            at = points[where]
            one(f"doubled{n}@{where}", ("double", at, n), pair=(n, where) == (100, "50%"))
    # cut and padded with zeros back to its size
    for pct in (30, 70):
        one(f"cutpad{pct}", ("cutpad", base.size * pct // 100), pair=pct == 70)
    one("cutpad-dir", ("cutpad", base.dir_start))
    loc = base.locals[holder]
    one(f"cutpad-L{holder}.data", ("cutpad", loc["data"] + loc["csize"] // 2))
    # two archives joined with cat
    joinee = _read_file(os.path.join(os.path.dirname(base.path), "joinee.zip"))
    one("cat-self", ("catself",), True)
    one("cat-after-other", ("prepend", joinee))
    dir_ops, _ = _dir_ops(base)
    for name, op in paired:
        for fname, fop in _random_fields(base, entries, rng, 1):
            add(f"{name}+{fname}", fop, op)
        for dname in ("dircut", "dirzero"):
            add(f"{name}+{dname}", *dir_ops[dname](), op)
    # a split set's parts joined with cat, alone and in the same pairs
    if base.split:
        path = os.path.join(os.path.dirname(base.path), base.split["path"])
        split = Layout(_read_file(path), disks=base.split["disks"])
        form = ("form", path)
        add("splitcat", form)
        for fname, fop in _random_fields(split, entries, rng, 1):
            add(f"splitcat+{fname}", form, fop)
        split_dir, _ = _dir_ops(split)
        for dname in ("dircut", "dirzero"):
            add(f"splitcat+{dname}", form, *split_dir[dname]())
    # a damage that leaves the bytes of the base or of an earlier variant
    # (a cut inside what the directory's damage took away) is read once
    return _distinct(data, out.items())


def _distinct(data, named_ops):
    """The (name, ops) whose bytes are neither the base's (data) nor an
    earlier one's: a damage that leaves the same bytes is read once."""
    seen = {_digest(data)}
    kept = []
    for name, ops in named_ops:
        d = _digest(apply_ops(data, ops))
        if d not in seen:
            seen.add(d)
            kept.append((name, ops))
    return kept


def _header_length(data, cp):
    nlen, xlen, clen = struct.unpack_from("<HHH", data, cp + 28)
    return 46 + nlen + xlen + clen


def _end_records(base):
    """(name, position, length) of the end record, with its comment, and of
    the zip64 end record and locator where the base has them."""
    ends = [("E", base.end, base.size - base.end)]
    if base.z64_end is not None:
        ends = [("E64", base.z64_end, base.z64_locator - base.z64_end), ("E64L", base.z64_locator, 20)] + ends
    return ends


ZERO_BLOCKS = ((64, "64"), (512, "512"), (4096, "4k"))


def dirzero_variants(base):
    """A block of 64 B, 512 B or 4 KiB zeroed whose last byte is each byte of
    the first, a middle and the last central header, and of the end record;
    the file zeroed from each byte of the end records on."""
    data = _read_file(base.path)
    n = len(base.centrals)
    out = []
    for i in sorted({0, n // 2, n - 1}):
        cp = base.centrals[i]
        for size, label in ZERO_BLOCKS:
            for o in range(_header_length(data, cp)):
                out.append((f"zero{label}@C{i}+{o}", [("zero", max(0, cp + o + 1 - size), cp + o + 1)]))
    for rname, pos, length in _end_records(base):
        for o in range(length):
            out.append((f"zeroend@{rname}+{o}", [("zero", pos + o, base.size)]))
            if rname == "E":
                for size, label in ZERO_BLOCKS:
                    out.append((f"zero{label}@E+{o}", [("zero", max(0, pos + o + 1 - size), pos + o + 1)]))
    return _distinct(data, out)


def enccut_variants(base):
    """The file cut inside central headers (every one of a small base; else
    the first two, a middle one and the last two): at each byte of the extra
    field, at the fields of the fixed part and in the name; and at each byte
    of the end record."""
    data = _read_file(base.path)
    n = len(base.centrals)
    out = []
    for i in range(n) if n <= 4 else sorted({0, 1, n // 2, n - 2, n - 1}):
        cp = base.centrals[i]
        nlen, xlen, clen = struct.unpack_from("<HHH", data, cp + 28)
        points = {0, 4, 10, 16, 20, 28, 30, 34, 42, 45, 46, 46 + nlen // 2, *range(46 + nlen, 46 + nlen + xlen)}
        if clen:
            points.add(46 + nlen + xlen)
        out += [(f"cut@C{i}+{o}", [("trunc", cp + o)]) for o in sorted(points)]
    out += [(f"cut@E+{o}", [("trunc", base.end + o)]) for o in range(1, base.size - base.end)]
    return _distinct(data, out)


def streamdoc_variants(base):
    """The file cut inside each entry that holds an archive (at 48 points of
    its whole local record, and at and in each record signature of the
    archive it holds and at its descriptor) and at 24 points elsewhere;
    every LF made CRLF, alone and before a cut at a quarter of those
    points."""
    data = _read_file(base.path)
    descriptors = {d["entry"]: d for d in base.descriptors}
    points = collections.OrderedDict()  # position: name
    for i, loc in enumerate(base.locals):
        if not loc["holds_archive"]:
            continue
        start = loc["pos"]
        body_end = loc["data"] + loc["csize"]
        end = descriptors[i]["pos"] + descriptors[i]["length"] if i in descriptors else body_end
        at = [start + (end - start) * k // 49 for k in range(1, 49)]
        for sig in (LOCAL_SIG, CENTRAL_SIG, END_SIG):
            q = data.find(sig, loc["data"], body_end)
            while q >= 0:
                at += [q, q + 2]
                q = data.find(sig, q + 1, body_end)
        if i in descriptors:
            at += [body_end, body_end + 8]
        for p in at:
            points.setdefault(p, f"cut@L{i}+{p - start}")
    for k in range(1, 25):
        points.setdefault(base.size * k // 25, f"cut{k:02d}of25")
    out = [(name, [("trunc", p)]) for p, name in points.items()]
    out.append(("lf2crlf", [("replace", b"\n", b"\r\n")]))
    for p, name in list(points.items())[::4]:
        # the cut falls where the converted file has the same byte
        out.append((f"lf2crlf+{name}", [("replace", b"\n", b"\r\n"), ("trunc", p + data.count(b"\n", 0, p))]))
    return _distinct(data, out)


def encclaim_variants(base):
    """Each local header's compressed size 64 KiB or 16 MiB too large, alone,
    with the directory and end record zeroed and with them cut off."""
    dir_ops, _ = _dir_ops(base)
    out = []
    for i, loc in enumerate(base.locals):
        for delta, label in ((0x10000, "+0x10000"), (0x1000000, "+0x1000000")):
            claim = ("add", loc["pos"] + 18, 4, delta)
            out.append((f"L{i}.csize{label}", [claim]))
            for dname in ("dirzero", "dircut"):
                out.append((f"L{i}.csize{label}+{dname}", [claim, *dir_ops[dname]()]))
    return _distinct(_read_file(base.path), out)


def frontcopy_variants(base):
    """The first K bytes in front of the whole file (a download restarted
    onto its partial copy): K fixed, at 48 points, at, just after and 30
    bytes after each local header, halfway through each held archive, at
    the directory's start, halfway through it and inside the end record."""
    points = [k for k in (100, 1000, 2965, 4096, 8192, 16384, 20000) if k < base.size]
    points += [base.size * k // 49 for k in range(1, 49)]
    for loc in base.locals:
        points += [loc["pos"], loc["pos"] + 1, loc["pos"] + 30]
        if loc["holds_archive"]:
            points.append(loc["data"] + loc["csize"] // 2)
    points += [base.dir_start, (base.dir_start + base.dir_end) // 2, base.end + 10]
    out = [(f"front{k}+whole", [("prefix", k)]) for k in sorted(set(points))]
    return _distinct(_read_file(base.path), out)


END_ZEROED = (("counts", 8, 12), ("diskcount", 8, 10), ("aftersig", 4, 22), ("diroffset", 16, 20),
              ("dirsize", 12, 16))


def twosector_variants(base):
    """Two bad sectors: a field of the end record zeroed (both counts, the
    count on this disk, everything after the signature, the directory's
    offset, its size) and a block of 64 or 512 zeros whose last byte is byte
    0, 4, 10, 20, 30 or 42 of a central header, the middle of its name or
    its last byte (the first, 5th, 20th, 35th and last header)."""
    data = _read_file(base.path)
    n = len(base.centrals)
    out = []
    for i in sorted({0, min(4, n - 1), min(19, n - 1), min(34, n - 1), n - 1}):
        cp = base.centrals[i]
        nlen = struct.unpack_from("<H", data, cp + 28)[0]
        for o in sorted({0, 4, 10, 20, 30, 42, 46 + nlen // 2, _header_length(data, cp) - 1}):
            for size, label in ZERO_BLOCKS[:2]:
                block = ("zero", max(0, cp + o + 1 - size), cp + o + 1)
                for field, start, stop in END_ZEROED:
                    field_zeroed = ("zero", base.end + start, base.end + stop)
                    out.append((f"zero{label}@C{i}+{o}+E.{field}0", [block, field_zeroed]))
    return _distinct(data, out)


def crlfstore_variants(base):
    """The copy a text-mode transfer makes: every LF made CRLF; only the LFs
    not already after a CR (a converter that leaves CRLF alone); and a copy
    of the copy converted once more."""
    out = [("lf2crlf", [("replace", b"\n", b"\r\n")]),
           ("lf2crlf-bare", [("resub", rb"(?<!\r)\n", b"\r\n")]),
           ("lf2crlf-twice", [("replace", b"\n", b"\r\n"), ("replace", b"\n", b"\r\n")])]
    return _distinct(_read_file(base.path), out)


def samename_variants(base):
    """The local header of the outer readme.txt, which follows an archive
    holding an entry of that name, damaged: its CRC or compressed size 4,096
    larger (and 1), its name's length 0 or one more, a bit of its name
    flipped, a signature byte changed; each with the directory intact,
    zeroed and cut off."""
    data = _read_file(base.path)
    dir_ops, _ = _dir_ops(base)
    i, loc = next((i, loc) for i, loc in enumerate(base.locals) if loc["name"] == "readme.txt")
    p = loc["pos"]
    nlen = len("readme.txt")
    damages = [(f"L{i}.crc+4096", [("add", p + 14, 4, 4096)]), (f"L{i}.crc+1", [("add", p + 14, 4, 1)]),
               (f"L{i}.csize+4096", [("add", p + 18, 4, 4096)]), (f"L{i}.csize+1", [("add", p + 18, 4, 1)]),
               (f"L{i}.nlen=0", [("set", p + 26, 2, 0)]), (f"L{i}.nlen+1", [("add", p + 26, 2, 1)]),
               (f"L{i}.sig", [("xor", p + 2, 0xFF)])]
    for b, k in ((0, 0), (6, 1), (nlen - 1, 2)):
        damages.append((f"L{i}.name.bit{b}.{k}", [("xor", p + 30 + b, 1 << k)]))
    out = []
    for name, ops in damages:
        out.append((name, ops))
        for dname in ("dirzero", "dircut"):
            out.append((f"{name}+{dname}", [*ops, *dir_ops[dname]()]))
    return _distinct(data, out)


FOREIGN_BLOCKS = ((512, "512"), (4096, "4k"), (65536, "64k"))


def foreign_variants(base):
    """Aligned blocks of 512 B, 4 KiB and 64 KiB, each holding one of the
    first local header, the middle one, the one of the entry holding an
    archive, the last entry's data, the directory's start and middle, and
    the end record, replaced by random bytes, by text, by the block at that
    offset of an unrelated archive (fx-other) or of a later version of the
    same archive (NAME-later), or by the block before it (a block repeated);
    the block holding the end record and all after it replaced by as much
    of the end of an unrelated archive (its directory and end record: the
    large fx-other, or all of the small encrypted fx-otherend where the
    block is longer); two blocks swapped at the directory's start, two
    wholly in the directory, and two data blocks.  The later versions and
    the unrelated archives are no bases of their own."""
    folder = os.path.dirname(base.path)
    if base.name in ("fx-other", "fx-otherend") or base.name.endswith("-later"):
        return []
    data = _read_file(base.path)
    other = os.path.join(folder, "fx-other.zip")
    later = os.path.join(folder, base.name + "-later.zip")
    other_size, later_size = os.path.getsize(other), os.path.getsize(later)
    n = len(base.locals)
    holder = next((i for i, loc in enumerate(base.locals) if loc["holds_archive"]), n // 2)
    last = base.locals[-1]
    marks = (("L0", base.locals[0]["pos"]), (f"L{n // 2}", base.locals[n // 2]["pos"]),
             (f"L{holder}", base.locals[holder]["pos"]), (f"L{n - 1}.data", last["data"] + last["csize"] // 2),
             ("dir", base.dir_start), ("dirmid", (base.dir_start + base.dir_end) // 2), ("E", base.end))
    out = []
    for size, label in FOREIGN_BLOCKS:
        blocks = collections.OrderedDict()
        for where, at in marks:
            blocks.setdefault(at // size, where)
        for k, where in blocks.items():
            start, stop = k * size, min((k + 1) * size, base.size)
            tag = f"{label}.{k}({where})"
            out.append((f"random{tag}", [("noise", start, stop, f"{base.name} {tag}")]))
            out.append((f"text{tag}", [("text", start, stop, f"{base.name} {tag}")]))
            if stop <= other_size:
                out.append((f"other{tag}", [("graft", other, start, start, stop - start)]))
            if start < later_size:
                out.append((f"later{tag}", [("graft", later, start, start, min(stop, later_size) - start)]))
            if k:
                out.append((f"repeat{tag}", [("copy", start - size, start, size)]))
        start = base.end // size * size
        for kind, path in (("otherend", other), ("otherendenc", os.path.join(folder, "fx-otherend.zip"))):
            length = min(base.size - start, os.path.getsize(path))
            if 0 < start:
                out.append((f"{kind}{label}", [("graft", path, os.path.getsize(path) - length, base.size - length,
                                                length)]))
        # two whole blocks swapped: the one holding the directory's start and
        # the next, the first two that lie wholly in the directory, and two
        # in the data
        for a in sorted({base.dir_start // size, -(-base.dir_start // size)}):
            if (a + 2) * size <= (base.size if a * size < base.dir_start else base.dir_end):
                out.append((f"swapdir{label}.{a}", [("swap", a * size, (a + 1) * size, size)]))
        a, b = base.dir_start // 4 // size, base.dir_start * 3 // 4 // size
        if a < b:
            out.append((f"swapdata{label}.{a}.{b}", [("swap", a * size, b * size, size)]))
    return _distinct(data, out)


def cutfront_variants(base):
    """Each cf-front archive cut inside its last entry's data and put in
    front of the whole base, where that entry's stated end falls in the
    middle of the data of the base's first, middle and last entry, at its
    directory's start and 10 bytes into it, inside the name of the central
    header halfway through it, and 10 bytes into the end record.  The
    archives cut in front are no bases of their own."""
    if base.name.startswith("cf-front-"):
        return []
    folder = os.path.dirname(base.path)
    n = len(base.locals)

    def middle(loc):
        return loc["data"] + loc["csize"] // 2

    points = (("L0.data", middle(base.locals[0])), (f"L{n // 2}.data", middle(base.locals[n // 2])),
              (f"L{n - 1}.data", middle(base.locals[-1])), ("dir", base.dir_start), ("dir+10", base.dir_start + 10),
              ("dirmid", base.centrals[n // 2] + 48), ("E+10", base.end + 10))
    out = []
    for label, _ in _cutfront_writers():
        path = os.path.join(folder, f"cf-front-{label}.zip")
        last = Layout(_read_file(path)).locals[-1]
        stated_end = last["data"] + last["csize"]
        for where, at in points:
            cut = stated_end - at
            if last["data"] < cut < os.path.getsize(path):
                out.append((f"{label}@{where}", [("cutfront", path, cut)]))
    return _distinct(_read_file(base.path), out)


def _entries_in_front(ops):
    """{name: digest} of the entries of the archive that a variant's ops cut
    and put in front of the base, from that archive's manifest."""
    out = {}
    for kind, *a in ops:
        if kind == "cutfront":
            with open(os.path.splitext(a[0])[0] + ".json") as f:
                out.update(json.load(f)["outer"])
    return out


KEPT_VARIANTS = {"dirzero": dirzero_variants, "enccut": enccut_variants, "streamdoc": streamdoc_variants,
                 "encclaim": encclaim_variants, "frontcopy": frontcopy_variants, "twosector": twosector_variants,
                 "crlfstore": crlfstore_variants, "samename": samename_variants, "foreign": foreign_variants,
                 "cutfront": cutfront_variants}


def family_variants(base, family):
    """(family, damage, ops) of a base of any family but seed; the bases of
    the transfer family and of those kept like it get no cut64 variants."""
    if family == "transfer":
        return [("transfer", d, ops) for d, ops in transfer_variants(base)]
    if family in KEPT_VARIANTS:
        return [(family, d, ops) for d, ops in KEPT_VARIANTS[family](base)]
    if family == "bits":
        own = bit_variants(base)
    else:
        own = variants(base)
    return [(family, d, ops) for d, ops in own] + [("cut64", d, ops) for d, ops in cut64_variants(base)]


# --------------------------------------------------------------------------
# The cache of reads


class Cache:
    """The reads of one build: each by the variant's hash and the mode; the
    files an extract wrote are kept once per distinct list."""

    def __init__(self, root, build_hash, write):
        self.path = os.path.join(root, build_hash + ".sqlite")
        if write:
            self.db = sqlite3.connect(self.path, timeout=600)
            self.db.execute("PRAGMA journal_mode=WAL")
            self.db.execute("CREATE TABLE IF NOT EXISTS reads (variant TEXT, mode TEXT, rc TEXT, listing TEXT,"
                            " PRIMARY KEY (variant, mode)) WITHOUT ROWID")
            self.db.execute("CREATE TABLE IF NOT EXISTS listings (id TEXT PRIMARY KEY, body BLOB) WITHOUT ROWID")
            self.db.commit()
        else:
            self.db = sqlite3.connect(f"file:{self.path}?mode=ro", uri=True, timeout=600)
        self._listings = collections.OrderedDict()

    def lookup(self, variant_hashes):
        found = {}
        hashes = list(variant_hashes)
        for k in range(0, len(hashes), 500):
            part = hashes[k:k + 500]
            q = "SELECT variant, mode, rc, listing FROM reads WHERE variant IN (%s)" % ",".join("?" * len(part))
            for variant, mode, rc, listing in self.db.execute(q, part):
                found[(variant, mode)] = (json.loads(rc), listing)
        return found

    def listing(self, ident):
        if ident not in self._listings:
            row = self.db.execute("SELECT body FROM listings WHERE id = ?", (ident,)).fetchone()
            self._listings[ident] = dict(json.loads(zlib.decompress(row[0])))
            if len(self._listings) > 2000:
                self._listings.popitem(last=False)
        return self._listings[ident]

    def store(self, rows, listings):
        self.db.executemany("INSERT OR IGNORE INTO listings VALUES (?, ?)", listings)
        self.db.executemany("INSERT OR REPLACE INTO reads VALUES (?, ?, ?, ?)", rows)
        self.db.commit()


def _listing_blob(files):
    body = json.dumps(sorted(files.items()), separators=(",", ":")).encode()
    return hashlib.blake2b(body, digest_size=12).hexdigest(), zlib.compress(body, 6)


def file_hash(path):
    h = hashlib.blake2b(digest_size=12)
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


# --------------------------------------------------------------------------
# Reads

MODES = (("default", []), ("damaged", ["--assume-damaged"]))
READS = [(kind, mode, flags) for mode, flags in MODES for kind in ("extract", "test")]
_CFG = {}
_BASES = {}
_CACHES = {}
_BASE_BYTES = {}
_RECORDS = {}


def _init_worker(cfg):
    # The pool ends its workers with SIGTERM: the sweep's own handler, which
    # they inherit, could leave one waiting on a lock of the pool's queues.
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    _CFG.update(cfg)


def _base(name):
    if name not in _BASES:
        _BASES[name] = Base(name, _CFG["bases"][name])
    return _BASES[name]


def _base_bytes(name):
    if name not in _BASE_BYTES:
        if len(_BASE_BYTES) >= 16:
            _BASE_BYTES.clear()
        _BASE_BYTES[name] = _read_file(_CFG["bases"][name])
    return _BASE_BYTES[name]


def _records(name):
    if name not in _RECORDS:
        if len(_RECORDS) >= 16:
            _RECORDS.clear()
        _RECORDS[name] = local_records(_base(name), _base_bytes(name))
    return _RECORDS[name]


def _cache(build_hash):
    if build_hash not in _CACHES:
        _CACHES[build_hash] = Cache(_CFG["cache"], build_hash, write=False)
    return _CACHES[build_hash]


def _run_tool(cmd):
    """The exit code, or "timeout".  A timer kills the process: waiting with a
    timeout would poll, which costs more than a read of a small archive."""
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    expired = []
    timer = threading.Timer(_CFG["timeout"], lambda: (expired.append(1), p.kill()))
    timer.start()
    rc = p.wait()
    timer.cancel()
    return "timeout" if expired else rc


def _failed(rc):
    return rc == "timeout" or rc < 0


def _read_file(path):
    with open(path, "rb") as f:
        return f.read()


_RESULT = re.compile(rb"#(\d+) (?:entries=-?\d+ ok=([01])|error=)")


def _run_batch(tool, reads, listfile):
    """The exit code of each read (a list of (mode, archive, dest or None,
    flags)) as a single read would give it, made in batch: None for a read
    that got no result line."""
    with open(listfile, "w") as f:
        for mode, archive, dest, flags in reads:
            f.write("\t".join([mode, archive, dest or "", *flags]) + "\n")
    got = [None] * len(reads)
    p = subprocess.Popen([tool, "batch", listfile], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    fd = p.stdout.fileno()
    buf = b""
    deadline = time.monotonic() + _CFG["timeout"]
    left = len(reads)
    while left:
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break  # one read ran over its time
        block = os.read(fd, 65536)
        if not block:
            break  # the process ended, or died, before the list's end
        buf += block
        *lines, buf = buf.split(b"\n")
        for line in lines:
            m = _RESULT.match(line)
            if m and 0 < int(m.group(1)) <= len(reads) and got[int(m.group(1)) - 1] is None:
                got[int(m.group(1)) - 1] = 0 if m.group(2) == b"1" else 1
                left -= 1
                deadline = time.monotonic() + _CFG["timeout"]
    if p.poll() is None:
        p.kill()
    p.wait()
    p.stdout.close()
    return got


def _fresh_dest(dest, user_name):
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    if user_name:
        user_path = os.path.join(dest, user_name)
        os.makedirs(os.path.dirname(user_path), exist_ok=True)
        with open(user_path, "wb") as f:
            f.write(USER_BYTES)


def _listing(dest):
    """{name below dest: digest of its bytes} of every file written there."""
    files = {}
    folders = [(dest, "")]
    while folders:
        path, rel = folders.pop()
        with os.scandir(path) as it:
            for e in it:
                name = rel + e.name
                if e.is_symlink():
                    files[name] = "link:" + os.readlink(e.path)
                elif e.is_dir():
                    folders.append((e.path, name + "/"))
                else:
                    with open(e.path, "rb", buffering=0) as f:
                        files[name] = _digest(f.readall())
    return files


def run_reads(tool, reads, tmp):
    """Makes reads (mode, archive, user's name or None) with one build:
    [(exit code, files written or None)].  An extract reads into a fresh
    folder that holds the user's file."""
    jobs = []
    dests = tempfile.mkdtemp(dir=tmp, prefix="x")
    for k, (mode, archive, flags, user_name) in enumerate(reads):
        dest = None
        if mode == "extract":
            dest = os.path.join(dests, str(k))
            _fresh_dest(dest, user_name)
        jobs.append((mode, archive, dest, flags))
    if tool in _CFG["single_only"]:
        rcs = [None] * len(jobs)
    else:
        rcs = _run_batch(tool, jobs, os.path.join(dests, "list"))
        _CFG["stats"]["batches"] += 1
    out = []
    for k, ((mode, archive, dest, flags), rc) in enumerate(zip(jobs, rcs)):
        if rc is None:
            # the batch gave this read no result: it is made alone
            _CFG["stats"]["single"] += 1
            cmd = [tool, mode, archive]
            if dest:
                _fresh_dest(dest, reads[k][3])
                cmd += ["--dest", dest]
            rc = _run_tool(cmd + flags)
        out.append((rc, _listing(dest) if dest else None))
    return out


def _cache_mode(kind, mode, base):
    pw = f" password={base.password}" if base.password else ""
    if kind == "extract" and base.user_name:
        return f"{kind} {mode} user={base.user_name}{pw}"
    return f"{kind} {mode}{pw}"


def _read_flags(flags, base):
    return flags + ["--password", base.password] if base.password else flags


def judge_extract(files, base, rc, front=None):
    """front: {name: digest} of the entries of an archive put in front of the
    base, which, read with their bytes, count neither as right nor as wrong."""
    files = dict(files)
    r = {"right": 0, "inner": 0, "user": False, "wrong": 0, "rc": rc, "lost": [], "extra": []}
    for name, digest in base.outer.items():
        got = files.pop(name, None)
        if got == digest:
            r["right"] += 1
            continue
        r["lost"].append(name)
        if got is not None:
            r["wrong"] += 1
            r["extra"].append(name + " (other bytes)")
    if base.user_name:
        got = files.pop(base.user_name, None)
        if got != _USER_DIGEST:
            r["user"] = True
            r["inner"] += 1
            r["extra"].append(base.user_name + " (the user's, replaced)")
    for name in sorted(files):
        if front and front.get(name) == files[name]:
            continue
        if name in base.inner_names:
            r["inner"] += 1
            r["extra"].append(name + " (inner)")
        else:
            r["wrong"] += 1
            r["extra"].append(repr(name))
    if _failed(rc):
        r["right"] = 0
    return r


_USER_DIGEST = _digest(USER_BYTES)


def _keepable(rc):
    """Whether a result belongs in the cache: a read that ran out of time may
    only have met a busy machine, and one killed from outside says nothing."""
    return rc != "timeout" and rc != -signal.SIGKILL


def read_chunk(chunk):
    """Makes the variants of a chunk, reads each with every build where the
    cache lacks the result, and judges them.  Returns the judged reads and
    the new rows for each build's cache."""
    tmp = tempfile.mkdtemp(dir=_CFG["work"], prefix="r")
    items = []
    for base_name, family, damage, ops in chunk:
        base = _base(base_name)
        data = apply_ops(_base_bytes(base_name), ops)
        items.append({"base": base, "family": family, "damage": damage, "data": data,
                      "hash": hashlib.blake2b(data, digest_size=16).hexdigest(), "path": None,
                      "recoverable": recoverable(_records(base_name), base.size, data),
                      "front": _entries_in_front(ops)})
    hashes = {it["hash"] for it in items}
    results = [{} for _ in items]
    new_rows = {}
    for bname, tool, bhash in _CFG["builds"]:
        cached = _cache(bhash).lookup(hashes)
        todo = []
        for idx, it in enumerate(items):
            for kind, mode, flags in READS:
                key = (it["hash"], _cache_mode(kind, mode, it["base"]))
                if key in cached:
                    rc, listing = cached[key]
                    files = _cache(bhash).listing(listing) if listing else None
                    results[idx][(bname, kind, mode)] = (rc, files)
                    _CFG["stats"]["cached"] += 1
                else:
                    todo.append((idx, kind, mode, flags, key))
        if not todo:
            continue
        reads = []
        for idx, kind, mode, flags, key in todo:
            it = items[idx]
            if it["path"] is None:
                it["path"] = os.path.join(tmp, f"v{idx}.zip")
                with open(it["path"], "wb") as f:
                    f.write(it["data"])
            reads.append((kind, it["path"], _read_flags(flags, it["base"]), it["base"].user_name))
        rows, listings = [], {}
        for (idx, kind, mode, flags, key), (rc, files) in zip(todo, run_reads(tool, reads, tmp)):
            _CFG["stats"]["made"] += 1
            results[idx][(bname, kind, mode)] = (rc, files)
            if _keepable(rc):
                ident = None
                if files is not None:
                    ident, blob = _listing_blob(files)
                    listings[ident] = blob
                rows.append((*key, json.dumps(rc), ident))
        new_rows[bhash] = (rows, list(listings.items()))
    out = []
    for it, res in zip(items, results):
        base = it["base"]
        reads = {}
        for (bname, kind, mode), (rc, files) in res.items():
            reads[(bname, kind, mode)] = (judge_extract(files, base, rc, it["front"]) if kind == "extract"
                                          else {"rc": rc})
        out.append((base.name, it["family"], it["damage"], reads, it["recoverable"]))
        if _CFG["keep"]:
            kept = os.path.join(_CFG["keep"], base.name, it["damage"] + ".zip")
            os.makedirs(os.path.dirname(kept), exist_ok=True)
            with open(kept, "wb") as f:
                f.write(it["data"])
    # rm takes the extracted trees away faster than shutil does
    subprocess.run(["rm", "-rf", "--", tmp], check=False)
    stats = dict(_CFG["stats"])
    for k in _CFG["stats"]:
        _CFG["stats"][k] = 0
    return out, new_rows, stats


# --------------------------------------------------------------------------
# Comparing builds


def _ok(r):
    return r["rc"] == 0


def _rc_text(rc):
    return "timeout" if rc == "timeout" else f"signal {-rc}" if rc < 0 else f"rc {rc}"


def _cell(ex, te, total):
    bits = [f"{ex['right']}/{total}"]
    if ex["inner"]:
        bits.append(f"inner {ex['inner']}")
    if ex["user"]:
        bits.append("user's file replaced")
    if ex["wrong"]:
        bits.append(f"wrong {ex['wrong']}")
    if _failed(ex["rc"]):
        bits.append("extract " + _rc_text(ex["rc"]))
    bits.append("test " + ("OK" if _ok(te) else _rc_text(te["rc"])))
    return ", ".join(bits)


def worse_reasons(j_ex, j_te, o_ex, o_te):
    """How the judged build's read is worse than another's."""
    why = []
    if j_ex["right"] < o_ex["right"]:
        why.append("fewer entries right")
    if j_ex["inner"] > o_ex["inner"]:
        why.append("more inner files")
    if j_ex["user"] and not o_ex["user"]:
        why.append("user's file replaced")
    if j_ex["wrong"] > o_ex["wrong"]:
        why.append("more wrong files")
    if _ok(j_te) and not _ok(o_te):
        why.append("test OK" + (" with an entry lost" if j_ex["lost"] else ""))
    return why


COLUMNS = ["entries right", "inner files written", "user files replaced", "wrong files",
           "tests OK", "tests OK with an entry lost", "timeouts", "crashes"]


# The families whose variants hold the whole archive: their reads in the
# default mode, too, should get every recoverable entry.
WHOLE_FILE_FAMILIES = ("frontcopy", "cutfront")
SHORT_SHOWN = 8  # the reads short of the recoverable shown per family


def _short(names, most=12):
    return ", ".join(names[:most]) + (f", ... ({len(names) - most} more)" if len(names) > most else "")


class Summary:
    """The counts of each build, overall and per family, and the reads worth
    naming, taken variant by variant."""

    def __init__(self, names):
        self.names = names
        self.variants = 0
        self.totals = {b: dict.fromkeys(COLUMNS, 0) for b in names}
        self.by_family = collections.defaultdict(lambda: {b: dict.fromkeys(COLUMNS, 0) for b in names})
        self.family_variants = collections.Counter()
        self.worse, self.differ, self.failed, self.lost_ok = [], [], [], []
        # per family, build and mode: [entries recoverable, those not read right]
        self.recover = collections.defaultdict(lambda: {b: {m: [0, 0] for m, _ in MODES} for b in names})
        self.short = []

    def _recover(self, family, key, mode, b, ex, rec):
        missed = rec if _failed(ex["rc"]) else rec & set(ex["lost"])
        t = self.recover[family][b][mode]
        t[0] += len(rec)
        t[1] += len(missed)
        if missed and (mode == "damaged" or family in WHOLE_FILE_FAMILIES):
            line = (f"{key[0]}/{key[1]} [{mode}] {b}: recoverable {len(rec)}, read right {ex['right']},"
                    f" recoverable not read {len(missed)}: {_short(sorted(missed), 6)}\n")
            self.short.append((family, -len(missed), key, mode, self.names.index(b), line))

    def add(self, base_name, family, damage, total, reads, rec):
        """rec: the names of the entries whose whole local record stands in
        the variant."""
        names, judged = self.names, self.names[0]
        self.variants += 1
        self.family_variants[family] += 1
        key = (base_name, damage)
        for mode, _ in MODES:
            cells = {b: (reads[(b, "extract", mode)], reads[(b, "test", mode)]) for b in names}
            for b in names:
                self._recover(family, key, mode, b, cells[b][0], rec)
            for b, (ex, te) in cells.items():
                for t in (self.totals[b], self.by_family[family][b]):
                    t["entries right"] += ex["right"]
                    t["inner files written"] += ex["inner"]
                    t["user files replaced"] += ex["user"]
                    t["wrong files"] += ex["wrong"]
                    t["tests OK"] += _ok(te)
                    t["tests OK with an entry lost"] += _ok(te) and ex["right"] < total
                    t["timeouts"] += (ex["rc"] == "timeout") + (te["rc"] == "timeout")
                    t["crashes"] += sum(r["rc"] != "timeout" and r["rc"] < 0 for r in (ex, te))
            line = f"{base_name}/{damage} [{mode}]\n" + "".join(
                f"    {b}: {_cell(*cells[b], total)}\n" for b in names)
            if any(_failed(r["rc"]) for c in cells.values() for r in c):
                self.failed.append((key, line))
            ex, te = cells[judged]
            if _ok(te) and ex["right"] < total:
                self.lost_ok.append((key, line + f"    {judged}: lost {_short(ex['lost'])}\n"))
            why = {b: w for b in names[1:] if (w := worse_reasons(*cells[judged], *cells[b]))}
            if why:
                self.worse.append((key, line + "".join(f"    worse than {b}: {', '.join(w)}\n" for b, w in why.items())))
            seen = {(ex["right"], ex["inner"], ex["user"], ex["wrong"], _ok(ex), _ok(te)) for ex, te in cells.values()}
            if len(seen) > 1:
                self.differ.append((key, line + "".join(
                    f"    {b}: lost {_short(cells[b][0]['lost']) or '-'}; "
                    f"written besides {_short(cells[b][0]['extra']) or '-'}\n" for b in names)))

    def _table(self, out, rows):
        out.write("| " + " | ".join(["build", *COLUMNS]) + " |\n|" + "---|" * (len(COLUMNS) + 1) + "\n")
        for label, t in rows:
            out.write(f"| {label} | " + " | ".join(f"{t[c]:,}" for c in COLUMNS) + " |\n")

    def _write_recover(self, out, short_path):
        judged = self.names[0]
        out.write("\nRecoverable entries (their whole local record stands in the variant) not read right, in each mode:"
                  "\n\n| family | build | recoverable | not read (damaged) | read (damaged) | not read (default) |"
                  " read (default) |\n|---|---|---|---|---|---|---|\n")
        every = {b: {m: [0, 0] for m, _ in MODES} for b in self.names}
        rows = [(fam, self.recover[fam]) for fam in FAMILIES if fam in self.recover]
        for _, per_build in rows:
            for b, modes in per_build.items():
                for m, (n, missed) in modes.items():
                    every[b][m][0] += n
                    every[b][m][1] += missed
        for fam, per_build in rows + [("all", every)]:
            for b, modes in per_build.items():
                n = modes["damaged"][0]
                cells = [f"{modes[m][1]:,} | {(n - modes[m][1]) / n:.1%}" if n else "0 | -"
                         for m in ("damaged", "default")]
                out.write(f"| {fam} | {b} | {n:,} | " + " | ".join(cells) + " |\n")
        self.short.sort()
        mine = [s for s in self.short if s[4] == 0]
        out.write(f"\nReads where {judged} left recoverable entries unread (in the damaged mode; in both for"
                  f" {', '.join(WHOLE_FILE_FAMILIES)}): {len(mine) or 'none'}")
        if short_path:
            with open(short_path, "w", errors="backslashreplace") as f:
                f.writelines(s[-1] for s in self.short)
            out.write(f"; every build's in {short_path}")
        out.write("\n")
        shown = collections.Counter()
        for s in mine:
            shown[s[0]] += 1
            if shown[s[0]] <= SHORT_SHOWN:
                out.write(s[-1])
            elif shown[s[0]] == SHORT_SHOWN + 1:
                out.write(f"  ... and {sum(t[0] == s[0] for t in mine) - SHORT_SHOWN} more of {s[0]}\n")

    def write(self, out, differ_path, short_path=None):
        judged = self.names[0]
        out.write(f"{self.variants} variants, {self.variants * 4} reads per build\n\n")
        self._table(out, [(b, self.totals[b]) for b in self.names])
        out.write("\nBy family:\n\n")
        self._table(out, [(f"{fam} ({self.family_variants[fam]:,} variants): {b}", self.by_family[fam][b])
                          for fam in FAMILIES if fam in self.by_family for b in self.names])
        self._write_recover(out, short_path)
        out.write(f"\nReads with a timeout or a crash: {len(self.failed) or 'none'}\n")
        out.writelines(line for _, line in sorted(self.failed))
        out.write(f"\nReads where {judged}'s test passed and its extract lost an entry: {len(self.lost_ok) or 'none'}\n")
        out.writelines(line for _, line in sorted(self.lost_ok))
        out.write(f"\nReads where {judged} is worse than another build: {len(self.worse) or 'none'}\n")
        out.writelines(line for _, line in sorted(self.worse))
        out.write(f"\nReads (variant and mode) that differ between builds: {len(self.differ)}")
        if differ_path:
            with open(differ_path, "w", errors="backslashreplace") as f:
                f.writelines(line for _, line in sorted(self.differ))
            out.write(f", listed in {differ_path}")
        out.write("\n")


# --------------------------------------------------------------------------
# The zip-format files of this machine


def _is_zip_file(path, size):
    try:
        with open(path, "rb") as f:
            if f.read(4) == LOCAL_SIG:
                return True
            tail_len = min(size, 65557)
            f.seek(size - tail_len)
            tail = f.read(tail_len)
    except OSError:
        return False
    # an end record whose comment reaches the end of the file
    p = tail.rfind(END_SIG)
    while p >= 0:
        if p + 22 <= len(tail) and p + 22 + struct.unpack_from("<H", tail, p + 20)[0] == len(tail):
            return True
        p = tail.rfind(END_SIG, 0, p)
    return False


def find_machine_zips(roots, skip):
    found = []
    for root in roots:
        for dirpath, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if os.path.join(dirpath, d) not in skip]
            for n in names:
                p = os.path.join(dirpath, n)
                try:
                    st = os.lstat(p)
                except OSError:
                    continue
                if (not os.path.isfile(p) or os.path.islink(p) or st.st_size < 22 or st.st_size > 200 << 20):
                    continue
                if _is_zip_file(p, st.st_size):
                    found.append(p)
    return sorted(found)


def _test_files(paths):
    tmp = tempfile.mkdtemp(dir=_CFG["work"], prefix="m")
    try:
        got = {b: run_reads(tool, [("test", p, [], None) for p in paths], tmp) for b, tool, _ in _CFG["builds"]}
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return [(p, {b: got[b][k][0] for b in got}) for k, p in enumerate(paths)]


def run_machine(args, cfg):
    t0 = time.time()
    files = find_machine_zips(args.roots, {os.path.abspath(p) for p in args.skip})
    print(f"{len(files)} zip-format files under {' '.join(args.roots)}", flush=True)
    chunks = [files[k:k + 20] for k in range(0, len(files), 20)]
    results = {}
    with multiprocessing.Pool(args.jobs, _init_worker, (cfg,)) as pool:
        for part in pool.imap_unordered(_test_files, chunks):
            results.update(part)
    names = [b for b, _, _ in cfg["builds"]]
    print("test OK: " + ", ".join(f"{b} {sum(results[p][b] == 0 for p in files)}" for b in names))
    differ = [p for p in files if len({results[p][b] == 0 for b in names}) > 1]
    failed = [p for p in files if any(_failed(r) for r in results[p].values())]
    print(f"files whose verdicts differ: {len(differ) or 'none'}")
    for p in sorted(set(differ) | set(failed)):
        print(f"  {p}: " + ", ".join(f"{b} {'OK' if results[p][b] == 0 else _rc_text(results[p][b])}"
                                     for b in names))
    print(f"took {time.time() - t0:.0f} s with {args.jobs} processes")


# --------------------------------------------------------------------------


def _default_stub_programs():
    """Our own program (it holds the local signature as a constant), python3's
    real binary, git and 7zz."""
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    py = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    return [("quorvex", os.path.join(root, "build", "src", "app", "quorvex")),
            ("python3", py),
            ("git", shutil.which("git") or "/usr/bin/git"),
            ("7zz", shutil.which("7zz") or "/usr/bin/7zz")]


def _stub_programs(args, work, cache):
    """(name, path) of the programs put in front of archives.  The default
    ones are kept in the cache once copied, so that every sweep makes the same
    bytes; named ones are copied for this sweep."""
    progs = []
    if args.stub_program:
        for n, p in args.stub_program:
            progs.append((n, os.path.join(work, "stub-" + n)))
            shutil.copyfile(os.path.realpath(p), progs[-1][1])
        return progs
    kept = os.path.join(cache, "stubs")
    os.makedirs(kept, exist_ok=True)
    for n, p in _default_stub_programs():
        copy = os.path.join(kept, n)
        if not os.path.exists(copy):
            if not os.path.exists(p):
                print(f"stub {n}: {p} is missing, left out", file=sys.stderr)
                continue
            shutil.copyfile(os.path.realpath(p), copy + ".part")
            if n == "quorvex":
                # our build carries debug information, 25 times the program;
                # a self-extractor's stub has none, and the variants stay small
                subprocess.run(["strip", copy + ".part"], check=True)
            os.replace(copy + ".part", copy)
            print(f"stub {n}: {os.path.realpath(p)} kept as {copy}", file=sys.stderr)
        progs.append((n, copy))
    return progs


def _pair(text):
    name, sep, value = text.partition("=")
    if not sep or not name or not value:
        raise argparse.ArgumentTypeError(f"expected NAME=PATH, got {text!r}")
    return name, value


def _families(text):
    chosen = [f for f in text.split(",") if f]
    for f in chosen:
        if f not in FAMILIES:
            raise argparse.ArgumentTypeError(f"unknown family {f!r}; families: {', '.join(FAMILIES)}")
    return chosen


def _chunks(tasks, bases_size, size):
    """Chunks of at most size variants and about 128 MB of variant files, a
    base's variants side by side; the costliest first."""
    chunks, part, nbytes, cost = [], [], 0, 0.0
    for t in sorted(tasks, key=lambda t: t[0]):
        tbytes, entries = bases_size[t[0]]
        if part and (len(part) >= size or nbytes + tbytes * 2 > 128 << 20):
            chunks.append((cost, part))
            part, nbytes, cost = [], 0, 0.0
        part.append(t)
        nbytes += tbytes * 2
        cost += 1 + entries / 10 + tbytes / 1e5  # the costs measured, roughly
    if part:
        chunks.append((cost, part))
    chunks.sort(key=lambda c: -c[0])
    return [c for _, c in chunks]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", action="append", metavar="NAME=PATH", type=_pair, default=[],
                    help="NAME=PATH of a bench_zipextract; the first is the build under judgement")
    ap.add_argument("--family", type=_families, default=list(FAMILIES), metavar="NAME,...",
                    help=f"only these families of variants ({', '.join(FAMILIES)}; default all)")
    ap.add_argument("--only", metavar="SUBSTRING", help="only the variants whose name (BASE/DAMAGE) holds this")
    ap.add_argument("--match", metavar="REGEX", help="only the variants whose name (BASE/DAMAGE) this matches")
    ap.add_argument("--sample", type=int, default=1, metavar="K",
                    help="every K-th of the chosen variants of each base (default 1: all)")
    ap.add_argument("--seeds", type=int, default=3000, metavar="N",
                    help="bases drawn from seeds 0..N-1 for the seed family (default 3000)")
    ap.add_argument("--keep", metavar="DIR", help="keep the bases and the variant files in this folder")
    ap.add_argument("--differ", metavar="FILE", help="write every read that differs between builds to this file")
    ap.add_argument("--short", metavar="FILE",
                    help="write every read that left entries unread whose whole local record stands in the variant")
    ap.add_argument("--cache", metavar="DIR", default=os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "quorvex", "zipsweep"),
        help="where the results of each build are kept (default ~/.cache/quorvex/zipsweep)")
    ap.add_argument("--jobs", type=int, default=6, help="chunks read in parallel (default 6)")
    ap.add_argument("--chunk", type=int, default=100,
                    help="variants per chunk, read by one process per build (default 100)")
    ap.add_argument("--timeout", type=float, default=60, help="seconds per read (default 60)")
    ap.add_argument("--stub-program", action="append", metavar="NAME=PATH", type=_pair, default=[],
                    help="NAME=PATH of a program put in front of an archive; repeat for each")
    ap.add_argument("--list", action="store_true", help="print the variant names and stop")
    ap.add_argument("--machine", action="store_true", help="test the zip-format files of this machine")
    ap.add_argument("--roots", nargs="+", metavar="DIR", default=["/usr", "/root", "/opt"], help="where --machine looks")
    ap.add_argument("--skip", nargs="*", metavar="DIR", default=[], help="folders --machine passes over")
    args = ap.parse_args()
    if not args.build and not args.list:
        ap.error("name at least one --build")
    builds = [(n, os.path.abspath(p)) for n, p in args.build]
    for n, p in builds:
        if not os.access(p, os.X_OK):
            ap.error(f"{n}: {p} is not an executable")
    builds = [(n, p, file_hash(p)) for n, p in builds]
    # a bench_zipextract older than its batch mode reads one process each
    single_only = set()
    for n, p, _ in builds:
        if subprocess.run([p, "batch", os.devnull], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
            print(f"{n}: no batch mode, one process per read", file=sys.stderr)
            single_only.add(p)

    # a sweep stopped with kill (background jobs ignore ^C) still removes its folder
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    # the reads write many small files: a folder in memory where there is one
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    work = tempfile.mkdtemp(prefix="zipsweep-", dir=shm)
    try:
        os.makedirs(args.cache, exist_ok=True)
        stats = dict.fromkeys(("cached", "made", "batches", "single"), 0)
        cfg = {"builds": builds, "timeout": args.timeout, "work": work, "keep": None, "cache": args.cache,
               "stats": stats, "single_only": single_only}
        if args.machine:
            run_machine(args, cfg)
            return
        t0 = time.time()
        progs = _stub_programs(args, work, args.cache)
        head = _read_file(dict(progs).get("python3") or os.path.realpath(sys.executable))
        cfg["head"] = head
        paths = {}
        if {"classic", "nest", "bits", "cut64"} & set(args.family):
            paths = {n: (fam, p) for n, (fam, p) in build_bases(work, progs, head).items()
                     if fam in args.family or "cut64" in args.family}
        if "transfer" in args.family:
            made = build_transfer_bases(transfer_folder(args.cache), work, head)
            paths.update({n: ("transfer", p) for n, p in made.items()})
        for fam in KEPT_RECIPES:
            if fam in args.family:
                made = build_kept_bases(fam, kept_folder(args.cache, fam), work, head)
                paths.update({n: (fam, p) for n, p in made.items()})
        bases = {n: Base(n, p) for n, (_, p) in paths.items()}
        sizes = {n: (b.size, len(b.outer)) for n, b in bases.items()}
        tasks = []
        for n, b in bases.items():
            tasks += [(n, fam, damage, ops) for fam, damage, ops in family_variants(b, paths[n][0])
                      if fam in args.family]
        seeds = args.seeds if "seed" in args.family else 0
        paths = {n: p for n, (_, p) in paths.items()}
        if seeds:
            cfg["seeds"] = seed_folder(args.cache)
            os.makedirs(cfg["seeds"], exist_ok=True)
            with multiprocessing.Pool(args.jobs, _init_worker, (cfg,)) as pool:
                for name, path, damages, size, entries in pool.imap(_seed_task, range(seeds), chunksize=8):
                    paths[name] = path
                    sizes[name] = (size, entries)
                    tasks += [(name, "seed", damage, ops) for damage, ops in damages]
        print(f"bases made in {time.time() - t0:.0f} s", file=sys.stderr)
        tasks = [t for t in tasks if (args.only is None or args.only in f"{t[0]}/{t[2]}")
                 and (args.match is None or re.search(args.match, f"{t[0]}/{t[2]}"))]
        # Every K-th variant of each base, so that a sample keeps every base.
        if args.sample > 1:
            seen = {}
            kept = []
            for t in tasks:
                seen[t[0]] = seen.get(t[0], -1) + 1
                if seen[t[0]] % args.sample == 0:
                    kept.append(t)
            tasks = kept
        nbases = len({t[0] for t in tasks})
        if args.list:
            print("\n".join(f"{n}/{damage}" for n, _, damage, _ in tasks))
            print(f"{len(tasks)} variants of {nbases} bases", file=sys.stderr)
            return
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            for n in {t[0] for t in tasks}:
                shutil.copyfile(paths[n], os.path.join(args.keep, n + ".base.zip"))
            cfg["keep"] = os.path.abspath(args.keep)
        cfg["bases"] = paths
        caches = {}
        for bname, tool, bhash in builds:
            caches[bhash] = Cache(args.cache, bhash, write=True)
            with open(os.path.join(args.cache, "builds.txt"), "a") as f:
                f.write(f"{bhash} {bname} {tool} {time.strftime('%Y-%m-%d %H:%M')}\n")
        chunks = _chunks(tasks, sizes, args.chunk)
        print(f"{len(tasks)} variants of {nbases} bases in {len(chunks)} chunks", file=sys.stderr)
        summary = Summary([b for b, _, _ in builds])
        done = 0
        step = max(len(tasks) // 20, 1)
        t1 = time.time()
        with multiprocessing.Pool(args.jobs, _init_worker, (cfg,)) as pool:
            for out, new_rows, st in pool.imap_unordered(read_chunk, chunks):
                for bhash, (rows, listings) in new_rows.items():
                    caches[bhash].store(rows, listings)
                for k, v in st.items():
                    stats[k] += v
                for base_name, family, damage, reads, rec in out:
                    summary.add(base_name, family, damage, sizes[base_name][1], reads, rec)
                before, done = done, done + len(out)
                if done // step != before // step:
                    print(f"  {done}/{len(tasks)} variants, {time.time() - t0:.0f} s; reads made {stats['made']:,},"
                          f" from the cache {stats['cached']:,}", file=sys.stderr, flush=True)
        summary.write(sys.stdout, args.differ, args.short)
        print(f"\nswept in {time.time() - t0:.0f} s ({time.time() - t1:.0f} s reading) with {args.jobs} processes:"
              f" {stats['made']:,} reads made in {stats['batches']:,} batches ({stats['single']:,} alone),"
              f" {stats['cached']:,} from the cache in {args.cache}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
