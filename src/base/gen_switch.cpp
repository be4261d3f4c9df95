// Registry of the per-unit switch records: a fixed chained hash of the first
// record of every name, filled from the "gswitch" section on first use.
#include "base/gen_switch.h"

#include <cstdlib>
#include <cstring>

#include "base/genout.h"
#include "base/genstr.h"
#include "base/indgen.h"
#include "base/mt_vsprintf.h"
#include "base/qxrlog.h"

// The linker brackets the section with these; weak, so an image without any
// record still links.
extern "C" {
extern GSwitch __start_gswitch[] __attribute__((weak));
extern GSwitch __stop_gswitch[] __attribute__((weak));
}

namespace {

constexpr uint64_t kBuckets = 8419;

struct GSwitchHashEntry {
  // The full hash, before reduction to a bucket, so a lookup can skip most string comparisons in a
  // shared chain.
  uint64_t key;
  GSwitch* gsw;
  GSwitchHashEntry* next;
};

GSwitchHashEntry* g_buckets[kBuckets];
bool g_section_registered = false;

inline unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Appends at the chain's tail after checking every entry on the way. Two different names with the
// same full hash also trip the assertion; sharing just a bucket is fine.
void GSwitch_HashInsert(GSwitch* gsw) {
  uint64_t h = GSwitch_HashName(gsw->name);
  auto* e = static_cast<GSwitchHashEntry*>(gen_alloc_hook(1, sizeof(GSwitchHashEntry)));
  e->key = h;
  e->gsw = gsw;
  GSwitchHashEntry** link = &g_buckets[h % kBuckets];
  while (*link != nullptr) {
    GSwitchHashEntry* entry = *link;
    ASSERT(h != entry->key && !gen_strequal(gsw->name, entry->gsw->name),
           "hash_val != entry->key && !gen_strequal(gsw->name, entry->gsw->name)", __FILE__,
           __LINE__, 0);
    link = &entry->next;
  }
  *link = e;
}

}  // namespace

// Folds ASCII case so that spellings differing in case reach the same chain with the same key:
// "Ab" and "AB" both give 97 * 37 + 98 = 3687. Overflow wraps, which is well defined for unsigned
// values.
uint64_t GSwitch_HashName(const char* name) {
  uint64_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p)
    h = h * 37 + lower(*p);
  return h;
}

GSwitch* GSwitch_Lookup(const char* name) {
  ASSERT(name != nullptr, "name != NULL", __FILE__, __LINE__, 0);
  uint64_t h = GSwitch_HashName(name);
  for (GSwitchHashEntry* e = g_buckets[h % kBuckets]; e != nullptr; e = e->next)
    if (e->key == h && gen_strequal(e->gsw->name, name)) return e->gsw;
  return nullptr;
}

// Treats the two slash styles and ASCII letter case as equal, so "src\A.cpp" matches "SRC/a.cpp".
// A null name matches only another null.
bool GSwitch_SameSourceFile(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (;; ++a, ++b) {
    unsigned char x = lower(static_cast<unsigned char>(*a));
    unsigned char y = lower(static_cast<unsigned char>(*b));
    if (x == '\\') x = '/';
    if (y == '\\') y = '/';
    if (x != y) return false;
    if (x == 0) return true;
  }
}

const char* GSwitch_OriginName(uint32_t origin) {
  switch (origin) {
    case GSWITCH_ORIGIN_COMPILED_IN: return "Compiled In";
    case GSWITCH_ORIGIN_ENVIRONMENT: return "Environment Variable";
    case GSWITCH_ORIGIN_GSW_FILE: return "GSW File";
    case GSWITCH_ORIGIN_COMMAND_LINE: return "Command Line";
    case GSWITCH_ORIGIN_COMMAND_LINE_ARG: return "Command Line Arg";
    case GSWITCH_ORIGIN_RUNTIME: return "Runtime";
    default: return "Unknown";
  }
}

void GSwitch_SetValue(GSwitch* gsw, int value, uint32_t origin) {
  // The record must be registered by now: the write goes through this pointer, so every record of
  // the name sees the change.
  GSwitch* live = gsw->real_switch_ptr;
  uint8_t v = value != 0 ? 1 : 0;
  // An unchanged value keeps its earlier origin and isn't logged. Setting a compiled-in 1 to 1 at
  // run time still shows "Compiled In".
  if (live->value == v) return;
  live->origin = origin;
  live->value = v;
  char text[512];
  gen_snprintf(text, sizeof text, "%s%s%s", live->name, v ? " on: " : " off: ",
               GSwitch_OriginName(origin));
  QXRLog_String("GSWITCH", text);
}

