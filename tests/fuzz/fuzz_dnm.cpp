// libFuzzer target: the .dnm reader (header, directory, every table, the
// checks) over one input held in a memory stream, then what attaching does
// with a file that was read: the .dnm joins a symbol table (run-time
// relocation, when its header asks for it, resolves "<LABOFF:" names and
// asks the client for the others), is offset twice and run-time relocated
// once more. A fatal exit of the library ends that input only.
#include <cstdint>
#include <cstdio>

#include "base/memory/indgen.h"
#include "harness.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/reloc/st_reloc.h"
#include "symtab/table/st_symtab.h"

namespace {

// The client takes part in every relocation and knows a run-time address
// for every other link name, so that relocated labels move and the address
// index is sorted again.
int32_t relocate_begin(uint64_t, STDnm*) { return 0; }
int32_t relocate_end(uint64_t, STDnm*) { return 0; }
int32_t relocate_label(uint64_t, gadr* address, STDnm*, const char* name) {
  uint32_t h = 2166136261u;
  size_t n = 0;
  for (const char* p = name; *p != '\0'; ++p, ++n) h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
  if (n % 2 != 0) return 1;
  gadr_from_u64(address, 0x400000u + (h & 0xFFFF0u));
  return 0;
}

// The offset descriptors vary with the input's size, so that every kind of
// init fix-up is reached.
void offsets_for(STSectionOffsets* wanted, size_t size, int32_t step) {
  const int32_t kind = static_cast<int32_t>(size % 5);
  const int32_t text = 0x10000 * step;
  const int32_t data = (size & 8) != 0 ? 0x20000 * step : text;
  ST_SectionOffsetsInitFromInts(wanted, text, text, data, data, kind, 0);
}

void run(std::FILE* f, size_t size) {
  static const STClient client = [] {
    STClient c;
    STClient_InitDefault(&c);
    c.runTimeRelocateBegin = relocate_begin;
    c.runTimeRelocateLabel = relocate_label;
    c.runTimeRelocateEnd = relocate_end;
    return c;
  }();
  STSymbolTable* table = ST_Create(&client, 0, nullptr, nullptr);
  if (table == nullptr) return;
  STDnm* d = STDnm_Read(nullptr, f, "fuzz.dnm", 0);
  if (d != nullptr) {
    // Touch what the loaders of the query side touch first.
    for (int32_t i = 0; i < d->linkLabelCount; ++i)
      STDnm_StringFromISS(d, d->linkLabels[i].useName);
    if (ST_AttachDnmToSymbolTable(table, d, 0, 1) != 0) {
      STDnm_DetachFrom(d);
    } else {
      for (int32_t step = 1; step <= 2; ++step) {
        STSectionOffsets wanted{};
        offsets_for(&wanted, size, step);
        ST_OffsetDnmFile(d, &wanted);
        ST_SectionOffsetsFree(&wanted);
      }
      d->runTimeRelocated = 0;
      ST_RunTimeRelocateDnmFile(d);
    }
  }
  ST_Destroy(table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::init();
  ST_InitDebugFlagNames();
  fuzz::MemFile file(data, size);
  std::FILE* f = file.open();
  if (f == nullptr) return 0;
  fuzz::guarded([&] { run(f, size); });
  std::fclose(f);
  gen_free_hook(ST_LastCorruptionMessage(nullptr, true));
  return 0;
}
