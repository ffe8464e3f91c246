#!/usr/bin/python3
"""Writes the workbooks the language tests read.

usage: make_fixtures.py OUTPUT_FOLDER

Most are written with xlwt, the library that writes the shipped workbook. The same table
is also written by a small BIFF8 writer of our own below (handmade.xls), so the reader is
held to workbooks from a second program with other record choices: shared strings and
inline strings, RK and NUMBER cells, blank cells, and the sheet not first in the book.
"""
import os
import struct
import sys

import xlwt

# The main table: header row, then rows. None leaves the cell unwritten (empty).
HEADER = ["Ident", "English", "ChineseT", "chineses", "Notes"]
ROWS = [
    ["TopKey", "top", "頂", "顶", "rows above the first header belong to section ''"],
    ["[MainUnit]"],
    ["lb_Title->Caption", "Plain title", "一般標題", "一般标题"],
    ["MainForm->lb_Title->Caption", "Main title", "主標題", "主标题"],
    ["Dup", "first", "第一", "第一"],
    ["Empty", None, "空", "空"],
    ["Marker", "@@", "@@", "@@"],
    ["Number", 42, 42, 42],
    ["Fraction", 1.5, 1.5, 1.5],
    ["Dup", "second", "第二", "第二", "a later duplicate wins"],
    None,  # a blank line between groups
    ["[MousePair", None, None, None, "no closing bracket: section MousePai"],
    ["Half", "half", "半", "半"],
    ["["],
    ["Unnamed", "unnamed", "無名", "无名"],
    ["[]"],
    ["Bracketed", "bracketed", "括號", "括号"],
    ["[MainUnit]", None, None, None, "an earlier section continues"],
    ["Later", "later", "稍後", "稍后"],
    ["[Alias1]"],
    ["%Mapping%", "Alias2", "Alias2", "Alias2"],
    ["OwnKey", "own", "自己", "自己"],
    ["[Alias2]"],
    ["%Mapping%", "mainunit", "mainunit", "mainunit"],
    ["[CycleA]"],
    ["%Mapping%", "CycleB", "CycleB", "CycleB"],
    ["Key", "a", "a", "a"],
    ["[CycleB]"],
    ["%Mapping%", "CycleA", "CycleA", "CycleA"],
    ["[Lang]"],
    ["%Mapping%", "MainUnit", "MousePai", "MainUnit"],
    ["[Path]"],
    ["Deep", "plain", "plain", "plain"],
    ["Only", "only plain", "only plain", "only plain"],
    ["[Path.A]"],
    ["Deep", "deep A", "deep A", "deep A"],
    ["[Path.A.B]"],
    ["Deep", "deep AB", "deep AB", "deep AB"],
    ["[Escapes]"],
    ["Raw", "a\\\\\\\\b%B12c", "a\\\\\\\\b%B12c", "a\\\\\\\\b%B12c"],
]


# Texts for the form passes, all in section "Form".
FORM_ROWS = [
    ["[Form]"],
    ["TestForm->lb_Title->Caption", "qualified title"],
    ["lb_Title->Caption", "plain title"],
    ["lb_Shared->Caption", "shared"],
    ["lb_Empty->Caption", None],
    ["lb_Empty->Hint", "hint%B3x"],
    ["lb_OnPanel->Caption", "on panel"],
    ["lb_Marker->Caption", "@@"],
    ["lb_Escaped->Caption", "a\\\\\\\\\\\\\\\\b%R12%B36"],
    ["lb_Markup->Caption", "<b>Q&A</b> %R2&amp; x<y"],
    ["rb_Choice->Caption", "choice"],
    ["TestForm->rb_Choice->Hint", "choose\\\\\\\\now"],
    ["html_Label->Caption", "not for subclasses"],
    ["rb_Sub->Caption", "not for subclasses"],
    ["cb_Check->Caption", "not for check boxes"],
    ["btn_Push->Caption", "not for buttons"],
    ["Controls", "line\nfeed\ttab\rreturn"],
]


def write_xlwt(path, sheet_name, header, rows, other_sheets=()):
    book = xlwt.Workbook(encoding="utf-8")
    for name in other_sheets:
        book.add_sheet(name).write(0, 0, "not this one")
    sheet = book.add_sheet(sheet_name)
    for column, name in enumerate(header):
        sheet.write(0, column, name)
    for row, cells in enumerate(rows, 1):
        for column, value in enumerate(cells or []):
            if value is not None:
                sheet.write(row, column, value)
    book.save(path)


# ---- a BIFF8 writer of our own ----------------------------------------------------------

def record(kind, data=b""):
    return struct.pack("<HH", kind, len(data)) + data


def bof(kind):
    return record(0x0809, struct.pack("<HHHHII", 0x0600, kind, 0x0DBB, 0x07CC, 0, 6))


