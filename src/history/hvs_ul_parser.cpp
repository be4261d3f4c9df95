// The history converter's set-up, its table of entities with their
// declarations and decoders, and the road of a log packet into a decoder.
#include "history/hvs_ul_parser.h"

#include <cstring>

#include "base/files/genpath.h"
#include "base/files/gentextfile.h"
#include "base/format/mt_vsprintf.h"
#include "base/hostlog/kavro_log.h"
#include "base/hostlog/qxrlog.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genconv.h"
#include "base/strings/genstr.h"
#include "history/hvs_entries.h"
#include "history/hvs_entry_bytes.h"
#include "history/hvs_output_private.h"
#include "history/hvs_tables.h"
#include "history/hvs_ul_state.h"
#include "history/kavro_decoder.h"
#include "history/kavro_hvs_sink.h"
#include "history/kavro_program.h"

// Keeps the converter's table of entities and writes their declarations, starts and ends to the
// history. Blocks of "info.list", entity records of the log and direct calls become an
// EntityRecord, which declare_address_space or declare_task enters in the table. Slots below
// kHvsLogSlots hold address spaces and tasks, the slots from there up one kernel entity per core.
// An address space must be declared before its tasks, and decoders are made once its executable is
// known. The functions share hvs_conv, in which a packet's id selects the current entity and
// owner.
HvsConverter hvs_conv;
KavroDecoder* hvs_active_decoder = nullptr;
// Room for one decoder whose entity was freed while the decoder was active; hvsEndPacket or
// HVSParser_Reset destroys it.
KavroDecoder* hvs_retired_decoder = nullptr;

namespace {

// Counted in bytes without the terminator.
constexpr int32_t kMaxNameLength = 1089;
// In HVSParser_EntityInfo a record with this flag and a nonzero parent goes to entity_created,
// which ends the entity and frees its slot.
constexpr uint32_t kNewFlag = 8;
constexpr uint32_t kProtectedFlag = 1;
constexpr uint32_t kCpuPresentFlag = 0x40;

// An entity-information record as the converter reads it, from the log or
// built from a declaration or an "info.list" block.
struct EntityRecord {
  int64_t number;
  uint64_t encap;
  // 1 marks an address space; from 2 up it is the number of the address space that owns the task.
  // HVSParser_EntityInfo ignores records with 0.
  uint64_t parent;
  uint32_t flags;
  uint8_t status;
  uint8_t info4;
  // Borrowed: new_entity takes its own copy, so the text has to last only for the declaration.
  const char* name;
};


uint64_t text_handle(const char* text) { return hvsStringIndex(text, 1); }

uint64_t format_handle(const char* format, uint64_t value) {
  char text[64];
  gen_snprintf(text, sizeof text, format, value);
  return text_handle(text);
}

// Slot 0 is refused because 0 ends the nextTask lists, and the slots from kHvsLogSlots up belong
// to the cores.
void check_number(int64_t number) {
  if (number <= 0 || number >= kHvsLogSlots)
    ERROR_EXIT(1, "entity number %I64d is outside 1 to 4095", number);
}

// The scan stops at the limit, so a text with no terminator in its first 1089 bytes is not read
// beyond them. A name of 2000 bytes keeps its first 1089; null stays null.
char* bounded_copy(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = 0;
  while (n < static_cast<size_t>(kMaxNameLength) && text[n] != '\0') ++n;
  return gen_strndup(text, static_cast<int64_t>(n));
}

// Overwrites the slot without looking, so callers first check that it is empty. Fields not set
// here, such as decoder and nextTask, are read later as null or 0, so the allocation must come
// back zeroed.
HvsEntity* new_entity(int32_t number, uint64_t encap, int32_t parent, const char* name) {
  auto* e = static_cast<HvsEntity*>(gen_alloc_hook(1, sizeof(HvsEntity)));
  e->number = number;
  e->encapId = encap;
  e->parent = parent;
  // Cleared by a declaration that carries a real time; those from "info.list" pass kHvsNoTime and
  // leave it set.
  e->notStarted = true;
  if (name != nullptr) {
    e->name = bounded_copy(name);
    e->nameHandle = text_handle(e->name);
  }
  hvs_conv.entities[number] = e;
  return e;
}

void destroy_decoder(KavroDecoder* d) {
  if (d == nullptr) return;
  // An entity's end can be reported from within its own decoder's packet. Freeing the decoder
  // there would take it away from the call still running in it, so it is set aside until the
  // packet ends.
  if (d == hvs_active_decoder) {
    hvs_retired_decoder = d;
    return;
  }
  Kavro_DestroyDecoder(d);
  gen_free_hook(d);
}

// Leaves the owner's task list alone: entity_created unlinks a task before coming here, while
// release_converter frees the whole table and needs no unlinking.
void free_entity(HvsEntity* e) {
  hvs_conv.entities[e->number] = nullptr;
  // Would otherwise point at the freed record.
  if (hvs_conv.pendingCause == e) hvs_conv.pendingCause = nullptr;
  destroy_decoder(e->decoder);
  // The program was loaded for this address space; a later one that gets
  // its number may run another program, or the same one from the start.
  if (e->parent == 1 && e->number < kHvsLogSlots) Kavro_EndProgram(static_cast<uint64_t>(e->number));
  gen_free_hook(e->name);
  gen_free_hook(e->pendingKernelResult);
  gen_free_hook(e->setjmps);
  gen_free_hook(e->pendingVars);
  gen_free_hook(e->execPath);
  gen_free_hook(e->deferredAddresses);
  gen_free_hook(e->deferredFlags);
  gen_free_hook(e->ranges);
  gen_free_hook(e->disabledKavro);
  gen_free_hook(e);
}

void add_pending_variable(HvsEntity* e, uint64_t id) {
  // The array doubles from 8, so the ninth variable makes it 16 long.
  if (e->pendingCount == e->pendingCapacity) {
    e->pendingCapacity = e->pendingCapacity == 0 ? 8 : 2 * e->pendingCapacity;
    e->pendingVars = static_cast<uint64_t*>(
        gen_realloc_array(e->pendingVars, e->pendingCapacity, sizeof(uint64_t)));
  }
  e->pendingVars[e->pendingCount++] = id;
}

void write_property(uint64_t time, uint8_t subject_kind, uint64_t subject, uint32_t property,
                    uint64_t value) {
  hvsWriteProperty(time, 1, subject_kind, subject, 0, 0, property, value);
}

void init_entity_decoder(HvsEntity* e);

// "*" or white-space separated numbers in any C base; pairs of inclusive
// bounds, an odd last number ignored.
void parse_ranges(HvsEntity* e, const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  // Only a lone star after leading blanks matches; "* " with a trailing blank falls through to the
  // number parser and is reported as an error. Once set, suppressAllFee is not cleared by a later
  // list of ranges.
  if (std::strcmp(text, "*") == 0) {
    e->suppressAllFee = true;
    return;
  }
  uint64_t* numbers = nullptr;
  uint32_t count = 0, capacity = 0;
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p == '\0') break;
    char* end = nullptr;
    uint64_t v = gen_strtoull(p, &end, 0);
    // A number must end at white space or the end of the text. After an error the numbers already
    // read still count: "0x10 0x20 zz" keeps the pair 0x10 to 0x20.
    if (end == p || (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n')) {
      gen_error("Error parsing suppressed ranges: %s\n", text);
      break;
    }
    if (count == capacity) {
      capacity = capacity == 0 ? 8 : 2 * capacity;
      numbers = static_cast<uint64_t*>(gen_realloc_array(numbers, capacity, sizeof(uint64_t)));
    }
    numbers[count++] = v;
    p = end;
  }
  // The numbers are sorted as one list before they are paired, so "0x20 0x10" gives the range 0x10
  // to 0x20. With an odd count it is therefore the largest number that is dropped: "5 1 3" leaves
  // 1 to 3.
  for (uint32_t i = 1; i < count; ++i)  // few numbers: insertion sort
    for (uint32_t j = i; j > 0 && numbers[j - 1] > numbers[j]; --j) {
      uint64_t t = numbers[j];
      numbers[j] = numbers[j - 1];
      numbers[j - 1] = t;
    }
  // A new list replaces the earlier one. The entity takes over the numbers array when there is at
  // least one pair; otherwise the array is freed here.
  gen_free_hook(e->ranges);
  e->ranges = nullptr;
  e->rangePairs = count / 2;
  if (e->rangePairs > 0)
    e->ranges = numbers;
  else
    gen_free_hook(numbers);
}

