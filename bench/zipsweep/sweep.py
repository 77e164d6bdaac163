#!/usr/bin/env python3
"""Damage sweep: reads damaged variants of archives that hold archives with
several builds of bench_zipextract and shows where the first build reads worse
than the others.

Use:
  bench/zipsweep/sweep.py --build new=build/bench/zipextract/bench_zipextract \\
      --build old=/work/builds/build-7e00f3a/bench/zipextract/bench_zipextract \\
      [--only SUBSTRING] [--keep DIR] [--differ FILE] [--jobs 6] [--timeout 60]
  bench/zipsweep/sweep.py --machine --build new=... --build old=...
  bench/zipsweep/sweep.py --list [--only SUBSTRING]   (variant names only)

The first --build is the one under judgement.  Needs zip, 7zz and bsdtar on
PATH.  The real programs put in front of an archive as a self-extractor's stub
are named with --stub-program NAME=PATH (default: this tree's program from
build/src/app, python3's real binary, git, 7zz); each is copied when the sweep
starts, so a rebuild meanwhile does not change it.

Base archives are made with Info-ZIP zip (plain, -0, to a pipe, behind a stub,
zip -A), 7zz, bsdtar and python's zipfile (stored, deflated, to a pipe, zip64
local headers).  Each holds an inner archive first, in the middle or last, and
two hold one two levels deep.  Further bases put the real programs in front,
as `cat program archive.zip` and after `zip -A`.  Each base gives variants:
single damages (signatures; local, central and end record fields moved by -1,
+1, +16, +4096), the directory zeroed, cut, halved or its end record removed,
the file cut at 30/60/90 %, pairs of a directory damage with one local damage,
copies cut in front of the whole archive (also cut inside their directory), a
low count with an offset past the end or into data, and zeros in several
places.  A variant's name is BASE/DAMAGE: --only selects by substring, and
--keep DIR keeps the bases and variant files to reproduce a read by hand.
Damage names:
  Ln.FIELD+d / Cn.FIELD+d / E.FIELD+d  a field of the n-th local header (in
      the directory's order), central header or the end record moved by d
      (Ln.z64size/z64csize: the sizes in a local zip64 field)
  Ln.sig, Cn.sig                 one signature byte flipped
  dirzero, dircut, dirhalf       from the directory's start to the end of the
      file zeroed; the file cut at the directory's start; cut halfway
      through the directory
  endremoved, cutP               the end record deleted; the file cut at P %
  A+B                            both damages
  frontcutNN, frontcut-dirNN     a copy of the first bytes in front of the
      whole file, cut at NN/21 of the file or of its directory
  countC+Cn.offset-past/-intodata  the count set to C and the n-th central
      header's offset past the end or into its entry's data
  zeros64k-end, cut60+zeros      zeros after the end; the file cut at 60 %
      and filled up with zeros to its size
  zeros4k@Ln, Ln.zeroed          4 KiB of zeros before the n-th local header;
      the header with its name and extra field zeroed

Every variant is extracted in both modes (default and --assume-damaged) into a
fresh folder that already holds a user's file named like an inner archive's
entry, and tested in both modes.  An extract read counts: outer entries written
with their bytes; inner files (a file named like an inner archive's entry,
including the user's file when its bytes changed); the user's file replaced;
wrong files (an outer name with other bytes, or a name that is no entry's).
A test read counts its verdict; "test OK with an entry lost" is a test that
passed where the extract in the same mode got fewer entries right than the
base has.  A process that runs over --timeout seconds, or dies of a signal,
fails its read: no entry right, the test not passed; both are counted.

--machine finds the zip-format files under --roots (default /usr, /root, /opt;
a local header at 0 or an end record in the last 64 KiB + 22 bytes; at most
200 MB), tests each with every build in the default mode and lists the files
whose verdicts differ.
"""

import argparse
import collections
import io
import multiprocessing
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

LOCAL_SIG = b"PK\x03\x04"
CENTRAL_SIG = b"PK\x01\x02"
END_SIG = b"PK\x05\x06"
Z64_END_SIG = b"PK\x06\x06"
Z64_LOCATOR_SIG = b"PK\x06\x07"
USER_BYTES = b"the user's own file, which no archive should replace\n"
DELTAS = (-1, 1, 16, 4096)
FIXED_TIME = (2024, 3, 1, 12, 0, 0)
FIXED_EPOCH = 1709294400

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


def _write_tree(root, files):
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (FIXED_EPOCH, FIXED_EPOCH))


