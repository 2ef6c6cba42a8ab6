"""The Python peer of the tool benchmark: xmltodict and json doing what orvane json / xml do.

    python3 tool_bench_xmltodict.py json FILE.xml > FILE.json
    python3 tool_bench_xmltodict.py xml FILE.json > FILE.xml
"""
import json
import sys

import xmltodict


def to_json(path):
    with open(path, "rb") as document:
        tree = xmltodict.parse(document)
    sys.stdout.write(json.dumps(tree, ensure_ascii=False, separators=(",", ":")))
    sys.stdout.write("\n")


def to_xml(path):
    with open(path, "rb") as text:
        tree = json.load(text)
    sys.stdout.write(xmltodict.unparse(tree, full_document=False))
    sys.stdout.write("\n")


if __name__ == "__main__":
    {"json": to_json, "xml": to_xml}[sys.argv[1]](sys.argv[2])
