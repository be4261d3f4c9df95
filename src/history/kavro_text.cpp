// Value formatting and name tables. Every formatted payload lands in one
// shared buffer, so nothing is allocated per value.
#include "history/kavro_text.h"

#include <cstring>

#include "base/format/gen_direct.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "base/tables/indrt.h"
#include "history/kavro_decoder.h"

namespace {

char g_text[KAVRO_TEXT_BUFFER_SIZE];
// Indexed by KavroNameKind, whose values run 0 to 4. A slot is null until Kavro_NameTable first
// needs it, and again after a reset.
KavroNameTable* g_tables[5];

// Appends text at p when it fits before limit; false when it does not.
bool put(char*& p, const char* limit, const char* text) {
  size_t n = std::strlen(text);
  // A piece goes in whole or not at all, so a false return leaves p and the buffer as they were.
  // The NUL is not copied; the caller terminates the text.
  if (static_cast<size_t>(limit - p) < n) return false;
  std::memcpy(p, text, n);
  p += n;
  return true;
}

}  // namespace

const char* Kavro_TextBuffer() { return g_text; }

char* Kavro_FormatBytes(const uint8_t* bytes, uint32_t count, uint32_t mode,
                        const char* element_format) {
  // Room for "]", "..." and the NUL stays free at the end.
  char* p = g_text;
  // 1 + 3 + 1 bytes are held back, which is why the closing writes after the loop need no check of
  // their own.
  const char* limit = g_text + sizeof g_text - 5;
  const char* format =
      element_format != nullptr && *element_format != '\0' ? element_format : "%2x";
  // ELEM8 wins when both size bits are set; with neither, elements are single bytes.
  uint32_t size = (mode & KAVRO_FMT_ELEM8) ? 8 : (mode & KAVRO_FMT_ELEM4) ? 4 : 1;
  bool cut = false;
  if (mode & KAVRO_FMT_BRACKETS) *p++ = '[';
  uint32_t i = 0;
  while (i < count) {
    // String mode goes byte by byte and ignores both the element size and the element format.
    if (mode & KAVRO_FMT_STRING) {
      uint8_t c = bytes[i];
      uint32_t used = 1;
      // The bytes "5%%" come out as "5%": two are consumed and one is written. The i + 1 test
      // keeps the look-ahead inside the payload.
      if ((mode & KAVRO_FMT_PERCENT) && c == '%' && i + 1 < count && bytes[i + 1] == '%') used = 2;
      char piece[16];
      INDRT_FmtEscapedChar(piece, c, '"');
      if (!put(p, limit, piece)) {
        cut = true;
        break;
      }
      i += used;
      continue;
    }
    // With count 10 and size 4 the elements at 0 and 4 are shown and the loop ends at 8, since 12
    // > 10. This does not set cut, so no "..." marks the dropped tail.
    if (i + size > count) break;  // an incomplete element is not shown
    uint64_t value = 0;
    for (uint32_t k = 0; k < size; ++k) {
      uint64_t b = bytes[i + k];
      // Bytes 01 02 03 04 become 0x04030201 with KAVRO_FMT_LITTLE and 0x01020304 without it.
      if (mode & KAVRO_FMT_LITTLE) {
        value |= b << (8 * k);
      } else {
        value = (value << 8) | b;
      }
    }
    char piece[256];
    // Each element starts again at the head of the format, because the call below takes the
    // cursor's address and may move it.
    const char* cursor = format;
    int32_t flags = 0;
    INDRT_StrFmtEnum(piece, sizeof piece, &cursor, value, &flags);
    // The comma goes in before its element, so when the comma fits and the element does not, the
    // comma stays in the text.
    if ((i > 0 && (mode & KAVRO_FMT_COMMAS) && !put(p, limit, ",")) || !put(p, limit, piece)) {
      cut = true;
      break;
    }
    i += size;
  }
  // The bracket closes before the dots, so a cut list reads "[1,2]...".
  if (mode & KAVRO_FMT_BRACKETS) *p++ = ']';
  if (cut || (mode & KAVRO_FMT_CUT)) {
    std::memcpy(p, "...", 3);
    p += 3;
  }
  *p = '\0';
  return p;
}

