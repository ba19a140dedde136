#!/usr/bin/env python3
"""End-to-end comparison of tarnwick with gzip, zstd and pigz, plus scale runs.

Run through bench/compare.sh, which builds the binary and installs the peers.
Every measurement is a whole process (fork, exec, file I/O); elapsed time is
taken around the child, peak RSS comes from GNU time's %M.  In one
run the tools of a group are alternated round-robin (the starting tool rotates
every round), after a warm-up round, so that drifts of the machine hit all of
them alike.  Only ratios taken from one run are meaningful: absolute figures
vary between machines.

Progress goes to stderr; the report goes to stdout (and to --output FILE).
Standard library only.
"""

from __future__ import annotations

import argparse
import gzip
import hashlib
import math
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import threading
import time
import zlib
from dataclasses import dataclass, field

MB = 1_000_000  # all MB and MB/s figures are decimal megabytes

CFG_NAME = "Tarnwick.cfg"
DEFAULT_WORDS = 4096
BIG_WORDS = 65536


# --------------------------------------------------------------------------
# small helpers


def log(msg: str) -> None:
    print(f"[compare {time.strftime('%H:%M:%S')}] {msg}", file=sys.stderr, flush=True)


def write_cfg(directory: str, read_words: int = DEFAULT_WORDS, write_words: int = DEFAULT_WORDS,
              skip_cf: int = 0) -> None:
    """The 12-byte settings file: skipCF, ReadBuffer, WriteBuffer as int32 LE."""
    with open(os.path.join(directory, CFG_NAME), "wb") as f:
        f.write(struct.pack("<iii", skip_cf, read_words, write_words))


def rm_f(path: str) -> None:
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def clear_dir(directory: str, keep: tuple[str, ...] = (CFG_NAME,)) -> None:
    for name in os.listdir(directory):
        if name in keep:
            continue
        p = os.path.join(directory, name)
        if os.path.isdir(p) and not os.path.islink(p):
            shutil.rmtree(p)
        else:
            os.unlink(p)


def file_size(paths) -> int:
    if isinstance(paths, str):
        paths = [paths]
    return sum(os.path.getsize(p) for p in paths)


def same_content(a_paths: list[str], b_path: str) -> bool:
    """True when the concatenation of a_paths equals the file b_path."""
    if file_size(a_paths) != os.path.getsize(b_path):
        return False
    with open(b_path, "rb") as fb:
        for ap in a_paths:
            with open(ap, "rb") as fa:
                while True:
                    chunk = fa.read(1 << 20)
                    if not chunk:
                        break
                    if fb.read(len(chunk)) != chunk:
                        return False
    return True


def _count_chunk(job: tuple[str, int, int]) -> list[int]:
    path, offset, length = job
    with open(path, "rb") as f:
        f.seek(offset)
        chunk = f.read(length)
    return [chunk.count(b) for b in range(256)]


def entropy_bound_bytes(paths: list[str]) -> float:
    """Order-0 entropy bound, sum over files of  sum_i -log2(p_i) * count_i / 8.

    Each file is taken on its own, because every stored file gets its own code.
    Byte counts of 8 MB pieces are taken in parallel worker processes.
    """
    import concurrent.futures
    piece = 8 << 20
    jobs = []
    for p in paths:
        size = os.path.getsize(p)
        jobs += [(p, off, min(piece, size - off)) for off in range(0, size, piece)]
    per_file = {p: [0] * 256 for p in paths}
    workers = max(1, min(len(jobs), len(os.sched_getaffinity(0))))
    if workers > 1:
        with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
            results = list(pool.map(_count_chunk, jobs))
    else:
        results = [_count_chunk(j) for j in jobs]
    for (p, _, _), counts in zip(jobs, results):
        acc = per_file[p]
        for b in range(256):
            acc[b] += counts[b]
    total = 0.0
    for counts in per_file.values():
        n = sum(counts)
        if n == 0:
            continue
        bits = 0.0
        for c in counts:
            if c:
                bits -= c * math.log2(c / n)
        total += bits / 8.0
    return total


def sha256_prefix(path: str) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                break
            h.update(chunk)
    return h.hexdigest()[:16]


# --------------------------------------------------------------------------
# running and timing processes


@dataclass
class Step:
    """One process: argv, working directory, stdin/stdout files (paths or None)."""
    argv: list[str]
    cwd: str | None = None
    stdin: str | None = None
    stdout: str | None = None  # path; "/dev/null" allowed


@dataclass
class Cmd:
    """A measured command: one or more steps whose times add up (the I/O floors
    use several), a preparation run before every execution (not timed), and a
    check run once after the last execution."""
    label: str
    steps: list[Step]
    prepare: callable | None = None
    check: callable | None = None
    rss: bool = True  # report peak RSS (not for the floors)
    times: list[float] = field(default_factory=list)
    rss_kb: list[int] = field(default_factory=list)
    error: str | None = None
    note: str | None = None

    @property
    def median(self) -> float | None:
        return statistics.median(self.times) if self.times else None

    @property
    def spread(self) -> float | None:
        if len(self.times) < 2:
            return None
        m = statistics.median(self.times)
        q1, _, q3 = statistics.quantiles(self.times, n=4, method="inclusive")
        return (q3 - q1) / m * 100.0 if m > 0 else None

    @property
    def peak_rss_mb(self) -> float | None:
        return max(self.rss_kb) * 1024 / MB if self.rss_kb else None


class Timeout(Exception):
    pass


TIME_BIN = "/usr/bin/time"
_rss_file = None


def run_step(step: Step, timeout: float) -> tuple[float, int, int]:
    """Runs one process under GNU time (for its peak RSS); returns (seconds,
    maxrss_kb, wait status).  The rusage of a child forked from this Python
    process would count the interpreter's own pages, so the RSS comes from
    `time -f %M`, whose small fork adds the same ~1 MB floor to every tool."""
    global _rss_file
    fin = open(step.stdin, "rb") if step.stdin else subprocess.DEVNULL
    fout = open(step.stdout, "wb") if step.stdout else subprocess.DEVNULL
    rm_f(_rss_file)
    argv = [TIME_BIN, "-f", "%M", "-o", _rss_file, *step.argv]
    try:
        killed = []
        t0 = time.perf_counter()
        proc = subprocess.Popen(argv, cwd=step.cwd, stdin=fin, stdout=fout,
                                start_new_session=True)

        def kill():
            killed.append(True)
            try:
                os.killpg(proc.pid, 9)
            except ProcessLookupError:
                pass

        timer = threading.Timer(timeout, kill)
        timer.start()
        try:
            _, status, _ = os.wait4(proc.pid, 0)
        finally:
            timer.cancel()
        t1 = time.perf_counter()
        proc.returncode = os.waitstatus_to_exitcode(status)  # keep Popen from waiting again
        if killed:
            raise Timeout(f"{os.path.basename(step.argv[0])} killed after {timeout:.0f} s")
        rss = 0
        try:
            with open(_rss_file) as f:
                last = f.read().strip().splitlines()[-1]
            rss = int(last)
        except (OSError, ValueError, IndexError):
            pass
        return t1 - t0, rss, status
    finally:
        if step.stdin:
            fin.close()
        if step.stdout:
            fout.close()


def execute(cmd: Cmd, timeout: float, record: bool) -> float | None:
    if cmd.error:
        return None
    if cmd.prepare:
        cmd.prepare()
    total = 0.0
    peak = 0
    for step in cmd.steps:
        try:
            secs, rss, status = run_step(step, timeout)
        except Timeout as e:
            cmd.error = f"timeout ({e})"
            return None
        except OSError as e:
            cmd.error = f"cannot run: {e}"
            return None
        if status != 0:
            code = os.waitstatus_to_exitcode(status)
            cmd.error = f"{os.path.basename(step.argv[0])} exit {code}"
            return None
        total += secs
        peak = max(peak, rss)
    if record:
        cmd.times.append(total)
        cmd.rss_kb.append(peak)
    return total


def measure_group(cmds: list[Cmd], runs: int, warmup: int, timeout: float,
                  slow: float) -> None:
    """Alternates the commands: warm-up rounds, then `runs` timed rounds, the
    starting command rotating every round.  A command whose warm-up took longer
    than `slow` seconds is timed in one round only (noted)."""
    n = len(cmds)
    limited: set[int] = set()
    for w in range(warmup):
        for k in range(n):
            c = cmds[(k + w) % n]
            t = execute(c, timeout, record=False)
            if t is not None and t > slow:
                limited.add(id(c))
    for r in range(runs):
        for k in range(n):
            c = cmds[(k + r) % n]
            if id(c) in limited and c.times:
                continue
            execute(c, timeout, record=True)
    for c in cmds:
        if id(c) in limited and not c.error:
            c.note = f"slow: {len(c.times)} timed run(s)"
        if c.check and not c.error:
            msg = c.check()
            if msg:
                c.error = msg


# --------------------------------------------------------------------------
# inputs


