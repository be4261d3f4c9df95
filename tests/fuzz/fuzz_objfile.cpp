// Object-file identification and the input-file walker over archives: the
// input is the file; ELF members are opened with the ELF reader as the
// log-event decoder does.
#include "elf/elf_reader.h"
#include "elf/genelf.h"
#include "elf/objfile.h"
#include "harness.h"

namespace {

int on_elf(std::FILE* stream, std::FILE*, ObjFileInfo* info) {
  // The setter returns the slot it installs, so the caller's is read first.
  int* before = genelf_get_error_slot();
  int slot = 0;
  genelf_set_error_slot(&slot);
  int32_t error = 0;
  elf_reader* r = elf_reader::open_file(stream, &error, info->display_name, false);
  if (r != nullptr) {
    r->find_section(".note.renesas", nullptr);
    delete r;
  }
  genelf_set_error_slot(before);
  return 0;
}

int on_other(std::FILE* stream, std::FILE*, ObjFileInfo*) {
  uint8_t bytes[16];
  return static_cast<int>(std::fread(bytes, 1, sizeof bytes, stream));
}

int on_archive(std::FILE*, ObjFileInfo* info) { return info->in_archive; }

void reset() {
  Ar_ResetReader();
  genelf_set_error_slot(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  // An input that ended through a fatal exit may have left the ELF error slot
  // naming a frame that is gone; every input starts without one.
  reset();
  static const ObjFileCallbacks kHandlers{on_other,   on_other,   on_elf,    on_other,
                                          on_other,   on_other,   on_other,  on_other,
                                          on_archive, on_archive, on_archive};
  ObjFile_SetCallbacks(&kHandlers);
  fuzz::MemFile file(data, size);
  fuzz::guarded(
      [&] {
        ObjFile_Identify(nullptr, file.path());
        ObjFile_IsCoff(file.path());
        ObjFile_WalkRead(file.path());
      },
      reset);
  return 0;
}