const char* Kavro_FormatPayload(KavroDecoder* d, uint32_t mode, const char* element_format) {
  // A null payload counts as zero bytes whatever its recorded length, giving an empty text, or
  // "[]" with brackets.
  Kavro_FormatBytes(d->payload, d->payload != nullptr ? d->payload_length : 0, mode,
                    element_format);
  d->cursor = d->mark;
  return g_text;
}

// Walks the chain by the address of each link rather than by entry, so on a miss link is the null
// slot at the tail and the append works the same for an empty bucket. Keys 5 and 1026 share bucket
// 5, hence the full key comparison.
KavroNameEntry* Kavro_NameTableFind(KavroNameTable* table, uint64_t key, const char* text) {
  KavroNameEntry** link = &table->buckets[key % 1021];
  for (; *link != nullptr; link = &(*link)->next) {
    KavroNameEntry* e = *link;
    // Without a text the oldest entry of the key wins. A second, different text for a key gets its
    // own entry behind the first, so lookups by key keep returning the first name.
    if (e->key == key && (text == nullptr || std::strcmp(e->text, text) == 0)) return e;
  }
  if (text == nullptr) return nullptr;
  // next is not assigned here, so the chain's end depends on the allocation arriving zeroed.
  auto* e = static_cast<KavroNameEntry*>(gen_alloc_hook(1, sizeof(KavroNameEntry)));
  e->key = key;
  // The entry needs its own copy because callers pass texts from their stack.
  e->text = gen_strdup(text);
  *link = e;
  ++table->count;
  return e;
}

void Kavro_NameTableFree(KavroNameTable* table) {
  if (table == nullptr) return;
  for (KavroNameEntry* head : table->buckets) {
    while (head != nullptr) {
      // Read before the entry is freed, as the link lives inside it.
      KavroNameEntry* next = head->next;
      gen_free_hook(head->text);
      gen_free_hook(head);
      head = next;
    }
  }
  gen_free_hook(table);
}

// Name functions return pointers into the entries, so a name obtained earlier must not be used
// after this call.
void Kavro_ResetNameTables() {
  for (KavroNameTable*& t : g_tables) {
    Kavro_NameTableFree(t);
    // The null makes the next Kavro_NameTable call build a fresh table and keeps a second reset
    // from freeing this one again.
    t = nullptr;
  }
}

KavroNameTable* Kavro_NameTable(KavroNameKind kind) {
  // A reference to the slot, so the assignment below stores the new table for later calls. kind is
  // used as an index unchecked.
  KavroNameTable*& t = g_tables[kind];
  if (t == nullptr) t = static_cast<KavroNameTable*>(gen_alloc_hook(1, sizeof(KavroNameTable)));
  return t;
}

namespace {
// Asked per kernel-call record; a table with no names (the usual case for
// calls and errors) answers before hashing.
const char* lookup(KavroNameKind kind, uint64_t key) {
  // Reads the slot directly instead of calling Kavro_NameTable, so merely asking for a name never
  // allocates a table.
  KavroNameTable* t = g_tables[kind];
  if (t == nullptr || t->count == 0) return nullptr;
  KavroNameEntry* e = Kavro_NameTableFind(t, key, nullptr);
  return e != nullptr ? e->text : nullptr;
}
}  // namespace

const char* Kavro_ObjectName(uint64_t type, uint64_t id) {
  // Folds type and id into one key: type 3 with id 5 gives 0x3000005. Kavro_SetObjectName must use
  // the same mix or its names are not found.
  return lookup(KAVRO_NAMES_OBJECT, id ^ (type << 24));
}

void Kavro_SetObjectName(uint64_t type, uint64_t id, const char* text) {
  Kavro_NameTableFind(Kavro_NameTable(KAVRO_NAMES_OBJECT), id ^ (type << 24), text);
}

// Generates a name on the first miss and stores it, so later calls for that address find it
// without formatting. The pointer returned is the table's copy, not the local array.
const char* Kavro_CallbackName(uint64_t address) {
  const char* name = lookup(KAVRO_NAMES_CALLBACK, address);
  if (name != nullptr) return name;
  char text[32];
  gen_snprintf(text, sizeof text, "CB 0x%02I64x", address);
  return Kavro_NameTableFind(Kavro_NameTable(KAVRO_NAMES_CALLBACK), address, text)->text;
}

