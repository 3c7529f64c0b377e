#!/usr/bin/env python3
"""Fails when an enumerator of the API reference has no comment.

Doxygen warns about every other undocumented public declaration, but not
about enumerators; this reads its XML output and names each one without a
comment, with the place of its enumeration.

Usage: check_enumerators.py XML_DIR
"""

import pathlib
import sys
import xml.etree.ElementTree as ElementTree


def text_of(element):
    return "".join(element.itertext()).strip() if element is not None else ""


def undocumented(xml_dir):
    found = set()
    for path in sorted(pathlib.Path(xml_dir).glob("*.xml")):
        if path.name == "index.xml":
            continue
        for enum in ElementTree.parse(path).getroot().iter("memberdef"):
            if enum.get("kind") != "enum":
                continue
            location = enum.find("location")
            place = f"{location.get('file')}:{location.get('line')}" if location is not None else path.name
            for value in enum.iter("enumvalue"):
                if not text_of(value.find("briefdescription")) and not text_of(value.find("detaileddescription")):
                    found.add(f"{place}: enumerator {value.findtext('name')} of {enum.findtext('qualifiedname')} "
                              "has no comment")
    return sorted(found)


def main():
    problems = undocumented(sys.argv[1])
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
