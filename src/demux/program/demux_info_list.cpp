// The target description's file and JSON forms.
#include "demux/program/demux_info_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/files/gentextfile.h"
#include "base/files/genvpath.h"
#include "base/startup/gen_searchdirs.h"
#include "base/strings/genconv.h"
#include "base/strings/genstr.h"
#include "demux/program/vantrel.h"
#include "util/attr/ut_attr.h"

namespace {

using Task = DemuxTargetState::Task;
using AddressSpace = DemuxTargetState::AddressSpace;

// Appends dir to a comma-separated list held in a new string.
void add_remapped(char** list, const char* dir) {
  // gen_unquote results are handed in as they come, so a null one is dropped here and adds no
  // empty entry. Adding "a" and then "b" turns a null list into "a" and then into "a,b"; dir
  // itself is copied and stays the caller's to free.
  if (dir == nullptr) return;
  if (*list == nullptr)
    *list = gen_strdup(dir);
  else
    *list = gen_strappend_char(*list, ',', dir);
}

// Takes ownership of list, which is freed even when it is null or empty and no directory is added.
// Both readers call it once, after their last line or node, so all remapped roots are registered
// together and in file order.
void apply_remapped(char* list) {
  if (list != nullptr && *list != '\0') gen_add_search_dirs(list, false, true, nullptr, nullptr);
  gen_free_hook(list);
}

// Frees the old text before copying the new one, so a repeated line leaves the last value and
// leaks nothing. text must therefore not point into *field.
void replace(char** field, const char* text) {
  gen_free_hook(*field);
  *field = gen_strdup(text);
}

// ---------------------------------------------------------------- line form

// An unsigned number in C notation (decimal, 0x hexadecimal, leading-0
// octal) that fits limit; false when there is no digit or it is too large.
bool parse_unsigned(const char* text, uint64_t limit, uint64_t* out, const char** rest) {
  char* end = nullptr;
  // strtoull reports overflow through errno and does not clear it on success; a stale ERANGE from
  // an earlier call would otherwise reject a good number.
  errno = 0;
  uint64_t v = gen_strtoull(text, &end, 0);
  // end == text means that no digit was consumed. *out is written only past this test, so on
  // failure the caller's initial value stands.
  if (end == text || errno == ERANGE || v > limit) return false;
  *out = v;
  // Points just behind the number, where a task's name follows its TID. Callers passing null
  // ignore whatever follows the digits.
  if (rest != nullptr) *rest = end;
  return true;
}

// limit is the largest value the destination field can take, and what names the field in the
// message. demuxFatalError does not return, so a value that comes back was parsed.
uint64_t number_or_die(const char* value, const char* line, uint64_t limit, const char* what) {
  uint64_t v = 0;
  if (!parse_unsigned(value, limit, &v, nullptr))
    demuxFatalError("Error parsing %s from info.list: %s", what, line);
  return v;
}

// The result points into line and is no copy: it lasts only as long as the reader's buffer holds
// that line, so texts to be kept are duplicated.
const char* after(const char* line, const char* prefix) {
  return gen_strstarts(line, prefix) ? line + std::strlen(prefix) : nullptr;
}

// Owns the open file and one line buffer that successive reads share, and releases both on every
// normal return of the function that holds it. A pointer got from next() must not be used after
// the following next().
struct LineReader {
  FILE* file = nullptr;
  char* buffer = nullptr;
  int32_t capacity = 0;