def _run(cmd, cwd):
    subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


class _Unseekable:
    """A file object that can only be written, as a pipe is."""

    def __init__(self, f):
        self._f = f

    def write(self, b):
        return self._f.write(b)

    def flush(self):
        self._f.flush()


def _py_zip(path, files, order, method, pipe=False, zip64=False):
    """python's zipfile; an archive is stored whatever method the rest gets,
    as the archivers do."""
    with open(path, "wb") as raw:
        with zipfile.ZipFile(_Unseekable(raw) if pipe else raw, "w") as zf:
            for name in order:
                info = zipfile.ZipInfo(name, FIXED_TIME)
                info.compress_type = zipfile.ZIP_STORED if files[name][:4] == LOCAL_SIG else method
                with zf.open(info, "w", force_zip64=zip64) as w:
                    w.write(files[name])


def _make_archive(tool, path, files, order, work):
    """Writes files in order to path with tool: ("py", method, flags...),
    ("zip", opts...), ("zip-pipe",), ("7zz", opts...) or ("bsdtar",)."""
    kind, *opts = tool
    if kind == "py":
        _py_zip(path, files, order, opts[0], pipe="pipe" in opts, zip64="zip64" in opts)
        return
    src = tempfile.mkdtemp(dir=work)
    _write_tree(src, files)
    out = os.path.abspath(path)
    if kind == "zip":
        _run(["zip", "-q", *opts, out, *order], src)
    elif kind == "zip-pipe":
        with open(out, "wb") as f:
            zipper = subprocess.Popen(["zip", "-q", "-", *order], cwd=src, stdout=subprocess.PIPE)
            cat = subprocess.Popen(["cat"], stdin=zipper.stdout, stdout=f)
            zipper.stdout.close()
            if cat.wait() or zipper.wait():
                raise RuntimeError("zip to a pipe failed")
    elif kind == "7zz":
        _run(["7zz", "a", "-tzip", *opts, out, *order], src)
    elif kind == "bsdtar":
        _run(["bsdtar", "--format", "zip", "-cf", out, *order], src)
    shutil.rmtree(src)


