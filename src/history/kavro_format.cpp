// FORMAT evaluation and argument lists. Records are read newest first, so
// data records fill the pending members after their STRUCT or CALL record,
// and a RETURN list waits for the CALL record read after it.
#include "history/kavro_format.h"

#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "base/tables/indrt.h"
#include "history/kavro_decoder.h"
#include "history/kavro_hvs_sink.h"
#include "history/kavro_text.h"

namespace {

constexpr int32_t kLabelSize = 1024;
constexpr int32_t kValueText = 4096;

void text_message(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  gen_message_hook(GEN_LEVEL_TEXT, format, ap);
  va_end(ap);
}

bool is_ident(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Bounded appends to a label buffer of kLabelSize.
void append(char* buf, int32_t size, const char* text) {
  size_t n = std::strlen(buf);
  if (n + 1 >= static_cast<size_t>(size)) return;
  size_t room = static_cast<size_t>(size) - 1 - n;
  size_t add = std::strlen(text);
  if (add > room) add = room;
  std::memcpy(buf + n, text, add);
  buf[n + add] = '\0';
}

uint64_t read_down(KavroDecoder* d, uint32_t n) {
  if (d->cursor < n) {
    d->out_of_data = true;
    return 0;
  }
  d->cursor -= n;
  uint64_t v = 0;
  const uint8_t* p = d->begin + d->cursor;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t b = p[i];
    v = d->big_endian ? (v << 8) | b : v | (b << (8 * i));
  }
  return v;
}

void push(KavroDecoder* d, KavroArg* a) {
  if (d->arg_stack_count == d->arg_stack_capacity) {
    d->arg_stack_capacity += 20;
    d->arg_stack = static_cast<KavroArg**>(
        gen_realloc_array(d->arg_stack, d->arg_stack_capacity, sizeof(KavroArg*)));
  }
  d->arg_stack[d->arg_stack_count++] = a;
}

void release(KavroDecoder* d, KavroArg* a) {
  gen_free_hook(a->name);
  gen_free_hook(a->text);
  std::memset(a, 0, sizeof *a);
  a->next = d->free_args;
  d->free_args = a;
}

bool is_header(const KavroArg* a, int32_t code) {
  return (a->flags & KAVRO_ARG_HEADER) != 0 && a->code == code;
}

// "_" followed by a number: an unlabelled item; its number or -1.
int32_t slot_number(const char* name) {
  if (name == nullptr || name[0] != '_' || name[1] < '0' || name[1] > '9') return -1;
  int64_t n = 0;
  for (const char* p = name + 1; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    n = n * 10 + (*p - '0');
    if (n > 1000000) return 1000000;
  }
  return static_cast<int32_t>(n);
}

KavroArg* member(KavroDecoder* d, const char* label, uint32_t extra, int32_t code) {
  KavroArg* a = Kavro_NextArg(d, label, d->log_point->flags | d->value_flags | extra);
  a->code = code;
  return a;
}

}  // namespace

uint32_t Kavro_NameHash(const char* text) {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
    h = *p ^ ((h << 7) | (h >> 25));
  return h;
}

KavroArg* Kavro_NextArg(KavroDecoder* d, const char* name, uint32_t flags) {
  KavroArg* a = d->free_args;
  if (a != nullptr) {
    d->free_args = a->next;
  } else {
    a = static_cast<KavroArg*>(gen_alloc_hook(1, sizeof(KavroArg)));
  }
  std::memset(a, 0, sizeof *a);
  a->name = name != nullptr ? gen_strdup(name) : nullptr;
  a->flags = flags;
  a->log_point = d->log_point;
  if (d->args_tail != nullptr)
    d->args_tail->next = a;
  else
    d->args_head = a;
  d->args_tail = a;
  if (flags & 0xF0000) push(d, a);
  return a;
}

void Kavro_FreeArgs(KavroDecoder* d) {
  for (KavroArg* a = d->args_head; a != nullptr;) {
    KavroArg* next = a->next;
    gen_free_hook(a->name);
    gen_free_hook(a->text);
    gen_free_hook(a);
    a = next;
  }
  for (KavroArg* a = d->free_args; a != nullptr;) {
    KavroArg* next = a->next;
    gen_free_hook(a);
    a = next;
  }
  gen_free_hook(d->arg_stack);
  d->args_head = d->args_tail = d->free_args = nullptr;
  d->arg_stack = nullptr;
  d->arg_stack_count = d->arg_stack_capacity = 0;
}