void declare_log_enabled() {
  // Entity 2 must already be in its slot, which is why declare_kernel is called after new_entity.
  HvsEntity* kernel = hvs_conv.entities[2];
  hvsWriteVariable(0, 1, kHvsLogEnabledId, 2, text_handle("Log Enabled"), 7, true);
  add_pending_variable(kernel, kHvsLogEnabledId);
  hvsWriteProperty(0, 1, 0, kHvsLogEnabledId, 6, 2, 1, 1);
  hvsWriteProperty(0, 1, 0, kHvsLogEnabledId, 6, 2, 5, 1);
}

// Runs once per converter: it is called when number 2 is first entered, and entity_created ignores
// id 2, so that slot is not freed and entered again.
void declare_kernel(HvsEntity*) {
  write_property(0, 6, 2, 2, 1);
  declare_log_enabled();
  for (int32_t c = 0; c < hvs_conv.numCores; ++c) {
    if (hvsConvOption(kOptExtendedCoreLockState))
      hvsWriteKernelLockSignal(0, 1, format_handle("Core %d Kernel Lock State", c),
                               static_cast<uint64_t>(c));
    HvsCore* core = &hvs_conv.cores[c];
    // Synthetic ids start at 0xFFFFFFFF, far above the log's entity numbers, and come from the
    // same counter that HVSParser_NonTaskFee draws on.
    core->kernelTaskId = hvs_conv.nextSyntheticId;
    HvsTaskDeclaration t{};
    t.task = hvs_conv.nextSyntheticId++;
    t.owner = 2;
    t.name = format_handle("Kernel (Core %u)", static_cast<uint64_t>(c));
    t.tid = static_cast<uint64_t>(c);
    t.encapsulation = static_cast<uint64_t>(c);
    t.special = 1;
    hvsWriteTask(0, 1, t);
  }
  if (hvsConvOption(kOptPartitionEvents))
    hvsWriteVariable(0, 1, kHvsPartitionSignalId, 2, text_handle("Partition Scheduler Events"), 6,
                     false);
}

