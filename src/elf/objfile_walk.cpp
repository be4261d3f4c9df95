// The input-file walker: identifies a file and hands it, or each member of
// an archive, to the handler of its kind.
#include <cstring>

#include "base/files/genfile.h"
#include "base/files/genfile64.h"
#include "base/files/genvpath.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "elf/elf_stdio.h"
#include "elf/objfile.h"

namespace {

// A table without handlers. It stands in when none is set, so g_callbacks is never null and only
// the single entries need a test.
const ObjFileCallbacks kNoCallbacks{};
const ObjFileCallbacks* g_callbacks = &kNoCallbacks;

// The one record handed to the callbacks, rewritten for each member. A walk started from inside a
// callback would overwrite the outer walk's values.
ObjFileInfo g_info;

// Identifies the member at the stream's position and runs its handler;
// false when the member could not be identified.
bool dispatch_member(std::FILE* stream, std::FILE* second, const char* display, int* latest) {
  g_info.display_name = display;
  g_info.identification = ObjFile_Identify(stream, display);
  // latest is left as it was, so the walk still reports the last member that was dispatched.
  if (g_info.identification == nullptr) return false;
  *latest = ObjFile_Dispatch(stream, second, &g_info);
  return true;
}

// Visits the members in file order and returns the result of the last handler that ran, 0 if none
// did. A handler's failure does not stop the walk, but a damaged member size ends it with -1.
int walk_ar(std::FILE* stream, std::FILE* second, const char* path, uint32_t kind) {
  int latest = 0;
  int64_t file_size = elfio_file_size(stream);
  // Members start after the archive's magic string, which is 10 bytes long for OBJ_KIND_AR64 and 8
  // for the others.
  gen_safe_fseek64(path, stream, kind == OBJ_KIND_AR64 ? 10 : 8, SEEK_SET);
  while (ArMemberHeader* h = Ar_ReadMemberHeader(stream, path)) {
    // The header has just been read, so this is where the member's data begins.
    int64_t offset = gen_ftell64(stream);
    g_info.member_offset = offset;
    g_info.member_header = h;
    g_info.member_name = h->name;
    g_info.in_archive = 1;
    // A negative size or one past the end would send the next seek backwards
    // or nowhere: the archive is damaged and its walk ends here.
    int64_t size = h->size;
    // Compares with what is left of the file instead of adding size to offset, a sum that a huge
    // size could overflow. A negative file_size means unknown and skips the upper bound.
    if (size < 0 || (file_size >= 0 && size > file_size - offset)) {
      gen_error("archive file '%s' is damaged: member '%s' at 0x%I64x has size %I64d", path,
                h->name, offset, size);
      return -1;
    }
    // Special members are not object files, so they go to their own callback without being
    // identified.
    if (h->special) {
      char* display = gen_strcat2(path, "(table of contents)");
      g_info.display_name = display;
      g_info.identification = nullptr;
      if (g_callbacks->table_of_contents != nullptr)
        latest = g_callbacks->table_of_contents(stream, &g_info);
      gen_free_hook(display);
    } else {
      // The name lives only for this member, so a handler that wants to keep it must copy it.
      char* display = gen_strcat4(path, "(", h->name, ")");
      dispatch_member(stream, second, display, &latest);
      gen_free_hook(display);
    }
    // Seeks from the saved offset, so it does not matter where a handler left the stream. Members
    // begin on even offsets: data at 68 of size 7 is followed by a header at 76.
    gen_safe_fseek64(path, stream, offset + size + (size & 1), SEEK_SET);
  }
  return latest;
}

// Follows the format's own chain of members through AixAr_FirstMember and AixAr_NextMember. As in
// walk_ar, the last handler's result is returned, or 0 if none ran.
int walk_aix(std::FILE* stream, std::FILE* second, const char* path) {
  AixArFileHeader file;
  gen_safe_fseek64(path, stream, 0, SEEK_SET);
  if (!AixAr_ReadFileHeader(stream, &file))
    ERROR_EXIT(1, "failed reading the header of AIX format library '%s'", path);
  int latest = 0;
  AixArMemberHeader member;
  for (char* name = AixAr_FirstMember(stream, &file, &member); name != nullptr;
       name = AixAr_NextMember(stream, &file, &member)) {
    char* display = gen_strcat4(path, "(", name, ")");
    g_info.member_name = name;
    g_info.in_archive = 1;
    // Taken before the dispatch, while the stream still stands where the member will be
    // identified.
    g_info.member_offset = gen_ftell64(stream);
    // This format has no ArMemberHeader, so handlers must expect null here.
    g_info.member_header = nullptr;
    dispatch_member(stream, second, display, &latest);
    // Each name belongs to this loop. The step to the next member works from the member record, so
    // the name can go first.
    gen_free_hook(name);
    gen_free_hook(display);
  }
  return latest;
}

}  // namespace

