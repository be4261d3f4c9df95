// Value formatting and name tables. Every formatted payload lands in one
// shared buffer, so nothing is allocated per value.
#include "history/kavro_text.h"

#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "base/tables/indrt.h"
#include "history/kavro_decoder.h"

namespace {

char g_text[KAVRO_TEXT_BUFFER_SIZE];
KavroNameTable* g_tables[5];

// Appends text at p when it fits before limit; false when it does not.
bool put(char*& p, const char* limit, const char* text) {
  size_t n = std::strlen(text);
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
  const char* limit = g_text + sizeof g_text - 5;
  const char* format = element_format != nullptr && *element_format != '\0' ? element_format
                                                                             : "%2x";
  uint32_t size = (mode & KAVRO_FMT_ELEM8) ? 8 : (mode & KAVRO_FMT_ELEM4) ? 4 : 1;
  bool cut = false;
  if (mode & KAVRO_FMT_BRACKETS) *p++ = '[';
  uint32_t i = 0;
  while (i < count) {
    if (mode & KAVRO_FMT_STRING) {
      uint8_t c = bytes[i];
      uint32_t used = 1;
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
    if (i + size > count) break;  // an incomplete element is not shown
    uint64_t value = 0;
    for (uint32_t k = 0; k < size; ++k) {
      uint64_t b = bytes[i + k];
      if (mode & KAVRO_FMT_LITTLE) {
        value |= b << (8 * k);
      } else {
        value = (value << 8) | b;
      }
    }
    char piece[256];
    const char* cursor = format;
    int32_t flags = 0;
    INDRT_StrFmtEnum(piece, sizeof piece, &cursor, value, &flags);
    if ((i > 0 && (mode & KAVRO_FMT_COMMAS) && !put(p, limit, ",")) || !put(p, limit, piece)) {
      cut = true;
      break;
    }
    i += size;
  }
  if (mode & KAVRO_FMT_BRACKETS) *p++ = ']';
  if (cut || (mode & KAVRO_FMT_CUT)) {
    std::memcpy(p, "...", 3);
    p += 3;
  }
  *p = '\0';
  return p;
}

const char* Kavro_FormatPayload(KavroDecoder* d, uint32_t mode, const char* element_format) {
  Kavro_FormatBytes(d->payload, d->payload != nullptr ? d->payload_length : 0, mode,
                    element_format);
  d->cursor = d->mark;
  return g_text;
}

KavroNameEntry* Kavro_NameTableFind(KavroNameTable* table, uint64_t key, const char* text) {
  KavroNameEntry** link = &table->buckets[key % 1021];
  for (; *link != nullptr; link = &(*link)->next) {
    KavroNameEntry* e = *link;
    if (e->key == key && (text == nullptr || std::strcmp(e->text, text) == 0)) return e;
  }
  if (text == nullptr) return nullptr;
  auto* e = static_cast<KavroNameEntry*>(gen_alloc_hook(1, sizeof(KavroNameEntry)));
  e->key = key;
  e->text = gen_strdup(text);
  *link = e;
  ++table->count;
  return e;
}

KavroNameTable* Kavro_NameTable(KavroNameKind kind) {
  KavroNameTable*& t = g_tables[kind];
  if (t == nullptr) t = static_cast<KavroNameTable*>(gen_alloc_hook(1, sizeof(KavroNameTable)));
  return t;
}

namespace {
const char* lookup(KavroNameKind kind, uint64_t key) {
  KavroNameEntry* e = Kavro_NameTableFind(Kavro_NameTable(kind), key, nullptr);
  return e != nullptr ? e->text : nullptr;
}
}  // namespace

const char* Kavro_ObjectName(uint64_t type, uint64_t id) {
  return lookup(KAVRO_NAMES_OBJECT, id ^ (type << 24));
}

void Kavro_SetObjectName(uint64_t type, uint64_t id, const char* text) {
  Kavro_NameTableFind(Kavro_NameTable(KAVRO_NAMES_OBJECT), id ^ (type << 24), text);
}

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
  gen_snprintf(text, sizeof text, "INT %d", static_cast<int32_t>(number));
  return Kavro_NameTableFind(Kavro_NameTable(KAVRO_NAMES_INTERRUPT), number, text)->text;
}

void Kavro_KernelCallText(char* out, uint64_t call, uint32_t object_type, uint64_t object_id,
                          bool with_result, uint64_t result, uint8_t result_kind) {
  const size_t size = KAVRO_CALL_TEXT_SIZE;
  const char* name = lookup(KAVRO_NAMES_KCALL, call);
  size_t n = 0;
  auto room = [&]() { return n < size ? size - n : 0; };
  auto add = [&](int32_t w) { n += w > 0 ? static_cast<size_t>(w) : 0; if (n >= size) n = size - 1; };
  if (name != nullptr) {
    if (object_id == 0) {
      add(gen_snprintf(out, size, "%s()", name));
    } else {
      add(gen_snprintf(out, size, "%s(#%I64u", name, object_id));
      const char* object = object_type != 0 ? Kavro_ObjectName(object_type, object_id) : nullptr;
      if (object != nullptr) add(gen_snprintf(out + n, room(), "/%s", object));
      add(gen_snprintf(out + n, room(), ")"));
    }
  } else {
    add(gen_snprintf(out, size, "Call %I64u", call));
    result_kind = 2;
  }
  if (!with_result) return;
  if (result_kind == 1) {
    add(gen_snprintf(out + n, room(), " returns "));
    if (room() > 1) INDRT_ErrnoName(out + n, static_cast<int32_t>(room()), static_cast<int32_t>(result));
  } else if (result_kind == 2) {
    add(gen_snprintf(out + n, room(), " = %I64u", result));
  } else {
    const char* error = lookup(KAVRO_NAMES_ERROR, static_cast<uint32_t>(result));
    if (error != nullptr) {
      add(gen_snprintf(out + n, room(), " = %s", error));
    } else {
      add(gen_snprintf(out + n, room(), " = Error %I64u", result));
    }
  }
}
