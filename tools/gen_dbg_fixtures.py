#!/usr/bin/env python3
"""Writes the JSON descriptions of the .dbg test fixtures.

Usage: gen_dbg_fixtures.py OUTDIR

Each description lists every header field and every record field in the
order stgen dumps them, with only values the version stores (or the
defaults its reader gives), so that `stgen write-dbg` followed by
`stgen dump-dbg` gives the description back. The .dbg files are then made
with `stgen write-dbg OUTDIR/NAME.json OUTDIR/NAME.dbg`.
"""
import json
import os
import sys

STRINGS = ["", "main.c", "src/main.c", "/home/u/src/main.c", "main", "_main", "argc", "int",
           "Point", "x", "MAX", "10", "puts", "wchar", "scope.wchar_size"]


def offsets():
    table, at = {}, 0
    for s in STRINGS:
        table.setdefault(s, at)
        at += len(s.encode()) + 1
    return table


def description(version, compress, iaux):
    o = offsets()
    v = version
    header = {
        "magic": "..bof.main.o..main.c..00000010..00000000", "version": v, "addressMode": 2,
        "fIsDlOFile": 1, "fHasAddresses": 1, "fHasSourceInfo": 1,
        "headerByte20": 0, "producerType": 3 if v >= 12 else 0,
        "specialCh": 46 if v >= 12 else 0, "producerProperties": 0x105 if v >= 21 else 0,
        "language": 1, "compilationHostType": 2 if v >= 27 else 0,
        "lcAbiStyle": 1 if v >= 23 else 0, "lcAbiVersion": 2 if v >= 23 else 0,
        "lcMangleStyle": 1 if v >= 23 else 0, "lcMangleVersion": 3 if v >= 23 else 0,
        "headerByte34": 0, "fCodeCoverageAnalysis": 1 if v >= 27 else 0,
        "headerBits36": 2 if v >= 27 else 0, "headerByte37": 0, "iSymGlobal": 3,
        "dnmStringBase": 1000, "numDnmStrings": 20,
    }
    files = [{"baseName": o["main.c"], "relName": o["src/main.c"],
              "fullName": o["/home/u/src/main.c"], "iProc": 0, "iProcMax": 2, "language": 1,
              "secondByte": 4, "iSourceFile": 0, "iLineMax": 30,
              "iLineStabBaseForSourceLineLabels": 0, "signedValue": -1}]
    flags = 0x0201 if v >= 26 else 0x0021
    procs = []
    for i, (name, begin, end, sym, syms_end, line, line_end) in enumerate(
            [("main", 0x1000, 0x1040, 0, 3, 0, 3), ("puts", 0x1040, 0x1060, 3, 5, 3, 4)]):
        procs.append({
            "useName": o[name], "mangledName": o["_main"] if i == 0 else o[name],
            "begin": hex(begin), "end": hex(end), "preData": 4, "postData": 8,
            "iSym": sym, "iSymMax": syms_end, "iLineStab": line,
            "iLineStabFirstByILine": line if v >= 22 else -1, "iLineStabMax": line_end,
            "iLine": 3 + 10 * i, "iLineFirstLbrac": 4 + 10 * i, "iLineMax": 9 + 10 * i,
            "iFile": 0, "iFrameInfo": i, "procByte": 1, "flags": flags})
    aux0 = 0 if v >= 30 else -1
    syms = [
        # Procedure-Begin main, its Param argc, End; Procedure-Begin puts, End.
        {"useName": o["main"], "mangledName": o["_main"], "linkName": o["_main"],
         "value": "0x1000", "secondValue": 0, "iAux": aux0, "iAuxLifetime": -1, "sc": 1,
         "st": 6, "stm": 3, "parentClass": 0},
        {"useName": o["argc"], "mangledName": o["argc"], "linkName": 0,
         "value": "0x5", "secondValue": -8, "iAux": 1 if v >= 30 else -1, "iAuxLifetime": -1,
         "sc": 19, "st": 3, "stm": 0, "parentClass": 0},
        {"useName": o["main"], "mangledName": 0, "linkName": 0, "value": "0x1040",
         "secondValue": 0, "iAux": 0, "iAuxLifetime": -1, "sc": 1, "st": 8, "stm": 3,
         "parentClass": 0},
        {"useName": o["puts"], "mangledName": o["puts"], "linkName": o["puts"],
         "value": "0x1040", "secondValue": 0, "iAux": 4 if v >= 30 else -1, "iAuxLifetime": -1,
         "sc": 1, "st": 6, "stm": 3, "parentClass": 0},
        {"useName": o["puts"], "mangledName": 0, "linkName": 0, "value": "0x1060",
         "secondValue": 0, "iAux": 3, "iAuxLifetime": -1, "sc": 1, "st": 8, "stm": 3,
         "parentClass": 0},
        {"useName": o["MAX"], "mangledName": o["MAX"], "linkName": 0, "value": "0xa",
         "secondValue": 0, "iAux": 0, "iAuxLifetime": -1, "sc": 11, "st": 9, "stm": 9,
         "parentClass": 0},
    ]
    tables = {"0": STRINGS, "1": files, "2": procs, "3": syms}
    if v >= 16:
        tables["13"] = [-1, -1, -1, -1, -1, -1]
    if v >= 30:
        # Isym 3 and a Type-Info of int for main; Type-Info with a More for
        # argc; Isym 5 for puts.
        tables["4"] = [4, 0, 0, 1, 4]
        tables["5"] = [3, 0x105, 0x10102, 0x3, 5]
        # main's iAux 0 and puts' iAux 4 are Isym entries; the map is the
        # identity here.
        if iaux:
            tables["17"] = [0, 1, 2, 3, 4]
    frames = [{"value1": -16, "value2": 8, "word1": 1, "word2": 0},
              {"value1": 0, "value2": 0, "word1": 2, "word2": 0}]
    tables["6"] = frames
    tables["7"] = [{"name": o["Point"], "iSym": -1}]
    tables["8"] = [0, -1]
    tables["9"] = [{"name": o["MAX"], "value": o["10"],
                    "iFile": 0 if v >= 28 else -1, "iLine": 2 if v >= 28 else -1,
                    "iCol": 9 if v >= 32 else -1, "iPrev": -1}]
    lines = []
    for i in range(4):
        if v >= 19:
            back = -1
        elif v >= 17:
            back = -1
        else:
            back = 0
        flags_word = (1 << 5) | (1 << 26) | (0x13 if v < 17 else 0x2)
        if v >= 24:
            flags_word |= 3 << 20
        lines.append({"iLine": 3 + i, "dadr": 4 * i, "nextByILine": 1 if i < 3 else 0,
                      "stepBack": back, "flags": flags_word})
    tables["10"] = lines
    if v >= 33:
        tables["11"] = [{"flags": 2, "target": "0x3"}, {"flags": 0, "target": hex(o["puts"])}]
    else:
        tables["11"] = [{"flags": 0, "target": hex(o["puts"])}, {"flags": 1, "target": "0x0"}]
    tables["12"] = [{"iSym": 1, "iFile": 0, "iLine": 5, "iCol": 3, "refType": 2},
                    {"iSym": -1, "iFile": -1, "iLine": 7, "iCol": -1, "refType": 0}]
    tables["14"] = [{"name": o["wchar"], "value": o["scope.wchar_size"]}]
    tables["16"] = [0, -1]
    if v >= 32:
        tables["18"] = [{"iSym": 1, "treeValue": 7, "treeByte": 2, "statementKind": 3,
                         "exprKind": 4, "opKind": 5}]
    tables["19"] = [{"flags": 2, "value": -3, "target": "0x3"},
                    {"flags": 0x100, "value": 12, "target": hex(o["puts"])}]
    tables["20"] = [{"address": "0x1000", "iFrame": 0, "iSym": 0, "reg": 4294967295},
                    {"address": "0x1040", "iFrame": 1, "iSym": 3, "reg": 13}]
    directory = {"6": [0, 1, 1]}
    if 7 <= v <= 25:
        directory["2"] = [0, 1, 0]
    # The reader of the old aux format marks the index map as present.
    if (iaux and v >= 30) or v < 30:
        directory["17"] = [0, 1, 0]
    by_number = lambda d: dict(sorted(d.items(), key=lambda kv: int(kv[0])))
    return {"compress": compress, "header": header, "directory": by_number(directory),
            "tables": by_number(tables)}


FIXTURES = {
    "full41": (41, 1, True),
    "full36": (36, 0, False),
    "full25": (25, 1, False),
}


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, (version, compress, iaux) in FIXTURES.items():
        with open(os.path.join(out, name + ".json"), "w", encoding="utf-8") as f:
            json.dump(description(version, compress, iaux), f, indent=2)
            f.write("\n")


if __name__ == "__main__":
    main()
