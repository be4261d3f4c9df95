// A stand-in for the IDE's history-writer library "64_hvs_write.so", so the
// program's history output runs and can be checked on this machine. It takes
// the entry points and arguments the program uses, keeps an interning string
// table and writes "output.hvs" in the format of docs/hvs_standin_format.md
// plus a readable "output.hvs.txt". With the option "StandinDigest" it keeps
// only counts and a hash of the entries (for benchmarks). A file it cannot
// write (or a link planted under its name) is reported through the
// program's message callback at error level, and nothing more goes to that
// file.
//
// Build-time variants for the loader tests: HVS_STANDIN_VERSION,
// HVS_STANDIN_OPTION_COUNT, HVS_STANDIN_NO_CAPABILITY, HVS_STANDIN_NO_FLUSH,
// HVS_STANDIN_INIT_FAILS, HVS_STANDIN_NO_GETVERSION, HVS_STANDIN_NULL_OPTIONS,
// HVS_STANDIN_BAD_CAPABILITY, HVS_STANDIN_ESCAPES.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "history/hvs_tables.h"

#ifndef HVS_STANDIN_VERSION
#define HVS_STANDIN_VERSION 11
#endif
#ifndef HVS_STANDIN_OPTION_COUNT
#define HVS_STANDIN_OPTION_COUNT 63
#endif

namespace {

constexpr uint32_t kEntrySize = 80;
// Limits the name search in HVSWrite_SetOption to the size of g_options. A build with a count of
// 63 matches only the first 63 names, and one with 100 still stops at 89.
constexpr int32_t kOwnOptions = HVS_STANDIN_OPTION_COUNT < 89 ? HVS_STANDIN_OPTION_COUNT : 89;

// One byte per option: filled from the defaults by HVSWrite_Initialize, changed by
// HVSWrite_SetOption, and handed out by address, so a caller holding the pointer sees later
// changes.
uint8_t g_options[89];
bool g_digest = false;
// Kept as text because HVSWrite_GetCapability returns a pointer into it. Setting
// StandinMaxEntryType again can invalidate a pointer given out earlier.
std::string g_max_entry_type = "30";
std::string g_path;
bool g_open = false;
// The program's message callback, the library's only way to report.
void (*g_message)(uint32_t, const char*, va_list) = nullptr;
// A write of the open file failed: nothing more is written to it.
bool g_write_failed = false;

// Calls as recorded, in order: kind letter and payload.
struct Call {
  char kind;  // 'S' option, 'P' open, 'D' data, 'F' flush, 'C' close
  // For an option, a is its name and b its value; for an open, a is the path. has_b tells a null
  // value from an empty one.
  std::string a, b;
  bool has_b = false;
  std::vector<uint8_t> entries;
};
// Nothing reaches the disk while calls come in: they collect here and write_outputs replays them
// when the file is closed.
std::vector<Call> g_calls;
uint64_t g_entry_count = 0;
uint64_t g_entry_hash = 1469598103934665603ull;  // FNV-1a over entry bytes

// The row at position i of g_strings has index i + 1 in the upper bits of its handle, so rows must
// never be reordered or removed while a file is open.
struct StringRow {
  std::string text;
  uint8_t flag;
  uint64_t handle;
};
std::vector<StringRow> g_strings;
// Keyed by text alone: a string interned again with another flag gets its first handle back, with
// the first flag.
std::map<std::string, uint64_t> g_string_index;
std::map<std::pair<uint64_t, uint64_t>, uint64_t> g_transform;

// Digits are put in front, lowest first, so 0x2a adds "a" and then "2". The loop body runs at
// least once, which makes zero print as "0x0".
std::string hex(uint64_t v) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  do {
    s.insert(s.begin(), d[v & 15]);
    v >>= 4;
  } while (v != 0);
  return "0x" + s;
}

std::string dec(uint64_t v) { return std::to_string(v); }

// Reads a little-endian number of up to 8 bytes, starting from its highest byte. Bytes 34 12 (hex)
// with width 2 give 0x1234. Going byte by byte means the offset needs no alignment.
uint64_t get(const uint8_t* e, int off, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | e[off + i];
  return v;
}

