#!/usr/bin/python3
"""Test fixtures of the workbook readers, made by real writers (openpyxl, xlwt, odfpy, LibreOffice)
and by a small xlsb writer of our own, with each file's expected cells as read back by an
independent reader (openpyxl, xlrd, odfpy) or as handed to the writer.

usage: make_workbooks.py OUT_DIR [--soffice]   writes the files and OUT_DIR/expected.json

A cell is written as "n:<number>", "s:<text>", "b:TRUE", "d:<date or time>", "u:<seconds>" or
"e:<error>", numbers to 15 significant digits without exponent, the way the table model shows them.
"""
import datetime
import json
import os
import struct
import subprocess
import sys
import zipfile


def number_text(v):
    v = float(f"{float(v):.14e}")
    if v == int(v) and abs(v) < 1e15:
        return str(int(v))
    return repr(v)


def date_text(v):
    if isinstance(v, datetime.datetime):
        if (v.hour, v.minute, v.second, v.microsecond) == (0, 0, 0, 0):
            return f"d:{v.year:04}-{v.month:02}-{v.day:02}"
        ms = round(v.microsecond / 1000)
        tail = f".{ms:03}" if ms else ""
        return f"d:{v.year:04}-{v.month:02}-{v.day:02} {v.hour:02}:{v.minute:02}:{v.second:02}{tail}"
    if isinstance(v, datetime.date):
        return f"d:{v.year:04}-{v.month:02}-{v.day:02}"
    ms = round(v.microsecond / 1000)
    tail = f".{ms:03}" if ms else ""
    return f"d:{v.hour:02}:{v.minute:02}:{v.second:02}{tail}"


def typed(v):
    if isinstance(v, bool):
        return "b:TRUE" if v else "b:FALSE"
    if isinstance(v, (int, float)):
        return "n:" + number_text(v)
    if isinstance(v, datetime.timedelta):
        return "u:" + number_text(v.total_seconds())
    if isinstance(v, (datetime.date, datetime.time)):
        return date_text(v)
    return "s:" + v


# The values every writer gets: (row, column, value) on a sheet "Data".
def data_cells():
    return [
        (0, 0, "Name"), (0, 1, "Value"),
        (1, 0, "pi"), (1, 1, 3.25),
        (2, 0, "int"), (2, 1, -7),
        (3, 0, "flag"), (3, 1, True),
        (4, 0, "café ünï 漢字"), (4, 1, 0.1 + 0.2),
        (6, 2, "after a blank row"),
    ]


def openpyxl_dump(path):
    import openpyxl
    book = openpyxl.load_workbook(path, data_only=True)
    sheets = []
    for ws in book.worksheets:
        cells = []
        for row in ws.iter_rows():
            for c in row:
                if c.value is None or c.value == "":
                    continue
                v = c.value
                if c.data_type == "e":
                    cells.append([c.row - 1, c.column - 1, "e:" + v])
                elif isinstance(v, (int, float)) and not isinstance(v, bool) and "[h]" in c.number_format:
                    cells.append([c.row - 1, c.column - 1, "u:" + number_text(v * 86400)])
                else:
                    cells.append([c.row - 1, c.column - 1, typed(v)])
        sheets.append({"name": ws.title, "cells": cells})
    return sheets


def make_xlsx(out):
    import openpyxl
    from openpyxl.chart import BarChart, Reference
    from openpyxl.workbook.properties import CalcProperties  # noqa: F401 (kept for older openpyxl)
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r, c, v in data_cells():
        ws.cell(row=r + 1, column=c + 1, value=v)
    ws["D1"] = datetime.datetime(2023, 3, 15, 12, 0, 0)
    ws["D2"] = datetime.datetime(2023, 3, 15)
    ws["D2"].number_format = "yyyy-mm-dd"
    ws["D3"] = datetime.time(18, 0, 0)
    ws["D4"] = 1.5
    ws["D4"].number_format = "[h]:mm:ss"
    ws["D5"] = "#N/A"
    ws["D5"].data_type = "e"
    ws["D6"] = datetime.datetime(2024, 3, 5, 7, 8, 9, 40000)
    ws["D6"].number_format = "yyyy-mm-dd hh:mm:ss.000"
    offset = wb.create_sheet("Offset")
    offset["C3"] = "first"
    offset["D4"] = 2
    hidden = wb.create_sheet("Hidden")
    hidden["A1"] = "secret"
    hidden.sheet_state = "hidden"
    chart_sheet = wb.create_chartsheet("Chart")
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=3))
    chart_sheet.add_chart(chart)
    path = os.path.join(out, "book.xlsx")
    wb.save(path)

    wb = openpyxl.Workbook()
    wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    ws = wb.active
    ws.title = "Mac"
    ws["A1"] = datetime.datetime(2024, 1, 2)
    ws["A1"].number_format = "yyyy-mm-dd"
    wb.save(os.path.join(out, "book1904.xlsx"))
    return {"book.xlsx": openpyxl_dump(path), "book1904.xlsx": openpyxl_dump(os.path.join(out, "book1904.xlsx"))}


