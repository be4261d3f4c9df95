// The KAVRO record decoder: framing, the built-in records, log-point value
// records and the event operations that feed the two sinks.
#include "history/kavro_decoder.h"

#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "base/tables/indrt.h"
#include "history/kavro_format.h"
#include "history/hvs_ul_state.h"
#include "history/kavro_hvs_sink.h"
#include "history/kavro_json.h"
#include "history/kavro_program.h"
#include "history/kavro_text.h"

namespace {

// Kavro_ResetProcessTables leaves this callback in place, while it resets the sink flags, the
// console state and the program list declared below. Null makes handle_entity fall back to
// noEntityUIDCallback.
KavroEntityUIDCallback g_entity_uid_callback = nullptr;
uint32_t g_sink_flags = KAVRO_SINK_HISTORY;
char* g_console_text = nullptr;  // process-wide, extended by record 876
// The "CONSOLE" variable has been declared to the converter.
bool g_console_declared = false;

// Pointers to the known programs, in order of creation; slots from g_program_count up to
// g_program_capacity are null. The list owns the programs: they are freed through forgetProgram or
// Kavro_ResetProcessTables.
KavroProgram** g_programs = nullptr;
uint32_t g_program_count = 0;
uint32_t g_program_capacity = 0;

// Stands in for "no log point", so d->log_point can be dereferenced without a null test. Code
// recognises it by its address, never by its content, so a copy of it would be taken for a real
// log point. It is a const object: the code that stores into log points through a const_cast has
// to keep away from it.
const KavroLogPoint kEmptyLogPoint = {
    0, 0, 0, 0, nullptr, "", nullptr, "NULL_FUNCTION", "NULL_FORMAT", 0, 0, 0, 0, 0};

// The nonzero result is the failure code handle_entity tests for, so the entity's text is cleared
// and the record goes on with an empty name. The message comes once per process; the lookup error
// in handle_entity is still given for each record.
int32_t noEntityUIDCallback(uint8_t*) {
  static bool reported = false;
  if (!reported) {
    reported = true;
    gen_error("KAVRO: No EntityUIDCallback set.");
  }
  return 1;
}

void text_message(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  gen_message_hook(GEN_LEVEL_TEXT, format, ap);
  va_end(ap);
}

// --- reads downwards from the cursor, in target byte order; a read that
// would pass the packet start sets out-of-data and yields 0 ---

uint32_t load32(const uint8_t* p) {
  // Built from single bytes, so p needs no alignment and the host's byte order does not matter:
  // the bytes 78 56 34 12 give 0x12345678.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Sizes other than 4 and 8.
[[gnu::noinline]] uint64_t loadBytes(const uint8_t* p, uint32_t n, bool big_endian) {
  // The bytes 12 34 with n = 2 give 0x1234 in big-endian and 0x3412 in little-endian order. n must
  // not exceed 8, the width of the result.
  uint64_t v = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t b = p[i];
    v = big_endian ? (v << 8) | b : v | (b << (8 * i));
  }
  return v;
}

// Inline: every record reads its descriptor, timestamp and value here.
[[gnu::always_inline]] inline uint64_t load(const uint8_t* p, uint32_t n, bool big_endian) {
  // Words and addresses, read for every record, take the direct way.
  if (n == 4) {
    const uint32_t w = load32(p);
    return big_endian ? __builtin_bswap32(w) : w;
  }
  if (n == 8) {
    const uint64_t w = load32(p) | static_cast<uint64_t>(load32(p + 4)) << 32;
    return big_endian ? __builtin_bswap64(w) : w;
  }
  return loadBytes(p, n, big_endian);
}

// The test comes before the subtraction because the cursor is unsigned and would wrap. A failed
// read leaves the cursor where it was, and the flag stays set until Kavro_DecodeBuffer starts the
// next packet, so a caller can do several reads and test the flag once.
[[gnu::always_inline]] inline uint64_t readN(KavroDecoder* d, uint32_t n) {
  if (d->cursor < n) {
    d->out_of_data = true;
    return 0;
  }
  d->cursor -= n;
  return load(d->begin + d->cursor, n, d->big_endian);
}

// Any stored size other than 8 counts as 4, which keeps the record arithmetic to these two widths.
uint32_t address_size(const KavroDecoder* d) { return d->address_size == 8 ? 8 : 4; }
uint32_t timestamp_size(const KavroDecoder* d) { return d->timestamps64 != 0 ? 8 : 4; }

// A 4-byte timestamp holds just the low half; the high half comes from upper_time, which records
// 516 and 517 set. With upper_time 2 and a word of 0x10 the time is 0x200000010.
[[gnu::always_inline]] inline void read_timestamp(KavroDecoder* d) {
  if (d->timestamps64 != 0) {
    d->time = readN(d, 8);
  } else {
    d->time = (static_cast<uint64_t>(d->upper_time) << 32) | readN(d, 4);
  }
}

// The length word at [word, word + 4): the payload start and length. False
// when the payload would begin before the packet.
bool decode_length_word(const KavroDecoder* d, uint32_t word, uint32_t* start, uint32_t* length) {
  // The byte at word + 3 selects the form. Payload bytes can spill into the low bytes of the
  // length word itself, so the payload may end inside the word and not just before it.
  uint8_t last = d->begin[word + 3];
  uint8_t b2 = d->begin[word + 2];
  int64_t s;
  uint32_t len;
  if (last < 0xC0) {
    // Short form, lengths 0 to 191: the whole words lie before the length word and the remaining 0
    // to 3 bytes at its start. Length 6 gives a start of word - 4, so four bytes come before the
    // word and two are its first two bytes.
    len = last;
    s = static_cast<int64_t>(word) - 4 * (len / 4);
  } else {
    // Long form: the top two bits of b2 give k, the number of bytes skipped at the front of the
    // first payload word, and the low six bits of both bytes give the length. b2 = 0x03 and last =
    // 0xC8 mean k = 0 and 3 * 64 + 8 = 200 bytes. Twelve bits reach 4095, so 0 is used for 4096.
    uint32_t k = b2 >> 6;
    len = (b2 & 0x3Fu) * 64 + (last & 0x3Fu);
    if (len == 0) len = 4096;
    // The rounding makes the payload end between word - 1 and word + 2, clear of the two length
    // bytes. With k = 0, length 200 starts at word - 200 and ends at word, and length 202 has the
    // same start and ends at word + 2; with k = 1, length 200 starts at word - 199 and ends at
    // word + 1. Signed 64-bit arithmetic lets the next test see a start before the packet.
    s = static_cast<int64_t>(word) + k - static_cast<int64_t>((len + k + 1) & ~3u);
  }
  if (s < 0) return false;
  *start = static_cast<uint32_t>(s);
  *length = len;
  return true;
}

// The start of the record whose descriptor ends at end, found without
// decoding it; false when it runs out of data.
[[gnu::always_inline]] inline bool record_start(const KavroDecoder* d, uint32_t end,
                                                uint64_t descriptor, uint32_t* start) {
  // From low to high offsets a record is value or payload, length word if any, timestamp,
  // descriptor, so its start is found by going down from end. With end = 64, 4-byte addresses and
  // timestamps and size class 1, the start is 64 - 8 - 4 = 52.
  uint32_t need = address_size(d) + timestamp_size(d);
  if (end < need) return false;
  uint32_t pos = end - need;
  // The low two bits of the descriptor are the size class: 0 has no value, 1 a 4-byte value, 2 an
  // 8-byte value and 3 a payload with a length word. Each distance is checked before it is
  // subtracted, since pos is unsigned.
  switch (descriptor & 3) {
    case 1:
      if (pos < 4) return false;
      pos -= 4;
      break;
    case 2:
      if (pos < 8) return false;
      pos -= 8;
      break;
    case 3: {
      if (pos < 4) return false;
      uint32_t s = 0, len = 0;
      if (!decode_length_word(d, pos - 4, &s, &len)) return false;
      // Rounding down takes in the k bytes skipped before a long payload, and it keeps records on
      // 4-byte offsets, which the next descriptor read relies on.
      pos = s & ~3u;
      break;
    }
    default:
      break;
  }
  *start = pos;
  return true;
}

// Reads nothing for classes 0 and 3, so the cursor stays put. A result of 0 may also mean that the
// read failed; callers have to look at out_of_data before using it.
[[gnu::always_inline]] inline uint64_t value_by_class(KavroDecoder* d) {
  switch (d->descriptor & 3) {
    case 2:
      return readN(d, 8);
    case 1:
      return readN(d, 4);
    default:
      return 0;
  }
}

bool sink(uint32_t bit) { return (g_sink_flags & bit) != 0; }

// The current record's payload as escaped text (copied: the shared buffer
// is reused by the next formatting call).
char* payload_text(KavroDecoder* d, uint32_t mode) {
  // The caller owns the returned text and releases it with gen_free_hook.
  Kavro_FormatPayload(d, mode, nullptr);
  return gen_strdup(Kavro_TextBuffer());
}

// --- struct payloads: fields at fixed offsets, in target byte order ---
uint64_t field(const KavroDecoder* d, uint32_t offset, uint32_t n) {
  // A field that is absent or only partly inside the payload reads as 0. Handlers rely on this: a
  // version test such as field(d, 0, 1) == 1 fails by itself when the record has no payload, and
  // shorter payloads simply give zeros for their later fields.
  if (d->payload == nullptr || offset + n > d->payload_length) return 0;
  return load(d->payload + offset, n, d->big_endian);
}

void handle_entity(KavroDecoder* d) {
  uint8_t version = static_cast<uint8_t>(field(d, 0, 1));
  // The cursor goes to the record's start before the version test, so that a skipped version does
  // not raise the position warning in next_record. The fields can still be read afterwards,
  // because d->payload does not depend on the cursor.
  d->cursor = d->mark;
  if (version != 2 && version != 3) return;
  KavroEntityInfo e = {};
  e.version = version;
  e.status = static_cast<uint8_t>(field(d, 1, 1));
  e.info4 = static_cast<uint8_t>(field(d, 4, 1));
  e.priority = static_cast<uint8_t>(field(d, 2, 1));
  e.cpu = static_cast<uint8_t>(field(d, 3, 1));
  e.flags = static_cast<uint32_t>(field(d, 16, 4));
  e.id = field(d, 24, 8);
  e.parent = field(d, 32, 8);
  e.entity_id = field(d, 40, 8);
  // Static, and e.name and e.exec point into it: the strings last only until the next entity
  // record overwrites them. Clearing it first also gives 0 in the bytes that no put() call writes,
  // such as byte 5.
  static uint8_t record[KAVRO_ENTITY_RECORD_SIZE];
  std::memset(record, 0, sizeof record);
  // The header in host order, field by field, for the UID callback.
  auto put = [&](uint32_t offset, uint64_t v, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) record[offset + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, version, 1);
  put(1, field(d, 1, 1), 1);
  put(2, e.priority, 1);
  put(3, e.cpu, 1);
  put(4, field(d, 4, 1), 1);
  put(6, field(d, 6, 2), 2);
  put(8, field(d, 8, 8), 8);
  put(16, e.flags, 4);
  put(20, field(d, 20, 4), 4);
  put(24, e.id, 8);
  put(32, e.parent, 8);
  put(40, e.entity_id, 8);
  char* text = reinterpret_cast<char*>(record + KAVRO_ENTITY_HEADER_SIZE);
  // Version 3 carries an 8-byte UID in place of the text. The UID is placed where the text begins,
  // and the callback is expected to replace it there with the text; version 2 brings the text in
  // the payload itself.
  if (version == 3) {
    put(KAVRO_ENTITY_HEADER_SIZE, field(d, 48, 8), 8);
    KavroEntityUIDCallback cb =
        g_entity_uid_callback != nullptr ? g_entity_uid_callback : noEntityUIDCallback;
    // Nonzero means failure. The text area still holds the UID bytes at that point, so it is
    // cleared, or they would be shown as a name.
    if (cb(record) != 0) {
      gen_error("KAVRO: UID lookup failed.");
      std::memset(text, 0, KAVRO_ENTITY_TEXT_SIZE);
    }
  } else if (d->payload != nullptr && d->payload_length > KAVRO_ENTITY_HEADER_SIZE) {
    uint32_t n = d->payload_length - KAVRO_ENTITY_HEADER_SIZE;
    // Longer text is cut so that the last two bytes stay free for the terminators set below.
    if (n > KAVRO_ENTITY_TEXT_SIZE - 2) n = KAVRO_ENTITY_TEXT_SIZE - 2;
    std::memcpy(text, d->payload + KAVRO_ENTITY_HEADER_SIZE, n);
  }
  // The text is two strings in a row, name and exec. Two terminators are needed: a name that fills
  // the area ends at SIZE - 2, exec then starts at SIZE - 1, and the second zero makes it an empty
  // string instead of a read past the buffer.
  text[KAVRO_ENTITY_TEXT_SIZE - 2] = '\0';
  text[KAVRO_ENTITY_TEXT_SIZE - 1] = '\0';
  e.name = text;
  e.exec = text + std::strlen(text) + 1;

  if ((g_sink_flags & (KAVRO_SINK_JSON | KAVRO_SINK_HISTORY)) == 0) return;
  // The history sink gets the entity as one structure at the end, so its bit is cleared while the
  // single fields are emitted; otherwise it would receive each of them as a named value too. No
  // return may be added before Kavro_AssignSinkFlags puts the saved word back.
  uint32_t saved = Kavro_ClearSinkFlags(KAVRO_SINK_HISTORY);
  Kavro_EmitValue(d, "ID", e.entity_id);
  Kavro_EmitValue(d, "PARENT", e.parent);
  // The parent decides what the id is: with parent 1 it is written as an ASID, with other nonzero
  // parents as a TID together with the task fields, and with parent 0 it is not written on its
  // own.
  if (e.parent == 1) {
    Kavro_EmitValue(d, "ASID", e.id);
  } else if (e.parent != 0) {
    Kavro_EmitValue(d, "TID", e.id);
    Kavro_EmitBoolean(d, "PROTECTED", (e.flags & 1) != 0);
    Kavro_EmitBoolean(d, "FROZEN", (e.flags & 4) != 0);
    if (e.flags & 0x40) Kavro_EmitValue(d, "CPU", e.cpu);
    Kavro_EmitValue(d, "PRIORITY", e.priority);
  }
  Kavro_EmitString(d, "NAME", e.name);
  if (*e.exec != '\0') Kavro_EmitString(d, "EXEC", e.exec);
  if (e.parent != 0) Kavro_EmitBoolean(d, "NEW", (e.flags & 8) != 0);
  Kavro_AssignSinkFlags(saved);
  if (sink(KAVRO_SINK_HISTORY)) HVSParser_EntityInfo(d, &e);
}

// Records 876 (take false) append their text to the pending text. Record 872 (take true) puts its
// own text in front of what is pending, decodes the whole and empties the pending text. The joined
// string is made before the old ones are freed, because it is built from them.
void console_text(KavroDecoder* d, bool take) {
  char* text = payload_text(d, KAVRO_FMT_STRING);
  if (!take) {
    char* joined =
        gen_asprintf_varargs("%s%s", g_console_text != nullptr ? g_console_text : "", text);
    gen_free_hook(g_console_text);
    gen_free_hook(text);
    g_console_text = joined;
    return;
  }
  // The pending text continues this record's text; escapes are decoded,
  // surrounding line ends dropped.
  char* joined =
      gen_asprintf_varargs("%s%s", text, g_console_text != nullptr ? g_console_text : "");
  gen_free_hook(text);
  gen_free_hook(g_console_text);
  g_console_text = nullptr;
  char* out = joined;
  char* w = joined;
  // Decodes in place: each escape is longer than the one byte it yields, so w never overtakes r. A
  // lone backslash at the very end is copied as it stands.
  for (const char* r = joined; *r != '\0';) {
    if (*r == '\\' && r[1] != '\0') {
      char c = r[1];
      r += 2;
      switch (c) {
        case 'n':
          *w++ = '\n';
          break;
        case 'r':
          *w++ = '\r';
          break;
        case 't':
          *w++ = '\t';
          break;
        case 'b':
          *w++ = '\b';
          break;
        case 'f':
          *w++ = '\f';
          break;
        case 'u': {
          // Exactly the four digits: the reader also passes the white space
          // after them, which is the text's own.
          uint32_t v = 0;
          if (INDRT_ParseHexN(r, 4, &v) != nullptr) {
            r += 4;
            *w++ = static_cast<char>(v);
          }
          break;
        }
        default:
          *w++ = c;
          break;
      }
    } else {
      *w++ = *r++;
    }
  }
  *w = '\0';
  while (*out == '\r' || *out == '\n') ++out;
  // The text ends at its first 0 byte (a "\u0000" escape), before the end
  // of what was decoded: its line ends are trimmed from there.
  w = out + std::strlen(out);
  while (w > out && (w[-1] == '\r' || w[-1] == '\n')) *--w = '\0';
  if (*out != '\0' && sink(KAVRO_SINK_HISTORY)) {
    // The variable has to be declared before its first value and only once until
    // Kavro_ResetProcessTables clears the flag.
    if (!g_console_declared) {
      g_console_declared = true;
      HVSParser_DefineUserVariable(d, 0, "CONSOLE", "STRING", nullptr, 1, 0);
    }
    HVSParser_StringValue(d, "CONSOLE", out, nullptr);
  }
  // Frees joined and not out, which may have moved past leading line ends.
  gen_free_hook(joined);
}

// Out of line, so that a record whose text nobody takes does not pay for
// the text buffer's frame.
[[gnu::noinline]] void kernel_text_emit(KavroDecoder* d, bool is_call, uint64_t call, uint64_t id,
                                        bool with_result, uint64_t result, bool json,
                                        bool history) {
  char text[KAVRO_CALL_TEXT_SIZE];
  // object_type_word is state left by earlier records of this decoder: number_event sets it from
  // the results of CPU deselect and undispatch and clears it on CPU select. The text of a kernel
  // call therefore depends on the records decoded before it.
  Kavro_KernelCallText(text, call, static_cast<uint32_t>(d->object_type_word), id, with_result,
                       result, 0);
  const char* name = is_call ? "KERNEL_CALL" : "KERNEL_RETURN";
  if (json) KavroJson_Text(d, name, text);
  if (history) {
    if (is_call) {
      HVSParser_KernelCall(d, text);
    } else {
      HVSParser_KernelReturn(d, text);
    }
  }
}

[[gnu::always_inline]] inline void kernel_text_event(KavroDecoder* d, bool is_call, uint64_t call,
                                                   uint64_t id, bool with_result, uint64_t result) {
  // The text is made only when something takes it: the history takes it
  // only for a task selected on the core, which many records lack.
  const bool json = sink(KAVRO_SINK_JSON);
  const bool history = sink(KAVRO_SINK_HISTORY) && hvsKernelCallTask() != nullptr;
  if (json || history) kernel_text_emit(d, is_call, call, id, with_result, result, json, history);
}

// Events that sink 1 writes as a number under their name.
enum NumberEvent {
  EV_CPU_SELECT,
  EV_CPU_DESELECT,
  EV_CPU_DISPATCH,
  EV_CPU_UNDISPATCH,
  EV_LOCK_LEND_BEGIN,
  EV_LOCK_LEND_END,
  EV_LOCK_WAIT_BEGIN,
  EV_LOCK_WAIT_ABORT,
  EV_LOCK_WAIT_END,
  EV_INTERRUPT_USER,
  EV_INTERRUPT_KERNEL,
  EV_INTERRUPT_END,
  EV_TASK_ENQUEUE,
  EV_TASK_DEQUEUE,
};
// Indexed by NumberEvent, so both lists must keep the same order and length: EV_LOCK_LEND_BEGIN is
// 4 and takes the fifth name. A new event needs an entry in both and a case in number_event.
const char* const kNumberEventNames[] = {
    "CPU_SELECT",       "CPU_DESELECT",    "CPU_DISPATCH",    "CPU_UNDISPATCH", "LOCK_LEND_BEGIN",
    "LOCK_LEND_END",    "LOCK_WAIT_BEGIN", "LOCK_WAIT_ABORT", "LOCK_WAIT_END",  "INTERRUPT_USER",
    "INTERRUPT_KERNEL", "INTERRUPT_END",   "TASK_ENQUEUE",    "TASK_DEQUEUE"};

void number_event(KavroDecoder* d, NumberEvent ev, uint64_t v) {
  if (sink(KAVRO_SINK_JSON)) KavroJson_Number(d, kNumberEventNames[ev], v);
  if (!sink(KAVRO_SINK_HISTORY)) return;
  switch (ev) {
    case EV_CPU_SELECT:
      d->object_type_word = 0;
      HVSParser_CpuSelect(d, v);
      break;
    case EV_CPU_DESELECT:
      // The result is kept for the kernel call texts of the records decoded next; see
      // kernel_text_emit.
      d->object_type_word = HVSParser_CpuDeselect(d, v);
      break;
    case EV_CPU_DISPATCH:
      HVSParser_CpuDispatch(d, v);
      break;
    case EV_CPU_UNDISPATCH:
      d->object_type_word = HVSParser_CpuUndispatch(d, v);
      break;
    case EV_LOCK_LEND_BEGIN:
      HVSParser_LockLendBegin(d, v);
      break;
    case EV_LOCK_LEND_END:
      HVSParser_LockLendEnd(d, v);
      break;
    case EV_LOCK_WAIT_BEGIN:
      HVSParser_LockWaitBegin(d, v);
      break;
    case EV_LOCK_WAIT_ABORT:
      HVSParser_LockWaitAbort(d, v);
      break;
    case EV_LOCK_WAIT_END:
      HVSParser_LockWaitEnd(d, v);
      break;
    // Both kinds make the same history call, so only the name in the JSON output tells a user
    // interrupt from a kernel one.
    case EV_INTERRUPT_USER:
    case EV_INTERRUPT_KERNEL:
      HVSParser_InterruptStart(d, v, Kavro_InterruptName(v));
      break;
    case EV_INTERRUPT_END:
      HVSParser_InterruptEnd(d, v, Kavro_InterruptName(v));
      break;
    case EV_TASK_ENQUEUE:
      HVSParser_TaskEnqueue(d, v);
      break;
    case EV_TASK_DEQUEUE:
      HVSParser_TaskDequeue(d, v);
      break;
  }
}

// A decoder without a program, as after Kavro_ResetProcessTables, counts as not paused.
bool paused(const KavroDecoder* d) { return d->program != nullptr && d->program->log_paused != 0; }

// A value of a UINT64, BOOLEAN, INTEGER or POINTER log point.
void handle_value_record(KavroDecoder* d) {
  uint64_t v = 0;
  switch (d->descriptor & 3) {
    case 2:
      v = readN(d, 8);
      break;
    case 1:
      v = readN(d, 4);
      // A 4-byte INTEGER is sign-extended, so 0xFFFFFFFF becomes 0xFFFFFFFFFFFFFFFF and stays -1.
      // The other types keep the zero extension from the read.
      if (d->code == KAVRO_TYPE_INTEGER)
        v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
      break;
    case 0: {
      // A record without a value stands for a constant written in the log point's FORMAT text.
      // With no FORMAT the value is 0.
      int64_t literal = 0;
      if (d->log_point->format != nullptr) INDRT_ParseInt(d->log_point->format, &literal);
      v = static_cast<uint64_t>(literal);
      break;
    }
    default:
      Kavro_EndRecord(d);
      text_message("\n\nKAVRO: ILLEGAL VARIABLE SIZE FOR TYPE 0x%08I64X\n", d->descriptor);
      d->cursor = d->mark;
      return;
  }
  // readN gives 0 on failure, so without this test a truncated record would be reported as a
  // genuine 0.
  if (d->out_of_data) return;
  if (d->code == KAVRO_TYPE_BOOLEAN) {
    Kavro_EmitLogPointBoolean(d, v != 0);
  } else {
    Kavro_EmitLogPointValue(d, v);
  }
}

[[gnu::always_inline]] inline void handle_builtin(KavroDecoder* d) {
  const int32_t code = d->code;
  // Records whose value is read by class; a read out of data drops them.
  // Inline in each case, as the decoder's word reads are.
  auto value = [&](uint64_t* v) __attribute__((always_inline)) {
    *v = value_by_class(d);
    return !d->out_of_data;
  };
  uint64_t v = 0;
  switch (code) {
    case 520: {
      char* text = payload_text(d, KAVRO_FMT_STRING);
      Kavro_EmitString(d, "EXEC", text);
      gen_free_hook(text);
      // The file is opened by the path's own bytes, not their escaped form.
      char* path = d->payload != nullptr
                       ? gen_strndup(reinterpret_cast<const char*>(d->payload),
                                     strnlen(reinterpret_cast<const char*>(d->payload),
                                             d->payload_length))
                       : gen_strdup("");
      if (Kavro_LoadProgram(d, path) != KAVRO_LOAD_OK)
        gen_message("KAVRO: error 0x22001: Cannot read ELF file: %s", path);
      gen_free_hook(path);
      break;
    }
    case 528:
    case 544:
      Kavro_FillPendingArg(d, code == 544 ? static_cast<uint32_t>(KAVRO_FMT_CUT) : 0u);
      break;
    case KAVRO_ENTER:
    case KAVRO_LEAVE:
      // For records 533, 534, 537 and 538 next_record has replaced d->descriptor with the function
      // address from the record, and the log point is the empty one. The address is therefore
      // passed on through pc, which Kavro_EmitEnter and Kavro_EmitLeave then leave unchanged.
      d->pc = d->descriptor;
      if (code == KAVRO_ENTER)
        Kavro_EmitEnter(d, nullptr);
      else
        Kavro_EmitLeave(d);
      break;
    case 548:
      // Reads four bytes whatever the size class says. If that does not match the record,
      // next_record warns and moves the cursor to the mark.
      v = readN(d, 4);
      if (!d->out_of_data) Kavro_EmitBoolean(d, "LOG_PAUSED", v != 0);
      break;
    case 552:
      if (field(d, 0, 1) == 1) {
        uint8_t status = static_cast<uint8_t>(field(d, 1, 1));
        Kavro_EmitValue(d, "ID", field(d, 8, 8));
        Kavro_EmitEnumerated(d, "STATUS", status, "not decoded");
        // CAUSE is written for the statuses 1, 5 and 8 alone, and just when the 2-byte field at
        // offset 2 is at least 1.
        if ((status == 1 || status == 5 || status == 8) && field(d, 2, 2) >= 1)
          Kavro_EmitValue(d, "CAUSE", field(d, 16, 8));
      }
      d->cursor = d->mark;
      break;
    case 648:
    case 652:
      // The value is read before the pause test. In the other order a paused program would leave
      // the value unread, and the next step would warn about the position.
      if (value(&v) && !paused(d) && sink(KAVRO_SINK_HISTORY)) {
        if (code == 648)
          HVSParser_NamedInterruptStart(d, Kavro_CallbackName(v), v);
        else
          HVSParser_NamedInterruptEnd(d, Kavro_CallbackName(v), v);
      }
      break;
    case 656:
      if (value(&v)) kernel_text_event(d, false, v, 0, false, 0);
      break;
    case 664:
    case 668:
      if (sink(KAVRO_SINK_HISTORY)) HVSParser_PartitionEvent(d, code == 664 ? 0 : 1);
      break;
    case 688:
      if (value(&v)) number_event(d, EV_LOCK_LEND_BEGIN, v);
      break;
    case 692:
      if (value(&v)) number_event(d, EV_LOCK_LEND_END, v);
      break;
    case 696:
    case 700:
      if (value(&v) && sink(KAVRO_SINK_HISTORY)) {
        if (code == 696)
          HVSParser_LockAcquired(d, v);
        else
          HVSParser_LockReleased(d, v);
      }
      break;
    case 704:
      if (field(d, 0, 1) == 1 && sink(KAVRO_SINK_HISTORY)) {
        char text[KAVRO_CALL_TEXT_SIZE];
        uint8_t kind = static_cast<uint8_t>(field(d, 1, 1));
        uint64_t call = field(d, 16, 8), result = field(d, 24, 8);
        Kavro_KernelCallText(text, call, 0, 0, true, result, kind);
        HVSParser_TaskKernelReturn(d, text, call, result, kind, field(d, 8, 8));
      }
      d->cursor = d->mark;
      break;
    case 708:
      if (value(&v) && !paused(d)) number_event(d, EV_INTERRUPT_KERNEL, v);
      break;
    case 712:
      if (value(&v)) kernel_text_event(d, true, v, 0, false, 0);
      break;
    case 716:
      // One 8-byte value holds the call in its high half and the result in its low half:
      // 0x0000000500000002 is call 5 with result 2.
      if (value(&v)) kernel_text_event(d, false, v >> 32, 0, true, v & 0xFFFFFFFFu);
      break;
    case 720:
      if (value(&v)) number_event(d, EV_CPU_SELECT, v);
      break;
    case 724:
      if (value(&v)) number_event(d, EV_CPU_DESELECT, v);
      break;
    case 728:
      if (value(&v)) number_event(d, EV_CPU_DISPATCH, v);
      break;
    case 732:
      if (value(&v)) number_event(d, EV_CPU_UNDISPATCH, v);
      break;
    case 736:
      if (value(&v)) number_event(d, EV_LOCK_WAIT_BEGIN, v);
      break;
    case 740:
      if (value(&v)) number_event(d, EV_LOCK_WAIT_ABORT, v);
      break;
    case 744:
      if (value(&v)) number_event(d, EV_LOCK_WAIT_END, v);
      break;
    case 748:
      if (value(&v) && !paused(d)) number_event(d, EV_INTERRUPT_USER, v);
      break;
    case 752:
      if (value(&v) && !paused(d)) number_event(d, EV_INTERRUPT_END, v);
      break;
    case 756:
      if (value(&v)) number_event(d, EV_TASK_ENQUEUE, v);
      break;
    case 760:
      if (value(&v)) number_event(d, EV_TASK_DEQUEUE, v);
      break;
    case 764:
      if (sink(KAVRO_SINK_JSON)) KavroJson_Null(d, "CPU_PREEMPTION");
      break;
    case 804:
      handle_entity(d);
      break;
    case 840:
      v = readN(d, 8);
      if (!d->out_of_data) Kavro_EmitValue(d, "SETJMP_ID", v);
      break;
    case 844:
      if (d->payload != nullptr && d->payload_length == 16) {
        Kavro_EmitValue(d, "LONGJMP_ID", field(d, 8, 8));
        Kavro_EmitValue(d, "LONGJMP_DIFF", field(d, 0, 8));
      }
      d->cursor = d->mark;
      break;
    case 848:
      // A version field of 1 proves that the payload is not null, so the length test is enough
      // before the pointer arithmetic. The name runs from offset 32 to the payload's end and needs
      // no terminator there, as gen_strndup limits the copy.
      if (field(d, 0, 1) == 1 && d->payload_length > 32) {
        char* name =
            gen_strndup(reinterpret_cast<const char*>(d->payload + 32), d->payload_length - 32);
        uint64_t type = field(d, 8, 8), id = field(d, 16, 8);
        // Type 0 is not an object type here: the name then goes into the callback name table,
        // which Kavro_CallbackName presumably has no part in filling.
        if (type != 0)
          Kavro_SetObjectName(type, id, name);
        else
          Kavro_NameTableFind(Kavro_NameTable(KAVRO_NAMES_CALLBACK), id, name);
        gen_free_hook(name);
      }
      d->cursor = d->mark;
      break;
    case 852: {
      uint8_t version = static_cast<uint8_t>(field(d, 0, 1));
      uint64_t a = field(d, 8, 8), b = field(d, 16, 8);
      if (sink(KAVRO_SINK_HISTORY)) {
        if (version == 2) {
          uint64_t c = field(d, 24, 8);
          // Version 2 gives two readings, b and c, around the correlated time: their midpoint is
          // reported with the width of the interval. b = 100 and c = 110 give 105 and 10. Halving
          // the difference avoids the overflow that b + c could have. Version 1 has a single
          // reading and width 0.
          HVSParser_TimeCorrelation(d, static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a),
                                    b + (c - b) / 2, c - b);
        } else if (version == 1) {
          HVSParser_TimeCorrelation(d, static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a), b,
                                    0);
        }
      }
      d->cursor = d->mark;
      break;
    }
    case 860:
    case 864:
      // Record 860, and any version of 864 other than 1, is stepped over without an event.
      if (code == 864 && field(d, 0, 1) == 1 && sink(KAVRO_SINK_HISTORY))
        HVSParser_TaskTransfer(d, field(d, 8, 8), field(d, 16, 8), field(d, 24, 8));
      d->cursor = d->mark;
      break;
    case 868:
      if (field(d, 0, 1) == 1 && d->payload_length > 16) {
        char* name =
            gen_strndup(reinterpret_cast<const char*>(d->payload + 16), d->payload_length - 16);
        uint8_t kind = static_cast<uint8_t>(field(d, 1, 1));
        uint64_t number = field(d, 8, 8);
        // Kind 0 goes to the history sink and is dropped when that is off. Kinds 1 and 2 go into
        // name tables whatever the sinks are, and other kinds are ignored.
        if (kind == 0) {
          if (sink(KAVRO_SINK_HISTORY)) HVSParser_NameInterrupt(d, number, name);
        } else if (kind == 1) {
          Kavro_NameTableFind(Kavro_NameTable(KAVRO_NAMES_KCALL), number, name);
        } else if (kind == 2) {
          Kavro_NameTableFind(Kavro_NameTable(KAVRO_NAMES_ERROR), static_cast<uint32_t>(number),
                              name);
        }
        gen_free_hook(name);
      }
      d->cursor = d->mark;
      break;
    case 872:
    case 876:
      console_text(d, code == 872);
      break;
    case 880:
      if (value(&v)) Kavro_EmitValue(d, "RESET_FEE_DEPTH", v);
      break;
    case 896:
      // The low 10 bits are the call and the rest is the id: 0xC07 is call 7 with id 3.
      if (value(&v)) kernel_text_event(d, true, v & 0x3FF, v >> 10, false, 0);
      break;
    case 900:
      // Bits 0 to 9 are the call, bits 10 to 31 the id and the high half the result, so
      // 0x0000000200000C07 is call 7, id 3, result 2. The mask on the id keeps the result's bits
      // out of it.
      if (value(&v)) kernel_text_event(d, false, v & 0x3FF, (v >> 10) & 0x3FFFFF, true, v >> 32);
      break;
    case 904:
      if (value(&v)) kernel_text_event(d, false, v & 0x3FF, v >> 10, false, 0);
      break;
    default:
      d->cursor = d->mark;  // unlisted codes are skipped
      break;
  }
}