// May be called repeatedly for one number, with each call adding what it knows: the first enters
// the entity, the first with a path brings the decoders, and a timed one after that writes the
// start. The id in encapId stays that of the first call.
HvsEntity* declare_address_space(uint64_t time, const EntityRecord& r, uint64_t aid,
                                 const char* path, const char* ranges, const char* disabled,
                                 bool modified) {
  check_number(r.number);
  int32_t number = static_cast<int32_t>(r.number);
  HvsEntity* e = hvs_conv.entities[number];
  if (e == nullptr) {
    e = new_entity(number, r.encap, 1, r.name);
    // Bit 1 of the flags is the rewindor mark, so flags of 2 put a 1 in the last argument.
    hvsWriteAddressSpace(0, 1, static_cast<uint64_t>(number), aid, e->nameHandle, text_handle(path),
                         r.encap, static_cast<uint8_t>((r.flags >> 1) & 1));
    if (number == 2) declare_kernel(e);
  }
  if (ranges != nullptr) parse_ranges(e, ranges);
  if (disabled != nullptr) e->disabledKavro = gen_strdup_replace(e->disabledKavro, disabled);
  if (modified) e->kavroModified = true;
  // The executable is taken once: when a decoder exists, a later path is ignored. The entry
  // written here repeats the address space with its path and no name.
  if (e->decoder == nullptr && path != nullptr && e->parent == 1) {
    hvsWriteAddressSpace(0, 1, static_cast<uint64_t>(number), e->encapId, 0, text_handle(path),
                         e->encapId, 0);
    e->execPath = gen_strdup_replace(e->execPath, path);
    init_entity_decoder(e);
    // Tasks declared before the executable was known have waited without a decoder and get the
    // path and a decoder now. Those declared later get theirs in declare_task.
    for (int32_t t = e->nextTask; t != 0;) {
      HvsEntity* task = hvs_conv.entities[t];
      task->execPath = gen_strdup_replace(task->execPath, path);
      if (task->decoder == nullptr) init_entity_decoder(task);
      t = task->nextTask;
    }
    // The cores' kernel entities are not in the task list of number 2, so they are reached by
    // their slots.
    if (number == 2)
      for (int32_t c = 0; c < hvs_conv.numCores; ++c) {
        HvsEntity* k = hvs_conv.entities[kHvsLogSlots + c];
        k->execPath = gen_strdup_replace(k->execPath, path);
        if (k->decoder == nullptr) init_entity_decoder(k);
      }
  }
  // Without a decoder the start is held back even if the log gives a time; it is written by the
  // next timed declaration after the path has arrived.
  if (e->decoder != nullptr && time != kHvsNoTime && e->notStarted) {
    hvsWriteLink(time, 1, 7, 1, static_cast<uint64_t>(number), 0, 0);
    // The variables stay in the pending list after this link, because entity_created links them
    // again with kind 3 at the end.
    hvsLinkPendingVariables(e, time, 7);
    e->notStarted = false;
    e->startTime = time;
  }
  return e;
}

HvsEntity* declare_task(uint64_t time, uint64_t tid, const EntityRecord& r) {
  check_number(r.number);
  int32_t number = static_cast<int32_t>(r.number);
  HvsEntity* e = hvs_conv.entities[number];
  if (e == nullptr) {
    // The parent is a 64-bit value from the record, so it is compared with the table size before
    // it is narrowed to an index.
    HvsEntity* as = r.parent < static_cast<uint64_t>(kHvsLogSlots)
                        ? hvs_conv.entities[static_cast<int32_t>(r.parent)]
                        : nullptr;
    // The code below uses as at once, so it relies on ERROR_EXIT not returning.
    if (as == nullptr || as->parent != 1) ERROR_EXIT(1, "unmatched virtual AS: %I64u", r.parent);
    bool idle = false;
    if (as->number == 2 && r.name != nullptr && std::strncmp(r.name, "Idle", 4) == 0) {
      // The core number follows the name directly: "Idle3" is the idle task of core 3, and a bare
      // "Idle" reads as core 0. With four cores "Idle4" ends the program, as it would index beyond
      // the cores.
      uint64_t n = gen_strtoull(r.name + 4, nullptr, 10);
      if (n >= static_cast<uint64_t>(hvs_conv.numCores))
        ERROR_EXIT(1, "idle task \"%s\" names core %I64u of %d", r.name, n, hvs_conv.numCores);
      idle = true;
      hvs_conv.cores[n].idleTask = number;
    }
    e = new_entity(number, r.encap, as->number, r.name);
    // A copy of its own, since free_entity frees execPath separately for task and address space.
    if (as->execPath != nullptr) e->execPath = gen_strdup(as->execPath);
    // New tasks go to the front of the list. Declaring 5 and then 6 leaves the address space
    // pointing at 6, 6 at 5, and 5 at 0, which ends the list.
    e->nextTask = as->nextTask;
    as->nextTask = number;
    HvsTaskDeclaration t{};
    t.task = static_cast<uint64_t>(number);
    t.owner = static_cast<uint64_t>(as->number);
    t.name = e->nameHandle;
    t.tid = tid;
    t.info4 = r.info4;
    t.idle = idle ? 1 : 0;
    t.special = idle || hvsTaskNameIsMediator(e->name) ? 1 : 0;
    t.user = 1;
    t.encapsulation = r.encap;
    hvsWriteTask(0, 1, t);
    // Without an executable the decoder waits until declare_address_space receives the path and
    // walks the task list.
    if (as->execPath != nullptr) init_entity_decoder(e);
  }
  // The record's state is taken from the first timed declaration; later ones change nothing here.
  // For example, status 2 with flags 0x41 writes property 12, no start link, and sets queueState
  // to 0x100 and execState to 0x4000.
  if (time != kHvsNoTime && e->notStarted) {
    e->notStarted = false;
    e->startTime = time;
    if (r.status == 1) hvsWriteLink(time, 1, 7, 4, static_cast<uint64_t>(number), 0, 0);
    if (r.flags & kProtectedFlag) write_property(0, 2, static_cast<uint64_t>(number), 12, 1);
    e->queueState = r.status == 2 ? 0x100 : 0x200;
    e->execState = (r.flags & kCpuPresentFlag) ? 0x4000 : 0x1000;
    e->interrupted = false;
    e->reportedStatus = r.status;
  }
  return e;
}