def xlrd_dump(path):
    import xlrd
    book = xlrd.open_workbook(path, formatting_info=True)
    sheets = []
    for sh in book.sheets():
        cells = []
        for r in range(sh.nrows):
            for c in range(sh.ncols):
                cell = sh.cell(r, c)
                if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    continue
                if cell.ctype == xlrd.XL_CELL_TEXT:
                    if cell.value:
                        cells.append([r, c, "s:" + cell.value])
                elif cell.ctype == xlrd.XL_CELL_BOOLEAN:
                    cells.append([r, c, "b:TRUE" if cell.value else "b:FALSE"])
                elif cell.ctype == xlrd.XL_CELL_ERROR:
                    cells.append([r, c, "e:" + xlrd.error_text_from_code[cell.value]])
                elif cell.ctype == xlrd.XL_CELL_DATE:
                    fmt = book.format_map[book.xf_list[cell.xf_index].format_key].format_str
                    if "[h]" in fmt:
                        cells.append([r, c, "u:" + number_text(cell.value * 86400)])
                    elif 0 <= cell.value < 1:
                        cells.append([r, c, date_text(xlrd.xldate.xldate_as_datetime(cell.value, book.datemode).time())])
                    else:
                        cells.append([r, c, typed(xlrd.xldate.xldate_as_datetime(cell.value, book.datemode))])
                else:
                    cells.append([r, c, "n:" + number_text(cell.value)])
        sheets.append({"name": sh.name, "cells": cells})
    return sheets


def make_xls(out):
    import xlrd
    import xlwt
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("Data")
    for r, c, v in data_cells():
        ws.write(r, c, v)
    ws.write(0, 3, datetime.datetime(2023, 3, 15, 12, 0), xlwt.easyxf(num_format_str="yyyy-mm-dd hh:mm:ss"))
    ws.write(1, 3, datetime.date(2023, 3, 15), xlwt.easyxf(num_format_str="yyyy-mm-dd"))
    ws.write(2, 3, 1.5, xlwt.easyxf(num_format_str="[h]:mm:ss"))
    ws.row(3).set_cell_error(3, 0x2A)
    ws.write(4, 3, 123456, xlwt.easyxf(num_format_str="0"))
    wb.add_sheet("Empty")
    path = os.path.join(out, "book.xls")
    wb.save(path)

    return {"book.xls": xlrd_dump(path)}


def odf_dump(path):
    """The typed cells of an ods file as odfpy reads them (value types, repeats, paragraphs)."""
    import re
    from odf.opendocument import load
    from odf.namespaces import OFFICENS, TABLENS, TEXTNS
    doc = load(path)
    def attr(node, ns, name, default=None):
        return node.attributes.get((ns, name), default)
    def text_of(node):
        out = ""
        for n in node.childNodes:
            if n.nodeType == n.TEXT_NODE:
                out += n.data
            elif n.qname == (TEXTNS, "s"):
                out += " " * int(attr(n, TEXTNS, "c", "1"))
            elif n.qname == (TEXTNS, "tab"):
                out += "\t"
            elif n.qname == (TEXTNS, "line-break"):
                out += "\n"
            else:
                out += text_of(n)
        return out
    def duration(text):
        m = re.fullmatch(r"(-)?PT(\d+)H(\d+)M([\d.]+)S", text)
        total = int(m[2]) * 3600 + int(m[3]) * 60 + float(m[4])
        total = -total if m[1] else total
        if 0 <= total < 86400:
            return date_text((datetime.datetime(1899, 12, 30) + datetime.timedelta(seconds=total)).time())
        return "u:" + number_text(total)
    sheets = []
    for table in doc.spreadsheet.getElementsByType(__import__("odf.table").table.Table):
        cells, r = [], 0
        for row in table.getElementsByType(__import__("odf.table").table.TableRow):
            rows = int(attr(row, TABLENS, "number-rows-repeated", "1"))
            c = 0
            for cell in row.childNodes:
                cols = int(attr(cell, TABLENS, "number-columns-repeated", "1"))
                kind = attr(cell, OFFICENS, "value-type")
                value = None
                calc = "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0"
                if attr(cell, calc, "value-type") == "error":
                    value = "e:" + text_of(cell)
                elif kind in ("float", "percentage", "currency"):
                    value = "n:" + number_text(float(attr(cell, OFFICENS, "value")))
                elif kind == "boolean":
                    value = "b:TRUE" if attr(cell, OFFICENS, "boolean-value") == "true" else "b:FALSE"
                elif kind == "date":
                    value = typed(datetime.datetime.fromisoformat(attr(cell, OFFICENS, "date-value")))
                elif kind == "time":
                    value = duration(attr(cell, OFFICENS, "time-value"))
                elif kind == "string":
                    paragraphs = [text_of(p) for p in cell.childNodes if p.qname == (TEXTNS, "p")]
                    value = "s:" + "\n".join(paragraphs)
                if value:
                    for k in range(rows):
                        for j in range(cols):
                            cells.append([r + k, c + j, value])
                c += cols
            r += rows
        cells.sort()
        sheets.append({"name": attr(table, TABLENS, "name"), "cells": cells})
    return sheets


