// Registry of the per-unit switch records: a fixed chained hash of the first
// record of every name, filled from the "gswitch" section; the ".gsw" file
// beside the executable, the environment and the switch options settle the
// values once at start-up.
#include "base/startup/gen_switch.h"

#include <cstdlib>
#include <cstring>

#include "base/files/gentextfile.h"
#include "base/files/genvpath.h"
#include "base/format/mt_vsprintf.h"
#include "base/host/indgensys.h"
#include "base/hostlog/qxrlog.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "platform/plat_module.h"
#include "platform/plat_shlib.h"

// The linker brackets the section with these; weak, so an image without any
// record still links.
extern "C" {
extern GSwitch __start_gswitch[] __attribute__((weak));
extern GSwitch __stop_gswitch[] __attribute__((weak));
}

GSWITCH_DECLARE(gsw_SampleGSwitch, "SampleGSwitch", 0);

namespace {

constexpr uint64_t kBuckets = 8419;
constexpr size_t kModuleNameMax = 4096;

struct GSwitchHashEntry {
  uint64_t key;
  GSwitch* gsw;
  GSwitchHashEntry* next;
};

struct GSwitchPendingSetting {
  char* name;
  int value;
  GSwitchPendingSetting* next;
};

GSwitchHashEntry* g_buckets[kBuckets];
bool g_init_complete = false;
bool g_section_registered = false;
bool g_gsw_read = false;
bool g_args_processed = false;
bool g_init_from_args_done = false;

GSwitchPendingSetting* pending_gsw_list = nullptr;
GSwitchPendingSetting* pending_gsw_tail = nullptr;
GSwitchPendingArg* g_pending_args = nullptr;
GSwitchPendingArg* g_pending_args_tail = nullptr;

char g_module_name[kModuleNameMax + 1];
bool g_module_name_cached = false;

inline unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

void GSwitch_HashInsert(GSwitch* gsw) {
  uint64_t h = GSwitch_HashName(gsw->name);
  auto* e = static_cast<GSwitchHashEntry*>(gen_alloc_hook(1, sizeof(GSwitchHashEntry)));
  e->key = h;
  e->gsw = gsw;
  e->next = nullptr;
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

// Applies, in file order, every pending ".gsw" setting of this switch and
// drops it from the list, so the last line for a name wins.
void apply_pending_settings(GSwitch* gsw) {
  GSwitchPendingSetting** link = &pending_gsw_list;
  GSwitchPendingSetting* last = nullptr;
  while (*link != nullptr) {
    GSwitchPendingSetting* s = *link;
    if (gen_strequal(s->name, gsw->name)) {
      GSwitch_SetValue(gsw, s->value, GSWITCH_ORIGIN_GSW_FILE);
      *link = s->next;
      gen_free_hook(s->name);
      gen_free_hook(s);
    } else {
      last = s;
      link = &s->next;
    }
  }
  pending_gsw_tail = last;
}

inline bool is_space(char c) { return gen_isspace(static_cast<unsigned char>(c)) != 0; }
inline bool is_name_char(char c) { return c > ' ' && c < 0x7F; }

// One line of the ".gsw" file: "<name> <0|1>", '#' comments and blank lines.
void parse_gsw_line(const char* line, int32_t number) {
  const char* p = line;
  while (is_space(*p)) ++p;
  if (*p == '\0' || *p == '#') return;
  const char* name_start = p;
  while (is_name_char(*p)) ++p;
  if (p == name_start || !is_space(*p)) {
    gen_warning("Invalid switch format on line %d: %s\n", number, line);
    return;
  }
  char* name = gen_strndup(name_start, p - name_start);
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  const char* first_digit = p;
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (value <= INT32_MAX) value = value * 10 + (*p - '0');
  if (p == first_digit) {
    gen_warning("Invalid switch value format on line %d for switch %s\n", number, name);
    gen_free_hook(name);
    return;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  if (value != 0 && value != 1) {
    gen_warning("Invalid switch value %d on line %d for switch %s\n", static_cast<int32_t>(value),
                number, name);
    gen_free_hook(name);
    return;
  }
  while (is_space(*p)) ++p;
  if (*p != '\0') {
    gen_warning("Trailing garbage after switch on line %d for switch %s\n", number, name);
    gen_free_hook(name);
    return;
  }
  auto* s = static_cast<GSwitchPendingSetting*>(gen_alloc_hook(1, sizeof(GSwitchPendingSetting)));
  s->name = name;
  s->value = static_cast<int>(value);
  s->next = nullptr;
  if (pending_gsw_tail != nullptr)
    pending_gsw_tail->next = s;
  else
    pending_gsw_list = s;
  pending_gsw_tail = s;
}

void append_pending_arg(char* text) {
  auto* a = static_cast<GSwitchPendingArg*>(gen_alloc_hook(1, sizeof(GSwitchPendingArg)));
  a->arg = text;
  a->next = nullptr;
  if (g_pending_args_tail != nullptr)
    g_pending_args_tail->next = a;
  else
    g_pending_args = a;
  g_pending_args_tail = a;
}

bool starts_with(const char* s, const char* prefix, const char** rest) {
  size_t n = std::strlen(prefix);
  if (std::strncmp(s, prefix, n) != 0) return false;
  *rest = s + n;
  return true;
}

}  // namespace

uint64_t GSwitch_HashName(const char* name) {
  uint64_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p)
    h = h * 37 + lower(*p);
  return h;
}

GSwitch* GSwitch_Lookup(const char* name) {
  ASSERT_EXPR(name != nullptr);
  uint64_t h = GSwitch_HashName(name);
  for (GSwitchHashEntry* e = g_buckets[h % kBuckets]; e != nullptr; e = e->next)
    if (e->key == h && gen_strequal(e->gsw->name, name)) return e->gsw;
  return nullptr;
}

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
    case GSWITCH_ORIGIN_COMPILED_IN:
      return "Compiled In";
    case GSWITCH_ORIGIN_ENVIRONMENT:
      return "Environment Variable";
    case GSWITCH_ORIGIN_GSW_FILE:
      return "GSW File";
    case GSWITCH_ORIGIN_COMMAND_LINE:
      return "Command Line";
    case GSWITCH_ORIGIN_COMMAND_LINE_ARG:
      return "Command Line Arg";
    case GSWITCH_ORIGIN_RUNTIME:
      return "Runtime";
    default:
      return "Unknown";
  }
}