def is_text_file(path: str) -> bool:
    with open(path, "rb") as f:
        data = f.read()
    if not data or b"\0" in data:
        return False
    printable = sum(1 for b in data if b in (9, 10, 13) or 32 <= b < 127)
    return printable / len(data) >= 0.98


def corpus_files(corpus: str) -> list[str]:
    out = []
    for name in sorted(os.listdir(corpus)):
        p = os.path.join(corpus, name)
        if not os.path.isfile(p) or name.upper().endswith(".MD"):
            continue  # the corpus' own notes are not data
        out.append(p)
    return out


def fill_by_repeating(dest: str, sources: list[str], size: int) -> None:
    with open(dest, "wb") as out:
        left = size
        while left > 0:
            for src in sources:
                with open(src, "rb") as f:
                    data = f.read(left)
                out.write(data)
                left -= len(data)
                if left <= 0:
                    break


def generate_text(dest: str, size: int, seed: int = 20240601) -> None:
    """Deterministic English-like text: Zipf-distributed pseudo-words in lines."""
    rng = random.Random(seed)
    letters = "etaoinshrdlcumwfgypbvkjxqz"
    letter_w = [12.7, 9.1, 8.2, 7.5, 7.0, 6.7, 6.3, 6.1, 6.0, 4.3, 4.0, 2.8, 2.8,
                2.4, 2.4, 2.2, 2.0, 2.0, 1.9, 1.5, 1.0, 0.8, 0.2, 0.2, 0.1, 0.1]
    vocab = []
    for _ in range(8000):
        n = min(12, max(1, int(rng.expovariate(1 / 4.5)) + 1))
        vocab.append("".join(rng.choices(letters, letter_w, k=n)))
    cum = []
    acc = 0.0
    for i in range(len(vocab)):
        acc += 1.0 / (i + 1)  # Zipf
        cum.append(acc)
    block_size = min(size, 8 * MB)
    parts = []
    length = 0
    while length < block_size:
        words = rng.choices(vocab, cum_weights=cum, k=12)
        if rng.random() < 0.3:
            words[0] = words[0].capitalize()
        s = " ".join(words) + (".\n" if rng.random() < 0.5 else ",\n")
        parts.append(s)
        length += len(s)
    block = "".join(parts).encode("ascii")[:block_size]
    with open(dest, "wb") as out:
        left = size
        while left > 0:
            out.write(block[:left])
            left -= min(left, len(block))


def generate_binary(dest: str, size: int) -> tuple[int, str]:
    """Large shared libraries of the system, sorted by path, concatenated and
    cut to `size`.  Returns (number of files used, the directories searched)."""
    roots = ["/usr/lib/x86_64-linux-gnu", "/usr/lib", "/usr/libexec", "/usr/bin"]
    seen = set()
    candidates = []
    for root in roots:
        if not os.path.isdir(root):
            continue
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            for fn in filenames:
                p = os.path.join(dirpath, fn)
                if os.path.islink(p) or not os.path.isfile(p):
                    continue
                if root != "/usr/bin" and ".so" not in fn:
                    continue
                try:
                    st = os.stat(p)
                except OSError:
                    continue
                if st.st_size < 256 * 1024 or (st.st_dev, st.st_ino) in seen:
                    continue
                seen.add((st.st_dev, st.st_ino))
                candidates.append((root, p))
        if sum(os.path.getsize(p) for _, p in candidates) >= size:
            break
    # sorted within each root, roots in the fixed order above
    order = {r: i for i, r in enumerate(roots)}
    candidates.sort(key=lambda rp: (order[rp[0]], rp[1]))
    used = 0
    with open(dest, "wb") as out:
        left = size
        for _, p in candidates:
            if left <= 0:
                break
            with open(p, "rb") as f:
                data = f.read(left)
            out.write(data)
            left -= len(data)
            used += 1
        written = size - left
    if written < size:
        log(f"binary input: only {written} bytes of libraries found")
    return used, ", ".join(r for r in roots if any(c[0] == r for c in candidates))


def generate_documentation(dest: str, size: int) -> tuple[int, int]:
    """The system's own uncompressed documentation text: every manual page and
    every file under /usr/share/doc, decompressed where stored gzipped, that
    holds no NUL byte, sorted by path, concatenated and cut to `size` (repeated
    when the machine has less).  Returns (files used, bytes found)."""
    paths = []
    for root in ("/usr/share/man", "/usr/share/doc"):
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            paths += [os.path.join(dirpath, fn) for fn in sorted(filenames)]
    used = 0
    found = 0
    with open(dest, "wb") as out:
        for p in paths:
            if found >= size:
                break
            if os.path.islink(p) or not os.path.isfile(p):
                continue
            try:
                if p.endswith(".gz"):
                    with gzip.open(p, "rb") as f:
                        data = f.read(size - found)
                else:
                    with open(p, "rb") as f:
                        data = f.read(size - found)
            except (OSError, EOFError, gzip.BadGzipFile):
                continue
            if not data or b"\0" in data:
                continue
            out.write(data)
            found += len(data)
            used += 1
    if 0 < found < size:
        log(f"documentation input: only {found} bytes of text found, repeated")
        with open(dest, "rb") as f:
            block = f.read()
        with open(dest, "ab") as out:
            left = size - found
            while left > 0:
                out.write(block[:left])
                left -= min(left, len(block))
    return used, found


def add_target_vs_zstd(inp: "Input") -> float:
    """-add against zstd -1 -T1: twice its speed on documentation text, two
    and a half times on the shared libraries and the corpus prose."""
    return 2.0 if inp.name.startswith("doc") else 2.5


def generate_slow_decodes(directory: str, size: int, prose: str) -> list[tuple[str, str, str]]:
    """Inputs that have been slow to decode: every byte value equally often
    (8-bit code words), the first quarter of the values twice as often (7-
    and 9-bit code words), 64 KiB of one byte before prose, and 24 values
    with Fibonacci-like frequencies (code words up to 23 bits).  Returns
    (name, path, description) for each."""
    rng = random.Random(20261226)
    made = []

    def write(name: str, data: bytes, description: str) -> None:
        path = os.path.join(directory, name + ".bin")
        with open(path, "wb") as f:
            f.write(data)
        made.append((name, path, description))

    write("slow-uniform", rng.randbytes(size), "all 256 byte values equally often")
    weights = [2 if v < 64 else 1 for v in range(256)]
    write("slow-nearuniform", bytes(rng.choices(range(256), weights, k=size)),
          "byte values 0-63 twice as often as the rest")
    with open(prose, "rb") as f:
        text = f.read(size - 64 * 1024)
    write("slow-leadingrun", b"e" * (64 * 1024) + text, "64 KiB of one byte before the prose")
    fib = [1, 1]
    while len(fib) < 24:
        fib.append(fib[-1] + fib[-2])
    write("slow-fibonacci", bytes(rng.choices(range(24), fib[::-1], k=size)),
          "24 byte values with Fibonacci-like frequencies")
    return made


def decode_inputs(args, idir: str, prose: str) -> list:
    """The inputs that have been slow to decode, each in a directory of its
    own (the documentation text is one of the main inputs)."""
    big = args.big_size
    inputs = []
    for name, path, description in generate_slow_decodes(idir, min(big, 32 * MB), prose):
        d = os.path.join(idir, name)
        os.makedirs(d, exist_ok=True)
        moved = os.path.join(d, os.path.basename(path))
        os.replace(path, moved)
        inputs.append(Input(name, [moved], d, description))
    return inputs


@dataclass
class Input:
    name: str
    files: list[str]  # absolute paths, all in `srcdir`
    srcdir: str
    description: str
    size: int = 0
    bound: float = 0.0


def prepare_inputs(args, work: str) -> tuple[list[Input], list[str]]:
    notes = []
    inputs = []
    corpus = args.corpus
    have_corpus = bool(corpus) and os.path.isdir(corpus) and corpus_files(corpus)
    big = args.big_size
    idir = os.path.join(work, "inputs")
    os.makedirs(idir, exist_ok=True)

    if have_corpus:
        d = os.path.join(idir, "corpus")
        if os.path.isdir(d):
            shutil.rmtree(d)
        os.makedirs(d)
        files = []
        for src in corpus_files(corpus):
            dst = os.path.join(d, os.path.basename(src))
            shutil.copyfile(src, dst)
            files.append(dst)
        inputs.append(Input("corpus", files, d,
                            f"all {len(files)} files of {os.path.normpath(corpus)} in one archive"))
    else:
        notes.append(f"corpus input skipped: no corpus at {corpus}")
        log(notes[-1])

    label = f"{big // MB}MB"
    d = os.path.join(idir, "text")
    os.makedirs(d, exist_ok=True)
    dest = os.path.join(d, f"text-{label}.txt")
    if have_corpus:
        texts = [p for p in corpus_files(corpus) if is_text_file(p)]
    else:
        texts = []
    if texts:
        fill_by_repeating(dest, texts, big)
        desc = "corpus text files repeated: " + " ".join(os.path.basename(p) for p in texts)
    else:
        generate_text(dest, big)
        desc = "generated English-like text (no corpus text files)"
    inputs.append(Input(f"text-{label}", [dest], d, desc))

    d = os.path.join(idir, "doc")
    os.makedirs(d, exist_ok=True)
    dest = os.path.join(d, f"doc-{label}.txt")
    used, found = generate_documentation(dest, big)
    if found:
        inputs.append(Input(f"doc-{label}", [dest], d,
                            f"{used} manual pages and /usr/share/doc files, uncompressed, "
                            f"sorted by path, cut"))
    else:
        notes.append("documentation input skipped: no text under /usr/share/man or /usr/share/doc")
        log(notes[-1])

    d = os.path.join(idir, "binary")
    os.makedirs(d, exist_ok=True)
    dest = os.path.join(d, f"binary-{label}.bin")
    used, roots = generate_binary(dest, big)
    inputs.append(Input(f"binary-{label}", [dest], d,
                        f"{used} shared libraries ≥256 KiB of {roots} in sorted order, cut"))
    inputs.extend(decode_inputs(args, idir, os.path.join(idir, "text", f"text-{label}.txt")))

    for inp in inputs:
        write_cfg(inp.srcdir)
        inp.size = file_size(inp.files)
        log(f"input {inp.name}: {inp.size} bytes; computing the entropy bound")
        inp.bound = entropy_bound_bytes(inp.files)
        if len(inp.files) == 1:
            inp.description += f" (sha256 {sha256_prefix(inp.files[0])}…)"
    return inputs, notes


