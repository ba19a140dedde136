#!/usr/bin/env python3
"""Instructions of the lanes' decode loop, counted by callgrind.

Stores INPUT in a fresh archive, runs `tarnwick -test` on it under
`valgrind --tool=callgrind` and reports, for the interleaved lanes' loop
(the functions Stretch::run*): its instructions per output byte, its
look-ups (each one table index, counted as the executions of the loop's
bzhi instructions, so only on x86 processors with BMI2, where the loop
takes the written-out look-up), the instructions per look-up and the
output bytes per look-up; and the whole process's instructions per output
byte. perf has no hardware counters on the machines this was written on,
so instructions stand in for cycles.

Usage: bench/scripts/lane_loop_cost.py [--bin PATH] INPUT...
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

LOOP = re.compile(r"Stretch::run")


def bzhi_addresses(binary):
    """Addresses of the bzhi instructions inside the lane loop functions."""
    listing = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "-C", binary],
                             capture_output=True, text=True, check=True).stdout
    addresses, inside = set(), False
    for line in listing.splitlines():
        header = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if header:
            inside = bool(LOOP.search(header.group(1)))
            continue
        if inside and "\tbzhi " in line:
            addresses.add(int(line.split(":")[0], 16))
    return addresses


def callgrind_counts(binary, archive, workdir):
    """Per function and per instruction address: instructions executed."""
    out = os.path.join(workdir, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--dump-instr=yes", "--compress-pos=no",
                    "--compress-strings=no", f"--callgrind-out-file={out}", binary, "-test",
                    archive], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                   cwd=workdir)
    total, loop, per_address, function, call_cost = 0, 0, {}, "", False
    with open(out) as lines:
        for line in lines:
            if line.startswith("fn="):
                function = line[3:]
                continue
            # The line after calls= is the callee's inclusive cost, counted
            # again under the callee itself.
            if line.startswith("calls="):
                call_cost = True
                continue
            if call_cost:
                call_cost = False
                continue
            fields = line.split()
            if len(fields) == 3 and fields[0].startswith("0x"):
                count = int(fields[2])
                total += count
                if LOOP.search(function):
                    loop += count
                    address = int(fields[0], 16)
                    per_address[address] = per_address.get(address, 0) + count
    return total, loop, per_address


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=None, help="tarnwick binary (default: the release build)")
    parser.add_argument("inputs", nargs="+")
    args = parser.parse_args()
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    binary = os.path.abspath(args.bin or os.path.join(repo, "build", "release", "tarnwick"))
    if not os.access(binary, os.X_OK):
        sys.exit(f"lane_loop_cost: no executable tarnwick at {binary}")
    bzhi = bzhi_addresses(binary)
    print(f"{'input':<24} {'bytes':>10} {'loop instr/B':>12} {'look-ups':>11} "
          f"{'instr/look-up':>13} {'B/look-up':>9} {'all instr/B':>11}")
    for path in args.inputs:
        size = os.path.getsize(path)
        with tempfile.TemporaryDirectory(prefix="lane-loop-") as workdir:
            archive = os.path.join(workdir, "input.twk")
            subprocess.run([binary, "-add", archive, os.path.abspath(path)], cwd=workdir,
                           stdout=subprocess.DEVNULL, check=True)
            total, loop, per_address = callgrind_counts(binary, archive, workdir)
        lookups = sum(count for address, count in per_address.items() if address in bzhi)
        per_lookup = f"{loop / lookups:.2f}" if lookups else "-"
        bytes_per = f"{size / lookups:.2f}" if lookups else "-"
        print(f"{os.path.basename(path):<24} {size:>10} {loop / size:>12.2f} {lookups:>11} "
              f"{per_lookup:>13} {bytes_per:>9} {total / size:>11.2f}")


if __name__ == "__main__":
    main()
