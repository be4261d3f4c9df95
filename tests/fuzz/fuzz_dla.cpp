// libFuzzer target: module debug information read from a .dla. The input is
// a script followed by the .dla file. The script gives the offsets and flag
// bytes of four dlo files of a program's .dnm (made in memory, its modules
// stamped as the fixture modules are), then operations: loads with any index,
// configuration and load type, in-place reloads, cache holds and releases,
// unloads of a type's slot, special loads from an offset of the same file and
// walks over every proc. The table is destroyed at the end of each input.
#include <cstring>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "harness.h"
#include "symtab/common/st_base.h"
#include "symtab/container/gfile.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/table/st_symtab.h"

namespace {

constexpr int32_t kModules = 4;
constexpr const char* kStamp = "..bof.main.o..main.c..00000010..00000000";
constexpr int32_t kStampIss = 1;

STDnm* make_program(const char* dla, fuzz::Cursor& script) {
  auto* dnm = static_cast<STDnm*>(gen_alloc_hook(1, sizeof(STDnm)));
  dnm->allocated = 1;
  dnm->refCount = 1;
  dnm->version = 43;
  dnm->mapBase = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(gf_no_map_address()));
  dnm->mapSize = ~uint64_t{0};
  for (char** p :
       {&dnm->displayName, &dnm->dnmPath, &dnm->executablePath, &dnm->secondExecutablePath})
    *p = gen_strdup("fuzz.dnm");
  dnm->dlaPath = gen_strdup(dla);
  const int32_t strings = kStampIss + static_cast<int32_t>(std::strlen(kStamp)) + 1;
  STDnm_TableResize(dnm, STDNM_STRINGS, strings);
  std::memset(dnm->strings, 0, static_cast<size_t>(strings));
  std::memcpy(dnm->strings + kStampIss, kStamp, std::strlen(kStamp));
  STDnm_TableResize(dnm, STDNM_DLO_FILES, kModules);
  for (int32_t k = 0; k < kModules; ++k) {
    STDloFile& d = dnm->dloFiles[k];
    d.offset = script.u32();
    const uint8_t flags = script.u8();
    d.magic = (flags & 2) != 0 ? 0 : kStampIss;
    d.baseName = kStampIss;
    d.iTopLevelSourceFile = d.iLibrary = -1;
    d.dnm = dnm;
    for (int32_t n : {1, 5, 6, 7})
      STDloFile_SetFlag(&d, n, ((flags >> (n == 1 ? 0 : n - 2)) & 1) != 0);
  }
  return dnm;
}

void read_names(STDbg* dbg) {
  if (dbg == nullptr) return;
  for (int32_t i = 0; i < dbg->procCount; ++i) STDbg_StringFromISS(dbg, dbg->procs[i].useName);
  for (int32_t i = 0; i < dbg->symCount; ++i) STDbg_StringFromISS(dbg, dbg->syms[i].useName);
}

void run(fuzz::Cursor& script, const fuzz::MemFile& file) {
  STSymbolTable* table = ST_Create(nullptr, 0, nullptr, nullptr);
  if (table == nullptr) return;
  STDnm* dnm = make_program(file.path(), script);
  if (ST_AttachDnmToSymbolTable(table, dnm, 0, 0) != 0) {
    STDnm_DetachFrom(dnm);
    ST_Destroy(table);
    return;
  }
  int32_t holds = 0;
  while (!script.empty()) {
    const uint8_t op = script.u8();
    switch (op % 7) {
      case 0: {
        const int32_t iDlo = static_cast<int32_t>(script.u8() % (kModules + 2)) - 1;
        const int32_t configuration = script.u8() % 21;
        const int32_t type = script.u8() % 7;
        read_names(ST_LoadDloFile(table, dnm, iDlo, configuration, type));
        break;
      }
      case 1:
        ST_ReloadDloFileFromDloFileInfo(&dnm->dloFiles[script.u8() % kModules], script.u8() % 20);
        break;
      case 2:
        ST_DlaCacheHold(table);
        ++holds;
        break;
      case 3:
        if (holds > 0) {
          ST_DlaCacheRelease(table);
          --holds;
        }
        break;
      case 4:
        ST_UnloadTempDloFilesFromLoadType(table, script.u8() % 7);
        break;
      case 5: {
        const int32_t iDlo = static_cast<int32_t>(script.u8() % 4) - 1;
        ST_LoadSpecialDloFileFromOffset(table, file.path(), iDlo, script.u32(), script.u8() % 20);
        break;
      }
      default: {
        STDbgSearch s;
        const uint8_t how = script.u8();
        ST_StartProcSearch(&s, table, nullptr, how % 20, how & 0x80);
        while (STProc* proc = ST_NextProc(&s)) {
          ST_FirstLineStabPastFlaggedFromProc(proc);
          ST_EndLineStabFromProc(proc);
        }
        ST_EndProcSearch(&s);
        break;
      }
    }
  }
  while (holds-- > 0) ST_DlaCacheRelease(table);
  ST_Destroy(table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  ST_InitDebugFlagNames();
  fuzz::ScriptAndData input = fuzz::split_script(data, size);
  fuzz::MemFile file(input.data, input.size);
  fuzz::guarded([&] { run(input.script, file); });
  gen_free_hook(ST_LastCorruptionMessage(nullptr, true));
  return 0;
}