// Chooses a handler by kind. A kind with its own entry in the table gives -1 when that entry is
// empty, even if "other" is set. Remaining kinds go to "other"; without it they count as 0 inside
// an archive and -1 for a file on its own.
int ObjFile_Dispatch(std::FILE* stream, std::FILE* second, ObjFileInfo* info) {
  ObjFileHandler slot = nullptr;
  bool own = true;
  // A missing identification counts as kind 0 and takes the default branch.
  switch (info->identification != nullptr ? info->identification->kind : 0) {
    case 1:
      slot = g_callbacks->aout;
      break;
    case 2:
    case 4:
    case 5:
    case 6:
      slot = g_callbacks->coff;
      break;
    case 3:
      slot = g_callbacks->elf;
      break;
    case 9:
      slot = g_callbacks->toolchain;
      break;
    case 11:
      slot = g_callbacks->import;
      break;
    case 13:
      slot = g_callbacks->profile;
      // Unlike the other kinds, a profile without a handler falls through to "other".
      own = slot != nullptr;
      break;
    case 14:
      slot = g_callbacks->resource;
      break;
    default:
      own = false;
      break;
  }
  if (own) return slot != nullptr ? slot(stream, second, info) : -1;
  if (g_callbacks->other != nullptr) return g_callbacks->other(stream, second, info);
  return info->in_archive != 0 ? 0 : -1;
}

// Keeps the pointer and copies nothing, so the table must outlive the walks that use it. Null
// brings back the empty table.
void ObjFile_SetCallbacks(const ObjFileCallbacks* table) {
  g_callbacks = table != nullptr ? table : &kNoCallbacks;
}

// Opens the file twice, so handlers get a second stream with its own position. Returns the
// handler's or the archive walk's result, or -1 when the file could not be identified.
int ObjFile_Walk(const char* path, const char* mode) {
  std::FILE* stream = gen_vp_fopen64(path, mode);
  std::FILE* second = stream != nullptr ? gen_vp_fopen64(path, mode) : nullptr;
  if (stream == nullptr || second == nullptr) ERROR_EXIT(1, "unable to open input file '%s'", path);

  std::memset(&g_info, 0, sizeof g_info);
  int result = -1;
  ObjFileKind* id = ObjFile_Identify(stream, path);
  if (id != nullptr) {
    // Copied out because id points at the shared record, which the first member identified will
    // overwrite.
    uint32_t kind = id->kind;
    bool archive = kind == OBJ_KIND_AR || kind == OBJ_KIND_AIX_AR || kind == OBJ_KIND_ELF_AR ||
                   kind == OBJ_KIND_AR64;
    // Done before any member header is read, and for plain files too.
    Ar_SetArchiveKind(kind);
    if (archive) {
      g_info.archive_path = path;
      g_info.identification = id;
      if (g_callbacks->archive_start != nullptr) {
        g_info.display_name = path;
        g_info.member_name = nullptr;
        g_info.member_header = nullptr;
        // The archive itself is reported with in_archive set but no member name or header, which
        // is how a callback can tell it from a member.
        g_info.in_archive = 1;
        g_callbacks->archive_start(stream, &g_info);
      }
      result = kind == OBJ_KIND_AIX_AR ? walk_aix(stream, second, path)
                                       : walk_ar(stream, second, path, kind);
      if (g_callbacks->archive_end != nullptr) {
        g_info.display_name = path;
        g_info.member_name = nullptr;
        g_info.member_header = nullptr;
        // By now the shared record describes the last member identified, not the archive.
        g_info.identification = nullptr;
        g_info.in_archive = 1;
        g_callbacks->archive_end(stream, &g_info);
      }
      Ar_ResetReader();
    } else {
      g_info.display_name = path;
      // A file on its own counts as its own member, under its path.
      g_info.member_name = path;
      g_info.archive_path = nullptr;
      g_info.in_archive = 0;
      g_info.member_header = nullptr;
      g_info.identification = id;
      result = ObjFile_Dispatch(stream, second, &g_info);
    }
  }
  gen_fclose(stream);
  gen_fclose(second);
  return result;
}

int ObjFile_WalkRead(const char* path) { return ObjFile_Walk(path, "rb"); }

// Both streams are opened with "rb+", so the file must exist and be writable, and handlers can
// change it in place.
int ObjFile_WalkUpdate(const char* path) { return ObjFile_Walk(path, "rb+"); }
