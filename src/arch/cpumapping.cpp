// The CPU and core tables.
#include "arch/cpumapping.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/files/gendir.h"
#include "base/files/genfile.h"
#include "base/files/genpath.h"
#include "base/files/gentextfile.h"
#include "base/files/genvpath.h"
#include "base/memory/indgen.h"
#include "base/startup/indconfig.h"
#include "base/strings/genconv.h"
#include "base/strings/genstr.h"

namespace {

// One entry per architecture holds all the state the functions below share. The tables start empty
// with both flags false; the built-in rows go in at the first lookup and the cpus files at the
// first miss. Entries are found by their arch field, never by position: 5 stands before 4 here.
CpuArchState g_states[8] = {
    {0, "ppc", nullptr, nullptr, 0, 0, false, false},
    {1, "arm", nullptr, nullptr, 0, 0, false, false},
    {2, "arm64", nullptr, nullptr, 0, 0, false, false},
    {3, "coldfire", nullptr, nullptr, 0, 0, false, false},
    {5, "86", nullptr, nullptr, 0, 0, false, false},
    {4, "mips", nullptr, nullptr, 0, 0, false, false},
    {6, "v800", nullptr, nullptr, 0, 0, false, false},
    {7, "riscv", nullptr, nullptr, 0, 0, false, false},
};

// Both values go to every message, so a format may use %s first and then %d, or neither. Functions
// that return a value can end with this call because it does not return.
[[noreturn]] void cpu_fatal(const char* format, const char* text = nullptr, int32_t n = 0) {
  ERROR_EXIT(1, format, text, n);
}

// The texts of a built-in record belong to the constant rows, so only texts made by
// cpumapping_parse_line are freed.
void free_record_texts(CpuRecord* r) {
  if (r->builtin) return;
  gen_free_hook(r->short_name);
  gen_free_hook(r->long_name);
  r->short_name = nullptr;
  r->long_name = nullptr;
}

// The tables are indexed by these numbers: a line of a cpus file must not
// make them gigabytes long.
constexpr int32_t kMaxTableIndex = 0xFFFF;

// Doubles *capacity (from 1) until index fits; false when a doubling
// overflows or the index is past the largest one the tables take. New
// slots are filled by the caller.
bool grow_capacity(int32_t index, int32_t* capacity) {
  // On failure *capacity keeps its old value. Index 5 with capacity 0 grows it through 1, 2 and 4
  // to 8; the largest index, 65535, gives 65536.
  if (index > kMaxTableIndex) return false;
  int32_t cap = *capacity;
  while (index >= cap) {
    if (cap == 0) {
      cap = 1;
    } else {
      if (cap > INT32_MAX / 2) return false;
      cap *= 2;
    }
  }
  *capacity = cap;
  return true;
}

// The builtin flag is left out on purpose: a file line that repeats a built-in row counts as a
// duplicate, not as a conflict.
bool same_record(const CpuRecord* a, const CpuRecord* b) {
  return a->proc == b->proc && gen_strcmp(a->short_name, b->short_name) == 0 &&
         gen_strcmp(a->long_name, b->long_name) == 0 && a->core == b->core &&
         a->maps_to == b->maps_to && a->is_core == b->is_core;
}

// The first usable key decides, and a miss on it does not fall through to the next one. Processor
// 0 is a real key while core 0 means no core key. Numbers index the tables directly; a name needs
// a scan over all slots.
CpuRecord* search(CpuArchState* d, int32_t proc, int32_t core, const char* name) {
  if (proc >= 0) {
    if (proc < d->records_capacity && d->records[proc].proc != -1) return &d->records[proc];
    return nullptr;
  }
  if (core > 0) {
    if (core < d->core_capacity && d->core_index[core] != -1)
      return &d->records[d->core_index[core]];
    return nullptr;
  }
  for (int32_t i = 0; i < d->records_capacity; ++i)
    if (d->records[i].proc != -1 && gen_strequal(d->records[i].short_name, name))
      return &d->records[i];
  return nullptr;
}

// The next record of a fallback chain: the record of the maps-to core.
CpuRecord* fallback(int32_t arch, const CpuRecord* r) {
  // Core 0 ends the chain. The lookup may load the cpus files in the middle of a walk when the
  // core is not known yet.
  return r->maps_to != 0 ? cpumapping_lookup(arch, -1, r->maps_to, nullptr) : nullptr;
}

// A fallback chain is never longer than the number of records; a longer
// walk is a loop that files can make (core A falling back to B and B to A).
int32_t chain_limit(int32_t arch) { return cpumapping_arch_data(arch)->records_capacity + 1; }

// --- cpus file lines ---

struct Token {
  std::string text;
  // Keeps a quoted "(" or "BASE" apart from the bare token with the same text.
  bool quoted = false;
};

// Splits at blanks and tabs; "(", ")" and "," are tokens of their own; a
// token opening with a double quote runs to the closing quote. False for an
// unterminated quote.
bool tokenize(const char* p, Token* tokens, int32_t max, int32_t* count) {
  int32_t n = 0;
  while (*p != '\0') {
    if (*p == ' ' || *p == '\t') {
      ++p;
      continue;
    }
    // Reaching the limit is not an error: the tokens so far are returned and the parser decides
    // whether they make a form.
    if (n == max) break;  // longer than any form
    Token& t = tokens[n++];
    t.text.clear();
    t.quoted = false;
    if (*p == ')') {
      t.text = ")";
      break;  // what follows the closing ")" is ignored
    }
    if (*p == '(' || *p == ',') {
      t.text.assign(1, *p++);
    } else if (*p == '"') {
      const char* start = p++;
      while (*p != '\0' && *p != '"') {
        // Steps over the character after a backslash, so an escaped quote does not end the token;
        // the test of p[1] keeps the walk from passing the end of the line.
        if (*p == '\\' && p[1] != '\0') ++p;
        ++p;
      }
      if (*p != '"') return false;
      ++p;
      // The raw text keeps its surrounding quotes for gen_unquote. A null result becomes an empty
      // text that still counts as quoted.
      std::string raw(start, static_cast<size_t>(p - start));
      char* plain = gen_unquote(raw.c_str());
      t.text = plain != nullptr ? plain : "";
      gen_free_hook(plain);
      t.quoted = true;
    } else {
      const char* start = p;
      while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '(' && *p != ')' && *p != ',' &&
             *p != '"')
        ++p;
      t.text.assign(start, static_cast<size_t>(p - start));
    }
  }
  *count = n;
  return true;
}

