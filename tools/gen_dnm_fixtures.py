#!/usr/bin/env python3
"""Writes the JSON descriptions of the .dnm test fixtures.

Usage: gen_dnm_fixtures.py OUTDIR

Each description lists every header field and every record field in the
order stgen dumps them, so that `stgen write` followed by `stgen dump` gives
the description back. The .dnm files are then made with
`stgen write OUTDIR/NAME.json OUTDIR/NAME.dnm`.
"""
import json
import os
import sys

STRINGS = ["", "main.c", "src/main.c", "/home/u/src/main.c", "main", "_main", ".text",
           ".data", "libc", "libc.a", "..bof.main.o..main.c..00000010..00000000", "wchar",
           "scope.wchar_size", "4", "Point", "_ZN5Point", "x", "MAX", "10", "prog", "prog.o",
           "puts", "prog.dnm"]


def offsets():
    table, at = {}, 0
    for s in STRINGS:
        table.setdefault(s, at)
        at += len(s.encode()) + 1
    return table


def description(version, compress, mode, old):
    o = offsets()
    invalid = "0xffffffffffffffff"
    header = {
        "version": version, "magic": "..bof.prog..prog.dnm..00000020..00000000",
        "origMagic": "..bof.prog..prog.dnm..00000020..00000000", "updateMagic": None,
        "updateOrigMagic": None, "addressMode": mode, "endianFlag": 1,
        "runTimeRelocationFlag": 0, "programFlagA": 1, "updateFlag": 0, "selfUpdateFlag": 0,
        "textAddressA": "0x1000", "textAddressB": invalid, "reservedByte1": 0,
        "objectModuleFormat": 1, "objectModuleType": 2, "reservedByte2": 0,
        "storedOverlapFlag": 0, "programFlagB": 0, "programFlagC": 0,
        "labelSectionNumberFlag": 1, "bytesPerTextAddressUnit": 1,
        "bytesPerDataAddressUnit": 1, "reservedByte3": 0, "reservedByte4": 0,
        "crossReferenceFlag": 1, "strictFlag": 0, "cppAbiStyle": 1, "cppMangleStyle": 2,
        "reservedByte5": 0, "executableTimeStamp": 1700000000, "firstUpdateLinkedDloFile": 0,
        "firstUpdateLinkedLinkLabel": 0, "storedTextLabelCount": 1, "encodingType": 0,
        "headerFlags": 1, "reservedByte6": 0, "reservedByte7": 0, "reservedWord3": 7,
        "reservedWord4": 9,
    }
    sections = [
        {"name": o[".text"], "secondName": o[""], "start": "0x1000", "end": "0x2000",
         "value1": "0x400", "value2": "0x0", "value3": -3, "value4": 5, "sectionNumber": 1,
         "value5": -1, "linkedSectionNumber": -1, "sc": 1, "flags": (1 << 3) | (1 << 5) | 1},
        {"name": o[".data"], "secondName": o[""], "start": "0x2000", "end": "0x2400",
         "value1": "0x1400", "value2": "0x0", "value3": 0, "value4": 0, "sectionNumber": 2,
         "value5": 3, "linkedSectionNumber": 1, "sc": 2, "flags": (1 << 4) | (1 << 5) | (1 << 7)},
    ]
    dlo = [{"name": o["main.c"], "baseName": o["main.c"], "path": o["src/main.c"],
            "magic": o["..bof.main.o..main.c..00000010..00000000"], "replacedMagic": o[""],
            "iTopLevelSourceFile": 0, "iLibrary": 0, "objectFileBaseName": o["prog.o"],
            "timeStamp": 1700000000, "offset": "0x44", "language": 1,
            "flags": (1 << 5) | (1 << 1) | (1 << 10)}]
    files = [{"baseName": o["main.c"], "relName": o["src/main.c"],
              "fullName": o["/home/u/src/main.c"], "referenceA": -1, "valueB": 2, "iDbg": 0,
              "iFile": 0, "language": 1, "valueC": 0, "flags": 2}]
    labels = [
        {"useName": o["main"], "mangleName": o["main"], "linkName": o["_main"], "iDbg": 0,
         "iSym": 4, "iSourceFile": 0, "sectionNumber": 1, "address": "0x1010", "size": 32,
         "sc": 1, "llc": 2, "valueD": 0, "flags": (1 << 0) | (1 << 17) | (1 << 24)},
        {"useName": o["puts"], "mangleName": o["puts"], "linkName": o["puts"], "iDbg": -1,
         "iSym": -1, "iSourceFile": -1, "sectionNumber": -1, "address": "0x0", "size": 0,
         "sc": 0, "llc": 11, "valueD": 0, "flags": 1 << 2},
    ]
    types = [{"useName": o["Point"], "mangledName": o["_ZN5Point"], "iDbg": 0, "iSym": 7,
              "size": 8, "stm": 5, "flags": 5}]
    tables = {
        "0": STRINGS,
        "1": sections,
        "2": dlo,
        "3": files,
        "4": [0], "5": [0], "6": [0],
        "7": labels,
        "8": [1, 0], "9": [0, 1], "10": [0, 1], "11": [0, 1],
        "12": types,
        "13": [0],
        "14": [{"name": o["libc"], "baseName": o["libc.a"]}],
        "15": [{"baseName": o["prog"], "magic": o["..bof.main.o..main.c..00000010..00000000"],
                "updateMagic": o[""], "updateOrigMagic": o[""],
                "modificationTime": 1700000000, "iDloFileBase": 0, "iLinkLabelBase": 0,
                "iLibraryBase": 0}],
        "17": [0],
        "20": [{"execBaseName": o["prog"], "execRelName": o["prog"], "execFullName": o["prog"],
                "magic": o["..bof.main.o..main.c..00000010..00000000"]}],
        "21": [0, 1],
        "24": [{"linkName": o["puts"], "linkageSectionNumber": 1, "address": "0x1800",
                "size": 8}],
        "25": [0], "26": [0],
        "27": [{"useName": o["x"], "userTypeNumber": 0, "memberSymbolNumber": 3}],
        "28": [0],
        "29": [0, 1],
        "30": [{"name": o["scope.wchar_size"], "value": o["4"]}],
        "31": [-1, 0, -1, -1],
        "32": [{"name": o["MAX"], "value": o["10"], "iFile": 0, "iLine": 3, "iCol": 9,
                "chain": -1, "flags": 1}],
        "34": [{"address": "0x1000", "size": 64, "kind": 2}],
        "35": [{"iSourceFile": 0, "iLine": 3, "iDbg": 0}],
    }
    directory = {"31": [0, 1, 0]}
    if old:
        # The older form: no #defines, no header symbols.
        for t in ("31", "32", "35"):
            del tables[t]
        directory = {}
    ordered = {k: tables[k] for k in sorted(tables, key=int)}
    return {"compress": compress, "header": header, "directory": directory, "tables": ordered}