void handle_log_point(KavroDecoder* d) {
  const KavroLogPoint* lp = d->log_point;
  switch (d->code) {
    case KAVRO_TYPE_UINT64:
    case KAVRO_TYPE_BOOLEAN:
    case KAVRO_TYPE_INTEGER:
    case KAVRO_TYPE_POINTER:
      handle_value_record(d);
      break;
    case KAVRO_TYPE_STRING:
    case KAVRO_TYPE_PRINT: {
      // Text in the record wins; otherwise the log point's FORMAT is the text itself. That
      // difference is handed on at the user string call: lp is passed only when the text is the
      // log point's own, since text from a record changes from one use to the next and must not be
      // tied to the log point's string index.
      char* text = (d->descriptor & 3) == 3 ? payload_text(d, KAVRO_FMT_STRING) : nullptr;
      const char* shown = text != nullptr ? text : (lp->format != nullptr ? lp->format : "");
      d->value_flags = lp->flags;
      d->pc = lp->address;
      if (d->code == KAVRO_TYPE_PRINT || (lp->flags & KAVRO_FLAG_USER)) {
        Kavro_EmitUserString(d, lp->name, shown, text == nullptr ? lp : nullptr);
      } else {
        Kavro_EmitString(d, lp->name, shown);
      }
      gen_free_hook(text);
      break;
    }
    case KAVRO_TYPE_FLOAT64: {
      uint64_t bits = value_by_class(d);
      if (d->out_of_data) break;
      double f;
      // Copies the bits unchanged into a double; a numeric conversion would give a different
      // value.
      std::memcpy(&f, &bits, sizeof f);
      Kavro_EmitFloat(d, lp->name, f);
      break;
    }
    case KAVRO_TYPE_STRUCT:
      Kavro_ParseFormat(d, lp->format, lp->name);
      break;
    case KAVRO_TYPE_RETURN:
      // The LEAVE is emitted before the FORMAT is evaluated, so values written by the FORMAT
      // follow it in both sinks. As a real log point is set, Kavro_EmitLeave replaces this pc with
      // the log point's function address.
      d->pc = d->descriptor;
      Kavro_EmitLeave(d);
      Kavro_LogPointFunction(d, lp->address);
      Kavro_ParseFormat(d, lp->format, lp->name);
      break;
    case KAVRO_TYPE_CALL:
      Kavro_LogPointFunction(d, lp->address);
      Kavro_ParseFormat(d, lp->format, lp->name);
      break;
    case KAVRO_TYPE_BLOB:
      if (d->payload != nullptr) {
        uint32_t end = static_cast<uint32_t>(d->payload - d->begin) + d->payload_length;
        // The type follows the payload; it must lie below the descriptor.
        uint64_t type = end + 2 <= d->file_position ? load(d->begin + end, 2, true) : 0;
        Kavro_EmitValue(d, "BLOB_DESC", d->descriptor);
        Kavro_EmitValue(d, "BLOB_TYPE", type);
        char* text = payload_text(d, KAVRO_FMT_ELEM1 | KAVRO_FMT_BRACKETS);
        Kavro_EmitString(d, "BLOB_DATA", text);
        gen_free_hook(text);
      } else {
        text_message("\nKAVRO: UNKNOWN BLOB TYPE 0x%08X\n", static_cast<uint32_t>(d->code));
      }
      d->cursor = d->mark;
      break;
    default:
      // STRUCT and CALL evaluate their FORMAT; PATCH_FEE is skipped.
      d->cursor = d->mark;
      break;
  }
}

}  // namespace