// Shifts rather than a memory copy keep the file little-endian whatever the host's byte order.
void put32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}
void put64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}
void put_text(std::string* out, const std::string& s) {
  put32(out, static_cast<uint32_t>(s.size()));
  out->append(s);
}

// Turns a handle back into its text. Bit 0 marks a null string, and the bits from 8 up hold the
// index counted from 1: 0x302 has index 3 and reads g_strings[2]. Index 0 or one past the table
// prints as "?" and the handle, so a bad entry shows up in the text instead of reading out of
// bounds.
std::string quoted(uint64_t handle) {
  if (handle & 1) return "none";
  uint64_t index = handle >> 8;
  if (index == 0 || index > g_strings.size()) return "?" + hex(handle);
  return "\"" + g_strings[index - 1].text + "\"";
}

// Field kinds of the readable form.
enum Kind { U, X, H, P };  // decimal, hex, string handle, packed handle
// Offsets count from the start of the entry, so the first field after the common header is at 16.
// Width is in bytes; entry_line doesn't use it for kind P, which has a fixed layout.
struct Field {
  int off;
  int width;
  const char* name;
  Kind kind;
};

// The named fields of each entry type, in offset order.
std::vector<Field> fields_of(uint32_t type) {
  switch (type) {
    case 0:
      return {{16, 8, "frequency", U},
              {24, 8, "seconds", U},
              {32, 8, "fraction", X},
              {48, 8, "timestamp", U},
              {72, 8, "subtick_shift", U}};
    case 1:
      return {{16, 8, "entity", U},     {24, 8, "aid", X},           {32, 8, "name", H},
              {40, 8, "executable", H}, {48, 8, "encapsulation", X}, {56, 1, "rewindor", U}};
    case 2:
      return {{16, 8, "core", U}, {24, 8, "name", H}, {32, 1, "flag", U}};
    case 3:
      return {{16, 8, "variable", X},   {24, 8, "owner", U},    {32, 1, "format", U},
              {40, 8, "name", H},       {48, 2, "var_type", U}, {56, 8, "one", U},
              {64, 1, "log_enabled", U}};
    case 4:
      return {{16, 8, "task", U},  {24, 8, "owner", U},        {32, 8, "name", H},
              {40, 2, "group", X}, {48, 8, "tid", X},          {56, 1, "info4", U},
              {57, 1, "idle", U},  {58, 1, "special", U},      {59, 1, "user", U},
              {60, 1, "one", U},   {64, 8, "encapsulation", X}};
    case 5:
      return {{16, 8, "name", H},
              {24, 8, "owner", U},
              {32, 8, "executable", H},
              {40, 8, "start", X},
              {48, 8, "end", X}};
    case 7:
      return {{16, 8, "name", H},
              {24, 8, "signal", X},
              {32, 8, "two", U},
              {40, 1, "format", U},
              {48, 8, "mask", X}};
    case 8:
      return {{16, 2, "group", X}, {24, 8, "name", H}, {32, 1, "b32", U}, {33, 1, "b33", U}};
    case 9:
      return {{16, 2, "group", X}, {20, 4, "zero", U}, {24, 8, "lock", H}, {32, 8, "waiting", H}};
    case 10:
      return {{16, 2, "group", X}, {20, 4, "status", X}, {24, 8, "name", H}, {32, 1, "red", U},
              {33, 1, "green", U}, {34, 1, "blue", U},   {35, 1, "a", U},    {36, 1, "b", U},
              {37, 1, "e", U},     {38, 1, "f", U},      {39, 1, "c", U},    {40, 1, "d", U}};
    case 12:
      return {{16, 4, "link", U},
              {20, 4, "target_kind", U},
              {24, 8, "target", X},
              {32, 1, "format", U},
              {40, 8, "owner", U}};
    case 13:
      return {{16, 1, "subject_kind", U}, {24, 8, "subject", X},  {32, 1, "format", U},
              {40, 8, "owner", U},        {48, 4, "property", U}, {56, 8, "value", X}};
    case 14:
      return {{16, 4, "progress_bits", X}};
    case 15:
      return {{16, 8, "id", X},     {24, 8, "name", H}, {32, 4, "first", U},
              {40, 4, "second", U}, {56, 1, "b56", U},  {57, 1, "b57", U},
              {58, 2, "h58", U},    {60, 2, "h60", U},  {62, 1, "b62", U}};
    case 17:
      return {{16, 8, "variable", X}, {24, 8, "six", U},  {32, 8, "owner", U},
              {40, 8, "pc", X},       {48, 8, "task", U}, {56, 8, "value", X}};
    case 18:
      return {{16, 8, "variable", X}, {24, 8, "six", U},  {32, 8, "owner", U},
              {40, 8, "pc", X},       {48, 8, "task", U}, {56, 8, "text", H}};
    case 20:
      return {{16, 8, "entity", U}, {24, 2, "call", U}, {48, 8, "address", X}, {56, 8, "label", H}};
    case 22:
      return {{16, 8, "entity", U}, {24, 2, "kind", U}, {48, 8, "text", H}};
    case 23:
      return {{16, 8, "task", U}, {24, 8, "label", H}, {32, 8, "call", H}, {40, 8, "one", U}};
    case 24:
      return {{16, 8, "task", U}, {24, 8, "status", X}, {32, 8, "core", U}};
    case 25:
      return {{16, 8, "first", U}, {24, 8, "second", U}, {32, 4, "kind", U}, {40, 8, "core", U}};
    case 26:
      return {{16, 8, "core", U}, {24, 2, "kind", X}, {32, 8, "value", X}};
    case 27:
      return {{16, 8, "signal", X}, {24, 8, "two", U},    {32, 1, "format", U},
              {33, 7, "state", P},  {40, 1, "loaned", U}, {41, 4, "owner", X}};
    case 29:
      return {{16, 8, "total_fee_overhead", U},
              {24, 8, "outer_fee_overhead", U},
              {32, 8, "decoder_fee_adjust", U}};
    // An empty list makes entry_line dump the bytes raw, so a type with no case here still shows
    // its content.
    default:
      return {};
  }
}

