// Structure member layouts against the compiler's: the committed oracle
// (tests/symtab/data/layout_oracle.json, made by tools/gen_layout_oracle.py
// from gcc's DWARF) is written into a module's .dbg, and every member is
// read back the way the demux core reads one: a zero-filled descriptor,
// ST_VarFromSym(var, NULL, member, 1, 1), the offset from the value in bits
// and the size from ST_ByteSizeFromVar(var, 1).
//
// Rows where the descriptor differs from C by design:
// - a bit field has the size of its declared basic type (C has none);
// - an array without bounds has the size of an address (C gives 0).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/tables/gadr.h"
#include "support/child.h"
#include "support/files.h"
#include "support/message_log.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dla_support.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/lookup_support.h"
#include "symtab/module_support.h"
#include "symtab/table/st_symtab.h"
#include "symtab/var/st_var.h"
#include "util/json/json.h"

namespace {

// One member as the oracle records it. name, type, ptr, dims, bits and offsetBits go into the
// written .dbg; bounds, typeSize, bits and offsetBits are what the test expects back. bounds holds
// low and high per dimension, outermost first, with no high for a dimension without bounds.
struct OracleMember {
  std::string name, type;
  int32_t ptr = 0;
  std::vector<std::optional<int64_t>> dims;  // outermost first; none = no bounds
  int32_t bits = 0;                          // declared bit-field width
  int64_t offsetBits = 0, typeSize = 0;
  std::vector<std::pair<int64_t, std::optional<int64_t>>> bounds;
};

// kind decides which fields are used: an enum has size and values, a typedef has type, ptr and
// dims, and anything else is taken as a struct or union with size and members.
struct OracleDecl {
  std::string kind, name, type;
  int32_t ptr = 0;
  std::vector<std::optional<int64_t>> dims;
  int64_t size = 0;
  std::vector<std::pair<std::string, int64_t>> values;
  std::vector<OracleMember> members;
};

struct Oracle {
  int64_t pointerSize = 0;
  std::vector<OracleDecl> decls;
};

// The lookup's result is ignored: v starts as the fallback, so a lookup that stores nothing yields
// the fallback.
int64_t int_of(const JsonValue* object, const char* name, int64_t fallback = 0) {
  int64_t v = fallback;
  json_object_get_int64(object, name, &v);
  return v;
}

std::string text_of(const JsonValue* object, const char* name) {
  const char* t = nullptr;
  return json_object_get_string(object, name, &t) && t != nullptr ? t : "";
}

// An absent "dims" gives an empty list, meaning not an array. An entry that is not an integer
// still counts as a dimension, but one without bounds.
std::vector<std::optional<int64_t>> dims_of(const JsonValue* object) {
  std::vector<std::optional<int64_t>> out;
  JsonValue* dims = nullptr;
  if (!json_object_get(object, "dims", &dims)) return out;
  for (uint32_t i = 0; i < dims->count; ++i) {
    const JsonValue* d = dims->payload.items[i];
    out.push_back(d->kind == JSON_INT ? std::optional<int64_t>(d->payload.integer) : std::nullopt);
  }
  return out;
}

// gtest's ASSERT macros need a function returning void, so a parse failure is recorded with EXPECT
// and an empty Oracle is returned. Its pointerSize of 0 then stops the test at its first
// assertion.
Oracle load_oracle() {
  Oracle oracle;
  const std::string text = testsupport::read_file(std::string(VANTREL_SOURCE_DIR) +
                                                  "/tests/symtab/data/layout_oracle.json");
  UTString error;
  JsonValue* root = json_parse_text(text.c_str(), &error);
  EXPECT_NE(root, nullptr) << error.c_str();
  if (root == nullptr) return oracle;
  oracle.pointerSize = int_of(root, "pointerSize");
  JsonValue* decls = nullptr;
  json_object_get(root, "decls", &decls);
  for (uint32_t i = 0; decls != nullptr && i < decls->count; ++i) {
    const JsonValue* d = decls->payload.items[i];
    OracleDecl decl;
    decl.kind = text_of(d, "kind");
    decl.name = text_of(d, "name");
    decl.type = text_of(d, "type");
    decl.ptr = static_cast<int32_t>(int_of(d, "ptr"));
    decl.dims = dims_of(d);
    decl.size = int_of(d, "size");
    JsonValue* list = nullptr;
    // Each value is a two-item array read by position: the name, then the integer.
    if (json_object_get(d, "values", &list))
      for (uint32_t k = 0; k < list->count; ++k)
        decl.values.emplace_back(list->payload.items[k]->payload.items[0]->payload.text,
                                 list->payload.items[k]->payload.items[1]->payload.integer);
    if (json_object_get(d, "members", &list))
      for (uint32_t k = 0; k < list->count; ++k) {
        const JsonValue* m = list->payload.items[k];
        OracleMember member;
        member.name = text_of(m, "name");
        member.type = text_of(m, "type");
        member.ptr = static_cast<int32_t>(int_of(m, "ptr"));
        member.dims = dims_of(m);
        member.bits = static_cast<int32_t>(int_of(m, "bits"));
        member.offsetBits = int_of(m, "offsetBits");
        member.typeSize = int_of(m, "typeSize");
        JsonValue* bounds = nullptr;
        if (json_object_get(m, "bounds", &bounds))
          for (uint32_t b = 0; b < bounds->count; ++b) {
            const JsonValue* pair = bounds->payload.items[b];
            const JsonValue* high = pair->payload.items[1];
            // A high bound that is not an integer marks a dimension without bounds; the low bound
            // is read as an integer either way.
            member.bounds.emplace_back(pair->payload.items[0]->payload.integer,
                                       high->kind == JSON_INT
                                           ? std::optional<int64_t>(high->payload.integer)
                                           : std::nullopt);
          }
        decl.members.push_back(member);
      }
    oracle.decls.push_back(decl);
  }
  // The tree can go now because every string taken from it was copied into a std::string.
  json_free(root);
  return oracle;
}

// The basic types of the C scalars on the oracle's target (x86-64, plain
// char signed).
const std::map<std::string, int32_t>& scalar_bts() {
  // Keys must match the oracle's spelling exactly. base_of treats a name missing here as a
  // typedef, so a new scalar has to be added to this table.
  static const std::map<std::string, int32_t> bts = {
      {"char", ST_BT_CHAR},
      {"signed char", 31},
      {"unsigned char", ST_BT_UCHAR},
      {"short", ST_BT_SHORT},
      {"unsigned short", ST_BT_USHORT},
      {"int", ST_BT_INT},
      {"unsigned int", ST_BT_UINT},
      {"long", ST_BT_LONG},
      {"unsigned long", ST_BT_ULONG},
      {"long long", ST_BT_LONG_LONG},
      {"unsigned long long", ST_BT_ULONG_LONG},
      {"float", ST_BT_FLOAT},
      {"double", ST_BT_DOUBLE},
      {"long double", ST_BT_LDOUBLE},
      {"void", ST_BT_VOID},
  };
  return bts;
}

// Writes the oracle's declarations as one C module: each enum, struct and
// union a Block-Begin with its members (or values) and a Block-End, each
// typedef one symbol; members and typedefs carry a type chain in the aux
// table. Remembers the symbol index of every member.
class LayoutModule {
 public:
  // Declarations are written in oracle order, and type_chain can only refer to symbols already
  // registered in the maps. A typedef must therefore come before its first use.
  explicit LayoutModule(const Oracle& oracle) : d_(sttest::module_magic(0), ST_LC_C) {
    for (const OracleDecl& decl : oracle.decls) {
      if (decl.kind == "enum") {
        const int32_t begin = next_sym_;
        enums_[decl.name] = begin;
        // The end symbol's index is worked out before the values are written, because the begin
        // symbol must already point past it. With begin 10 and 3 values, the values take 11 to 13,
        // end is 14 and iAux is 15. The end symbol's iAux points back to 10.
        const int32_t end = begin + static_cast<int32_t>(decl.values.size()) + 1;
        sym({.use = decl.name,
             .mangled = decl.name,
             .value = static_cast<uint64_t>(decl.size),
             .iAux = end + 1,
             .sc = 11,
             .st = 7,
             .stm = 8});
        for (const auto& [name, value] : decl.values)
          sym({.use = name,
               .mangled = name,
               .value = static_cast<uint64_t>(value),
               .iAux = 0,
               .sc = 11,
               .st = 9,
               .stm = 9});
        sym({.use = decl.name, .iAux = begin, .sc = 11, .st = 8, .stm = 8});
      } else if (decl.kind == "typedef") {
        // type_chain adds only aux entries, so next_sym_ is still the index the typedef symbol is
        // about to get.
        const int32_t chain = type_chain(decl.type, decl.ptr, decl.dims, 0);
        typedefs_[decl.name] = next_sym_;
        sym({.use = decl.name, .mangled = decl.name, .iAux = chain, .sc = 11, .st = 10});
      } else {
        const int32_t stm = decl.kind == "union" ? 7 : 5;
        // Registered before its members are written, so that a member pointing to its own
        // aggregate finds the symbol.
        const int32_t begin = next_sym_;
        (decl.kind == "union" ? unions_ : structs_)[decl.name] = begin;
        const int32_t end = begin + static_cast<int32_t>(decl.members.size()) + 1;
        sym({.use = decl.name,
             .mangled = decl.name,
             .value = static_cast<uint64_t>(decl.size),
             .iAux = end + 1,
             .sc = 11,
             .st = 7,
             .stm = stm});
        for (const OracleMember& m : decl.members) {
          const int32_t chain = type_chain(m.type, m.ptr, m.dims, m.bits, m.offsetBits);
          // Recorded before sym() advances next_sym_. The aggregate's name is part of the key
          // because different aggregates may have members of the same name.
          members_[decl.name + "." + m.name] = next_sym_;
          sym({.use = m.name,
               .mangled = m.name,
               .value = static_cast<uint64_t>(m.offsetBits),
               .iAux = chain,
               .sc = 11,
               .st = 9});
        }
        sym({.use = decl.name, .iAux = begin, .sc = 11, .st = 8, .stm = stm});
      }
    }
    d_.file({.base = "layout.c", .rel = "layout.c", .language = ST_LC_C});
  }