void Kavro_SetEntityUIDCallback(KavroEntityUIDCallback callback) {
  g_entity_uid_callback = callback;
}

KavroEntityUIDCallback Kavro_GetEntityUIDCallback() { return g_entity_uid_callback; }

// Adds bits and returns the word as it was, so that a caller can restore it with
// Kavro_AssignSinkFlags, as handle_entity does after Kavro_ClearSinkFlags. Assigning replaces the
// whole word instead of adding to it.
uint32_t Kavro_SetSinkFlags(uint32_t bits) {
  uint32_t old = g_sink_flags;
  g_sink_flags |= bits;
  return old;
}

uint32_t Kavro_ClearSinkFlags(uint32_t bits) {
  uint32_t old = g_sink_flags;
  g_sink_flags &= ~bits;
  return old;
}

void Kavro_AssignSinkFlags(uint32_t word) { g_sink_flags = word; }
uint32_t Kavro_SinkFlags() { return g_sink_flags; }

const KavroLogPoint* Kavro_EmptyLogPoint() { return &kEmptyLogPoint; }
const char* Kavro_PendingConsoleText() { return g_console_text != nullptr ? g_console_text : ""; }

namespace {

// Out of the process-wide list and freed; no decoder may point at it.
void forgetProgram(KavroProgram* p) {
  // Closes the gap so that the used slots stay contiguous and in order: removing index 1 of 5
  // moves three pointers down. The slot that becomes free is set to null.
  for (uint32_t i = 0; i < g_program_count; ++i) {
    if (g_programs[i] != p) continue;
    std::memmove(g_programs + i, g_programs + i + 1,
                 (g_program_count - i - 1) * sizeof(KavroProgram*));
    g_programs[--g_program_count] = nullptr;
    break;
  }
  Kavro_FreeProgram(p);
}

}  // namespace