void init_entity_decoder(HvsEntity* e) {
  // This can run in the middle of another entity's packet, so the current entity and owner are
  // switched for the load and restored at the end. An early return would leave the rest of that
  // packet with the wrong owner.
  int32_t saved_entity = hvs_conv.currentEntity;
  int32_t saved_owner = hvs_conv.currentOwner;
  hvs_conv.currentEntity = e->number;
  // This test must come first: core entities also have parent 1 and would otherwise become their
  // own owner instead of belonging to the kernel, number 2.
  if (e->number >= kHvsLogSlots)
    hvs_conv.currentOwner = 2;
  else if (e->parent == 1)
    hvs_conv.currentOwner = e->number;
  else if (e->parent >= 2)
    hvs_conv.currentOwner = e->parent;
  else
    ERROR_EXIT(1, "cannot initialize decoder for unknown entity");
  auto* d = static_cast<KavroDecoder*>(gen_alloc_hook(1, sizeof(KavroDecoder)));
  Kavro_InitDecoder(d, static_cast<uint64_t>(hvs_conv.currentOwner),
                    static_cast<uint64_t>(e->number));
  e->decoder = d;
  if (Kavro_LoadProgram(d, e->execPath != nullptr ? e->execPath : "") != 0)
    ERROR_EXIT(1, "error processing ELF file: %s", e->execPath != nullptr ? e->execPath : "");
  bool dumped = false;
  // A stack dump that arrived before the decoder was kept by HVSParser_StackDump. It is written
  // now, and its copies are freed. A deferred dump of no frames has null arrays and counts as
  // none.
  if (e->deferredAddresses != nullptr) {
    KAVRO_LogPrintf("HVS__Parser__StackDump", "Handling deferred stack dump for %I64x", e->encapId);
    hvsWriteStackFrames(e, e->deferredCount, e->deferredAddresses, e->deferredFlags);
    gen_free_hook(e->deferredAddresses);
    gen_free_hook(e->deferredFlags);
    e->deferredAddresses = nullptr;
    e->deferredFlags = nullptr;
    e->deferredCount = 0;
    dumped = true;
  }
  if (e->number < kHvsLogSlots && e->parent >= 2) {
    // Property 10 is 1 for a task without a stack dump; HVSParser_StackDump writes 0 when one with
    // frames arrives later.
    if (!dumped) write_property(0, 2, static_cast<uint64_t>(e->number), 10, 1);
    HvsEntity* as = hvs_conv.entities[e->parent];
    if (as != nullptr && as->suppressAllFee)
      write_property(0, 2, static_cast<uint64_t>(e->number), 9, 1);
  }
  hvs_conv.currentEntity = saved_entity;
  hvs_conv.currentOwner = saved_owner;
}

void unlink_task(HvsEntity* task, HvsEntity* as) {
  // link addresses the field that names the task looked at, so the head and a middle element are
  // removed by the same assignment. In the list 7, 6, 5, removing 6 stops at the nextTask of 7 and
  // stores 5 there.
  int32_t* link = &as->nextTask;
  while (*link != 0 && *link != task->number) {
    HvsEntity* sibling = hvs_conv.entities[*link];
    if (sibling == nullptr) break;
    link = &sibling->nextTask;
  }
  if (*link != task->number)
    ERROR_EXIT(1, "task %d is missing from the task list of address space %d", task->number,
               as->number);
  *link = task->nextTask;
}

// Handles the end of an entity: it links the end as kind 3 and frees the slot, so that the number
// can be declared again.
void entity_created(uint64_t time, uint64_t id) {
  if (id == 1 || id == 2) return;
  // An id of 2^63 or more becomes negative in the cast and is refused too.
  check_number(static_cast<int64_t>(id));
  HvsEntity* e = hvs_conv.entities[id];
  if (e == nullptr) {
    gen_warning("saw creation of unknown entity");
    return;
  }
  hvsLinkPendingVariables(e, time, 3);
  if (e->parent == 1) {
    // An address space that still has tasks is only marked, since those tasks look up their owner
    // by number. The end of its last task finishes the work below.
    if (e->nextTask != 0) {
      e->destroyPending = true;
      return;
    }
    // One never given an executable gets no end in the history, but its
    // slot is freed all the same: an earlier address space may have had
    // the number.
    if (e->execPath != nullptr) hvsWriteLink(time, 1, 3, 1, id, 0, 0);
    free_entity(e);
    return;
  }
  hvsWriteLink(time, 1, 3, 4, id, 0, 0);
  HvsEntity* as = hvsConvEntity(e->parent);
  if (as == nullptr) ERROR_EXIT(1, "unmatched virtual AS: %I64u", static_cast<uint64_t>(e->parent));
  // Must come before free_entity, as it reads the task's number and nextTask.
  unlink_task(e, as);
  free_entity(e);
  // The end of an address space that was waiting for its tasks carries the time at which the last
  // of them ended.
  if (as->destroyPending && as->nextTask == 0) {
    hvsWriteLink(time, 1, 3, 1, static_cast<uint64_t>(as->number), 0, 0);
    free_entity(as);
  }
}