const char* Kavro_InterruptName(uint64_t number) {
  const char* name = lookup(KAVRO_NAMES_INTERRUPT, number);
  if (name != nullptr) return name;
  char text[32];
  // The text shows the low 32 bits as signed while the key keeps all 64, so 0xFFFFFFFF reads "INT
  // -1" and numbers differing only in the high half get separate entries.
  gen_snprintf(text, sizeof text, "INT %d", static_cast<int32_t>(number));
  return Kavro_NameTableFind(Kavro_NameTable(KAVRO_NAMES_INTERRUPT), number, text)->text;
}

namespace {

// A kernel call's text, built as bounded formatting would build it: each
// piece keeps what fits before the buffer's last byte and the text stays
// NUL-terminated. Written directly: a call text is made per record.
struct CallText {
  static constexpr size_t kSize = KAVRO_CALL_TEXT_SIZE;
  char* out;
  // Length without the NUL. It never exceeds kSize - 1, which keeps the subtractions below from
  // wrapping.
  size_t n = 0;

  size_t room() const { return kSize - n; }
  void text(const char* s, size_t len) {
    const size_t fits = kSize - 1 - n;
    if (len > fits) len = fits;
    std::memcpy(out + n, s, len);
    n += len;
    out[n] = '\0';
  }
  void text(const char* s) { text(s, std::strlen(s)); }
  // A literal: copied with its size known, where it fits whole.
  template <size_t N>
  void literal(const char (&s)[N]) {
    if (N - 1 <= kSize - 1 - n) {
      std::memcpy(out + n, s, N - 1);
      n += N - 1;
      out[n] = '\0';
    } else {
      text(s, N - 1);
    }
  }
  void number(uint64_t v) {
    // 20 digits is the longest 64-bit decimal, so the number can be written in place without
    // measuring it first.
    if (n + 20 <= kSize - 1) {
      n = static_cast<size_t>(gen_put_u64(out + n, v) - out);
      out[n] = '\0';
      return;
    }
    // Near the end the digits go to a scratch array and text() keeps the leading ones that fit.
    char digits[20];
    text(digits, static_cast<size_t>(gen_put_u64(digits, v) - digits));
  }
};

}  // namespace

// Builds texts such as "NAME(#12/OBJECT) = 3". Each piece clips itself, so a long name shortens
// the end of the text instead of failing.
void Kavro_KernelCallText(char* out, uint64_t call, uint32_t object_type, uint64_t object_id,
                          bool with_result, uint64_t result, uint8_t result_kind) {
  const char* name = lookup(KAVRO_NAMES_KCALL, call);
  CallText t{out};
  if (name != nullptr) {
    t.text(name);
    // Object id 0 stands for a call without an object.
    if (object_id == 0) {
      t.literal("()");
    } else {
      t.literal("(#");
      t.number(object_id);
      const char* object = object_type != 0 ? Kavro_ObjectName(object_type, object_id) : nullptr;
      if (object != nullptr) {
        t.literal("/");
        t.text(object);
      }
      t.literal(")");
    }
  } else {
    t.literal("Call ");
    t.number(call);
    // Without a name for the call the given result kind is dropped and the result is plain
    // decimal, as in "Call 700 = 3".
    result_kind = 2;
  }
  if (!with_result) return;
  if (result_kind == 1) {
    t.literal(" returns ");
    // This writes past t.n without advancing it, so it has to stay the last piece. At least one
    // character must fit besides the NUL.
    if (t.room() > 1)
      INDRT_ErrnoName(out + t.n, static_cast<int32_t>(t.room()), static_cast<int32_t>(result));
  } else if (result_kind == 2) {
    t.literal(" = ");
    t.number(result);
  } else {
    // The name is looked up by the low 32 bits, but the fallback below prints the full 64-bit
    // result.
    const char* error = lookup(KAVRO_NAMES_ERROR, static_cast<uint32_t>(result));
    if (error != nullptr) {
      t.literal(" = ");
      t.text(error);
    } else {
      t.literal(" = Error ");
      t.number(result);
    }
  }
}

const char* Kavro_SkipTypeLetter(const char* format) {
  // The test for NUL is needed because strchr also finds a string's terminator, and the result
  // would then point past the end.
  if (format != nullptr && *format != '\0' && std::strchr("#$&*?", *format) != nullptr)
    return format + 1;
  return format;
}