// Finds the live program for key or creates it. An ended program with the same key is passed over,
// because it lasts only for the decoders still attached to it; a reused key therefore gets a fresh
// program with its own log points.
KavroProgram* Kavro_FindProgram(KavroDecoder*, uint64_t key) {
  for (uint32_t i = 0; i < g_program_count; ++i)
    if (g_programs[i]->key == key && !g_programs[i]->ended) return g_programs[i];
  if (g_program_count == g_program_capacity) {
    // Capacity goes 1000, 2000, 4000 and so on. The array may move when it grows, so pointers into
    // the array must not be kept across this call; pointers to the programs themselves stay valid.
    uint32_t capacity = g_program_capacity == 0 ? 1000 : g_program_capacity * 2;
    g_programs =
        static_cast<KavroProgram**>(gen_realloc_array(g_programs, capacity, sizeof(KavroProgram*)));
    std::memset(g_programs + g_program_capacity, 0,
                (capacity - g_program_capacity) * sizeof(KavroProgram*));
    g_program_capacity = capacity;
  }
  auto* p = static_cast<KavroProgram*>(gen_alloc_hook(1, sizeof(KavroProgram)));
  p->key = key;
  g_programs[g_program_count++] = p;
  return p;
}

void Kavro_InitDecoder(KavroDecoder* d, uint64_t program_key, uint64_t entity) {
  // Clears the structure without freeing what it held, so d must be new or already passed through
  // Kavro_DestroyDecoder. A decoder still in its program's list would be linked in again, and the
  // list could then run in a circle.
  std::memset(d, 0, sizeof *d);
  KavroProgram* program = Kavro_FindProgram(d, program_key);
  KavroDecoder* previous = program->decoders;
  d->program = program;
  d->next_in_program = previous;
  program->decoders = d;
  d->log_point = &kEmptyLogPoint;
  d->tag = "";
  d->entity = entity;
  d->address_size = 4;
  // The newest decoder of the program passes on the target's properties; without one they come
  // from the program if they are known. Failing both, the decoder starts with 4-byte addresses,
  // little-endian order and 4-byte timestamps.
  if (previous != nullptr) {
    d->address_size = previous->address_size;
    d->kavro_version = previous->kavro_version;
    d->patch_version = previous->patch_version;
    d->big_endian = previous->big_endian;
    d->swap = previous->swap;
    d->timestamps64 = previous->timestamps64;
  } else if (program->target_known) {
    // A loaded program is not loaded again: its decoders know the target
    // only through it.
    d->address_size = program->address_size;
    d->kavro_version = program->kavro_version;
    d->patch_version = program->patch_version;
    d->big_endian = program->big_endian;
    d->swap = program->swap;
    d->timestamps64 = program->timestamps64;
  }
  if (sink(KAVRO_SINK_JSON)) Kavro_JsonBegin(d);
}