# --------------------------------------------------------------------------
# the comparison of one input


@dataclass
class InputResult:
    inp: Input
    add: list[Cmd]
    extract: list[Cmd]
    test: list[Cmd]
    sizes: dict[str, int]


def tarnwick_output_check(path: str, expect_ok: int | None, fatal_words=("Fatal", "currupted")):
    def check():
        try:
            with open(path, "r", errors="replace") as f:
                text = f.read()
        except OSError as e:
            return f"no output: {e}"
        for w in fatal_words:
            if w in text:
                line = next((ln for ln in text.splitlines() if w in ln), w)
                return f"reported: {line.strip()[:60]}"
        if expect_ok is not None:
            n = text.count("...Ok!")
            if n != expect_ok:
                return f"{n} of {expect_ok} entries Ok"
        return None
    return check


def add_check(log_path: str, archive: str, files: int):
    """An add must print one "Packing Complete." per file and leave an archive."""
    base = tarnwick_output_check(log_path, None)

    def check():
        msg = base()
        if msg:
            return msg
        if not os.path.exists(archive) or os.path.getsize(archive) == 0:
            return "no archive written"
        with open(log_path, errors="replace") as f:
            n = f.read().count("Packing Complete.")
        return None if n == files else f"{n} of {files} files packed"
    return check


def compare_input(args, inp: Input, work: str, tw: str) -> InputResult:
    # small inputs run in milliseconds: three times the rounds for them
    runs = args.runs * 3 if inp.size < 10 * MB else args.runs
    args = argparse.Namespace(**{**vars(args), "runs": runs})
    arcdir = os.path.join(work, "archives")
    outroot = os.path.join(work, "out", inp.name)
    logdir = os.path.join(work, "logs")
    for d in (arcdir, outroot, logdir):
        os.makedirs(d, exist_ok=True)
    names = [os.path.basename(p) for p in inp.files]
    src = inp.files
    twk = os.path.join(arcdir, inp.name + ".twk")
    gz = os.path.join(arcdir, inp.name + ".gz")
    zst = os.path.join(arcdir, inp.name + ".zst")
    pgz = os.path.join(arcdir, inp.name + ".pigz.gz")
    floor_out = os.path.join(arcdir, inp.name + ".floor")
    outs = {}
    for key in ("tarnwick", "gzip", "zstd", "pigz", "floor"):
        d = os.path.join(outroot, key)
        os.makedirs(d, exist_ok=True)
        outs[key] = d
    write_cfg(outs["tarnwick"])
    tlog = os.path.join(logdir, inp.name + ".tarnwick.log")

    def rm(path):
        return lambda: rm_f(path)

    def cleaner(directory):
        return lambda: clear_dir(directory)

    def exists_check(path):
        return lambda: None if os.path.exists(path) else "no output written"

    # ---- add / compress
    add = [
        Cmd("tarnwick -add", [Step([tw, "-add", twk, *names], cwd=inp.srcdir, stdout=tlog)],
            prepare=rm(twk), check=add_check(tlog, twk, len(names))),
        Cmd("gzip -1", [Step(["gzip", "-1", "-c", *src], stdout=gz)], prepare=rm(gz)),
        Cmd("zstd -1 -T1", [Step(["zstd", "-1", "-T1", "-q", "-c", *src], stdout=zst)],
            prepare=rm(zst)),
        Cmd("pigz -p 1 --huffman", [Step(["pigz", "-p", "1", "--huffman", "-c", *src], stdout=pgz)],
            prepare=rm(pgz)),
    ]
    log(f"{inp.name}: add/compress ({args.runs} runs after {args.warmup} warm-up)")
    # the floor needs the archive size: one untimed add first
    execute(add[0], args.timeout, record=False)
    arc_size = os.path.getsize(twk) if os.path.exists(twk) else inp.size
    floor_add = Cmd("I/O floor: cat src ×2 + dd", [
        Step(["cat", *src], stdout="/dev/null"),
        Step(["cat", *src], stdout="/dev/null"),
        Step(["dd", "if=/dev/zero", f"of={floor_out}", "bs=1M", f"count={arc_size}",
              "iflag=count_bytes", "status=none"]),
    ], prepare=rm(floor_out), rss=False)
    add.append(floor_add)
    measure_group(add, args.runs, args.warmup, args.timeout, args.slow)
    rm_f(floor_out)
    sizes = {}
    for c, p in zip(add[:4], (twk, gz, zst, pgz)):
        if not c.error and os.path.exists(p):
            sizes[c.label] = os.path.getsize(p)

    # ---- extract / decompress
    def ours_extract_check():
        msg = tarnwick_output_check(tlog, None)()
        if msg:
            return msg
        for name, orig in zip(names, src):
            out = os.path.join(outs["tarnwick"], name)
            if not os.path.exists(out) or not same_content([orig], out):
                return f"extracted {name} differs from the input"
        return None

    def peer_check(path):
        return lambda: None if same_content(src, path) else "output differs from the input"

    gz_out = os.path.join(outs["gzip"], "out")
    zst_out = os.path.join(outs["zstd"], "out")
    pgz_out = os.path.join(outs["pigz"], "out")
    out_size = inp.size
    extract = [
        Cmd("tarnwick -extract", [Step([tw, "-extract", twk], cwd=outs["tarnwick"], stdout=tlog)],
            prepare=cleaner(outs["tarnwick"]), check=ours_extract_check),
        Cmd("gzip -d", [Step(["gzip", "-d", "-c", gz], stdout=gz_out)], prepare=rm(gz_out),
            check=peer_check(gz_out)),
        Cmd("zstd -d -T1", [Step(["zstd", "-d", "-T1", "-q", "-c", zst], stdout=zst_out)],
            prepare=rm(zst_out), check=peer_check(zst_out)),
        Cmd("pigz -d -p 1", [Step(["pigz", "-d", "-p", "1", "-c", pgz], stdout=pgz_out)],
            prepare=rm(pgz_out), check=peer_check(pgz_out)),
        Cmd("I/O floor: cat arc + dd", [
            Step(["cat", twk], stdout="/dev/null"),
            Step(["dd", "if=/dev/zero", f"of={floor_out}", "bs=1M", f"count={out_size}",
                  "iflag=count_bytes", "status=none"]),
        ], prepare=rm(floor_out), rss=False),
    ]
    for c_add, c_ex in zip(add[:4], extract[:4]):
        if c_add.error:
            c_ex.error = "no archive (compression failed)"
    log(f"{inp.name}: extract/decompress")
    measure_group(extract, args.runs, args.warmup, args.timeout, args.slow)
    rm_f(floor_out)
    for d in outs.values():
        clear_dir(d)

    # ---- test
    test = [
        Cmd("tarnwick -test", [Step([tw, "-test", twk], cwd=outs["tarnwick"], stdout=tlog)],
            check=tarnwick_output_check(tlog, len(names))),
        Cmd("zstd -t -T1", [Step(["zstd", "-t", "-T1", "-q", zst])]),
        Cmd("gzip -t", [Step(["gzip", "-t", gz])]),
        Cmd("pigz -t -p 1", [Step(["pigz", "-t", "-p", "1", pgz])]),
        Cmd("I/O floor: cat arc", [Step(["cat", twk], stdout="/dev/null")], rss=False),
    ]
    for c_add, c_t in zip((add[0], add[2], add[1], add[3]), test[:4]):
        if c_add.error:
            c_t.error = "no archive (compression failed)"
    log(f"{inp.name}: test")
    measure_group(test, args.runs, args.warmup, args.timeout, args.slow)
    return InputResult(inp, add, extract, test, sizes)


