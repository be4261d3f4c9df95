// Object-file identification: archive magics, tool-chain containers, ELF
// through genelf, COFF/PE and a.out magics, and names of profile files.
#include <cstdlib>
#include <cstring>

#include "base/files/genfile.h"
#include "base/files/genfile64.h"
#include "base/files/genpath.h"
#include "base/files/gentextfile.h"
#include "base/files/genvpath.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "elf/elf_stdio.h"
#include "elf/genelf.h"
#include "elf/objfile.h"
#include "elf/objfile_tables.inc"

const int32_t kObjFileTypeNameCount = sizeof kObjFileTypeNames / sizeof kObjFileTypeNames[0];
// This count includes the end row, which elf_row returns for unknown machines and
// ObjFile_MachineQuery leaves out.
const int32_t kObjFileElfMachineCount = sizeof kObjFileElfMachines / sizeof kObjFileElfMachines[0];
const int32_t kObjFileMagic2Count = sizeof kObjFileMagic2 / sizeof kObjFileMagic2[0];
const int32_t kObjFileMagic4Count = sizeof kObjFileMagic4 / sizeof kObjFileMagic4[0];
const int32_t kObjFileMagic4PaCount = sizeof kObjFileMagic4Pa / sizeof kObjFileMagic4Pa[0];

// Set by identify_at when a COFF file of type 131 turns up. ObjFile_Identify clears g_kind on each
// call but not this flag, so it outlasts the file that set it.
bool objfile_ti_coff_seen = false;