  bool write(const std::string& path) const { return d_.write(path); }
  // Gives the symbol index noted while the module was built, or -1 for a pair that was never
  // written.
  int32_t member(const std::string& aggregate, const std::string& name) const {
    auto it = members_.find(aggregate + "." + name);
    return it != members_.end() ? it->second : -1;
  }

 private:
  // Every symbol has to be added through here. next_sym_ mirrors the position in d_, and a direct
  // d_.sym call would shift all later indices in the maps and in iAux.
  void sym(const sttest::DbgSymRec& s) {
    d_.sym(s);
    ++next_sym_;
  }

  // The basic type of a type name and the symbol that defines it (-1 for
  // a scalar).
  std::pair<int32_t, int32_t> base_of(const std::string& type) const {
    auto named = [](const std::map<std::string, int32_t>& table, const std::string& name) {
      auto it = table.find(name);
      return it != table.end() ? it->second : -1;
    };
    // rfind with position 0 matches only at the start of the string, and substr drops the keyword
    // with its space. "struct node" becomes ST_BT_STRUCT with the index of "node".
    if (type.rfind("struct ", 0) == 0) return {ST_BT_STRUCT, named(structs_, type.substr(7))};
    if (type.rfind("union ", 0) == 0) return {ST_BT_UNION, named(unions_, type.substr(6))};
    if (type.rfind("enum ", 0) == 0) return {ST_BT_ENUM, named(enums_, type.substr(5))};
    auto scalar = scalar_bts().find(type);
    if (scalar != scalar_bts().end()) return {scalar->second, -1};
    // Whatever is neither tagged nor scalar is taken as a typedef; an unknown name gives -1, which
    // type_chain reports.
    return {ST_BT_TYPEDEF, named(typedefs_, type)};
  }

