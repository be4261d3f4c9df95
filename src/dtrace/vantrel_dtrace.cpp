// The trace streams "demuxed_dtrace" and "demuxed_rtrace" and the marker
// "demuxer.done" that tells their consumer they are complete.
#include "dtrace/vantrel_dtrace.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include "arch/ta_dt_arch.h"
#include "base/files/genpath.h"
#include "base/memory/indgen.h"
#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "dtrace/task_dtrace_state.h"
#include "platform/plat_file.h"
#include "platform/plat_io.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

struct Streams {
  int dtraceFd = -1;
  int rtraceFd = -1;
  char* dtracePath = nullptr;
  char* rtracePath = nullptr;
  char* donePath = nullptr;
  // The stream the last open could not create (one of the two above).
  const char* failedPath = nullptr;
  uint8_t dtraceBuffer[DTRACE_BUFFER_BYTES] = {};
  uint8_t rtraceBuffer[DTRACE_BUFFER_BYTES] = {};
  uint32_t dtraceCursor = 0;
  uint32_t rtraceCursor = 0;
  uint64_t rtraceTotal = 0;
  uint64_t rtraceFlushed = 0;
  uint8_t* initialTimestamps = nullptr;
};

// Static storage, not the allocation hooks: the streams outlive every
// caller, and a fatal path must find them whatever was freed before it.
// Constant-initialised, so that the per-word path pays no guard check.
constinit Streams g_streams;

inline Streams& streams() { return g_streams; }

// The look-ahead pass produces no output.
bool lookaheadCurrent() {
  return vantrel_lookahead_instance != nullptr &&
         vantrel_current_instance == vantrel_lookahead_instance;
}

[[noreturn]] void panicAt(int32_t line) {
  ERROR_EXIT(-1, "PANIC @ %s(%d)\n", "vantrel_dtrace", line);
}

uint32_t getU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void putU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint64_t getU64(const uint8_t* p) { return getU32(p) | static_cast<uint64_t>(getU32(p + 4)) << 32; }

