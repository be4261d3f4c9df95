#!/usr/bin/env python3
"""Turns the x86 opcode row file into the decoder's table source.

Usage: gen_x86_tables.py ROWS.txt OUT_DIR

Writes OUT_DIR/x86_mnemonics.h (one identity per mnemonic family, the
invalid identity first, and the identity names) and OUT_DIR/x86_tables.cpp
(every opcode table as an array of OpcodeRow, the VEX candidate layers,
the named single rows and a directory of tables with their row counts).
Rows a table does not list are invalid rows.  Each table must have exactly
its declared number of rows after filling, every NEXT must name a table, no
index may be given twice and no VEX opcode may have more than four
candidates.
"""
import re
import sys

CONDITIONS = ["o", "no", "b", "ae", "e", "ne", "be", "a", "s", "ns", "p", "np", "l", "ge", "le", "g"]
FLAG_BITS = {
    "S": 0x1, "D": 0x2, "F": 0x4, "C": 0x8, "Q": 0x10,
    "m1": 0x20, "m2": 0x40, "x1": 0x80, "x2": 0x100, "P": 0x200,
    "x3": 0x800, "x4": 0x1000, "y1": 0x2000, "y2": 0x4000, "y3": 0x8000, "y4": 0x10000,
    "L0": 0x200000, "L1": 0x400000, "W0": 0x800000, "W1": 0x1000000,
}
MORE_CANDIDATES = 1 << 28
# Encoding requirements the rows carry beside their flags.
REQUIRE_BITS = {"N66": 0x1, "Nmem": 0x2, "Nreg": 0x4, "Npfx": 0x8, "Nnorep": 0x10,
                "N!66": 0x20, "N!f2": 0x40, "N!f3": 0x80}
VEX_LAYERS = 4
IDENT = re.compile(r"[a-z_][a-z0-9_]*$")


def fail(lineno, text):
    raise SystemExit("x86 rows, line %d: %s" % (lineno, text))


def parse_flags(lineno, text):
    if text == "-":
        return 0
    value = 0
    for tok in text.split(","):
        if tok in REQUIRE_BITS:
            continue
        if tok in FLAG_BITS:
            value |= FLAG_BITS[tok]
        elif re.fullmatch(r"map[1-3]", tok):
            value |= int(tok[3]) << 17
        elif re.fullmatch(r"pp[0-3]", tok):
            value |= int(tok[2]) << 19
        elif re.fullmatch(r"reg[1-7]", tok):
            value |= int(tok[3]) << 25
        else:
            fail(lineno, "unknown flag %r" % tok)
    return value


def parse_require(text):
    return sum(REQUIRE_BITS[t] for t in text.split(",") if t in REQUIRE_BITS)