# --- image fixtures of the demux: a text section and link labels ---
#
#   gen_dnm_fixtures.py --image OUTDIR
#
# writes OUTDIR/image*.json, the .dnm descriptions of the programs the demux
# image tests read (text [0x1000, 0x1100) at file offset 0x38, the .text of patch_32le.elf; labels as
# listed), for `stgen write`. The label indexes are sorted as the .dnm reader
# searches them: use and mangled names without regard to case, then by
# class, then exactly; link names exactly; addresses in order.

# (name, address, size, storage class, label class)
IMAGE_LABELS = [
    ("main", 0x1000, 0x40, 1, 2),
    ("__qxr_log_fee_p", 0x1040, 0x20, 1, 2),
    ("__qxr_log_fee_p_tsc_read", 0x1048, 0, 1, 2),
    ("__qxr_log_fee_p_window_end", 0x1050, 0, 1, 2),
    ("__qxr_log_fee_e", 0x1060, 0x10, 1, 2),
    ("KAVRO_alloc_void", 0x1070, 0x10, 1, 2),
    ("KAVRO_alloc_void_tsc_read", 0x1074, 0, 1, 2),
    ("KAVRO_alloc_internal_void", 0x1080, 0x20, 1, 2),
    ("KAVRO_alloc_internal_void_tsc_read", 0x108C, 0, 1, 2),
    ("KAVRO_alloc_copy", 0x10A0, 0x20, 1, 2),
    ("KAVRO_alloc_copy_loop_start", 0x10A8, 0, 1, 2),
    ("KAVRO_alloc_copy_loop_end", 0x10B0, 0, 1, 2),
    ("KAVRO_alloc_copy_tsc_read", 0x10B8, 0, 1, 2),
    ("__qxr_log_fee_es", 0x10C0, 0x8, 1, 2),
    ("__qxr_tksa_reg_save_start_1_2_task", 0x10D0, 0, 1, 2),
    ("__qxr_tksa_reg_save_end_task", 0x10D8, 0, 1, 2),
    ("__qxr_regclobber_3_7_12", 0x10E0, 0, 1, 2),
    ("zentaBreak", 0x10F0, 0, 1, 2),
    ("__qxr_exec_checksum", 0x2000, 4, 2, 1),
    ("..qxr.exec.checksum", 0xC0DE, 0, 5, 1),
    ("__mallocInfo", 0x2010, 0x20, 2, 1),
]


