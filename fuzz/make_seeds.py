#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target under fuzz/corpus/<target>/.

    fuzz/make_seeds.py TARNWICK_BINARY [CORPUS_DIR]

Valid archives are made by the binary itself from small pieces of the
shared corpus (a few KB each, so the committed seeds stay small) and from
edge-case files (empty, one repeated byte, all 256 values); damaged
archives are cut and patched copies of those. The decoder and round-trip
seeds are the same entries taken apart into their targets' input layouts.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PIECE = 1500  # bytes taken from each corpus file
LANES_PIECE = 6000  # enough for the decoder's lanes


def entries(archive):
    """(start, name, fileSize, cf, description, data) of each entry of a healthy archive."""
    found, at = [], 0
    while at < len(archive):
        close = archive.index(b">", at)
        name = archive[at + 1:close]
        size, cf, data_offset, next_offset = struct.unpack_from("<iIii", archive, close + 1)
        description = archive[close + 17:data_offset]
        found.append((at, name, size, cf, description, archive[data_offset:next_offset]))
        at = next_offset
    return found


def slow_decodes(work, files):
    """Writes the pieces that have been slow to decode into work; returns their names."""
    rng = random.Random(26)
    text = files.get("alice29_txt", b"the quick brown fox " * 100)
    fib = [1, 1]
    while len(fib) < 24:
        fib.append(fib[-1] + fib[-2])
    pieces = {
        "slow_two_values": bytes(rng.choice(b"ab") for _ in range(LANES_PIECE)),
        "slow_four_values": bytes(rng.randrange(4) for _ in range(LANES_PIECE)),
        "slow_sixteen_values": bytes(rng.randrange(16) for _ in range(LANES_PIECE)),
        "slow_uniform": bytes(rng.randrange(256) for _ in range(LANES_PIECE)),
        "slow_near_uniform": bytes(rng.choices(range(256), [2] * 64 + [1] * 192, k=LANES_PIECE)),
        "slow_leading_run": b"e" * 3000 + (text * 4)[:LANES_PIECE],
        "slow_fibonacci": bytes(rng.choices(range(24), fib[::-1], k=LANES_PIECE)),
    }
    for name, content in pieces.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(content)
    return list(pieces)


