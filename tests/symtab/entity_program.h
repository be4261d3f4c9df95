// A two-module C++ program written by stgen and attached to a symbol table:
// the fixture of the language, stack-frame and symbol/link-label tests.
//
// Module a.o (dlo 0, .dbg flag bit 5 set, Frames flag clear):
//   syms  0 f (proc, 0x1000)   1 x (param)   2 end f
//         3 g (proc, 0x1040)   4 y (local)   5 end g
//         6 shared (extern, 0x8000, link "shared")   7 counter (static, 0x8100)
//         8 T (typedef)   9 S (struct begin, size 8)   10 m (member)   11 end S
//        12 h (optimized-away proc)   13 end h   14 decl (proc declaration)
//        15 K (constant)   16 f::T (typedef)   17 hidden (static, 0x8200)
//        18 other (extern, 0x8300, link "k_data")   19 st2 (static, 0x8400)
//        20 dup (static, 0x8500)
//   procs f [0x1000, 0x1040) with two line stabs and frame 0; g [0x1040,
//         0x1060) without line stabs; h (inline, optimized away)
//   stack frames: f at offsets 4, 8, 0x20; g at offset 4
// Module b.o (dlo 1, flag word 0, Frames flag set):
//   syms  0 k (proc, 0x2000)   1 end k   2 shared (extern, 0x8000)   3 T
//         4 k_data (extern, 0x9000)   5 S (struct begin)   6 end S
//         7 dup (static, 0x9100)
//   procs k [0x2000, 0x2020) with frame 0 and one stack frame at offset 0
// .dnm labels (index: names, module/symbol):
//   0 f/_Z1fv a:0   1 g/_Z1gv a:3   2 k/_Z1kv b:0   3 shared a:6 (link name)
//   4 counter a:7 (static)   5 h/_Z1hv Undefined, no module
//   6 decl/_Z4declv Undefined, no module   7 hidden/hidden_v2 a:17
//   8 k_data b:4 (link name)   9 other a:18   10 st2/st2x a:19
//   11 dup a:20   12 dup b:7   13 counter b, no symbol (static)
// "Static Labels" holds labels 0-4 and 8-10.
// Source files of the .dnm: a.cc (C++) and util.c (C).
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

enum : int32_t {
  kA_f = 0,
  kA_x = 1,
  kA_g = 3,
  kA_y = 4,
  kA_shared = 6,
  kA_counter = 7,
  kA_T = 8,
  kA_S = 9,
  kA_m = 10,
  kA_h = 12,
  kA_decl = 14,
  kA_K = 15,
  kA_fT = 16,
  kA_hidden = 17,
  kA_other = 18,
  kA_st2 = 19,
  kA_dup = 20,
  kB_k = 0,
  kB_shared = 2,
  kB_T = 3,
  kB_k_data = 4,
  kB_S = 5,
  kB_dup = 7,
};

