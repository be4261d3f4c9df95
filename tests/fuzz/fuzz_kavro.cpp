// The KAVRO decoder's readers of outside input: packets of records, the
// patch-site and description sections of a build, and whole ELF files.
//
// Input: a script (harness.h) then data. Script bytes: mode (0 packet
// against a built-in log-point table, 1 sections, 2 ELF file), target form
// (bit 0 big-endian, bit 1 8-byte addresses, bit 2 64-bit timestamps), KAVRO
// version, and for mode 1 the length of the description section (4 bytes,
// little-endian) that the data starts with; the patch section follows it.
#include <cstring>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "elf/genelf.h"
#include "elf/objfile.h"
#include "harness.h"
#include "history/kavro_decoder.h"
#include "history/kavro_format.h"
#include "history/kavro_logpoints.h"
#include "history/kavro_program.h"
#include "history/kavro_text.h"

namespace {

constexpr uint64_t kProgramKey = 0xF022;
constexpr uint64_t kPatchAddress = 0x8000;

KavroProgram* g_program = nullptr;
const char* g_no_text = nullptr;  // the shared empty text of undescribed sites

struct Sections {
  bool big;
  uint32_t a;
  std::vector<uint8_t> patch, aerie;
  void put(std::vector<uint8_t>& b, uint64_t v, uint32_t n) const {
    for (uint32_t i = 0; i < n; ++i)
      b.push_back(static_cast<uint8_t>(v >> (big ? 8 * (n - 1 - i) : 8 * i)));
  }
  void align(std::vector<uint8_t>& b) const {
    while (b.size() % a) b.push_back(0);
  }
  void site(uint64_t address, const char* text) {
    uint64_t word = kPatchAddress + patch.size();
    put(patch, address, a);
    put(patch, 0, 2);
    patch.push_back(0);
    patch.push_back(4);
    patch.insert(patch.end(), 8, 0xEE);
    align(patch);
    if (text == nullptr) return;
    put(aerie, word, a);
    aerie.insert(aerie.end(), text, text + std::strlen(text) + 1);
    align(aerie);
  }
};

// Log points of every type letter, modifier and FORMAT form; record
// descriptors 0x1000 + 0x10 * i name them.
const char* const kDescriptions[] = {
    "count #",     "ucount &",       "_VN_text $idle", "__ptr *",       "_D_delta +",
    "_W_neg -",    "_E_ratio .",     "pair :a#,b&",    "ret <n<$$>",    "call >x$,y#",
    "flag ?",      "blob B",         "say P100%% %d",  "enum :=5|FIVE", "_H_4142_43 #",
    "_M_paused ?", "__LOG_PAUSED ?", "_U_x #",         "errno :ENO#",   "v8 :_[*]",
};

Sections builtin(bool big, uint32_t a) {
  Sections s{big, a, {}, {}};
  s.put(s.patch, 1, a);
  uint64_t address = 0x1000;
  for (const char* text : kDescriptions) {
    s.site(address, text);
    address += 0x10;
  }
  s.site(0x2000, nullptr);
  return s;
}

void free_text(const char* text) {
  if (text != nullptr && text != g_no_text) gen_free_hook(const_cast<char*>(text));
}

// Empties the program for the next input. After a fatal exit the harness
// frees the blocks itself, so then the pointers are only dropped.
void reset_program(bool release) {
  KavroProgram* p = g_program;
  if (release) {
    for (KavroElfFile* f = p->elf_files; f != nullptr;) {
      KavroElfFile* next = f->next;
      gen_free_hook(f->name);
      gen_free_hook(f->shared_libs);
      gen_free_hook(f->aerie);
      gen_free_hook(f->patch);
      gen_free_hook(f->strtab);
      gen_free_hook(f);
      f = next;
    }
    for (uint32_t i = 0; i < p->log_point_count; ++i) {
      free_text(p->log_points[i].tag);
      free_text(p->log_points[i].name);
      free_text(p->log_points[i].format);
    }
    gen_free_hook(p->log_points);
    gen_free_hook(p->symbols);
    Kavro_NameTableFree(p->function_names);
    for (KavroStyle*& head : p->styles) {
      while (head != nullptr) {
        KavroStyle* next = head->next;
        gen_free_hook(head->name);
        gen_free_hook(head);
        head = next;
      }
    }
  }
  uint64_t key = p->key;
  std::memset(p, 0, sizeof *p);
  p->key = key;
}

void cleanup_after_fatal() {
  reset_program(false);
  genelf_set_error_slot(nullptr);
  Ar_ResetReader();
}

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  Kavro_SetJsonOutput("/dev/null");
  KavroDecoder d{};
  Kavro_InitDecoder(&d, kProgramKey, 1);
  g_program = d.program;
  // A site without a description holds the shared empty texts.
  Sections s = builtin(false, 4);
  d.kavro_version = 8;
  Kavro_ParseLogPoints(&d, nullptr, 0, s.patch.data(), static_cast<uint32_t>(s.patch.size()),
                       kPatchAddress);
  g_no_text = g_program->log_points[0].tag;
  Kavro_DestroyDecoder(&d);
  reset_program(true);
}