// A number that uses the whole token, fits in 32 bits and is not negative.
bool number_token(const Token& t, int32_t* out) {
  if (t.quoted || t.text.empty()) return false;
  char* end = nullptr;
  int64_t v = gen_strtoll(t.text.c_str(), &end, 0);
  // Refusing negative numbers also keeps -1, the mark of an empty slot, out of parsed records.
  if (end == t.text.c_str() || *end != '\0' || v < 0 || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Letters, digits and underscores only, so a name from a file cannot contain the comma at which
// cpumapping_first_usable splits its list.
bool short_name_token(const Token& t) {
  if (t.quoted || t.text.empty()) return false;
  for (char c : t.text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

bool is(const Token& t, const char* text) { return !t.quoted && t.text == text; }

void read_cpus_file(CpuArchState* d, const char* path) {
  FILE* f = V_fopen(path, "r");
  // A file that cannot be opened is skipped silently; the remaining files are still read.
  if (f == nullptr) return;
  char* buffer = nullptr;
  int32_t capacity = 0;
  for (const char* line; (line = gen_read_line(f, &buffer, &capacity)) != nullptr;) {
    CpuRecord r{};
    if (!cpumapping_parse_line(line, &r)) continue;
    // A stored record hands its texts over to the table. For a duplicate they are still owned here
    // and must be freed.
    if (!cpumapping_insert(d, &r)) free_record_texts(&r);
  }
  gen_free_hook(buffer);
  gen_fclose(f);
}

}  // namespace

// Never returns null: an unknown architecture ends the process, so callers use the result
// unchecked.
CpuArchState* cpumapping_arch_data(int32_t arch) {
  for (CpuArchState& s : g_states)
    if (s.arch == arch) return &s;
  cpu_fatal("Could not find CPUs for the requested architecture.");
}

// Must run once, before any file is read, so that file lines are compared with the built-in rows
// and not the other way round.
void cpumapping_init_precompiled(CpuArchState* data) {
  ASSERT(!data->loaded_builtin, "!data->did_init_from_precompiled", __FILE__, __LINE__, 0);
  ASSERT(!data->loaded_files, "!data->did_init_dynamic", __FILE__, __LINE__, 0);
  data->loaded_builtin = true;
  for (const CpuMappingRow& row : cpumapping_builtin_rows) {
    if (row.arch != data->arch) continue;
    // Casting the const away is acceptable because the last field marks the record as built in,
    // which stops free_record_texts from freeing these texts.
    CpuRecord r{row.proc,
                const_cast<char*>(row.short_name),
                const_cast<char*>(row.long_name),
                row.core,
                row.maps_to,
                row.is_core != 0,
                true};
    cpumapping_insert(data, &r);
  }
}

// The record is written only after the whole line has been checked, so a false result leaves
// nothing to free.
bool cpumapping_parse_line(const char* line, CpuRecord* record) {
  // CPUCORE ( proc , name , "long" , core , maps-to ) is the longest form.
  Token t[12];
  int32_t n = 0;
  if (line == nullptr || !tokenize(line, t, 12, &n)) return false;
  bool core_form = n >= 12 && is(t[0], "CPUCORE");
  bool enum_form = n >= 10 && is(t[0], "CPUENUM");
  if (!core_form && !enum_form) return false;
  int32_t proc = 0, core = 0, maps_to = 0;
  if (!is(t[1], "(") || !number_token(t[2], &proc) || !is(t[3], ",") || !short_name_token(t[4]) ||
      !is(t[5], ",") || !t[6].quoted || !is(t[7], ","))
    return false;
  // Index of the maps-to token. CPUENUM ( 3 , abc , "Abc" , 7 ) has ten tokens with the 7 at index
  // 8; CPUCORE has a core number and a comma before it, which moves it to 10.
  int32_t i = 8;
  if (core_form) {
    if (!number_token(t[8], &core) || !is(t[9], ",")) return false;
    i = 10;
  }
  // BASE means no fallback core. cpumapping_validate accepts that only for built-in records, so
  // such a line passes only when it repeats a built-in row.
  if (is(t[i], "BASE"))
    maps_to = 0;
  else if (!number_token(t[i], &maps_to))
    return false;
  if (!is(t[i + 1], ")")) return false;
  record->proc = proc;
  record->short_name = gen_strdup(t[4].text.c_str());
  record->long_name = gen_strdup(t[6].text.c_str());
  record->core = core;
  record->maps_to = maps_to;
  record->is_core = core_form;
  record->builtin = false;
  return true;
}

bool cpumapping_insert(CpuArchState* d, const CpuRecord* r) {
  if (r->proc >= 0) {
    int32_t old = d->records_capacity;
    if (!grow_capacity(r->proc, &d->records_capacity)) cpu_fatal("Processor ID too large");
    if (d->records_capacity != old) {
      // The array may move here, so a CpuRecord pointer taken earlier must not be used after an
      // insert that grows the table.
      d->records = static_cast<CpuRecord*>(gen_realloc_array(
          d->records, static_cast<uint64_t>(d->records_capacity), sizeof(CpuRecord)));
      // New slots must be marked empty before anything searches them. Inserting processor 5 into
      // an empty table creates slots 0 to 7, and all but slot 5 stay at -1.
      for (int32_t i = old; i < d->records_capacity; ++i) {
        d->records[i] = CpuRecord{};
        d->records[i].proc = -1;
      }
    }
  }
  if (r->is_core && r->core >= 0) {
    int32_t old = d->core_capacity;
    if (!grow_capacity(r->core, &d->core_capacity)) cpu_fatal("Core ID too large");
    if (d->core_capacity != old) {
      d->core_index = static_cast<int32_t*>(gen_realloc_array(
          d->core_index, static_cast<uint64_t>(d->core_capacity), sizeof(int32_t)));
      for (int32_t i = old; i < d->core_capacity; ++i) d->core_index[i] = -1;
    }
  }
  if (r->proc < 0) cpu_fatal("Negative processor ID number is not allowed");
  if (r->core < 0) cpu_fatal("Negative core ID number is not allowed");
  // Core 0 is the value for "no core" in lookups and fallback links, so a core with that number
  // could never be found.
  if (r->is_core && r->core == 0) cpu_fatal("Core must have a valid core ID");
  if (r->maps_to < 0) cpu_fatal("Negative core fallback ID is not allowed");

  CpuRecord* slot = &d->records[r->proc];
  if (slot->proc == -1) {
    *slot = *r;
    if (r->is_core) d->core_index[r->core] = r->proc;
    return true;
  }
  // The slot keeps its first record and the caller keeps ownership of the texts. Any difference in
  // a field is fatal instead.
  if (same_record(slot, r)) return false;
  cpu_fatal("CPU definition conflict for CPU %s", slot->short_name);
}

// Runs after all files are in, because a record may map to a core that a later file defines.
void cpumapping_validate(CpuArchState* d) {
  for (int32_t i = 0; i < d->records_capacity; ++i) {
    const CpuRecord& r = d->records[i];
    if (r.proc == -1) continue;
    // The range test has to come first, since a maps-to number can lie beyond the end of
    // core_index.
    if (r.maps_to != 0 && (r.maps_to >= d->core_capacity || d->core_index[r.maps_to] == -1))
      cpu_fatal("Processor \"%s\" maps to core %d, but no such core exists", r.short_name,
                r.maps_to);
    if (!r.builtin && r.maps_to == 0)
      cpu_fatal("Processor \"%s\" must map to a core", r.short_name);
  }
}

void cpumapping_init_dynamic(CpuArchState* d) {
  ASSERT(!d->loaded_files, "!data->did_init_dynamic", __FILE__, __LINE__, 0);
  ASSERT(d->loaded_builtin, "data->did_init_from_precompiled", __FILE__, __LINE__, 0);
  // Set first: the files are read at most once per architecture, even when
  // reading them fails.
  d->loaded_files = true;
  const char* target = gen_get_target_dir();
  // Without a target directory the built-in rows are all there is, and they are not validated.
  if (target == nullptr) return;
  char* arch_dir = gen_path_join(target, d->dir);
  char* dir = gen_path_join(arch_dir, "cpumapping");
  gen_free_hook(arch_dir);

  // Names are sorted so that every run reads the files in the same order.
  char** names = nullptr;
  int32_t count = gen_list_dir(dir, &names);
  if (names != nullptr) {
    // Insertion sort: names before i are already in order, and names[i] moves down until its left
    // neighbour is not greater.
    for (int32_t i = 1; i < count; ++i)
      for (int32_t j = i; j > 0 && gen_strcmp(names[j - 1], names[j]) > 0; --j) {
        char* t = names[j - 1];
        names[j - 1] = names[j];
        names[j] = t;
      }
    for (int32_t i = 0; i < count; ++i) {
      const char* base = names[i];
      if (gen_strstarts(base, "cpus_") && gen_strends(base, ".txt")) {
        char* path = gen_path_join(dir, base);
        // A directory whose name matches the pattern is not opened.
        if (gen_is_directory(path) == 0) read_cpus_file(d, path);
        gen_free_hook(path);
      }
    }
    for (int32_t i = 0; i < count; ++i) gen_free_hook(names[i]);
    gen_free_hook(names);
  }
  gen_free_hook(dir);
  cpumapping_validate(d);
}

CpuRecord* cpumapping_lookup(int32_t arch, int32_t proc, int32_t core, const char* name) {
  // Exactly one key may be given. The unused values are -1 for proc, 0 for core and null for name,
  // so processor 0 can be looked up.
  bool got_key = proc != -1;
  if (core != 0) {
    ASSERT(!got_key, "!got_key", __FILE__, __LINE__, 0);
    got_key = true;
  }
  if (name != nullptr) {
    ASSERT(!got_key, "!got_key", __FILE__, __LINE__, 0);
    got_key = true;
  }
  if (!got_key || proc < -1 || core < 0) return nullptr;
  CpuArchState* d = cpumapping_arch_data(arch);
  if (!d->loaded_builtin) cpumapping_init_precompiled(d);
  CpuRecord* r = search(d, proc, core, name);
  // The files are read only when the built-in rows do not have the key. Once loaded_files is set,
  // a later miss returns null at once.
  if (r == nullptr && !d->loaded_files) {
    cpumapping_init_dynamic(d);
    r = search(d, proc, core, name);
  }
  return r;
}

int32_t get_core_num_for_proc(int32_t arch, int32_t proc) {
  CpuRecord* r = cpumapping_lookup(arch, proc, 0, nullptr);
  if (r == nullptr) return 0;
  // A plain processor has no core number of its own, so the walk starts at the core it maps to.
  // From there, cores that came from files are passed over until a built-in one is found.
  if (!r->is_core) r = fallback(arch, r);
  for (int32_t steps = chain_limit(arch); r != nullptr && steps > 0; --steps) {
    if (r->builtin) return r->core;
    r = fallback(arch, r);
  }
  return 0;
}

// A built-in record answers for itself even when it is not a core. If built-in processor 100 maps
// to built-in core 7, this returns 100 while get_core_num_for_proc returns 7.
int32_t get_core_proc_for_proc(int32_t arch, int32_t proc) {
  CpuRecord* r = cpumapping_lookup(arch, proc, 0, nullptr);
  for (int32_t steps = chain_limit(arch); r != nullptr && !r->builtin; --steps)
    r = steps > 0 ? fallback(arch, r) : nullptr;
  return r != nullptr ? r->proc : -1;
}

// ---------------------------------------------------------------- not called here

CpuRecord* cpumapping_next_proc(int32_t arch, int32_t proc) {
  CpuArchState* d = cpumapping_arch_data(arch);
  if (!d->loaded_builtin) cpumapping_init_precompiled(d);
  for (int32_t i = proc < -1 ? 0 : proc + 1; i >= 0;) {
    bool empty = i >= d->records_capacity || d->records[i].proc == -1;
    if (!empty) return &d->records[i];
    // A file may fill this gap, so the files are loaded before the slot is passed over. This
    // happens at the first gap, not only at the end of the table.
    if (!d->loaded_files) {
      cpumapping_init_dynamic(d);
      continue;  // look at the same slot again
    }
    if (i >= d->records_capacity) return nullptr;
    ++i;
  }
  return nullptr;
}

bool is_invalid_cpu_builtin(int32_t arch, int32_t proc) {
  // Architecture 7 is fatal here, so callers must test the number first, as passed_over does.
  if (arch > 6) cpu_fatal("Invalid argument to is_invalid_cpu_builtin.");
  switch (arch) {
    case 0:
      return proc == 6 || proc == 23 || proc == 45;
    case 1:
      return proc == 0 || proc == 1 || proc == 5 || proc == 8 || (proc >= 12 && proc <= 30) ||
             (proc >= 32 && proc <= 36) || (proc >= 38 && proc <= 40) || proc == 42 || proc == 43 ||
             proc == 46 || proc == 47 || proc == 53;
    case 4:
      return proc == 2 || proc == 4 || proc == 50 || proc == 51 || proc == 61 || proc == 62 ||
             proc == 71 || proc == 79;
    default:
      return false;
  }
}

namespace {

bool passed_over(int32_t arch, const CpuRecord* r, bool builtin_only) {
  if (builtin_only && !r->builtin) return true;
  // Only built-in records can be retired; a file record with the same processor number stays
  // usable.
  return r->builtin && arch <= 6 && is_invalid_cpu_builtin(arch, r->proc);
}

}  // namespace

CpuRecord* cpumapping_first_usable(int32_t arch, const char* names, bool builtin_only) {
  if (names == nullptr) return nullptr;
  std::string list(names);
  size_t start = 0;
  // For "a,,b" start takes the values 0, 2 and 3, then 5, which is past the size 4 and ends the
  // loop. The empty name at 2 is skipped.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string name = list.substr(start, comma - start);
    start = comma + 1;
    if (name.empty()) continue;
    CpuRecord* r = cpumapping_lookup(arch, -1, 0, name.c_str());
    // An unknown name, or a chain that runs out or loops, gives null, and the next name in the
    // list is tried.
    for (int32_t steps = chain_limit(arch); r != nullptr && passed_over(arch, r, builtin_only);
         --steps)
      r = steps > 0 ? fallback(arch, r) : nullptr;
    if (r != nullptr) return r;
  }
  return nullptr;
}

// A miss loads the cpus files, so processors defined only there count as existing.
bool cpumapping_proc_exists(int32_t arch, int32_t proc) {
  return proc >= 0 && cpumapping_lookup(arch, proc, 0, nullptr) != nullptr;
}

int32_t cpumapping_proc_number(int32_t arch, const char* name) {
  CpuRecord* r = name != nullptr ? cpumapping_lookup(arch, -1, 0, name) : nullptr;
  return r != nullptr ? r->proc : -1;
}

// The text stays the property of the table; callers must not free it.
const char* cpumapping_short_name(int32_t arch, int32_t proc) {
  CpuRecord* r = proc >= 0 ? cpumapping_lookup(arch, proc, 0, nullptr) : nullptr;
  return r != nullptr ? r->short_name : nullptr;
}

const char* cpumapping_long_name(int32_t arch, int32_t proc) {
  CpuRecord* r = proc >= 0 ? cpumapping_lookup(arch, proc, 0, nullptr) : nullptr;
  return r != nullptr ? r->long_name : nullptr;
}

const char** core_is_legacy_builtin_proc(int32_t arch, const char* names, bool* is_final) {
  if (arch > 6) cpu_fatal("Invalid argument to core_is_legacy_builtin_proc.");
  if (is_final != nullptr) *is_final = false;
  CpuRecord* first = cpumapping_first_usable(arch, names, false);
  int32_t limit = chain_limit(arch);
  // One slot more than the longest chain leaves room for the terminating null. With no usable name
  // the result is an empty list, not null.
  const char** list = static_cast<const char**>(
      gen_alloc_hook(static_cast<uint64_t>(limit) + 1, sizeof(const char*)));
  int32_t n = 0;
  for (CpuRecord* r = first; r != nullptr && n < limit; r = fallback(arch, r))
    list[n++] = r->short_name;
  // The whole list is compared with the first record's name, so "a,b" is not final even when a is
  // a legacy core, nor is a name that was replaced by its fallback.
  if (first != nullptr && first->is_core && is_final != nullptr) {
    int32_t c = first->core;
    bool legacy = (arch == 1 && c >= 1 && c <= 21) || (arch == 4 && c >= 1 && c <= 29) ||
                  (arch == 6 && (c == 1 || c == 2 || (c >= 4 && c <= 7)));
    *is_final = legacy && gen_strequal(names, first->short_name);
  }
  return list;
}
