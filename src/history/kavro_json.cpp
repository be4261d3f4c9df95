// The JSON-lines dump of decoded KAVRO records. Each decoder buffers its own
// lines and writes them in pieces of up to 28 KiB.
#include "history/kavro_json.h"

#include <cstring>

#include "base/files/genfile.h"
#include "base/files/genfile64.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "history/kavro_decoder.h"
#include "platform/plat_rawfile.h"

namespace {

// Turns decoded values into JSON text in the decoder's buffer and writes it to one output shared
// by all decoders. A decoder's json_state drives the punctuation: 0 before the first record, 1
// between records, 2 inside a record, 3 inside its USER object. A writer calls a key function,
// which opens the record or adds the separator, then puts the value; KavroJson_EndRecord closes
// what is open. Kavro_JsonFinish must run before the output changes, since buffered text goes to
// whichever output is open at the flush.
int g_fd = 0;  // 0 none, 1 the standard output
// Starts at the highest value so that the first record, whatever its time, is not reported as out
// of order.
uint64_t g_previous_time = ~0ull;

void put_raw(KavroDecoder* d, const char* text, size_t n) {
  if (d->json_buffer == nullptr) Kavro_JsonBegin(d);
  for (size_t i = 0; i < n; ++i) {
    // The test runs before each byte, so a text of any length fits: the position never passes
    // 28672 in the 32768-byte buffer.
    if (d->json_position >= KAVRO_JSON_FLUSH_LIMIT) Kavro_JsonFlush(d);
    d->json_buffer[d->json_position++] = text[i];
  }
}

void put(KavroDecoder* d, const char* text) { put_raw(d, text, std::strlen(text)); }

void put_number(KavroDecoder* d, uint64_t value) {
  char text[32];
  gen_snprintf(text, sizeof text, "%I64u", value);
  put(d, text);
}

// The record header and the separator in front of the next member.
void key(KavroDecoder* d, const char* name, bool hide_pc) {
  switch (d->json_state) {
    case 0:
    case 1:
      put(d, d->json_state == 0 ? "{" : "\n{");
      if (d->time != 0) {
        // Times are expected to fall or stay equal from record to record. After 500, a record at
        // 700 gets ERROR_TS 500 in front of its TS 700, and 700 becomes the new reference.
        if (d->time > g_previous_time) {
          put(d, "\"ERROR_TS\":");
          put_number(d, g_previous_time);
          put(d, ",");
        }
        g_previous_time = d->time;
        put(d, "\"TS\":");
        put_number(d, d->time);
        put(d, ",");
      }
      if (d->pc != 0 && !hide_pc) {
        put(d, "\"PC\":");
        put_number(d, d->pc);
        put(d, ",");
      }
      d->json_state = 2;
      break;
    case 2:
      put(d, ",");
      break;
    default:
      // State 3: a plain member after user members first closes the USER object, so {"USER":{"x":1
      // goes on as {"USER":{"x":1},"A": and the record stays open.
      put(d, "},");
      d->json_state = 2;
      break;
  }
  if (name != nullptr) {
    put(d, "\"");
    Kavro_JsonPutText(d, name);
    put(d, "\":");
  }
}

void quoted(KavroDecoder* d, const char* text) {
  put(d, "\"");
  Kavro_JsonPutText(d, text != nullptr ? text : "");
  put(d, "\"");
}

}  // namespace

void Kavro_SetJsonOutput(const char* path) {
  if (path != nullptr) {
    Kavro_SetSinkFlags(KAVRO_SINK_JSON);
    Kavro_JsonOpen(path);
  } else {
    Kavro_ClearSinkFlags(KAVRO_SINK_JSON);
    Kavro_JsonOpen(nullptr);
  }
}

void Kavro_JsonOpen(const char* path) {
  if (g_fd > 1) plat::close_fd(g_fd);
  g_fd = 0;
  g_previous_time = ~0ull;  // a new output has no previous record
  if (path == nullptr) return;
  if (std::strcmp(path, "stdout") == 0) {
    g_fd = 1;
    return;
  }
  int fd = gen_open64(path, GEN_O_WRONLY | GEN_O_CREAT | GEN_O_TRUNC, 0666);
  // Descriptors 0 and 1 are refused because 0 stands for no output here and 1 for the standard
  // output; a failed open ends as 0 too.
  g_fd = fd > 1 ? fd : 0;
}

