#!/usr/bin/env python3
"""Reads a key file with Python's configparser (keys kept as written, no interpolation) and
prints {"section": {"key": "value", ...}, ...} as JSON, sections and keys in file order."""
import configparser
import json
import sys


def main():
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    with open(sys.argv[1], encoding="utf-8") as f:
        parser.read_file(f)
    print(json.dumps({s: dict(parser.items(s)) for s in parser.sections()}, ensure_ascii=False))


if __name__ == "__main__":
    main()