def utf16_string(text, length_format):
    return struct.pack(length_format, len(text.encode("utf-16-le")) // 2) + b"\x01" + \
        text.encode("utf-16-le")


def handmade_workbook(sheets):
    """sheets: [(name, [[cell...]...])]; cells are str, int, float or None."""
    strings = []
    index = {}
    for _, table in sheets:
        for cells in table:
            for value in cells or []:
                if isinstance(value, str) and value not in index:
                    index[value] = len(strings)
                    strings.append(value)
    sst = struct.pack("<II", len(strings), len(strings)) + b"".join(
        utf16_string(s, "<H") for s in strings)
    # One cell XF with the General format, so numbers are not taken for dates.
    xf = record(0x00E0, struct.pack("<HHHBBBBIIH", 0, 0, 0xFFF5, 0x20, 0, 0, 0, 0, 0, 0x20C0))

    bodies = []
    for name, table in sheets:
        rows = len(table)
        columns = max((len(c or []) for c in table), default=0)
        body = bof(0x0010) + record(0x0200, struct.pack("<IIHHH", 0, rows, 0, columns, 0))
        for row, cells in enumerate(table):
            for column, value in enumerate(cells or []):
                head = struct.pack("<HHH", row, column, 15)
                if value is None:
                    body += record(0x0201, head)  # BLANK
                elif isinstance(value, str) and column == 0 and row % 2:
                    # Inline text (LABEL) for some idents, shared strings for the rest.
                    body += record(0x0204, head + utf16_string(value, "<H"))
                elif isinstance(value, str):
                    body += record(0x00FD, head + struct.pack("<I", index[value]))
                elif isinstance(value, int):
                    body += record(0x027E, head + struct.pack("<I", (value << 2) | 2))  # RK
                else:
                    body += record(0x0203, head + struct.pack("<d", value))  # NUMBER
        bodies.append(body + record(0x000A))

    def globals_with(offsets):
        data = bof(0x0005) + record(0x0042, struct.pack("<H", 1200))
        data += b"".join(xf for _ in range(16))
        for (name, _), offset in zip(sheets, offsets):
            encoded = name.encode("latin-1")
            data += record(0x0085, struct.pack("<IBBBB", offset, 0, 0, len(encoded), 0) + encoded)
        return data + record(0x00FC, sst) + record(0x000A)

    size = len(globals_with([0] * len(sheets)))
    offsets = []
    for body in bodies:
        offsets.append(size)
        size += len(body)
    stream = globals_with(offsets) + b"".join(bodies)
    return compound_file(stream)


def compound_file(stream):
    """A version-3 compound file holding one stream named Workbook."""
    sector = 512
    # Streams below 4096 bytes would live in the mini stream; padding avoids writing one.
    stream_size = max(len(stream), 4096)
    data = stream.ljust(-(-stream_size // sector) * sector, b"\0")
    data_sectors = len(data) // sector
    fat = [0xFFFFFFFD, 0xFFFFFFFE]  # the FAT itself, the directory
    for i in range(data_sectors):
        fat.append(2 + i + 1 if i + 1 < data_sectors else 0xFFFFFFFE)
    fat += [0xFFFFFFFF] * (sector // 4 - len(fat))
    header = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16
    header += struct.pack("<HHHHH", 0x003E, 0x0003, 0xFFFE, 9, 6) + b"\0" * 6
    header += struct.pack("<IIIIIIIII", 0, 1, 1, 0, 0x1000, 0xFFFFFFFE, 0, 0xFFFFFFFE, 0)
    header += struct.pack("<I", 0) + b"\xFF" * (4 * 108)

    def entry(name, kind, child, start, size):
        encoded = (name + "\0").encode("utf-16-le") if name else b""
        return encoded.ljust(64, b"\0") + struct.pack(
            "<HBBIII16sIQQIQ", len(encoded), kind, 1, 0xFFFFFFFF, 0xFFFFFFFF, child,
            b"\0" * 16, 0, 0, 0, start, size)

    directory = entry("Root Entry", 5, 1, 0xFFFFFFFE, 0)
    directory += entry("Workbook", 2, 0xFFFFFFFF, 2, stream_size)
    directory += entry("", 0, 0xFFFFFFFF, 0, 0) * 2
    return header + struct.pack("<128I", *fat) + directory + data


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_xlwt(os.path.join(out, "basic.xls"), "Duet", HEADER, ROWS, other_sheets=["Other"])
    table = [HEADER] + [r or [] for r in ROWS]
    with open(os.path.join(out, "handmade.xls"), "wb") as f:
        f.write(handmade_workbook([("Other", [["not this one"]]), ("Duet", table)]))
    write_xlwt(os.path.join(out, "english_only.xls"), "Duet", ["Ident", "English", "Notes"],
               [["[MainUnit]"], ["Key", "english value", "note"]])
    write_xlwt(os.path.join(out, "no_language.xls"), "Duet", ["Ident", "French"],
               [["[MainUnit]"], ["Key", "valeur"], ["Other", "autre"]])
    write_xlwt(os.path.join(out, "no_ident.xls"), "Duet", ["Name", "English"],
               [["[MainUnit]"], ["Key", "value"]])
    write_xlwt(os.path.join(out, "other_sheet.xls"), "Texts", HEADER, ROWS)
    write_xlwt(os.path.join(out, "header_only.xls"), "Duet", HEADER, [])
    write_xlwt(os.path.join(out, "forms.xls"), "Duet", ["Ident", "English"], FORM_ROWS)
    # A small file whose one far cell makes the sheet 65536 x 256 cells: the workbook
    # library asks for all of them at once.
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Duet")
    sheet.write(0, 0, "Ident")
    sheet.write(0, 1, "English")
    sheet.write(65535, 255, "far")
    book.save(os.path.join(out, "huge_sheet.xls"))


if __name__ == "__main__":
    main()