void Kavro_EndProgram(uint64_t key) {
  for (uint32_t i = 0; i < g_program_count; ++i) {
    KavroProgram* p = g_programs[i];
    if (p->key != key || p->ended) continue;
    // Once ended, the program is no longer found by key. It is freed here if no decoder uses it,
    // otherwise by Kavro_DestroyDecoder when the last one goes.
    p->ended = true;
    if (p->decoders == nullptr) forgetProgram(p);
    return;
  }
}

void Kavro_FinishDecoder(KavroDecoder* d) { Kavro_JsonFinish(d); }

// The decoders themselves are not freed here. Their program pointer is cleared while the program
// still exists, because the list is reached through it; Kavro_DestroyDecoder can still be called
// on them afterwards.
void Kavro_ResetProcessTables() {
  for (uint32_t i = 0; i < g_program_count; ++i) {
    // A decoder the converter does not own (none in a run) keeps no
    // pointer into the freed program.
    for (KavroDecoder* d = g_programs[i]->decoders; d != nullptr; d = d->next_in_program)
      d->program = nullptr;
    Kavro_FreeProgram(g_programs[i]);
  }
  gen_free_hook(g_programs);
  g_programs = nullptr;
  g_program_count = g_program_capacity = 0;
  gen_free_hook(g_console_text);
  g_console_text = nullptr;
  g_console_declared = false;
  Kavro_ResetNameTables();
  Kavro_ResetLoading();
  Kavro_SetJsonOutput(nullptr);
  g_sink_flags = KAVRO_SINK_HISTORY;
}