  // Type-Info (and More-Type-Info past four qualifiers), the defining
  // symbol, the dimensions innermost first, and for a bit field its bit
  // offset inside the byte and its width.
  int32_t type_chain(const std::string& type, int32_t ptr,
                     const std::vector<std::optional<int64_t>>& dims, int32_t bits,
                     int64_t offsetBits = 0) {
    const auto [bt, isym] = base_of(type);
    EXPECT_TRUE(bt != ST_BT_TYPEDEF || isym >= 0) << "unknown type " << type;
    // Qualifiers run from the outside in, arrays before pointers: an array of 3 pointers to int
    // has dims {3} and ptr 1, giving ARRAY, POINTER.
    std::vector<int32_t> tqs(dims.size(), ST_TQ_ARRAY);
    tqs.insert(tqs.end(), static_cast<size_t>(ptr), ST_TQ_POINTER);
    // Only one continuation word is written, and it is meant for four qualifiers after the first
    // four.
    EXPECT_LE(tqs.size(), 8u);
    // The basic type starts at bit 8 and the first four qualifiers take four bits each from bit
    // 16. The fifth starts again at bit 0 of the second word.
    uint32_t typeInfo = static_cast<uint32_t>(bt) << 8;
    uint32_t more = 0;
    if (bits != 0) typeInfo |= ST_TI_BITFIELD;
    // This flag and the extra word written below depend on the same condition and must stay in
    // step.
    if (tqs.size() > 4) typeInfo |= ST_TI_CONTINUED;
    for (size_t i = 0; i < tqs.size(); ++i) {
      const auto tq = static_cast<uint32_t>(tqs[i]);
      if (i < 4)
        typeInfo |= tq << (16 + 4 * i);
      else
        more |= tq << (4 * (i - 4));
    }
    // The chain is known by the index of this first entry, and the rest must follow it directly in
    // this order.
    const int32_t first = d_.aux(ST_AUX_TYPE_INFO, typeInfo);
    if (tqs.size() > 4) d_.aux(ST_AUX_MORE_TYPE_INFO, more);
    // Left out for scalars and for any tag not registered yet, since neither has a symbol index to
    // give.
    if (isym >= 0) d_.aux(ST_AUX_ISYM, static_cast<uint32_t>(isym));
    // dims is outermost first, so it is walked backwards. For int a[2][3] the bounds 0..2 are
    // written first, then 0..1. Testing before decrementing keeps the unsigned k from wrapping.
    for (size_t k = dims.size(); k-- > 0;) {
      d_.aux(ST_AUX_IAUX, UINT32_MAX);
      d_.aux(ST_AUX_DN, 0);
      // The high bound is the length less one. Without bounds it is all ones, which reads as -1 in
      // a signed 32-bit field, the value the test expects.
      d_.aux(ST_AUX_DN, dims[k] ? static_cast<uint32_t>(*dims[k] - 1) : UINT32_MAX);
    }
    if (bits != 0) {
      // Only the position inside the byte goes here; the member symbol's value keeps the full
      // offset. A 3-bit field at bit 13 writes 5 and then 3.
      d_.aux(ST_AUX_WIDTH, static_cast<uint32_t>(offsetBits % 8));
      d_.aux(ST_AUX_WIDTH, static_cast<uint32_t>(bits));
    }
    return first;
  }