void GSwitch_SetValue(GSwitch* gsw, int value, uint32_t origin) {
  GSwitch* live = gsw->real_switch_ptr;
  uint8_t v = value != 0 ? 1 : 0;
  if (live->value == v) return;
  live->origin = origin;
  live->value = v;
  char text[512];
  gen_snprintf(text, sizeof text, "%s%s%s", live->name,
               v ? " on: " : " off: ", GSwitch_OriginName(origin));
  QXRLog_String("GSWITCH", text);
}

const char* GSwitch_ModuleFileName() {
  if (g_module_name_cached) return g_module_name;
  // The module that holds this code: the executable, or the library this
  // registry was linked into.
  if (plat::module_file_of(reinterpret_cast<const void*>(&GSwitch_ModuleFileName), g_module_name,
                           sizeof g_module_name)) {
    g_module_name_cached = true;
    return g_module_name;
  }
  gen_error("Unable to determine module filename.\n");
  return "UNABLE_TO_LOAD_MODULE_FILENAME";
}

void GSwitch_ReadGswFile() {
  if (g_gsw_read) return;
  g_gsw_read = true;
  // Executables carry no extension here, so the file is the full name plus
  // ".gsw".
  char* path = gen_strcat2(GSwitch_ModuleFileName(), ".gsw");
  FILE* f = V_fopen(path, "r");
  gen_free_hook(path);
  if (f == nullptr) return;
  char* buffer = nullptr;
  int32_t capacity = 0;
  int32_t number = 0;
  while (const char* line = gen_read_line(f, &buffer, &capacity)) parse_gsw_line(line, ++number);
  gen_free_hook(buffer);
  gen_fclose(f);
}

void GSwitch_Register(GSwitch* gsw) {
  if (gsw->registered) return;
  if (g_init_complete)
    ERROR_EXIT(1, "Switch %s being registered after initialization is complete.\n", gsw->name);
  gsw->registered = 1;
  GSwitch* first = GSwitch_Lookup(gsw->name);
  if (first != nullptr) {
    if (!GSwitch_SameSourceFile(gsw->file, first->file))
      ERROR_EXIT(1, "Error: GSwitch %s is defined in more than one file: %s and %s\n", gsw->name,
                 gsw->file, first->file);
    if (gsw->line != first->line)
      ERROR_EXIT(1, "Error: GSwitch %s is defined on more than one line: %s#(%u,%u)\n", gsw->name,
                 first->file, gsw->line, first->line);
    gsw->real_switch_ptr = first;
    return;
  }
  GSwitch_HashInsert(gsw);
  gsw->real_switch_ptr = gsw;
  if (gsw->origin != 0)
    ERROR_EXIT(1, "Error: GSwitch %s is not defined with the correct source.\n", gsw->name);
  // Invert first so that setting the compiled-in value always logs it.
  uint8_t dflt = gsw->value != 0 ? 1 : 0;
  gsw->value = dflt ^ 1;
  GSwitch_SetValue(gsw, dflt, GSWITCH_ORIGIN_COMPILED_IN);

  char env_name[512];
  gen_snprintf(env_name, sizeof env_name, "QXR_GSW_%s", gsw->name);
  const char* env = std::getenv(env_name);
  if (env != nullptr && (std::strcmp(env, "0") == 0 || std::strcmp(env, "1") == 0))
    GSwitch_SetValue(gsw, env[0] - '0', GSWITCH_ORIGIN_ENVIRONMENT);

  GSwitch_ReadGswFile();
  apply_pending_settings(gsw);
}