// Line form of "info.list": one entity block after another.
void read_info_list(const char* output_path) {
  // The list is looked for beside the output file, or in the current directory when the path
  // yields no directory.
  char* dir = gen_dirname(output_path);
  char* path = gen_path_join(dir != nullptr ? dir : ".", "info.list");
  gen_free_hook(dir);
  char* data = nullptr;
  int64_t size = 0;
  int rc = gen_read_whole_file(path, &data, &size);
  gen_free_hook(path);
  if (rc != 0) ERROR_EXIT(1, "info.list not found");
  // These variables gather a block line by line until its closing line hands them over: "Address
  // size: " declares an address space, "Buffer:" a task. Lines with other keys are skipped.
  EntityRecord r{};
  char* name = nullptr;
  char* ranges = nullptr;
  char* disabled = nullptr;
  uint64_t tid = 0;
  // Tasks name no owner in the list; they belong to the address space whose number was read last.
  int64_t last_as = 0;
  auto clear = [&]() {
    gen_free_hook(name);
    name = nullptr;
    r = EntityRecord{};
  };
  // The search for a newline stops only at a zero byte, so the data must be terminated just after
  // its size.
  char* line = data;
  while (line != nullptr && line < data + size) {
    char* end = std::strchr(line, '\n');
    char* next = end != nullptr ? end + 1 : nullptr;
    if (end != nullptr) *end = '\0';
    size_t n = std::strlen(line);
    // Lines ending in a carriage return and newline read the same as those ending in a newline.
    if (n > 0 && line[n - 1] == '\r') line[n - 1] = '\0';
    char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    auto rest = [&](const char* key) -> const char* {
      size_t k = std::strlen(key);
      return std::strncmp(p, key, k) == 0 ? p + k : nullptr;
    };
    const char* v;
    if ((v = rest("Number: ")) != nullptr) {
      r.number = static_cast<int64_t>(gen_strtoull(v, nullptr, 0));
      // Relies on the heading line coming before the number: "Address space: " has set the parent
      // to 1 by then, while the number of a task leaves last_as alone.
      if (r.parent == 1) last_as = r.number;
    } else if ((v = rest("Kernel: ")) != nullptr) {
      r.number = 2;
      r.parent = 1;
      last_as = 2;
      name = gen_strdup_replace(name, v);
      r.name = name;
    } else if ((v = rest("Address space: ")) != nullptr) {
      name = gen_strdup_replace(name, v);
      r.name = name;
      r.parent = 1;
    } else if ((v = rest("ASID: ")) != nullptr) {
      r.encap = gen_strtoull(v, nullptr, 0);
    } else if (rest("Rewindor: yes") != nullptr) {
      r.flags |= 2;
    } else if ((v = rest("Suppress FEE: ")) != nullptr) {
      ranges = gen_strdup_replace(ranges, v);
    } else if ((v = rest("Disabled KAVRO: ")) != nullptr) {
      disabled = gen_strdup_replace(disabled, v);
    } else if (rest("Address size: ") != nullptr) {
      // No path is given here, so decoders wait for a later declaration that brings the
      // executable.
      declare_address_space(kHvsNoTime, r, r.encap, nullptr, ranges, disabled,
                            ranges != nullptr || disabled != nullptr);
      gen_free_hook(ranges);
      gen_free_hook(disabled);
      ranges = disabled = nullptr;
      clear();
    } else if (rest("Task: ") != nullptr) {
      r.parent = static_cast<uint64_t>(last_as);
      const char* colon = std::strchr(p, ':');
      // The id follows the first colon and one separator character is skipped after it: "Task:
      // 0x20 Main" gives tid 0x20 and the name "Main". Without a name the text is empty, not null.
      char* after = nullptr;
      tid = gen_strtoull(colon + 1, &after, 0);
      name = gen_strdup_replace(name, *after != '\0' ? after + 1 : after);
      r.name = name;
    } else if (rest("Buffer:") != nullptr) {
      declare_task(kHvsNoTime, tid, r);
      clear();
    }
    line = next;
  }
  clear();
  gen_free_hook(ranges);
  gen_free_hook(disabled);
  gen_free_hook(data);
}

void define_kernel_groups() {
  // The groups are written in this order, whatever their order in the table; a name without a row
  // writes nothing.
  static const char* const kGroupOrder[] = {"Kernel Calls", "Kernel Locks", "KAVRO Statuses"};
  for (const char* g : kGroupOrder)
    for (const HvsGroupRow& row : hvs_group_rows)
      if (std::strcmp(row.name, g) == 0) hvsWriteGroup(0, 1, row, text_handle(row.name));
  uint64_t lock = text_handle("Lock");
  uint64_t waiting = text_handle("Waiting for Kernel Lock");
  hvsWriteLockSignalPair(0, 1, lock, waiting);
  for (const HvsStatusRow& row : hvs_status_rows) hvsWriteStatus(0, 1, row, text_handle(row.name));
}

}  // namespace

bool hvsConvOption(int32_t slot) {
  // The option reads as off when the library does not have it, whatever value is set.
  if (slot == kOptCoalesceTaskGroups && !hvsOptionInLibrary(slot)) return false;
  return getHvsOption(slot) != 0;
}

bool hvsIsCoreEntity(const HvsEntity* e) { return e != nullptr && e->number >= kHvsLogSlots; }

HvsCore* hvsConvCore() { return hvs_conv.currentCore; }

// Called with kind 7 at a start, 3 at an end and 1 at a flush. Only the flush drops the list.
// varsFlushed is set by HVSParser_FlushEntityPending after its call, so that call itself still
// gets through.
void hvsLinkPendingVariables(HvsEntity* e, uint64_t time, uint32_t kind) {
  if (e->varsFlushed) return;
  for (uint32_t i = 0; i < e->pendingCount; ++i)
    hvsWriteLink(time, 1, kind, 3, e->pendingVars[i], 6, static_cast<uint64_t>(e->number));
  if (kind == 1) {
    gen_free_hook(e->pendingVars);
    e->pendingVars = nullptr;
    e->pendingCount = e->pendingCapacity = 0;
  }
}