  ~LineReader() {
    if (file != nullptr) gen_fclose(file);
    gen_free_hook(buffer);
  }
  bool open(const char* path) {
    file = V_fopen(path, "r");
    return file != nullptr;
  }
  const char* next() { return gen_read_line_trimmed(file, &buffer, &capacity, false, false); }
};

// The 32-bit fields take any 32-bit value (larger ones read as negative, as
// they always have); a value wider than its field is a parse error.
constexpr uint64_t kUInt32Max = 0xFFFFFFFF;

// Second pass over the file. The lines carry no nesting, so each one applies to the task or
// address space named most recently, and the locals below remember which that is. The counts come
// from the first pass and size the arrays filled here.
void read_line_form(DemuxTargetState* st, LineReader& in, int32_t ntasks, int32_t nspaces,
                    int32_t nroots, const char* path) {
  st->allocate(ntasks, nspaces, nroots);
  int32_t task_i = 0, space_i = 0, root_i = 0;
  Task* task = nullptr;
  AddressSpace* space = nullptr;
  // pending_kernel holds a "Kernel: " line until the address space it announces begins; in_task
  // tells whether a "Number: " line belongs to the task or to the space.
  bool pending_kernel = false, in_task = false;
  // Tasks carry no address space id in this form; each takes the last ASID read, so a space's
  // "ASID: " line has to come before its tasks.
  uint64_t last_asid = 0;
  char* remapped = nullptr;

  // The counting pass left the file at its end; without the rewind the loop would see no line.
  std::rewind(in.file);
  for (const char* line; (line = in.next()) != nullptr;) {
    const char* v;
    if ((v = after(line, "Task: ")) != nullptr) {
      uint64_t tid = 0;
      const char* rest = nullptr;
      if (!parse_unsigned(v, UINT64_MAX, &tid, &rest))
        demuxFatalError("Error parsing TID from info.list: %s", line);
      while (*rest == ' ' || *rest == '\t') ++rest;
      // No bound check is needed: the first pass counted the shorter prefix "Task:", which matches
      // each line that gets here. For "Task: 0x1f main" tid becomes 31 and name "main". The same
      // reasoning covers the address spaces below.
      task = &st->tasks[task_i++];
      task->tid = tid;
      task->name = gen_strdup(rest);
      task->aid = last_asid;
      in_task = true;
    } else if (gen_strequal(line, "Delayed Call Stack")) {
      if (task != nullptr) task->delayed_callstack = true;
    } else if ((v = after(line, "Calls: ")) != nullptr) {
      if (task != nullptr) replace(&task->callstack, v);
    } else if ((v = after(line, "Address space: ")) != nullptr) {
      space = &st->address_spaces[space_i++];
      space->name = gen_strdup(v);
      // The flag is used up by the first space after the "Kernel: " line, so later spaces are not
      // marked as kernel ones.
      space->kernel = pending_kernel;
      pending_kernel = false;
      in_task = false;
    } else if (after(line, "Kernel: ") != nullptr) {
      // The space does not exist yet, since its "Address space: " line comes later; the value
      // after the prefix is not looked at.
      pending_kernel = true;
    } else if ((v = after(line, "Number: ")) != nullptr) {
      // The number is parsed before its owner is chosen, so a malformed one is fatal even when
      // there is no task or space to take it.
      int32_t n = static_cast<int32_t>(number_or_die(v, line, kUInt32Max, "Number"));
      if (in_task && task != nullptr)
        task->number = n;
      else if (!in_task && space != nullptr)
        space->number = n;
    } else if ((v = after(line, "ASID: ")) != nullptr) {
      // Kept even when no space has been seen, because the tasks that follow copy it.
      last_asid = number_or_die(v, line, UINT64_MAX, "ASID");
      if (space != nullptr) space->aid = last_asid;
    } else if ((v = after(line, "Uniquifier: ")) != nullptr) {
      uint32_t u = static_cast<uint32_t>(number_or_die(v, line, kUInt32Max, "Uniquifier"));
      if (space != nullptr) space->uniquifier = u;
    } else if ((v = after(line, "Executable: ")) != nullptr) {
      // Between "Kernel: " and the next "Address space: " line, space is still the previous one;
      // without the pending_kernel test its executable would be overwritten by the kernel's.
      if (!pending_kernel && space != nullptr) replace(&space->executable, v);
    } else if ((v = after(line, "Rewindor: ")) != nullptr) {
      if (space != nullptr) space->supports_dtrace = gen_strequal(v, "yes");
    } else if ((v = after(line, "Paused: ")) != nullptr) {
      bool paused = gen_strequal(v, "1");
      if (task != nullptr) task->paused = paused;
      // One task that is not paused is enough, and nothing here clears the flag again. Any value
      // other than "1" counts as running.
      if (!paused && space != nullptr) space->has_running_task = true;
    } else if ((v = after(line, "Endian: ")) != nullptr) {
      st->big_endian = gen_strequal(v, "big");
    } else if ((v = after(line, "Num Cores: ")) != nullptr) {
      st->num_cpus = static_cast<int32_t>(number_or_die(v, line, kUInt32Max, "Num Cores"));
    } else if ((v = after(line, "CPU Major: ")) != nullptr) {
      st->cpu_major_type = static_cast<int32_t>(number_or_die(v, line, kUInt32Max, "CPU Major"));
    } else if ((v = after(line, "CPU Minor: ")) != nullptr) {
      st->cpu_minor_type = static_cast<int32_t>(number_or_die(v, line, kUInt32Max, "CPU Minor"));
    } else if ((v = after(line, "Source Root: ")) != nullptr) {
      if (root_i < nroots) st->source_roots[root_i++] = gen_unquote(v);
    } else if ((v = after(line, "Remapped Source Root: ")) != nullptr) {
      // gen_unquote gives a new string; add_remapped copies it, so it is freed here.
      char* dir = gen_unquote(v);
      add_remapped(&remapped, dir);
      gen_free_hook(dir);
    } else if ((v = after(line, "Suppress FEE: ")) != nullptr) {
      if (space != nullptr) replace(&space->suppress_fee, v);
    } else if ((v = after(line, "Disabled KAVRO: ")) != nullptr) {
      if (space != nullptr) replace(&space->disabled_kavro, v);
    } else if ((v = after(line, "KAVRO/FEE Modifications: ")) != nullptr) {
      if (space != nullptr) space->kavro_modifications = gen_strequal(v, "yes");
    } else if ((v = after(line, "totalFeeOverhead: ")) != nullptr) {
      // The whole 64-bit range is let through and then reinterpreted as signed: 0xFFFFFFFFFFFFFFFF
      // is stored as -1.
      st->totalFeeOverhead =
          static_cast<int64_t>(number_or_die(v, line, UINT64_MAX, "totalFeeOverhead"));
    } else if ((v = after(line, "outerFeeOverhead: ")) != nullptr) {
      // The misspelt name is the text users and scripts have always seen.
      st->outerFeeOverhead =
          static_cast<int64_t>(number_or_die(v, line, UINT64_MAX, "outerFeeOvehread"));
    } else if ((v = after(line, "decoderFeeAdjust: ")) != nullptr) {
      st->decoderFeeAdjust =
          static_cast<int64_t>(number_or_die(v, line, UINT64_MAX, "decoderFeeAdjust"));
    }
  }
  (void)path;
  // Reached only when the whole file was read, as a parse error has already ended the process.
  apply_remapped(remapped);
}

}  // namespace

