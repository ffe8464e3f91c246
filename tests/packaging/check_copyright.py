#!/usr/bin/python3
"""Reads a Debian copyright file as Debian's tools do and checks that it licenses the
whole package under the project's LICENSE.

    check_copyright.py COPYRIGHT LICENSE

Prints one line per fault and exits 1 when there is any. Needs Debian's python3-debian,
so run it with /usr/bin/python3.
"""
import re
import sys

from debian import copyright as dep5


def words(text):
    return re.sub(r"\s+", " ", text).strip()


def faults(copyright_path, license_path):
    try:
        with open(copyright_path, encoding="utf-8") as stream:
            parsed = dep5.Copyright(stream, strict=True)
    except (dep5.Error, ValueError) as error:
        return [f"{copyright_path} is not in the machine-readable format: {error}"]

    found = []
    if not parsed.header.known_format():
        found.append(f"Format: {parsed.header.format} is not the machine-readable format")
    texts = {p.license.synopsis: p.license.text for p in parsed.all_license_paragraphs()}
    files = list(parsed.all_files_paragraphs())
    if not any("*" in p.files for p in files):
        found.append("no Files: * paragraph, so some files are licensed by nothing")
    for paragraph in files:
        name = paragraph.license.synopsis
        if not paragraph.copyright:
            found.append(f"Files: {' '.join(paragraph.files)} names no copyright holder")
        if not (paragraph.license.text or texts.get(name)):
            found.append(f"the license {name} of {' '.join(paragraph.files)} has no text")

    with open(license_path, encoding="utf-8") as stream:
        notice = stream.read()
    start = notice.find("Permission is hereby granted")
    holder = re.search(r"^Copyright \(c\) (.+)$", notice, re.MULTILINE)
    if start < 0 or not holder:
        return found + [f"{license_path} is not the MIT license with a copyright line"]
    catch_all = parsed.find_files_paragraph("any/file")
    if catch_all is not None:
        name = catch_all.license.synopsis
        text = catch_all.license.text or texts.get(name, "")
        if name != "Expat" or words(text) != words(notice[start:]):
            found.append(f"the package's license {name} is not the text of {license_path}")
        if words(catch_all.copyright) != words(holder.group(1)):
            found.append(f"the copyright holder is \"{catch_all.copyright}\", "
                         f"{license_path} says \"{holder.group(1)}\"")
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    found = faults(sys.argv[1], sys.argv[2])
    for fault in found:
        print(fault)
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