namespace {

// The one record that ObjFile_Identify fills and returns. The next identification overwrites it,
// so a caller that needs a value across calls has to copy it first.
ObjFileKind g_kind;

// Bytes from the stream; what the file does not hold reads as zero.
void read_bytes(std::FILE* stream, uint8_t* dest, size_t count) {
  size_t got = std::fread(dest, 1, count, stream);
  if (got < count) std::memset(dest + got, 0, count - got);
}

// Picks the first row for the machine whose masked flags agree. A row with flag_mask 0 takes any
// flags, so a masked row for the same machine must stand before it to be reached. The result is
// never null: a machine without a row gets the end row.
const ObjFileElfRow* elf_row(uint32_t machine, uint32_t flags) {
  for (int32_t i = 0; i < kObjFileElfMachineCount; ++i) {
    const ObjFileElfRow& r = kObjFileElfMachines[i];
    if (r.type == 0 && r.machine == 0) return &r;  // the end row
    if (r.machine != machine) continue;
    if (r.flag_mask != 0 && (flags & r.flag_mask) != r.flag_value) continue;
    return &r;
  }
  return &kObjFileElfMachines[kObjFileElfMachineCount - 1];
}

// The first two-byte row with these bytes and a type, or null.
const ObjFileMagic2Row* magic2_row(uint8_t b0, uint8_t b1) {
  for (int32_t i = 0; i < kObjFileMagic2Count; ++i) {
    const ObjFileMagic2Row& r = kObjFileMagic2[i];
    // A row without a type ends the search instead of being passed over, so a later row with the
    // same two bytes is not looked at.
    if (r.bytes[0] == b0 && r.bytes[1] == b1) return r.type != 0 ? &r : nullptr;
  }
  return nullptr;
}

const ObjFileMagic4Row* magic4_row(const ObjFileMagic4Row* table, int32_t count, const uint8_t* b) {
  for (int32_t i = 0; i < count; ++i)
    if (table[i].type != 0 && std::memcmp(table[i].bytes, b, 4) == 0) return &table[i];
  return nullptr;
}

// Fills the record from two sources: class and byte order come straight from the identification
// bytes, machine, flags and file type from the header genelf reads. If that read fails, the kind
// is still ELF, but machine 0 selects the end row.
void identify_elf(std::FILE* stream, int64_t start, const char* name) {
  ObjFileKind& k = g_kind;
  uint8_t ident[EI_NIDENT];
  gen_safe_fseek64(name, stream, start, SEEK_SET);
  read_bytes(stream, ident, sizeof ident);
  gen_safe_fseek64(name, stream, start, SEEK_SET);

  // Errors of the header read land in the slot instead of ending the process.
  int failed = 0;
  // The slot now points at a local variable. ObjFile_Identify puts the caller's slot back before
  // it returns, and a new way out of there has to do the same.
  genelf_set_error_slot(&failed);
  Elf_Xheader x{};
  int bits = genelf_elfbits(stream, start, name);
  if (failed == 0 && (bits == 32 || bits == 64)) genelf_readXheader(stream, start, &x, bits);
  // A failed read may have filled part of the header, so all of it is dropped.
  if (failed != 0 || (bits != 32 && bits != 64)) x = Elf_Xheader{};

  uint32_t machine = x.e_machine;
  uint32_t flags = x.e_flags;
  // For machine 243 bit 31 of the flags is replaced by the file class, so that table rows can tell
  // 32-bit from 64-bit files by mask. Flags 0x5 in a class 2 file become 0x80000005, and that
  // changed value is also what file_flags keeps.
  if (machine == 243) {
    flags &= 0x7fffffffu;
    if (ident[EI_CLASS] == 2) flags |= 0x80000000u;
  }
  const ObjFileElfRow* row = elf_row(machine, flags);
  k.format_code = machine;
  k.type = row->type;
  k.attr1 = row->attr1;
  k.attr2 = row->attr2;
  k.family = row->family;
  k.suffix = row->suffix;
  k.sub_family = row->sub_family;
  k.core_variant = row->core_variant;
  // Any value but 1 counts as big-endian, including the zero that a cut-off file reads as.
  k.file_big_endian = ident[EI_DATA] != 1;
  // The target's byte order can differ from the file's. Machines 44 and 183 are little-endian
  // whatever the file says, and machine 40 with flag 0x800000 is the opposite of its file: a
  // big-endian file gives a little-endian target.
  if (machine == 44 || machine == 183)
    k.target_big_endian = false;
  else if (machine == 40 && (flags & 0x800000u) != 0)
    k.target_big_endian = !k.file_big_endian;
  else
    k.target_big_endian = k.file_big_endian;
  k.word_size = ident[EI_CLASS] == 1 ? 32 : ident[EI_CLASS] == 2 ? 64 : 0;
  k.kind = OBJ_KIND_ELF;
  k.symbol_entry_size = 0;
  k.file_flags = flags;
  // Values outside 1 to 4 are recorded as 0.
  k.file_class = (x.e_type >= 1 && x.e_type <= 4) ? x.e_type : 0;
  // The note scan runs under the same slot: a damaged note section must not
  // end the process either.
  if (k.type == 94 && failed == 0) {
    // ObjFile_ReadRenesasNotes takes the stream's position as the start of the ELF image, and the
    // header read has moved it.
    gen_safe_fseek64(name, stream, start, SEEK_SET);
    ObjFile_ReadRenesasNotes(stream, &k);
  }
}

// The COFF and PE path; false when an "MZ" file has no valid PE header.
bool identify_coff(std::FILE* stream, int64_t start, const char* name,
                   const ObjFileMagic2Row* row) {
  ObjFileKind& k = g_kind;
  k.format_code = row->code;
  k.type = row->type;
  k.target_big_endian = row->target_big_endian != 0;
  k.file_big_endian = row->file_big_endian != 0;
  k.attr1 = row->attr1;
  k.attr2 = row->attr2;
  k.family = row->family;
  k.kind = row->kind;
  k.symbol_entry_size = row->symbol_entry_size;
  // Type 138 is the one COFF type recorded as 64-bit; the PE branch below applies the same test to
  // its own machine row.
  k.word_size = row->type == 138 ? 64 : 32;
  if (k.kind == OBJ_KIND_PE) {
    // The 32-bit word at 0x3C of an "MZ" file holds the offset of its PE header, counted from the
    // start of the image.
    gen_safe_fseek64(name, stream, start + 0x3C, SEEK_SET);
    uint32_t pe = ObjFile_ReadU32(stream, k.file_big_endian);
    // The offset comes from the file and may point anywhere, so a failed seek is answered with
    // false.
    if (gen_fseek64(stream, start + pe, SEEK_SET) != 0) return false;
    uint8_t sig[4];
    if (std::fread(sig, 1, 4, stream) != 4 || std::memcmp(sig, "PE\0\0", 4) != 0) return false;
    uint8_t m[2];
    read_bytes(stream, m, 2);
    // The two machine bytes after the signature are looked up in the same table as the first two
    // bytes of a plain COFF file. An unknown machine keeps what the "MZ" row supplied.
    if (const ObjFileMagic2Row* mr = magic2_row(m[0], m[1])) {
      k.family = mr->family;
      k.type = mr->type;
      k.target_big_endian = mr->target_big_endian != 0;
      k.file_big_endian = mr->file_big_endian != 0;
      k.word_size = mr->type == 138 ? 64 : 32;
      k.attr1 = mr->attr1;
      k.attr2 = mr->attr2;
    }
    // Signature and machine are read, so 16 more bytes lead to the flags at offset 18 of the COFF
    // header, the same field the other branch reaches from the start.
    gen_safe_fseek64(name, stream, 16, SEEK_CUR);
  } else {
    gen_safe_fseek64(name, stream, start + 18, SEEK_SET);
  }
  int16_t flags = static_cast<int16_t>(ObjFile_ReadU16(stream, k.file_big_endian));
  // The 16-bit flags are sign-extended: 0x8002 is kept as 0xFFFF8002. The bits tested below are
  // not affected.
  k.file_flags = static_cast<uint32_t>(static_cast<int32_t>(flags));
  // The order decides, since a DLL also carries the executable bit 0x2: PE flags 0x2102 must give
  // class 3 and not 2. Likewise 0x3 gives 2, because 0x1 counts only without 0x2.
  if (k.kind == OBJ_KIND_PE && (k.file_flags & 0x2000u) != 0)
    k.file_class = 3;
  else if ((k.file_flags & 0x2u) != 0)
    k.file_class = 2;
  else if ((k.file_flags & 0x1u) != 0)
    k.file_class = 0;
  else
    k.file_class = 1;
  return true;
}

// Last resort for files no other test claimed. A row of the four-byte table settles the matter at
// once. Otherwise the name's extension proposes a profile kind, and the content tests after it may
// still replace that proposal.
void identify_magic4(const uint8_t* b, const char* name) {
  ObjFileKind& k = g_kind;
  const ObjFileMagic4Row* row = magic4_row(kObjFileMagic4, kObjFileMagic4Count, b);
  k.format_code = row != nullptr ? row->code : 0;
  k.type = row != nullptr ? row->type : 0;
  k.target_big_endian = k.file_big_endian = row != nullptr && row->big_endian != 0;
  k.word_size = 32;
  k.attr1 = 1;
  k.attr2 = row != nullptr ? row->attr2 : 0;
  k.family = row != nullptr ? row->family : 0;
  k.file_flags = 0;
  k.file_class = 0;
  if (row != nullptr) {
    k.symbol_entry_size = 12;
    k.kind = OBJ_KIND_AOUT;
    return;
  }
  k.symbol_entry_size = 0;
  // A bare stream may come without a name; then only the content decides.
  if (name != nullptr && (gen_has_extension(name, ".pro") || gen_has_extension(name, ".dbp"))) {
    k.type = 122;
    k.kind = OBJ_KIND_PROFILE;
  } else if (name != nullptr && gen_has_extension(name, ".gpro")) {
    k.type = 123;
    k.kind = OBJ_KIND_PROFILE;
  } else {
    k.kind = OBJ_KIND_UNKNOWN;
  }

  // Joining the two bytes accepts a small number in either byte order: 00 01 and 01 00 both give
  // 1, and 00 03 and 03 00 both give 3.
  uint8_t either = b[0] | b[1];
  // Replaces only kind, class and type; the defaults set above, such as word size 32, stay.
  auto toolchain = [&](uint32_t type) {
    k.kind = OBJ_KIND_TOOLCHAIN;
    k.file_class = 5;
    k.type = type;
  };
  if (either == 1 || either == 2 || either == 4) {
    toolchain(120);
  } else if (either == 3) {
    toolchain(121);
  } else if (std::memcmp(b, kObjFileRawEventMagic, 4) == 0) {
    toolchain(126);
  } else if (std::memcmp(b, kObjFileRawAddressLogMagic, 4) == 0) {
    toolchain(142);
  } else if (const ObjFileMagic4Row* pa = magic4_row(kObjFileMagic4Pa, kObjFileMagic4PaCount, b)) {
    // The PA table overwrites everything set above, including a profile type taken from the name.
    k.kind = OBJ_KIND_PA11_AOUT;
    k.format_code = pa->code;
    k.type = pa->type;
    k.family = pa->family;
    k.file_class = 2;
    k.target_big_endian = k.file_big_endian = true;
    k.word_size = 32;
    k.attr1 = k.attr2 = 0;
    k.symbol_entry_size = 0;
    k.file_flags = 0;
  }
}

// Fills g_kind; false for a failed PE check.
bool identify_at(std::FILE* stream, int64_t start, const char* name) {
  ObjFileKind& k = g_kind;
  uint8_t b[4];
  gen_safe_fseek64(name, stream, start, SEEK_SET);
  read_bytes(stream, b, 4);
  // gen_archive_kind gets the stream back at the start, after the four bytes were read.
  gen_safe_fseek64(name, stream, start, SEEK_SET);

  int32_t archive = gen_archive_kind(stream, name);
  if (archive != GEN_ARCHIVE_NONE) {
    switch (archive) {
      case GEN_ARCHIVE_COMMON:
        k.kind = OBJ_KIND_AR;
        break;
      case GEN_ARCHIVE_AIAFF:
        k.kind = OBJ_KIND_AIX_AR;
        break;
      case GEN_ARCHIVE_ELFA:
        k.kind = OBJ_KIND_ELF_AR;
        break;
      case GEN_ARCHIVE_ARCH64:
        k.kind = OBJ_KIND_AR64;
        break;
      default:
        k.kind = OBJ_KIND_UNKNOWN;
        break;
    }
    // Archives carry no machine type. With type 0, the format code set at the end comes from the
    // first two bytes, so "!<" gives 0x3C21.
    k.type = 0;
  } else if (b[0] == 0x7F && b[1] == 'Q' && b[2] == 'X' && b[3] == 'R') {
    // Two big-endian words follow the magic: a version, read only to step over it, and the
    // container number. Numbers 1 to 7 index kTypes from zero, so container 3 has type 101.
    gen_safe_fseek64(name, stream, start + 4, SEEK_SET);
    ObjFile_ReadU32(stream, true);  // container version
    uint32_t container = ObjFile_ReadU32(stream, true);
    static const uint32_t kTypes[] = {99, 100, 101, 105, 106, 107, 128};
    k.format_code = container;
    if (container >= 1 && container <= 7) {
      k.kind = OBJ_KIND_TOOLCHAIN;
      k.file_class = 5;
      k.type = kTypes[container - 1];
    } else {
      k.kind = OBJ_KIND_UNKNOWN;
      k.type = 0;
      k.file_class = 0;
    }
  } else if (b[0] == 0 && b[1] == 0 && b[2] == 0x02 && b[3] == 0x58) {
    // This pattern and the next begin with two zero bytes, so they are tested before magic2_row
    // sees those bytes.
    k.kind = OBJ_KIND_0258;
    k.type = 0;
  } else if (b[0] == 0 && b[1] == 0 && b[2] == 0xFF && b[3] == 0xFF) {
    k.kind = OBJ_KIND_IMPORT;
    k.type = 0;
  } else {
    bool resource = false;
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) {
      uint32_t w[8];
      for (uint32_t& v : w) v = ObjFile_ReadU32(stream, false);
      // A resource file opens with an empty 32-byte entry: data size 0, header size 32, then type
      // and name 0xFFFF each and the rest zero. Four zero bytes alone are too weak a sign, so all
      // eight words are compared.
      resource = w[1] == 32 && w[2] == 0xFFFF && w[3] == 0xFFFF && w[4] == 0 && w[5] == 0 &&
                 w[6] == 0 && w[7] == 0;
      if (resource) {
        k.kind = OBJ_KIND_RESOURCE;
        k.type = 125;
      }
    }
    // The most specific test comes first: the ELF magic, then the two-byte table, then the
    // four-byte tables. The words read above need no rewind, as identify_coff seeks for itself and
    // identify_magic4 does not read.
    if (!resource) {
      if (b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F') {
        identify_elf(stream, start, name);
      } else if (const ObjFileMagic2Row* row = magic2_row(b[0], b[1])) {
        if (!identify_coff(stream, start, name, row)) return false;
      } else {
        identify_magic4(b, name);
      }
    }
  }

