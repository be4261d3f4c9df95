// The history converter's values, variables, functions and function
// entry/exit handlers, with each task's entry/exit depth and its open
// longjmp marks.
#include <cstring>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "history/hvs_entries.h"
#include "history/hvs_output.h"
#include "history/hvs_ul_parser.h"
#include "history/hvs_ul_state.h"
#include "history/kavro_decoder.h"
#include "history/kavro_hvs_sink.h"

namespace {

// Turns the decoder's callbacks for named values, user variables, functions and function
// entry/exit into history records. The handlers take their target from hvs_conv, where
// hvsProcessPacket sets the current entity and owner before decoding starts. Some records work in
// sequence: an ID value is kept in lastId, and a later STATUS is applied to that entity. Entry,
// exit and the longjmp values share the entity's feeDepth and its stack of marks, so they must
// arrive in log order.
constexpr uint64_t kMaxDepthAdjustment = 1u << 20;

HvsEntity* current_entity() { return hvsConvEntity(hvs_conv.currentEntity); }
HvsEntity* current_owner() { return hvsConvEntity(hvs_conv.currentOwner); }

uint64_t owner_aid() {
  HvsEntity* owner = current_owner();
  return owner != nullptr ? owner->encapId : 0;
}

// A real task gives its own number. A core's kernel entity gives the core's kernelTaskId, found by
// taking 4096 off the number: entity 4098 reads cores[2]. Anything else, including no current
// entity, gives 0.
uint64_t current_task_id() {
  HvsEntity* e = current_entity();
  if (hvsIsRealTask(e)) return static_cast<uint64_t>(e->number);
  if (hvsIsCoreEntity(e)) return hvs_conv.cores[e->number - kHvsLogSlots].kernelTaskId;
  return 0;
}

bool name_is(const char* name, const char* what) { return gen_strcasecmp(name, what) == 0; }

// A refused record: the value is skipped, with one warning per kind and run.
void refuse_once(bool* warned, const char* text) {
  if (*warned) return;
  *warned = true;
  gen_warning("%s", text);
}

// Raises the depth by n, as n calls of HVSParser_Leave would, and writes one event per level
// unless the owner is 2. The bound keeps the loop finite in practice and lets n fit the int32_t
// cast. Returns false only for a refused n, so that a caller can drop what depends on it.
bool adjust_fee_depth(KavroDecoder* d, uint64_t n) {
  if (n >= kMaxDepthAdjustment) {
    refuse_once(&hvs_conv.depthWarned,
                "skipped a function entry/exit depth adjustment of 2^20 or more");
    return false;
  }
  HvsEntity* e = current_entity();
  if (hvs_conv.currentOwner != 2)
    for (uint64_t i = 0; i < n; ++i)
      hvsWriteFunctionEvent(d->time, 0, static_cast<uint64_t>(hvs_conv.currentEntity), 6, d->pc, 0);
  hvsAddStackDepth(e, static_cast<int32_t>(n));
  return true;
}

struct VariableType {
  const char* name;
  uint16_t type;
};
// Type 0 marks a name that is known but not declared as a variable: HVSParser_DefineUserVariable
// drops it without the warning that an unlisted name gets.
constexpr VariableType kVariableTypes[] = {
    {"INTEGER", 4},       {"UINT64", 2},        {"POINTER", 2},      {"FLOAT64", 5},
    {"STRING", 6},        {"PRINT", 6},         {"BOOLEAN", 7},      {"ARRAY_UINT64", 0},
    {"ARRAY_POINTER", 0}, {"ARRAY_BOOLEAN", 0}, {"ARRAY_STRING", 0}, {"STRUCT", 0},
    {"BLOB", 0},          {"CALL", 0},          {"RETURN", 0},       {"ENTER", 0},
    {"LEAVE", 0},         {"UNKNOWN_TYPE", 0},
};

uint16_t variable_type(const char* type_name) {
  for (const VariableType& t : kVariableTypes)
    if (name_is(type_name, t.name)) return t.type;
  gen_warning("unhandled KAVRO variable type: %s\n", type_name);
  return 0;
}

// Whether word occurs in list as a whole space-separated word.
bool has_word(const char* list, const char* word) {
  if (list == nullptr || word == nullptr || *word == '\0') return false;
  size_t n = std::strlen(word);
  // The search moves on by one character after a partial hit, so a later whole word is still
  // found. In "ab a" the word "a" first hits inside "ab", fails the end test, and then matches at
  // index 3.
  for (const char* p = list; (p = std::strstr(p, word)) != nullptr; ++p) {
    bool starts = p == list || p[-1] == ' ';
    bool ends = p[n] == '\0' || p[n] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

void declare_variable(const char* name, uint16_t type, HvsEntity* owner, uint64_t time, bool direct,
                      bool boolean_like, bool pointer, uint64_t pointer_value) {
  uint64_t handle = hvsStringIndex(name, 1);
  // HVSParser_IntValue and HVSParser_StringValue derive the id from the name in the same way, so
  // their value records refer to the variable declared here. Change the shift in all three places
  // together.
  uint64_t id = handle >> 8;
  uint64_t owner_number = static_cast<uint64_t>(owner->number);
  hvsWriteVariable(0, 1, id, owner_number, handle, type, false);
  if (owner->pendingCount == owner->pendingCapacity) {
    owner->pendingCapacity = owner->pendingCapacity == 0 ? 8 : 2 * owner->pendingCapacity;
    owner->pendingVars = static_cast<uint64_t*>(
        gen_realloc_array(owner->pendingVars, owner->pendingCapacity, sizeof(uint64_t)));
  }
  // The id is kept with the owner whether or not the link below is written.
  owner->pendingVars[owner->pendingCount++] = id;
  if (boolean_like) hvsWriteProperty(0, 1, 0, id, 6, owner_number, 1, 1);
  if (direct || has_word(owner->disabledKavro, name))
    hvsWriteProperty(0, 1, 0, id, 6, owner_number, 8, 1);
  // The comparisons are strict: a maximum of 13 writes neither property, 14 writes only property
  // 13, and 15 allows both.
  int64_t max_property = getHvsCapability(HVS_CAP_MAX_PROPERTY_TYPE);
  if (pointer && max_property > 14) hvsWriteProperty(0, 1, 0, id, 6, owner_number, 14, 0);
  if (pointer_value != 0 && max_property > 13)
    hvsWriteProperty(0, 1, 0, id, 6, owner_number, 13, pointer_value);
  // The link is dated from the owner's start, not from the time passed in, which only has to be
  // nonzero.
  if (time != 0 && !owner->notStarted) hvsWriteLink(owner->startTime, 1, 5, 3, id, 6, owner_number);
}

}  // namespace

// Entering a function passes -1 and leaving passes 1, so the depth falls as calls nest. With a
// mark at depth 0, an entry that takes the depth from 0 to -1 drops below the mark: the mark is
// popped and false returned, but the depth stays at -1. Only the newest mark is tested, and the
// warning is given once per run.
bool hvsAddStackDepth(HvsEntity* e, int32_t d) {
  if (e == nullptr) {
    gen_warning("tried to adjust stack depth on NULL entity");
    return true;
  }
  e->feeDepth += d;
  if (d < 0 && e->setjmpCount > 0 && e->feeDepth < e->setjmps[e->setjmpCount - 1].depth) {
    if (!hvs_conv.longjmpWarned) {
      hvs_conv.longjmpWarned = true;
      gen_warning("detected longjmp back to destroyed stack frame");
    }
    --e->setjmpCount;
    return false;
  }
  return true;
}

void HVSParser_NamedValue(KavroDecoder* d, const char* name, uint64_t v) {
  if (!hvs_conv.initialized || name == nullptr) return;
  // Heap-free log points are tried first; a name taken there never reaches the comparisons below.
  if (handleHeapFreeLogPoint(name, v, owner_aid())) return;
  if (name_is(name, "ID")) {
    hvs_conv.lastId = v;
  } else if (name_is(name, "CAUSE")) {
    hvsSettleCause(d->time, v);
  } else if (name_is(name, "LONGJMP_ID")) {
    HvsEntity* e = current_entity();
    if (e == nullptr) {
      refuse_once(&hvs_conv.markWarned,
                  "skipped a longjmp or setjmp mark without a current entity");
      return;
    }
    if (e->setjmpCount == e->setjmpCapacity) {
      e->setjmpCapacity = e->setjmpCapacity == 0 ? 4 : 2 * e->setjmpCapacity;
      e->setjmps = static_cast<HvsSetjmpMark*>(
          gen_realloc_array(e->setjmps, e->setjmpCapacity, sizeof(HvsSetjmpMark)));
    }
    // The mark keeps the depth at this moment, which SETJMP_ID later restores and hvsAddStackDepth
    // uses as a lower limit.
    e->setjmps[e->setjmpCount++] = HvsSetjmpMark{v, e->feeDepth};
  } else if (name_is(name, "LONGJMP_DIFF")) {
    adjust_fee_depth(d, v);
  } else if (name_is(name, "SETJMP_ID")) {
    HvsEntity* e = current_entity();
    if (e == nullptr) {
      refuse_once(&hvs_conv.markWarned,
                  "skipped a longjmp or setjmp mark without a current entity");
      return;
    }
    // Closes the run of newest marks with this id; a mark with another id on top stops the loop,
    // so older ones beneath it stay.
    while (e->setjmpCount > 0 && e->setjmps[e->setjmpCount - 1].id == v) {
      // Brings the depth back down to the mark, with one annotation per level. For a mark at -5
      // and a depth of -3, two annotations are written and the depth ends at -5.
      while (e->setjmps[e->setjmpCount - 1].depth < e->feeDepth) {
        hvsWriteCallAnnotation(d->time, 0, static_cast<uint64_t>(e->number), 9,
                               hvsStringIndex("WARNING: a function prologue was interrupted", 1));
        --e->feeDepth;
      }
      --e->setjmpCount;
    }
  } else if (name_is(name, "RESET_FEE_DEPTH")) {
    // A refused adjustment must not leave the property behind without its depth change.
    if (!adjust_fee_depth(d, v)) return;
    hvsWriteProperty(0, 1, 2, static_cast<uint64_t>(hvs_conv.currentEntity), 0, 0, 11, 1);
  }
}

// The text argument is unused: the allocation handler gets the decoder's raw payload with its
// length.
void HVSParser_NamedString(KavroDecoder* d, const char* name, const char*) {
  if (!hvs_conv.initialized || name == nullptr) return;
  handleHeapAllocLogPoint(name, d->payload, d->payload_length, owner_aid());
}

void HVSParser_NamedFlag(KavroDecoder* d, const char* name, bool flag) {
  if (!hvs_conv.initialized || name == nullptr || !name_is(name, "LOG_PAUSED")) return;
  hvsWriteValue(d->time, 0, 17, kHvsLogEnabledId, 2, d->pc, 0, flag ? 1 : 0);
}

void HVSParser_NamedStatus(KavroDecoder* d, const char* name, uint64_t value, const char*) {
  if (!hvs_conv.initialized || name == nullptr || !name_is(name, "STATUS")) return;
  // lastId comes from an earlier ID value; 1 and numbers from 4096 up are not taken as tasks here.
  if (!hvsConvOption(kOptInsertDebugStatuses) || hvs_conv.lastId == 1 ||
      hvs_conv.lastId >= static_cast<uint64_t>(kHvsLogSlots))
    return;
  HvsEntity* task = hvsConvEntity(static_cast<int64_t>(hvs_conv.lastId));
  if (!hvsIsRealTask(task)) return;
  task->reportedStatus = static_cast<uint16_t>(value);
  // The status is already stored, but the task is parked in pendingCause instead of being updated
  // at once.
  if (value == 5) {
    hvs_conv.pendingCause = task;
    return;
  }
  hvsUpdateTaskStatus(d->time, task, task->lastCore);
}

void HVSParser_IntValue(KavroDecoder* d, const char* name, uint64_t value) {
  if (!hvs_conv.initialized || name == nullptr) return;
  hvsWriteValue(d->time, 0, 17, hvsStringIndex(name, 1) >> 8,
                static_cast<uint64_t>(hvs_conv.currentOwner), d->pc, current_task_id(), value);
}

// The double travels as its raw bits, not converted to an integer: 1.0 is passed on as
// 0x3FF0000000000000. The null and initialization checks are left to HVSParser_IntValue.
void HVSParser_FloatValue(KavroDecoder* d, const char* name, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  HVSParser_IntValue(d, name, bits);
}

void HVSParser_StringValue(KavroDecoder* d, const char* name, const char* text, uint64_t* slot) {
  if (!hvs_conv.initialized || name == nullptr) return;
  uint64_t value = kHvsNoText;
  if (text != nullptr) {
    if (slot != nullptr) {
      // Zero means not looked up yet. Later calls reuse the stored handle without looking at the
      // text, so a slot must belong to one constant string.
      if (*slot == 0) *slot = hvsStringIndex(text, 1);
      value = *slot;
    } else {
      value = hvsStringIndex(text, 0);
    }
  }
  hvsWriteValue(d->time, 0, 18, hvsStringIndex(name, 1) >> 8,
                static_cast<uint64_t>(hvs_conv.currentOwner), d->pc, current_task_id(), value);
}

void HVSParser_Unsupported(KavroDecoder*, const char*) {
  if (!hvs_conv.initialized) return;
  refuse_once(&hvs_conv.nullValueWarned, "skipped a null value of a user log point");
}

void HVSParser_DefineUserVariable(KavroDecoder* d, uint64_t, const char* name,
                                  const char* type_name, const char*, uint16_t flags,
                                  uint32_t kind) {
  if (!hvs_conv.initialized || name == nullptr || type_name == nullptr) return;
  uint16_t type = variable_type(type_name);
  HvsEntity* owner = current_owner();
  // Variables are declared only for an address space from the log, not for a core's kernel entity
  // or an owner whose id is below 4096.
  if (type == 0 || owner == nullptr || owner->parent != 1 || hvsIsCoreEntity(owner) ||
      owner->encapId < static_cast<uint64_t>(kHvsLogSlots))
    return;
  bool pointer = name_is(type_name, "POINTER");
  declare_variable(name, type, owner, d->time, !owner->kavroModified && (flags & 1) == 0,
                   kind == 2 || kind == 3, pointer, pointer ? 2 : 0);
}

void HVSParser_DeclareFunction(KavroDecoder*, uint64_t owner, uint64_t address, uint64_t size,
                               const char* name) {
  if (!hvs_conv.initialized || owner == 2) return;
  // The end address is exclusive: address 0x1000 with size 0x20 gives 0x1020.
  hvsWriteFunction(0, 1, hvsStringIndex(name, 1), owner, 0, address, address + size);
}

void HVSParser_Enter(KavroDecoder* d, uint64_t pc, const char* label) {
  if (!hvs_conv.initialized || hvs_conv.currentOwner == 2) return;
  HvsEntity* e = current_entity();
  if (hvsIsSuppressed(current_owner(), pc) || !hvsIsRealTask(e) || e->logStartMarked) return;
  uint64_t number = static_cast<uint64_t>(e->number);
  // When the entry falls below the newest mark, the annotation replaces the entry event, though
  // the depth has still been lowered.
  if (!hvsAddStackDepth(e, -1)) {
    hvsWriteCallAnnotation(d->time, 0, number, 9,
                           hvsStringIndex("WARNING: invalid use of longjmp", 0));
  } else if (label != nullptr) {
    hvsWriteFunctionEvent(d->time, 0, number, 8, pc, hvsStringIndex(label, 0));
  } else {
    hvsWriteFunctionEvent(d->time, 0, number, 0, pc, 0);
  }
}

void HVSParser_Leave(KavroDecoder* d, uint64_t pc) {
  if (!hvs_conv.initialized) return;
  HvsEntity* e = current_entity();
  if (hvsIsSuppressed(current_owner(), pc) || !hvsIsRealTask(e) || e->logStartMarked) return;
  if (hvs_conv.currentOwner != 2)
    hvsWriteFunctionEvent(d->time, 0, static_cast<uint64_t>(e->number), 1, pc, 0);
  hvsAddStackDepth(e, 1);
}