// Reads the file twice: the first pass counts entries and picks the form, the second fills arrays
// of exactly those sizes. The counts have to be known first because the arrays are not grown
// later.
bool DemuxTargetState_loadInfoList(DemuxTargetState* st, const char* path) {
  st->destroy();
  LineReader in;
  if (!in.open(path)) demuxFatalError("Failed to open: %s", path);

  int32_t ntasks = 0, nspaces = 0, nroots = 0;
  for (const char* line; (line = in.next()) != nullptr;) {
    const char* v;
    if (gen_strstarts(line, "Task:")) {
      ++ntasks;
    } else if (gen_strstarts(line, "Address space:")) {
      ++nspaces;
    } else if (gen_strstarts(line, "Source Root:")) {
      ++nroots;
    } else if ((v = after(line, "TS freq: TIMESTAMP_FREQUENCY=")) != nullptr) {
      // A frequency that cannot be parsed is not fatal, unlike the numbers of the second pass: f
      // stays 0 and is stored as such.
      uint64_t f = 0;
      parse_unsigned(v, UINT64_MAX, &f, nullptr);
      // Stored before read_line_form calls allocate, so allocate must leave this field and
      // unreliable_frequency alone. The second pass does not read either line again.
      st->timestamp_frequency = f;
    } else if ((v = after(line, "Unreliable TS freq: ")) != nullptr) {
      st->unreliable_frequency = gen_strequal(v, "yes");
    }
  }
  // Without a marker line the file is parsed afresh as attributes. That reader destroys the state
  // again, which also drops a frequency stored by the loop above.
  if (ntasks == 0 && nspaces == 0 && nroots == 0)
    return DemuxTargetState_loadInfoListAttributes(st, path);
  read_line_form(st, in, ntasks, nspaces, nroots, path);
  return true;
}