void GSwitch_RegisterAll() {
  if (g_section_registered) return;
  g_section_registered = true;
  // Reading the generated table keeps its records in every image that
  // tests a switch.
  static volatile int32_t rows = GSwitch_DeclaredRowCount;
  (void)rows;
  auto* start = static_cast<GSwitch*>(GSwitch_FindSection("gswitch", true));
  auto* end = static_cast<GSwitch*>(GSwitch_FindSection("gswitch", false));
  if (start == nullptr || end == nullptr) return;
  for (GSwitch* g = start; g < end; ++g) GSwitch_Register(g);
}

void* GSwitch_FindSection(const char* name, bool start) {
  // Section names of the image are at most 8 bytes; the linker only brackets
  // the record section for us.
  if (name == nullptr || std::strlen(name) > 8 || std::strcmp(name, "gswitch") != 0) return nullptr;
  return start ? static_cast<void*>(__start_gswitch) : static_cast<void*>(__stop_gswitch);
}

bool GSwitch_InitComplete() { return g_init_complete; }

void GSwitch_AddPendingArg(const char* name, int value) {
  append_pending_arg(gen_strcat2(value ? "-QXRArgX" : "-QXRArgZ", name));
  char env_name[512];
  gen_snprintf(env_name, sizeof env_name, "QXR_GSW_%s", name);
  // Children started from now on inherit the setting.
  gen_setenv(env_name, value ? "1" : "0");
}

GSwitchPendingArg* GSwitch_PendingArgs() { return g_pending_args; }

int32_t GSwitch_PendingArgCount() {
  int32_t n = 0;
  for (GSwitchPendingArg* a = g_pending_args; a != nullptr; a = a->next) ++n;
  return n;
}

char** GSwitch_InsertPendingArgs(int32_t* argc, char** argv) {
  int32_t n = *argc;
  int32_t extra = GSwitch_PendingArgCount();
  auto** out = static_cast<char**>(gen_alloc_hook(n + extra + 1, sizeof(char*)));
  int32_t k = 0;
  if (n > 0) out[k++] = argv[0];
  for (GSwitchPendingArg* a = g_pending_args; a != nullptr; a = a->next)
    out[k++] = gen_strdup(a->arg);
  for (int32_t i = 1; i < n; ++i) out[k++] = argv[i];
  out[k] = nullptr;
  *argc = k;
  return out;
}

void GSwitch_ProcessArgs(int32_t* argc, char** argv) {
  if (g_args_processed) return;
  g_args_processed = true;
  GSwitch_RegisterAll();
  GSwitch_ReadGswFile();
  while (pending_gsw_list != nullptr) {
    GSwitchPendingSetting* s = pending_gsw_list;
    gen_warning("Unknown switch specified in .gsw file: %s\n", s->name);
    pending_gsw_list = s->next;
    gen_free_hook(s->name);
    gen_free_hook(s);
  }
  pending_gsw_tail = nullptr;
  ASSERT_EXPR(pending_gsw_list == nullptr);

  int32_t i = 0;
  while (argc != nullptr && argv != nullptr && i < *argc && argv[i] != nullptr &&
         std::strcmp(argv[i], "--") != 0) {
    const char* rest = nullptr;
    int value = 0;
    uint32_t origin = 0;
    bool silent = false;
    if (starts_with(argv[i], "-QXRArgX", &rest)) {
      value = 1, origin = GSWITCH_ORIGIN_COMMAND_LINE_ARG, silent = true;
    } else if (starts_with(argv[i], "-QXRArgZ", &rest)) {
      value = 0, origin = GSWITCH_ORIGIN_COMMAND_LINE_ARG, silent = true;
    } else if (starts_with(argv[i], "-QXRX", &rest)) {
      value = 1, origin = GSWITCH_ORIGIN_COMMAND_LINE;
    } else if (starts_with(argv[i], "-QXRZ", &rest)) {
      value = 0, origin = GSWITCH_ORIGIN_COMMAND_LINE;
    } else {
      ++i;
      continue;
    }
    if (*rest == '\0') {
      gen_warning("No QXR XSwitch name specified, ignoring argument.\n");
    } else {
      GSwitch* gsw = GSwitch_Lookup(rest);
      if (gsw != nullptr) GSwitch_SetValue(gsw, value, origin);
      GSwitch_AddPendingArg(rest, value);
      if (gsw == nullptr && !silent) gen_warning("No QXR switch found for %s, ignoring\n", rest);
    }
    for (int32_t j = i; j + 1 < *argc; ++j) argv[j] = argv[j + 1];
    --*argc;
    argv[*argc] = nullptr;
  }
  g_init_complete = true;
}

