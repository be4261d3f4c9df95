// Conversion between an STDnm and its JSON description, driven by a table
// of fields per record type written from the record layouts.
#include "stgen/dnm_json.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"

namespace dnmjson {

namespace {

// Offsets and names come from the struct itself, so moving a member needs no edit here. Changing a
// member's type does: the kind must be updated to match, or neighbouring bytes would be read and
// overwritten.
#define F(type, field, kind) \
  Field { #field, static_cast < uint32_t>(offsetof(type, field)), Kind::kind }

// The single FLAGS entry stands for all flags of the record. Its offset is not used; the values
// are reached through the getter and setter given in kTypes.
const Field kSection[] = {
    F(STSection, name, ISS),
    F(STSection, secondName, ISS),
    F(STSection, start, ADR),
    F(STSection, end, ADR),
    F(STSection, value1, U64),
    F(STSection, value2, U64),
    F(STSection, value3, I32),
    F(STSection, value4, U32),
    F(STSection, sectionNumber, I32),
    F(STSection, value5, I32),
    F(STSection, linkedSectionNumber, I32),
    F(STSection, sc, U8),
    F(STSection, flags, FLAGS),
};
const Field kDloFile[] = {
    F(STDloFile, name, ISS),          F(STDloFile, baseName, ISS),
    F(STDloFile, path, ISS),          F(STDloFile, magic, ISS),
    F(STDloFile, replacedMagic, ISS), F(STDloFile, iTopLevelSourceFile, I32),
    F(STDloFile, iLibrary, I32),      F(STDloFile, objectFileBaseName, ISS),
    F(STDloFile, timeStamp, I32),     F(STDloFile, offset, U64),
    F(STDloFile, language, U8),       F(STDloFile, flags, FLAGS),
};
const Field kSourceFile[] = {
    F(STSourceFile, baseName, ISS),   F(STSourceFile, relName, ISS), F(STSourceFile, fullName, ISS),
    F(STSourceFile, referenceA, I32), F(STSourceFile, valueB, I32),  F(STSourceFile, iDbg, I32),
    F(STSourceFile, iFile, I32),      F(STSourceFile, language, U8), F(STSourceFile, valueC, U8),
    F(STSourceFile, flags, FLAGS),
};
// Besides being copied, sc, iDbg and iSym decide which of the label indexes a record enters when
// sort_indexes runs, so wrong values here also change the indexes.
const Field kLinkLabel[] = {
    F(STLinkLabel, useName, ISS),
    F(STLinkLabel, mangleName, ISS),
    F(STLinkLabel, linkName, ISS),
    F(STLinkLabel, iDbg, I32),
    F(STLinkLabel, iSym, I32),
    F(STLinkLabel, iSourceFile, I32),
    F(STLinkLabel, sectionNumber, I32),
    F(STLinkLabel, address, ADR),
    F(STLinkLabel, size, I64),
    F(STLinkLabel, sc, U8),
    F(STLinkLabel, llc, U8),
    F(STLinkLabel, valueD, U8),
    F(STLinkLabel, flags, FLAGS),
};
const Field kUserType[] = {
    F(STUserType, useName, ISS), F(STUserType, mangledName, ISS), F(STUserType, iDbg, I32),
    F(STUserType, iSym, I32),    F(STUserType, size, I64),        F(STUserType, stm, U8),
    F(STUserType, flags, FLAGS),
};
// memberSymbolNumber is a signed 16-bit member and needs the I16 kind; I32 would run two bytes
// past it.
const Field kUnqualifiedMember[] = {
    F(STUnqualifiedMember, useName, ISS),
    F(STUnqualifiedMember, userTypeNumber, I32),
    F(STUnqualifiedMember, memberSymbolNumber, I16),
};
const Field kLibrary[] = {F(STLibrary, name, ISS), F(STLibrary, baseName, ISS)};
const Field kUpdateInfo[] = {
    F(STUpdateInfo, baseName, ISS),         F(STUpdateInfo, magic, ISS),
    F(STUpdateInfo, updateMagic, ISS),      F(STUpdateInfo, updateOrigMagic, ISS),
    F(STUpdateInfo, modificationTime, I32), F(STUpdateInfo, iDloFileBase, I32),
    F(STUpdateInfo, iLinkLabelBase, I32),   F(STUpdateInfo, iLibraryBase, I32),
};
const Field kLinkAgainst[] = {
    F(STLinkAgainst, execBaseName, ISS),
    F(STLinkAgainst, execRelName, ISS),
    F(STLinkAgainst, execFullName, ISS),
    F(STLinkAgainst, magic, ISS),
};
const Field kLinkageStub[] = {
    F(STLinkageStub, linkName, ISS),
    F(STLinkageStub, linkageSectionNumber, I32),
    F(STLinkageStub, address, ADR),
    F(STLinkageStub, size, I32),
};
// Both this table and the one in dbg_json.cpp describe STAttribute, and they have to be kept
// alike.
const Field kAttribute[] = {F(STAttribute, name, ISS), F(STAttribute, value, ISS)};
const Field kHashDefine[] = {
    F(STHashDefine, name, ISS),  F(STHashDefine, value, ISS), F(STHashDefine, iFile, I32),
    F(STHashDefine, iLine, I32), F(STHashDefine, iCol, I32),  F(STHashDefine, chain, I32),
    F(STHashDefine, flags, U8),
};
const Field kTraceRegion[] = {F(STTraceRegion, address, ADR), F(STTraceRegion, size, I32),
                              F(STTraceRegion, kind, U8)};
const Field kHeaderSymbol[] = {F(STHeaderSymbol, iSourceFile, I32), F(STHeaderSymbol, iLine, I32),
                               F(STHeaderSymbol, iDbg, I32)};

#undef F

// RecordType stores callbacks that take void pointers, while the library's flag functions take
// typed ones. Calling a function through a pointer of another type is undefined, so each pair is
// wrapped in real functions with the right signature. The pair is a template argument, so no state
// has to be stored.
template <typename R, bool (*Get)(const R*, int32_t), void (*Set)(R*, int32_t, bool)>
struct Flags {
  static bool get(const void* r, int32_t n) { return Get(static_cast<const R*>(r), n); }
  static void set(void* r, int32_t n, bool on) { Set(static_cast<R*>(r), n, on); }
};

#define RT(table, type, fields, nflags, getter, setter)                    \
  RecordType {                                                             \
    table, static_cast<int32_t>(sizeof(type)), fields,                     \
        static_cast<int32_t>(sizeof fields / sizeof fields[0]), nflags,    \
        Flags<type, getter, setter>::get, Flags<type, getter, setter>::set \
  }
// For types without a FLAGS field. The count of 0 keeps the flag loops from reaching the null
// callbacks.
#define RT0(table, type, fields)                                                    \
  RecordType {                                                                      \
    table, static_cast<int32_t>(sizeof(type)), fields,                              \
        static_cast<int32_t>(sizeof fields / sizeof fields[0]), 0, nullptr, nullptr \
  }

// A table without an entry is taken by to_json and from_json as a list of 4-byte values. A new
// record table must therefore be added here, or its records would be handled as plain integers.
// The flag counts set how many bits of the JSON flag word are used, and must stay below 64 because
// the word is an int64_t.
const RecordType kTypes[] = {
    RT(STDNM_SECTIONS, STSection, kSection, 10, STSection_Flag, STSection_SetFlag),
    RT(STDNM_DLO_FILES, STDloFile, kDloFile, 12, STDloFile_Flag, STDloFile_SetFlag),
    RT(STDNM_FILES, STSourceFile, kSourceFile, 4, STSourceFile_Flag, STSourceFile_SetFlag),
    RT(STDNM_LABELS, STLinkLabel, kLinkLabel, 25, STLinkLabel_Flag, STLinkLabel_SetFlag),
    RT(STDNM_TYPES, STUserType, kUserType, 4, STUserType_Flag, STUserType_SetFlag),
    RT0(STDNM_UNQUALIFIED_MEMBERS, STUnqualifiedMember, kUnqualifiedMember),
    RT0(STDNM_LIBRARIES, STLibrary, kLibrary),
    RT0(STDNM_UPDATES, STUpdateInfo, kUpdateInfo),
    RT0(STDNM_LINKED_AGAINSTS, STLinkAgainst, kLinkAgainst),
    RT0(STDNM_STUBS, STLinkageStub, kLinkageStub),
    RT0(STDNM_ATTRIBUTES, STAttribute, kAttribute),
    RT0(STDNM_HASH_DEFINES, STHashDefine, kHashDefine),
    RT0(STDNM_TRACE_REGIONS, STTraceRegion, kTraceRegion),
    RT0(STDNM_HEADER_SYMBOLS, STHeaderSymbol, kHeaderSymbol),
};

#undef RT
#undef RT0

// --- header fields ---

enum class HKind : uint8_t { U8, U32, STR, ADR };
struct HField {
  const char* name;
  uint32_t offset;
  HKind kind;
};

#define H(field, kind) \
  HField { #field, static_cast < uint32_t>(offsetof(STDnm, field)), HKind::kind }
// Two of these values are also inputs to sort_indexes: version decides how types are ordered, and
// storedOverlapFlag how labels are. storedTextLabelCount may be replaced there after it has been
// read from the description.
const HField kHeader[] = {
    H(version, U32),
    H(magic, STR),
    H(origMagic, STR),
    H(updateMagic, STR),
    H(updateOrigMagic, STR),
    H(addressMode, U8),
    H(endianFlag, U8),
    H(runTimeRelocationFlag, U8),
    H(programFlagA, U8),
    H(updateFlag, U8),
    H(selfUpdateFlag, U8),
    H(textAddressA, ADR),
    H(textAddressB, ADR),
    H(reservedByte1, U8),
    H(objectModuleFormat, U8),
    H(objectModuleType, U8),
    H(reservedByte2, U8),
    H(storedOverlapFlag, U8),
    H(programFlagB, U8),
    H(programFlagC, U8),
    H(labelSectionNumberFlag, U8),
    H(bytesPerTextAddressUnit, U8),
    H(bytesPerDataAddressUnit, U8),
    H(reservedByte3, U8),
    H(reservedByte4, U8),
    H(crossReferenceFlag, U8),
    H(strictFlag, U8),
    H(cppAbiStyle, U8),
    H(cppMangleStyle, U8),
    H(reservedByte5, U8),
    H(executableTimeStamp, U32),
    H(firstUpdateLinkedDloFile, U32),
    H(firstUpdateLinkedLinkLabel, U32),
    H(storedTextLabelCount, U32),
    H(encodingType, U8),
    H(headerFlags, U8),
    H(reservedByte6, U8),
    H(reservedByte7, U8),
    H(reservedWord3, U32),
    H(reservedWord4, U32),
};
#undef H

std::string hex(uint64_t v) {
  char buf[32];
  // The longest result is "0x" with 16 digits and a NUL, 19 characters, so the buffer has room to
  // spare. 4096 becomes "0x1000".
  gen_snprintf(buf, sizeof buf, "0x%I64x", v);
  return buf;
}

// Base 0 lets the prefix choose the base, so "0x10" is 16, "16" is 16 and "010" is octal 8. The
// text must be used up to its end: "0x10z" fails, and so does a text without digits. On failure
// *out may already have been written, so callers must check the result first.
bool parse_hex(const char* text, uint64_t* out) {
  if (text == nullptr) return false;
  char* end = nullptr;
  *out = std::strtoull(text, &end, 0);
  return end != text && *end == '\0';
}

// The cast has to come before the shift, because shifting a 32-bit value by 32 is undefined. High
// 1 and low 0x400000 give 0x100400000; set_adr splits that back into the same halves.
uint64_t adr_value(const gadr* a) { return (static_cast<uint64_t>(a->high) << 32) | a->low; }
void set_adr(gadr* a, uint64_t v) {
  a->low = static_cast<uint32_t>(v);
  a->high = static_cast<uint32_t>(v >> 32);
}

// Two overloads, so that a const record yields a const reference. As in dbg_json.cpp, T has to fit
// the member that the offset belongs to.
template <typename T>
T& at(void* base, uint32_t offset) {
  return *reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}
template <typename T>
const T& at(const void* base, uint32_t offset) {
  return *reinterpret_cast<const T*>(static_cast<const char*>(base) + offset);
}

// Fills one index table with the records of its main table that `keep`
// accepts, sorted in the library's order of that index.
void sort_index(STDnm* d, int32_t index, int32_t main, STCompareFn order,
                bool (*keep)(const STDnm*, int32_t)) {
  // With no records, or none accepted by keep, the function returns early and leaves the index
  // table as it was.
  const int32_t n = *STDnm_TableCountPtr(d, main);
  if (n <= 0) return;
  std::vector<uint32_t> positions;
  // The index holds positions in the main table, not copies of records. If keep accepts records 0,
  // 2 and 3, the list starts as 0, 2, 3 and the sort only rearranges these numbers.
  for (int32_t i = 0; i < n; ++i)
    if (keep == nullptr || keep(d, i)) positions.push_back(static_cast<uint32_t>(i));
  if (positions.empty()) return;
  // The elements are 4-byte positions, so d is passed along to give the comparison access to the
  // records behind them.
  ST_Sort(d, positions.data(), static_cast<int32_t>(positions.size()), 4, order, nullptr);
  STDnm_TableResize(d, index, static_cast<int32_t>(positions.size()));
  // The array pointer is taken after the resize, so the copy goes into the array that now has room
  // for all positions.
  std::memcpy(*STDnm_TableArrayPtr(d, index), positions.data(), positions.size() * 4);
  // Done once the new positions are in place, and only for the address index.
  if (index == STDNM_LABELS_BY_ADR) STDnm_DropLabelStarts(d);
}

// The same two values select the labels for STDNM_LABELS_BY_REG (4) and
// STDNM_LABELS_BY_REG_PLUS_OFFSET (19) below. When all three are sorted here, a label is thus in
// exactly one of those two and the address index. Changing one test without the others would lose
// or repeat labels.
bool is_register_sc(uint8_t sc) { return sc == 4 || sc == 19; }
bool is_text_sc(uint8_t sc) { return sc == ST_SC_TEXT || sc == ST_SC_DATA_IN_TEXT; }

// Every index the description leaves out, as the tool chain sorts it. With
// the overlap flag the text labels come first in "Labels / Adr" and the
// header's text-label count is set to their number.
void sort_indexes(STDnm* d, const bool* given) {
  // One row per index: where the positions go, which table they refer to, the order, and an
  // optional filter. A negative index switches the row off.
  struct Index {
    int32_t index, main;
    STCompareFn order;
    bool (*keep)(const STDnm*, int32_t);
  };
  // Built on each call because two rows depend on the header of d. The filters capture nothing,
  // which is what lets the lambdas convert to plain function pointers.
  const Index indexes[] = {
      {STDNM_LABELS_BY_ADR, STDNM_LABELS,
       d->storedOverlapFlag != 0 ? STDnm_CompareLabelAdrTextFirst : STDnm_CompareLabelAdr,
       [](const STDnm* x, int32_t i) { return !is_register_sc(x->linkLabels[i].sc); }},
      {STDNM_LABELS_BY_USE_NAME, STDNM_LABELS, STDnm_CompareLabelUseName, nullptr},
      {STDNM_LABELS_BY_MANGLED_NAME, STDNM_LABELS, STDnm_CompareLabelMangledName, nullptr},
      {STDNM_LABELS_BY_LINK_NAME, STDNM_LABELS, STDnm_CompareLabelLinkName, nullptr},
      {STDNM_STATIC_LABELS, STDNM_LABELS, STDnm_CompareLabelStatic,
       [](const STDnm* x, int32_t i) {
         // A label with a negative iDbg or iSym is left out of this index; both must be 0 or more.
         return x->linkLabels[i].iDbg >= 0 && x->linkLabels[i].iSym >= 0;
       }},
      {STDNM_LABELS_BY_REG, STDNM_LABELS, STDnm_CompareLabelReg,
       [](const STDnm* x, int32_t i) { return x->linkLabels[i].sc == 4; }},
      {STDNM_LABELS_BY_REG_PLUS_OFFSET, STDNM_LABELS, STDnm_CompareLabelRegPlusOffset,
       [](const STDnm* x, int32_t i) { return x->linkLabels[i].sc == 19; }},
      {STDNM_STUBS_BY_LINK_NAME, STDNM_STUBS, STDnm_CompareStubLinkName, nullptr},
      {STDNM_STUBS_BY_ADR, STDNM_STUBS, STDnm_CompareStubAdr, nullptr},
      {STDNM_DLO_FILES_BY_OFFSET, STDNM_DLO_FILES, STDnm_CompareDloFileOffset, nullptr},
      {STDNM_TYPES_BY_MANGLED_NAME, STDNM_TYPES, STDnm_CompareTypeMangledName, nullptr},
      {d->version >= 28 ? STDNM_TYPES_BY_USE_NAME : -1, STDNM_TYPES, STDnm_CompareTypeUseName,
       nullptr},
      {STDNM_FILES_BY_BASE_NAME, STDNM_FILES, STDnm_CompareSourceFileBaseName, nullptr},
      {STDNM_FILES_BY_REL_NAME, STDNM_FILES, STDnm_CompareSourceFileRelName, nullptr},
      {STDNM_FILES_BY_FULL_NAME, STDNM_FILES, STDnm_CompareSourceFileFullName, nullptr},
  };
  // Up to version 27 the type records themselves are kept in use-name order.
  if (d->version <= 27 && d->userTypeCount > 1)
    ST_Sort(d, d->userTypes, d->userTypeCount, static_cast<int32_t>(sizeof(STUserType)),
            STDnm_CompareUserTypeRecords, nullptr);
  // Any sorting of the type records themselves has to be finished at this point. The indexes store
  // positions, so moving records afterwards would leave the entries pointing at other types.
  for (const Index& x : indexes) {
    // The test for a negative index must come first, since it would otherwise be used to read
    // given out of bounds.
    if (x.index < 0 || given[x.index]) continue;
    sort_index(d, x.index, x.main, x.order, x.keep);
    // Reached only if the address index was sorted here. When the description supplies that index,
    // the text-label count from its header is kept.
    if (x.index == STDNM_LABELS_BY_ADR && d->storedOverlapFlag != 0) {
      uint32_t text = 0;
      // Counts through the index, so the labels its filter excluded are not considered. With five
      // entries of which three are text, the count becomes 3, matching the leading run that the
      // text-first order produces.
      for (int32_t i = 0; i < d->linkLabelByAdrCount; ++i)
        if (is_text_sc(d->linkLabels[d->linkLabelByAdrs[i]].sc)) ++text;
      d->storedTextLabelCount = text;
    }
  }
}

}  // namespace

JsonValue* record_json(const RecordType& t, const void* r) {
  JsonValue* o = json_new_object();
  for (int32_t i = 0; i < t.fieldCount; ++i) {
    const Field& f = t.fields[i];
    switch (f.kind) {
      case Kind::U8:
        json_object_add_int64(o, f.name, at<uint8_t>(r, f.offset));
        break;
      case Kind::I16:
        json_object_add_int64(o, f.name, at<int16_t>(r, f.offset));
        break;
      case Kind::I32:
        json_object_add_int64(o, f.name, at<int32_t>(r, f.offset));
        break;
      case Kind::U32:
        json_object_add_int64(o, f.name, at<uint32_t>(r, f.offset));
        break;
      case Kind::I64:
        json_object_add_int64(o, f.name, at<int64_t>(r, f.offset));
        break;
      // Written as hex text because json_object_add_int64 takes a signed number, and a value with
      // its top bit set would appear negative.
      case Kind::U64:
        json_object_add_string(o, f.name, hex(at<uint64_t>(r, f.offset)).c_str());
        break;
      // Offsets are 64-bit but written as plain numbers, to be compared easily with the string
      // list. The cast back in record_from_json restores the same bits.
      case Kind::ISS:
        json_object_add_int64(o, f.name, static_cast<int64_t>(at<uint64_t>(r, f.offset)));
        break;
      case Kind::ADR:
        json_object_add_string(o, f.name, hex(adr_value(&at<gadr>(r, f.offset))).c_str());
        break;
      // Packs the flags into one number by their flag number, whatever their place in the record.
      // Flags 0 and 3 give 1 + 8 = 9.
      case Kind::FLAGS: {
        int64_t word = 0;
        for (int32_t n = 0; n < t.flagCount; ++n)
          if (t.flag(r, n)) word |= int64_t{1} << n;
        json_object_add_int64(o, f.name, word);
        break;
      }
    }
  }
  return o;
}

// Fields are stored as they are read, so after a failure r is partly filled. Both callers then
// free the whole object. Keys in o that the table does not name are ignored.
bool record_from_json(const RecordType& t, const JsonValue* o, void* r, std::string* error) {
  for (int32_t i = 0; i < t.fieldCount; ++i) {
    const Field& f = t.fields[i];
    int64_t v = 0;
    uint64_t u = 0;
    const char* text = nullptr;
    bool ok = true;
    switch (f.kind) {
      case Kind::U64:
      case Kind::ADR:
        // The text is parsed only if the key was found. A break with ok false leaves the switch,
        // and the shared check below reports the field by name.
        ok = json_object_get_string(o, f.name, &text) && parse_hex(text, &u);
        if (!ok) break;
        if (f.kind == Kind::U64)
          at<uint64_t>(r, f.offset) = u;
        else
          set_adr(&at<gadr>(r, f.offset), u);
        break;
      // The remaining kinds all arrive as one JSON number, so the lookup is done once and the
      // inner switch picks only the width to store.
      default:
        ok = json_object_get_int64(o, f.name, &v);
        if (!ok) break;
        switch (f.kind) {
          case Kind::U8:
            at<uint8_t>(r, f.offset) = static_cast<uint8_t>(v);
            break;
          case Kind::I16:
            at<int16_t>(r, f.offset) = static_cast<int16_t>(v);
            break;
          case Kind::I32:
            at<int32_t>(r, f.offset) = static_cast<int32_t>(v);
            break;
          case Kind::U32:
            at<uint32_t>(r, f.offset) = static_cast<uint32_t>(v);
            break;
          case Kind::I64:
            at<int64_t>(r, f.offset) = v;
            break;
          case Kind::ISS:
            at<uint64_t>(r, f.offset) = static_cast<uint64_t>(v);
            break;
          case Kind::FLAGS:
            // The setter is called for cleared bits as well, so the result does not depend on what
            // the record held before. 9 turns on flags 0 and 3 and turns off the rest; bits at or
            // above flagCount are ignored.
            for (int32_t n = 0; n < t.flagCount; ++n) t.setFlag(r, n, (v >> n) & 1);
            break;
          default:
            break;
        }
    }
    if (!ok) {
      *error = std::string("missing or bad field \"") + f.name + "\"";
      return false;
    }
  }
  return true;
}

// Visible outside this file, unlike the function of the same name in dbg_json.cpp. Null means the
// table holds texts or 4-byte values.
const RecordType* record_type(int32_t table) {
  for (const RecordType& t : kTypes)
    if (t.table == table) return &t;
  return nullptr;
}

JsonValue* to_json(const STDnm* dnm, int32_t compress) {
  JsonValue* root = json_new_object();
  json_object_add_int64(root, "compress", compress);
  JsonValue* header = json_new_object();
  for (const HField& f : kHeader) {
    switch (f.kind) {
      case HKind::U8:
        json_object_add_int64(header, f.name, at<uint8_t>(dnm, f.offset));
        break;
      case HKind::U32:
        json_object_add_int64(header, f.name, at<uint32_t>(dnm, f.offset));
        break;
      case HKind::STR: {
        const char* s = at<char*>(dnm, f.offset);
        // A null pointer is written as JSON null so that it stays distinct from an empty text.
        // from_json then leaves the member unset.
        if (s != nullptr)
          json_object_add_string(header, f.name, s);
        else
          json_object_add_null(header, f.name);
        break;
      }
      case HKind::ADR:
        json_object_add_string(header, f.name, hex(adr_value(&at<gadr>(dnm, f.offset))).c_str());
        break;
    }
  }
  json_object_add(root, "header", header);

  JsonValue* directory = json_new_object();
  JsonValue* tables = json_new_object();
  // The count and array accessors take a non-const pointer because they are also used for writing.
  // Nothing is changed through d here.
  STDnm* d = const_cast<STDnm*>(dnm);
  for (int32_t t = 0; t < ST_DNM_NUM_TABLES; ++t) {
    char key[8];
    gen_snprintf(key, sizeof key, "%d", t);
    const STTable& e = dnm->directory[t];
    // Written even when the table turns out to be empty below, since these values stand apart from
    // the rows.
    if (e.secondSize != 0 || e.attr1 != 0 || e.attr2 != 0) {
      JsonValue* a = json_new_array();
      json_array_append(a, json_new_int(e.secondSize));
      json_array_append(a, json_new_int(e.attr1));
      json_array_append(a, json_new_int(e.attr2));
      json_object_add(directory, key, a);
    }
    int32_t count = *STDnm_TableCountPtr(d, t);
    const void* array = *STDnm_TableArrayPtr(d, t);
    if (count <= 0 || array == nullptr) continue;
    JsonValue* list = json_new_array();
    if (t == STDNM_STRINGS) {
      const char* s = static_cast<const char*>(array);
      // Same split at the NULs as in dbgjson::to_json: empty texts stay in the list, because name
      // offsets count their NUL bytes.
      for (int32_t i = 0; i < count;) {
        int32_t n = 0;
        while (i + n < count && s[i + n] != '\0') ++n;
        std::string one(s + i, static_cast<size_t>(n));
        json_array_append(list, json_new_string(one.c_str()));
        i += n + 1;
      }
    } else if (const RecordType* rt = record_type(t)) {
      for (int32_t i = 0; i < count; ++i)
        json_array_append(list, record_json(*rt, static_cast<const char*>(array) +
                                                     static_cast<int64_t>(i) * rt->size));
    } else {
      // Index tables and the bucket heads: 4-byte values.
      const int32_t* v = static_cast<const int32_t*>(array);
      for (int32_t i = 0; i < count; ++i) json_array_append(list, json_new_int(v[i]));
    }
    // Index tables are written out like any other table, and no "sortIndexes" key is added.
    // Reading the result back therefore keeps the index contents as they were instead of sorting
    // them again.
    json_object_add(tables, key, list);
  }
  json_object_add(root, "directory", directory);
  json_object_add(root, "tables", tables);
  return root;
}

STDnm* from_json(const JsonValue* description, const char* path, int32_t* compress,
                 std::string* error) {
  if (description == nullptr || description->kind != JSON_OBJECT) {
    *error = "the description is not an object";
    return nullptr;
  }
  int64_t c = 1;
  // Looking the key up first separates a missing one, which keeps the default of 1, from one of
  // the wrong type, which is an error.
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
  STDnm* d = static_cast<STDnm*>(gen_alloc_hook(1, sizeof(STDnm)));
  d->allocated = 1;
  d->refCount = 1;
  d->iDnm = -1;
  // The two members get separate copies, so neither shares its text with the other or with the
  // caller's path.
  d->dnmPath = gen_strdup(path);
  d->displayName = gen_strdup(path);
  d->mapBase = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(gf_no_map_address()));
  d->mapSize = ~0ull;
  // Once d exists, failures must go through here so that it is freed together with whatever has
  // been filled in. The null return type also fits the function, so callers can write return
  // fail(...).
  auto fail = [&](const std::string& why) {
    *error = why;
    STDnm_Free(d);
    return nullptr;
  };
  for (const HField& f : kHeader) {
    int64_t v = 0;
    const char* text = nullptr;
    uint64_t u = 0;
    switch (f.kind) {
      case HKind::U8:
      case HKind::U32:
        if (!json_object_get_int64(header, f.name, &v))
          return fail(std::string("missing or bad header field \"") + f.name + "\"");
        if (f.kind == HKind::U8)
          at<uint8_t>(d, f.offset) = static_cast<uint8_t>(v);
        else
          at<uint32_t>(d, f.offset) = static_cast<uint32_t>(v);
        break;
      // Text fields are optional: a missing key or a null leaves the pointer unset. Number and
      // address fields have to be present.
      case HKind::STR:
        if (json_object_get_string(header, f.name, &text) && text != nullptr)
          at<char*>(d, f.offset) = gen_strdup(text);
        break;
      case HKind::ADR:
        if (!json_object_get_string(header, f.name, &text) || !parse_hex(text, &u))
          return fail(std::string("missing or bad header field \"") + f.name + "\"");
        set_adr(&at<gadr>(d, f.offset), u);
        break;
    }
  }
  d->numTables = ST_DNM_NUM_TABLES;

  JsonValue* directory = nullptr;
  if (json_object_get(description, "directory", &directory) && directory->kind == JSON_OBJECT) {
    for (uint32_t i = 0; i < directory->count; ++i) {
      const JsonMember& m = directory->payload.members[i];
      int32_t t = std::atoi(m.name);
      int64_t a[3] = {0, 0, 0};
      if (t < 0 || t >= ST_DNM_NUM_TABLES || m.value->kind != JSON_ARRAY ||
          !json_array_get_int64s(m.value, 0, a, 3))
        return fail(std::string("bad directory entry \"") + m.name + "\"");
      d->directory[t].secondSize = static_cast<uint32_t>(a[0]);
      d->directory[t].attr1 = static_cast<uint8_t>(a[1]);
      d->directory[t].attr2 = static_cast<uint8_t>(a[2]);
    }
  }

  JsonValue* tables = nullptr;
  if (!json_object_get(description, "tables", &tables) || tables->kind != JSON_OBJECT)
    return fail("no \"tables\" object");
  // Read before the tables so that a bad value fails early, but acted on only after all of them
  // are loaded. Without the key no sorting takes place.
  int64_t sort = 0;
  if (json_object_find_index(description, "sortIndexes") >= 0 &&
      !json_object_get_int64(description, "sortIndexes", &sort))
    return fail("bad \"sortIndexes\"");
  bool given[ST_DNM_NUM_TABLES] = {};
  for (uint32_t i = 0; i < tables->count; ++i) {
    const JsonMember& m = tables->payload.members[i];
    char* end = nullptr;
    // strtol with an end pointer makes sure the whole key is a number. The range check is needed
    // because t is used to index given and to pick the table.
    int32_t t = static_cast<int32_t>(std::strtol(m.name, &end, 10));
    if (end == m.name || *end != '\0' || t < 0 || t >= ST_DNM_NUM_TABLES ||
        m.value->kind != JSON_ARRAY)
      return fail(std::string("bad table \"") + m.name + "\"");
    const JsonValue* list = m.value;
    if (t == STDNM_STRINGS) {
      std::string bytes;
      for (uint32_t k = 0; k < list->count; ++k) {
        const JsonValue* s = list->payload.items[k];
        if (s->kind != JSON_STRING) return fail("a string of table 0 is not a text");
        // The added NUL separates the texts again, so the first byte of each lands at the offset
        // that the ISS fields refer to.
        bytes += s->payload.text != nullptr ? s->payload.text : "";
        bytes += '\0';
      }
      STDnm_TableResize(d, t, static_cast<int32_t>(bytes.size()));
      if (!bytes.empty()) std::memcpy(d->strings, bytes.data(), bytes.size());
      continue;
    }
    // Set for an empty list too, so listing an index as [] keeps it empty where leaving it out
    // would have it sorted.
    given[t] = true;
    STDnm_TableResize(d, t, static_cast<int32_t>(list->count));
    void* array = *STDnm_TableArrayPtr(d, t);
    const RecordType* rt = record_type(t);
    for (uint32_t k = 0; k < list->count; ++k) {
      const JsonValue* item = list->payload.items[k];
      if (rt != nullptr) {
        // The position is widened before the multiplication, since a product in 32 bits could
        // overflow: 30 million records of 100 bytes are already 3,000,000,000 bytes.
        void* r = static_cast<char*>(array) + static_cast<int64_t>(k) * rt->size;
        // record_from_json sets *error only for a bad field. For an item that is not an object it
        // is not called, so the caller must pass in an empty string to get the generic text.
        if (item->kind != JSON_OBJECT || !record_from_json(*rt, item, r, error))
          return fail(std::string("table ") + m.name + ": " +
                      (error->empty() ? "a record is not an object" : *error));
      } else {
        if (item->kind != JSON_INT) return fail(std::string("table ") + m.name + ": not a number");
        static_cast<int32_t*>(array)[k] = static_cast<int32_t>(item->payload.integer);
      }
    }
  }
  // Must come last. The filters and orders need the finished records, and tables may appear in the
  // description in another order than the one they depend on.
  if (sort != 0) sort_indexes(d, given);
  return d;
}

std::string text_of(const JsonValue* value) {
  UTStringBuffer buffer;
  json_write(&buffer, value);
  // The text is copied into the returned string before buffer is destroyed. A null text, as
  // opposed to an empty one, must not reach the std::string constructor.
  return buffer.text() != nullptr ? buffer.text() : "";
}

}  // namespace dnmjson