void Kavro_ParseFormat(KavroDecoder* d, const char* format, const char* default_name) {
  if (format == nullptr) format = "";
  if (default_name == nullptr) default_name = "";
  KavroArg* header = Kavro_NextArg(d, nullptr, KAVRO_ARG_HEADER);
  header->code = d->code;
  const bool force = (d->log_point->type & 0x2000) != 0;
  const char* p = format;
  const char* error = nullptr;
  int32_t unlabelled = 0;
  bool after_result = false;
  char label[kLabelSize];
  char value_text[kValueText];
  while (*p != '\0' && !d->out_of_data) {
    d->value_flags = 0;
    label[0] = '\0';
    uint32_t extra = 0;
    bool labelled = false;
    if (*p == ')') {
      append(label, sizeof label, ")");
      after_result = true;
      labelled = true;
      ++p;
      if (*p == '\0') break;
    } else if (*p == '"') {
      int32_t n = 0;
      for (++p; *p != '\0' && *p != '"'; ++p)
        if (n < kLabelSize - 1) label[n++] = *p;
      label[n] = '\0';
      if (*p == '"') ++p;
      labelled = true;
    } else {
      int32_t n = 0;
      for (; is_ident(*p); ++p)
        if (n < kLabelSize - 1) label[n++] = *p;
      label[n] = '\0';
      labelled = n > 0;
      if (std::strcmp(label, "_") == 0) {
        label[0] = '\0';
        append(label, sizeof label, default_name);
      }
    }
    bool composite = false;
    if (*p == '<') {
      composite = true;
      if (label[0] != '\0') append(label, sizeof label, " ");
      ++p;
      while (*p != '\0' && *p != '>' && !d->out_of_data) {
        if (std::strncmp(p, "(cpu)", 5) == 0) {
          p = Kavro_FormatValue(d, value_text, sizeof value_text,
                                static_cast<uint64_t>(static_cast<int64_t>(d->cpu)), p + 5, true);
          append(label, sizeof label, value_text);
        } else if (std::strncmp(p, "(signal)", 8) == 0) {
          append(label, sizeof label, default_name);
          p += 8;
        } else if (std::strchr("?#&+-*", *p) != nullptr) {
          uint64_t v;
          if (*p == '?' || *p == '#')
            v = read_down(d, 4);
          else if (*p == '&' || *p == '+')
            v = read_down(d, 8);
          else if (*p == '-')
            v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(read_down(d, 4))));
          else
            v = read_down(d, d->address_size == 8 ? 8 : 4);
          p = Kavro_FormatValue(d, value_text, sizeof value_text, v, p, true);
          append(label, sizeof label, value_text);
        } else {
          if (*p == '$') extra |= KAVRO_ARG_NAME_PENDING;
          char c[2] = {*p, '\0'};
          append(label, sizeof label, c);
          ++p;
        }
      }
      if (*p == '>') ++p;
    }
    if (d->out_of_data) break;
    if (!labelled && !composite && !after_result)
      gen_snprintf(label, sizeof label, "_%d", unlabelled++);
    const char* name = label[0] != '\0' ? label : nullptr;
    const char* item = p;
    switch (*p) {
      case '#':
      case '?':
      case '&':
      case '+':
      case '-':
      case '*': {
        char letter = *p;
        uint64_t v;
        int32_t code;
        if (letter == '#' || letter == '?')
          v = read_down(d, 4);
        else if (letter == '&' || letter == '+')
          v = read_down(d, 8);
        else if (letter == '-')
          v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(read_down(d, 4))));
        else
          v = read_down(d, d->address_size == 8 ? 8 : 4);
        if (d->out_of_data) break;
        code = letter == '?'                      ? KAVRO_TYPE_BOOLEAN
               : letter == '*'                    ? KAVRO_TYPE_POINTER
               : (letter == '+' || letter == '-') ? KAVRO_TYPE_INTEGER
                                                  : KAVRO_TYPE_UINT64;
        value_text[0] = '\0';
        if (letter == '#' || letter == '&' || letter == '*') {
          p = Kavro_FormatValue(d, value_text, sizeof value_text, v, p, force);
          if (p == item) ++p;
        } else {
          ++p;
        }
        KavroArg* a = member(d, name, extra, code);
        a->value = code == KAVRO_TYPE_BOOLEAN ? (v != 0) : v;
        if (value_text[0] != '\0') {
          a->code = KAVRO_ARG_ENUMERATED;
          a->text = gen_strdup(value_text);
        }
        break;
      }
      case '$':
        ++p;
        member(d, name, extra | KAVRO_ARG_DATA_PENDING, KAVRO_TYPE_STRING);
        break;
      case '=': {
        ++p;
        const char* end = nullptr;
        auto ends_item = [](const char* q) {
          return *q == ',' || *q == '\0' || *q == ')' || *q == ' ';
        };
        if (std::strncmp(p, "true", 4) == 0 && ends_item(p + 4)) {
          member(d, name, extra, KAVRO_TYPE_BOOLEAN)->value = 1;
          p += 4;
        } else if (std::strncmp(p, "false", 5) == 0 && ends_item(p + 5)) {
          member(d, name, extra, KAVRO_TYPE_BOOLEAN)->value = 0;
          p += 5;
        } else if (std::strncmp(p, "null", 4) == 0 && ends_item(p + 4)) {
          member(d, name, extra | KAVRO_FLAG_NULL, KAVRO_TYPE_UINT64);
          p += 4;
        } else if (*p == '"' || *p == '\'') {
          char quote = *p++;
          char text[4096];
          int32_t n = 0;
          for (; *p != '\0' && *p != quote; ++p)
            if (n < 4095) text[n++] = *p;
          text[n] = '\0';
          if (*p == quote) ++p;
          member(d, name, extra, KAVRO_TYPE_STRING)->text = gen_strdup(text);
        } else {
          int64_t v = 0;
          end = INDRT_ParseInt(p, &v);
          if (end == nullptr || end == p) {
            error = "ILLEGAL ASSIGNMENT STATEMENT";
            break;
          }
          KavroArg* a = member(d, name, extra, KAVRO_ARG_ENUMERATED);
          a->value = static_cast<uint64_t>(v);
          a->text = gen_strndup(p, end - p);
          p = end;
          if (*p == '|') {
            const char* id = ++p;
            while (is_ident(*p)) ++p;
            if (p == id) {
              error = "IDENTIFIER MUST FOLLOW '|'";
              break;
            }
            gen_free_hook(a->text);
            a->text = gen_strndup(id, p - id);
          }
        }
        while (*p == ' ') ++p;
        break;
      }
      case '[': {
        ++p;
        uint32_t mode;
        switch (*p) {
          case '#':
          case '-':
            mode = 644;
            break;
          case '&':
          case '+':
            mode = 648;
            break;
          case '*':
            mode = 640 + (d->address_size == 8 ? 8u : 4u);
            break;
          case '?':
            mode = 641;
            break;
          case ']':
            mode = 129;
            break;
          default:
            mode = 0;
            break;
        }
        if (mode == 0) {
          error = "ILLEGAL ARRAY TYPE";
          break;
        }
        if (!d->big_endian) mode |= 0x40;
        const char* close = std::strchr(p, ']');
        if (close == nullptr) close = p + std::strlen(p);
        KavroArg* a = member(d, name, extra | KAVRO_ARG_DATA_PENDING, KAVRO_TYPE_BLOB);
        a->value = mode;
        a->text = gen_strndup(p, close - p);
        p = *close == ']' ? close + 1 : close;
        break;
      }
      default:
        error = "MISSING TYPE OR VALUE SPECIFICIER";
        break;
    }
    if (error != nullptr || d->out_of_data) break;
    if (*p == ',') {
      ++p;
    } else if (*p != ')' && *p != '\0') {
      error = "EXPECTING ',' or ')' AT END OF FORMATTING ITEM";
      break;
    }
  }
  d->format_error = error;
  if (error != nullptr || d->cursor != d->mark) {
    int64_t pos = error != nullptr ? p - format : 9999;
    text_message("\n");
    text_message("KAVRO: FORMAT STRING  : %s\n", format);
    if (pos >= 0 && pos < 80) {
      char caret[128];
      gen_snprintf(caret, sizeof caret, "KAVRO:%*s^\n", static_cast<int32_t>(18 + pos), "");
      text_message("%s", caret);
    }
    if (error != nullptr) text_message("KAVRO: FORMAT ERROR   : %s\n", error);
    if (d->pc != 0) text_message("KAVRO: PROGRAM COUNTER: 0x%I64x\n", d->pc);
    if (d->cursor > d->mark)
      text_message("KAVRO: FORMAT ERROR   : RECORD INCLUDES MORE DATA THAN EXPECTED\n");
    else if (d->cursor < d->mark)
      text_message("KAVRO: FORMAT ERROR   : RECORD INCLUDES LESS DATA THAN EXPECTED\n");
    d->cursor = d->mark;
  }
}