// Expects the owning address space; a task or a core entity gives false. Both bounds are
// inclusive, so for 0x10 to 0x20 the address 0x20 is suppressed and 0x21 is not.
bool hvsIsSuppressed(const HvsEntity* as, uint64_t address) {
  if (as == nullptr || as->parent != 1 || as->number >= kHvsLogSlots) return false;
  if (as->suppressAllFee) return true;
  for (uint32_t i = 0; i < as->rangePairs; ++i)
    if (address >= as->ranges[2 * i] && address <= as->ranges[2 * i + 1]) return true;
  return false;
}

void hvsWriteStackFrames(HvsEntity* task, uint32_t count, const uint64_t* addresses,
                         const uint8_t* flags) {
  HvsEntity* as = hvsConvEntity(task->parent);
  // Frames go out from the last index to the first: a count of 3 writes 2, 1, 0, and a count of 0
  // writes nothing.
  for (uint32_t i = count; i-- > 0;) {
    bool flagged = flags[i] != 0 || hvsIsSuppressed(as, addresses[i]);
    hvsWriteFunctionEvent(0, 1, static_cast<uint64_t>(task->number), flagged ? 7 : 2, addresses[i],
                          0);
    QXRLog_ReportValue64("HVS__Parser__StackDumpAddr", addresses[i]);
  }
}

namespace {

// A service is set up again for every Init: the previous converter's
// entities (with their decoders), cores and interrupt names go first.
void release_converter() {
  HvsConverter& c = hvs_conv;
  if (c.entities != nullptr) {
    // The bounds come from the old numCores, so this must run before hvs_conv is overwritten.
    // free_entity clears its slot in the table, which is why the table itself is freed after the
    // loop.
    for (int32_t i = 0; i < kHvsLogSlots + c.numCores; ++i)
      if (c.entities[i] != nullptr) free_entity(c.entities[i]);
    gen_free_hook(c.entities);
  }
  for (int32_t k = 0; c.cores != nullptr && k < c.numCores; ++k) {
    HvsCore& core = c.cores[k];
    // The stack holds records of the known list.
    for (uint32_t i = 0; i < core.knownCount; ++i) gen_free_hook(core.known[i]);
    gen_free_hook(core.known);
    gen_free_hook(core.stack);
  }
  gen_free_hook(c.cores);
  for (uint32_t i = 0; i < c.interruptNameCount; ++i) gen_free_hook(c.interruptNames[i].text);
  gen_free_hook(c.interruptNames);
}

}  // namespace

void HVSParser_Init(const char* path, int32_t cores, uint64_t frequency,
                    const HvsFeeOverheads* adjustment, bool unreliable_frequency,
                    uint64_t tsc_offset) {
  // Times are scaled by the doublings that bring the frequency to 2^34;
  // below 32 Hz that takes more than 29, beyond what a timestamp queue's
  // entry count can span.
  if (frequency < kHvsLowestTimestampFrequency)
    ERROR_EXIT(1, "timestamp frequency of %I64u Hz cannot be scaled: the lowest is %I64u Hz",
               frequency, kHvsLowestTimestampFrequency);
  if (cores <= 0) ERROR_EXIT(1, "history converter needs at least one core, not %d", cores);
  // Comes before the assignment of a fresh HvsConverter, which would lose the pointers to what has
  // to be freed.
  release_converter();
  if (getHvsOption(kOptKavroJson) != 0) Kavro_SetJsonOutput("stdout");
  define_kernel_groups();
  hvs_conv = HvsConverter{};
  hvs_conv.numCores = cores;
  hvs_conv.cores =
      static_cast<HvsCore*>(gen_alloc_hook(static_cast<uint64_t>(cores), sizeof(HvsCore)));
  hvs_conv.unreliableFrequency = unreliable_frequency;
  hvs_conv.currentEntity = -1;
  hvs_conv.nextSyntheticId = 0xFFFFFFFFu;
  // Signal declarations go to the library one by one, ahead of the
  // buffered groups and statuses: the buffer is written only when full,
  // flushed or closed.
  writeSignalDeclaration(0x11110000u, text_handle("State"), 4, 7, 0xFFFF, 2);
  writeSignalDeclaration(0x11110000u, text_handle("Waiting"), 2, 1, 0, 1);
  writeSignalDeclaration(0x11110000u, text_handle("Task"), 7, 4, 0, 2);
  writeSignalDeclarationAlt(0x11110000u, kHvsNoText, 8, 8, 0, 0);
  writeSignalDeclarationAlt(0x11110000u, kHvsNoText, 9, 8, 1, 1);
  hvs_conv.entities = static_cast<HvsEntity**>(
      gen_alloc_hook(static_cast<uint64_t>(kHvsLogSlots + cores), sizeof(HvsEntity*)));
  hvs_conv.initialized = true;
  for (int32_t c = 0; c < cores; ++c) {
    hvs_conv.cores[c].index = static_cast<uint64_t>(c);
    hvsWriteCore(0, 1, static_cast<uint64_t>(c), format_handle("Core %d", c));
    // The core number serves as the id. Parent 1 lets these entities pass as address spaces, so
    // code that must tell them apart checks the slot number first.
    new_entity(kHvsLogSlots + c, static_cast<uint64_t>(c), 1, nullptr);
  }
  int32_t shift = 0;
  // A frequency of 1000000000 doubles five times to 32000000000, the first value not below 2^34,
  // so the shift is 5. Zero would loop without end, but the check at the top refuses it.
  while (frequency < 0x400000000ull) {
    frequency <<= 1;
    ++shift;
  }
  hvs_conv.subTickShift = shift;
  hvsWriteTimeBaseSetup(0, 1, frequency, static_cast<uint64_t>(shift));
  // The overheads are left out when the library's highest entry type is below 30.
  if (adjustment != nullptr && getHvsCapability(HVS_CAP_MAX_ENTRY_TYPE) >= 30)
    hvsWriteFeeOverheads(0, 1, adjustment->totalFeeOverhead, adjustment->outerFeeOverhead,
                         adjustment->decoderFeeAdjust);
  hvs_conv.tscOffset = tsc_offset;
  // With the option set, entities come from the log's records and the declaring calls alone;
  // otherwise a missing "info.list" ends the program.
  if (getHvsOption(kOptIgnoreInfoList) != 0) return;
  read_info_list(path);
  hvsWriteAllEntries();
  HVSWrite_FlushData();
}