void putU64(uint8_t* p, uint64_t v) {
  putU32(p, static_cast<uint32_t>(v));
  putU32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Writes the whole range; false on a short write (errno set).
bool writeAll(int fd, const uint8_t* data, uint64_t n) {
  while (n > 0) {
    int64_t w = plat::write_fd(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    data += w;
    n -= static_cast<uint64_t>(w);
  }
  return true;
}

// Makes room for bytes more in the dtrace buffer: both buffers are flushed
// together when they would not fit.
void reserveDTrace(uint32_t bytes) {
  Streams& s = streams();
  if (bytes > DTRACE_BUFFER_BYTES - s.dtraceCursor) flushDTraceOutput();
}

void reserveRTrace(uint32_t bytes) {
  Streams& s = streams();
  if (bytes > DTRACE_BUFFER_BYTES - s.rtraceCursor) flushDTraceOutput();
}

// One word into the dtrace buffer; room was reserved, but a run longer than
// the buffer still flushes as it goes.
void putDTraceWord(uint32_t word) {
  Streams& s = streams();
  if (s.dtraceCursor + 4 > DTRACE_BUFFER_BYTES) flushDTraceOutput();
  putU32(s.dtraceBuffer + s.dtraceCursor, word);
  s.dtraceCursor += 4;
}

void putDTraceValue(uint64_t value) {
  // Upper word at the lower offset: the reader, going backwards, meets the
  // lower word first.
  if (demux_dtrace_word_size == 8) putDTraceWord(static_cast<uint32_t>(value >> 32));
  putDTraceWord(static_cast<uint32_t>(value));
}

// Bytes of the file part of a patch at stream position start.
void patchFile(uint64_t start, const uint8_t* bytes, uint32_t count) {
  Streams& s = streams();
  if (plat::seek_fd(s.rtraceFd, static_cast<int64_t>(start), SEEK_SET) < 0 ||
      !writeAll(s.rtraceFd, bytes, count))
    PERROR_EXIT(-1, "Error rewriting %s", s.rtracePath);
  if (plat::seek_fd(s.rtraceFd, 0, SEEK_END) < 0)
    PERROR_EXIT(-1, "Error rewriting %s", s.rtracePath);
}

}  // namespace

// The streams and the profiles have fixed names: a link planted under one
// is refused, not written through, and so is anything but a regular file (a
// FIFO would hang the open).
int openFixedOutput(const char* path) {
  for (int attempt = 0;; ++attempt) {
    int fd = plat::open_file(path,
                             plat::kOpenWrite | plat::kOpenCreate | plat::kOpenTruncate |
                                 plat::kOpenNoFollow | plat::kOpenRegularOnly,
                             0666);
    if (fd >= 0 || errno != EINTR || attempt == 9) return fd;
  }
}

bool openDTraceOutput(const char* outputDir, int32_t coreCount) {
  if (outputDir == nullptr) return false;
  Streams& s = streams();
  s.failedPath = nullptr;
  dt_address_space_key_hook = dt_AddressSpaceKey;
  if (s.donePath != nullptr) gen_free_hook(s.donePath);
  s.donePath = gen_path_join(outputDir, "demuxer.done");
  if (s.donePath == nullptr) return false;
  plat::unlink_path(s.donePath);
  if (s.dtracePath != nullptr) gen_free_hook(s.dtracePath);
  s.dtracePath = gen_path_join(outputDir, "demuxed_dtrace");
  if (s.dtracePath == nullptr) return false;
  // A stream left open by an earlier run is replaced, not leaked.
  if (s.dtraceFd >= 0) plat::close_fd(s.dtraceFd);
  s.dtraceFd = openFixedOutput(s.dtracePath);
  if (s.dtraceFd < 0) {
    s.failedPath = s.dtracePath;
    return false;
  }
  if (s.rtracePath != nullptr) gen_free_hook(s.rtracePath);
  s.rtracePath = gen_path_join(outputDir, "demuxed_rtrace");
  if (s.rtracePath == nullptr) return false;
  if (s.rtraceFd >= 0) plat::close_fd(s.rtraceFd);
  s.rtraceFd = openFixedOutput(s.rtracePath);
  if (s.rtraceFd < 0) {
    s.failedPath = s.rtracePath;
    return false;
  }

  s.dtraceCursor = 0;
  s.rtraceCursor = 0;
  s.rtraceTotal = 0;
  s.rtraceFlushed = 0;
  const uint32_t header[4] = {
      static_cast<uint32_t>(demux_address_bytes), demux_target_big_endian != 0 ? 1u : 0u,
      static_cast<uint32_t>(coreCount), xswitch_values[XSW_DTraceFatBBs] != 0 ? 1u : 0u};
  writeDTraceWords(header, sizeof header, true);

  if (s.initialTimestamps != nullptr) gen_free_hook(s.initialTimestamps);
  uint32_t cores = coreCount > 0 ? static_cast<uint32_t>(coreCount) : 0;
  uint32_t length = 24 + 8 * cores;
  s.initialTimestamps = static_cast<uint8_t*>(gen_alloc_hook(1, length));
  std::memset(s.initialTimestamps, 0, length);
  putU32(s.initialTimestamps, RTRACE_TYPE_INITIAL_TIMESTAMPS);
  putU32(s.initialTimestamps + 4, length);
  putU64(s.initialTimestamps + 16, 2);
  return true;
}

void recordInitialTimestamp(int32_t core, uint64_t time) {
  Streams& s = streams();
  GEN_ASSERT(s.initialTimestamps != nullptr,
             "Tried to record initial ts, but no space allocated!\n");
  // A core outside the record would write past it.
  uint32_t length = getU32(s.initialTimestamps + 4);
  if (core < 0 || 24 + 8 * static_cast<uint64_t>(core) + 8 > length) panicAt(__LINE__);
  putU64(s.initialTimestamps + 24 + 8 * core, time);
}

void emitInitialTimestamps(int32_t core) {
  Streams& s = streams();
  GEN_ASSERT(s.initialTimestamps != nullptr,
             "Tried to emit initial ts data, but no space allocated!\n");
  uint8_t* record = s.initialTimestamps;
  emitRTraceRecord(core, 0, 0, record);
  s.initialTimestamps = nullptr;
  gen_free_hook(record);
}

void writeDTraceWords(const uint32_t* words, uint32_t byteCount, bool forward) {
  Streams& s = streams();
  if (lookaheadCurrent() || s.dtraceFd < 0 || byteCount == 0) return;
  uint32_t n = byteCount / 4;
  reserveDTrace(n * 4);
  for (uint32_t i = 0; i < n; ++i) putDTraceWord(words[forward ? i : n - 1 - i]);
}

void writeDTraceWord(uint64_t value) {
  Streams& s = streams();
  if (lookaheadCurrent() || s.dtraceFd < 0) return;
  reserveDTrace(static_cast<uint32_t>(demux_dtrace_word_size == 8 ? 8 : 4));
  putDTraceValue(value);
}

namespace {

// A record that does not fit in what is left of the buffer: flushed first,
// or word by word when longer than the buffer.
[[gnu::noinline]] void writeDTraceRecordFlushing(const uint64_t* values, int32_t count,
                                                 uint32_t bytes) {
  reserveDTrace(bytes);
  for (int32_t i = count - 1; i >= 0; --i) putDTraceValue(values[i]);
}

}  // namespace

void writeDTraceRecord(const uint64_t* values, int32_t count) {
  Streams& s = streams();
  if (lookaheadCurrent() || s.dtraceFd < 0 || count <= 0) return;
  const bool wide = demux_dtrace_word_size == 8;
  const uint32_t bytes = static_cast<uint32_t>(count) * (wide ? 8u : 4u);
  const uint32_t cursor = s.dtraceCursor;
  if (bytes > DTRACE_BUFFER_BYTES - cursor) {
    writeDTraceRecordFlushing(values, count, bytes);
    return;
  }
  // The whole record fits: no flush can fall inside it, so it is stored
  // without the per-word check, and without a call on the way.
  uint8_t* p = s.dtraceBuffer + cursor;
  if (wide) {
    for (int32_t i = count - 1; i >= 0; --i) {
      const uint64_t v = values[i];
      putU32(p, static_cast<uint32_t>(v >> 32));
      putU32(p + 4, static_cast<uint32_t>(v));
      p += 8;
    }
  } else {
    for (int32_t i = count - 1; i >= 0; --i) {
      putU32(p, static_cast<uint32_t>(values[i]));
      p += 4;
    }
  }
  s.dtraceCursor = cursor + bytes;
}

uint64_t writeRTraceRecordWords(const uint8_t* record, uint32_t length) {
  Streams& s = streams();
  if (lookaheadCurrent() || s.rtraceFd < 0) return 0;
  uint32_t n = length / 4;
  reserveRTrace(n * 4);
  if (n * 4 <= DTRACE_BUFFER_BYTES - s.rtraceCursor) {
    // The whole record fits: no flush can fall inside it.
    uint8_t* p = s.rtraceBuffer + s.rtraceCursor;
    for (uint32_t i = n; i-- > 0; p += 4) std::memcpy(p, record + 4 * i, 4);
    s.rtraceCursor += n * 4;
    s.rtraceTotal += n * 4;
    return s.rtraceTotal;
  }
  for (uint32_t i = n; i-- > 0;) {
    if (s.rtraceCursor + 4 > DTRACE_BUFFER_BYTES) flushDTraceOutput();
    std::memcpy(s.rtraceBuffer + s.rtraceCursor, record + 4 * i, 4);
    s.rtraceCursor += 4;
    s.rtraceTotal += 4;
  }
  return s.rtraceTotal;
}

void rewriteRTraceBytes(uint64_t recordOffset, uint32_t byteInRecord, const uint8_t* bytes,
                        uint32_t count) {
  Streams& s = streams();
  if (count % 4 != 0) panicAt(__LINE__);
  if (lookaheadCurrent() || s.rtraceFd < 0 || count == 0) return;
  // A range outside what was produced would patch bytes of no record.
  if (recordOffset > s.rtraceTotal || static_cast<uint64_t>(byteInRecord) + count > recordOffset)
    panicAt(__LINE__);
  uint64_t start = recordOffset - byteInRecord - count;
  // The record's words lie reversed: patch word i lands just below the
  // stream position of word i - 1.
  uint8_t reversed[256];
  uint8_t* stage =
      count <= sizeof reversed ? reversed : static_cast<uint8_t*>(gen_alloc_hook(1, count));
  for (uint32_t i = 0; i < count / 4; ++i)
    std::memcpy(stage + count - 4 * (i + 1), bytes + 4 * i, 4);
  // The part already in the file is patched there, the rest in the buffer:
  // a file write over bytes still buffered would be undone at the next flush.
  uint64_t fileBytes = start < s.rtraceFlushed ? s.rtraceFlushed - start : 0;
  if (fileBytes > count) fileBytes = count;
  if (fileBytes > 0) {
    if (count >= 20) panicAt(__LINE__);
    patchFile(start, stage, static_cast<uint32_t>(fileBytes));
  }
  if (fileBytes < count)
    std::memcpy(s.rtraceBuffer + (start + fileBytes - s.rtraceFlushed), stage + fileBytes,
                count - fileBytes);
  if (stage != reversed) gen_free_hook(stage);
}

uint64_t emitRTraceRecord(int32_t core, uint64_t pc, uint64_t taskNumber, uint8_t* record) {
  uint32_t type = getU32(record);
  uint32_t length = getU32(record + 4);
  DTraceCoreCursor* cursor =
      dtrace_core_access.cursor != nullptr ? dtrace_core_access.cursor(core) : nullptr;
  DTraceCoreTask task = {nullptr, 0, nullptr};
  if (dtrace_core_access.task != nullptr) task = dtrace_core_access.task(core);
  TaskDTraceState* state = task.state;
  bool regRecord = type == RTRACE_TYPE_REG_FROM || type == RTRACE_TYPE_REG_TO;

  if (cursor != nullptr && length >= 32 &&
      (regRecord ||
       (type == RTRACE_TYPE_REG_SNAPSHOT && state != nullptr && task.taskNumber == taskNumber))) {
    cursor->currentPC = getU64(record + 8);
    cursor->currentTaskNumber = getU64(record + 24);
  }
  if (cursor != nullptr && state != nullptr) {
    if (type == RTRACE_TYPE_REG_FROM) {
      state->pcAtRegFrom = cursor->currentPC;
    } else if (type == RTRACE_TYPE_REG_TO) {
      if (state->blockOpen && state->blockPC == cursor->currentPC &&
          (state->pcAtRegFrom == 0 || state->pcAtRegFrom != cursor->currentPC))
        clearBlock(state);
      state->pcAtRegFrom = 0;
    }
  }
  if (type == RTRACE_TYPE_REG_FROM && task.interruptCrossed != nullptr)
    *task.interruptCrossed = false;
  if (regRecord && cursor != nullptr) cursor->lastRegTaskNumber = taskNumber;
  if (type >= 7 && type <= 13 && length >= 56) putU32(record + 52, static_cast<uint32_t>(core));

  uint64_t offset;
  if (type == RTRACE_TYPE_VALUE_MASKED && length >= 56) {
    // In 64 bits: a size near the top of the range must not wrap to a
    // small mask.
    uint64_t size = getU32(record + 48);
    uint32_t mask = static_cast<uint32_t>(((size + 7) / 8 + 3) / 4 * 4);
    if (mask > 0) {
      // The mask follows the record in its natural order, so it is written
      // first. Zero words, a few at a time.
      static const uint8_t zeros[64] = {};
      for (uint32_t left = mask; left > 0;) {
        uint32_t n = left < sizeof zeros ? left : static_cast<uint32_t>(sizeof zeros);
        writeRTraceRecordWords(zeros, n);
        left -= n;
      }
    }
    putU32(record + 4, length + mask);
    offset = writeRTraceRecordWords(record, length);
    putU32(record + 4, length);
  } else {
    offset = writeRTraceRecordWords(record, length);
  }

  if (regRecord && cursor != nullptr) cursor->notExecuting = type == RTRACE_TYPE_REG_TO;
  if (state != nullptr && pc != 0 && type != RTRACE_TYPE_CORE_SWITCH) {
    bool blockStart = false;
    if (!regRecord && !(cursor != nullptr && cursor->notExecuting) && dt_arch_ops != nullptr &&
        dt_arch_ops->BlockStartFromPC != nullptr) {
      dt_current_as = state->addressSpace;
      blockStart = dt_arch_ops->BlockStartFromPC(state->addressSpace, pc, nullptr, nullptr) == pc;
    }
    if (regRecord || (cursor != nullptr && cursor->notExecuting) || blockStart)
      resetPCOrder(state);
    else
      checkPCOrder(state, pc);
  }
  const uint64_t reference[8] = {
      DTRACE_WORD_RTRACE_REF, offset & 0xFFFFFFFFu, offset >> 32, pc, 0, taskNumber, type,
      DTRACE_WORD_RTRACE_REF};
  writeDTraceRecord(reference, 8);
  return offset;
}

uint64_t emitCoreSwitchRecord(const CoreSwitchFields& f, uint64_t taskNumber) {
  Streams& s = streams();
  uint64_t offset = 0;
  // Asked once: the stores below could alias the instance pointers.
  const bool lookahead = lookaheadCurrent();
  if (!lookahead && s.rtraceFd >= 0) {
    // As writeRTraceRecordWords writes it, after the same flush: last word
    // first, each little-endian.
    const uint32_t reversed[16] = {0,
                                   f.idle,
                                   static_cast<uint32_t>(f.outgoingTime >> 32),
                                   static_cast<uint32_t>(f.outgoingTime),
                                   static_cast<uint32_t>(f.incomingTime >> 32),
                                   static_cast<uint32_t>(f.incomingTime),
                                   static_cast<uint32_t>(f.outgoingPC >> 32),
                                   static_cast<uint32_t>(f.outgoingPC),
                                   f.outgoingCore,
                                   f.incomingCore,
                                   0,
                                   f.unknownPC,
                                   static_cast<uint32_t>(f.incomingPC >> 32),
                                   static_cast<uint32_t>(f.incomingPC),
                                   64,
                                   RTRACE_TYPE_CORE_SWITCH};
    reserveRTrace(sizeof reversed);
    uint8_t* p = s.rtraceBuffer + s.rtraceCursor;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(p, reversed, sizeof reversed);
    } else {
      for (uint32_t w : reversed) {
        putU32(p, w);
        p += 4;
      }
    }
    s.rtraceCursor += sizeof reversed;
    s.rtraceTotal += sizeof reversed;
    offset = s.rtraceTotal;
  }
  if constexpr (std::endian::native == std::endian::little) {
    // The reference, with 4-byte values and room for it: one copy of the
    // words writeDTraceRecord would store (last value first, each cut to
    // its low 32 bits).
    if (demux_dtrace_word_size == 4 && !lookahead && s.dtraceFd >= 0 &&
        sizeof(uint32_t[8]) <= DTRACE_BUFFER_BYTES - s.dtraceCursor) {
      const uint32_t reversed[8] = {DTRACE_WORD_RTRACE_REF,
                                    RTRACE_TYPE_CORE_SWITCH,
                                    static_cast<uint32_t>(taskNumber),
                                    0,
                                    static_cast<uint32_t>(f.incomingPC),
                                    static_cast<uint32_t>(offset >> 32),
                                    static_cast<uint32_t>(offset),
                                    DTRACE_WORD_RTRACE_REF};
      std::memcpy(s.dtraceBuffer + s.dtraceCursor, reversed, sizeof reversed);
      s.dtraceCursor += sizeof reversed;
      return offset;
    }
  }
  const uint64_t reference[8] = {DTRACE_WORD_RTRACE_REF,
                                 offset & 0xFFFFFFFFu,
                                 offset >> 32,
                                 f.incomingPC,
                                 0,
                                 taskNumber,
                                 RTRACE_TYPE_CORE_SWITCH,
                                 DTRACE_WORD_RTRACE_REF};
  writeDTraceRecord(reference, 8);
  return offset;
}