  sttest::DbgDescription d_;
  int32_t next_sym_ = 0;
  // Tags and typedefs need separate maps, because C lets a typedef share its name with a struct,
  // union or enum.
  std::map<std::string, int32_t> structs_, unions_, enums_, typedefs_, members_;
};

TEST(LayoutOracle, MembersMatchTheCompilersLayout) {
  const Oracle oracle = load_oracle();
  // The basic sizes set by hand further down assume 8-byte addresses, so an oracle made for
  // another target must stop here.
  ASSERT_EQ(oracle.pointerSize, 8);
  ASSERT_FALSE(oracle.decls.empty());

  testsupport::TempDir dir;
  const LayoutModule module(oracle);
  const std::string dbgPath = dir.file("layout.o.dbg");
  ASSERT_TRUE(module.write(dbgPath));
  sttest::DnmDescription dnm;
  // Magic and language repeat what LayoutModule gave the .dbg, so both files describe the same
  // module.
  dnm.dlo({.name = "layout.o",
           .base = "layout.o",
           .magic = sttest::module_magic(0),
           .language = ST_LC_C});
  const std::string dnmPath = dir.file("prog.dnm");
  ASSERT_TRUE(dnm.write_program(dnmPath, dir.file("prog.dla"), {dbgPath}));
  // The address mode belongs to no table, so it is saved before the table is created and put back
  // after the release, leaving later tests in this process unaffected.
  const int32_t savedMode = gadr_get_mode();
  STSymbolTable* table = ST_Create(nullptr, 0, nullptr, dnmPath.c_str());
  ASSERT_NE(table, nullptr);
  // The oracle's target: x86-64, 8-byte addresses, pointers and longs.
  STArchitectureInfo info;
  ST_ArchitectureInfoInit64(&info);
  // The same sizes go into both tables, and before any member is read, since the expected sizes
  // depend on them.
  const uint8_t sizes[10] = {8, 8, 1, 2, 4, 8, 8, 4, 8, 16};
  std::memcpy(info.basicSizes, sizes, sizeof sizes);
  std::memcpy(info.secondBasicSizes, sizes, sizeof sizes);
  ASSERT_EQ(ST_SetArchitectureInfo(table, &info), 0);
  STDbg* dbg = ST_DbgFromDloFile(STDnm_DloFileFromIDloFile(ST_DnmFromIDnm(table, 1), 0));
  ASSERT_NE(dbg, nullptr);

  for (const OracleDecl& decl : oracle.decls) {
    for (const OracleMember& m : decl.members) {
      const std::string where = decl.kind + " " + decl.name + "." + m.name;
      STSym* sym = STDbg_SymFromISym(dbg, module.member(decl.name, m.name));
      ASSERT_NE(sym, nullptr) << where;
      STVar var;
      // A fresh descriptor is needed for each member, because the array step below changes it in
      // place.
      std::memset(&var, 0, sizeof var);
      testsupport::MessageLog log;
      EXPECT_EQ(ST_VarFromSym(&var, nullptr, sym, 1, 1), 0) << where;
      // Both sides are cut to whole bytes, so a bit field at bit 13 compares as byte 1.
      EXPECT_EQ(ST_Int32FromInt64(static_cast<int64_t>(var.asym.value) / 8), m.offsetBits / 8)
          << where;
      // Only the outermost dimension is asked; the empty check comes first because a member that
      // is no array has no front().
      const bool unbounded = !m.bounds.empty() && !m.bounds.front().second;
      // Design rows: see the head of this file.
      const int64_t size = unbounded ? oracle.pointerSize : m.typeSize;
      EXPECT_EQ(ST_ByteSizeFromVar(&var, 1), size) << where;
      if (m.bits != 0) {
        EXPECT_EQ(var.bitSize, m.bits) << where;
      }
      // Stops before the loop below could index var.dims beyond nine entries.
      ASSERT_LE(m.bounds.size(), 9u) << where;
      const auto n = static_cast<int32_t>(m.bounds.size());
      EXPECT_EQ(ST_NumDimEntriesFromVar(&var), n) << where;
      for (int32_t k = 0; k < n; ++k) {
        // The oracle's order is reversed here: with two dimensions, k = 0 is the outermost and
        // reads var.dims[1].
        const STVarDim& dim = var.dims[n - 1 - k];  // innermost first
        EXPECT_EQ(dim.low, m.bounds[static_cast<size_t>(k)].first) << where << " dim " << k;
        EXPECT_EQ(dim.high, m.bounds[static_cast<size_t>(k)].second.value_or(-1))
            << where << " dim " << k;
      }
      // An element of a bounded array: the array's size over its length.
      if (n > 0 && !unbounded) {
        // For int a[2][3], the size is 24 and the outer bounds are 0..1, so the length is 2, an
        // element has 12 bytes and one dimension remains.
        const int64_t length = *m.bounds.front().second - m.bounds.front().first + 1;
        // Turns var into its own element, so the checks on the whole array have to come before it.
        EXPECT_EQ(ST_IndexArrayDimensionAwayFromVar(&var), 0) << where;
        EXPECT_EQ(ST_ByteSizeFromVar(&var, 1), m.typeSize / length) << where;
        EXPECT_EQ(ST_NumDimEntriesFromVar(&var), n - 1) << where;
      }
      // A message logged during the calls above fails the member even when its values are right.
      EXPECT_EQ(log.joined(), "") << where;
    }
  }
  ST_Release(table);
  gadr_set_mode(savedMode);
}

}  // namespace