def main():
    binary = os.path.abspath(sys.argv[1])
    corpus = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "..", "..", "shared", "corpus")
    out = {t: os.path.join(HERE, "corpus", t) for t in
           ("archive_scan_fuzzer", "stream_decode_fuzzer", "round_trip_fuzzer", "settings_fuzzer",
            "salvage_fuzzer")}
    for path in out.values():
        os.makedirs(path, exist_ok=True)

    def seed(target, name, data):
        with open(os.path.join(out[target], name), "wb") as f:
            f.write(data)

    files = {
        "empty": b"",
        "one": b"A",
        "repeated": b"z" * 300,
        "two_values": b"ab" * 40 + b"a",
        "all_values": bytes(range(256)) * 2,
    }
    for name in ("alice29.txt", "fireworks.jpeg", "geo.protodata", "kppkn.gtb", "urls.10K"):
        path = os.path.join(corpus, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                files[name.replace(".", "_")] = f.read(PIECE)

    with tempfile.TemporaryDirectory() as work:
        def add(archive, names):
            subprocess.run([binary, "-add", archive] + names, cwd=work, check=True,
                           stdout=subprocess.DEVNULL)
            with open(os.path.join(work, archive), "rb") as f:
                return f.read()

        for name, content in files.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(content)
        singles = {name: add(name + ".twk", [name]) for name in files}
        lanes = {}
        for name in ("alice29.txt", "urls.10K"):
            path = os.path.join(corpus, name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    long_name = "long_" + name.replace(".", "_")
                    with open(os.path.join(work, long_name), "wb") as piece:
                        piece.write(f.read(LANES_PIECE))
                lanes[name.replace(".", "_")] = add(long_name + ".twk", [long_name])
        three = add("three.twk", ["one", "two_values", "alice29_txt" if "alice29_txt" in files else "repeated"])
        slow = {name: add(name + ".twk", [name]) for name in slow_decodes(work, files)}

    # Directory scan: healthy archives, then damaged copies of three.twk.
    for name, archive in singles.items():
        seed("archive_scan_fuzzer", "single_" + name, archive)
    seed("archive_scan_fuzzer", "three", three)
    starts = [entry[0] for entry in entries(three)]
    first_end = starts[1]
    last_field = three.index(b">", starts[-1]) + 13  # the last entry's next offset
    damaged = {
        "cut_in_header": three[:first_end + 5],
        "cut_in_data": three[:len(three) - 7],
        "placeholder_last": three[:last_field] + b"----" + three[last_field + 4:],
        "not_an_entry": b"x" + three,
        "second_corrupted": three[:first_end] + b"#" + three[first_end + 1:],
        "name_101": b"<" + b"n" * 101 + b">" + bytes(16) + b"\0\0",
        "description_1001": b"<d>" + struct.pack("<iIii", 1, 0xFFFFFFFF, 19 + 1001, 19 + 1001) + bytes(1001),
        "next_before_data": b"<b>" + struct.pack("<iIii", 3, 0, 21, 20) + b"\x8d\x2d" + b"\x0d",
    }
    for name, archive in damaged.items():
        seed("archive_scan_fuzzer", name, archive)

    # Salvage: three.twk whole and damaged in the ways copies are damaged,
    # two singles joined with junk between; the fuzzer's mutations add more.
    middle = starts[1] + (starts[2] - starts[1]) // 2
    salvage_seeds = {
        "three": three,
        "junk_between": three[:first_end] + b"<junk<" + three[first_end:],
        "junk_in_data": three[:middle] + b"\0<x" + three[middle:],
        "stretch_removed": three[:middle] + three[middle + 9:],
        "joined": singles["two_values"] + b"<<>" + three,
        "zero_tail": three + bytes(40),
        "cut_in_data": damaged["cut_in_data"],
        "second_corrupted": damaged["second_corrupted"],
        "empty_entry": singles["empty"],
    }
    for name, archive in salvage_seeds.items():
        seed("salvage_fuzzer", name, archive)

    # Decoder: config byte 0xC0 (CF value of the decoded bytes), the entry's
    # size, CF, description length, description, data.
    for name, archive in list(singles.items()) + [("three", three)]:
        for i, (_, _, size, cf, description, data) in enumerate(entries(archive)):
            layout = struct.pack("<BiIH", 0x80 | (i * 9 & 0x1F), size, cf, len(description))
            seed("stream_decode_fuzzer", "%s_%d" % (name, i), layout + description + data)
            if name == "alice29_txt":
                seed("stream_decode_fuzzer", "cut_data", layout + description + data[:len(data) // 2])
                seed("stream_decode_fuzzer", "stale_cf", struct.pack("<BiIH", 0x40, size, cf ^ 1,
                                                                      len(description)) + description + data)

    # Decoder, longer entries read in large chunks (config bits 3-4 = 3), so
    # that the interleaved lanes run, and the same data cut short.
    for name, piece in lanes.items():
        (_, _, size, cf, description, data), = entries(piece)
        layout = struct.pack("<BiIH", 0x80 | 0x18, size, cf, len(description))
        seed("stream_decode_fuzzer", "lanes_" + name, layout + description + data)
        seed("stream_decode_fuzzer", "lanes_cut_" + name,
             layout + description + data[:len(data) * 2 // 3])

    # Decoder, inputs that have been slow to decode, read in large chunks:
    # code words of one fixed length (1, 2, 4, 8 bits) or nearly (7 and 9),
    # a run of one byte before text, Fibonacci-like code lengths; each also
    # with a size that runs on into the packed data of another entry.
    for name, piece in slow.items():
        (_, _, size, cf, description, data), = entries(piece)
        layout = struct.pack("<BiIH", 0x80 | 0x18, size, cf, len(description))
        seed("stream_decode_fuzzer", "lanes_" + name, layout + description + data)
        overrun = struct.pack("<BiIH", 0x80 | 0x18, size + 3000, cf, len(description))
        seed("stream_decode_fuzzer", "overrun_" + name,
             overrun + description + data + entries(three)[-1][5])

    # Round trip: config byte, then the file; with the top bit, the file is
    # its bytes repeated past 1 MB (counted and packed by pairs).
    for i, (name, content) in enumerate(files.items()):
        seed("round_trip_fuzzer", name, bytes([i * 13 & 0x7F]) + content)
        if name in ("alice29_txt", "all_values", "fireworks_jpeg"):
            seed("round_trip_fuzzer", "large_" + name, bytes([0x80 | (i * 13 & 0x7F)]) + content)

    # Settings: file length (21 = none), the file, the "-config" words.
    def settings(skip, read, write):
        return struct.pack("<iii", skip, read, write)
    settings_seeds = {
        "defaults": bytes([12]) + settings(0, 4096, 4096) + b"skipCF=N\0R=4096\0W=4096",
        "smallest": bytes([12]) + settings(1, 4, 4) + b"skipCF=Y\0R=4\0W=65536",
        "too_small": bytes([12]) + settings(0, 3, 100) + b"skipCF=N\0R=3\0W=100",
        "no_file": bytes([21]) + b"skipCF=Y\0R=\0W=8",
        "short_file": bytes([11]) + settings(0, 4096, 4096)[:11] + b"skipCF=N\0R=abc\0W=10",
        "long_file": bytes([20]) + settings(1, 65536, 4) + b"tail" * 2 + b"skipCF=y\0R=1\0W=1",
        "six_digits": bytes([0]) + b"skipCF=N\0R=123456\0W= -7",
        "seven_digits": bytes([0]) + b"skipCF=N\0R=1234567\0W=1",
        "signs": bytes([0]) + b"skipCF=Y\0R=+\0W=-",
        "too_many_words": bytes([0]) + b"skipCF=N\0R=4\0W=4\0extra",
    }
    for name, data in settings_seeds.items():
        seed("settings_fuzzer", name, data)


if __name__ == "__main__":
    main()
