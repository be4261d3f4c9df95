// Reads host-log files (".rne" dumps and live "_map.rne" buffers) from their
// documented byte layout alone, to check what the writer produced.
#pragma once
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace hostlog_reader {

// Loads a file into a header block and a data area, then decodes records from the newest back to
// the oldest. A record's last word is its type, so it can only be parsed from its end; the offset
// found for its start is the end of the record before it. Malformed sizes, unknown types and reads
// outside the data throw std::runtime_error, so a test fails instead of comparing garbage.
constexpr size_t kHeaderSize = 5816;

// name_bytes and text_bytes are the stored sizes, which include the terminator and padding, so
// they exceed the string lengths.
struct Record {
  uint32_t type = 0;
  uint32_t stamp = 0;  // absent (0) for type 3
  std::string name;
  uint32_t name_bytes = 0;
  bool has_text = false;
  std::string text;
  uint32_t text_bytes = 0;
  uint64_t value = 0;  // 32- or 64-bit value, channel id, high word
  int32_t depth = 0;
  size_t offset = 0;  // where the record starts in the data area
};

// Assembles the value byte by byte, independent of host byte order and alignment: 78 56 34 12
// gives 0x12345678.
inline uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t le64(const uint8_t* p) { return le32(p) | uint64_t{le32(p + 4)} << 32; }

struct File {
  std::vector<uint8_t> header;
  std::vector<uint8_t> data;  // the data area as stored in the file

  uint8_t byte(size_t off) const { return header.at(off); }
  uint64_t u64(size_t off) const { return le64(&header.at(off)); }
  uint32_t u32(size_t off) const { return le32(&header.at(off)); }
  uint64_t write_pos() const { return u64(16); }
  uint64_t data_start() const { return u64(32); }
  uint64_t wrap_limit() const { return u64(40); }
  uint32_t time_high() const { return u32(48); }
  uint32_t thread_id() const { return u32(52); }
  uint64_t wrap_mark() const { return u64(56); }
  std::string exe_path() const { return std::string(reinterpret_cast<const char*>(&header[120])); }
  // The header's positions count from data_start, while data is indexed from 0: position 5100 with
  // a start of 5000 is offset 100.
  size_t write_offset() const { return static_cast<size_t>(write_pos() - data_start()); }

  // Records ending at end_offset, walked backwards down to stop_offset,
  // returned oldest first.
  std::vector<Record> records_between(size_t stop_offset, size_t end_offset) const {
    std::vector<Record> out;
    size_t p = end_offset;
    while (p > stop_offset) {
      Record r = record_ending_at(p);
      // A boundary must fall between two records; one that straddles stop_offset means the walk or
      // the given offsets are wrong.
      if (r.offset < stop_offset) throw std::runtime_error("record crosses the start");
      out.push_back(r);
      p = r.offset;
    }
    return {out.rbegin(), out.rend()};
  }
  // The records since the buffer last wrapped (or since it began).
  std::vector<Record> records() const { return records_between(0, write_offset()); }

  Record record_ending_at(size_t end) const {
    // Reads the word that starts back bytes before end. Checking back against end first keeps the
    // unsigned subtraction from wrapping.
    auto word = [&](size_t back) -> uint32_t {
      if (back > end) throw std::runtime_error("record runs before the data area");
      if (end > data.size()) throw std::runtime_error("record beyond the data");
      return le32(&data[end - back]);
    };
    // Stored strings fill whole words and end in a zero byte, so "abc" takes 4 bytes and "abcd"
    // needs 8. The zero check also bounds the std::string constructor, which stops at the first
    // NUL.
    auto text_at = [&](size_t start, uint32_t bytes) {
      if (bytes == 0 || bytes % 4 != 0) throw std::runtime_error("bad text size");
      if (data[start + bytes - 1] != 0) throw std::runtime_error("text word not terminated");
      return std::string(reinterpret_cast<const char*>(&data[start]));
    };
    Record r;
    r.type = word(4);
    size_t fixed = 0;  // bytes of the fixed words behind the variable parts
    switch (r.type) {
      case 3:
        r.value = word(8);
        r.offset = end - 8;
        return r;
      case 1:
      case 2:
        // The high word lies nearer the end, so in file order the record is stamp, low word, high
        // word, type: 16 bytes.
        r.value = word(12) | uint64_t{word(8)} << 32;
        r.stamp = word(16);
        r.offset = end - 16;
        return r;
      case 20:
      case 21:
        r.value = word(8);
        r.stamp = word(12);
        r.offset = end - 12;
        return r;
      case 4:
      case 5:
      case 18:
      case 19: {
        bool scope = r.type >= 18;
        if (scope) r.depth = static_cast<int32_t>(word(8));
        fixed = scope ? 12 : 8;
        uint32_t len = word(fixed);
        // One word carries both sizes, the name's in the low half and the text's in the high half:
        // 0x00040008 means 8 name bytes and 4 text bytes.
        r.name_bytes = len & 0xFFFF;
        r.text_bytes = len >> 16;
        size_t text_start = end - fixed - r.text_bytes;
        size_t name_start = text_start - r.name_bytes;
        r.has_text = r.text_bytes != 0;
        if (r.has_text) r.text = text_at(text_start, r.text_bytes);
        r.name = text_at(name_start, r.name_bytes);
        // The stamp is the word just before the name. With end 100, fixed 8, 4 text bytes and 8
        // name bytes, the text starts at 88 and the name at 80; word(24) then reads the stamp at
        // 76, which is also the record's offset.
        r.stamp = word(end - name_start + 4);
        r.offset = name_start - 4;
        return r;
      }
      default:
        break;
    }
    if (r.type >= 6 && r.type <= 17) {
      // Types 6 to 11 hold a one-word value and 12 to 17 a two-word one, which moves the name 4
      // bytes further from the end.
      bool wide = r.type >= 12;
      r.name_bytes = word(8);
      r.value = wide ? (word(16) | uint64_t{word(12)} << 32) : word(12);
      fixed = wide ? 16 : 12;
      size_t name_start = end - fixed - r.name_bytes;
      r.name = text_at(name_start, r.name_bytes);
      r.stamp = word(end - name_start + 4);
      r.offset = name_start - 4;
      return r;
    }
    throw std::runtime_error("unknown record type " + std::to_string(r.type));
  }
};

inline std::vector<uint8_t> slurp(const std::string& path) {
  // Opening at the end makes tellg return the file size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// A dump or a mapped buffer: header block, then the data area.
inline File read_file(const std::string& path) {
  std::vector<uint8_t> bytes = slurp(path);
  // Without this check, begin() + kHeaderSize would run past the end of a short file.
  if (bytes.size() < kHeaderSize) throw std::runtime_error("short file " + path);
  File f;
  f.header.assign(bytes.begin(), bytes.begin() + kHeaderSize);
  f.data.assign(bytes.begin() + kHeaderSize, bytes.end());
  return f;
}

}  // namespace hostlog_reader
