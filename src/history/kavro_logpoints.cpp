// Patch sites and log-point descriptions. Every offset is checked against
// its section before use: the sections come from the user's build.
#include "history/kavro_logpoints.h"

#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "history/kavro_decoder.h"
#include "history/kavro_format.h"
#include "history/kavro_hvs_sink.h"
#include "history/kavro_json.h"
#include "history/kavro_text.h"

namespace {

// Builds a program's log-point table from two sections and declares the points to the sinks.
// Kavro_ParseLogPoints reads the patch section into entries, sorts them by address if needed, then
// reads the second section, whose texts either define names and styles or describe a site found
// through its address. Kavro_DeclareLogPoints must follow, because a style may be defined after
// the point that uses it. The table owns its texts except the shared empty one, and
// Kavro_FreeLogPoints releases them.
void text_message(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  gen_message_hook(GEN_LEVEL_TEXT, format, ap);
  va_end(ap);
}

// n is at most 8, and the caller has checked that n bytes are there. The bytes 01 02 give 0x0102
// in big-endian order and 0x0201 otherwise.
uint64_t load(const uint8_t* p, uint32_t n, bool big_endian) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t b = p[i];
    v = big_endian ? (v << 8) | b : v | (b << (8 * i));
  }
  return v;
}

// The empty texts of a site no description has named; never freed.
const char kNoText[] = "";

void free_text(const char* text) {
  if (text != nullptr && text != kNoText) gen_free_hook(const_cast<char*>(text));
}

uint32_t align_up(uint32_t pos, uint32_t a) { return (pos + a - 1) / a * a; }