// The header is common to all types: time in bytes 0 to 7, source in byte 8, type in bytes 12 to
// 15. What follows from byte 16 depends on the type.
std::string entry_line(const uint8_t* e) {
  uint32_t type = static_cast<uint32_t>(get(e, 12, 4));
  std::string s = "entry type=" + dec(type) + " time=" + dec(get(e, 0, 8)) + " source=" + dec(e[8]);
  std::vector<Field> fs = fields_of(type);
  if (fs.empty()) {
    s += " raw=";
    // Each byte is hex without "0x" and without padding, so 7 prints as "7"; the commas keep the
    // bytes apart.
    for (uint32_t i = 16; i < kEntrySize; ++i)
      s += hex(e[i]).substr(2) + (i + 1 < kEntrySize ? "," : "");
    return s;
  }
  for (const Field& f : fs) {
    s += " ";
    s += f.name;
    s += "=";
    if (f.kind == P) {
      // A packed handle takes seven bytes: the low byte, then the six above it. Bytes 02 05 00 00
      // 00 00 00 give 0x502, the fifth string. A low byte of 1 means no string, whatever the other
      // six hold.
      uint64_t h = e[f.off] == 1 ? 1 : (get(e, f.off + 1, 6) << 8) | e[f.off];
      s += quoted(h);
      continue;
    }
    uint64_t v = get(e, f.off, f.width);
    s += f.kind == U ? dec(v) : f.kind == X ? hex(v) : quoted(v);
  }
  return s;
}

// The callback receives the format and the argument list unformatted. Before HVSWrite_Initialize
// has stored a callback, messages are dropped.
void report(uint32_t code, const char* format, ...) {
  if (g_message == nullptr) return;
  va_list ap;
  va_start(ap, format);
  g_message(code, format, ap);
  va_end(ap);
}

