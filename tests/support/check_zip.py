"""Checks a zip archive as Python's zipfile reads it and prints JSON: "bad", the first entry
whose bytes do not match their CRC (null when every one does), and "entries", each entry's
name with its size and its compressed size."""
import json
import sys
import zipfile


def main(path):
    with zipfile.ZipFile(path) as archive:
        bad = archive.testzip()
        entries = {i.filename: [i.file_size, i.compress_size] for i in archive.infolist()}
    json.dump({"bad": bad, "entries": entries}, sys.stdout)


main(sys.argv[1])
