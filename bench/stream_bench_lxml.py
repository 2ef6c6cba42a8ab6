"""Streams the records of the benchmark document with lxml: iterparse hands over each <rec> once
it has ended; it is turned into a dictionary (attributes under "_" keys, children by name,
repeated names in lists, text-only elements as their text), printed as a JSON line, and cleared
with the siblings before it, as lxml's documentation advises. Usage: stream_bench_lxml.py FILE"""

import json
import sys

from lxml import etree


def to_value(element):
    children = list(element)
    if not children and not element.attrib:
        return (element.text or "").strip()
    node = {"_" + key: value for key, value in element.attrib.items()}
    text = (element.text or "").strip()
    if text:
        node["__text"] = text
    for child in children:
        value = to_value(child)
        if child.tag in node:
            existing = node[child.tag]
            if isinstance(existing, list):
                existing.append(value)
            else:
                node[child.tag] = [existing, value]
        else:
            node[child.tag] = value
    return node


def main():
    out = sys.stdout
    dumps = json.dumps
    for _event, element in etree.iterparse(sys.argv[1], events=("end",), tag="rec"):
        out.write(dumps(to_value(element), separators=(",", ":")))
        out.write("\n")
        element.clear()
        while element.getprevious() is not None:
            del element.getparent()[0]


if __name__ == "__main__":
    main()
