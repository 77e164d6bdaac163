#!/usr/bin/env python3
"""Independent check of the plugin writer: runs the sample writer, parses
every plugin file it wrote with xml.etree (comments kept) and compares each
value with the JSON description written beside it."""

import json
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

ROOT_LAYOUT = [
    ("comment", "Program unique ID (GUID)"), ("id", None),
    ("comment", "Program name"), ("name", None),
    ("comment", "Executable file path"), ("exepath", None),
    ("comment", "Minimum and maximum versions for which the backup was tested"),
    ("minversion", None), ("maxversion", None),
    ("comment", "Information about the plugin author"), ("author", None),
    ("comment", "Variables used in the XML file"), ("variables", None),
    ("comment", "The backup sources"), ("sources", None),
]
CONTAINERS = {"virtual file", "virtual folder", "virtual root folder"}


class Mismatch(Exception):
    pass


def expect(what, got, wanted):
    if got != wanted:
        raise Mismatch(f"{what}: got {got!r}, expected {wanted!r}")


def text(el):
    return "".join(el.itertext())


def kind(node):
    return "comment" if node.tag is ET.Comment else node.tag


def check_source(el, want, where):
    where = f"{where}/source[{want['name']!r}]"
    expect(where + " tag", el.tag, "source")
    expect(where + " attributes", list(el.attrib), ["name", "type"])
    expect(where + " name", el.get("name"), want["name"])
    expect(where + " type", el.get("type"), want["type"])
    children = list(el)
    entries = [c for c in children if c.tag in ("folder", "registry")]
    got_entries = [{"registry": c.tag == "registry",
                    "path": c.get("path") if c.tag == "registry" else text(c),
                    "recursive": c.get("recursive") == "true"} for c in entries]
    expect(where + " entries", got_entries, want["entries"])
    for c in entries:
        if c.tag == "registry":
            expect(where + " registry content", (c.text, len(c)), (None, 0))
            expect(where + " registry attributes", list(c.attrib), ["path"] + (["recursive"] if "recursive" in c.attrib else []))
    for tag in ("include", "exclude"):
        got = [{"mask": text(c), "fullpath": c.get("type") == "fullpath"} for c in children if c.tag == tag]
        expect(where + " " + tag, got, want[tag])
    nested = [c for c in children if c.tag == "source"]
    expect(where + " nested count", len(nested), len(want["children"]))
    order = [c.tag for c in children]
    want_order = (["folder/registry"] * len(entries) + ["include"] * len(want["include"])
                  + ["exclude"] * len(want["exclude"]) + ["source"] * len(nested))
    expect(where + " child order", ["folder/registry" if t in ("folder", "registry") else t for t in order], want_order)
    if want["type"] in CONTAINERS:
        expect(where + " container holds only sources", len(children) - len(nested), 0)
    for c, w in zip(nested, want["children"]):
        check_source(c, w, where)


def check_file(xml_path, want):
    data = xml_path.read_bytes()
    expect("declaration", data[:40], b'<?xml version="1.0" encoding="UTF-8"?>\r\n')
    expect("ending", data[-2:], b"\r\n")
    parser = ET.XMLParser(target=ET.TreeBuilder(insert_comments=True))
    root = ET.fromstring(data, parser=parser)
    expect("root", (root.tag, root.attrib), ("qzbsource", {"version": "1.0"}))
    layout = [(kind(c), c.text if c.tag is ET.Comment else None) for c in root]
    expect("root layout", layout, ROOT_LAYOUT)
    by_tag = {c.tag: c for c in root if c.tag is not ET.Comment}
    for tag in ("id", "name", "exepath", "minversion", "maxversion"):
        expect(tag, text(by_tag[tag]), want[tag])
    expect("exepath type", by_tag["exepath"].attrib, {"type": str(want["exepathtype"])})
    author = by_tag["author"]
    expect("author children", [c.tag for c in author], ["name", "email", "website"])
    for c in author:
        expect("author " + c.tag, text(c), want["author"]["name" if c.tag == "name" else c.tag])
    variables = list(by_tag["variables"])
    expect("variables comment", (kind(variables[0]), variables[0].text),
           ("comment", 'If type="reg" then the value will be read from the registry'))
    got_vars = [{"name": v.get("name"), "value": text(v), "reg": v.get("type") == "reg"} for v in variables[1:]]
    expect("variables", got_vars, want["variables"])
    for v in variables[1:]:
        expect("variable attributes", list(v.attrib), ["name"] + (["type"] if "type" in v.attrib else []))
    sources = list(by_tag["sources"])
    expect("top-level source count", len(sources), len(want["sources"]))
    for el, w in zip(sources, want["sources"]):
        check_source(el, w, "sources")


def main():
    writer, fixtures = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([writer, tmp, fixtures], check=True)
        files = sorted(Path(tmp).glob("*.xml"))
        if not files:
            print("no plugin files written")
            return 1
        failed = 0
        for xml_path in files:
            want = json.loads(xml_path.with_suffix(".json").read_text(encoding="utf-8"))
            try:
                check_file(xml_path, want)
                print(f"ok   {xml_path.name}")
            except (Mismatch, ET.ParseError, KeyError) as e:
                failed += 1
                print(f"FAIL {xml_path.name}: {e}")
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