def make_ods(out):
    from odf.opendocument import OpenDocumentSpreadsheet
    from odf.table import Table, TableRow, TableCell
    from odf.text import P
    doc = OpenDocumentSpreadsheet()
    table = Table(name="Data")
    def row(*cells, repeat=None):
        tr = TableRow(numberrowsrepeated=repeat) if repeat else TableRow()
        for cell in cells:
            tr.addElement(cell)
        table.addElement(tr)
    def cell(text=None, repeat=None, **attrs):
        if repeat:
            attrs["numbercolumnsrepeated"] = repeat
        tc = TableCell(**attrs)
        if text is not None:
            tc.addElement(P(text=text))
        return tc
    row(cell("Name", valuetype="string"), cell("1.5", valuetype="float", value="1.5"))
    row(cell("TRUE", valuetype="boolean", booleanvalue="true"), cell(valuetype="date", datevalue="2024-01-02T00:00:00"),
        cell(valuetype="date", datevalue="2024-01-02T00:00:01"))
    row(cell(valuetype="time", timevalue="PT1H30M"), cell(valuetype="time", timevalue="PT36H"),
        cell(valuetype="time", timevalue="-PT5M"))
    row(cell(), repeat=3)
    row(cell(), cell("x", valuetype="string", repeat=3), cell(repeat=16000))
    row(cell(repeat=16384), repeat=1000000)
    doc.spreadsheet.addElement(table)
    path = os.path.join(out, "book.ods")
    doc.save(path)
    expected = [{"name": "Data", "cells": [
        [0, 0, "s:Name"], [0, 1, "n:1.5"],
        [1, 0, "b:TRUE"], [1, 1, "d:2024-01-02"], [1, 2, "d:2024-01-02 00:00:01"],
        [2, 0, "d:01:30:00"], [2, 1, "u:129600"], [2, 2, "u:-300"],
        [6, 1, "s:x"], [6, 2, "s:x"], [6, 3, "s:x"],
    ]}]
    return {"book.ods": expected}


# A test-only xlsb writer: the records of the binary package parts, nothing more than the reader
# needs (sheet list with relationship ids, shared strings, cell formats, rows and cells).
def rec(kind, data=b""):
    head = bytearray()
    k = kind
    while True:
        b = k & 0x7F
        k >>= 7
        head.append(b | (0x80 if k else 0))
        if not k:
            break
    n = len(data)
    while True:
        b = n & 0x7F
        n >>= 7
        head.append(b | (0x80 if n else 0))
        if not n:
            break
    return bytes(head) + data


