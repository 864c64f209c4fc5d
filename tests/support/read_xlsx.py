"""Reads a workbook back as a spreadsheet program sees it and prints it as JSON: for every sheet
its frozen cell, its autofilter range and its rows, each cell as [type, value, number format]
with type "n" (number), "s" (text), "d" (date, value "dd/mm/yyyy" or "dd/mm/yyyy hh:mm:ss"), "f"
(a formula) or "" (empty)."""
import datetime
import json
import sys

import openpyxl


def cell_of(cell):
    value = cell.value
    if value is None:
        return ["", None, cell.number_format]
    if cell.data_type == "f":
        return ["f", value, cell.number_format]
    if isinstance(value, datetime.datetime):
        text = value.strftime("%d/%m/%Y")
        if value.time() != datetime.time(0, 0):
            text += value.strftime(" %H:%M:%S")
        return ["d", text, cell.number_format]
    if isinstance(value, (int, float)):
        return ["n", value, cell.number_format]
    return ["s", value, cell.number_format]


def main(path):
    book = openpyxl.load_workbook(path)
    sheets = []
    for sheet in book.worksheets:
        sheets.append({
            "name": sheet.title,
            "freeze": sheet.freeze_panes,
            "filter": sheet.auto_filter.ref,
            "rows": [[cell_of(c) for c in row] for row in sheet.iter_rows()],
            "print": {
                "orientation": sheet.page_setup.orientation,
                "paper": sheet.page_setup.paperSize,
                "fit_width": sheet.page_setup.fitToWidth,
                "fit_height": sheet.page_setup.fitToHeight,
                "fit": sheet.sheet_properties.pageSetUpPr.fitToPage
                if sheet.sheet_properties.pageSetUpPr is not None else None,
                "title_rows": sheet.print_title_rows,
                "header": str(sheet.oddHeader.left.text or "") + "|" +
                          str(sheet.oddHeader.right.text or ""),
            },
        })
    json.dump({"title": book.properties.title, "sheets": sheets}, sys.stdout, ensure_ascii=False)


main(sys.argv[1])