// ---------------------------------------------------------------- attribute form

bool DemuxTargetState_loadInfoListAttributes(DemuxTargetState* st, const char* path) {
  st->destroy();
  // The tree lives only for this call, so texts that go into the state are duplicated.
  UTAttrNode root("info.list", nullptr, false);
  if (!root.parseFile(path)) demuxFatalError("Failed to read: %s", path);
  UTAttrNode* cores = root.findChild("cores");
  UTAttrNode* roots = root.findChild("sourceroots");
  UTAttrNode* spaces = root.findChild("address_spaces");
  // All three sections must exist, though each may be without children.
  if (cores == nullptr || roots == nullptr || spaces == nullptr)
    demuxFatalError("Invalid file format: %s", path);

  // The state keeps the tasks of all spaces in one array, so the threads are summed first: spaces
  // with 2, 0 and 3 threads need 5 tasks.
  int32_t ntasks = 0;
  for (UTAttrNode* as = spaces->firstChild(false); as != nullptr; as = as->nextSibling(false)) {
    UTAttrNode* threads = as->findChild("threads");
    if (threads != nullptr) ntasks += threads->childCount(false);
  }
  // The loops below index without a bound check. They are safe to walk only while childCount,
  // firstChild and nextSibling get the same argument, so that count and walk see the same
  // children.
  st->allocate(ntasks, spaces->childCount(false), roots->childCount(false));

  st->timestamp_frequency = static_cast<uint64_t>(root.getInt64Opt("timestamp_frequency", 0, true));
  st->unreliable_frequency = root.getBoolOpt("unreliable_frequency", false);
  st->num_cpus = root.getInt32Opt("num_cores", 0);
  st->cpu_major_type = root.getInt32("cpu_major_type", -1);
  st->cpu_minor_type = root.getInt32("cpu_minor_type", -1);
  st->totalFeeOverhead = root.getInt64Opt("totalFeeOverhead", 0, false);
  st->outerFeeOverhead = root.getInt64Opt("outerFeeOverhead", 0, false);
  st->decoderFeeAdjust = root.getInt64Opt("decoderFeeAdjust", 0, false);
  st->tscOffset = root.getInt64Opt("tscOffset", 0, false);
  st->preferredTranslationTmpDir =
      gen_strdup(root.getStringOpt("preferredTranslationTmpDir", nullptr));

  char* remapped = nullptr;
  int32_t i = 0;
  for (UTAttrNode* r = roots->firstChild(false); r != nullptr; r = r->nextSibling(false), ++i) {
    st->source_roots[i] = gen_unquote(r->getString("source_root", nullptr));
    if (r->hasAttr("remapped_source_root")) {
      char* dir = gen_unquote(r->getStringOpt("remapped_source_root", nullptr));
      add_remapped(&remapped, dir);
      gen_free_hook(dir);
    }
  }

  int32_t si = 0, ti = 0;
  for (UTAttrNode* n = spaces->firstChild(false); n != nullptr; n = n->nextSibling(false)) {
    AddressSpace& as = st->address_spaces[si++];
    as.name = gen_strdup(n->getString("name", nullptr));
    as.kernel = n->getBoolOpt("kernel", false);
    as.aid = static_cast<uint64_t>(n->getInt64("ASID", 0, true));
    as.number = n->getInt32Opt("number", 0);
    as.uniquifier = static_cast<uint32_t>(n->getInt32Opt("uniquifier", 0));
    as.executable = gen_strdup(n->getStringOpt("executable", nullptr));
    // Byte order is given per space but kept once for the target: the last space with the
    // attribute decides, and spaces without it change nothing.
    if (n->hasAttr("endian")) st->big_endian = gen_strequal(n->getStringOpt("endian", ""), "big");
    as.supports_dtrace = n->getBoolOpt("rewindor", false);
    as.excludedFromGroup = n->getBoolOpt("excludedFromGroup", false);
    as.excludedFromSnapshot = n->getBoolOpt("excludedFromSnapshot", false);
    as.kavro_modifications = n->getBool("kavro_modifications", false);
    as.disabled_kavro = gen_strdup(n->getStringOpt("disabled_kavro", nullptr));
    as.suppress_fee = gen_strdup(n->getStringOpt("suppress_fee", nullptr));

    UTAttrNode* threads = n->findChild("threads");
    // A space without threads leaves ti where it is and gets no running task.
    if (threads == nullptr) continue;
    for (UTAttrNode* t = threads->firstChild(false); t != nullptr; t = t->nextSibling(false)) {
      // ti runs on across spaces, so each space's tasks lie together: after a space with 2
      // threads, the next one with 3 fills tasks 2 to 4.
      Task& task = st->tasks[ti++];
      task.tid = static_cast<uint64_t>(t->getInt64("TID", 0, true));
      task.name = gen_strdup(t->getString("name", nullptr));
      // Taken from the enclosing space, so as.aid must be set before the threads are walked.
      task.aid = as.aid;
      task.number = t->getInt32Opt("number", 0);
      task.paused = t->getBool("paused", false);
      if (!task.paused) as.has_running_task = true;
      task.delayed_callstack = t->getBoolOpt("delayed_callstack", false);
      task.callstack = gen_strdup(t->getStringOpt("callstack", nullptr));
    }
  }
  apply_remapped(remapped);
  return true;
}