  k.first_byte = b[0];
  k.second_byte = b[1];
  // Files without a type get their first two bytes, low byte first, as the code. ELF and
  // tool-chain files keep the machine or container number stored earlier.
  if (k.type == 0 && k.kind != OBJ_KIND_ELF && k.kind != OBJ_KIND_TOOLCHAIN)
    k.format_code = b[0] + 256u * b[1];
  if (k.type == 131 && k.kind == OBJ_KIND_COFF) objfile_ti_coff_seen = true;
  return true;
}

}  // namespace

// Builds the value byte by byte, so the host's byte order does not matter. A short read is not
// reported: if only 12 34 is left, the big-endian result is 0x12340000.
uint32_t ObjFile_ReadU32(std::FILE* stream, bool big_endian) {
  uint8_t b[4];
  read_bytes(stream, b, 4);
  if (big_endian)
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  return (uint32_t{b[3]} << 24) | (uint32_t{b[2]} << 16) | (uint32_t{b[1]} << 8) | b[0];
}

uint16_t ObjFile_ReadU16(std::FILE* stream, bool big_endian) {
  uint8_t b[2];
  read_bytes(stream, b, 2);
  return static_cast<uint16_t>(big_endian ? (b[0] << 8) | b[1] : (b[1] << 8) | b[0]);
}