void HVSParser_Reset() {
  // Freeing the entities can itself retire the active decoder, so the retired one is looked at
  // only afterwards.
  release_converter();
  hvs_conv = HvsConverter{};
  // A decoder left retired by a packet that never came back is the
  // converter's too.
  if (hvs_retired_decoder != nullptr) {
    Kavro_DestroyDecoder(hvs_retired_decoder);
    gen_free_hook(hvs_retired_decoder);
    hvs_retired_decoder = nullptr;
  }
}

HvsEntity* HVSParser_DeclareEntity(uint64_t time, int64_t number, uint64_t unique_aid,
                                   uint64_t encapsulation, const char* name, const char* path,
                                   bool rewindor, const char* suppress_fee,
                                   const char* disabled_kavro, bool kavro_modifications) {
  EntityRecord r{};
  r.number = number;
  r.encap = encapsulation;
  r.parent = 1;
  r.name = name;
  r.flags = rewindor ? 2 : 0;
  return declare_address_space(time, r, unique_aid, path, suppress_fee, disabled_kavro,
                               kavro_modifications);
}

HvsEntity* HVSParser_DeclareTask(int64_t number, uint64_t unique_tid, uint64_t encapsulation,
                                 int64_t address_space, const char* name, uint8_t info4) {
  EntityRecord r{};
  r.number = number;
  r.encap = encapsulation;
  r.parent = static_cast<uint64_t>(address_space);
  r.info4 = info4;
  r.name = name;
  // No time is passed, so the start is left to the entity record in the log.
  return declare_task(kHvsNoTime, unique_tid, r);
}

void HVSParser_EntityInfo(KavroDecoder* d, const KavroEntityInfo* info) {
  if (!hvs_conv.initialized) return;
  uint64_t time = d->time;
  if (info->parent != 0 && (info->flags & kNewFlag)) {
    entity_created(time, info->entity_id);
    return;
  }
  EntityRecord r{};
  // An id beyond the slots becomes kHvsLogSlots, which check_number refuses, whatever the full
  // 64-bit value was.
  r.number = info->entity_id >= static_cast<uint64_t>(kHvsLogSlots)
                 ? kHvsLogSlots
                 : static_cast<int64_t>(info->entity_id);
  r.encap = info->id;
  r.parent = info->parent;
  r.flags = info->flags;
  r.status = info->status;
  r.info4 = info->info4;
  r.name = info->name;
  if (info->parent == 1) {
    // With this option the log's address-space records are ignored, and address spaces must come
    // from HVSParser_DeclareEntity or "info.list".
    if (!hvsConvOption(kOptOnlyVantrelDeclaresVASes))
      declare_address_space(time, r, info->id, nullptr, nullptr, nullptr, false);
  } else if (info->parent != 0) {
    declare_task(time, info->id, r);
  }
}

// Ids below kHvsLogSlots are core numbers and select that core's kernel entity; larger ones are
// matched against encapId, where the lowest slot wins. A core that does not exist ends the
// program, while an unknown larger id gives a warning and null with the current entity unchanged.
// Only the kernel case sets currentCore.
HvsEntity* hvsOtherPacketEntity(uint64_t p) {
  HvsEntity* e = nullptr;
  if (p < static_cast<uint64_t>(kHvsLogSlots)) {
    if (p >= static_cast<uint64_t>(hvs_conv.numCores) ||
        hvs_conv.entities[kHvsLogSlots + p] == nullptr)
      ERROR_EXIT(1, "kernel packet of core %I64u, which does not exist", p);
    e = hvs_conv.entities[kHvsLogSlots + p];
    hvs_conv.currentEntity = e->number;
    hvs_conv.currentOwner = 2;
    hvs_conv.currentCore = &hvs_conv.cores[p];
    return e;
  }
  for (int32_t s = 0; s < kHvsLogSlots; ++s)
    if (hvs_conv.entities[s] != nullptr && hvs_conv.entities[s]->encapId == p) {
      e = hvs_conv.entities[s];
      break;
    }
  if (e == nullptr) {
    gen_warning("unmatched packet id 0x%I64x in .edd", p);
    return nullptr;
  }
  hvs_conv.currentEntity = e->number;
  hvs_conv.currentOwner = e->parent >= 2 ? e->parent : e->number;
  return e;
}

void hvsEndPacket(uint32_t left) {
  // The packet's decoding is over, so a decoder whose entity ended during it can go now.
  if (hvs_retired_decoder != nullptr) {
    Kavro_DestroyDecoder(hvs_retired_decoder);
    gen_free_hook(hvs_retired_decoder);
    hvs_retired_decoder = nullptr;
  }
  if (left != 0) ERROR_EXIT(1, "%u unused bytes in UL packet", left);
}

void HVSParser_ProcessULPacket(uint64_t p, const uint8_t* bytes, uint32_t length, int32_t cpu) {
  hvsProcessPacket(p, bytes, length, cpu);
}

