#!/usr/bin/python3
"""The peer of `duet-texts FOLDER` for the speed comparison: the same workbook dumped as
section<TAB>key<TAB>value with python3-xlrd (English column, same escapes)."""
import sys

import xlrd


def escaped(text):
    return (text.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r")
            .replace("\t", "\\t"))


def cell_text(cell):
    if cell.ctype == xlrd.XL_CELL_NUMBER:
        return str(int(cell.value)) if cell.value == int(cell.value) else "%.15g" % cell.value
    return str(cell.value)


sheet = xlrd.open_workbook(sys.argv[1]).sheet_by_name("Duet")
header = [str(v).lower() for v in sheet.row_values(0)]
ident, value = header.index("ident"), header.index("english")
section = ""
out = []
for row in range(1, sheet.nrows):
    cells = sheet.row(row)
    key = cell_text(cells[ident])
    if key.startswith("["):
        section = key[1:-1]
    elif key:
        out.append(f"{escaped(section)}\t{escaped(key)}\t{escaped(cell_text(cells[value]))}")
sys.stdout.write("\n".join(out) + "\n")