// Identifies what begins at the stream's current position, so a member inside an archive works
// like a whole file. Without a stream it opens name itself. Null means there was nothing to open
// or an "MZ" file failed its PE check; unrecognized content still gives a record, of unknown kind.
ObjFileKind* ObjFile_Identify(std::FILE* stream, const char* name) {
  int* saved_slot = genelf_get_error_slot();
  bool opened = false;
  if (stream == nullptr) {
    if (name == nullptr) return nullptr;
    stream = gen_vp_fopen64(name, "rb");
    if (stream == nullptr) return nullptr;
    opened = true;
  }
  int64_t start = gen_ftell64(stream);
  if (start < 0) start = 0;

  std::memset(&g_kind, 0, sizeof g_kind);
  // Only identify_elf sets a core variant, so other kinds keep -1, the value ObjFile_MachineQuery
  // takes as "any".
  g_kind.core_variant = -1;
  bool ok = identify_at(stream, start, name);

  // A caller's stream goes back to where it was, which lets the caller read the same data next.
  if (opened)
    gen_fclose(stream);
  else
    gen_safe_fseek64(name, stream, start, SEEK_SET);
  genelf_set_error_slot(saved_slot);
  return ok ? &g_kind : nullptr;
}

// Scans the notes of .note.renesas and adds what they say to note_flags as bits. The stream must
// stand at the start of the ELF image, and it is put back there.
void ObjFile_ReadRenesasNotes(std::FILE* stream, ObjFileKind* record) {
  if (stream == nullptr || record == nullptr) return;
  int64_t here = gen_ftell64(stream);
  // The section lookup takes a 32-bit start, so an image beyond that range is left without note
  // flags.
  if (here < 0 || here > INT32_MAX) return;
  Elf64_Shdr* sh = genelf_find_section_at(stream, ".note.renesas", static_cast<int32_t>(here));
  if (sh == nullptr) {
    gen_safe_fseek64(nullptr, stream, here, SEEK_SET);
    return;
  }
  uint32_t bits = 0;
  int64_t size = elfio_file_size(stream);
  // Section offsets count from the start of the image, so here is added. The first test keeps that
  // sum within int64_t and must come first; a negative size means the file size is unknown and
  // sets no bound.
  if (sh->sh_offset < static_cast<uint64_t>(INT64_MAX - here) &&
      (size < 0 || here + static_cast<int64_t>(sh->sh_offset) <= size) &&
      gen_fseek64(stream, here + static_cast<int64_t>(sh->sh_offset), SEEK_SET) == 0) {
    uint64_t n = sh->sh_size;
    // A note header is three words, 12 bytes. n is unsigned, so each subtraction follows a test
    // that enough is left.
    while (n >= 12) {
      uint32_t name_size = elf_readword(stream);
      uint32_t desc_size = elf_readword(stream);
      uint32_t type = elf_readword(stream);
      n -= 12;
      if (std::feof(stream) || std::ferror(stream)) break;
      if (name_size == 4 && desc_size == 4) {
        if (n < 8) break;
        // The fifth byte stays zero, so the comparison below has a terminated string even if the
        // file's four bytes hold no NUL.
        char note_name[5] = {};
        if (std::fread(note_name, 1, 4, stream) != 4) break;
        uint32_t value = elf_readword(stream);
        n -= 8;
        if (gen_strequal(note_name, "REL")) {
          if (type == 3 && value >= 1 && value <= 3) bits |= 0x1;
          if (type == 4 && value == 1) bits |= 0x2;
          if (type == 4 && value == 2) bits |= 0x10;
          if (type == 11 && value == 1) bits |= 0x20;
        }
      } else {
        // The skipped bytes count against the section, which ends the scan
        // when a note claims more than is left.
        uint64_t skip = uint64_t{name_size} + desc_size;
        if (skip > n) break;
        if (gen_fseek64(stream, static_cast<int64_t>(skip), SEEK_CUR) != 0) break;
        n -= skip;
      }
    }
  }
  gen_safe_fseek64(nullptr, stream, here, SEEK_SET);
  record->note_flags |= bits;
  // The section header belongs to this function once found.
  gen_free_hook(sh);
}