# --------------------------------------------------------------------------
# peak RSS with default and large buffers


@dataclass
class RssRow:
    input: str
    buffers: str
    cmds: list[Cmd]


def rss_runs(args, inputs: list[Input], work: str, tw: str) -> list[RssRow]:
    rows = []
    arcdir = os.path.join(work, "archives")
    logdir = os.path.join(work, "logs")
    for inp in inputs:
        if inp.name == "corpus":
            continue
        twk = os.path.join(arcdir, inp.name + ".rss.twk")
        outdir = os.path.join(work, "out", inp.name, "rss")
        os.makedirs(outdir, exist_ok=True)
        tlog = os.path.join(logdir, inp.name + ".rss.log")
        names = [os.path.basename(p) for p in inp.files]
        for rw, ww in ((DEFAULT_WORDS, DEFAULT_WORDS), (BIG_WORDS, BIG_WORDS)):
            write_cfg(inp.srcdir, rw, ww)
            write_cfg(outdir, rw, ww)
            cmds = [
                Cmd("-add", [Step([tw, "-add", twk, *names], cwd=inp.srcdir, stdout=tlog)],
                    prepare=lambda p=twk: rm_f(p)),
                Cmd("-extract", [Step([tw, "-extract", twk], cwd=outdir, stdout=tlog)],
                    prepare=lambda d=outdir: clear_dir(d)),
                Cmd("-test", [Step([tw, "-test", twk], cwd=outdir, stdout=tlog)]),
            ]
            log(f"{inp.name}: peak RSS with R={rw} W={ww}")
            # in order: the archive must exist before extract and test
            for _ in range(args.rss_runs):
                for c in cmds:
                    execute(c, args.timeout, record=True)
            rows.append(RssRow(inp.name, f"R={rw} W={ww}", cmds))
        write_cfg(inp.srcdir)
        rm_f(twk)
        shutil.rmtree(outdir, ignore_errors=True)
    return rows


# --------------------------------------------------------------------------
# scale runs


@dataclass
class ScaleRow:
    entries: int
    info: Cmd
    test: Cmd
    add: Cmd
    extra: int


def make_small_files(directory: str, count: int, seed_text: bytes, prefix: str) -> list[str]:
    """Deterministic small files of 64..2047 bytes cut from the seed text."""
    rng = random.Random(f"{prefix}-{count}")
    names = []
    n = len(seed_text)
    for i in range(count):
        name = f"{prefix}{i:06d}.txt"
        size = rng.randint(64, 2047)
        start = rng.randrange(0, max(1, n - size))
        with open(os.path.join(directory, name), "wb") as f:
            f.write(seed_text[start:start + size])
        names.append(name)
    return names


def scale_runs(args, inputs: list[Input], work: str, tw: str) -> tuple[list[ScaleRow], list[str]]:
    notes = []
    sdir = os.path.join(work, "scale")
    fdir = os.path.join(sdir, "files")
    adir = os.path.join(sdir, "archives")
    logdir = os.path.join(work, "logs")
    counts = args.scale_counts
    extra = args.scale_extra
    os.makedirs(adir, exist_ok=True)
    os.makedirs(logdir, exist_ok=True)
    text_inp = next((i for i in inputs if i.name.startswith("text")), None)
    with open(text_inp.files[0], "rb") as f:
        seed_text = f.read(4 * MB)
    stamp = os.path.join(sdir, "files.done")
    want = f"{max(counts)} {extra} {hashlib.sha256(seed_text).hexdigest()}"
    if os.path.exists(stamp) and open(stamp).read() == want:
        log("scale: reusing the small files")
        names = sorted(n for n in os.listdir(fdir) if n.startswith("e"))
        more = sorted(n for n in os.listdir(fdir) if n.startswith("x"))
    else:
        log(f"scale: writing {max(counts)} + {extra} small files")
        if os.path.isdir(fdir):
            shutil.rmtree(fdir)
        os.makedirs(fdir)
        names = make_small_files(fdir, max(counts), seed_text, "e")
        more = make_small_files(fdir, extra, seed_text, "x")
        with open(stamp, "w") as f:
            f.write(want)
    write_cfg(fdir)

    # build the archives incrementally, taking a copy at each size
    batch = args.batch
    arc = os.path.join(adir, "growing.twk")
    rm_f(arc)
    blog = os.path.join(logdir, "scale.build.log")
    done = 0
    build_secs = 0.0
    archives = {}
    for target in sorted(counts):
        t0 = time.perf_counter()
        while done < target:
            chunk = names[done:min(target, done + batch)]
            c = Cmd("build", [Step([tw, "-add", arc, *chunk], cwd=fdir, stdout=blog)])
            execute(c, args.timeout * 4, record=True)
            if c.error:
                notes.append(f"scale: building stopped at {done} entries: {c.error}")
                log(notes[-1])
                break
            done += len(chunk)
        if done < target:
            break
        secs = time.perf_counter() - t0
        build_secs += secs
        copy = os.path.join(adir, f"arc{target}.twk")
        shutil.copyfile(arc, copy)
        archives[target] = copy
        log(f"scale: {target} entries built ({secs:.1f} s for this step, "
            f"batches of {batch} names)")
    rm_f(arc)
    if archives:
        notes.append(f"scale: archives built in {build_secs:.1f} s with -add batches of "
                     f"{batch} names (up to {max(archives)} entries; files of 64..2047 bytes)")

    rows = []
    for n, path in sorted(archives.items()):
        ilog = os.path.join(logdir, f"scale{n}.info.log")
        tlog = os.path.join(logdir, f"scale{n}.test.log")
        alog = os.path.join(logdir, f"scale{n}.add.log")
        work_copy = os.path.join(adir, f"arc{n}.add.twk")

        def info_check(p=ilog, n=n):
            with open(p, errors="replace") as f:
                lines = f.read().count(" Size: ")
            return None if lines == n else f"listed {lines} of {n} entries"

        info = Cmd("-info", [Step([tw, "-info", path], cwd=fdir, stdout=ilog)], check=info_check)
        test = Cmd("-test", [Step([tw, "-test", path], cwd=fdir, stdout=tlog)],
                   check=tarnwick_output_check(tlog, n))
        add = Cmd(f"-add {extra}", [Step([tw, "-add", work_copy, *more], cwd=fdir, stdout=alog)],
                  prepare=lambda s=path, d=work_copy: shutil.copyfile(s, d),
                  check=add_check(alog, work_copy, extra))
        log(f"scale: timing {n} entries")
        for c in (info, test, add):
            measure_group([c], args.scale_runs, 1, args.timeout, args.slow)
        rm_f(work_copy)
        rows.append(ScaleRow(n, info, test, add, extra))
    return rows, notes


# --------------------------------------------------------------------------
# many small files: 100 000 entries of 1-4 KB


@dataclass
class SmallResult:
    count: int
    files_bytes: int = 0
    groups: list[tuple[str, list[Cmd]]] = field(default_factory=list)
    notes: list[str] = field(default_factory=list)


def small_seed_text(args, work: str) -> tuple[bytes, str]:
    """4 MB of text: the corpus's text files where there is a corpus, else
    generated text."""
    files = [p for p in corpus_files(args.corpus) if is_text_file(p)] \
        if os.path.isdir(args.corpus) else []
    if files:
        dest = os.path.join(work, "small-seed.txt")
        fill_by_repeating(dest, files, 4 * MB)
        what = f"cut from the corpus's {len(files)} text files"
    else:
        dest = os.path.join(work, "small-seed.txt")
        generate_text(dest, 4 * MB)
        what = "cut from generated text (no corpus)"
    with open(dest, "rb") as f:
        return f.read(), what


def make_sized_files(directory: str, count: int, seed_text: bytes, prefix: str,
                     low: int, high: int) -> list[str]:
    rng = random.Random(f"{prefix}-{count}-{low}-{high}")
    names = []
    n = len(seed_text)
    for i in range(count):
        name = f"{prefix}{i:06d}.txt"
        size = rng.randint(low, high)
        start = rng.randrange(0, max(1, n - size))
        with open(os.path.join(directory, name), "wb") as f:
            f.write(seed_text[start:start + size])
        names.append(name)
    return names


def pivot_defeating_sizes(count: int) -> list[int]:
    """File sizes for which the listing's quicksort takes the middle of every
    range as its smallest value, so that each partition peels off one entry."""
    label = list(range(count))
    sizes = [0] * count
    for low in range(count):
        middle = (low + count - 1) // 2
        sizes[label[middle]] = low
        label[low], label[middle] = label[middle], label[low]
    return sizes


def write_listing_archive(path: str, sizes: list[int]) -> None:
    """Entries with empty packed data and a 2-byte description: only the
    headers matter to -info."""
    out = bytearray()
    for i, size in enumerate(sizes):
        name = f"e{i:06d}".encode()
        start = len(out)
        data = start + 18 + len(name) + 2
        out += b"<" + name + b">" + struct.pack("<iIii", size, 0xFFFFFFFF, data, data) + b"\0\0"
    with open(path, "wb") as f:
        f.write(out)