void Kavro_FillPendingArg(KavroDecoder* d, uint32_t extra_mode) {
  const bool has_payload = (d->descriptor & 3) == 3 && d->payload != nullptr;
  if (d->arg_stack_count == 0) {
    if (has_payload) Kavro_FormatPayload(d, KAVRO_FMT_STRING, nullptr);
    d->cursor = d->mark;
    return;
  }
  KavroArg* top = d->arg_stack[d->arg_stack_count - 1];
  const char* text = "";
  if (has_payload) {
    if (top->code == KAVRO_TYPE_BLOB && (top->flags & KAVRO_ARG_DATA_PENDING)) {
      text = Kavro_FormatPayload(d, static_cast<uint32_t>(top->value) | extra_mode, top->text);
      gen_free_hook(top->text);
      top->text = nullptr;
      top->value = 0;
    } else {
      text = Kavro_FormatPayload(d, KAVRO_FMT_STRING | extra_mode, nullptr);
    }
  }
  d->cursor = d->mark;
  if (top->flags & KAVRO_ARG_DATA_PENDING) {
    gen_free_hook(top->text);
    top->text = gen_strdup(text);
    top->flags &= ~KAVRO_ARG_DATA_PENDING;
  } else if ((top->flags & KAVRO_ARG_NAME_PENDING) && top->name != nullptr) {
    char* last = std::strrchr(top->name, '$');
    if (last != nullptr) {
      int32_t places = 0;
      for (const char* q = top->name; *q != '\0'; ++q) places += *q == '$';
      *last = '\0';
      char* name = gen_asprintf_varargs("%s%s%s", top->name, text, last + 1);
      gen_free_hook(top->name);
      top->name = name;
      if (places <= 1) top->flags &= ~KAVRO_ARG_NAME_PENDING;
    } else {
      top->flags &= ~KAVRO_ARG_NAME_PENDING;
    }
  }
  if ((top->flags & 0xF0000) == 0) --d->arg_stack_count;
}

