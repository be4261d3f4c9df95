// Object-file identification, ar and AIX archive members, and the input-file
// walker that hands each file or archive member to the handler of its kind.
//
// All state is process-wide and unlocked: the identification record, the
// walker's record and handler table, and the archive reader's buffers are
// overwritten by the next call. One walk at a time; a handler must not start
// another.
#pragma once
#include <cstdint>
#include <cstdio>

// --- identification ---

// File kinds of ObjFileKind::kind.
enum : uint32_t {
  OBJ_KIND_AOUT = 1,
  OBJ_KIND_COFF = 2,
  OBJ_KIND_ELF = 3,
  OBJ_KIND_UNUSED4 = 4,
  OBJ_KIND_XCOFF = 5,
  OBJ_KIND_PE = 6,
  OBJ_KIND_HPPA = 7,
  OBJ_KIND_AR = 8,
  OBJ_KIND_TOOLCHAIN = 9,
  OBJ_KIND_0258 = 10,
  OBJ_KIND_IMPORT = 11,
  OBJ_KIND_AIX_AR = 12,
  OBJ_KIND_PROFILE = 13,
  OBJ_KIND_RESOURCE = 14,
  OBJ_KIND_PA11_AOUT = 15,
  OBJ_KIND_ELF_AR = 16,
  OBJ_KIND_AR64 = 17,
  OBJ_KIND_UNKNOWN = 18,
};

// What a file is. Fields outside those a branch sets keep no meaning.
struct ObjFileKind {
  uint8_t first_byte;
  uint8_t second_byte;
  uint32_t format_code;  // ELF e_machine, the table's code, or the container kind
  uint32_t type;         // processor or file type; 0 unknown
  bool target_big_endian;
  bool file_big_endian;
  uint8_t attr1;
  uint8_t attr2;
  uint32_t family;
  const char* suffix;  // short processor name of the ELF row, or null
  uint32_t sub_family;
  int32_t core_variant;  // -1 none
  uint32_t note_flags;
  uint32_t kind;
  uint32_t symbol_entry_size;
  uint32_t file_flags;
  uint32_t word_size;   // 32, 64 or 0
  uint32_t file_class;  // 1 rel, 2 exec, 3 shared/DLL, 4 core, 5 tool-chain data, 0 other
};

// Rows of the identification tables (objfile_tables.inc).
struct ObjFileTypeName {
  uint32_t type;
  const char* name;
};
struct ObjFileElfRow {
  uint32_t machine;
  uint32_t flag_mask;
  uint32_t flag_value;
  uint32_t type;
  uint8_t attr1;
  uint8_t attr2;
  uint32_t family;
  const char* suffix;
  uint32_t sub_family;
  int32_t core_variant;
};
struct ObjFileMagic2Row {
  uint8_t bytes[2];
  uint32_t code;
  uint32_t type;
  uint8_t target_big_endian;
  uint8_t file_big_endian;
  uint8_t attr1;
  uint8_t attr2;
  uint32_t family;
  uint32_t kind;
  uint32_t symbol_entry_size;
};
struct ObjFileMagic4Row {
  uint8_t bytes[4];
  uint32_t code;
  uint32_t type;
  uint8_t big_endian;
  uint8_t attr2;
  uint32_t family;
};

// The tables, each ending with its end row (type 0), and their row counts
// with the end row.
extern const ObjFileTypeName kObjFileTypeNames[];
extern const ObjFileElfRow kObjFileElfMachines[];
extern const ObjFileMagic2Row kObjFileMagic2[];
extern const ObjFileMagic4Row kObjFileMagic4[];
extern const ObjFileMagic4Row kObjFileMagic4Pa[];
extern const int32_t kObjFileTypeNameCount;
extern const int32_t kObjFileElfMachineCount;
extern const int32_t kObjFileMagic2Count;
extern const int32_t kObjFileMagic4Count;
extern const int32_t kObjFileMagic4PaCount;

// Magics of the tool chain's raw data files: three capitals and a zero byte.
inline constexpr uint8_t kObjFileRawEventMagic[4] = {'Z', 'R', 'E', 0};
inline constexpr uint8_t kObjFileRawAddressLogMagic[4] = {'K', 'T', 'R', 0};

// Set once a COFF file of type 131 has been identified; never cleared.
extern bool objfile_ti_coff_seen;

// Identifies the file at the stream's position (restored on return), or the
// named file when the stream is null (opened and closed here). Null when the
// name cannot be opened, or for an "MZ" file without a valid "PE" header.
ObjFileKind* ObjFile_Identify(std::FILE* stream, const char* name);

uint32_t ObjFile_ReadU32(std::FILE* stream, bool big_endian);
uint16_t ObjFile_ReadU16(std::FILE* stream, bool big_endian);

// ORs the flags of the ".note.renesas" notes of the ELF file at the stream's
// position into the record.
void ObjFile_ReadRenesasNotes(std::FILE* stream, ObjFileKind* record);

// No caller in this program.
const char* ObjFile_TypeName(uint32_t type);
bool ObjFile_IsCoff(const char* path);
bool ObjFile_IsObjectOrArchive(std::FILE* stream, const char* name);