void run_input(fuzz::ScriptAndData& in) {
  const uint8_t mode = in.script.u8() % 3;
  const uint8_t form = in.script.u8();
  const uint8_t version = in.script.u8();
  KavroDecoder d{};
  Kavro_InitDecoder(&d, kProgramKey, 1);
  d.big_endian = (form & 1) != 0;
  d.swap = d.big_endian;
  d.address_size = (form & 2) != 0 ? 8 : 4;
  d.timestamps64 = (form & 4) != 0 ? 1 : 0;
  d.kavro_version = version;
  if (mode == 0) {
    Sections s = builtin(d.big_endian, d.address_size);
    Kavro_ParseLogPoints(&d, s.aerie.data(), static_cast<uint32_t>(s.aerie.size()), s.patch.data(),
                         static_cast<uint32_t>(s.patch.size()), kPatchAddress);
    Kavro_DeclareLogPoints(&d);
    // The packet in two halves: lists left open by the first are completed
    // or dropped by the second.
    const uint32_t half = static_cast<uint32_t>(in.size / 2) & ~3u;
    Kavro_DecodeBuffer(&d, in.data + half, static_cast<uint32_t>(in.size) - half);
    Kavro_DecodeBuffer(&d, in.data, half);
  } else if (mode == 1) {
    uint32_t aerie = in.script.u32();
    if (aerie > in.size) aerie = static_cast<uint32_t>(in.size);
    // Copies of exactly the section sizes, so that a read past either end
    // is caught.
    std::vector<uint8_t> a(in.data, in.data + aerie);
    std::vector<uint8_t> p(in.data + aerie, in.data + in.size);
    Kavro_ParseLogPoints(&d, a.empty() ? nullptr : a.data(), aerie, p.empty() ? nullptr : p.data(),
                         static_cast<uint32_t>(p.size()), kPatchAddress);
    Kavro_DeclareLogPoints(&d);
    for (uint64_t descriptor : {uint64_t{0x1001}, uint64_t{0x1013}, uint64_t{0xFFFFFFFF}})
      Kavro_FindLogPoint(&d, descriptor);
  } else {
    fuzz::MemFile file(in.data, in.size);
    Kavro_LoadProgram(&d, file.path());
    for (uint32_t i = 0; i < g_program->log_point_count; ++i) {
      d.log_point = &g_program->log_points[i];
      Kavro_LogPointFunction(&d, d.log_point->address);
    }
  }
  Kavro_FinishDecoder(&d);
  Kavro_DestroyDecoder(&d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  setup();
  fuzz::ScriptAndData in = fuzz::split_script(data, size);
  if (fuzz::guarded([&] { run_input(in); }, cleanup_after_fatal)) reset_program(true);
  return 0;
}