namespace {

bool is_ident(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Formats with an enumeration or conversion format; true when the value
// matched a name marked hidden.
bool apply(char* out, int32_t space, const char** cursor, uint64_t value) {
  int32_t flags = 0;
  INDRT_StrFmtEnum(out, space, cursor, value, &flags);
  return (flags & INDRT_FMT_MARKED) != 0;
}

}  // namespace

// Tries the known identifiers after the type letter first, then the enumeration or conversion
// format. An unknown identifier falls through to the format handling.
const char* Kavro_FormatValue(KavroDecoder* d, char* out, int32_t space, uint64_t value,
                              const char* format, bool force) {
  // With no room even for a NUL nothing is written and the format comes back unconsumed.
  if (space <= 0) return format;
  *out = '\0';
  if (format == nullptr) return format;
  const char* after_letter = Kavro_SkipTypeLetter(format);
  char ident[11];
  int32_t n = 0;
  // At most 10 characters are taken; a longer identifier leaves its rest in the returned format.
  // NUL is no identifier character, so the scan stops at the string's end.
  while (n < 10 && is_ident(after_letter[n])) {
    ident[n] = after_letter[n];
    ++n;
  }
  ident[n] = '\0';
  const char* after_ident = after_letter + n;
  const char* enum_format = nullptr;
  if (n > 0) {
    if (std::strcmp(ident, "OB") == 0) {
      const char* name =
          Kavro_ObjectName(d != nullptr && d->program != nullptr ? d->program->key : 0, value);
      int32_t used = 0;
      if (name != nullptr) {
        used = gen_snprintf(out, static_cast<size_t>(space), "%s", name);
        // A length of space or more is taken as a cut name, so no id follows it.
        if (used >= space) return after_ident;
      }
      // A name gets its id appended only when more than 20 bytes remain, as in "NAME@12"; without
      // a name the id is written in whatever space there is.
      if (name == nullptr || space - used > 20)
        gen_snprintf(out + used, static_cast<size_t>(space - used), "@%I64u", value);
      return after_ident;
    }
    if (std::strcmp(ident, "ERR") == 0) {
      // Cut to 32 bits, a sign-extended code finds the same name as its 32-bit form. Unnamed codes
      // print signed: 0xFFFFFFFE gives "Error -2".
      const char* name = Kavro_NameTableFind(Kavro_NameTable(KAVRO_NAMES_ERROR),
                                             static_cast<uint32_t>(value), nullptr) != nullptr
                             ? Kavro_NameTableFind(Kavro_NameTable(KAVRO_NAMES_ERROR),
                                                   static_cast<uint32_t>(value), nullptr)
                                   ->text
                             : nullptr;
      if (name != nullptr)
        gen_snprintf(out, static_cast<size_t>(space), "%s", name);
      else
        gen_snprintf(out, static_cast<size_t>(space), "Error %d", static_cast<int32_t>(value));
      return after_ident;
    }
    if (std::strcmp(ident, "FD") == 0 || std::strcmp(ident, "SD") == 0) {
      gen_snprintf(out, static_cast<size_t>(space), "%I64u", value);
      return after_ident;
    }
    if (std::strcmp(ident, "ENO") == 0) {
      INDRT_ErrnoName(out, space, static_cast<int32_t>(value));
      if (d != nullptr) d->value_flags |= KAVRO_FLAG_ERRNO;
      return after_ident;
    }
    if (std::strcmp(ident, "AF") == 0) enum_format = "{AF_UNSPEC,AF_LOCAL,AF_INET,AF_INET6=24}";
    if (std::strcmp(ident, "O_") == 0)
      enum_format =
          "{:2 O_RDONLY,O_WRONLY,O_RDWR:O_NONBLOCK:O_APPEND:O_SHLOCK:O_EXLOCK:O_ASYNC:"
          "O_SYNC:1:O_CREAT:O_TRUNC:O_EXCL:4:O_DSYNC:O_RSYNC:O_ALT_IO}";
    if (std::strcmp(ident, "SOCK") == 0)
      enum_format = "{SOCK_STREAM=1,SOCK_DGRAM,SOCK_RAW,SOCK_RDM,SOCK_SEQPACKET}";
    if (enum_format != nullptr) {
      const char* cursor = enum_format;
      if (apply(out, space, &cursor, value) && d != nullptr) d->value_flags |= KAVRO_FLAG_HIDDEN;
      return after_ident;
    }
  }
  const char* cursor;
  if (force) {
    // "&" and "+" are "%lu" and "%ld", whose long is 32 bits here as on the
    // target tools' host.
    if (*format == '&' || *format == '+') {
      // 0xFFFFFFFF prints as 4294967295 with "&" and as -1 with "+".
      if (*format == '&') {
        gen_snprintf(out, static_cast<size_t>(space), "%lu", static_cast<uint32_t>(value));
      } else {
        gen_snprintf(out, static_cast<size_t>(space), "%ld", static_cast<int32_t>(value));
      }
      // "+" is not a letter that Kavro_SkipTypeLetter drops, so n is 0 for it and format + 1 steps
      // past it.
      return n > 0 ? after_ident : format + 1;
    }
    cursor = format;
  } else {
    // Nothing to apply: out stays empty and only the letter or identifier is consumed. Past this
    // line n is 0, since an identifier cannot start with "{" or "%".
    if (*after_letter != '{' && *after_letter != '%') return n > 0 ? after_ident : after_letter;
    cursor = after_letter;
  }
  if (apply(out, space, &cursor, value) && d != nullptr) d->value_flags |= KAVRO_FLAG_HIDDEN;
  return n > 0 ? after_ident : cursor;
}

const char* Kavro_TypeName(int32_t type, const char* format) {
  switch (type) {
    case 532:
      return "ENTER";
    case 536:
      return "LEAVE";
    case 4096:
      return "UINT64";
    case 4097:
      return "STRING";
    case 4098:
      return "BOOLEAN";
    case 4100:
      // "_<#>" or "_<&>" followed by a type letter is an array: "_<#>$" gives ARRAY_STRING. Other
      // formats are a STRUCT. The tests run left to right, so a short format is not read past its
      // NUL.
      if (format != nullptr && format[0] == '_' && format[1] == '<' &&
          (format[2] == '#' || format[2] == '&') && format[3] == '>' && format[4] != '\0') {
        switch (format[4]) {
          case '#':
          case '&':
            return "ARRAY_UINT64";
          case '$':
            return "ARRAY_STRING";
          case '*':
            return "ARRAY_POINTER";
          case '?':
            return "ARRAY_BOOLEAN";
          default:
            break;
        }
      }
      return "STRUCT";
    case 4101:
      return "PRINT";
    case 4102:
      return "BLOB";
    case 4103:
      return "PATCH_FEE";
    case 4104:
      return "INTEGER";
    case 4105:
      return "POINTER";
    case 4106:
      return "FLOAT64";
    case 8192:
      return "CALL";
    case 8193:
      return "RETURN";
    default:
      return "UNKNOWN_TYPE";
  }
}

const char* Kavro_ConstantText(const KavroLogPoint* lp) {
  const char* f = lp->format != nullptr ? lp->format : "";
  switch (lp->type) {
    case 4096:
    case 4104:
    case 4105: {
      int64_t v = 0;
      const char* end = INDRT_ParseInt(f, &v);
      // The whole text must parse: "12" is returned as written, while "12x" and an empty format
      // give null.
      return *f != '\0' && end != nullptr && end != f && *end == '\0' ? f : nullptr;
    }
    case 4097:
    case 4101:
      return *f != '\0' ? f : nullptr;
    case 4098:
      if (std::strcmp(f, "1") == 0) return "true";
      if (std::strcmp(f, "0") == 0) return "false";
      return nullptr;
    default:
      return nullptr;
  }
}

// text must not lie in the shared buffer, which is overwritten while it is read. A result that
// differs from text is a new allocation left to the caller.
const char* Kavro_CopyFormattedText(const char* text, uint32_t mode, const char* element_format) {
  Kavro_FormatBytes(reinterpret_cast<const uint8_t*>(text),
                    static_cast<uint32_t>(std::strlen(text)), mode, element_format);
  if (std::strcmp(g_text, text) == 0) return text;
  return gen_strdup(g_text);
}