bool is_ident(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

KavroLogPoint* append_log_point(KavroProgram* p) {
  if (p->log_point_count == p->log_point_capacity) {
    p->log_point_capacity = 2 * p->log_point_capacity + 16;
    // The array may move when it grows (16, 48, 112 entries), so a pointer returned earlier must
    // not be used after the next append.
    p->log_points = static_cast<KavroLogPoint*>(
        gen_realloc_array(p->log_points, p->log_point_capacity, sizeof(KavroLogPoint)));
  }
  KavroLogPoint* lp = &p->log_points[p->log_point_count++];
  std::memset(lp, 0, sizeof *lp);
  lp->tag = kNoText;
  lp->name = kNoText;
  lp->format = kNoText;
  return lp;
}

int32_t type_of_letter(char c) {
  switch (c) {
    case '#':
    case '&':
      return KAVRO_TYPE_UINT64;
    case '$':
      return KAVRO_TYPE_STRING;
    case '*':
      return KAVRO_TYPE_POINTER;
    case '+':
    case '-':
      return KAVRO_TYPE_INTEGER;
    case '.':
      return KAVRO_TYPE_FLOAT64;
    case ':':
      return KAVRO_TYPE_STRUCT;
    case '<':
      return KAVRO_TYPE_RETURN;
    case '>':
      return KAVRO_TYPE_CALL;
    case '?':
      return KAVRO_TYPE_BOOLEAN;
    case 'B':
      return KAVRO_TYPE_BLOB;
    case 'P':
      return KAVRO_TYPE_PRINT;
    default:
      return 0;
  }
}

int32_t hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hex pair: first 2-7, second 0-9 or A-F, below 0x7F.
int32_t hex_pair(const char* p) {
  // The checks run left to right and stop at the terminator, so p[1] is read only when p[0] is a
  // digit. The result is a printable character: 7E passes, 7F does not.
  if (p[0] < '2' || p[0] > '7') return -1;
  int32_t lo = hex_digit(p[1]);
  if (lo < 0) return -1;
  int32_t v = (p[0] - '0') * 16 + lo;
  return v < 0x7F ? v : -1;
}

void describe(KavroDecoder* d, const char* text, uint64_t word, const uint8_t* patch,
              uint32_t patch_size, uint64_t patch_address) {
  const uint32_t a = d->address_size == 8 ? 8 : 4;
  char ident[1025];
  int32_t n = 0;
  const char* p = text;
  while (is_ident(*p) && n < 1024) ident[n++] = *p++;
  ident[n] = '\0';
  if (*p != ' ' || n == 0) return;  // no blank before the type letter
  while (*p == ' ') ++p;
  const char type_letter = *p;
  if (type_letter == '\0') return;
  const char* format = p + 1;

  // word points into the patch section, where the site's address is stored: with the section at
  // 0x1000, word 0x1010 means offset 16. A word below the section wraps to a huge offset, which
  // the test rejects.
  uint64_t offset = word - patch_address;
  uint64_t site = 0;
  if (patch != nullptr && offset <= patch_size && patch_size - offset >= a)
    site = load(patch + offset, a, d->big_endian);
  auto* lp = const_cast<KavroLogPoint*>(Kavro_LookupLogPoint(d, site));
  if (lp == nullptr) return;

  int32_t type = type_of_letter(type_letter);
  if (type == 0) {
    text_message("KAVRO: BAD EGG TYPE 0x%02X\n",
                 static_cast<uint32_t>(static_cast<uint8_t>(type_letter)));
    return;
  }
  char* fmt = gen_strdup(format);
  if (d->kavro_version == 8) {
    char* f = fmt + (fmt[0] == '@' ? 1 : 0);
    // Both texts are three characters long, so the format changes in place: ":_[*]s" becomes
    // ":_<#>s". A leading @ is stepped over.
    if (std::strncmp(f, ":_[*]", 5) == 0) std::memcpy(f + 2, "<#>", 3);
  }

  uint32_t flags = KAVRO_FLAG_USER;
  uint32_t level = 0;
  const char* name = ident;
  bool hex = false;
  if (ident[0] == '_' && ident[1] == '_') {
    flags &= ~KAVRO_FLAG_USER;
    name = ident + 2;
  } else if (ident[0] == '_' && ident[1] != '\0') {
    // The letters after the first underscore are switches, up to the next single underscore:
    // "_MD_" clears the user flag and sets level 2. A double underscore is skipped, an unknown
    // letter is ignored, and of several level letters the last one counts.
    const char* q = ident + 1;
    for (;;) {
      if (q[0] == '_' && q[1] == '_') {
        q += 2;
        continue;
      }
      if (*q == '_' || *q == '\0') break;
      switch (*q) {
        case 'V':
          level = 1;
          break;
        case 'D':
          level = 2;
          break;
        case 'W':
          level = 3;
          break;
        case 'E':
          level = 4;
          break;
        case 'M':
          flags &= ~KAVRO_FLAG_USER;
          break;
        case 'U':
          flags |= KAVRO_FLAG_USER;
          break;
        case 'N':
          flags |= KAVRO_FLAG_NULL;
          break;
        case 'H':
          hex = true;
          break;
        default:
          break;
      }
      ++q;
    }
    if (*q == '_') name = q;
  }
  // The level sits above the low four bits, which Kavro_DeclareLogPoints uses for the style; level
  // 2 adds 0x20.
  flags |= level << 4;

  // The later description of a site wins.
  free_text(lp->tag);
  free_text(lp->name);
  free_text(lp->format);
  lp->tag = gen_strdup(ident);
  char* decoded = hex ? Kavro_DecodeHexName(name) : nullptr;
  lp->name = decoded != nullptr ? decoded : gen_strdup(name);
  lp->type = static_cast<uint16_t>(type);
  lp->flags = flags;
  uint32_t mode =
      type == KAVRO_TYPE_PRINT ? KAVRO_FMT_STRING | KAVRO_FMT_PERCENT : KAVRO_FMT_STRING;
  const char* shown = Kavro_CopyFormattedText(fmt, mode, nullptr);
  // lp->format owns whichever buffer the formatting returned; fmt is released only when it is not
  // that buffer.
  lp->format = shown == fmt ? fmt : shown;
  if (shown != fmt) gen_free_hook(fmt);
}

}  // namespace

void Kavro_FreeLogPoints(KavroProgram* p) {
  for (uint32_t i = 0; i < p->log_point_count; ++i) {
    free_text(p->log_points[i].tag);
    free_text(p->log_points[i].name);
    free_text(p->log_points[i].format);
  }
  gen_free_hook(p->log_points);
  p->log_points = nullptr;
  p->log_point_count = p->log_point_capacity = 0;
}