// A failed write is reported at error level with the system's error text
// (code 3 + 100), and the file gets nothing more.
bool write_file(const std::string& path, const std::string& data) {
  // Holds until the next HVSWrite_OpenFile, so a file that fails gives one write error and not one
  // for each output.
  if (g_write_failed) return false;
  // The files have fixed names: a link planted under one is refused, not
  // written through, and so is anything but a regular file (opened without
  // blocking: a FIFO would hang the open).
  int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd >= 0) {
    struct stat st;
    int refused = 0;
    if (fstat(fd, &st) != 0)
      refused = errno;
    else if (!S_ISREG(st.st_mode))
      refused = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
      refused = errno;
    // close() may change errno, so the reason is set again afterwards for the common error path
    // below.
    if (refused != 0) {
      close(fd);
      fd = -1;
      errno = refused;
    }
  }
  FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  int error = errno;
  // Without a stream nobody else owns the descriptor. Once fdopen succeeds, fclose closes it.
  if (f == nullptr && fd >= 0) close(fd);
  bool ok = f != nullptr;
  if (ok) {
    ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    error = errno;
    // Buffered bytes meet a full disk only here.
    if (std::fclose(f) != 0 && ok) {
      // Reached only when fwrite had succeeded, so an earlier write error keeps its own errno.
      ok = false;
      error = errno;
    }
  }
  if (!ok) {
    g_write_failed = true;
    // Put back just before the report, since the calls in between may have changed it and the
    // callback may want the system's error text.
    errno = error;
    report(103, "hvs_write: cannot write \"%s\"", path.c_str());
  }
  return ok;
}

// Writes both outputs from what was recorded. The second file is tried only when the first was
// written. In digest mode the readable file goes first, and the binary one is just the magic
// followed by the same line.
void write_outputs() {
  if (g_path.empty()) return;
  std::string bin = "VHVS0001";
  std::string txt;
  if (g_digest) {
    txt = "digest entries=" + dec(g_entry_count) + " hash=" + hex(g_entry_hash) +
          " strings=" + dec(g_strings.size()) + "\n";
    if (write_file(g_path + ".txt", txt)) write_file(g_path, bin + txt);
    return;
  }
  for (const Call& c : g_calls) {
    // Every record starts with its kind letter. Flush and close have no payload, so the letter is
    // the whole record.
    bin.push_back(c.kind);
    switch (c.kind) {
      case 'S':
        put_text(&bin, c.a);
        // The presence byte lets a reader tell an option without a value from one with an empty
        // value.
        bin.push_back(c.has_b ? 1 : 0);
        if (c.has_b) put_text(&bin, c.b);
        txt += "option " + c.a + (c.has_b ? "=" + c.b : "") + "\n";
        break;
      case 'P':
        put_text(&bin, c.a);
        txt += "open " + c.a + "\n";
        break;
      case 'D': {
        // Entries are stored back to back, so 240 bytes are 3 entries.
        uint32_t n = static_cast<uint32_t>(c.entries.size() / kEntrySize);
        put32(&bin, n);
        bin.append(reinterpret_cast<const char*>(c.entries.data()), c.entries.size());
        txt += "data count=" + dec(n) + "\n";
        // Handles are resolved against the table as it stands at close, so a string interned after
        // the entry was recorded is found too.
        for (uint32_t i = 0; i < n; ++i) txt += entry_line(&c.entries[i * kEntrySize]) + "\n";
        break;
      }
      case 'F':
        txt += "flush\n";
        break;
      case 'C':
        txt += "close\n";
        break;
      default:
        break;
    }
  }
  // The string table can follow the calls because it is complete only now; "E" after it marks the
  // end of the file.
  bin.push_back('T');
  put32(&bin, static_cast<uint32_t>(g_strings.size()));
  for (const StringRow& r : g_strings) {
    put64(&bin, r.handle);
    bin.push_back(static_cast<char>(r.flag));
    put_text(&bin, r.text);
    txt += "string " + hex(r.handle) + " flag=" + dec(r.flag) + " \"" + r.text + "\"\n";
  }
  bin.push_back('E');
  if (write_file(g_path, bin)) write_file(g_path + ".txt", txt);
}

}  // namespace