struct ObjFileMachineNode {
  ObjFileMachineNode* next;
  const char* suffix;
  uint32_t machine;
  uint32_t sub_family;
  int32_t core_variant;
};
// Rows matching every given part (suffix unless null, machine unless 0,
// flags unless 0, core variant unless -1); null when neither suffix nor
// machine is given or nothing matches. Free with ObjFile_FreeMachineList.
ObjFileMachineNode* ObjFile_MachineQuery(const char* suffix, uint32_t machine, uint32_t flags,
                                         int32_t core_variant);
void ObjFile_FreeMachineList(ObjFileMachineNode* list);

// --- ar members ---

struct ArMemberHeader {
  char* name;
  int64_t date;
  int32_t uid;
  int32_t gid;
  int32_t mode;
  int64_t size;
  bool special;  // a symbol-table member
  bool slash;    // the stored name ended with "/"
};

// Chooses the header layout the reader expects from an identified kind:
// 16 for "!<elfa>\n", 17 for "!<arch64>\n", anything else the common form.
// The walker sets it at the start of each walk.
void Ar_SetArchiveKind(uint32_t kind);

// The next member's header, with the stream at the member's first data
// byte; null at the end of the members. A damaged header ends the process.
ArMemberHeader* Ar_ReadMemberHeader(std::FILE* stream, const char* path);

// Reads count items; null at end of file (nothing read). Any other short
// read ends the process with exit code 1.
void* Ar_ReadExact(void* buffer, uint32_t item_size, uint32_t count, std::FILE* stream,
                   const char* path);

// Drops the long-name table and resets the reader's modes.
void Ar_ResetReader();

// --- AIX big archives ---

struct AixArFileHeader {
  char magic[8];
  char member_table[12];
  char symbol_table[12];
  char first_member[12];
  char last_member[12];
  char free_list[12];
};

struct AixArMemberHeader {
  char size[12];
  char next_member[12];
  char prev_member[12];
  char date[12];
  char uid[12];
  char gid[12];
  char mode[12];
  char name_length[4];
};

bool AixAr_ReadFileHeader(std::FILE* stream, AixArFileHeader* header);
char* AixAr_FirstMember(std::FILE* stream, const AixArFileHeader* file, AixArMemberHeader* member);
char* AixAr_NextMember(std::FILE* stream, const AixArFileHeader* file, AixArMemberHeader* member);
// Reads the member header and name at offset; the stream is left at the
// member's data. The name is a new string, or null with the header zeroed.
char* AixAr_ReadMember(std::FILE* stream, int64_t offset, AixArMemberHeader* member);
int64_t AixAr_MemberDate(const AixArMemberHeader* member);

// --- the walker ---

struct ObjFileInfo {
  const char* display_name;
  const char* archive_path;
  const char* member_name;
  ObjFileKind* identification;
  int32_t in_archive;
  int64_t member_offset;
  ArMemberHeader* member_header;
};

using ObjFileHandler = int (*)(std::FILE* stream, std::FILE* second, ObjFileInfo* info);
using ObjFileArchiveHandler = int (*)(std::FILE* stream, ObjFileInfo* info);

// The handler table. The log-event decoder, which sits above this library,
// installs a table binding the ELF slot to its metadata reader when it
// starts; every other slot stays empty here.
struct ObjFileCallbacks {
  ObjFileHandler aout;       // kind 1
  ObjFileHandler coff;       // kinds 2, 4, 5, 6
  ObjFileHandler elf;        // kind 3
  ObjFileHandler toolchain;  // kind 9
  ObjFileHandler import;     // kind 11
  ObjFileHandler profile;    // kind 13
  ObjFileHandler resource;   // kind 14
  ObjFileHandler other;      // every other kind
  ObjFileArchiveHandler archive_start;
  ObjFileArchiveHandler archive_end;
  ObjFileArchiveHandler table_of_contents;
};
// Installs the table the walker dispatches through (null: none installed,
// every slot empty). The table must outlive its installation.
void ObjFile_SetCallbacks(const ObjFileCallbacks* table);

int ObjFile_Walk(const char* path, const char* mode);
int ObjFile_WalkRead(const char* path);
int ObjFile_WalkUpdate(const char* path);
int ObjFile_Dispatch(std::FILE* stream, std::FILE* second, ObjFileInfo* info);

// --- archive writing (no caller in this program) ---

void Ar_FormatField(char* dest, int32_t width, const char* format, int32_t value, const char* field,
                    const char* path);
void Ar_FormatField64(char* dest, int32_t width, int64_t value, const char* field,
                      const char* path);
void Ar_WriteMemberHeader(std::FILE* stream, const char* path, const ArMemberHeader* member,
                          const char* name);
void Ar_WriteMemberHeader64(std::FILE* stream, const char* path, const ArMemberHeader* member,
                            const char* name);
void Ar_WriteNameTable(std::FILE* stream, const char* path, const char* table, int64_t size,
                       bool form64);
int32_t Ar_NameTableEntrySize(const char* name);
char* Ar_AppendNameTableEntry(char* buffer, const char* name);
int64_t Ar_FindNameTableEntry(const char* name, const char* table);
char* Ar_FormatNameReference(char* buffer, int64_t offset);
