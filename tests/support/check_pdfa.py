#!/usr/bin/env python3
"""Reads a PDF as an archive's checker would and prints what it finds, one fact a line.

Usage: check_pdfa.py FILE.pdf

The file is read through qpdf's JSON (every stream decoded). Printed:
  id: yes|no                     the trailer's file identifier (two strings of 16 bytes or more)
  xmp: PART CONFORMANCE          from the XMP packet, which must parse as XML
  xmp-matches-info: yes|no       title, author, subject, creator, producer and creation date
  output-intent: S N ICC-CLASS ICC-SPACE ICC-VERSION   (ICC header and tag table checked)
  font: NAME embedded=yes|no cap-height=N
  glyphs: N glyph0: M            glyph references in the pages' content streams (their codes
                                 read through the font's encoding: Identity-H or an embedded
                                 CMap), and those that reach glyph 0 through the CIDToGIDMap
  error: TEXT                    anything malformed (exit status 1)
"""

import base64
import json
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

errors = []


def load(path):
    out = subprocess.run(
        ["qpdf", "--json=2", "--json-stream-data=inline", "--decode-level=generalized", path],
        check=True, capture_output=True).stdout
    return json.loads(out)["qpdf"][1]


ESCAPES = {ord("n"): 10, ord("r"): 13, ord("t"): 9, ord("b"): 8, ord("f"): 12}


def literal(raw):
    """The bytes of a literal string's body (without its parentheses)."""
    out = bytearray()
    at = 0
    while at < len(raw):
        byte = raw[at]
        at += 1
        if byte != ord("\\"):
            out.append(10 if byte == 13 else byte)
            continue
        escaped = raw[at]
        at += 1
        if ord("0") <= escaped <= ord("7"):
            digits = bytes([escaped])
            while len(digits) < 3 and at < len(raw) and ord("0") <= raw[at] <= ord("7"):
                digits += bytes([raw[at]])
                at += 1
            out.append(int(digits, 8) & 0xFF)
        elif escaped in (10, 13):
            if escaped == 13 and at < len(raw) and raw[at] == 10:
                at += 1
        else:
            out.append(ESCAPES.get(escaped, escaped))
    return bytes(out)