void GSwitch_InitFromArgs(const char* /*program_path*/, int32_t argc, char** argv) {
  if (g_init_from_args_done) return;
  g_init_from_args_done = true;
  if (argc < 0) argc = 0;
  auto** copy = static_cast<char**>(gen_alloc_hook(argc + 1, sizeof(char*)));
  for (int32_t i = 0; i < argc; ++i) copy[i] = argv[i];
  copy[argc] = nullptr;
  int32_t n = argc;
  GSwitch_ProcessArgs(&n, copy);
  gen_free_hook(copy);
}

void GSwitch_RegisterSharedLibrary(const char* library, void* handle) {
  if (handle == nullptr) {
    gen_error("GSwitch_RegisterSharedLibrary:No shared object handle passed in.\n");
    return;
  }
  auto callback = reinterpret_cast<GSwitchSORegistrationFn>(
      plat::module_symbol(handle, GSWITCH_SO_REGISTRATION_CALLBACK));
  if (callback == nullptr) return;
  char* head[2] = {const_cast<char*>(GSwitch_ModuleFileName()), nullptr};
  int32_t argc = 1;
  char** argv = GSwitch_InsertPendingArgs(&argc, head);
  callback(library, argc, argv);
  for (int32_t i = 1; i < argc; ++i) gen_free_hook(argv[i]);
  gen_free_hook(argv);
}

bool GSwitch_IsOn(GSwitch* gsw) {
  GSwitch_RegisterAll();
  if (!g_init_complete) {
    GSwitch_Register(gsw);
    if (gsw->real_switch_ptr != nullptr) gsw->real_switch_ptr->used_before_init = 1;
  } else if (!gsw->registered) {
    gen_error("Unregistered switch %s is being used after switch initialization is complete.\n",
              gsw->name);
    return true;
  }
  ASSERT_EXPR(gsw->real_switch_ptr != nullptr);
  GSwitch* live = gsw->real_switch_ptr;
  live->used = 1;
  return live->value != 0;
}

void GSwitch_Set(GSwitch* gsw, int value) {
  GSwitch_RegisterAll();
  if (!g_init_complete) {
    GSwitch_Register(gsw);
  } else if (!gsw->registered) {
    gen_error("Unregistered switch %s is being modified after switch initialization is complete.\n",
              gsw->name);
    return;
  }
  GSwitch* live = gsw->real_switch_ptr;
  if (live->used_before_init)
    gen_warning("Attempting to modify switch %s that was used before being initialized.\n",
                live->name);
  if (live->used) gen_warning("Changing switch %s which has been used in the past.\n", live->name);
  GSwitch_SetValue(gsw, value, GSWITCH_ORIGIN_RUNTIME);
}

bool GSwitch_SetByName(const char* name, int value, bool accept_unknown) {
  if (!g_init_complete) {
    gen_error("Attempted to modify switch by name before initialization is done.\n");
    return false;
  }
  if (name == nullptr || name[0] == '\0') return false;
  int v = value != 0 ? 1 : 0;
  GSwitch* gsw = GSwitch_Lookup(name);
  if (gsw != nullptr) {
    GSwitch* live = gsw->real_switch_ptr;
    if (live->value != v) {
      if (live->used)
        gen_warning("Changing switch %s which has been used in the past.\n", live->name);
      GSwitch_SetValue(gsw, v, GSWITCH_ORIGIN_RUNTIME);
    }
  } else if (!accept_unknown) {
    gen_warning("Unknown switch name %s, ignoring.\n", name);
    return false;
  }
  GSwitch_AddPendingArg(name, v);
  return true;
}

GSwitch* GSwitch_Find(const char* name) {
  GSwitch_RegisterAll();
  return GSwitch_Lookup(name);
}

void GSwitch_GetAll(int32_t* count, GSwitch*** records) {
  GSwitch_RegisterAll();
  int32_t n = 0;
  for (uint64_t b = 0; b < kBuckets; ++b)
    for (GSwitchHashEntry* e = g_buckets[b]; e != nullptr; e = e->next) ++n;
  *count = n;
  *records = nullptr;
  if (n == 0) return;
  auto** out = static_cast<GSwitch**>(gen_alloc_hook(n, sizeof(GSwitch*)));
  int32_t k = 0;
  for (uint64_t b = 0; b < kBuckets; ++b)
    for (GSwitchHashEntry* e = g_buckets[b]; e != nullptr; e = e->next) out[k++] = e->gsw;
  *records = out;
}
