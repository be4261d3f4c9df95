// Conversion between an STDbg and its JSON description, with the record
// field tables of the .dbg records and the record conversion of the .dnm
// descriptions.
#include "stgen/dbg_json.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"

namespace dbgjson {

using dnmjson::Field;
using dnmjson::Kind;
using dnmjson::RecordType;

namespace {

// The member name serves as both the JSON key and the source of the offset, so renaming a struct
// member also changes the key that descriptions must use. The kind has to match the member's
// width, because it decides how many bytes record_json reads and record_from_json writes at that
// offset.
#define F(type, field, kind) \
  Field { #field, static_cast < uint32_t>(offsetof(type, field)), Kind::kind }

// Entry order sets the order of the keys in the output. Reading looks fields up by name, so a
// description may list them in another order. A member without an entry is neither written nor
// filled from the JSON.
const Field kFile[] = {
    F(STFile, baseName, ISS),    F(STFile, relName, ISS),
    F(STFile, fullName, ISS),    F(STFile, iProc, I32),
    F(STFile, iProcMax, I32),    F(STFile, language, U8),
    F(STFile, secondByte, U8),   F(STFile, iSourceFile, I32),
    F(STFile, iLineMax, I32),    F(STFile, iLineStabBaseForSourceLineLabels, I32),
    F(STFile, signedValue, I32),
};
const Field kProc[] = {
    F(STProc, useName, ISS),
    F(STProc, mangledName, ISS),
    F(STProc, begin, ADR),
    F(STProc, end, ADR),
    F(STProc, preData, I32),
    F(STProc, postData, I32),
    F(STProc, iSym, I32),
    F(STProc, iSymMax, I32),
    F(STProc, iLineStab, I32),
    F(STProc, iLineStabFirstByILine, I32),
    F(STProc, iLineStabMax, I32),
    F(STProc, iLine, I32),
    F(STProc, iLineFirstLbrac, I32),
    F(STProc, iLineMax, I32),
    F(STProc, iFile, I32),
    F(STProc, iFrameInfo, I32),
    F(STProc, procByte, U8),
    F(STProc, flags, FLAGS),
};
// STSym also has an iSym member that is left out here on purpose of format: from_json sets it to
// the record's position in the table, so the two cannot disagree.
const Field kSym[] = {
    F(STSym, useName, ISS),      F(STSym, mangledName, ISS), F(STSym, linkName, ISS),
    F(STSym, value, U64),        F(STSym, secondValue, I64), F(STSym, iAux, I32),
    F(STSym, iAuxLifetime, I32), F(STSym, sc, U8),           F(STSym, st, U8),
    F(STSym, stm, U8),           F(STSym, parentClass, U8),
};
const Field kLineStab[] = {
    F(STLineStab, iLine, I32),    F(STLineStab, dadr, U32),  F(STLineStab, nextByILine, I16),
    F(STLineStab, stepBack, I16), F(STLineStab, flags, U32),
};
const Field kFrame[] = {F(STFrame, value1, I64), F(STFrame, value2, I64), F(STFrame, word1, U32),
                        F(STFrame, word2, U32)};
const Field kTypedef[] = {F(STTypedef, name, ISS), F(STTypedef, iSym, I32)};
const Field kHashDefine[] = {
    F(STDbgHashDefine, name, ISS),  F(STDbgHashDefine, value, ISS), F(STDbgHashDefine, iFile, I32),
    F(STDbgHashDefine, iLine, I32), F(STDbgHashDefine, iCol, I32),  F(STDbgHashDefine, iPrev, I32),
};
// Here flags is one plain byte written as a number, unlike the FLAGS member in kActualCall, which
// is moved bit by bit through call_flag and set_call_flag.
const Field kStaticCall[] = {F(STStaticCall, flags, U8), F(STStaticCall, target, U64)};
const Field kCrossReference[] = {
    F(STCrossReference, iSym, I32),   F(STCrossReference, iFile, I32),
    F(STCrossReference, iLine, I32),  F(STCrossReference, iCol, I32),
    F(STCrossReference, refType, U8),
};
// STAttribute is described a second time by the kAttribute table in dnm_json.cpp, so a change to
// its members has to be made in both.
const Field kAttribute[] = {F(STAttribute, name, ISS), F(STAttribute, value, ISS)};
const Field kCodeTree[] = {
    F(STCodeTree, iSym, I32),         F(STCodeTree, treeValue, U32), F(STCodeTree, treeByte, U32),
    F(STCodeTree, statementKind, U8), F(STCodeTree, exprKind, U8),   F(STCodeTree, opKind, U8),
};
const Field kActualCall[] = {F(STActualCall, flags, FLAGS), F(STActualCall, value, I64),
                             F(STActualCall, target, U64)};
const Field kStackFrame[] = {F(STStackFrameByAdr, address, ADR), F(STStackFrameByAdr, iFrame, I32),
                             F(STStackFrameByAdr, iSym, I32), F(STStackFrameByAdr, reg, U32)};
#undef F

// Proc flags as one number: bit 8 * (byte - 1) + bit.
bool proc_flag(const void* r, int32_t n) {
  // STProc_Flag counts bytes from 1 and bits from 0, hence the + 1. Flag 10 is byte 10 / 8 + 1 =
  // 2, bit 10 % 8 = 2; the last one, 17, is byte 3, bit 1.
  return STProc_Flag(static_cast<const STProc*>(r), n / 8 + 1, n % 8);
}
void set_proc_flag(void* r, int32_t n, bool on) {
  // The split of n must stay the same as in proc_flag, or the flags would come back under other
  // numbers after a round trip.
  STProc_SetFlag(static_cast<STProc*>(r), n / 8 + 1, n % 8, on);
}
bool call_flag(const void* r, int32_t n) {
  // The byte array is indexed from 0 here, so there is no + 1. Flag 12 is bit 4 of f[1], and the
  // 13 flags declared in kTypes need two bytes.
  const uint8_t* f = static_cast<const STActualCall*>(r)->flags;
  return (f[n / 8] >> (n % 8)) & 1;
}
void set_call_flag(void* r, int32_t n, bool on) {
  uint8_t* f = static_cast<STActualCall*>(r)->flags;
  // Only the bit for n changes. For n = 9 the mask is 1 << 1 = 2 in f[1]. The casts bring the
  // promoted result back to a byte.
  if (on)
    f[n / 8] = static_cast<uint8_t>(f[n / 8] | (1u << (n % 8)));
  else
    f[n / 8] = static_cast<uint8_t>(f[n / 8] & ~(1u << (n % 8)));
}

// The field count comes from sizeof, so the argument must be the array itself; a pointer would
// give a wrong count. sizeof(type) becomes the stride between records.
#define RT(table, type, fields, nflags, get, set)                                \
  RecordType {                                                                   \
    table, static_cast<int32_t>(sizeof(type)), fields,                           \
        static_cast<int32_t>(sizeof fields / sizeof fields[0]), nflags, get, set \
  }

// The flag count and the two callbacks belong together. With a count of 0 the flag loops in
// dnmjson do not run, which is why null callbacks are fine there; a type with a FLAGS field needs
// all three.
const RecordType kTypes[] = {
    RT(STDBG_FILES, STFile, kFile, 0, nullptr, nullptr),
    RT(STDBG_PROCS, STProc, kProc, 18, proc_flag, set_proc_flag),
    RT(STDBG_SYMS, STSym, kSym, 0, nullptr, nullptr),
    RT(STDBG_FRAMES, STFrame, kFrame, 0, nullptr, nullptr),
    RT(STDBG_TYPEDEFS, STTypedef, kTypedef, 0, nullptr, nullptr),
    RT(STDBG_HASH_DEFINES, STDbgHashDefine, kHashDefine, 0, nullptr, nullptr),
    RT(STDBG_LINES, STLineStab, kLineStab, 0, nullptr, nullptr),
    RT(STDBG_STATIC_CALLS, STStaticCall, kStaticCall, 0, nullptr, nullptr),
    RT(STDBG_CROSS_REFERENCES, STCrossReference, kCrossReference, 0, nullptr, nullptr),
    RT(STDBG_ATTRIBUTES, STAttribute, kAttribute, 0, nullptr, nullptr),
    RT(STDBG_CODE_TREES, STCodeTree, kCodeTree, 0, nullptr, nullptr),
    RT(STDBG_ACTUAL_CALLS, STActualCall, kActualCall, 13, call_flag, set_call_flag),
    RT(STDBG_STACK_FRAMES, STStackFrameByAdr, kStackFrame, 0, nullptr, nullptr),
};
#undef RT

// Null is a normal answer: it tells the caller that the table holds texts or plain numbers. The
// argument is a .dbg table number; dnmjson::record_type has its own numbering for the .dnm tables.
const RecordType* record_type(int32_t table) {
  for (const RecordType& t : kTypes)
    if (t.table == table) return &t;
  return nullptr;
}

enum class HKind : uint8_t { U8, U32, I32 };
struct HField {
  const char* name;
  uint32_t offset;
  HKind kind;
};
#define H(field, kind) \
  HField { #field, static_cast < uint32_t>(offsetof(STDbg, field)), HKind::kind }
// from_json requires each of these keys, so adding an entry makes it refuse descriptions that lack
// the new one. The magic is a pointer to text, not a number, and is handled separately.
const HField kHeader[] = {
    H(version, U32),
    H(addressMode, U8),
    H(fIsDlOFile, U8),
    H(fHasAddresses, U8),
    H(fHasSourceInfo, U8),
    H(headerByte20, U8),
    H(producerType, U8),
    H(specialCh, U8),
    H(producerProperties, U32),
    H(language, U8),
    H(compilationHostType, U8),
    H(lcAbiStyle, U8),
    H(lcAbiVersion, U8),
    H(lcMangleStyle, U8),
    H(lcMangleVersion, U8),
    H(headerByte34, U8),
    H(fCodeCoverageAnalysis, U8),
    H(headerBits36, U8),
    H(headerByte37, U8),
    H(iSymGlobal, I32),
    H(dnmStringBase, I32),
    H(numDnmStrings, I32),
};
#undef H

// T must have the width of the member at that offset. Writing a one-byte member through
// at<uint32_t> would also overwrite the three bytes after it.
template <typename T>
T& at(void* base, uint32_t offset) {
  return *reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

// Tables of plain numbers: the bucket heads, copy-forward links, include
// references and the aux-index map (i32 each), the aux types (bytes) and
// the aux words (u32).
bool number_table(int32_t t) {
  // from_json asks this only after record_type has returned null, so record tables need not be
  // ruled out here.
  return t == STDBG_HASH_DEFINE_HASHS || t == STDBG_SYM_COPY_FORWARD ||
         t == STDBG_INCLUDE_REFERENCES || t == STDBG_IAUX_INDIRECTS || t == STDBG_AUX_TYPES ||
         t == STDBG_AUXS;
}

}  // namespace

JsonValue* to_json(STDbg* d, int32_t compress) {
  JsonValue* root = json_new_object();
  json_object_add_int64(root, "compress", compress);
  JsonValue* header = json_new_object();
  json_object_add_string(header, "magic", d->magic != nullptr ? d->magic : "");
  for (const HField& f : kHeader) {
    int64_t v = f.kind == HKind::U8    ? at<uint8_t>(d, f.offset)
                : f.kind == HKind::U32 ? at<uint32_t>(d, f.offset)
                                       : at<int32_t>(d, f.offset);
    json_object_add_int64(header, f.name, v);
  }
  json_object_add(root, "header", header);
  JsonValue* directory = json_new_object();
  JsonValue* tables = json_new_object();
  for (int32_t t = 0; t < ST_DBG_NUM_TABLES; ++t) {
    char key[8];
    gen_snprintf(key, sizeof key, "%d", t);
    const STTable& e = d->directory[t];
    // This comes before the test for an empty table below, so that the directory values of a table
    // without rows are kept too.
    if (e.secondSize != 0 || e.attr1 != 0 || e.attr2 != 0) {
      JsonValue* a = json_new_array();
      json_array_append(a, json_new_int(e.secondSize));
      json_array_append(a, json_new_int(e.attr1));
      json_array_append(a, json_new_int(e.attr2));
      json_object_add(directory, key, a);
    }
    const int32_t count = *STDbg_TableCountSlot(d, t);
    const void* array = *STDbg_TableArraySlot(d, t);
    if (count <= 0 || array == nullptr) continue;
    JsonValue* list = json_new_array();
    if (t == STDBG_STRINGS) {
      const char* s = static_cast<const char*>(array);
      // Splits the block at its NULs. The six bytes of an empty text followed by "main" give n = 0
      // at i = 0, then n = 4 at i = 1, and end at i = 6. Empty texts must stay in the list, since
      // dropping one would shift the offsets of all names after it. The bound on count covers a
      // last text without a NUL.
      for (int32_t i = 0; i < count;) {
        int32_t n = 0;
        while (i + n < count && s[i + n] != '\0') ++n;
        std::string one(s + i, static_cast<size_t>(n));
        json_array_append(list, json_new_string(one.c_str()));
        i += n + 1;
      }
    } else if (const RecordType* rt = record_type(t)) {
      for (int32_t i = 0; i < count; ++i)
        json_array_append(list, dnmjson::record_json(*rt, static_cast<const char*>(array) +
                                                              static_cast<int64_t>(i) * rt->size));
    } else if (t == STDBG_AUX_TYPES) {
      // Aux types are one byte each, so they need a branch of their own; the last branch would
      // read four of them as one number.
      for (int32_t i = 0; i < count; ++i)
        json_array_append(list, json_new_int(static_cast<const uint8_t*>(array)[i]));
    } else if (t == STDBG_AUXS) {
      // Read as unsigned so that a word with its top bit set, such as 0x80000000, is written as
      // 2147483648 and not as a negative number.
      for (int32_t i = 0; i < count; ++i)
        json_array_append(list, json_new_int(static_cast<const uint32_t*>(array)[i]));
    } else {
      for (int32_t i = 0; i < count; ++i)
        json_array_append(list, json_new_int(static_cast<const int32_t*>(array)[i]));
    }
    json_object_add(tables, key, list);
  }
  json_object_add(root, "directory", directory);
  json_object_add(root, "tables", tables);
  return root;
}

STDbg* from_json(const JsonValue* description, int32_t* compress, std::string* error) {
  if (description == nullptr || description->kind != JSON_OBJECT) {
    *error = "the description is not an object";
    return nullptr;
  }
  int64_t c = 1;
  // A missing key keeps the default of 1, while a key that is present but not readable as a number
  // is an error.
  if (json_object_find_index(description, "compress") >= 0 &&
      !json_object_get_int64(description, "compress", &c)) {
    *error = "bad \"compress\"";
    return nullptr;
  }
  *compress = static_cast<int32_t>(c);
  JsonValue* header = nullptr;
  if (!json_object_get(description, "header", &header) || header->kind != JSON_OBJECT) {
    *error = "no \"header\" object";
    return nullptr;
  }
  // From here on d is owned by this function, so failures must leave through fail, which frees it.
  // The earlier returns happen before there is anything to free.
  STDbg* d = static_cast<STDbg*>(gen_alloc_hook(1, sizeof(STDbg)));
  d->allocated = true;
  d->refCount = 1;
  d->iDlo = -1;
  d->numTables = ST_DBG_NUM_TABLES;
  d->mapBase = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(gf_no_map_address()));
  d->mapSize = ~0ull;
  auto fail = [&](const std::string& why) {
    *error = why;
    STDbg_Free(d);
    return nullptr;
  };
  const char* magic = nullptr;
  // A missing or empty magic leaves the member unset. Otherwise d gets its own copy, so it does
  // not point into the description.
  if (json_object_get_string(header, "magic", &magic) && magic != nullptr && magic[0] != 0)
    d->magic = gen_strdup(magic);
  for (const HField& f : kHeader) {
    int64_t v = 0;
    if (!json_object_get_int64(header, f.name, &v))
      return fail(std::string("missing or bad header field \"") + f.name + "\"");
    if (f.kind == HKind::U8)
      at<uint8_t>(d, f.offset) = static_cast<uint8_t>(v);
    else if (f.kind == HKind::U32)
      at<uint32_t>(d, f.offset) = static_cast<uint32_t>(v);
    else
      at<int32_t>(d, f.offset) = static_cast<int32_t>(v);
  }
  JsonValue* directory = nullptr;
  // The directory is optional, but an entry that is present must name a valid table and hold an
  // array of numbers.
  if (json_object_get(description, "directory", &directory) && directory->kind == JSON_OBJECT) {
    for (uint32_t i = 0; i < directory->count; ++i) {
      const JsonMember& m = directory->payload.members[i];
      int32_t t = std::atoi(m.name);
      int64_t a[3] = {0, 0, 0};
      if (t < 0 || t >= ST_DBG_NUM_TABLES || m.value->kind != JSON_ARRAY ||
          !json_array_get_int64s(m.value, 0, a, 3))
        return fail(std::string("bad directory entry \"") + m.name + "\"");
      d->directory[t].secondSize = static_cast<uint32_t>(a[0]);
      d->directory[t].attr1 = static_cast<uint8_t>(a[1]);
      d->directory[t].attr2 = static_cast<uint8_t>(a[2]);
    }
  }
  // Both values are derived from the directory entry of the frame table, so this must follow the
  // loop above. Only the lowest bit of attr2 counts: 3 gives 1, 2 gives 0.
  d->frameForm = d->directory[STDBG_FRAMES].attr1;
  d->frameFlag = d->directory[STDBG_FRAMES].attr2 & 1u;

  JsonValue* tables = nullptr;
  if (!json_object_get(description, "tables", &tables) || tables->kind != JSON_OBJECT)
    return fail("no \"tables\" object");
  for (uint32_t i = 0; i < tables->count; ++i) {
    const JsonMember& m = tables->payload.members[i];
    char* end = nullptr;
    int32_t t = static_cast<int32_t>(std::strtol(m.name, &end, 10));
    // The whole key must be a number: "5" passes, while "5x" stops at the x and is refused.
    // STDBG_REFERENCES is not accepted as input.
    if (end == m.name || *end != '\0' || t < 0 || t >= ST_DBG_NUM_TABLES || t == STDBG_REFERENCES ||
        m.value->kind != JSON_ARRAY)
      return fail(std::string("bad table \"") + m.name + "\"");
    const JsonValue* list = m.value;
    if (t == STDBG_STRINGS) {
      std::string bytes;
      for (uint32_t k = 0; k < list->count; ++k) {
        const JsonValue* s = list->payload.items[k];
        if (s->kind != JSON_STRING) return fail("a string of table 0 is not a text");
        // Putting one NUL after each text rebuilds the block that to_json split, so names keep
        // their byte offsets.
        bytes += s->payload.text != nullptr ? s->payload.text : "";
        bytes += '\0';
      }
      STDbg_TableDouble(d, t, static_cast<int32_t>(bytes.size()));
      // The count is in bytes, NULs included, not in texts.
      d->stringCount = static_cast<int32_t>(bytes.size());
      if (!bytes.empty()) std::memcpy(d->strings, bytes.data(), bytes.size());
      continue;
    }
    const int32_t n = static_cast<int32_t>(list->count);
    if (n == 0) continue;
    STDbg_TableDouble(d, t, n);
    *STDbg_TableCountSlot(d, t) = n;
    // Fetched after the table has been grown, so that the items go into the array the table has
    // now.
    void* array = *STDbg_TableArraySlot(d, t);
    const RecordType* rt = record_type(t);
    for (int32_t k = 0; k < n; ++k) {
      const JsonValue* item = list->payload.items[k];
      if (rt != nullptr) {
        void* r = static_cast<char*>(array) + static_cast<int64_t>(k) * rt->size;
        // The kind is tested first, so a non-object leaves *error untouched and the generic text
        // is used. This relies on the caller passing an empty string in error.
        if (item->kind != JSON_OBJECT || !dnmjson::record_from_json(*rt, item, r, error))
          return fail(std::string("table ") + m.name + ": " +
                      (error->empty() ? "a record is not an object" : *error));
        if (t == STDBG_SYMS) static_cast<STSym*>(r)->iSym = k;
      } else if (number_table(t)) {
        if (item->kind != JSON_INT) return fail(std::string("table ") + m.name + ": not a number");
        // Aux types are stored as bytes, the other number tables as four bytes. Aux words pass
        // through int32_t as well: 4294967295 is stored as the bits 0xFFFFFFFF, which to_json
        // reads back unsigned.
        if (t == STDBG_AUX_TYPES)
          static_cast<uint8_t*>(array)[k] = static_cast<uint8_t>(item->payload.integer);
        else
          static_cast<int32_t*>(array)[k] = static_cast<int32_t>(item->payload.integer);
      }
    }
  }
  return d;
}

}  // namespace dbgjson