void Kavro_FinishAllDecoders() {
  for (uint32_t i = 0; i < g_program_count; ++i)
    for (KavroDecoder* d = g_programs[i]->decoders; d != nullptr; d = d->next_in_program)
      Kavro_FinishDecoder(d);
}

void Kavro_DestroyDecoder(KavroDecoder* d) {
  if (KavroProgram* p = d->program; p != nullptr) {
    // Holding the address of the link lets the first decoder and later ones be unlinked in the
    // same way. The decoder structure itself is not freed; that is left to its owner.
    KavroDecoder** link = &p->decoders;
    while (*link != nullptr && *link != d) link = &(*link)->next_in_program;
    if (*link == d) *link = d->next_in_program;
    d->program = nullptr;
    // The last decoder of an ended program takes the program with it, so p must not be used after
    // this.
    if (p->ended && p->decoders == nullptr) forgetProgram(p);
  }
  gen_free_hook(d->json_buffer);
  d->json_buffer = nullptr;
  Kavro_FreeArgs(d);
  Kavro_NameTableFree(d->variable_names);
  d->variable_names = nullptr;
}

const KavroLogPoint* Kavro_LookupLogPoint(KavroDecoder* d, uint64_t address) {
  KavroProgram* p = d->program;
  if (p == nullptr || p->log_point_count == 0) return nullptr;
  // Needs log_points sorted by ascending address. The search ends one past the last log point at
  // or below address, which is then checked for length. With log points at 0x1000 (length 0x20)
  // and 0x1040, address 0x1013 finds the first one, while 0x1030 lies beyond its end and gives
  // null.
  uint32_t lo = 0, hi = p->log_point_count;
  while (lo < hi) {  // first log point whose address is above the target
    uint32_t mid = lo + (hi - lo) / 2;
    if (p->log_points[mid].address <= address)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return nullptr;
  const KavroLogPoint* lp = &p->log_points[lo - 1];
  return address - lp->address < lp->length ? lp : nullptr;
}

const KavroLogPoint* Kavro_FindLogPoint(KavroDecoder* d, uint64_t descriptor) {
  KavroProgram* p = d->program;
  if (p == nullptr) return nullptr;
  // Folds the high half into the low one before taking the remainder, so the address's upper bits
  // also count; the result is a bucket from 0 to 1530.
  uint32_t bucket = static_cast<uint32_t>((descriptor ^ (descriptor >> 32)) % 1531);
  for (KavroLogPoint* lp = p->cache[bucket]; lp != nullptr; lp = lp->cache_next)
    if (lp->cache_key == descriptor) return lp;
  // Setting both size-class bits makes 0x2001 and 0x2002 look up the same address, 0x2003, so the
  // size of a record's value does not affect which log point it finds.
  auto* lp = const_cast<KavroLogPoint*>(Kavro_LookupLogPoint(d, descriptor | 3));
  // A log point has room for one key and one chain link, so just the first descriptor that finds
  // it is cached; others repeat the search. Key 0 means not cached yet. The chains point straight
  // into the log point array, so code that moves or replaces the array has to empty the cache as
  // well.
  if (lp != nullptr && lp->cache_key == 0) {
    lp->cache_key = descriptor;
    lp->cache_next = p->cache[bucket];
    p->cache[bucket] = lp;
    ++p->cache_count;
  }
  return lp;
}

void Kavro_EndRecord(KavroDecoder* d) {
  if (sink(KAVRO_SINK_JSON)) KavroJson_EndRecord(d);
}

namespace {

// The record walk's step; inline in the packet walk, which takes every
// record through it.
[[gnu::always_inline]] inline int32_t next_record(KavroDecoder* d) {
  // Each handler has to leave the cursor on the mark, the start of its record. If one does not,
  // this reports it and continues from the mark, so one misread record does not shift all the
  // following ones.
  if (d->cursor != d->mark) {
    text_message("\nKAVRO: WARNING: POS != END\n");
    text_message("KAVRO:   DESC    =0x%I64X\n", d->raw_descriptor);
    if (d->log_point->format != nullptr)
      text_message("KAVRO:   FORMAT  =%s\n", d->log_point->format);
    d->cursor = d->mark;
  }
  const uint32_t as = address_size(d);
  for (;;) {
    if (d->cursor == 0) return 0;
    const uint32_t saved_cursor = d->cursor, saved_mark = d->mark;
    d->file_position = d->cursor >= as ? d->cursor - as : 0;
    uint64_t descriptor = readN(d, as);
    d->payload = nullptr;
    d->payload_length = 0;
    uint32_t start = 0;
    // The start is checked before anything of the record is used, so a handler never sees an
    // incomplete one. Restoring the cursor makes it show how many bytes at the packet's start were
    // not decoded, which is what Kavro_DecodeBuffer returns.
    if (d->out_of_data || !record_start(d, saved_cursor, descriptor, &start)) {
      d->cursor = saved_cursor;
      d->mark = saved_mark;
      d->out_of_data = true;
      return 0;
    }
    const uint64_t code = descriptor & ~3ull;
    if (descriptor == 515) {
      // Filler (515 is 512 with size class 3): skipped.
      d->cursor = d->mark = start;
      continue;
    }
    d->raw_descriptor = descriptor;
    d->descriptor = descriptor;
    d->mark = start;
    d->pc = 0;
    d->tag = "";
    d->log_point = &kEmptyLogPoint;
    d->value_flags = 0;
    if (code < 4096) {
      if (descriptor == 516) {
        // Carries the upper half for the 4-byte timestamps of the records read after it. With
        // 8-byte timestamps the field is read and has no effect.
        uint64_t upper = readN(d, timestamp_size(d));
        if (d->timestamps64 == 0) d->upper_time = static_cast<uint32_t>(upper);
        d->cursor = d->mark;
        continue;
      }
      if (descriptor == 517) {
        // Size class 1 with a 4-byte timestamp leaves eight bytes between the descriptor and the
        // mark, and they are read together as one full time. Its high half becomes upper_time for
        // the records that follow.
        d->time = readN(d, 8);
        d->upper_time = static_cast<uint32_t>(d->time >> 32);
        d->cursor = d->mark;
        continue;
      }
      if (descriptor == 533 || descriptor == 534 || descriptor == 537 || descriptor == 538) {
        read_timestamp(d);
        // The value is the function's address and takes the place of the descriptor, while
        // raw_descriptor keeps the original for messages. Classes 1 and 2 give its size: 533 and
        // 537 carry 4 bytes, 534 and 538 carry 8.
        d->descriptor = readN(d, (descriptor & 3) == 1 ? 4 : 8);
        d->code = descriptor < 536 ? KAVRO_ENTER : KAVRO_LEAVE;
        return d->code;
      }
      d->code = static_cast<int32_t>(code);
    } else {
      const KavroLogPoint* lp = Kavro_FindLogPoint(d, descriptor);
      // A site that no description typed has no meaning: skipped like an
      // unknown one rather than ending the walk with code 0.
      if (lp == nullptr || lp->type == 0) {
        d->cursor = d->mark;
        continue;
      }
      d->log_point = lp;
      d->pc = (lp->flags & KAVRO_FLAG_USER) ? lp->address : 0;
      d->code = lp->type;
      d->tag = lp->tag != nullptr ? lp->tag : "";
    }
    // Runs while d->time still holds the earlier time; read_timestamp overwrites it on the next
    // line.
    Kavro_EndRecord(d);
    read_timestamp(d);
    if ((descriptor & 3) == 3) {
      uint32_t word = d->cursor - 4;
      uint32_t pstart = 0, len = 0;
      decode_length_word(d, word, &pstart, &len);  // checked by record_start
      d->payload = d->begin + pstart;
      d->payload_length = len;
      // The cursor stops at the length word, not at the mark. The payload is reached through
      // d->payload, and the code that handles it has to bring the cursor to the mark.
      d->cursor = word;
    }
    return d->code;
  }
}

// The function a log point's ENTER or LEAVE names, resolved (and so
// declared) before the event is written: a RETURN met before its CALL has
// not been resolved yet.
uint64_t log_point_function_address(KavroDecoder* d) {
  if (d->log_point->function_address == 0) Kavro_LogPointFunction(d, d->log_point->address);
  return d->log_point->function_address;
}

}  // namespace

int32_t Kavro_NextRecord(KavroDecoder* d) { return next_record(d); }

uint32_t Kavro_DecodeBuffer(KavroDecoder* d, const uint8_t* packet, uint32_t length) {
  d->begin = packet;
  // Decodes a packet from its end to its start, because a record's descriptor is its last field;
  // later records are thus met first. A length of 103 is cut to 100, as records are made of 4-byte
  // words. The result is the number of bytes at the start left undecoded, 0 when all were used.
  // The packet must stay in memory during the call, since payload pointers refer to it.
  d->cursor = d->mark = length & ~3u;
  d->out_of_data = false;
  d->format_error = nullptr;
  for (;;) {
    int32_t code = next_record(d);
    if (code == 0) return d->cursor;
    // ENTER and LEAVE made from records 533 to 538 keep the empty log point, so the second test
    // sends them to handle_builtin whatever the number of their code.
    if (code >= 4096 && d->log_point != &kEmptyLogPoint) {
      handle_log_point(d);
    } else {
      handle_builtin(d);
    }
    if (d->out_of_data) d->cursor = d->mark;  // a value read out of data drops the record
    // Most records leave no argument list open.
    if (d->arg_stack_count != 0) Kavro_CloseArgList(d);
    // A record that ended at the packet's start is the last: the next call
    // would find nothing before it and change nothing.
    if (d->cursor == 0 && d->mark == 0) return 0;
  }
}

// --- event operations ---

void Kavro_EmitValue(KavroDecoder* d, const char* name, uint64_t value) {
  if (sink(KAVRO_SINK_JSON)) KavroJson_Number(d, name, value);
  if (sink(KAVRO_SINK_HISTORY)) HVSParser_NamedValue(d, name, value);
}

void Kavro_EmitString(KavroDecoder* d, const char* name, const char* text) {
  if (sink(KAVRO_SINK_JSON)) KavroJson_Text(d, name, text);
  if (sink(KAVRO_SINK_HISTORY)) HVSParser_NamedString(d, name, text);
}

void Kavro_EmitBoolean(KavroDecoder* d, const char* name, bool flag) {
  if (flag && std::strcmp(name, "LOG_PAUSED") == 0 && d->program != nullptr)
    d->program->log_paused = 0;
  if (sink(KAVRO_SINK_JSON)) KavroJson_Boolean(d, name, flag);
  if (sink(KAVRO_SINK_HISTORY)) HVSParser_NamedFlag(d, name, flag);
}

void Kavro_EmitNull(KavroDecoder* d, const char* name) {
  if (sink(KAVRO_SINK_JSON)) KavroJson_Null(d, name);
}

void Kavro_EmitEnumerated(KavroDecoder* d, const char* name, uint64_t value, const char* text) {
  // The JSON output gets just the text, the history both number and text.
  if (sink(KAVRO_SINK_JSON)) KavroJson_Text(d, name, text);
  if (sink(KAVRO_SINK_HISTORY)) HVSParser_NamedStatus(d, name, value, text);
}

void Kavro_EmitUserValue(KavroDecoder* d, const char* name, uint64_t value) {
  if (sink(KAVRO_SINK_JSON)) KavroJson_UserNumber(d, name, value);
  if (sink(KAVRO_SINK_HISTORY)) HVSParser_IntValue(d, name, value);
}

void Kavro_EmitUserBoolean(KavroDecoder* d, const char* name, bool flag) {
  if (sink(KAVRO_SINK_JSON)) KavroJson_UserBoolean(d, name, flag);
  if (sink(KAVRO_SINK_HISTORY)) HVSParser_IntValue(d, name, flag ? 1 : 0);
}

void Kavro_EmitUserEnumerated(KavroDecoder* d, const char* name, uint64_t value, const char* text) {
  if (sink(KAVRO_SINK_JSON)) KavroJson_UserText(d, name, text);
  if (sink(KAVRO_SINK_HISTORY)) HVSParser_IntValue(d, name, value);
}

void Kavro_EmitUserString(KavroDecoder* d, const char* name, const char* text,
                          const KavroLogPoint* log_point) {
  if (sink(KAVRO_SINK_JSON)) KavroJson_UserText(d, name, text);
  if (sink(KAVRO_SINK_HISTORY)) {
    // Only a log point's own FORMAT text has a slot; the built-in log point
    // is shared, so its text is interned on each use.
    uint64_t scratch = 0;
    uint64_t* slot = nullptr;
    // The three cases differ: the shared empty log point gets a throwaway slot that starts at 0, a
    // real one its own string_index, which lasts from one use to the next, and a null log_point
    // leaves the slot null because the text came from the record.
    if (log_point == &kEmptyLogPoint)
      slot = &scratch;
    else if (log_point != nullptr)
      slot = &const_cast<KavroLogPoint*>(log_point)->string_index;
    HVSParser_StringValue(d, name, text, slot);
  }
}

void Kavro_EmitUserNull(KavroDecoder* d, const char* name) {
  if (sink(KAVRO_SINK_JSON)) KavroJson_UserNull(d, name);
  if (sink(KAVRO_SINK_HISTORY)) HVSParser_Unsupported(d, name);
}

void Kavro_EmitFloat(KavroDecoder* d, const char* name, double value) {
  if (sink(KAVRO_SINK_HISTORY)) HVSParser_FloatValue(d, name, value);
}

void Kavro_EmitEnter(KavroDecoder* d, const char* label) {
  // fee_depth counts LEAVEs whose ENTER is still to come, since a call's LEAVE is met first when
  // walking backwards. Two nested calls take it 0, 1, 2, 1, 0. An ENTER without a LEAVE leaves it
  // at 0 instead of wrapping.
  if (d->fee_depth != 0) --d->fee_depth;
  // Records 533/534 carry their function address; a log point's function
  // address is used otherwise.
  if (d->log_point != &kEmptyLogPoint) d->pc = log_point_function_address(d);
  if (sink(KAVRO_SINK_JSON)) KavroJson_Enter(d, d->pc, label);
  if (sink(KAVRO_SINK_HISTORY)) HVSParser_Enter(d, d->pc, label);
}

void Kavro_EmitLeave(KavroDecoder* d) {
  if (d->log_point != &kEmptyLogPoint) d->pc = log_point_function_address(d);
  if (sink(KAVRO_SINK_JSON)) KavroJson_Leave(d, d->pc);
  if (sink(KAVRO_SINK_HISTORY)) HVSParser_Leave(d, d->pc);
  // Raised after the sinks have run, while Kavro_EmitEnter lowers it before they run, so both
  // events of a call are written at the same depth.
  ++d->fee_depth;
}

void Kavro_EmitLogPointValue(KavroDecoder* d, uint64_t value) {
  const KavroLogPoint* lp = d->log_point;
  // The user flag selects the call: flagged log points go to the sinks as user variables, others
  // as built-in names, which the history handles through a different function.
  if (lp->flags & KAVRO_FLAG_USER)
    Kavro_EmitUserValue(d, lp->name, value);
  else
    Kavro_EmitValue(d, lp->name, value);
}

void Kavro_EmitLogPointBoolean(KavroDecoder* d, bool flag) {
  const KavroLogPoint* lp = d->log_point;
  if (lp->flags & KAVRO_FLAG_USER)
    Kavro_EmitUserBoolean(d, lp->name, flag);
  else
    Kavro_EmitBoolean(d, lp->name, flag);
}