void Kavro_CloseArgList(KavroDecoder* d) {
  if (d->arg_stack_count == 0) return;
  KavroArg* top = d->arg_stack[d->arg_stack_count - 1];
  if ((top->flags & 0x70000) != 0 || is_header(top, KAVRO_TYPE_RETURN)) return;
  KavroArg* header = top;
  if (is_header(top, KAVRO_TYPE_CALL) && d->arg_stack_count > 1) {
    KavroArg* below = d->arg_stack[d->arg_stack_count - 2];
    if (!is_header(below, KAVRO_TYPE_RETURN)) return;
    --d->arg_stack_count;
    header = below;
  }
  // The header and every later node form the closed list.
  KavroArg* before = nullptr;
  for (KavroArg* a = d->args_head; a != nullptr && a != header; a = a->next) before = a;
  if (before != nullptr)
    before->next = nullptr;
  else
    d->args_head = nullptr;
  d->args_tail = before;
  --d->arg_stack_count;
  Kavro_EmitArgList(d, header);
}

void Kavro_QuoteText(char* out, int32_t size, const char* text) {
  if (size <= 0) return;
  out[0] = '\0';
  if (text == nullptr) text = "<<MISSING>>";
  char buf[32 * 4 + 8];
  int32_t n = 0;
  int32_t count = 0;
  buf[n++] = '"';
  const char* p = text;
  while (*p != '\0' && count < 32) {
    if (p[0] == '\\' && p[1] == '\\') {
      buf[n++] = '\\';
      buf[n++] = '\\';
      p += 2;
    } else if (p[0] == '\\' && p[1] == 'u' && p[2] == '0' && p[3] == '0' && p[4] != '\0' &&
               p[5] != '\0') {
      // Only the two digits are the escape's: the reader's position after
      // them also passes the white space that follows.
      uint32_t v = 0;
      if (INDRT_ParseHexN(p + 4, 2, &v) == nullptr) {
        buf[n++] = *p++;
      } else {
        p += 6;
        bool octal_next = *p >= '0' && *p <= '7';
        char digits[8];
        gen_snprintf(digits, sizeof digits, octal_next ? "%03o" : "%o", v);
        buf[n++] = '\\';
        for (const char* q = digits; *q != '\0'; ++q) buf[n++] = *q;
      }
    } else {
      buf[n++] = *p++;
    }
    ++count;
  }
  buf[n++] = '"';
  if (*p != '\0') {
    std::memcpy(buf + n, "...", 3);
    n += 3;
  }
  buf[n] = '\0';
  gen_snprintf(out, static_cast<size_t>(size), "%s", buf);
}

