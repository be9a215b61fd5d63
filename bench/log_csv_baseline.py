#!/usr/bin/env python3
"""The baseline of the log-file benchmark: Python's csv module over a log file,
reading it as the graph does (header skipped, the last four fields of records
with five or more, channel as integer, voltage and current as numbers) and
only counting the readable rows per channel, which is less than the graph
keeps. Prints the CPU seconds of the parse and the number of readable rows."""
import csv
import sys
import time


def main(path):
    start = time.process_time()
    counts = {}
    with open(path, newline="", encoding="utf-8", errors="replace") as f:
        reader = csv.reader(f, skipinitialspace=True)
        next(reader, None)
        for record in reader:
            if len(record) < 5:
                continue
            try:
                channel = int(record[-3].strip())
                float(record[-2].strip())
                float(record[-1].strip())
            except ValueError:
                continue
            record[-4].strip()
            counts[channel] = counts.get(channel, 0) + 1
    print(f"{time.process_time() - start:.6f} {sum(counts.values())}")


if __name__ == "__main__":
    main(sys.argv[1])