// A row with type 0 matches every type, so it has to be the table's last and its name serves for
// unknown types. The text after the loop is used only if there is no such row.
const char* ObjFile_TypeName(uint32_t type) {
  for (int32_t i = 0; i < kObjFileTypeNameCount; ++i)
    if (kObjFileTypeNames[i].type == type || kObjFileTypeNames[i].type == 0)
      return kObjFileTypeNames[i].name;
  return "unknown machine type";
}

// Accepts the same four kinds that ObjFile_Dispatch sends to the coff handler. Like any
// identification, it overwrites the shared record.
bool ObjFile_IsCoff(const char* path) {
  ObjFileKind* k = ObjFile_Identify(nullptr, path);
  return k != nullptr && (k->kind == 2 || k->kind == 4 || k->kind == 5 || k->kind == 6);
}

bool ObjFile_IsObjectOrArchive(std::FILE* stream, const char* name) {
  ObjFileKind* k = ObjFile_Identify(stream, name);
  if (k == nullptr) return false;
  uint32_t kind = k->kind;
  // Wider than ObjFile_IsCoff: kinds 1 to 6 and four more pass. An unidentified file has already
  // been answered with false.
  return (kind >= 1 && kind <= 6) || kind == 8 || kind == 12 || kind == 16 || kind == 17;
}

