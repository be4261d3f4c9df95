#!/usr/bin/env python3
"""Writes .dnm seeds for the .dnm fuzz target that ask for run-time
relocation: labels with unknown addresses named "<LABOFF:n,off>" (every
spelling the parser takes or refuses) or plain link names the client
resolves, over the section layouts the init fix-up handles.

  tools/gen_dnm_reloc_seeds.py STGEN OUTPUT_DIR

Each seed is written by stgen and named by the SHA-1 of its bytes, as the
fuzzer names its corpus files.
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

INVALID = 0xFFFFFFFFFFFFFFFF
SC_TEXT, SC_DATA, SC_BSS = 1, 2, 3

HEADER = {
    "version": 43,
    "magic": "..bof.prog..prog.dnm..00000020..00000000",
    "origMagic": "..bof.prog..prog.dnm..00000020..00000000",
    "updateMagic": None, "updateOrigMagic": None,
    "addressMode": 2, "endianFlag": 1, "runTimeRelocationFlag": 1,
    "programFlagA": 1, "updateFlag": 0, "selfUpdateFlag": 0,
    "textAddressA": "0x1000", "textAddressB": "0xffffffffffffffff",
    "reservedByte1": 0, "objectModuleFormat": 1, "objectModuleType": 2,
    "reservedByte2": 0, "storedOverlapFlag": 0, "programFlagB": 0,
    "programFlagC": 0, "labelSectionNumberFlag": 0,
    "bytesPerTextAddressUnit": 1, "bytesPerDataAddressUnit": 1,
    "reservedByte3": 0, "reservedByte4": 0, "crossReferenceFlag": 0,
    "strictFlag": 0, "cppAbiStyle": 1, "cppMangleStyle": 2, "reservedByte5": 0,
    "executableTimeStamp": 1700000000, "firstUpdateLinkedDloFile": 0,
    "firstUpdateLinkedLinkLabel": 0, "storedTextLabelCount": 0,
    "encodingType": 0, "headerFlags": 0, "reservedByte6": 0,
    "reservedByte7": 0, "reservedWord3": 0, "reservedWord4": 0,
}


class Dnm:
    def __init__(self, **header):
        self.header = dict(HEADER, **header)
        self.strings = [""]
        self.offsets = {"": 0}
        self.next = 1
        self.sections = []
        self.labels = []

    def s(self, text):
        if text not in self.offsets:
            self.strings.append(text)
            self.offsets[text] = self.next
            self.next += len(text.encode()) + 1
        return self.offsets[text]

    def section(self, name, start, end, sc, number):
        self.sections.append({
            "name": self.s(name), "secondName": 0, "start": hex(start),
            "end": hex(end), "value1": "0x0", "value2": "0x0", "value3": 0,
            "value4": 0, "sectionNumber": number, "value5": 0,
            "linkedSectionNumber": -1, "sc": sc, "flags": 0})

    def label(self, use, link, adr, sc=SC_TEXT, llc=2, size=0x10):
        self.labels.append({
            "useName": self.s(use), "mangleName": self.s(use),
            "linkName": self.s(link), "iDbg": -1, "iSym": -1,
            "iSourceFile": -1, "sectionNumber": -1, "address": hex(adr),
            "size": size, "sc": sc, "llc": llc, "valueD": 0, "flags": 0})

    def json(self):
        tables = {"0": self.strings}
        if self.sections:
            tables["1"] = self.sections
        if self.labels:
            tables["7"] = self.labels
        return {"compress": 0, "sortIndexes": 1, "header": self.header,
                "directory": {}, "tables": tables}


def known_labels(d, count, base=0x1000):
    for n in range(count):
        d.label("L%d" % n, "L%d" % n, base + 0x10 * n)


def seeds():
    # .text/.data/.bss in the order the first object format's fix-up wants,
    # every spelling of a label-offset name.
    d = Dnm()
    d.section(".text", 0x1000, 0x2000, SC_TEXT, 1)
    d.section(".data", 0x2000, 0x2000, SC_DATA, 2)
    d.section(".bss", 0x3000, 0x3400, SC_BSS, 3)
    known_labels(d, 6)
    for use, link in [("a", "<LABOFF:3,-8>"), ("b", "<LABOFF:0x2:4>"),
                      ("c", "<LABOFF:99,0>"), ("e", "<LABOFF:-1,0>"),
                      ("f", "<LABOFF:"), ("g", "<LABOFF:1"),
                      ("h", "<LABOFF:010,0x7fffffff>"), ("i", "ext_fn"),
                      ("j", "ext_data2")]:
        d.label(use, link, INVALID)
    d.label("k", "<LABOFF:4,4>", INVALID, sc=SC_DATA, llc=1)
    d.label("m", "<LABOFF:5,0>", INVALID, sc=SC_DATA, llc=5)
    yield d

    # Labels whose targets are themselves unknown or found later.
    d = Dnm()
    d.section(".text", 0x400, 0x800, SC_TEXT, 1)
    d.section(".bss", 0x800, 0x900, SC_BSS, 2)
    d.label("x", "<LABOFF:1,16>", INVALID)
    d.label("y", "<LABOFF:2,16>", INVALID)
    d.label("z", "zz", INVALID)
    d.label("w", "<LABOFF:0,0>", INVALID)
    yield d

    # The third object format, a relocatable program whose first section
    # gives the base.
    d = Dnm(objectModuleFormat=3, objectModuleType=3)
    d.section(".text", 0x8000, 0x9000, SC_TEXT, 1)
    d.section(".data", 0x9000, 0x9800, SC_DATA, 2)
    known_labels(d, 3, 0x8000)
    d.label("p", "<LABOFF:2,-0x10>", INVALID)
    d.label("q", "plain", INVALID)
    yield d

    # Section numbers stored in the labels.
    d = Dnm(labelSectionNumberFlag=1)
    d.section(".text", 0x1000, 0x1100, SC_TEXT, 1)
    known_labels(d, 2)
    d.label("r", "<LABOFF:1,1>", INVALID)
    yield d


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: gen_dnm_reloc_seeds.py STGEN OUTPUT_DIR")
    stgen, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for i, d in enumerate(seeds()):
            desc = os.path.join(tmp, "%d.json" % i)
            dnm = os.path.join(tmp, "%d.dnm" % i)
            with open(desc, "w") as f:
                json.dump(d.json(), f)
            subprocess.run([stgen, "write", desc, dnm], check=True)
            data = open(dnm, "rb").read()
            name = hashlib.sha1(data).hexdigest()
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)
            print(name)


if __name__ == "__main__":
    main()