def lowered(name):
    return bytes(c + 32 if 65 <= c <= 90 else c for c in name.encode())


def image_description(labels):
    strings = ["", ".text", "prog", "..bof.prog..prog.dnm..00000020..00000000"]
    for name, *_ in labels:
        if name not in strings:
            strings.append(name)
    at, offsets = 0, {}
    for text in strings:
        offsets[text] = at
        at += len(text.encode()) + 1
    d = description(43, 0, 2, True)
    d["header"]["storedTextLabelCount"] = sum(1 for l in labels if l[3] == 1)
    d["tables"]["0"] = strings
    text = d["tables"]["1"][0]
    text.update({"name": offsets[".text"], "start": "0x1000", "end": "0x1100", "value1": "0x38",
                 "value2": "0x0"})
    d["tables"]["1"] = [text]
    d["tables"]["29"] = [0]
    records = []
    for name, address, size, sc, llc in labels:
        records.append({"useName": offsets[name], "mangleName": offsets[name],
                        "linkName": offsets[name], "iDbg": -1, "iSym": -1, "iSourceFile": -1,
                        "sectionNumber": 1 if sc == 1 else -1, "address": hex(address),
                        "size": size, "sc": sc, "llc": llc, "valueD": 0,
                        "flags": (1 << 0) | (1 << 17)})
    d["tables"]["7"] = records
    order = range(len(labels))
    by_name = sorted(order, key=lambda i: (lowered(labels[i][0]), labels[i][4],
                                           labels[i][0].encode()))
    by_adr = sorted(order, key=lambda i: (labels[i][3] != 1, labels[i][1], i))
    d["tables"]["8"] = by_adr
    d["tables"]["9"] = by_name
    d["tables"]["10"] = by_name
    d["tables"]["11"] = sorted(order, key=lambda i: labels[i][0].encode())
    d["tables"]["21"] = by_adr
    for t in ("24", "25", "26"):
        d["tables"][t] = []
    return d


def image_fixtures(out):
    bad_save = [l for l in IMAGE_LABELS if not l[0].startswith("__qxr_tksa")]
    variants = {
        "image": IMAGE_LABELS,
        "image_savenonumber": bad_save + [("__qxr_tksa_reg_save_start_task", 0x10D0, 0, 1, 2)],
        "image_savenoend": bad_save + [("__qxr_tksa_reg_save_start_1_task", 0x10D0, 0, 1, 2)],
        "image_clobber33": [l for l in IMAGE_LABELS if not l[0].startswith("__qxr_regclobber")]
        + [("__qxr_regclobber_" + "_".join(str(i) for i in range(33)), 0x10E0, 0, 1, 2)],
    }
    for name, labels in variants.items():
        with open(os.path.join(out, name + ".json"), "w", encoding="utf-8") as f:
            json.dump(image_description(labels), f, indent=2)
            f.write("\n")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--image":
        image_fixtures(sys.argv[2])
        return
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    out = sys.argv[1]
    fixtures = {
        "full43": description(43, 1, 2, False),
        "full35": description(35, 0, 3, True),
    }
    for name, d in fixtures.items():
        with open(os.path.join(out, name + ".json"), "w", encoding="utf-8") as f:
            json.dump(d, f, indent=2)
            f.write("\n")


if __name__ == "__main__":
    main()