void GSwitch_Register(GSwitch* gsw) {
  // Makes repeated calls harmless, which GSwitch_IsOn and GSwitch_Set rely on when they register
  // their record again.
  if (gsw->registered) return;
  gsw->registered = 1;
  GSwitch* first = GSwitch_Lookup(gsw->name);
  if (first != nullptr) {
    // A repeated name is accepted if file and line agree, as when one header's declaration is
    // compiled into several units. Otherwise two unrelated switches would silently share a value.
    if (!GSwitch_SameSourceFile(gsw->file, first->file))
      ERROR_EXIT(1, "Error: GSwitch %s is defined in more than one file: %s and %s\n", gsw->name,
                 gsw->file, first->file);
    if (gsw->line != first->line)
      ERROR_EXIT(1, "Error: GSwitch %s is defined on more than one line: %s#(%u,%u)\n",
                 gsw->name, first->file, gsw->line, first->line);
    gsw->real_switch_ptr = first;
    return;
  }
  GSwitch_HashInsert(gsw);
  // Has to precede GSwitch_SetValue, which finds the record to change through this pointer.
  gsw->real_switch_ptr = gsw;
  if (gsw->origin != 0)
    ERROR_EXIT(1, "Error: GSwitch %s is not defined with the correct source.\n", gsw->name);
  // Invert first so that setting the compiled-in value always logs it.
  uint8_t dflt = gsw->value != 0 ? 1 : 0;
  gsw->value = dflt ^ 1;
  GSwitch_SetValue(gsw, dflt, GSWITCH_ORIGIN_COMPILED_IN);

  char env_name[512];
  gen_snprintf(env_name, sizeof env_name, "QXR_GSW_%s", gsw->name);
  // Read after the default is applied, so the environment wins. Only exactly "0" or "1" counts;
  // "true" or "01" leaves the default. The variable uses the letter case of the first registered
  // record's name.
  const char* env = std::getenv(env_name);
  if (env != nullptr && (std::strcmp(env, "0") == 0 || std::strcmp(env, "1") == 0))
    GSwitch_SetValue(gsw, env[0] - '0', GSWITCH_ORIGIN_ENVIRONMENT);
}

void GSwitch_RegisterAll() {
  if (g_section_registered) return;
  g_section_registered = true;
  // Undefined weak symbols have a null address, which is how an image without the section shows up
  // here.
  if (__start_gswitch == nullptr || __stop_gswitch == nullptr) return;
  for (GSwitch* g = __start_gswitch; g < __stop_gswitch; ++g) GSwitch_Register(g);
}

bool GSwitch_IsOn(GSwitch* gsw) {
  GSwitch_RegisterAll();
  // Does nothing for a record the section walk has handled; it covers one that lies outside this
  // section.
  GSwitch_Register(gsw);
  ASSERT(gsw->real_switch_ptr != nullptr, "gsw->real_switch_ptr != NULL", __FILE__, __LINE__, 0);
  GSwitch* live = gsw->real_switch_ptr;
  // Start-up settles values once the switch arguments are processed; until
  // then every test counts as a use before initialisation.
  live->used_before_init = 1;
  live->used = 1;
  return live->value != 0;
}

void GSwitch_Set(GSwitch* gsw, int value) {
  GSwitch_RegisterAll();
  GSwitch_Register(gsw);
  GSwitch* live = gsw->real_switch_ptr;
  // The warnings don't block the change, and they appear even if the value turns out to be the
  // same. A switch already tested through GSwitch_IsOn triggers both.
  if (live->used_before_init)
    gen_warning("Attempting to modify switch %s that was used before being initialized.\n",
                live->name);
  if (live->used) gen_warning("Changing switch %s which has been used in the past.\n", live->name);
  GSwitch_SetValue(gsw, value, GSWITCH_ORIGIN_RUNTIME);
}

GSwitch* GSwitch_Find(const char* name) {
  // GSwitch_Lookup sees registered records only, so without this an early search would miss
  // existing switches.
  GSwitch_RegisterAll();
  return GSwitch_Lookup(name);
}