void flushDTraceOutput() {
  Streams& s = streams();
  // The buffers are dropped before a failure is reported: the fatal path
  // closes the streams and would flush them again.
  uint32_t dtraceBytes = s.dtraceCursor;
  uint32_t rtraceBytes = s.rtraceCursor;
  s.dtraceCursor = 0;
  s.rtraceCursor = 0;
  if (s.dtraceFd >= 0 && dtraceBytes > 0 && !writeAll(s.dtraceFd, s.dtraceBuffer, dtraceBytes))
    PERROR_EXIT(-1, "Error writing to %s", s.dtracePath);
  if (s.rtraceFd >= 0 && rtraceBytes > 0 && !writeAll(s.rtraceFd, s.rtraceBuffer, rtraceBytes))
    PERROR_EXIT(-1, "Error writing to %s", s.rtracePath);
  s.dtraceCursor = 0;
  s.rtraceCursor = 0;
  s.rtraceFlushed = s.rtraceTotal;
}

void closeDTraceOutput() {
  Streams& s = streams();
  if (s.dtraceFd < 0) return;
  flushDTraceOutput();
  // Both are closed before a failure is reported (the fatal path comes back
  // here). A close can report what the writes did not (write-back errors
  // on network storage): such a stream was not written, and no marker says
  // otherwise.
  const int dtraceFd = s.dtraceFd;
  const int rtraceFd = s.rtraceFd;
  s.dtraceFd = -1;
  s.rtraceFd = -1;
  int dtraceError = 0;
  if (plat::close_fd(dtraceFd) != 0) dtraceError = errno;
  int rtraceError = 0;
  if (rtraceFd >= 0 && plat::close_fd(rtraceFd) != 0) rtraceError = errno;
  if (dtraceError != 0) {
    errno = dtraceError;
    PERROR_EXIT(-1, "Error writing to %s", s.dtracePath);
  }
  if (rtraceError != 0) {
    errno = rtraceError;
    PERROR_EXIT(-1, "Error writing to %s", s.rtracePath);
  }
  if (s.donePath != nullptr) {
    // A consumer waits for the marker: one that cannot be made is a failed
    // run, not a finished one.
    int fd = plat::open_file(s.donePath,
                             plat::kOpenWrite | plat::kOpenCreate | plat::kOpenRegularOnly, 0666);
    if (fd < 0 || plat::close_fd(fd) != 0) PERROR_EXIT(-1, "Failed to create %s", s.donePath);
    plat::set_times(s.donePath, 0, 0, true);
  }
}

void finishDTraceOutput() {
  // A value like any other, so that a reader going backwards in values of
  // the word size stays aligned.
  writeDTraceWord(DTRACE_WORD_END);
  closeDTraceOutput();
}

bool dtraceOutputOpen() { return streams().dtraceFd >= 0; }
const char* dtraceOutputFailedPath() { return streams().failedPath; }
uint64_t rtraceStreamTotal() { return streams().rtraceTotal; }
uint64_t rtraceStreamFlushed() { return streams().rtraceFlushed; }