class Encoding:
    """A composite font's encoding: from the bytes of a string to character ids."""

    def __init__(self, cmap=None):
        # (length, low, high) of each code space range; code ranges (length, low, high, first id)
        self.spaces, self.ranges = [(2, 0, 0xFFFF)], []
        self.identity = cmap is None
        if cmap is None:
            return
        self.spaces = []
        hexes = rb"<([0-9A-Fa-f]+)>"
        for block in re.findall(rb"begincodespacerange(.*?)endcodespacerange", cmap, re.DOTALL):
            for low, high in re.findall(hexes + rb"\s*" + hexes, block):
                self.spaces.append((len(low) // 2, int(low, 16), int(high, 16)))
        for block in re.findall(rb"begincidrange(.*?)endcidrange", cmap, re.DOTALL):
            for low, high, first in re.findall(hexes + rb"\s*" + hexes + rb"\s*(\d+)", block):
                self.ranges.append((len(low) // 2, int(low, 16), int(high, 16), int(first)))
        for block in re.findall(rb"begincidchar(.*?)endcidchar", cmap, re.DOTALL):
            for code, cid in re.findall(hexes + rb"\s*(\d+)", block):
                self.ranges.append((len(code) // 2, int(code, 16), int(code, 16), int(cid)))
        if not self.spaces:
            errors.append("embedded CMap without code space ranges")

    def ids(self, data):
        """The character ids of a string's bytes; a code in no code space range is an error."""
        at = 0
        while at < len(data):
            for length, low, high in self.spaces:
                if at + length <= len(data) and \
                        low <= int.from_bytes(data[at:at + length], "big") <= high:
                    break
            else:
                errors.append("bytes %r in no code space range" % data[at:at + 4])
                return
            code = int.from_bytes(data[at:at + length], "big")
            at += length
            if self.identity:
                yield code
                continue
            for size, low, high, first in self.ranges:
                if size == length and low <= code <= high:
                    yield first + code - low
                    break
            else:
                yield 0  # a code the encoding does not map names the missing glyph


def main(path):
    objects = load(path)

    def value(ref):
        while isinstance(ref, str) and re.fullmatch(r"\d+ 0 R", ref):
            entry = objects["obj:" + ref]
            ref = entry["value"] if "value" in entry else entry["stream"]
        return ref

    def stream(ref):
        entry = objects["obj:" + ref]["stream"]
        return entry["dict"], base64.b64decode(entry.get("data", ""))

    def text(pdf_string):
        if pdf_string is None:
            return ""
        if pdf_string.startswith("u:"):
            return pdf_string[2:]
        raw = bytes.fromhex(pdf_string[2:])
        return raw[2:].decode("utf-16-be") if raw[:2] == b"\xfe\xff" else raw.decode("latin-1")

    trailer = objects["trailer"]["value"]
    ids = trailer.get("/ID", [])
    has_id = len(ids) == 2 and all(len(text(i).encode("latin-1", "replace")) >= 16 or
                                   (i.startswith("b:") and len(i) >= 34) for i in ids)
    print("id:", "yes" if has_id else "no")
    root = value(trailer["/Root"])
    info = value(trailer.get("/Info")) or {}

    if "/Metadata" in root:
        _, packet = stream(root["/Metadata"])
        try:
            tree = ET.fromstring(packet[packet.index(b"<x:xmpmeta"):packet.index(b"</x:xmpmeta>") + 12])
        except (ValueError, ET.ParseError) as error:
            errors.append("XMP does not parse: %s" % error)
            tree = None
        if tree is not None:
            ns = {"rdf": "http://www.w3.org/1999/02/22-rdf-syntax-ns#",
                  "pdfaid": "http://www.aiim.org/pdfa/ns/id/",
                  "dc": "http://purl.org/dc/elements/1.1/",
                  "xmp": "http://ns.adobe.com/xap/1.0/", "pdf": "http://ns.adobe.com/pdf/1.3/"}

            def find(path_):
                node = tree.find(".//" + path_, ns)
                return node.text if node is not None else None

            print("xmp:", find("pdfaid:part"), find("pdfaid:conformance"))
            date = text(info.get("/CreationDate"))
            iso = "%s-%s-%sT%s:%s:%sZ" % (date[2:6], date[6:8], date[8:10], date[10:12],
                                           date[12:14], date[14:16])
            pairs = [(find("dc:title/rdf:Alt/rdf:li"), text(info.get("/Title"))),
                     (find("dc:creator/rdf:Seq/rdf:li"), text(info.get("/Author"))),
                     (find("dc:description/rdf:Alt/rdf:li"), text(info.get("/Subject"))),
                     (find("xmp:CreatorTool"), text(info.get("/Creator"))),
                     (find("pdf:Producer"), text(info.get("/Producer"))),
                     (find("xmp:CreateDate"), iso)]
            for xmp_value, info_value in pairs:
                if (xmp_value or "") != info_value:
                    errors.append("XMP %r is not Info %r" % (xmp_value, info_value))
            print("xmp-matches-info:", "yes" if all((a or "") == b for a, b in pairs) else "no")

    for intent in value(root.get("/OutputIntents", [])) or []:
        intent = value(intent)
        profile_dict, profile = stream(intent["/DestOutputProfile"])
        size, = struct.unpack(">I", profile[:4])
        if size != len(profile) or profile[36:40] != b"acsp":
            errors.append("ICC header: size %d of %d, signature %r" % (size, len(profile),
                                                                       profile[36:40]))
        count, = struct.unpack(">I", profile[128:132])
        tags = {}
        for i in range(count):
            sig, offset, length = struct.unpack(">4sII", profile[132 + 12 * i:144 + 12 * i])
            if offset % 4 or offset + length > len(profile):
                errors.append("ICC tag %r out of bounds" % sig)
            tags[sig] = profile[offset:offset + length]
        for sig in (b"desc", b"cprt", b"wtpt", b"rXYZ", b"gXYZ", b"bXYZ", b"rTRC", b"gTRC",
                    b"bTRC"):
            if sig not in tags:
                errors.append("ICC tag %r missing" % sig)
        curve = tags.get(b"rTRC", b"")
        if curve[:4] == b"curv":
            points, = struct.unpack(">I", curve[8:12])
            samples = struct.unpack(">%dH" % points, curve[12:12 + 2 * points])
            if list(samples) != sorted(samples) or samples[0] != 0 or samples[-1] != 65535:
                errors.append("ICC tone curve not rising from 0 to 65535")
        # The white point: D50, as the profile connection space wants it.
        white = struct.unpack(">3i", tags.get(b"wtpt", b"\0" * 20)[8:20])
        if any(abs(w / 65536 - d) > 0.002 for w, d in zip(white, (0.9642, 1.0, 0.8249))):
            errors.append("ICC white point %r" % (white,))
        print("output-intent:", intent.get("/S"), profile_dict.get("/N"),
              profile[12:16].decode(), profile[16:20].decode().strip(), profile[8])

    fonts = {}  # font object -> (its encoding, CIDToGIDMap bytes)
    for key, entry in objects.items():
        font = entry.get("value")
        if not isinstance(font, dict) or font.get("/Subtype") != "/Type0":
            continue
        cid_font = value(value(font["/DescendantFonts"])[0])
        descriptor = value(cid_font["/FontDescriptor"])
        _, cid_map = stream(cid_font["/CIDToGIDMap"])
        encoding = font.get("/Encoding")
        if encoding == "/Identity-H":
            encoding = Encoding()
        elif isinstance(encoding, str) and encoding.endswith(" R"):
            cmap_dict, cmap = stream(encoding)
            stated = re.search(rb"/WMode\s+(\d+)\s+def", cmap)
            if stated and int(stated.group(1)) != cmap_dict.get("/WMode", 0):
                errors.append("CMap's WMode differs from its dictionary's")
            system = value(cmap_dict.get("/CIDSystemInfo", {}))
            own = value(cid_font.get("/CIDSystemInfo", {}))
            if (system.get("/Registry"), system.get("/Ordering")) != \
                    (own.get("/Registry"), own.get("/Ordering")):
                errors.append("CMap's CIDSystemInfo differs from the CIDFont's")
            encoding = Encoding(cmap)
        else:
            errors.append("font encoding %r neither Identity-H nor embedded" % (encoding,))
            encoding = Encoding()
        fonts[key[4:]] = (encoding, cid_map)
        print("font: %s embedded=%s cap-height=%s" % (
            font["/BaseFont"][1:].split("+")[-1], "yes" if "/FontFile2" in descriptor else "no",
            descriptor.get("/CapHeight")))

    references = zero = 0
    pages = [value(kid) for kid in value(value(root["/Pages"])["/Kids"])]
    for page in pages:
        resources = value(page["/Resources"])
        by_name = {name: ref for name, ref in value(resources.get("/Font", {})).items()}
        _, content = stream(page["/Contents"])
        current = None
        for token in re.finditer(
                rb"/(\w+)\s+[\d.]+\s+Tf|<([0-9A-Fa-f]*)>|\(((?:\\.|[^\\)])*)\)", content,
                re.DOTALL):
            if token.group(1) is not None:
                current = fonts.get(by_name.get("/" + token.group(1).decode()))
                continue
            if current is None:
                errors.append("text outside a font")
                continue
            codes = bytes.fromhex(token.group(2).decode()) if token.group(2) is not None \
                else literal(token.group(3))
            encoding, cid_map = current
            for cid in encoding.ids(codes):
                references += 1
                glyph = struct.unpack(">H", cid_map[2 * cid:2 * cid + 2])[0] \
                    if 2 * cid + 2 <= len(cid_map) else 0
                zero += glyph == 0
    print("glyphs: %d glyph0: %d" % (references, zero))
    for error in errors:
        print("error:", error)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