def read_rows(path):
    tables = {}   # name -> (size, {index: row})
    order = []
    vex = {}      # opcode -> [rows]
    specials = []
    current = None
    for lineno, line in enumerate(open(path, encoding="ascii"), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        f = line.split()
        if f[0] == "table":
            name, size = f[1], int(f[2])
            if name in tables:
                fail(lineno, "table %s given twice" % name)
            tables[name] = (size, {})
            order.append(name)
            current = name
            continue
        if f[0] == "special":
            if len(f) != 6:
                fail(lineno, "special rows have KEY IDENTITY TEXT FORM FLAGS")
            key, ident, text, form, flags = f[1:]
            specials.append((key, dict(ident=ident, text=text, next=None, form=int(form),
                                       flags=parse_flags(lineno, flags),
                                       require=parse_require(flags))))
            continue
        if current is None or len(f) != 6:
            fail(lineno, "a row has INDEX IDENTITY TEXT NEXT FORM FLAGS inside a table")
        index, ident, text, nxt, form, flags = f
        if not IDENT.match(ident):
            fail(lineno, "bad identity %r" % ident)
        lo, _, hi = index.partition("-")
        lo = int(lo, 16)
        hi = int(hi, 16) if hi else lo
        text = ident if text == "=" else text
        for i in range(lo, hi + 1):
            t = text
            if "{cc}" in t:
                if hi - lo != 15:
                    fail(lineno, "a {cc} range has 16 rows")
                t = t.replace("{cc}", CONDITIONS[i - lo])
            row = dict(ident=ident, text=t, next=None if nxt == "-" else nxt, form=int(form),
                       flags=parse_flags(lineno, flags), require=parse_require(flags),
                       line=lineno)
            if current == "vex":
                vex.setdefault(i, []).append(row)
                continue
            size, rows = tables[current]
            if i >= size:
                fail(lineno, "index %x outside table %s" % (i, current))
            if i in rows:
                fail(lineno, "index %x of %s given twice" % (i, current))
            rows[i] = row
    vex_size, _ = tables.pop("vex")
    order.remove("vex")
    for op, cands in vex.items():
        if len(cands) > VEX_LAYERS:
            raise SystemExit("VEX opcode %02x has %d candidates" % (op, len(cands)))
    for name in order:
        for row in tables[name][1].values():
            if row["next"] is not None and row["next"] not in tables:
                fail(row["line"], "unknown sub-table %s" % row["next"])
    return tables, order, vex, vex_size, specials


def c_row(row, idents):
    if row is None:
        return '{X86_MN_INVALID, "(bad)", nullptr, 0, 0, 0}'
    nxt = "x86_tab_%s" % row["next"] if row["next"] else "nullptr"
    if row["next"] and row["form"] == 0:
        # A pure link: the row reached through it gives the identity.
        return '{X86_MN_INVALID, "%s", %s, 0, 0x%x, 0}' % (row["ident"], nxt, row["flags"])
    return '{X86_MN_%s, "%s", %s, %d, 0x%x, 0x%x}' % (row["ident"], row["text"], nxt, row["form"],
                                                       row["flags"], row["require"])


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    tables, order, vex, vex_size, specials = read_rows(sys.argv[1])
    out = sys.argv[2]
    idents = set()
    for name in order:
        for row in tables[name][1].values():
            if row["form"] != 0 or row["next"] is None:
                idents.add(row["ident"])
    for cands in vex.values():
        idents.update(r["ident"] for r in cands)
    idents.update(r["ident"] for _, r in specials)
    idents = sorted(idents)

    with open(out + "/x86_mnemonics.h", "w") as h:
        h.write("// Generated by tools/gen_x86_tables.py from tools/x86/x86_opcodes.txt; do not edit.\n")
        h.write("// Mnemonic identities of the x86 decoder: one per mnemonic family.\n")
        h.write("#pragma once\n#include <cstdint>\n\n")
        h.write("enum X86Mnemonic : int32_t {\n  X86_MN_INVALID = 0,\n")
        for i, ident in enumerate(idents, 1):
            h.write("  X86_MN_%s = %d,\n" % (ident, i))
        h.write("  X86_MN_COUNT = %d,\n};\n\n" % (len(idents) + 1))
        h.write("// Identity names, indexed by identity (\"invalid\" first).\n")
        h.write("extern const char* const x86_mnemonicNames[X86_MN_COUNT];\n")

    with open(out + "/x86_tables.cpp", "w") as c:
        c.write("// Generated by tools/gen_x86_tables.py from tools/x86/x86_opcodes.txt; do not edit.\n")
        c.write('#include "arch/x86_tables.h"\n\n')
        c.write("const char* const x86_mnemonicNames[X86_MN_COUNT] = {\n  \"invalid\",\n")
        for ident in idents:
            c.write('  "%s",\n' % ident)
        c.write("};\n\n")
        for name in order:
            c.write("extern const OpcodeRow x86_tab_%s[%d];\n" % (name, tables[name][0]))
        c.write("\n")
        for name in order:
            size, rows = tables[name]
            c.write("const OpcodeRow x86_tab_%s[%d] = {\n" % (name, size))
            for i in range(size):
                c.write("  /* %02x */ %s,\n" % (i, c_row(rows.get(i), idents)))
            c.write("};\n\n")
        for layer in range(VEX_LAYERS):
            c.write("const OpcodeRow x86_tab_vex%d[%d] = {\n" % (layer + 1, vex_size))
            for op in range(vex_size):
                cands = vex.get(op, [])
                row = dict(cands[layer]) if layer < len(cands) else None
                if row is not None and layer + 1 < len(cands):
                    row["flags"] |= MORE_CANDIDATES
                c.write("  /* %02x */ %s,\n" % (op, c_row(row, idents)))
            c.write("};\n\n")
        for key, row in specials:
            c.write("const OpcodeRow x86_row_%s = %s;\n" % (key, c_row(row, idents)))
        c.write("\nconst X86TableInfo x86_tableInfo[] = {\n")
        for name in order:
            c.write('  {"%s", x86_tab_%s, %d},\n' % (name, name, tables[name][0]))
        for layer in range(VEX_LAYERS):
            c.write('  {"vex%d", x86_tab_vex%d, %d},\n' % (layer + 1, layer + 1, vex_size))
        c.write("};\nconst int32_t x86_tableCount = %d;\n" % (len(order) + VEX_LAYERS))

    with open(out + "/x86_tables.h", "w") as h:
        h.write("// Generated by tools/gen_x86_tables.py from tools/x86/x86_opcodes.txt; do not edit.\n")
        h.write("// The x86 decoder's opcode tables.\n")
        h.write("#pragma once\n#include \"arch/x86_decoder.h\"\n\n")
        for name in order:
            h.write("extern const OpcodeRow x86_tab_%s[%d];\n" % (name, tables[name][0]))
        for layer in range(VEX_LAYERS):
            h.write("extern const OpcodeRow x86_tab_vex%d[%d];\n" % (layer + 1, vex_size))
        h.write("\n")
        for key, _ in specials:
            h.write("extern const OpcodeRow x86_row_%s;\n" % key)
        h.write("\n// Every table with its row count, for checks and tools.\n")
        h.write("struct X86TableInfo {\n  const char* name;\n  const OpcodeRow* rows;\n  int32_t count;\n};\n")
        h.write("extern const X86TableInfo x86_tableInfo[];\nextern const int32_t x86_tableCount;\n")


if __name__ == "__main__":
    main()
