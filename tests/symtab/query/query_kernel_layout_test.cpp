// The demux core's reading of kernel structures, end to end: a .dbg written
// by stgen is put into the ".osa" section of a small ELF by objcopy, read
// back through the special .dbg loader at the section's offset, and asked
// for a #define, structure sizes and member offsets and sizes the way the
// demux core asks.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/tables/gadr.h"
#include "support/child.h"
#include "support/files.h"
#include "support/message_log.h"
#include "symtab/query/st_query.h"
#include "symtab/symsearch_support.h"
#include "symtab/var/st_var.h"

namespace {

// Type-info words: the basic type in bits 8-14, the first qualifier in
// bits 16-19 (1: pointer to).
constexpr uint32_t kInt = 6u << 8;
constexpr uint32_t kUChar = 3u << 8;
constexpr uint32_t kULongLong = 17u << 8;
constexpr uint32_t kStruct = 12u << 8;
constexpr uint32_t kPointerToInt = kInt | 1u << 16;

// struct _UL1 { int ul_head; int* ul_next; unsigned long long ul_count; };
// struct _UL2 { int ul_kind; unsigned char ul_flags : 3 (at bit 36); };
// struct _UL3 { int ul_id; struct _UL3_inner { int in_a; int* in_b; };
//               struct _UL3_inner ul_inner; };
// each behind a typedef of the same name; #define UL_BUFFER_LABEL ul_buffer.
sttest::DbgDescription kernel_module() {
  sttest::ModuleBuilder m(0, 32);  // C; aggregates findable by name
  const int32_t tInt = m.aux(ST_AUX_TYPE_INFO, kInt);
  const int32_t tPtr = m.aux(ST_AUX_TYPE_INFO, kPointerToInt);
  const int32_t tULL = m.aux(ST_AUX_TYPE_INFO, kULongLong);
  const int32_t tBits = m.aux(ST_AUX_TYPE_INFO, kUChar);
  m.aux(ST_AUX_WIDTH, 3);
  const int32_t tInner = m.aux(ST_AUX_TYPE_INFO, kStruct);
  const int32_t innerISym = m.aux(ST_AUX_ISYM, 0);

  m.open("kernel.c", 11, 1);
  m.sym({.use = "_UL1", .sc = 11, .st = 10, .stm = 10});
  m.open("_UL1", 7, 5, 24);
  m.sym({.use = "ul_head", .value = 0, .iAux = tInt, .sc = 11, .st = 9});
  m.sym({.use = "ul_next", .value = 64, .iAux = tPtr, .sc = 11, .st = 9});
  m.sym({.use = "ul_count", .value = 128, .iAux = tULL, .sc = 11, .st = 9});
  m.close();
  m.sym({.use = "_UL2", .sc = 11, .st = 10, .stm = 10});
  m.open("_UL2", 7, 5, 8);
  m.sym({.use = "ul_kind", .value = 0, .iAux = tInt, .sc = 11, .st = 9});
  m.sym({.use = "ul_flags", .value = 36, .iAux = tBits, .sc = 8, .st = 9});
  m.close();
  m.sym({.use = "_UL3", .sc = 11, .st = 10, .stm = 10});
  m.open("_UL3", 7, 5, 24);
  m.sym({.use = "ul_id", .value = 0, .iAux = tInt, .sc = 11, .st = 9});
  const int32_t inner = m.open("_UL3_inner", 7, 5, 16);
  m.set_aux(innerISym, static_cast<uint32_t>(inner));
  m.sym({.use = "in_a", .value = 0, .iAux = tInt, .sc = 11, .st = 9});
  m.sym({.use = "in_b", .value = 64, .iAux = tPtr, .sc = 11, .st = 9});
  m.close();
  m.sym({.use = "ul_inner", .value = 64, .iAux = tInner, .sc = 11, .st = 9});
  m.close();
  m.close();

  sttest::DbgDescription d = m.description();
  d.set("addressMode", "3");  // a 64-bit target
  d.hash_define_bucket(0);
  d.hash_define("UL_BUFFER_LABEL", "ul_buffer");
  return d;
}

class KernelLayout : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STSymbolTable* table_ = nullptr;
  STDbg* dbg_ = nullptr;
  int32_t savedMode_ = 0;
  std::string elf_;

  void SetUp() override {
    savedMode_ = gadr_set_mode(3);
    const std::string osa = dir_.file("osa.dbg");
    ASSERT_TRUE(kernel_module().write(osa));
    // Any small ELF carries the section; its data label is the one the
    // #define names.
    const std::string data = dir_.file("data.bin");
    ASSERT_TRUE(testsupport::write_file(data, std::string(64, '\0')));
    const std::string base = dir_.file("base.o");
    elf_ = dir_.file("kernel.elf");
    auto b = testsupport::run_child(
        "/usr/bin/objcopy",
        {"objcopy", "-I", "binary", "-O", "elf64-x86-64", "-B", "i386:x86-64", data, base});
    ASSERT_EQ(b.exit_status, 0) << b.err;
    auto k = testsupport::run_child("/usr/bin/objcopy",
                                    {"objcopy", "--add-section", ".osa=" + osa, "--add-symbol",
                                     "ul_buffer=.data:0,global,object", base, elf_});
    ASSERT_EQ(k.exit_status, 0) << k.err;

    // The section's file offset as readelf reports it.
    auto r = testsupport::run_child("/usr/bin/readelf", {"readelf", "-S", "-W", elf_});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const size_t at = r.out.find(" .osa ");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::istringstream line(r.out.substr(at));
    std::string name, type, address, off;
    line >> name >> type >> address >> off;
    const uint64_t offset = std::stoull(off, nullptr, 16);
    ASSERT_GT(offset, 0u);

    table_ = ST_Create(nullptr, 0, nullptr, nullptr);
    ASSERT_NE(table_, nullptr);
    // The process-wide defaults are filled once, by whatever address mode
    // came first; a 64-bit target's table gets 64-bit sizes.
    STArchitectureInfo arch;
    ST_ArchitectureInfoInit64(&arch);
    ASSERT_EQ(ST_SetArchitectureInfo(table_, &arch), 0);
    testsupport::MessageLog log;
    dbg_ = ST_LoadSpecialDloFileFromOffset(table_, elf_.c_str(), 1, offset, 1);
    ASSERT_NE(dbg_, nullptr) << log.joined();
  }
  void TearDown() override {
    if (table_ != nullptr) ST_Destroy(table_);
    gadr_set_mode(savedMode_);
  }