// ---------------------------------------------------------------- JSON form

namespace {

// Keeps the member present in the output even without a text; fromJson returns false when
// "ExecName" is missing.
const char* or_null_text(const char* s) { return s != nullptr ? s : "(null)"; }

// Returns a copy the caller owns, so the state does not depend on the JSON tree's lifetime. found
// lets the caller tell a missing member from one it may do without.
char* dup_string_member(const JsonValue* obj, const char* name, bool* found) {
  const char* s = nullptr;
  *found = json_object_get_string(obj, name, &s);
  return *found ? gen_strdup(s) : nullptr;
}

}  // namespace

// Carries only part of the state. Source roots, the timestamp frequency, paused flags and the fee
// values are not written, so a state rebuilt by fromJson lacks them.
JsonValue* DemuxTargetState_toJson(const DemuxTargetState* st) {
  JsonValue* o = json_new_object();
  json_object_add_int32(o, "Num CPUs", st->num_cpus);
  json_object_add_bool(o, "BigEndian", st->big_endian);
  // The cast keeps the bits: an unknown type of -1 is written as 4294967295, and fromJson casts it
  // back to -1.
  json_object_add_uint32(o, "CPU Major", static_cast<uint32_t>(st->cpu_major_type));
  json_object_add_uint32(o, "CPU Minor", static_cast<uint32_t>(st->cpu_minor_type));
  json_object_add_bool(o, "FlatLog", st->flat_log);
  json_object_add_string(o, "Fake Checksum mismatch AS name",
                         or_null_text(st->fake_checksum_mismatch_AS_name));
  json_object_add_string(o, "IDE install dir", or_null_text(st->IDE_install_dir));

  JsonValue* tasks = json_new_array();
  for (int32_t i = 0; i < st->num_tasks; ++i) {
    const Task& t = st->tasks[i];
    JsonValue* e = json_new_object();
    // Ids are unsigned 64-bit values written as signed ones. An id of 0xFFFFFFFFFFFFFFFF appears
    // as -1 and regains its value in fromJson.
    json_object_add_int64(e, "TID", static_cast<int64_t>(t.tid));
    json_object_add_int64(e, "AID", static_cast<int64_t>(t.aid));
    json_object_add_string(e, "Name", or_null_text(t.name));
    json_object_add_string(e, "Callstack", or_null_text(t.callstack));
    json_array_append(tasks, e);
  }
  json_object_add(o, "Tasks", tasks);

  JsonValue* spaces = json_new_array();
  for (int32_t i = 0; i < st->num_address_spaces; ++i) {
    const AddressSpace& as = st->address_spaces[i];
    JsonValue* e = json_new_object();
    json_object_add_int64(e, "AID", static_cast<int64_t>(as.aid));
    json_object_add_int32(e, "Uniquifier", static_cast<int32_t>(as.uniquifier));
    json_object_add_bool(e, "Kernel", as.kernel);
    json_object_add_bool(e, "SupportsDTrace", as.supports_dtrace);
    json_object_add_string(e, "ExecName", or_null_text(as.executable));
    json_object_add_string(e, "Name", or_null_text(as.name));
    json_array_append(spaces, e);
  }
  json_object_add(o, "Address Spaces", spaces);
  return o;
}