def build_bases(work, stub_programs):
    """Makes the base archives under work/bases; returns {name: path}."""
    rng = random.Random(52)
    outer = {
        "readme.txt": _text(rng, 300),
        "data.bin": bytes(rng.getrandbits(8) for _ in range(6000)),
        "notes.txt": _text(rng, 60),
        "docs/guide.txt": _text(rng, 150),
    }
    D, S = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED

    def archive(tool, files, order=None):
        path = tempfile.mktemp(dir=work, suffix=".zip")
        _make_archive(tool, path, files, order or list(files), work)
        with open(path, "rb") as f:
            data = f.read()
        os.remove(path)
        return data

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

    def with_inner(inner_name, inner_data, where):
        order = list(outer)
        order.insert({"first": 0, "middle": 2, "last": len(order)}[where], inner_name)
        return dict(outer, **{inner_name: inner_data}), order

    stub = _no_signature_bytes(rng, 4096)
    war = {"WEB-INF/lib/a.jar": jar_a, "index.html": _text(rng, 90), "WEB-INF/lib/b.jar": jar_b,
           "WEB-INF/web.xml": _text(rng, 40), "data.bin": outer["data.bin"]}
    specs = [  # name, (files, order), tool, (how the stub goes in front, stub)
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
    for prog, prog_path in stub_programs:
        with open(prog_path, "rb") as f:
            prog_bytes = f.read()
        sfx = with_inner("inner.zip", inner_zip, "last")
        specs.append((f"prog-{prog}-cat", sfx, ("zip",), ("cat", prog_bytes)))
        specs.append((f"prog-{prog}-A", sfx, ("zip",), ("zip-A", prog_bytes)))

    os.makedirs(os.path.join(work, "bases"), exist_ok=True)
    paths = {}
    for name, (files, order), tool, stub_spec in specs:
        path = os.path.join(work, "bases", name + ".zip")
        _make_archive(tool, path, files, order, work)
        if stub_spec:
            how, stub_bytes = stub_spec
            with open(path, "rb") as f:
                body = f.read()
            with open(path, "wb") as f:
                f.write(stub_bytes + body)
            if how == "zip-A":
                _run(["zip", "-q", "-A", path], work)
        paths[name] = path
    return paths


# --------------------------------------------------------------------------
# A base: what it holds and where its records stand


def _archive_names(data, depth=0):
    """Names of the file entries of the archive in data and of every archive
    it holds."""
    names = set()
    zf = zipfile.ZipFile(io.BytesIO(data))
    for info in zf.infolist():
        if info.is_dir():
            continue
        names.add(info.filename)
        body = zf.read(info)
        if body[:4] == LOCAL_SIG and depth < 4:
            names |= _archive_names(body, depth + 1)
    return names


class Base:
    def __init__(self, name, path):
        self.name, self.path = name, path
        with open(path, "rb") as f:
            data = f.read()
        self.size = len(data)
        zf = zipfile.ZipFile(path)
        self.outer = {i.filename: zf.read(i) for i in zf.infolist() if not i.is_dir()}
        self.inner_names = set()
        self.user_name = None  # the first file of the first archive held
        for body in self.outer.values():
            if body[:4] == LOCAL_SIG:
                held = zipfile.ZipFile(io.BytesIO(body))
                self.user_name = self.user_name or next(i.filename for i in held.infolist() if not i.is_dir())
                self.inner_names |= _archive_names(body)
        self.inner_names -= set(self.outer)
        self._layout(data)

    def _layout(self, data):
        end = data.rfind(END_SIG, max(0, len(data) - 65557))
        if end < 0:
            raise ValueError(f"{self.path}: no end record")
        self.end = end
        count, cd_size, cd_off = struct.unpack_from("<HII", data, end + 10)
        self.dir_end = end
        z64 = end - 20 - 56
        if z64 >= 0 and data[end - 20:end - 16] == Z64_LOCATOR_SIG and data[z64:z64 + 4] == Z64_END_SIG:
            count, cd_size, cd_off = struct.unpack_from("<QQQ", data, z64 + 32)
            self.dir_end = z64
        self.dir_start = self.dir_end - cd_size
        self.concat = self.dir_start - cd_off  # bytes in front that the offsets leave out
        self.centrals, self.locals = [], []
        p = self.dir_start
        for _ in range(count):
            assert data[p:p + 4] == CENTRAL_SIG, (self.path, p)
            method, csize, nlen, xlen, clen = (struct.unpack_from("<H", data, p + 10)[0],
                                               *struct.unpack_from("<I", data, p + 20),
                                               *struct.unpack_from("<HHH", data, p + 28))
            lp = struct.unpack_from("<I", data, p + 42)[0] + self.concat
            assert data[lp:lp + 4] == LOCAL_SIG, (self.path, lp)
            lnlen, lxlen = struct.unpack_from("<HH", data, lp + 26)
            start = lp + 30 + lnlen + lxlen
            # the zip64 field holds the sizes that the header gives as 0xFFFFFFFF
            z64 = {}
            x = lp + 30 + lnlen
            while x + 4 <= start:
                hid, hlen = struct.unpack_from("<HH", data, x)
                if hid == 1:
                    q = x + 4
                    for field, off in (("z64size", 22), ("z64csize", 18)):
                        if struct.unpack_from("<I", data, lp + off)[0] == 0xFFFFFFFF:
                            z64[field] = q
                            q += 8
                x += 4 + hlen
            self.centrals.append(p)
            self.locals.append({"pos": lp, "data": start, "csize": csize, "z64": z64,
                                "stored_archive": method == 0 and data[start:start + 4] == LOCAL_SIG})
            p += 46 + nlen + xlen + clen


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
        else:
            raise ValueError(op)
    return bytes(data)


def variants(base):
    """(damage name, ops) for every variant of a base; a name given twice is
    one variant."""
    out = collections.OrderedDict()

    def add(name, *ops):
        out.setdefault(name, list(ops))

    # the directory and end record gone; shift is what was inserted in front
    dir_ops = {
        "dirzero": lambda shift=0: [("zero", base.dir_start + shift, base.size + shift)],
        "dircut": lambda shift=0: [("trunc", base.dir_start + shift)],
        "dirhalf": lambda shift=0: [("trunc", base.dir_start + shift + (base.dir_end - base.dir_start) // 2)],
    }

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


# --------------------------------------------------------------------------
# Reads

MODES = (("default", []), ("damaged", ["--assume-damaged"]))
_CFG = {}
_BASES = {}


def _init_worker(cfg):
    _CFG.update(cfg)


def _base(name):
    if name not in _BASES:
        _BASES[name] = Base(name, _CFG["bases"][name])
    return _BASES[name]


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


def _judge_extract(dest, base, rc):
    files = {}
    for root, _dirs, names in os.walk(dest):
        for n in names:
            p = os.path.join(root, n)
            files[os.path.relpath(p, dest)] = p
    r = {"right": 0, "inner": 0, "user": False, "wrong": 0, "rc": rc, "lost": [], "extra": []}
    for name, body in base.outer.items():
        p = files.pop(name, None)
        if p is not None and _read_file(p) == body:
            r["right"] += 1
            continue
        r["lost"].append(name)
        if p is not None:
            r["wrong"] += 1
            r["extra"].append(name + " (other bytes)")
    p = files.pop(base.user_name, None)
    if p is None or _read_file(p) != USER_BYTES:
        r["user"] = True
        r["inner"] += 1
        r["extra"].append(base.user_name + " (the user's, replaced)")
    for name in sorted(files):
        if name in base.inner_names:
            r["inner"] += 1
            r["extra"].append(name + " (inner)")
        else:
            r["wrong"] += 1
            r["extra"].append(repr(name))
    if _failed(rc):
        r["right"] = 0
    return r


def read_variant(task):
    """Makes one variant, reads it with every build, and removes it."""
    base_name, damage, ops = task
    base = _base(base_name)
    tmp = tempfile.mkdtemp(dir=_CFG["work"], prefix="r")
    path = os.path.join(tmp, "variant.zip")
    with open(path, "wb") as f:
        f.write(apply_ops(_read_file(base.path), ops))
    reads = {}
    for bname, tool in _CFG["builds"]:
        for mode, flags in MODES:
            dest = os.path.join(tmp, "x")
            user_path = os.path.join(dest, base.user_name)
            os.makedirs(os.path.dirname(user_path), exist_ok=True)
            with open(user_path, "wb") as f:
                f.write(USER_BYTES)
            rc = _run_tool([tool, "extract", path, "--dest", dest, *flags])
            reads[(bname, "extract", mode)] = _judge_extract(dest, base, rc)
            shutil.rmtree(dest, ignore_errors=True)
            reads[(bname, "test", mode)] = {"rc": _run_tool([tool, "test", path, *flags])}
    if _CFG["keep"]:
        kept = os.path.join(_CFG["keep"], base_name, damage + ".zip")
        os.makedirs(os.path.dirname(kept), exist_ok=True)
        shutil.move(path, kept)
    shutil.rmtree(tmp, ignore_errors=True)
    return base_name, damage, reads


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


def summarise(results, names, totals_of, out, differ_path):
    judged = names[0]
    totals = {b: dict.fromkeys(COLUMNS, 0) for b in names}
    worse, differ, failed = [], [], []
    for (base_name, damage), reads in sorted(results.items()):
        total = totals_of[base_name]
        for mode, _ in MODES:
            cells = {b: (reads[(b, "extract", mode)], reads[(b, "test", mode)]) for b in names}
            for b, (ex, te) in cells.items():
                t = totals[b]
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
                failed.append(line)
            why = {b: w for b in names[1:] if (w := worse_reasons(*cells[judged], *cells[b]))}
            if why:
                worse.append(line + "".join(f"    worse than {b}: {', '.join(w)}\n" for b, w in why.items()))
            seen = {(ex["right"], ex["inner"], ex["user"], ex["wrong"], _ok(ex), _ok(te)) for ex, te in cells.values()}
            if len(seen) > 1:
                differ.append(line + "".join(
                    f"    {b}: lost {', '.join(cells[b][0]['lost']) or '-'}; "
                    f"written besides {', '.join(cells[b][0]['extra']) or '-'}\n" for b in names))
    out.write(f"{len(results)} variants, {len(results) * 4} reads per build\n\n")
    out.write("| build | " + " | ".join(COLUMNS) + " |\n|" + "---|" * (len(COLUMNS) + 1) + "\n")
    for b in names:
        out.write(f"| {b} | " + " | ".join(f"{totals[b][c]:,}" for c in COLUMNS) + " |\n")
    out.write(f"\nReads with a timeout or a crash: {len(failed) or 'none'}\n")
    out.writelines(failed)
    out.write(f"\nReads where {judged} is worse than another build: {len(worse) or 'none'}\n")
    out.writelines(worse)
    out.write(f"\nReads (variant and mode) that differ between builds: {len(differ)}")
    if differ_path:
        with open(differ_path, "w", errors="backslashreplace") as f:
            f.writelines(differ)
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


def _test_file(path):
    return path, {b: _run_tool([tool, "test", path]) for b, tool in _CFG["builds"]}


def run_machine(args, cfg):
    t0 = time.time()
    files = find_machine_zips(args.roots, {os.path.abspath(p) for p in args.skip})
    print(f"{len(files)} zip-format files under {' '.join(args.roots)}", flush=True)
    with multiprocessing.Pool(args.jobs, _init_worker, (cfg,)) as pool:
        results = dict(pool.imap_unordered(_test_file, files, chunksize=4))
    names = [b for b, _ in cfg["builds"]]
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
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    py = subprocess.run(["python3", "-c", "import sys; print(sys.executable)"], capture_output=True, text=True)
    return [("quorvex", os.path.join(root, "build", "src", "app", "quorvex")),
            ("python3", py.stdout.strip()),
            ("git", shutil.which("git") or "/usr/bin/git"),
            ("7zz", shutil.which("7zz") or "/usr/bin/7zz")]


def _pair(text):
    name, sep, value = text.partition("=")
    if not sep or not name or not value:
        raise argparse.ArgumentTypeError(f"expected NAME=PATH, got {text!r}")
    return name, value


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", action="append", metavar="NAME=PATH", type=_pair, default=[],
                    help="NAME=PATH of a bench_zipextract; the first is the build under judgement")
    ap.add_argument("--only", metavar="SUBSTRING", help="only the variants whose name (BASE/DAMAGE) holds this")
    ap.add_argument("--match", metavar="REGEX", help="only the variants whose name (BASE/DAMAGE) this matches")
    ap.add_argument("--sample", type=int, default=1, metavar="K",
                    help="every K-th of the chosen variants of each base (default 1: all)")
    ap.add_argument("--keep", metavar="DIR", help="keep the bases and the variant files in this folder")
    ap.add_argument("--differ", metavar="FILE", help="write every read that differs between builds to this file")
    ap.add_argument("--jobs", type=int, default=6, help="variants read in parallel (default 6)")
    ap.add_argument("--timeout", type=float, default=60, help="seconds per process (default 60)")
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

    # a sweep stopped with kill (background jobs ignore ^C) still removes its folder
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    work = tempfile.mkdtemp(prefix="zipsweep-")
    try:
        cfg = {"builds": builds, "timeout": args.timeout, "work": work, "keep": None}
        if args.machine:
            run_machine(args, cfg)
            return
        t0 = time.time()
        progs = []
        for n, p in args.stub_program or _default_stub_programs():
            real = os.path.realpath(p)
            progs.append((n, os.path.join(work, "stub-" + n)))
            shutil.copyfile(real, progs[-1][1])
            print(f"stub {n}: {real} ({os.path.getsize(real):,} bytes)", file=sys.stderr)
        paths = build_bases(work, progs)
        bases = {n: Base(n, p) for n, p in paths.items()}
        tasks = [(n, damage, ops) for n, b in bases.items() for damage, ops in variants(b)
                 if (args.only is None or args.only in f"{n}/{damage}")
                 and (args.match is None or re.search(args.match, f"{n}/{damage}"))]
        # Every K-th variant of each base, so that a sample keeps every base.
        if args.sample > 1:
            seen = {}
            kept = []
            for t in tasks:
                seen[t[0]] = seen.get(t[0], -1) + 1
                if seen[t[0]] % args.sample == 0:
                    kept.append(t)
            tasks = kept
        if args.list:
            print("\n".join(f"{n}/{damage}" for n, damage, _ in tasks))
            print(f"{len(tasks)} variants of {len(bases)} bases", file=sys.stderr)
            return
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            for n, p in paths.items():
                shutil.copyfile(p, os.path.join(args.keep, n + ".base.zip"))
            cfg["keep"] = os.path.abspath(args.keep)
        cfg["bases"] = paths
        print(f"{len(tasks)} variants of {len(bases)} bases", file=sys.stderr)
        results = {}
        with multiprocessing.Pool(args.jobs, _init_worker, (cfg,)) as pool:
            for k, (n, damage, reads) in enumerate(pool.imap_unordered(read_variant, tasks), 1):
                results[(n, damage)] = reads
                if k % 500 == 0:
                    print(f"  {k}/{len(tasks)} variants, {time.time() - t0:.0f} s", file=sys.stderr, flush=True)
        summarise(results, [b for b, _ in builds], {n: len(b.outer) for n, b in bases.items()},
                  sys.stdout, args.differ)
        print(f"\nswept in {time.time() - t0:.0f} s with {args.jobs} processes")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