char* Kavro_DecodeHexName(const char* name) {
  size_t len = std::strlen(name);
  // The result is never longer than the name: a pair shrinks two characters to one, "_20" three to
  // one, and the other cases keep or reduce the length.
  char* out = static_cast<char*>(gen_alloc_hook(1, len + 1));
  size_t o = 0;
  const char* p = name;
  for (;;) {
    // (a) consecutive hex pairs, (b) a "00" after them is dropped.
    for (int32_t v; (v = hex_pair(p)) >= 0; p += 2) out[o++] = static_cast<char>(v);
    // The 00 ends the run of pairs, so digits after it stay literal: 410042 becomes A42, while
    // 4142 becomes AB.
    if (p[0] == '0' && p[1] == '0') p += 2;
    // (c) characters one by one.
    bool again = false;
    while (*p != '\0' && !again) {
      if (*p == '_') {
        int32_t v;
        if (p[1] == '_') {
          out[o++] = '_';
          out[o++] = '_';
          p += 2;
          again = true;
        } else if ((v = hex_pair(p + 1)) >= 0) {
          out[o++] = static_cast<char>(v);
          p += 3;
          // After an escape the outer loop starts over, so hex pairs directly behind it are
          // decoded as well: "_2041" becomes a blank and A.
          again = true;
        } else {
          out[o++] = ' ';
          ++p;
        }
      } else {
        out[o++] = *p++;
      }
    }
    if (!again) break;
  }
  out[o] = '\0';
  if (std::strcmp(out, name) == 0) {
    gen_free_hook(out);
    return nullptr;
  }
  return out;
}

void Kavro_ReadDefinition(KavroDecoder* d, const char* text, uint64_t value) {
  if (std::strncmp(text, "ERROR=", 6) == 0) {
    Kavro_NameTableFind(Kavro_NameTable(KAVRO_NAMES_ERROR), static_cast<uint32_t>(value), text + 6);
  } else if (std::strncmp(text, "INTRP=", 6) == 0) {
    Kavro_NameTableFind(Kavro_NameTable(KAVRO_NAMES_INTERRUPT), value, text + 6);
    if (Kavro_SinkFlags() & KAVRO_SINK_HISTORY) HVSParser_NameInterrupt(d, value, text + 6);
  } else if (std::strncmp(text, "KCALL=", 6) == 0) {
    Kavro_NameTableFind(Kavro_NameTable(KAVRO_NAMES_KCALL), value, text + 6);
  } else if (std::strncmp(text, "STYLE ", 6) == 0) {
    const char* eq = std::strchr(text + 6, '=');
    if (eq == nullptr || d->program == nullptr) return;
    char* name = gen_strndup(text + 6, eq - (text + 6));
    uint32_t style = eq[1] == 'S' ? 1 : eq[1] == 'C' ? 2 : eq[1] == 'L' ? 3 : 0;
    uint32_t hash = Kavro_NameHash(name);
    KavroStyle** link = &d->program->styles[hash % 1021];
    for (; *link != nullptr; link = &(*link)->next) {
      if ((*link)->hash == hash && std::strcmp((*link)->name, name) == 0) {
        // The first definition of a name stays. The message has to come before the free, as it
        // prints name.
        if ((*link)->style != style)
          text_message("KAVRO: Ignoring conflicting re-definition of style for %s\n", name);
        gen_free_hook(name);
        return;
      }
    }
    auto* s = static_cast<KavroStyle*>(gen_alloc_hook(1, sizeof(KavroStyle)));
    s->hash = hash;
    s->name = name;
    s->style = style;
    *link = s;
    ++d->program->style_count;
  }
}