inline bool write_module_a(const std::string& path) {
  DbgDescription d(module_magic(0), 3);
  d.set("producerProperties", "32");
  d.directory(STDBG_FRAMES, 1, 0);
  d.file({.base = "a.cc", .rel = "src/a.cc", .iProc = 0, .iProcMax = 3, .language = 3});
  d.sym({.use = "f", .mangled = "_Z1fv", .value = 0x1000, .sc = 1, .st = 6, .stm = 3});
  d.sym({.use = "x", .mangled = "x", .value = 0, .sc = 2, .st = 3});
  d.sym({.use = "f", .value = 0x1040, .iAux = 0, .sc = 1, .st = 8, .stm = 3});
  d.sym({.use = "g", .mangled = "_Z1gv", .value = 0x1040, .sc = 1, .st = 6, .stm = 3});
  d.sym({.use = "y", .mangled = "y", .value = 0, .sc = 2, .st = 4});
  d.sym({.use = "g", .value = 0x1060, .iAux = 3, .sc = 1, .st = 8, .stm = 3});
  d.sym(
      {.use = "shared", .mangled = "shared", .link = "shared", .value = 0x8000, .sc = 2, .st = 1});
  d.sym({.use = "counter", .mangled = "counter", .value = 0x8100, .sc = 2, .st = 2});
  d.sym({.use = "T", .mangled = "T", .sc = 11, .st = 10});
  d.sym({.use = "S", .mangled = "S", .value = 8, .iAux = 12, .sc = 11, .st = 7, .stm = 5});
  d.sym({.use = "m", .mangled = "m", .sc = 11, .st = 9});
  d.sym({.use = "S", .iAux = 9, .sc = 11, .st = 8, .stm = 5});
  d.sym({.use = "h", .mangled = "_Z1hv", .sc = 20, .st = 6, .stm = 3});
  d.sym({.use = "h", .iAux = 12, .sc = 20, .st = 8, .stm = 3});
  d.sym({.use = "decl", .mangled = "_Z4declv", .sc = 1, .st = 35});
  d.sym({.use = "K", .mangled = "K", .value = 3, .sc = 11, .st = 36});
  d.sym({.use = "f::T", .mangled = "f::T", .sc = 11, .st = 10});
  d.sym({.use = "hidden", .mangled = "hidden", .value = 0x8200, .sc = 2, .st = 2});
  d.sym({.use = "other", .mangled = "other", .link = "k_data", .value = 0x8300, .sc = 2, .st = 1});
  d.sym({.use = "st2", .mangled = "st2", .value = 0x8400, .sc = 2, .st = 2});
  d.sym({.use = "dup", .mangled = "dup", .value = 0x8500, .sc = 2, .st = 2});
  d.line_stab(10, 0);
  d.line_stab(11, 4);
  d.frame();
  d.proc({.use = "f",
          .mangled = "_Z1fv",
          .begin = 0x1000,
          .end = 0x1040,
          .iSym = kA_f,
          .iSymMax = 3,
          .iLineStab = 0,
          .iLineStabMax = 2,
          .iFrameInfo = 0});
  d.proc(
      {.use = "g", .mangled = "_Z1gv", .begin = 0x1040, .end = 0x1060, .iSym = kA_g, .iSymMax = 6});
  // Stored flag bit 2 (inline) sits in bit 1 of the first byte.
  d.proc({.use = "h", .mangled = "_Z1hv", .iSym = kA_h, .iSymMax = 14, .flags = 0x2});
  d.stack_frame({.offset = 4, .iSym = kA_f});
  d.stack_frame({.offset = 8, .iSym = kA_f});
  d.stack_frame({.offset = 0x20, .iSym = kA_f});
  d.stack_frame({.offset = 4, .iSym = kA_g});
  return d.write(path);
}

inline bool write_module_b(const std::string& path) {
  DbgDescription d(module_magic(1), 3);
  d.directory(STDBG_FRAMES, 1, 1);
  d.file({.base = "b.cc", .rel = "src/b.cc", .iProc = 0, .iProcMax = 1, .language = 3});
  d.sym({.use = "k", .mangled = "_Z1kv", .value = 0x2000, .sc = 1, .st = 6, .stm = 3});
  d.sym({.use = "k", .value = 0x2020, .iAux = 0, .sc = 1, .st = 8, .stm = 3});
  d.sym(
      {.use = "shared", .mangled = "shared", .link = "shared", .value = 0x8000, .sc = 2, .st = 1});
  d.sym({.use = "T", .mangled = "T", .sc = 11, .st = 10});
  d.sym(
      {.use = "k_data", .mangled = "k_data", .link = "k_data", .value = 0x9000, .sc = 2, .st = 1});
  d.sym({.use = "S", .mangled = "S", .value = 8, .iAux = 7, .sc = 11, .st = 7, .stm = 5});
  d.sym({.use = "S", .iAux = 5, .sc = 11, .st = 8, .stm = 5});
  d.sym({.use = "dup", .mangled = "dup", .value = 0x9100, .sc = 2, .st = 2});
  d.frame();
  d.proc({.use = "k",
          .mangled = "_Z1kv",
          .begin = 0x2000,
          .end = 0x2020,
          .iSym = kB_k,
          .iSymMax = 2,
          .iFrameInfo = 0});
  d.stack_frame({.offset = 0, .iSym = kB_k});
  return d.write(path);
}

