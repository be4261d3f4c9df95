// Two programs and an update of the first, written by stgen, for the
// procedure searches and the update cases of the searches.
//
// prog1.dnm (iDnm 1), source files 0 src/p.c (module p, dlo 0) and 1
// src/q.c (module q, dlo 1):
//   module p procs, in table order (iSym):
//     fx (0)   f (2, lines from 10)   f(int) (4)   inl (6, proc flag 2)
//     ext (8, no lines, empty range at 0x3000)   sproc (10, static)
//     Mixed (12)   lonely (14, proc flag 6, no label)   dupfn (16)
//   module q procs: gx (0)   g(int) (2)   inl (4)   ext (6, lines)   uref (8)
//   labels: see Prog1Label
// prog2.dnm (iDnm 2), source file 0 src/p.c (module r, dlo 0):
//   module r procs: dupfn (0)   sproc (2, static)
//   labels: dupfn (link "dupfn@@"), sproc (static, file 0)
// upd.dnm: an update of prog1 whose module u replaces module p:
//   module u procs: f (0, at 0x5000)   sproc (2, static)
//   labels: f (replaces p's by name), sproc (static, module u)
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "dla_support.h"
#include "lookup_support.h"
#include "module_support.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/table/st_symtab.h"

namespace sttest {

constexpr uint32_t bit(int32_t n) { return 1u << n; }

// Stored proc flags as DbgProcRec takes them (byte and bit of the word).
constexpr uint32_t kProcStatic = 0x1;  // proc flag 0
constexpr uint32_t kProcFlag2 = 0x2;   // proc flag 2
constexpr uint32_t kProcFlag6 = 0x40;  // proc flag 6

enum Prog1Label : int32_t {
  kLabF,
  kLabFInt,
  kLabFx,
  kLabInl,
  kLabExt,
  kLabSproc,
  kLabMixed,
  kLabDupfn,
  kLabData,
  kLabUref,
  kLabNf,
  kLabGInt,
};

inline const char* const kProg1Magic = "..bof.prog..prog.dnm..00000020..00000000";

// One procedure: its begin and end symbols and its record.
inline void add_proc(DbgDescription* d, DbgProcRec p) {
  const int32_t iSym = d->sym({.use = p.use,
                               .mangled = p.mangled.empty() ? p.use : p.mangled,
                               .value = p.begin,
                               .sc = 1,
                               .st = 6,
                               .stm = 3});
  d->sym({.use = p.use, .value = p.end, .iAux = iSym, .sc = 1, .st = 8, .stm = 3});
  p.iSym = iSym;
  p.iSymMax = iSym + 2;
  d->proc(p);
}

inline bool write_module_p(const std::string& path) {
  DbgDescription d(module_magic(10), 3);
  d.file({.base = "p.c", .rel = "src/p.c", .iProc = 0, .iProcMax = 9, .iSourceFile = 0});
  add_proc(&d, {.use = "fx", .mangled = "_Z2fxv", .begin = 0x1060, .end = 0x1080});
  add_proc(&d, {.use = "f", .mangled = "_Z1fv", .begin = 0x1000, .end = 0x1040, .iLine = 10});
  add_proc(&d, {.use = "f(int)", .mangled = "_Z1fi", .begin = 0x1040, .end = 0x1060});
  add_proc(
      &d,
      {.use = "inl", .mangled = "_Z3inlv", .begin = 0x1080, .end = 0x10a0, .flags = kProcFlag2});
  add_proc(&d, {.use = "ext", .mangled = "_Z3extv", .begin = 0x3000, .end = 0x3000});
  add_proc(&d, {.use = "sproc",
                .mangled = "_ZL5sprocv",
                .begin = 0x10a0,
                .end = 0x10c0,
                .flags = kProcStatic});
  add_proc(&d, {.use = "Mixed", .mangled = "Mixed", .begin = 0x10c0, .end = 0x10e0});
  add_proc(&d, {.use = "lonely",
                .mangled = "_Z6lonelyv",
                .begin = 0x10e0,
                .end = 0x1100,
                .flags = kProcFlag6});
  add_proc(&d, {.use = "dupfn", .mangled = "dupfn", .begin = 0x1100, .end = 0x1120});
  return d.write(path);
}

inline bool write_module_q(const std::string& path) {
  DbgDescription d(module_magic(11), 3);
  d.file({.base = "q.c", .rel = "src/q.c", .iProc = 0, .iProcMax = 5, .iSourceFile = 1});
  add_proc(&d, {.use = "gx", .mangled = "_Z2gxv", .begin = 0x3200, .end = 0x3210});
  add_proc(&d, {.use = "g(int)", .mangled = "_Z1gi", .begin = 0x3210, .end = 0x3220});
  add_proc(&d, {.use = "inl", .mangled = "_Z3inlv", .begin = 0x3100, .end = 0x3120});
  add_proc(&d, {.use = "ext", .mangled = "_Z3extv", .begin = 0x3000, .end = 0x3040, .iLine = 5});
  add_proc(&d, {.use = "uref", .mangled = "uref", .begin = 0x3300, .end = 0x3320});
  return d.write(path);
}

inline bool write_module_r(const std::string& path) {
  DbgDescription d(module_magic(20), 3);
  d.file({.base = "p.c", .rel = "src/p.c", .iProc = 0, .iProcMax = 2, .iSourceFile = 0});
  add_proc(&d, {.use = "dupfn", .mangled = "dupfn", .begin = 0x7000, .end = 0x7020});
  add_proc(&d, {.use = "sproc",
                .mangled = "_ZL5sprocv",
                .begin = 0x70a0,
                .end = 0x70c0,
                .flags = kProcStatic});
  return d.write(path);
}

inline bool write_module_u(const std::string& path) {
  DbgDescription d(module_magic(30), 3);
  d.file({.base = "p.c", .rel = "src/p.c", .iProc = 0, .iProcMax = 2, .iSourceFile = 0});
  add_proc(&d, {.use = "f", .mangled = "_Z1fv", .begin = 0x5000, .end = 0x5040, .iLine = 10});
  add_proc(&d, {.use = "sproc",
                .mangled = "_ZL5sprocv",
                .begin = 0x50a0,
                .end = 0x50c0,
                .flags = kProcStatic});
  return d.write(path);
}

// prog1's .dnm; `dupfnFlags` are the flags of its dupfn label.
inline DnmDescription prog1_dnm(uint32_t dupfnFlags = bit(9)) {
  DnmDescription d;
  d.dlo({.name = "p.o", .base = "p.o", .magic = module_magic(10)});
  d.dlo({.name = "q.o", .base = "q.o", .magic = module_magic(11)});
  d.label({.use = "f",
           .mangle = "_Z1fv",
           .link = "f@@",
           .iDbg = 0,
           .iSym = 2,
           .adr = 0x1000,
           .size = 0x40});
  d.label({.use = "f(int)", .mangle = "_Z1fi", .iDbg = 0, .iSym = 4, .adr = 0x1040, .size = 0x20});
  d.label({.use = "fx", .mangle = "_Z2fxv", .iDbg = 0, .iSym = 0, .adr = 0x1060, .size = 0x20});
  d.label({.use = "inl",
           .mangle = "_Z3inlv",
           .link = "inl@@",
           .iDbg = 1,
           .iSym = 4,
           .adr = 0x3100,
           .size = 0x20});
  d.label({.use = "ext", .mangle = "_Z3extv", .iDbg = 1, .iSym = 6, .adr = 0x3000, .size = 0x40});
  d.label({.use = "sproc",
           .mangle = "_ZL5sprocv",
           .iDbg = 0,
           .iSym = 10,
           .adr = 0x10a0,
           .size = 0x20,
           .flags = bit(0),
           .iSourceFile = 0});
  d.label({.use = "Mixed", .mangle = "Mixed", .iDbg = 0, .iSym = 12, .adr = 0x10c0, .size = 0x20});
  d.label({.use = "dupfn",
           .mangle = "dupfn",
           .link = "dupfn@@",
           .iDbg = 0,
           .iSym = 16,
           .adr = 0x1100,
           .size = 0x20,
           .flags = dupfnFlags});
  d.label({.use = "dataonly",
           .mangle = "dataonly",
           .link = "dataonly@@",
           .adr = 0x8000,
           .size = 4,
           .sc = ST_SC_DATA,
           .llc = 1});
  // An undefined reference flagged for a procedure (of module q), and one
  // that is not.
  d.label({.use = "uref",
           .mangle = "uref",
           .link = "uref@@",
           .iDbg = 1,
           .iSym = 8,
           .llc = 11,
           .flags = bit(5)});
  d.label({.use = "nf", .mangle = "nf", .link = "nf@@", .llc = 11});
  d.label({.use = "g(int)", .mangle = "_Z1gi", .iDbg = 1, .iSym = 2, .adr = 0x3210, .size = 0x10});
  d.source_file({.base = "p.c", .rel = "src/p.c", .iDbg = 0, .iFile = 0});
  d.source_file({.base = "q.c", .rel = "src/q.c", .iDbg = 1, .iFile = 0});
  return d;
}

inline DnmDescription prog2_dnm() {
  DnmDescription d;
  const std::string magic = "\"..bof.prog2..prog2.dnm..00000020..00000000\"";
  d.set("magic", magic);
  d.set("origMagic", magic);
  d.dlo({.name = "r.o", .base = "r.o", .magic = module_magic(20)});
  d.label({.use = "dupfn",
           .mangle = "dupfn",
           .link = "dupfn@@",
           .iDbg = 0,
           .iSym = 0,
           .adr = 0x7000,
           .size = 0x20});
  d.label({.use = "sproc",
           .mangle = "_ZL5sprocv",
           .iDbg = 0,
           .iSym = 2,
           .adr = 0x70a0,
           .size = 0x20,
           .flags = bit(0),
           .iSourceFile = 0});
  d.source_file({.base = "p.c", .rel = "src/p.c", .iDbg = 0, .iFile = 0});
  return d;
}

inline DnmDescription update_dnm() {
  DnmDescription d;
  const std::string magic = "\"..bof.upd..upd.dnm..00000020..00000000\"";
  d.set("magic", magic);
  d.set("origMagic", magic);
  d.set("updateFlag", "1");
  d.set("updateMagic", std::string("\"") + kProg1Magic + "\"");
  d.set("updateOrigMagic", std::string("\"") + kProg1Magic + "\"");
  d.dlo({.name = "u.o",
         .base = "u.o",
         .magic = module_magic(30),
         .replaced = module_magic(10),
         .flags = bit(3)});
  d.label({.use = "f",
           .mangle = "_Z1fv",
           .link = "f@@",
           .iDbg = 0,
           .iSym = 0,
           .adr = 0x5000,
           .size = 0x40,
           .flags = bit(3)});
  d.label({.use = "sproc",
           .mangle = "_ZL5sprocv",
           .iDbg = 0,
           .iSym = 2,
           .adr = 0x50a0,
           .size = 0x20,
           .flags = bit(0),
           .iSourceFile = 0});
  d.source_file({.base = "p.c", .rel = "src/p.c", .iDbg = 0, .iFile = 0});
  return d;
}

// The files of the three programs in `dir`.
struct ProcSearchFiles {
  std::string prog1, prog2, update;
};

inline bool write_procsearch_programs(const testsupport::TempDir& dir, ProcSearchFiles* out,
                                      const DnmDescription& prog1 = prog1_dnm()) {
  const std::string p = dir.file("p.o.dbg"), q = dir.file("q.o.dbg"), r = dir.file("r.o.dbg"),
                    u = dir.file("u.o.dbg");
  if (!write_module_p(p) || !write_module_q(q) || !write_module_r(r) || !write_module_u(u))
    return false;
  out->prog1 = dir.file("prog1.dnm");
  out->prog2 = dir.file("prog2.dnm");
  out->update = dir.file("upd.dnm");
  return prog1.write_program(out->prog1, dir.file("prog1.dla"), {p, q}) &&
         prog2_dnm().write_program(out->prog2, dir.file("prog2.dla"), {r}) &&
         update_dnm().write_program(out->update, dir.file("upd.dla"), {u});
}

}  // namespace sttest