def small_files_runs(args, work: str, tw: str) -> SmallResult:
    count = args.small_count
    res = SmallResult(count)
    sdir = os.path.join(work, "small")
    src = os.path.join(sdir, "src")      # the files, below src/d/
    adir = os.path.join(sdir, "archives")
    logdir = os.path.join(work, "logs")
    os.makedirs(adir, exist_ok=True)
    os.makedirs(logdir, exist_ok=True)
    seed, what = small_seed_text(args, work)
    stamp = os.path.join(sdir, "files.done")
    extra = 1000
    want = f"{count} {extra} {hashlib.sha256(seed).hexdigest()}"
    fdir = os.path.join(src, "d")
    if os.path.exists(stamp) and open(stamp).read() == want:
        log("small: reusing the files")
        names = sorted(n for n in os.listdir(fdir) if n.startswith("s"))
        more = sorted(n for n in os.listdir(fdir) if n.startswith("x"))
    else:
        log(f"small: writing {count} + {extra} files of 1-4 KB")
        shutil.rmtree(src, ignore_errors=True)
        os.makedirs(fdir)
        names = make_sized_files(fdir, count, seed, "s", 1024, 4096)
        more = make_sized_files(fdir, extra, seed, "x", 1024, 4096)
        with open(stamp, "w") as f:
            f.write(want)
    write_cfg(src)
    names = [f"d/{n}" for n in names]
    more = [f"d/{n}" for n in more]
    res.files_bytes = file_size([os.path.join(src, n) for n in names])
    res.notes.append(f"{count} files of 1024-4096 bytes ({res.files_bytes / MB:.1f} MB) {what}, "
                     f"stored as d/NAME; {extra} more for the -add runs")

    big = os.path.join(adir, "big.twk")
    small = os.path.join(adir, "small.twk")
    tarzst = os.path.join(adir, "files.tar.zst")
    blog = os.path.join(logdir, "small.build.log")
    batch = args.batch

    def add_steps(archive, entries):
        return [Step([tw, "-add", archive, *entries[k:k + batch]], cwd=src, stdout=blog)
                for k in range(0, len(entries), batch)]

    # storing the whole set: -add in batches vs tar | zstd
    store_ours = Cmd(f"-add {count} (batches of {batch})", add_steps(big, names),
                     prepare=lambda: rm_f(big),
                     check=lambda: None if os.path.getsize(big) > 0 else "empty archive")
    listfile = os.path.join(adir, "names.txt")
    with open(listfile, "w") as f:
        f.write("\n".join(names) + "\n")
    store_peer = Cmd("tar -cf - | zstd -1 -T1",
                     [Step(["sh", "-c", f"tar -cf - -T {listfile} | zstd -q -1 -T1 -o {tarzst} -f"],
                           cwd=src)], rss=False)
    log("small: storing the set")
    measure_group([store_ours, store_peer], args.small_runs, 0, args.timeout * 4, args.slow)
    res.groups.append(("store", [store_ours, store_peer]))
    if store_ours.error:
        return res
    execute(Cmd("build small", add_steps(small, names[:extra]), prepare=lambda: rm_f(small)),
            args.timeout, record=False)

    # -test and -info of every entry
    tlog = os.path.join(logdir, "small.test.log")
    ilog = os.path.join(logdir, "small.info.log")
    test = Cmd("-test", [Step([tw, "-test", big], cwd=src, stdout=tlog)],
               check=tarnwick_output_check(tlog, count))
    info = Cmd("-info", [Step([tw, "-info", big], cwd=src, stdout=ilog)])
    info_small = Cmd(f"-info of {extra} entries", [Step([tw, "-info", small], cwd=src, stdout=ilog)])
    log("small: -test and -info")
    measure_group([test, info, info_small], args.small_runs, 1, args.timeout, args.slow)
    res.groups.append(("read", [test, info, info_small]))

    # extraction vs zstd -d | tar -x, each into an empty directory
    ours_out = os.path.join(sdir, "out-ours")
    peer_out = os.path.join(sdir, "out-peer")
    xlog = os.path.join(logdir, "small.extract.log")

    def fresh(directory, with_d):
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(os.path.join(directory, "d") if with_d else directory)
        write_cfg(directory)

    def extracted_check(directory):
        def check():
            probe = names[:: max(1, count // 50)]
            for n in probe:
                with open(os.path.join(src, n), "rb") as a, open(os.path.join(directory, n), "rb") as b:
                    if a.read() != b.read():
                        return f"{n} differs"
            return None
        return check

    extract = Cmd("-extract", [Step([tw, "-extract", big], cwd=ours_out, stdout=xlog)],
                  prepare=lambda: fresh(ours_out, True), check=extracted_check(ours_out))
    untar = Cmd("zstd -d | tar -x", [Step(["sh", "-c", f"zstd -q -d -c {tarzst} | tar -xf -"],
                                          cwd=peer_out)],
                prepare=lambda: fresh(peer_out, False), check=extracted_check(peer_out), rss=False)
    log("small: extraction")
    measure_group([extract, untar], args.small_runs, 1, args.timeout, args.slow)
    res.groups.append(("extract", [extract, untar]))
    shutil.rmtree(ours_out, ignore_errors=True)
    shutil.rmtree(peer_out, ignore_errors=True)

    # -add of 1 000 names into the large and the small archive
    big_copy = os.path.join(adir, "big.add.twk")
    small_copy = os.path.join(adir, "small.add.twk")
    alog = os.path.join(logdir, "small.add.log")
    add_big = Cmd(f"-add {extra} into {count}", [Step([tw, "-add", big_copy, *more], cwd=src, stdout=alog)],
                  prepare=lambda: shutil.copyfile(big, big_copy))
    add_small = Cmd(f"-add {extra} into {extra}",
                    [Step([tw, "-add", small_copy, *more], cwd=src, stdout=alog)],
                    prepare=lambda: shutil.copyfile(small, small_copy))
    log("small: -add into large and small archives")
    measure_group([add_big, add_small], args.small_runs, 1, args.timeout, args.slow)
    res.groups.append(("add", [add_big, add_small]))
    rm_f(big_copy)
    rm_f(small_copy)

    # -kill of one entry vs cp + fsync of the copy and of its directory
    kill_copy = os.path.join(adir, "kill.twk")
    cp_copy = os.path.join(adir, "cp.twk")
    klog = os.path.join(logdir, "small.kill.log")
    victim = names[count // 2]

    def kill_check():
        with open(klog, errors="replace") as f:
            text = f.read()
        if text.count("\nProcesing: ") != count - 1 or f"\nSkipping: {victim}" not in text:
            return "unexpected -kill output"
        return None

    kill = Cmd("-kill 1 entry", [Step([tw, "-kill", kill_copy, victim], cwd=src, stdout=klog)],
               prepare=lambda: shutil.copyfile(big, kill_copy), check=kill_check)
    cp = Cmd("cp + fsync file + fsync dir",
             [Step(["cp", big, cp_copy]), Step(["sync", cp_copy, adir])],
             prepare=lambda: rm_f(cp_copy), rss=False)
    log("small: -kill")
    measure_group([kill, cp], args.small_runs, 1, args.timeout, args.slow)
    res.groups.append(("kill", [kill, cp]))
    rm_f(kill_copy)
    rm_f(cp_copy)

    # listing sorted by size, archives built to defeat the quicksort's pivot
    distinct = os.path.join(adir, "listing-distinct.twk")
    tied = os.path.join(adir, "listing-tied.twk")
    write_listing_archive(distinct, pivot_defeating_sizes(count))
    tie_count = args.tie_count
    sizes = pivot_defeating_sizes(tie_count)
    sizes[0] = sizes[-1]  # one pair of equal sizes: the quicksort runs
    write_listing_archive(tied, sizes)
    llog = os.path.join(logdir, "small.listing.log")
    crafted = Cmd(f"-info -bysize, {count} crafted distinct sizes",
                  [Step([tw, "-info", distinct, "-bysize"], stdout=llog)])
    crafted_tie = Cmd(f"-info -bysize, {tie_count} crafted sizes with one tie",
                      [Step([tw, "-info", tied, "-bysize"], stdout=llog)])
    log("small: crafted listings")
    measure_group([crafted], args.small_runs, 1, args.timeout, args.slow)
    measure_group([crafted_tie], max(1, args.small_runs // 3), 0, args.timeout, args.slow)
    res.groups.append(("listing", [crafted, crafted_tie]))
    res.notes.append(f"crafted listing archives: {os.path.getsize(distinct) / MB:.1f} MB "
                     f"({count} entries) and {os.path.getsize(tied) / MB:.1f} MB ({tie_count} entries)")
    return res


def report_small(res: SmallResult) -> list[str]:
    out = ["", f"== many small files: {res.count} entries of 1-4 KB"]
    body = []
    for _, cmds in res.groups:
        for c in cmds:
            if c.error:
                body.append([c.label, "FAILED: " + c.error])
                continue
            row = [c.label, fmt(c.median, ".3f"), fmt(c.spread, ".1f") + "%",
                   fmt(c.peak_rss_mb, ".1f") if c.rss else ""]
            if c.note:
                row.append(f"({c.note})")
            body.append(row)
    out += ["   " + ln for ln in table(body, ["command", "median s", "IQR", "peak RSS MB"], "lrrr")]
    got = {k: v for k, v in res.groups}

    def med(group, i):
        cmds = got.get(group)
        if not cmds or cmds[i].error or not cmds[i].times:
            return None
        return cmds[i].median

    tl = []

    def target(label, value, spec, lim, ok):
        verdict = "" if value is None or ok is None else ("met" if ok(value) else "MISSED")
        tl.append([label, "—" if value is None else format(value, spec), lim, verdict])

    n = res.count
    t = med("read", 0)
    target("-test µs per entry", None if t is None else t / n * 1e6, ".2f", "≤ 12", lambda v: v <= 12)
    a, b = med("extract", 0), med("extract", 1)
    target("-extract vs zstd -d | tar -x", None if not a or not b else a / b, ".2f", "≤ 1.3×",
           lambda v: v <= 1.3)
    a, b = med("add", 0), med("add", 1)
    target(f"-add per name, {n} vs 1000 entries", None if not a or not b else a / b, ".2f",
           "≤ 1.3×", lambda v: v <= 1.3)
    a, b = med("kill", 0), med("kill", 1)
    target("-kill 1 entry vs cp + 2 fsync", None if not a or not b else a / b, ".2f", "≤ 2×",
           lambda v: v <= 2)
    peaks = [c.peak_rss_mb for g in ("read", "extract", "add", "kill") for c in got.get(g, [])[:2]
             if c.rss and c.peak_rss_mb is not None]
    target(f"peak RSS MB, any command on {n} entries", max(peaks) if peaks else None, ".1f", "< 25",
           lambda v: v < 25)
    # what the entries add: -info of the large archive over -info of 1 000 entries
    read = got.get("read", [])
    per_entry = None
    if len(read) == 3 and all(c.peak_rss_mb is not None for c in read[1:]):
        per_entry = (read[1].peak_rss_mb - read[2].peak_rss_mb) * MB / (n - 1000)
    target("-info RSS bytes per entry (over 1000 entries)", per_entry, ".0f", "< 200",
           lambda v: v < 200)
    a, b = med("store", 0), med("store", 1)
    target("-add of the set vs tar -cf - | zstd -1 -T1", None if not a or not b else a / b, ".2f",
           "(shown)", None)
    out.append("")
    out += ["   " + ln for ln in table(tl, ["small-files ratio", "value", "target", ""], "lrll")]
    for note in res.notes:
        out.append("   note: " + note)
    return out


# --------------------------------------------------------------------------
# report


def fmt(v, spec, missing="—"):
    return missing if v is None else format(v, spec)


def cmd_cells(c: Cmd, nbytes: int):
    if c.error:
        return ["FAILED: " + c.error]
    med = c.median
    mbs = nbytes / med / MB if med else None
    cells = [fmt(med, ".3f"), fmt(min(c.times) if c.times else None, ".3f"),
             fmt(c.spread, ".1f") + ("%" if c.spread is not None else ""),
             fmt(mbs, ".1f"), fmt(c.peak_rss_mb, ".1f") if c.rss else ""]
    return cells


def table(rows: list[list[str]], header: list[str], aligns: str) -> list[str]:
    """Aligned columns; a cell starting with FAILED ends its row unpadded, and
    cells beyond the header are appended as they are."""
    def failed(cell):
        return cell.startswith("FAILED")

    widths = [len(h) for h in header]
    for r in rows:
        for i, cell in enumerate(r[:len(header)]):
            if failed(cell):
                break
            widths[i] = max(widths[i], len(cell))

    def line(cells):
        parts = []
        for i, cell in enumerate(cells):
            if i >= len(header) or failed(cell):
                parts.append(cell)
                parts += cells[i + 1:]
                break
            parts.append(cell.ljust(widths[i]) if aligns[i] == "l" else cell.rjust(widths[i]))
        return "  ".join(parts).rstrip()

    out = [line(header), "  ".join("-" * w for w in widths)]
    out += [line(r) for r in rows]
    return out


def ratio_line(label: str, value: float | None, target: str | None, ok: bool | None) -> list[str]:
    verdict = "" if ok is None else ("met" if ok else "MISSED")
    return [label, fmt(value, ".2f") + ("×" if value is not None else ""), target or "", verdict]


def report_input(res: InputResult) -> list[str]:
    inp = res.inp
    out = []
    out.append("")
    out.append(f"== {inp.name}: {inp.size / MB:.3f} MB in {len(inp.files)} file(s) — {inp.description}")
    bits = inp.bound * 8 / inp.size if inp.size else 0
    out.append(f"   order-0 entropy bound (per file): {inp.bound / MB:.3f} MB "
               f"({bits:.3f} bits/byte)")
    out.append("")
    rows = []
    header = ["command", "tool", "median s", "min s", "IQR", "MB/s", "peak RSS MB", "output MB",
              "out/in"]
    groups = (("add", res.add), ("extract", res.extract), ("test", res.test))
    for gname, cmds in groups:
        for i, c in enumerate(cmds):
            cells = cmd_cells(c, inp.size)
            extra = []
            if gname == "add" and c.label in res.sizes:
                s = res.sizes[c.label]
                extra = [f"{s / MB:.3f}", f"{s / inp.size:.4f}"]
            elif not c.error:
                extra = ["", ""]
            row = [gname if i == 0 else "", c.label] + cells + extra
            if c.note and not c.error:
                row.append(f"({c.note})")
            rows.append(row)
    out += ["   " + ln for ln in table(rows, header, "llrrrrrrr")]
    out.append("   MB/s: input (uncompressed) MB per second of the median elapsed time, for every"
               " command; IQR = interquartile range / median;")
    out.append("   the ratios below are taken from the medians.")
    out.append("")

    def speed(c: Cmd):
        return None if c.error or not c.median else inp.size / c.median

    def rel(ours: Cmd, peer: Cmd):
        a, b = speed(ours), speed(peer)
        return None if a is None or b is None else a / b

    def over_floor(ours: Cmd, floor: Cmd):
        if ours.error or floor.error or not ours.median or not floor.median:
            return None
        return ours.median / floor.median

    big = not inp.name.startswith("corpus")
    lines = []

    def target_ge(v, t):
        return None if v is None or not big or t is None else v >= t

    a0, a_gz, a_zs, a_pg, a_fl = res.add
    e0, e_gz, e_zs, e_pg, e_fl = res.extract
    t0, t_zs, t_gz, t_pg, t_fl = res.test
    for lab, v, t in (("add speed / gzip -1", rel(a0, a_gz), 5.0),
                      ("add speed / zstd -1 -T1", rel(a0, a_zs), add_target_vs_zstd(inp)),
                      ("add speed / pigz --huffman", rel(a0, a_pg), None),
                      ("extract speed / gzip -d", rel(e0, e_gz), 3.0),
                      ("extract speed / zstd -d -T1", rel(e0, e_zs), 1.2),
                      ("extract speed / pigz -d", rel(e0, e_pg), None),
                      ("test speed / zstd -t -T1", rel(t0, t_zs), 1.3),
                      ("test speed / gzip -t", rel(t0, t_gz), None),
                      ("test speed / pigz -t", rel(t0, t_pg), None)):
        lines.append(ratio_line(lab, v, f"≥ {t}" if t and big else "", target_ge(v, t)))
    for lab, v, t in (("add time / I/O floor", over_floor(a0, a_fl), 2.5),
                      ("extract time / I/O floor", over_floor(e0, e_fl), 2.5),
                      ("test time / I/O floor", over_floor(t0, t_fl), None)):
        ok = None if v is None or t is None or not big else v < t
        lines.append(ratio_line(lab, v, f"< {t}" if t and big else "", ok))
    ours_size = res.sizes.get("tarnwick -add")
    if ours_size and inp.bound > 0:
        lines.append([f"archive size / entropy bound", f"{ours_size / inp.bound:.4f}", "", ""])
        for peer in ("gzip -1", "zstd -1 -T1", "pigz -p 1 --huffman"):
            if peer in res.sizes:
                lines.append([f"archive size / {peer} size", f"{ours_size / res.sizes[peer]:.4f}",
                              "", ""])
    for c in res.add[:1] + res.extract[:1] + res.test[:1]:
        if c.peak_rss_mb is not None and big:
            v = c.peak_rss_mb
            lines.append([f"peak RSS of {c.label} (MB)", f"{v:.2f}", "< 8", "met" if v < 8 else "MISSED"])
    out += ["   " + ln for ln in table(lines, ["ours vs peer, floor, bound", "value", "target", ""], "lrll")]
    return out


def report_rss(rows: list[RssRow]) -> list[str]:
    out = ["", "== peak RSS of tarnwick on the large inputs, default and large buffers"]
    body = []
    for r in rows:
        for c in r.cmds:
            if c.error:
                body.append([r.input, r.buffers, c.label, "FAILED: " + c.error])
                continue
            v = c.peak_rss_mb
            body.append([r.input, r.buffers, c.label, fmt(c.median, ".3f"),
                         fmt(v, ".2f"), "met" if v is not None and v < 8 else "MISSED"])
    out += ["   " + ln for ln in table(body, ["input", "buffers (words)", "command", "median s",
                                              "peak RSS MB", "< 8 MB"], "lllrrl")]
    return out


def report_scale(rows: list[ScaleRow], notes: list[str]) -> list[str]:
    out = ["", "== scale: archives of many small entries"]
    body = []
    base = {}
    for r in rows:
        for c, per in ((r.info, r.entries), (r.test, r.entries), (r.add, r.extra)):
            if c.error:
                body.append([f"{r.entries}", c.label, "FAILED: " + c.error])
                continue
            us = c.median / per * 1e6
            key = c.label
            if key not in base:
                base[key] = (r.entries, us)
            b_n, b_us = base[key]
            vs = us / b_us if b_us > 0 else None
            row = [f"{r.entries}", c.label, fmt(c.median, ".3f"), fmt(c.spread, ".1f") + "%",
                   f"{us:.2f}", fmt(c.peak_rss_mb, ".1f"), fmt(vs, ".2f") + "×"]
            if c.note:
                row.append(f"({c.note})")
            body.append(row)
    out += ["   " + ln for ln in table(body, ["entries", "command", "median s", "IQR",
                                              "µs/entry", "peak RSS MB", "per entry vs smallest"],
                                       "llrrrrr")]
    out.append("   µs/entry: -info and -test per stored entry; -add per added name "
               "(into a fresh copy of the archive).")
    # targets
    by = {(r.entries, k): c for r in rows for k, c in (("info", r.info), ("test", r.test), ("add", r.add))}
    sizes = sorted({r.entries for r in rows})
    if len(sizes) >= 2:
        lo, hi = sizes[0], sizes[-1]
        tl = []
        for k, lim in (("info", 1.5), ("test", 1.5), ("add", 2.0)):
            a, b = by.get((lo, k)), by.get((hi, k))
            if not a or not b or a.error or b.error:
                tl.append([f"-{k} per entry, {hi} vs {lo}", "—", f"≤ {lim}", ""])
                continue
            per_a = a.median / (lo if k != "add" else rows[0].extra)
            per_b = b.median / (hi if k != "add" else rows[0].extra)
            v = per_b / per_a
            tl.append([f"-{k} per entry, {hi} vs {lo}", f"{v:.2f}×", f"≤ {lim}",
                       "met" if v <= lim else "MISSED"])
        out.append("")
        out += ["   " + ln for ln in table(tl, ["scale ratio", "value", "target", ""], "lrll")]
    for n in notes:
        out.append("   note: " + n)
    return out


# --------------------------------------------------------------------------
# opening a large archive, and listings sorted over crafted orders


@dataclass
class OpenSortResult:
    count: int
    groups: list[tuple[str, list[Cmd]]] = field(default_factory=list)
    notes: list[str] = field(default_factory=list)


def write_open_archive(path: str, count: int) -> None:
    """count entries of files of 1-4 KB packed to 5/8 of their size (random
    bytes: only the headers matter to the commands measured), named
    d/oNNNNNN.txt."""
    rng = random.Random(f"open-{count}")
    blob = rng.randbytes(16384)
    out = bytearray()
    for i in range(count):
        name = f"d/o{i:06d}.txt".encode()
        packed = rng.randint(1024, 4096) * 5 // 8
        start = len(out)
        data = start + 18 + len(name) + 40
        at = rng.randrange(0, len(blob) - packed)
        out += b"<" + name + b">" + struct.pack("<iIii", packed * 8 // 5, 0xFFFFFFFF, data,
                                                data + packed)
        out += bytes(40) + blob[at:at + packed]
    with open(path, "wb") as f:
        f.write(out)


def crafted_keys(count: int, descending: bool) -> list[int]:
    """The order built against the listing quicksort's middle pivot, with one
    tie so that the quicksort runs; mirrored to defeat the descending sort."""
    keys = pivot_defeating_sizes(count)
    keys[7] = keys[count // 2]
    return [count - k for k in keys] if descending else keys


def write_crafted_listing(path: str, key: str, keys: list[int]) -> None:
    """Entries whose name, size or ratio follows keys (larger key, larger
    value); one byte of packed data each, so ratio = 1 / size."""
    out = bytearray()
    top = max(keys) + 2
    for i, k in enumerate(keys):
        name = (f"n{k:07d}" if key == "name" else f"e{i:07d}").encode()
        size = k + 1 if key == "size" else (top - k if key == "ratio" else 100)
        data = len(out) + 18 + len(name) + 1
        out += b"<" + name + b">" + struct.pack("<iIii", size, 0xFFFFFFFF, data, data + 1)
        out += b"\0\0"
    with open(path, "wb") as f:
        f.write(out)


def open_sort_runs(args, work: str, tw: str) -> OpenSortResult:
    count = args.open_count
    small_count = 500
    res = OpenSortResult(count)
    odir = os.path.join(work, "open")
    fdir = os.path.join(odir, "d")
    logdir = os.path.join(work, "logs")
    os.makedirs(fdir, exist_ok=True)
    os.makedirs(logdir, exist_ok=True)
    write_cfg(odir)
    big = os.path.join(odir, "big.twk")
    small = os.path.join(odir, "small.twk")
    log(f"open: writing archives of {count} and {small_count} entries")
    write_open_archive(big, count)
    write_open_archive(small, small_count)
    rng = random.Random("open-sources")
    names = []
    for i in range(500):
        names.append(f"d/a{i:04d}.txt")
        with open(os.path.join(odir, names[-1]), "wb") as f:
            f.write(bytes(rng.choice(b"abcdefgh \n") for _ in range(rng.randint(1024, 4096))))
    res.notes.append(f"archive of {count} entries of 1-4 KB ({os.path.getsize(big) / MB:.1f} MB) "
                     f"and one of {small_count}; 500 sources of 1-4 KB")

    def not_stored(archive):
        # -kill of a name the archive does not hold ends with status 1
        return Step(["sh", "-c", f'"$0" -kill "$1" not-stored >/dev/null; test $? -eq 1',
                     tw, archive], cwd=odir)

    kill_big = Cmd(f"-kill name-not-stored, {count} entries", [not_stored(big)])
    cat_big = Cmd("cat ARCHIVE > /dev/null",
                  [Step(["sh", "-c", 'cat "$0" >/dev/null', big])], rss=False)
    log("open: fixed cost against cat")
    measure_group([kill_big, cat_big], args.open_runs, 1, args.timeout, args.slow)
    res.groups.append(("open", [kill_big, cat_big]))

    alog = os.path.join(logdir, "open.add.log")
    copies = {a: a + ".add" for a in (big, small)}
    add_big = Cmd(f"-add 500 into {count}",
                  [Step([tw, "-add", copies[big], *names], cwd=odir, stdout=alog)],
                  prepare=lambda: shutil.copyfile(big, copies[big]))
    add_small = Cmd(f"-add 500 into {small_count}",
                    [Step([tw, "-add", copies[small], *names], cwd=odir, stdout=alog)],
                    prepare=lambda: shutil.copyfile(small, copies[small]))
    log("open: -add of 500 names")
    measure_group([add_big, add_small], args.open_runs, 1, args.timeout, args.slow)
    res.groups.append(("add", [add_big, add_small]))
    for copy in copies.values():
        rm_f(copy)

    listings = []
    llog = os.path.join(logdir, "open.listing.log")
    for key in ("name", "size", "ratio"):
        for descending in (False, True):
            path = os.path.join(odir, f"crafted-{key}-{'down' if descending else 'up'}.twk")
            write_crafted_listing(path, key, crafted_keys(count, descending))
            argv = [tw, "-info", path, f"-by{key}"] + (["-mirror"] if descending else [])
            listings.append(Cmd(" ".join(["-info", f"-by{key}"] + argv[4:]),
                                [Step(argv, cwd=odir, stdout=llog)]))
    log("open: crafted listings")
    measure_group(listings, args.open_runs, 1, args.timeout, args.slow)
    res.groups.append(("listing", listings))
    res.notes.append(f"crafted listings: {count} entries each, the order built against the "
                     f"middle pivot with one tie, mirrored for -mirror")
    shutil.rmtree(odir, ignore_errors=True)
    return res


def report_open_sort(res: OpenSortResult) -> list[str]:
    out = ["", f"== opening a large archive and sorting crafted listings ({res.count} entries)"]
    body = []
    for _, cmds in res.groups:
        for c in cmds:
            if c.error:
                body.append([c.label, "FAILED: " + c.error])
                continue
            body.append([c.label, fmt(c.median, ".3f"), fmt(c.spread, ".1f") + "%",
                         fmt(c.peak_rss_mb, ".1f") if c.rss else ""])
    out += ["   " + ln for ln in table(body, ["command", "median s", "IQR", "peak RSS MB"],
                                       "lrrr")]
    by = {c.label: c for _, cmds in res.groups for c in cmds}
    kill, cat = res.groups[0][1]
    targets = []

    def usable(*cmds):
        return all(c.median is not None and not c.error for c in cmds)

    if usable(kill, cat):
        v = kill.median / cat.median
        targets.append(ratio_line("fixed cost ÷ cat", v, "≤ 1.5", v <= 1.5))
    if len(res.groups) > 1:
        add_big, add_small = res.groups[1][1]
        if usable(kill, add_big, add_small):
            budget = kill.median + 1.2 * add_small.median
            v = add_big.median / budget
            targets.append(ratio_line("add into large ÷ (fixed + 1.2 × add into 500)", v, "≤ 1",
                                      v <= 1))
    if usable(kill):
        targets.append([f"peak RSS at {res.count} entries", fmt(kill.peak_rss_mb, ".1f") + " MB",
                        "< 25 MB", "met" if kill.peak_rss_mb < 25 else "MISSED"])
    if len(res.groups) > 2:
        slowest = max((c for c in res.groups[2][1] if usable(c)), key=lambda c: c.median,
                      default=None)
        if slowest:
            targets.append([f"slowest crafted listing ({slowest.label})",
                            fmt(slowest.median, ".3f") + " s", "≤ 0.5 s",
                            "met" if slowest.median <= 0.5 else "MISSED"])
    out.append("")
    out += ["   " + ln for ln in table(targets, ["target", "value", "bound", ""], "lrll")]
    for n in res.notes:
        out.append("   note: " + n)
    return out


# --------------------------------------------------------------------------


def tool_version(argv: list[str]) -> str:
    try:
        p = subprocess.run(argv, capture_output=True, text=True, timeout=10)
        text = (p.stdout or p.stderr).strip().splitlines()
        return text[0].strip("* ") if text else "?"
    except OSError:
        return "missing"


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", required=True, help="tarnwick binary")
    ap.add_argument("--workdir", default=None, help="work directory (default /tmp/tarnwick-compare)")
    ap.add_argument("--corpus", default=None,
                    help="corpus directory (default ../shared/corpus beside the repository)")
    ap.add_argument("--output", default=None, help="also write the report to this file")
    ap.add_argument("--quick", action="store_true", help="16 MB inputs, 3 runs, scale 100/1 000/10 000 entries")
    ap.add_argument("--runs", type=int, default=None,
                    help="timed rounds per group (default 11, --quick 3; ×3 for inputs under 10 MB)")
    ap.add_argument("--warmup", type=int, default=None, help="untimed rounds first (default 1)")
    ap.add_argument("--size-mb", type=int, default=None, help="size of the text and binary inputs")
    ap.add_argument("--timeout", type=float, default=None, help="seconds before a process is killed")
    ap.add_argument("--no-scale", action="store_true", help="skip the many-entries runs")
    ap.add_argument("--no-rss", action="store_true", help="skip the buffer-size RSS runs")
    ap.add_argument("--no-small", action="store_true", help="skip the many-small-files set")
    ap.add_argument("--no-open-sort", action="store_true",
                    help="skip the large-archive open cost and the crafted listings")
    ap.add_argument("--open-sort-only", action="store_true",
                    help="run only the open cost and the crafted listings")
    ap.add_argument("--small-only", action="store_true",
                    help="run only the many-small-files set (no large inputs, no scale runs)")
    ap.add_argument("--only", default=None,
                    help="comma list of inputs: corpus,text,binary,doc,slow")
    ap.add_argument("--cpu", default="auto", help="CPU to pin every process to, 'auto' or 'none'")
    ap.add_argument("--keep", action="store_true", help="keep the generated inputs and archives")
    args = ap.parse_args()

    tw = os.path.abspath(args.bin)
    if not os.access(tw, os.X_OK):
        print(f"compare: {tw} is not executable", file=sys.stderr)
        return 2
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(os.path.dirname(here))
    if args.corpus is None:
        args.corpus = os.environ.get("TARNWICK_CORPUS") or os.path.normpath(
            os.path.join(repo, "..", "shared", "corpus"))
    work = os.path.abspath(args.workdir or "/tmp/tarnwick-compare")
    os.makedirs(work, exist_ok=True)
    global _rss_file
    _rss_file = os.path.join(work, "rss.txt")
    if not os.access(TIME_BIN, os.X_OK):
        print(f"compare: {TIME_BIN} (GNU time) is needed for peak RSS", file=sys.stderr)
        return 2

    q = args.quick
    args.big_size = (args.size_mb or (16 if q else 100)) * MB
    args.runs = args.runs or (3 if q else 11)
    args.warmup = args.warmup if args.warmup is not None else 1
    args.timeout = args.timeout or (120.0 if q else 300.0)
    args.slow = 30.0  # a warm-up slower than this is followed by one timed run only
    args.rss_runs = 1 if q else 2
    args.scale_counts = [100, 1000, 10000] if q else [1000, 10000, 100000]
    args.scale_extra = 100 if q else 1000
    args.scale_runs = 3 if q else 7
    args.batch = 2000
    args.small_count = 10000 if q else 100000
    args.tie_count = 3000 if q else 30000
    args.small_runs = 3 if q else 5
    args.open_count = 10000 if q else 100000
    args.open_runs = 3 if q else 11

    started = time.time()
    load_start = os.getloadavg()
    log(f"work directory {work}")
    if args.open_sort_only:
        args.small_only = args.no_small = True
    inputs, notes = ([], []) if args.small_only else prepare_inputs(args, work)

    # the same scheduling for every tool: pinned to one CPU, highest priority
    # (tarnwick asks for the highest priority itself; this gives the peers the same)
    pin = None
    if args.cpu != "none":
        allowed = sorted(os.sched_getaffinity(0))
        pin = allowed[-1] if args.cpu == "auto" else int(args.cpu)
        os.sched_setaffinity(0, {pin})
    try:
        os.setpriority(os.PRIO_PROCESS, 0, -20)
        nice = "-20"
    except OSError:
        nice = str(os.getpriority(os.PRIO_PROCESS, 0))

    if args.only:
        keep = set(args.only.split(","))
        inputs_run = [i for i in inputs if i.name.split("-")[0] in keep]
    else:
        inputs_run = inputs

    results = [compare_input(args, inp, work, tw) for inp in inputs_run]
    rss_rows = [] if args.no_rss or args.small_only else rss_runs(args, inputs_run, work, tw)
    scale_rows, scale_notes = ([], []) if args.no_scale or args.small_only else \
        scale_runs(args, inputs, work, tw)
    small = None if args.no_small else small_files_runs(args, work, tw)
    open_sort = None if args.no_open_sort else open_sort_runs(args, work, tw)

    lines = []
    lines.append("Tarnwick end-to-end comparison" + (" (--quick)" if q else ""))
    lines.append(f"   date {time.strftime('%Y-%m-%d %H:%M:%S')}, host {os.uname().nodename}, "
                 f"{os.cpu_count()} CPUs, kernel {os.uname().release}")
    cpu_model = "?"
    try:
        with open("/proc/cpuinfo") as f:
            cpu_model = next((ln.split(":", 1)[1].strip() for ln in f if ln.startswith("model name")), "?")
    except OSError:
        pass
    lines.append(f"   cpu {cpu_model}; every process pinned to CPU {pin}, nice {nice}")
    lines.append(f"   tarnwick {tw}")
    lines.append(f"   peers: {tool_version(['gzip', '--version'])}; {tool_version(['zstd', '--version'])}; "
                 f"{tool_version(['pigz', '--version'])}")
    lines.append(f"   {args.runs} timed runs ({args.runs * 3} for inputs under 10 MB) after "
                 f"{args.warmup} warm-up, tools alternated, starting tool rotating; "
                 f"work directory {work}")
    load_end = os.getloadavg()
    lines.append(f"   load average at start {load_start[0]:.1f}, at end {load_end[0]:.1f} "
                 f"(other work on the machine widens the spread)")
    lines.append("   whole processes: elapsed time around fork/exec/wait of each process; "
                 "files in the page cache")
    base = Cmd("true", [Step(["true"])])
    execute(base, 10, record=True)
    lines.append(f"   peak RSS via GNU time -f %M; an empty process ('true') shows "
                 f"{fmt(base.peak_rss_mb, '.2f')} MB")
    for n in notes:
        lines.append("   note: " + n)
    for r in results:
        lines += report_input(r)
    if rss_rows:
        lines += report_rss(rss_rows)
    if scale_rows or scale_notes:
        lines += report_scale(scale_rows, scale_notes)
    if small:
        lines += report_small(small)
    if open_sort:
        lines += report_open_sort(open_sort)
    lines.append("")
    lines.append(f"total run time {time.time() - started:.0f} s")
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if args.output:
        with open(args.output, "w") as f:
            f.write(text)
    if not args.keep:
        for sub in ("inputs", "archives", "out", "scale", "small", "open"):
            shutil.rmtree(os.path.join(work, sub), ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