// Collects every row that fits, where elf_row stops at the first. A null suffix, machine 0, flags
// 0 and core variant -1 each mean "any", but suffix and machine may not both be open. The caller
// releases the list with ObjFile_FreeMachineList.
ObjFileMachineNode* ObjFile_MachineQuery(const char* suffix, uint32_t machine, uint32_t flags,
                                         int32_t core_variant) {
  if (suffix == nullptr && machine == 0) return nullptr;
  ObjFileMachineNode* head = nullptr;
  // Appending through a pointer to the last link keeps the nodes in table order, with no special
  // case for the first.
  ObjFileMachineNode** tail = &head;
  // Stops one short, so the end row is not offered as a machine.
  for (int32_t i = 0; i + 1 < kObjFileElfMachineCount; ++i) {
    const ObjFileElfRow& r = kObjFileElfMachines[i];
    if (suffix != nullptr && (r.suffix == nullptr || std::strcmp(r.suffix, suffix) != 0)) continue;
    if (machine != 0 && r.machine != machine) continue;
    // Flags are compared as passed in; the class bit that identify_elf puts into bit 31 for
    // machine 243 is not added here.
    if (flags != 0 && r.flag_mask != 0 && (flags & r.flag_mask) != r.flag_value) continue;
    if (core_variant != -1 && r.core_variant != core_variant) continue;
    auto* node = static_cast<ObjFileMachineNode*>(gen_alloc_hook(1, sizeof(ObjFileMachineNode)));
    if (node == nullptr) OUT_OF_MEM(sizeof(ObjFileMachineNode));
    // Points at the table's own string, so freeing a node must leave it alone.
    node->suffix = r.suffix;
    node->machine = r.machine;
    node->sub_family = r.sub_family;
    node->core_variant = r.core_variant;
    *tail = node;
    tail = &node->next;
  }
  return head;
}

void ObjFile_FreeMachineList(ObjFileMachineNode* list) {
  while (list != nullptr) {
    // Read before the node that holds it is freed.
    ObjFileMachineNode* next = list->next;
    gen_free_hook(list);
    list = next;
  }
}
