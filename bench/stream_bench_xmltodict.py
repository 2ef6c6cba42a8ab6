"""Streams the records of the benchmark document with xmltodict: item_depth=2 hands each child
of the root to a callback, which prints it as a JSON line. Usage: stream_bench_xmltodict.py FILE"""

import json
import sys

import xmltodict


def main():
    out = sys.stdout
    dumps = json.dumps

    def record(_path, item):
        out.write(dumps(item, separators=(",", ":")))
        out.write("\n")
        return True

    with open(sys.argv[1], "rb") as document:
        xmltodict.parse(document, item_depth=2, item_callback=record)


if __name__ == "__main__":
    main()