void Kavro_JsonBegin(KavroDecoder* d) {
  if (d->json_buffer == nullptr)
    d->json_buffer = static_cast<char*>(gen_alloc_hook(1, KAVRO_JSON_BUFFER_SIZE));
  d->json_position = 0;
}

void Kavro_JsonFlush(KavroDecoder* d) {
  // Without an output the text is dropped, yet the position still goes back to 0 so that put_raw
  // can go on.
  if (g_fd != 0 && d->json_position > 0) gen_write(g_fd, d->json_buffer, d->json_position);
  d->json_position = 0;
}

void Kavro_JsonFinish(KavroDecoder* d) {
  if (d->json_buffer == nullptr) return;
  KavroJson_EndRecord(d);
  Kavro_JsonFlush(d);
  // Records are separated by a newline in front of the next one, so the last line gets its newline
  // here, written directly because the buffer is already flushed.
  if (d->json_state != 0 && g_fd != 0) gen_write(g_fd, "\n", 1);
  d->json_state = 0;
}

void Kavro_JsonKey(KavroDecoder* d, const char* name) { key(d, name, false); }

void Kavro_JsonUserKey(KavroDecoder* d, const char* name) {
  switch (d->json_state) {
    case 0:
    case 1:
      key(d, "USER", false);
      put(d, "{");
      break;
    case 2:
      put(d, ",\"USER\":{");
      break;
    default:
      put(d, ",");
      break;
  }
  d->json_state = 3;
  put(d, "\"");
  Kavro_JsonPutText(d, name);
  put(d, "\":");
}

void Kavro_JsonPutText(KavroDecoder* d, const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    char piece[8];
    if (*p == '"' || *p == '\\') {
      piece[0] = '\\';
      piece[1] = static_cast<char>(*p);
      piece[2] = '\0';
    } else if (*p < 0x20 || *p >= 0x7F) {
      gen_snprintf(piece, sizeof piece, "\\u%04x", static_cast<uint32_t>(*p));
    } else {
      piece[0] = static_cast<char>(*p);
      piece[1] = '\0';
    }
    put(d, piece);
  }
}

void KavroJson_Number(KavroDecoder* d, const char* name, uint64_t value) {
  Kavro_JsonKey(d, name);
  put_number(d, value);
}

void KavroJson_Text(KavroDecoder* d, const char* name, const char* text) {
  Kavro_JsonKey(d, name);
  quoted(d, text);
}

void KavroJson_Boolean(KavroDecoder* d, const char* name, bool flag) {
  Kavro_JsonKey(d, name);
  put(d, flag ? "true" : "false");
}

void KavroJson_Null(KavroDecoder* d, const char* name) {
  Kavro_JsonKey(d, name);
  put(d, "null");
}

void KavroJson_UserNumber(KavroDecoder* d, const char* name, uint64_t value) {
  Kavro_JsonUserKey(d, name);
  put_number(d, value);
}

void KavroJson_UserText(KavroDecoder* d, const char* name, const char* text) {
  Kavro_JsonUserKey(d, name);
  quoted(d, text);
}

void KavroJson_UserBoolean(KavroDecoder* d, const char* name, bool flag) {
  Kavro_JsonUserKey(d, name);
  put(d, flag ? "true" : "false");
}

void KavroJson_UserNull(KavroDecoder* d, const char* name) {
  Kavro_JsonUserKey(d, name);
  put(d, "null");
}

void KavroJson_Enter(KavroDecoder* d, uint64_t address, const char* label) {
  key(d, "ENTER", true);
  put_number(d, address);
  if (label != nullptr) KavroJson_Text(d, "LABEL", label);
}

void KavroJson_Leave(KavroDecoder* d, uint64_t address) {
  key(d, "LEAVE", true);
  put_number(d, address);
}

void KavroJson_EndRecord(KavroDecoder* d) {
  if (d->json_state == 2) put(d, "}");
  if (d->json_state == 3) put(d, "}}");
  if (d->json_state >= 2) d->json_state = 1;
  if (d->json_position > KAVRO_JSON_FLUSH_LIMIT) Kavro_JsonFlush(d);
}