void Kavro_ParseLogPoints(KavroDecoder* d, const uint8_t* aerie, uint32_t aerie_size,
                          const uint8_t* patch, uint32_t patch_size, uint64_t patch_address) {
  KavroProgram* prog = d->program;
  if (prog == nullptr || d->kavro_version < 8 || patch == nullptr) return;
  const uint32_t a = d->address_size == 8 ? 8 : 4;
  if (patch_size < a) return;
  uint64_t version = load(patch, a, d->big_endian);
  if (version == 0 || version > 3) return;
  d->patch_version = static_cast<uint8_t>(version);

  bool unsorted = false;
  uint64_t highest = 0;
  uint32_t pos = a;
  // A record is the address, two bytes of flags, one of type and one of length, then its body. pos
  // never exceeds patch_size here, so the unsigned difference cannot wrap.
  while (patch_size - pos >= a + 4) {
    uint64_t address = load(patch + pos, a, d->big_endian);
    uint16_t patch_flags = static_cast<uint16_t>(load(patch + pos + a, 2, d->big_endian));
    uint8_t patch_type = patch[pos + a + 2];
    uint32_t length = patch[pos + a + 3];
    pos += a + 4;
    uint64_t skip;
    if (patch_flags & 8) {
      if (patch_size - pos < 4) break;  // the long length lies past the section
      length = static_cast<uint32_t>(load(patch + pos, 4, d->big_endian));
      pos += 4;
      skip = length;
    } else {
      // Without the flag, length counts two-byte units, except that type 5 has no body. With a = 4
      // and a record at 4, length 3 gives a body from 12 to 18, and the next record starts at 20.
      skip = patch_type == 5 ? 0 : 2ull * length;
    }
    if (patch_type != 10) {
      KavroLogPoint* lp = append_log_point(prog);
      lp->address = address;
      lp->patch_flags = patch_flags;
      lp->patch_type = patch_type;
      lp->length = length;
      lp->type = patch_type == 1   ? KAVRO_ENTER
                 : patch_type == 2 ? KAVRO_LEAVE
                 : patch_type == 6 ? KAVRO_TYPE_PATCH_FEE
                                   : 0;
      if (address < highest) unsorted = true;
      if (address > highest) highest = address;
    }
    // Checked before the cast to 32 bits. An entry appended above stays in the table, so a last
    // record whose body is cut off still counts as a site.
    if (skip > patch_size - pos) break;
    pos = align_up(pos + static_cast<uint32_t>(skip), a);
    // Rounding up can step past the end, which would make the difference in the loop condition
    // wrap.
    if (pos > patch_size) break;
  }
  if (unsorted) {
    // Insertion sort: stable, and the table is nearly sorted.
    KavroLogPoint* v = prog->log_points;
    for (uint32_t i = 1; i < prog->log_point_count; ++i) {
      KavroLogPoint x = v[i];
      uint32_t j = i;
      for (; j > 0 && v[j - 1].address > x.address; --j) v[j] = v[j - 1];
      v[j] = x;
    }
  }

  if (aerie == nullptr) return;
  pos = 0;
  while (aerie_size - pos > a) {
    uint64_t word = load(aerie + pos, a, d->big_endian);
    const char* text = reinterpret_cast<const char*>(aerie + pos + a);
    const void* nul = std::memchr(text, 0, aerie_size - pos - a);
    if (nul == nullptr) break;  // the text runs past the section
    // For these texts the word is the number being defined, not an address in the patch section.
    if (text[0] == '_' && text[1] == ' ' && text[2] == '=') {
      Kavro_ReadDefinition(d, text + 3, word);
    } else {
      describe(d, text, word, patch, patch_size, patch_address);
    }
    // With a = 4, a text of 6 characters at 4 has its terminator at 10, so the next entry starts
    // at 12.
    uint32_t end = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - aerie) + 1;
    pos = align_up(end, a);
    if (pos >= aerie_size) break;
  }
}

void Kavro_DeclareLogPoints(KavroDecoder* d) {
  KavroProgram* prog = d->program;
  if (prog == nullptr) return;
  for (uint32_t i = 0; i < prog->log_point_count; ++i) {
    KavroLogPoint* lp = &prog->log_points[i];
    // This pass covers the whole table first, so the definitions below see the final flags. A
    // point that already has a style keeps it.
    if (prog->style_count != 0 && (lp->flags & 0xF) == 0 && lp->name != nullptr) {
      uint32_t hash = Kavro_NameHash(lp->name);
      for (KavroStyle* s = prog->styles[hash % 1021]; s != nullptr; s = s->next)
        if (s->hash == hash && std::strcmp(s->name, lp->name) == 0) lp->flags |= s->style;
    }
  }
  for (uint32_t i = 0; i < prog->log_point_count; ++i) {
    KavroLogPoint* lp = &prog->log_points[i];
    if (lp->type == KAVRO_ENTER || lp->type == KAVRO_LEAVE || lp->type == KAVRO_TYPE_PATCH_FEE)
      continue;
    const char* type_name = Kavro_TypeName(lp->type, lp->format);
    const char* constant = Kavro_ConstantText(lp);
    const bool user = (lp->flags & KAVRO_FLAG_USER) != 0;
    // The JSON form goes to the dump alone.
    uint32_t saved = Kavro_ClearSinkFlags(KAVRO_SINK_HISTORY);
    Kavro_EmitValue(d, user ? "DEFINE_USER" : "DEFINE_META", lp->address);
    Kavro_EmitString(d, "NAME", lp->name);
    Kavro_EmitString(d, "TYPE", type_name);
    if (constant != nullptr) Kavro_EmitString(d, "VALUE", constant);
    // The record is ended while the history flag is still cleared, so that the whole of it goes
    // out under the same flags.
    Kavro_EndRecord(d);
    Kavro_AssignSinkFlags(saved);
    if (user) {
      if (Kavro_SinkFlags() & KAVRO_SINK_HISTORY)
        HVSParser_DefineUserVariable(d, lp->address, lp->name, type_name, constant, lp->patch_flags,
                                     lp->flags & 0xF);
    } else if (std::strcmp(lp->name, "LOG_PAUSED") == 0) {
      prog->log_paused = 1;
    }
  }
  Kavro_EndRecord(d);
}
