#!/usr/bin/python3
"""Turns the reviewable text source (Duet.texts) into the text workbook the program reads.

usage: make_workbook.py SOURCE OUTPUT.xls

Run with /usr/bin/python3: Debian's python3-xlwt is installed for that interpreter only.
"""
import os
import sys

import xlwt

SHEET = "Duet"
COLUMNS = ["English", "ChineseT", "ChineseS"]


def parse(path):
    """Returns [(ident, {column: text})] in file order, section headers included."""
    rows = []
    sections = {}
    keys = None
    current = None
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            where = f"{path}:{number}"
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line.startswith("["):
                if not line.endswith("]"):
                    sys.exit(f"{where}: a section header ends with ]")
                name = line[1:-1]
                if name.lower() in sections:
                    sys.exit(f"{where}: section {name} appears twice")
                keys = sections.setdefault(name.lower(), set())
                rows.append((line, {}))
                current = None
            elif line[0] in " \t":
                if current is None:
                    sys.exit(f"{where}: a text without a key above it")
                column, sep, text = line.strip().partition(":")
                if not sep or column not in COLUMNS:
                    sys.exit(f"{where}: expected one of {', '.join(COLUMNS)} and a colon")
                if column in current[1]:
                    sys.exit(f"{where}: {column} given twice for {current[0]}")
                current[1][column] = text.lstrip(" ")
            else:
                if keys is None:
                    sys.exit(f"{where}: a key before the first section")
                if line.lower() in keys:
                    sys.exit(f"{where}: key {line} appears twice in its section")
                keys.add(line.lower())
                current = (line, {})
                rows.append(current)
    for ident, texts in rows:
        if ident.startswith("["):
            continue
        missing = [c for c in COLUMNS if not texts.get(c)]
        if missing:
            sys.exit(f"{path}: {ident} has no text for {', '.join(missing)}")
    return rows


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, output = sys.argv[1], sys.argv[2]
    rows = parse(source)
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet(SHEET)
    for column, name in enumerate(["Ident"] + COLUMNS):
        sheet.write(0, column, name)
    for row, (ident, texts) in enumerate(rows, 1):
        sheet.write(row, 0, ident)
        for column, name in enumerate(COLUMNS, 1):
            if name in texts:
                sheet.write(row, column, texts[name])
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    # Written beside and renamed, so an interrupted build never leaves half a workbook.
    partial = output + ".partial"
    book.save(partial)
    os.replace(partial, output)


if __name__ == "__main__":
    main()