// The program's .dnm description (dlo 0 language `languageA`, flags
// `flagsA`).
inline DnmDescription entity_dnm(int32_t languageA = 3, uint32_t flagsA = 0) {
  DnmDescription d;
  d.dlo({.name = "a.o",
         .base = "a.o",
         .magic = module_magic(0),
         .language = languageA,
         .flags = flagsA});
  d.dlo({.name = "b.o", .base = "b.o", .magic = module_magic(1), .language = 3});
  d.label({.use = "f", .mangle = "_Z1fv", .iDbg = 0, .iSym = kA_f, .adr = 0x1000, .size = 0x40});
  d.label({.use = "g", .mangle = "_Z1gv", .iDbg = 0, .iSym = kA_g, .adr = 0x1040, .size = 0x20});
  d.label({.use = "k", .mangle = "_Z1kv", .iDbg = 1, .iSym = kB_k, .adr = 0x2000, .size = 0x20});
  d.label({.use = "shared",
           .mangle = "shared",
           .link = "shared",
           .iDbg = 0,
           .iSym = kA_shared,
           .adr = 0x8000,
           .size = 4,
           .sc = ST_SC_DATA,
           .llc = 1});
  d.label({.use = "counter",
           .mangle = "counter",
           .iDbg = 0,
           .iSym = kA_counter,
           .adr = 0x8100,
           .size = 4,
           .sc = ST_SC_DATA,
           .llc = 1,
           .flags = 1});
  d.label({.use = "h", .mangle = "_Z1hv", .llc = 11});
  d.label({.use = "decl", .mangle = "_Z4declv", .llc = 11});
  d.label({.use = "hidden",
           .mangle = "hidden_v2",
           .iDbg = 0,
           .iSym = kA_hidden,
           .adr = 0x8200,
           .size = 4,
           .sc = ST_SC_DATA,
           .llc = 1});
  d.label({.use = "k_data",
           .mangle = "k_data",
           .link = "k_data",
           .iDbg = 1,
           .iSym = kB_k_data,
           .adr = 0x9000,
           .size = 4,
           .sc = ST_SC_DATA,
           .llc = 1});
  d.label({.use = "other",
           .mangle = "other",
           .iDbg = 0,
           .iSym = kA_other,
           .adr = 0x8300,
           .size = 4,
           .sc = ST_SC_DATA,
           .llc = 1});
  d.label({.use = "st2",
           .mangle = "st2x",
           .iDbg = 0,
           .iSym = kA_st2,
           .adr = 0x8400,
           .size = 4,
           .sc = ST_SC_DATA,
           .llc = 1});
  d.label({.use = "dup",
           .mangle = "dup",
           .iDbg = 0,
           .iSym = kA_dup,
           .adr = 0x8500,
           .size = 4,
           .sc = ST_SC_DATA,
           .llc = 1});
  d.label({.use = "dup",
           .mangle = "dup",
           .iDbg = 1,
           .iSym = kB_dup,
           .adr = 0x9100,
           .size = 4,
           .sc = ST_SC_DATA,
           .llc = 1});
  d.label({.use = "counter",
           .mangle = "counter",
           .iDbg = 1,
           .adr = 0x9200,
           .size = 4,
           .sc = ST_SC_DATA,
           .llc = 1,
           .flags = 1});
  // In (iDbg, iSym) order, without labels 7 and 11 to 13.
  d.values(STDNM_STATIC_LABELS, {0, 1, 3, 4, 9, 10, 2, 8});
  d.source_file({.base = "a.cc", .rel = "src/a.cc", .iDbg = 0, .iFile = 0, .language = 3});
  d.source_file({.base = "util.c", .rel = "src/util.c", .language = 0});
  return d;
}

// The program in `dir`, attached to a new table; null (with a test
// failure) when a file cannot be written or read.
inline STSymbolTable* entity_program(const testsupport::TempDir& dir,
                                     const DnmDescription& dnm = entity_dnm()) {
  const std::string a = dir.file("a.o.dbg"), b = dir.file("b.o.dbg");
  if (!write_module_a(a) || !write_module_b(b)) return nullptr;
  const std::string path = dir.file("prog.dnm");
  if (!dnm.write_program(path, dir.file("prog.dla"), {a, b})) return nullptr;
  STSymbolTable* table = ST_Create(nullptr, 0, nullptr, path.c_str());
  EXPECT_NE(table, nullptr);
  return table;
}

// Module k of the program's .dnm, loaded for good.
inline STDbg* entity_module(STSymbolTable* table, int32_t k) {
  STDnm* dnm = ST_DnmFromIDnm(table, 1);
  if (dnm == nullptr) return nullptr;
  return ST_DbgFromDloFile(STDnm_DloFileFromIDloFile(dnm, k));
}

}  // namespace sttest