void Kavro_EmitArgList(KavroDecoder* d, KavroArg* header) {
  KavroArg* call = nullptr;
  KavroArg* ret = nullptr;
  for (KavroArg* a = header; a != nullptr; a = a->next) {
    if (call == nullptr && is_header(a, KAVRO_TYPE_CALL)) call = a;
    if (ret == nullptr && is_header(a, KAVRO_TYPE_RETURN)) ret = a;
  }
  const bool call_form = call != nullptr || ret != nullptr;
  if (call_form) d->log_point = call != nullptr ? call->log_point : ret->log_point;

  KavroArg* list = header;
  if (header == ret && call != nullptr) {
    // Calls are written before their results: put the call's header and
    // arguments, by number, in front.
    KavroArg* slots[32] = {};
    KavroArg* others = nullptr;
    KavroArg** others_tail = &others;
    for (KavroArg* a = header; a != nullptr;) {
      KavroArg* next = a->next;
      a->next = nullptr;
      if (a->code & 0x2000) {
        // headers are relinked below
      } else {
        int32_t n = slot_number(a->name);
        if (n >= 0 && n <= 31 && slots[n] == nullptr) {
          slots[n] = a;
        } else if (n >= 0) {
          release(d, a);
        } else {
          *others_tail = a;
          others_tail = &a->next;
        }
      }
      a = next;
    }
    KavroArg** tail = &list;
    *tail = call;
    tail = &call->next;
    *tail = ret;
    tail = &ret->next;
    for (KavroArg* s : slots) {
      if (s == nullptr) continue;
      *tail = s;
      tail = &s->next;
    }
    *tail = others;
  }

  char label[kValueText];
  label[0] = '\0';
  bool result_seen = false;
  int32_t members = 0;
  for (KavroArg* a = list; a != nullptr; a = a->next) {
    const KavroLogPoint* lp = a->log_point != nullptr ? a->log_point : Kavro_EmptyLogPoint();
    d->pc = lp->address;
    d->tag = lp->tag != nullptr ? lp->tag : "";
    d->value_flags = a->flags;
    if ((a->flags & KAVRO_FLAG_HIDDEN) || is_header(a, KAVRO_TYPE_RETURN) ||
        is_header(a, KAVRO_TYPE_STRUCT))
      continue;
    const bool header_node = (a->flags & KAVRO_ARG_HEADER) != 0;
    const char* name = a->name != nullptr ? a->name : lp->name;
    if (slot_number(name) >= 0) name = nullptr;
    if (name != nullptr && std::strcmp(name, ")") == 0) {
      append(label, sizeof label, (a->flags & KAVRO_FLAG_ERRNO) ? ") = -1 " : ") = ");
      result_seen = true;
    } else if (a->flags & KAVRO_FLAG_ERRNO) {
      size_t n = std::strlen(label);
      if (members > 0 && n > 0 && label[n - 1] != ' ') append(label, sizeof label, " ");
    } else if (header_node && a->code == KAVRO_TYPE_CALL) {
      append(label, sizeof label, lp->function_name != nullptr ? lp->function_name : "Unknown");
      append(label, sizeof label, "(");
    } else if (name != nullptr) {
      if (members > 0) append(label, sizeof label, ", ");
      append(label, sizeof label, name);
      append(label, sizeof label, "=");
    } else if (members > 0) {
      append(label, sizeof label, ",");
    }
    if (!header_node) ++members;
    const bool user = (a->flags & KAVRO_FLAG_USER) != 0;
    // A numbered member has no name of its own in the text; its value is
    // still the log point's, not that of one nameless variable shared by
    // every log point.
    const char* emit_name = name != nullptr ? name : (lp->name != nullptr ? lp->name : "");
    if (a->flags & KAVRO_FLAG_NULL) {
      append(label, sizeof label, "null");
      if (user)
        Kavro_EmitUserNull(d, emit_name);
      else
        Kavro_EmitNull(d, emit_name);
      continue;
    }
    if (!call_form && !header_node) {
      const bool emits = (a->code >= 4096 && a->code <= 4099) || a->code == 4104 || a->code == 4105;
      if (user && emits && (Kavro_SinkFlags() & KAVRO_SINK_HISTORY)) {
        if (d->variable_names == nullptr)
          d->variable_names =
              static_cast<KavroNameTable*>(gen_alloc_hook(1, sizeof(KavroNameTable)));
        uint32_t before = d->variable_names->count;
        Kavro_NameTableFind(d->variable_names, Kavro_NameHash(emit_name), emit_name);
        if (d->variable_names->count != before)
          HVSParser_DefineUserVariable(d, lp->address, emit_name, Kavro_TypeName(a->code, nullptr),
                                       nullptr, lp->patch_flags, lp->flags & 0xF);
      }
      switch (a->code) {
        case KAVRO_TYPE_UINT64:
        case KAVRO_TYPE_INTEGER:
        case KAVRO_TYPE_POINTER:
          if (user)
            Kavro_EmitUserValue(d, emit_name, a->value);
          else
            Kavro_EmitValue(d, emit_name, a->value);
          break;
        case KAVRO_TYPE_STRING: {
          const char* t = a->text != nullptr ? a->text : lp->format;
          if (user)
            Kavro_EmitUserString(d, emit_name, t, a->text == nullptr ? lp : nullptr);
          else
            Kavro_EmitString(d, emit_name, t);
          break;
        }
        case KAVRO_TYPE_BOOLEAN:
          if (user)
            Kavro_EmitUserBoolean(d, emit_name, a->value != 0);
          else
            Kavro_EmitBoolean(d, emit_name, a->value != 0);
          break;
        case KAVRO_ARG_ENUMERATED:
          if (user)
            Kavro_EmitUserEnumerated(d, emit_name, a->value, a->text);
          else
            Kavro_EmitEnumerated(d, emit_name, a->value, a->text);
          break;
        default:
          break;
      }
    }
    char value[64];
    switch (a->code) {
      case KAVRO_TYPE_UINT64:
      case KAVRO_TYPE_POINTER:
        gen_snprintf(value, sizeof value, "%I64u", a->value);
        append(label, sizeof label, value);
        break;
      case KAVRO_TYPE_INTEGER:
        gen_snprintf(value, sizeof value, "%I64d", static_cast<int64_t>(a->value));
        append(label, sizeof label, value);
        break;
      case KAVRO_TYPE_STRING: {
        char quoted[160];
        Kavro_QuoteText(quoted, sizeof quoted, a->text);
        append(label, sizeof label, quoted);
        break;
      }
      case KAVRO_TYPE_BOOLEAN:
        append(label, sizeof label, a->value != 0 ? "true" : "false");
        break;
      case KAVRO_ARG_ENUMERATED:
        append(label, sizeof label, a->text != nullptr ? a->text : "");
        break;
      case KAVRO_TYPE_BLOB: {
        char quoted[160];
        Kavro_QuoteText(quoted, sizeof quoted, a->text);
        // Without the quotes.
        size_t n = std::strlen(quoted);
        char* close = std::strrchr(quoted, '"');
        if (close != nullptr && n >= 2) {
          std::memmove(close, close + 1, std::strlen(close + 1) + 1);
          append(label, sizeof label, quoted + 1);
        }
        break;
      }
      case KAVRO_TYPE_CALL:
        break;
      default:
        gen_snprintf(value, sizeof value, "<<BAD ARG TYPE %x>>", static_cast<uint32_t>(a->code));
        append(label, sizeof label, value);
        break;
    }
  }
  for (KavroArg* a = list; a != nullptr;) {
    KavroArg* next = a->next;
    release(d, a);
    a = next;
  }
  if (call_form) {
    if (!result_seen) append(label, sizeof label, ")");
    Kavro_EmitEnter(d, label);
  }
  Kavro_EndRecord(d);
}