extern "C" {

#ifndef HVS_STANDIN_NO_GETVERSION
__attribute__((visibility("default"))) uint32_t HVSWrite_GetVersion(uint32_t) {
  return HVS_STANDIN_VERSION;
}
#endif

__attribute__((visibility("default"))) int32_t HVSWrite_Initialize(
    int32_t, void (*message)(uint32_t, const char*, va_list)) {
#ifdef HVS_STANDIN_INIT_FAILS
  (void)message;
  return 0;
#else
  g_message = message;
  // Initializing again puts all options back to their defaults.
  for (int i = 0; i < 89; ++i) g_options[i] = hvs_option_defaults[i].value;
  return 1;
#endif
}

__attribute__((visibility("default"))) uint8_t* HVSWrite_GetXSwitches(uint32_t* count) {
  *count = HVS_STANDIN_OPTION_COUNT;
#ifdef HVS_STANDIN_NULL_OPTIONS
  return nullptr;
#else
  return g_options;
#endif
}

__attribute__((visibility("default"))) int32_t HVSWrite_SetOption(const char* option,
                                                                  const char* value) {
  Call c{'S', option != nullptr ? option : "", value != nullptr ? value : "", value != nullptr, {}};
  // Recorded before it is looked at, so unknown and null options also appear in the output. The
  // return value is 1 only for an option that was recognised.
  g_calls.push_back(c);
  if (option == nullptr) return 0;
  if (std::strcmp(option, "StandinDigest") == 0) {
    g_digest = true;
    return 1;
  }
  // Changes the answer for max_entry_type, so a test can see the caching.
  if (std::strcmp(option, "StandinMaxEntryType") == 0 && value != nullptr) {
    g_max_entry_type = value;
    return 1;
  }
  // "-X" followed by a name turns that option on, "-Z" turns it off; case is ignored in the name.
  // Table rows without a name are skipped.
  if ((option[0] == '-') && (option[1] == 'X' || option[1] == 'Z')) {
    for (int i = 0; i < kOwnOptions; ++i) {
      const char* name = hvs_option_defaults[i].name;
      if (name != nullptr && strcasecmp(option + 2, name) == 0) {
        g_options[i] = option[1] == 'X' ? 1 : 0;
        return 1;
      }
    }
  }
  return 0;
}

#ifndef HVS_STANDIN_NO_CAPABILITY
__attribute__((visibility("default"))) const char* HVSWrite_GetCapability(const char* name) {
  static const char* const kCaps[][2] = {
      {"max_property_type", "19"},      {"max_hvg_format", "10"},   {"max_hvg_type", "12"},
      {"file_version", "53"},           {"max_string_len", "4096"}, {"max_variable_type", "8"},
      {"max_linked_event_type", "6"},   {"max_core_type", "4"},     {"max_call_type", "10"},
      {"max_file_metadata_flag", "0"},  {"supports_bulk_fee", "0"},
#ifdef HVS_STANDIN_ESCAPES
      {"hvs_write_does_escaping", "1"},
#endif
  };
  // Answered apart from the table because an option can change it at run time.
  if (name != nullptr && std::strcmp(name, "max_entry_type") == 0) {
#ifdef HVS_STANDIN_BAD_CAPABILITY
    return "twenty-nine";
#else
    return g_max_entry_type.c_str();
#endif
  }
  for (const auto& row : kCaps)
    if (name != nullptr && std::strcmp(name, row[0]) == 0) return row[1];
  return nullptr;
}
#endif

__attribute__((visibility("default"))) int32_t HVSWrite_OpenFile(const char* path) {
  // How the library treats an open while a file is open is not known: the
  // stand-in refuses it, at error level, and the open file stays as it is.
  if (g_open) {
    report(3, "hvs_write: \"%s\" opened while \"%s\" is open", path != nullptr ? path : "",
           g_path.c_str());
    return 0;
  }
  // Each file is a file of its own: the options set since the last one
  // closed are this one's; its string table starts empty.
  size_t options = g_calls.size();
  while (options > 0 && g_calls[options - 1].kind == 'S') --options;
  // Only the unbroken run of options at the end survives: from D, S, S the first call is erased
  // and both options stay.
  g_calls.erase(g_calls.begin(), g_calls.begin() + static_cast<std::ptrdiff_t>(options));
  g_strings.clear();
  g_string_index.clear();
  g_transform.clear();
  g_entry_count = 0;
  g_entry_hash = 1469598103934665603ull;
  g_path = path != nullptr ? path : "";
  g_open = true;
  g_write_failed = false;
  // Comes after the kept options, so they precede the open in the output.
  g_calls.push_back(Call{'P', g_path, "", false, {}});
  return 1;
}

__attribute__((visibility("default"))) void HVSWrite_GetStringTableIndex(const char* text,
                                                                         uint8_t flag,
                                                                         uint64_t* index) {
  // 1 is the only odd handle given out, which is how quoted recognises a null string.
  if (text == nullptr) {
    *index = 1;
    return;
  }
  auto it = g_string_index.find(text);
  if (it != g_string_index.end()) {
    *index = it->second;
    return;
  }
  // Bit 0 stays clear for real strings, bit 1 carries the flag, and the index starts at 1. The
  // third string with its flag set gets (3 << 8) | 2 = 0x302.
  uint64_t handle = (static_cast<uint64_t>(g_strings.size() + 1) << 8) | (flag ? 2u : 0u);
  g_strings.push_back(StringRow{text, flag, handle});
  g_string_index.emplace(text, handle);
  *index = handle;
}

__attribute__((visibility("default"))) int32_t HVSWrite_ProcessData(const uint8_t* entries,
                                                                    uint32_t count) {
  if (entries == nullptr) return 0;
  // Widened before multiplying: 60,000,000 entries are 4.8 billion bytes, more than 32 bits hold.
  const uint8_t* end = entries + static_cast<size_t>(count) * kEntrySize;
  // The hash runs on byte by byte across calls, so it doesn't depend on how the entries are split
  // into batches.
  for (const uint8_t* p = entries; p < end; ++p) {
    g_entry_hash ^= *p;
    g_entry_hash *= 1099511628211ull;
  }
  g_entry_count += count;
  // Copies the entries, so the caller's buffer isn't needed after the return. Digest mode skips
  // the copy and keeps memory use flat.
  if (!g_digest) g_calls.push_back(Call{'D', "", "", false, std::vector<uint8_t>(entries, end)});
  return 1;
}

#ifndef HVS_STANDIN_NO_FLUSH
__attribute__((visibility("default"))) void HVSWrite_FlushData() {
  if (!g_digest) g_calls.push_back(Call{'F', "", "", false, {}});
}
#endif

__attribute__((visibility("default"))) void HVSWrite_CloseFile() {
  // Recorded before write_outputs so that the close itself appears in the file; the calls are
  // cleared only after they have been written.
  if (!g_digest) g_calls.push_back(Call{'C', "", "", false, {}});
  if (g_open) write_outputs();
  g_open = false;
  g_calls.clear();
}

// For kind 2, numbers each distinct pair from 1 in order of first use and returns the same number
// for a repeated pair until the next HVSWrite_OpenFile. Other kinds give 0, which is never such a
// number.
__attribute__((visibility("default"))) uint64_t HVSWrite_Transform(const void*, int32_t kind,
                                                                   uint64_t a, uint64_t b, int32_t,
                                                                   int32_t) {
  if (kind != 2) return 0;
  auto key = std::make_pair(a, b);
  auto it = g_transform.find(key);
  if (it != g_transform.end()) return it->second;
  uint64_t id = g_transform.size() + 1;
  g_transform.emplace(key, id);
  return id;
}

// Unlike HVSWrite_OpenFile, this keeps the string table, the pair numbers and the entry count, so
// handles given out earlier still resolve. It records no call.
__attribute__((visibility("default"))) int32_t HVSWrite_ReopenFile(const char* path) {
  g_path = path != nullptr ? path : "";
  g_open = true;
  return 1;
}

__attribute__((visibility("default"))) int32_t HVSWrite_GetFunctionIndex(uint64_t,
                                                                         uint64_t* index) {
  if (index != nullptr) *index = 0;
  return 0;
}

// Takes nothing, in line with the "0" that HVSWrite_GetCapability gives for supports_bulk_fee.
__attribute__((visibility("default"))) int32_t HVSWrite_ProcessBulkFEE(const void*, uint32_t) {
  return 0;
}

__attribute__((visibility("default"))) const char* HVSWrite_GetTargetMetadata(const char*) {
  return nullptr;
}

}  // extern "C"