void HVSParser_MarkEntityLogStart(int64_t number, uint64_t time) {
  HvsEntity* e = hvsConvEntity(number);
  // The mark is written once per entity, and an unknown number is ignored.
  if (e == nullptr || e->logStartMarked) return;
  hvsWriteProperty(time, 1, 2, static_cast<uint64_t>(number), 0, 0, 11, 1);
  hvsWriteLink(time, 1, 1, 20, static_cast<uint64_t>(number), 0, 0);
  e->logStartMarked = true;
}

void HVSParser_FlushEntityPending(int64_t number, uint64_t time) {
  HvsEntity* e = hvsConvEntity(number);
  if (e == nullptr || e->varsFlushed) return;
  hvsLinkPendingVariables(e, time, 1);
  e->varsFlushed = true;
}

void HVSParser_StackDump(uint64_t tid, uint32_t count, const uint64_t* addresses,
                         const uint8_t* flags) {
  HvsEntity* task = nullptr;
  // An unset table is not touched: before Init the loop does not run and the call ends in the
  // error below. The parent test keeps an address space with the same id from being taken for the
  // task.
  for (int32_t s = 0; hvs_conv.initialized && s < kHvsLogSlots && task == nullptr; ++s) {
    HvsEntity* e = hvs_conv.entities[s];
    if (e != nullptr && e->parent >= 2 && e->encapId == tid) task = e;
  }
  if (task == nullptr) ERROR_EXIT(-1, "Unknown TID 0x%I64x", tid);
  if (task->decoder == nullptr) {
    KAVRO_LogPrintf("HVS__Parser__StackDump", "Deferring stack dump for %I64x", tid);
    // A newer dump replaces one that is still waiting. The frames are copied because they are
    // needed after this call has returned.
    gen_free_hook(task->deferredAddresses);
    gen_free_hook(task->deferredFlags);
    task->deferredAddresses = nullptr;
    task->deferredFlags = nullptr;
    task->deferredCount = count;
    if (count > 0) {
      task->deferredAddresses =
          static_cast<uint64_t*>(gen_memdup(addresses, uint64_t{count} * sizeof(uint64_t)));
      task->deferredFlags = static_cast<uint8_t*>(gen_memdup(flags, count));
    }
    return;
  }
  KAVRO_LogPrintf("HVS__Parser__StackDump", "Handling stack dump for %I64x", tid);
  hvsWriteStackFrames(task, count, addresses, flags);
  // Withdraws the 1 that init_entity_decoder wrote for a task without a dump.
  if (count > 0) write_property(0, 2, static_cast<uint64_t>(task->number), 10, 0);
}

void HVSParser_DeclareProcedure(uint64_t executable, const char* name, uint64_t start,
                                uint64_t end) {
  // An odd executable value is refused along with a null name.
  if (name == nullptr || (executable & 1))
    ERROR_EXIT(1, "function declared with NULL name or exec");
  hvsWriteFunction(0, 1, text_handle(name), 0, executable, start, end);
}

void HVSParser_NonTaskFee(uint64_t time, int32_t core, uint64_t address, int32_t kind) {
  if (!hvs_conv.initialized) return;
  if (core < 0 || core >= hvs_conv.numCores)
    ERROR_EXIT(1, "function entry/exit on core %d of %d", core, hvs_conv.numCores);
  // The tasks are made at the first such event, one per core with consecutive ids, so that the
  // base plus the core number finds the right one.
  if (hvs_conv.nonTaskFeeBase == 0) {
    hvs_conv.nonTaskFeeBase = hvs_conv.nextSyntheticId;
    for (int32_t c = 0; c < hvs_conv.numCores; ++c) {
      HvsTaskDeclaration t{};
      t.task = hvs_conv.nextSyntheticId++;
      t.owner = 2;
      t.name = format_handle("Core %d Non-task FEE", c);
      t.user = 1;
      hvsWriteTask(time, 1, t);
    }
  }
  hvsWriteFunctionEvent(time, 0, hvs_conv.nonTaskFeeBase + static_cast<uint64_t>(core),
                        static_cast<uint16_t>(kind ^ 1), address, 0);
}

bool HVSParser_FeeEntry(HVS_WriteEntry* slot, uint64_t entity, uint64_t time, uint64_t address,
                        int32_t kind) {
  HvsEntity* e = hvsConvEntity(static_cast<int64_t>(entity));
  HvsEntity* as = e == nullptr ? nullptr : (e->parent >= 2 ? hvsConvEntity(e->parent) : e);
  // The two low bits are set before the range test, so 0x1000 is tested and stored as 0x1003: a
  // range ending at 0x1000 does not cover it, one ending at 0x1003 does.
  uint64_t a = address | 3;
  // Returns before the slot is written, and false tells the caller to keep the slot free.
  if (hvsIsSuppressed(as, a)) return false;
  hvsPut64(slot, 0, time);
  hvsPut8(slot, 8, 0);
  hvsPut32(slot, 12, 20);
  hvsPut64(slot, 16, entity);
  hvsPut64(slot, 48, a);
  hvsPut16(slot, 24, static_cast<uint16_t>(kind));
  // Kind 1 goes one level down the stack, other kinds one up. If the depth cannot follow, the
  // entry becomes a warning text of kind 9 in the same slot, which still counts as used.
  if (!hvsAddStackDepth(e, kind == 1 ? 1 : -1)) {
    hvsPut16(slot, 24, 9);
    hvsPut64(slot, 48, text_handle("WARNING: invalid use of longjmp"));
  }
  return true;
}

int32_t HVSParser_SubTickShift() { return hvs_conv.subTickShift; }

// Null for an unknown number and for an entity whose executable has not arrived. The decoder
// belongs to the entity and goes when the entity is freed.
KavroDecoder* HVSParser_EntityDecoder(int64_t number) {
  HvsEntity* e = hvsConvEntity(number);
  return e != nullptr ? e->decoder : nullptr;
}