def wide(s):
    units = s.encode("utf-16-le")
    return struct.pack("<I", len(units) // 2) + units


def make_xlsb(out):
    strings = ["Name", "Täxt"]
    sst = rec(159, struct.pack("<II", 2, 2)) + b"".join(rec(19, b"\x00" + wide(s)) for s in strings) + rec(160)
    styles = (rec(44, struct.pack("<H", 164) + wide("[h]:mm:ss")) +
              rec(617, struct.pack("<I", 3)) +
              rec(47, struct.pack("<HH", 0xFFFF, 0) + b"\x00" * 12) +
              rec(47, struct.pack("<HH", 0xFFFF, 14) + b"\x00" * 12) +
              rec(47, struct.pack("<HH", 0xFFFF, 164) + b"\x00" * 12) +
              rec(618))
    def cell(col, style, payload):
        return struct.pack("<II", col, style) + payload
    def rk_int(v):
        return struct.pack("<I", ((v << 2) | 2) & 0xFFFFFFFF)
    sheet = (rec(129) + rec(145) +
             rec(0, struct.pack("<I", 0) + b"\x00" * 13) +
             rec(7, cell(0, 0, struct.pack("<I", 0))) +
             rec(2, cell(1, 0, rk_int(42))) +
             rec(5, cell(2, 0, struct.pack("<d", 2.5))) +
             rec(0, struct.pack("<I", 2) + b"\x00" * 13) +
             rec(7, cell(0, 0, struct.pack("<I", 1))) +
             rec(4, cell(1, 0, b"\x01")) +
             rec(3, cell(2, 0, b"\x2a")) +
             rec(5, cell(3, 1, struct.pack("<d", 45000.0))) +
             rec(5, cell(4, 2, struct.pack("<d", 1.5))) +
             rec(6, cell(5, 0, wide("inline"))) +
             rec(8, cell(6, 0, wide("formula") + b"\x00" * 6)) +
             rec(146) + rec(130))
    hidden = rec(129) + rec(145) + rec(0, struct.pack("<I", 0) + b"\x00" * 13) + rec(2, cell(0, 0, rk_int(-3))) + rec(146) + rec(130)
    workbook = (rec(131) + rec(153, struct.pack("<II", 0, 0)) + rec(143) +
                rec(156, struct.pack("<II", 0, 1) + wide("rId1") + wide("Binary")) +
                rec(156, struct.pack("<II", 1, 2) + wide("rId2") + wide("Quiet")) +
                rec(144) + rec(132))
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    rels = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.bin"/>'
            f'<Relationship Id="rId2" Type="{rel}/worksheet" Target="/xl/worksheets/sheet2.bin"/>'
            f'<Relationship Id="rId3" Type="{rel}/sharedStrings" Target="sharedStrings.bin"/>'
            f'<Relationship Id="rId4" Type="{rel}/styles" Target="styles.bin"/></Relationships>')
    root = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.bin"/></Relationships>')
    path = os.path.join(out, "book.xlsb")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr("_rels/.rels", root)
        z.writestr("xl/workbook.bin", workbook)
        z.writestr("xl/_rels/workbook.bin.rels", rels)
        z.writestr("xl/worksheets/sheet1.bin", sheet)
        z.writestr("xl/worksheets/sheet2.bin", hidden)
        z.writestr("xl/sharedStrings.bin", sst)
        z.writestr("xl/styles.bin", styles)
    return {"book.xlsb": [
        {"name": "Binary", "cells": [[0, 0, "s:Name"], [0, 1, "n:42"], [0, 2, "n:2.5"],
                                     [2, 0, "s:Täxt"], [2, 1, "b:TRUE"], [2, 2, "e:#N/A"],
                                     [2, 3, "d:2023-03-15"], [2, 4, "u:129600"], [2, 5, "s:inline"],
                                     [2, 6, "s:formula"]]},
        {"name": "Quiet", "cells": [[0, 0, "n:-3"]]},
    ]}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    expected = {}
    expected.update(make_xlsx(out))
    expected.update(make_xls(out))
    expected.update(make_ods(out))
    expected.update(make_xlsb(out))
    if "--soffice" in sys.argv:
        # LibreOffice's own xls, ods and xlsx of the openpyxl workbook, read back by xlrd, odfpy
        # and openpyxl.
        profile = "file://" + os.path.join(out, "profile")
        lo = os.path.join(out, "lo")
        os.makedirs(lo, exist_ok=True)
        for fmt in ("xlsx", "ods", "xls"):
            subprocess.run(["soffice", f"-env:UserInstallation={profile}", "--headless", "--convert-to", fmt,
                            "--outdir", os.path.join(lo, fmt), os.path.join(out, "book.xlsx")],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        expected["lo/xlsx/book.xlsx"] = openpyxl_dump(os.path.join(lo, "xlsx", "book.xlsx"))
        expected["lo/xls/book.xls"] = xlrd_dump(os.path.join(lo, "xls", "book.xls"))
        expected["lo/ods/book.ods"] = odf_dump(os.path.join(lo, "ods", "book.ods"))
    with open(os.path.join(out, "expected.json"), "w") as f:
        json.dump(expected, f, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