  // The demux core's structure size: the first Block-Begin of a struct,
  // class or lambda class of that name; -1 when the search ends first.
  int32_t struct_size(const char* name, int32_t* typedefsSkipped) {
    STSymSearch search;
    *typedefsSkipped = 0;
    if (ST_StartSymSearchFromDbg(&search, dbg_) != 0) return -1;
    for (STSym* sym; (sym = ST_NextSymFromName(&search, name)) != nullptr;) {
      if (sym->st == 7 && (sym->stm == 5 || sym->stm == 6 || sym->stm == 20))
        return static_cast<int32_t>(sym->value);
      if (sym->st == 10) ++*typedefsSkipped;
    }
    return -1;
  }

  // Byte offset and size of a member symbol, as the demux core takes them.
  static void offset_and_size(STSym* member, int64_t* offset, int64_t* size) {
    STVar var;
    ASSERT_EQ(ST_VarFromSym(&var, nullptr, member, 1, 1), 0);
    *offset = static_cast<int64_t>(member->value / 8);
    *size = ST_ByteSizeFromVar(&var, 1);
  }
};

TEST_F(KernelLayout, DefineAndDataLabel) {
  const STDbgHashDefine* define = STDbg_HashDefineFromName(dbg_, "UL_BUFFER_LABEL");
  ASSERT_NE(define, nullptr);
  EXPECT_STREQ(ST_ValueFromHashDefine(define), "ul_buffer");
  // The label the #define names is in the ELF's symbol table.
  auto nm = testsupport::run_child("/usr/bin/nm", {"nm", elf_});
  ASSERT_EQ(nm.exit_status, 0) << nm.err;
  EXPECT_NE(nm.out.find(" D ul_buffer\n"), std::string::npos) << nm.out;
}

TEST_F(KernelLayout, StructureSizesSkipTheTypedefs) {
  struct Case {
    const char* name;
    int32_t size;
  };
  // A structure defined inside another is not at the top level: the search
  // steps over it.
  for (const Case& c : {Case{"_UL1", 24}, Case{"_UL2", 8}, Case{"_UL3", 24}, Case{"_UL3_inner", -1},
                        Case{"_UL4", -1}}) {
    int32_t typedefs = 0;
    EXPECT_EQ(struct_size(c.name, &typedefs), c.size) << c.name;
    EXPECT_EQ(typedefs, c.size > 0 ? 1 : 0) << c.name;
  }
}

TEST_F(KernelLayout, MemberOffsetsAndSizes) {
  struct Case {
    const char* type;
    const char* member;
    int64_t offset, size;  // offset -1: not found
  };
  const Case cases[] = {
      {"_UL1", "ul_head", 0, 4},
      {"_UL1", "ul_next", 8, 8},  // a pointer of a 64-bit target
      {"_UL1", "ul_count", 16, 8},
      {"_UL1", "ul_missing", -1, 0},
      {"_UL2", "ul_kind", 0, 4},
      {"_UL2", "ul_flags", 4, 1},  // bit 36: the byte that holds its first bit
      {"_UL3", "ul_id", 0, 4},
      // The lookup reads the nested definition as part of _UL3 and stops at
      // its end: its members answer with their offsets inside _UL3_inner,
      // and the member declared after it is not found.
      {"_UL3", "in_a", 0, 4},
      {"_UL3", "in_b", 8, 8},
      {"_UL3", "ul_inner", -1, 0},
      {"_UL3_inner", "in_b", 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "." + c.member);
    STSym* member = STDbg_MemberSymFromTypeNameAndMemberName(dbg_, c.type, c.member);
    if (c.offset < 0) {
      EXPECT_EQ(member, nullptr);
      continue;
    }
    ASSERT_NE(member, nullptr);
    int64_t offset = -1, size = -1;
    offset_and_size(member, &offset, &size);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(size, c.size);
  }

  // The member cursor steps over the nested definition and finds the
  // member after it.
  STSym* ul3 = ST_SymFromNameInDbg(dbg_, "_UL3");
  ASSERT_NE(ul3, nullptr);
  ASSERT_EQ(ul3->st, 10);  // the typedef comes first
  int32_t typedefs = 0;
  ASSERT_EQ(struct_size("_UL3", &typedefs), 24);
  STSymSearch search;
  ASSERT_EQ(ST_StartSymSearchFromDbg(&search, dbg_), 0);
  STSym* type = nullptr;
  while ((type = ST_NextSymFromName(&search, "_UL3")) != nullptr && type->st != 7) {
  }
  ASSERT_NE(type, nullptr);
  STSym* inner = ST_MemberSymFromSymAndName(type, "ul_inner");
  ASSERT_NE(inner, nullptr);
  int64_t offset = -1, size = -1;
  offset_and_size(inner, &offset, &size);
  EXPECT_EQ(offset, 8);
  EXPECT_EQ(size, 16);
}

}  // namespace
