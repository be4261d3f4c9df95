// The kernel's ".osa" debug image, loaded as the special module of a symbol
// table made for the kernel executable.
#include "demux/log/vantrel_osa.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/files/genfile64.h"
#include "base/files/genvpath.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/tables/gadr.h"
#include "elf/genelf.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"
#include "symtab/var/st_var.h"

namespace {

// Symbol type of an aggregate's begin, and the scope kinds of a struct, a
// class and a lambda class.
constexpr uint8_t kStBlockBegin = 7;
constexpr uint8_t kStmStruct = 5;
constexpr uint8_t kStmClass = 6;
constexpr uint8_t kStmLambdaClass = 20;
// Link-label class of data.
constexpr int32_t kLlcData = 1;

}  // namespace

Vantrel_OSA::Vantrel_OSA(const char* kernelElfPath) {
  symbolTable = ST_Create(nullptr, 0, kernelElfPath, nullptr);
  if (symbolTable == nullptr) return;
  std::FILE* file = gen_vp_fopen64(kernelElfPath, "rb");
  if (file == nullptr) {
    openError = errno != 0 ? errno : EIO;
    return;
  }
  // A damaged file must not end the process from inside the ELF reader:
  // its errors are recorded in the slot and the image is simply absent.
  int elfError = 0;
  int* savedSlot = genelf_get_error_slot();
  genelf_set_error_slot(&elfError);
  if (genelf_is_elf(file, kernelElfPath) && elfError == 0 && std::fseek(file, 0, SEEK_SET) == 0) {
    Elf64_Shdr* section = genelf_find_section(file, ".osa");
    if (section != nullptr && elfError == 0) {
      if (section->sh_size == 0) {
        gen_message("Unexpected empty .osa section.\n");
      } else if (ST_LoadSpecialDloFileFromOffset(symbolTable, kernelElfPath, 1, section->sh_offset,
                                                 1) != nullptr) {
        osaDbg = ST_SpecialDbg(symbolTable);
      } else {
        // The loader opens the file again beside this one; when that is
        // what failed (no descriptor left, say), the reason is the open.
        std::FILE* again = gen_vp_fopen64(kernelElfPath, "rb");
        if (again == nullptr)
          openError = errno != 0 ? errno : EIO;
        else
          std::fclose(again);
      }
    }
    gen_free_hook(section);
  }
  if (gadr_mode_is_64bit()) {
    // The image's types are those of a 64-bit target: pointers and longs
    // are 8 bytes whatever the table's defaults say.
    STArchitectureInfo info = *ST_GetArchitectureInfo(symbolTable);
    info.addSize = 8;
    info.sizeF = 8;
    info.basicSizes[0] = 8;
    info.basicSizes[1] = 8;
    info.basicSizes[5] = 8;
    std::memcpy(info.secondBasicSizes, info.basicSizes, sizeof info.basicSizes);
    ST_SetArchitectureInfo(symbolTable, &info);
  }
  genelf_set_error_slot(savedSlot);
  std::fclose(file);
}

Vantrel_OSA::~Vantrel_OSA() {
  if (symbolTable != nullptr) ST_Destroy(symbolTable);
}

const char* Vantrel_OSA::hashDefineValue(const char* name) const {
  if (osaDbg == nullptr) return nullptr;
  STDbgHashDefine* define = STDbg_HashDefineFromName(osaDbg, name);
  if (define == nullptr) return nullptr;
  return ST_ValueFromHashDefine(define);
}

uint64_t Vantrel_OSA::symbolAddress(const char* name, uint64_t* outSize) const {
  const char* linkName = hashDefineValue(name);
  if (linkName == nullptr) return ~uint64_t{0};
  STLinkLabel* label = ST_LinkLabelFromUseName(symbolTable, nullptr, linkName, kLlcData);
  if (label == nullptr) return ~uint64_t{0};
  if (outSize != nullptr) *outSize = static_cast<uint64_t>(label->size);
  return gadr_to_u64(&label->address);
}

bool Vantrel_OSA::memberOffsetSize(const char* typeName, const char* memberName,
                                   VantrelOsaMember* out) const {
  out->offset = 0;
  out->size = 0;
  if (osaDbg == nullptr) return false;
  STSym* member = STDbg_MemberSymFromTypeNameAndMemberName(osaDbg, typeName, memberName);
  if (member == nullptr) return false;
  STVar var;
  std::memset(&var, 0, sizeof var);
  if (ST_VarFromSym(&var, nullptr, member, 1, 1) != 0) return false;
  out->offset = ST_Int32FromInt64(static_cast<int64_t>(member->value)) / 8;
  out->size = ST_ByteSizeFromVar(&var, 1);
  return true;
}

int32_t Vantrel_OSA::typeSize(const char* typeName) const {
  if (osaDbg == nullptr) return -1;
  STSymSearch search;
  if (ST_StartSymSearchFromDbg(&search, osaDbg) != 0) return -1;
  for (STSym* sym; (sym = ST_NextSymFromName(&search, typeName)) != nullptr;) {
    if (sym->st == kStBlockBegin &&
        (sym->stm == kStmStruct || sym->stm == kStmClass || sym->stm == kStmLambdaClass)) {
      // The image's sizes are 64 bits wide: one past the int32 range is no
      // usable size (cut to 32 bits it would read as another).
      if (sym->value > static_cast<uint64_t>(INT32_MAX)) return -1;
      return static_cast<int32_t>(sym->value);
    }
  }
  return -1;
}