// A missing required member clears ok but does not stop the reading, so on false the state may
// still be partly filled. Only a missing task or space array ends it early.
bool DemuxTargetState_fromJson(DemuxTargetState* st, const JsonValue* json) {
  st->destroy();
  bool ok = true;
  uint8_t b = 0;
  uint32_t u = 0;
  ok &= json_object_get_int32(json, "Num CPUs", &st->num_cpus);
  if (json_object_get_bool(json, "BigEndian", &b))
    st->big_endian = b != 0;
  else
    ok = false;
  if (json_object_get_uint32(json, "CPU Major", &u))
    st->cpu_major_type = static_cast<int32_t>(u);
  else
    ok = false;
  if (json_object_get_uint32(json, "CPU Minor", &u))
    st->cpu_minor_type = static_cast<int32_t>(u);
  else
    ok = false;
  if (json_object_get_bool(json, "FlatLog", &b))
    st->flat_log = b != 0;
  else
    ok = false;
  bool found = false;
  // Both texts are optional: found is not looked at, and an absent one leaves the field null.
  st->fake_checksum_mismatch_AS_name =
      dup_string_member(json, "Fake Checksum mismatch AS name", &found);
  st->IDE_install_dir = dup_string_member(json, "IDE install dir", &found);

  JsonValue* tasks = nullptr;
  JsonValue* spaces = nullptr;
  // The kind is checked before count and payload.items are used, since those are meaningful only
  // for an array. Returning here leaves the scalars set and no arrays allocated.
  if (!json_object_get(json, "Tasks", &tasks) || tasks == nullptr || tasks->kind != JSON_ARRAY ||
      !json_object_get(json, "Address Spaces", &spaces) || spaces == nullptr ||
      spaces->kind != JSON_ARRAY)
    return false;

  // Source roots are not part of the JSON form, hence the 0.
  st->allocate(static_cast<int32_t>(tasks->count), static_cast<int32_t>(spaces->count), 0);
  for (uint32_t i = 0; i < tasks->count; ++i) {
    const JsonValue* e = tasks->payload.items[i];
    Task& t = st->tasks[i];
    int64_t v = 0;
    if (json_object_get_int64(e, "TID", &v))
      t.tid = static_cast<uint64_t>(v);
    else
      ok = false;
    if (json_object_get_int64(e, "AID", &v))
      t.aid = static_cast<uint64_t>(v);
    else
      ok = false;
    // A task's two texts are optional, unlike its ids.
    t.name = dup_string_member(e, "Name", &found);
    t.callstack = dup_string_member(e, "Callstack", &found);
  }
  for (uint32_t i = 0; i < spaces->count; ++i) {
    const JsonValue* e = spaces->payload.items[i];
    AddressSpace& as = st->address_spaces[i];
    int64_t v = 0;
    int32_t n = 0;
    if (json_object_get_int64(e, "AID", &v))
      as.aid = static_cast<uint64_t>(v);
    else
      ok = false;
    if (json_object_get_int32(e, "Uniquifier", &n))
      as.uniquifier = static_cast<uint32_t>(n);
    else
      ok = false;
    if (json_object_get_bool(e, "Kernel", &b))
      as.kernel = b != 0;
    else
      ok = false;
    if (json_object_get_bool(e, "SupportsDTrace", &b))
      as.supports_dtrace = b != 0;
    else
      ok = false;
    // The one text that is required. It must be tested right away, because the next call
    // overwrites found, and "Name" may be absent.
    as.executable = dup_string_member(e, "ExecName", &found);
    if (!found) ok = false;
    as.name = dup_string_member(e, "Name", &found);
  }
  return ok;
}
