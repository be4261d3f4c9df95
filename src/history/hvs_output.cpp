// The history output: the entry buffer, the file's control and the packet
// road into the history converter.
#include "history/hvs_output.h"

#include <cerrno>
#include <cstring>

#include "base/files/genpath.h"
#include "base/host/indgensys.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "demux/program/vantrel.h"
#include "dtrace/dt_decode.h"
#include "history/hvs_entries.h"
#include "history/hvs_entry_bytes.h"
#include "history/hvs_output_private.h"
#include "history/hvs_ul_parser.h"
#include "platform/plat_file.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

HVS_WriteEntry hvs_buffer[kHvsBufferEntries];
int32_t hvs_next = 0;
int32_t hvs_mark = -1;
HvsTargetInfo hvs_target;

void hvsPutTargetBytes(uint8_t* p, uint64_t v, int32_t size) {
  for (int32_t i = 0; i < size; ++i) {
    int32_t shift = hvs_target.big_endian ? 8 * (size - 1 - i) : 8 * i;
    p[i] = static_cast<uint8_t>(v >> shift);
  }
}

uint64_t hvsGetTarget(const uint8_t* p, int32_t size) {
  uint64_t v = 0;
  for (int32_t i = 0; i < size; ++i) {
    int32_t shift = hvs_target.big_endian ? 8 * (size - 1 - i) : 8 * i;
    v |= static_cast<uint64_t>(p[i]) << shift;
  }
  return v;
}

void hvsWriteAllEntries() {
  if (hvs_next > 0) HVSWrite_ProcessData(hvs_buffer, static_cast<uint32_t>(hvs_next));
  hvs_next = 0;
}

namespace {

char* g_output_dir = nullptr;
bool g_dir_fixed = false;
bool g_initialized = false;
// The library has "output.hvs" open: what is closed is what was opened,
// whatever the switches say by then.
bool g_file_open = false;
HVS_WriteEntry g_progress_template;
uint32_t g_flush_calls = 0;
int64_t g_free_space_override = -1;

// Set when the history-writer library reported an error: it has then
// stopped writing the file.
bool g_writer_failed = false;

// The library's message callback: the program's message hook, noting the
// library's own errors.
void writerMessage(uint32_t code, const char* format, va_list args) {
  const uint32_t level = code > GEN_LEVEL_WITH_ERRNO ? code - GEN_LEVEL_WITH_ERRNO : code;
  if (level >= GEN_LEVEL_DISASTER && level <= GEN_LEVEL_ERROR) g_writer_failed = true;
  gen_message_hook(code, format, args);
}

// After a call into the library: a history it could not write ends the run
// (the library has said what failed); reported once.
void endIfWriterFailed() {
  if (!g_writer_failed) return;
  g_writer_failed = false;
  demuxFatalError("The history in \"%s\" could not be written.",
                  g_output_dir != nullptr ? g_output_dir : "");
}

uint64_t free_bytes(const char* dir) {
  if (g_free_space_override >= 0) return static_cast<uint64_t>(g_free_space_override);
  return gen_disk_free_bytes(dir);
}

}  // namespace

void setHvsTargetInfo(const HvsTargetInfo& info) { hvs_target = info; }

void setHvsOutputDir(const char* dir) {
  if (g_dir_fixed) return;
  g_output_dir = gen_strdup_replace(g_output_dir, dir);
}

void overrideHvsOutputDir(const char* dir) {
  g_output_dir = gen_strdup_replace(g_output_dir, dir);
  g_dir_fixed = true;
}

const char* getHvsOutputDir() { return g_output_dir; }

bool hvsOutputInitialized() { return g_initialized; }

void initHvsOutput(const char* install_dir, int32_t cores, uint64_t frequency, int32_t argc,
                   const char* const* argv, const HvsFeeOverheads* adjustment) {
  if (g_output_dir == nullptr) return;
  if (hvsSwitchOn(XSW_VantrelCreatesHvsFile)) {
    char* path = gen_path_join(g_output_dir, "output.hvs");
    if (!loadHvsWrite(install_dir, writerMessage)) {
      gen_free_hook(path);
      demuxFatalError("Failed to initialize hvs_write");
    }
    setHvsWriteOption(hvsSwitchOn(XSW_HVSUseCoreStacks) ? "-XUseCoreStacks" : "-ZUseCoreStacks",
                      nullptr);
    for (int32_t i = 0; i < argc; ++i) {
      const char* arg = argv[i];
      if (arg == nullptr) continue;
      const char* eq = std::strchr(arg, '=');
      if (eq == nullptr) {
        setHvsWriteOption(arg, nullptr);
        continue;
      }
      char* name = static_cast<char*>(gen_memdup(arg, static_cast<uint64_t>(eq - arg) + 1));
      name[eq - arg] = '\0';
      setHvsWriteOption(name, eq + 1);
      gen_free_hook(name);
    }
    // The library opens the file itself, and a FIFO planted under its name
    // would hang that open: anything but a regular file there ends the run
    // first.
    plat::FileStat st;
    if (plat::stat_path(path, &st) == 0 && (st.mode & plat::kModeTypeMask) != plat::kModeRegular) {
      errno = (st.mode & plat::kModeTypeMask) == plat::kModeDirectory ? EISDIR : ENXIO;
      PERROR_EXIT(-1, "Failed to create %s", path);
    }
    HVSWrite_OpenFile(path);
    g_file_open = true;
    HVSParser_Init(path, cores, frequency, adjustment, hvs_target.unreliable_frequency,
                   hvsSwitchOn(XSW_OffsetTscInVanTrel) ? hvs_target.tsc_offset : 0);
    gen_free_hook(path);
    endIfWriterFailed();
  }
  hvsSetHeader(&g_progress_template, 0, 1, 14);
  HVSParser_StartRun();
  g_initialized = true;
}

HVS_WriteEntry* allocHvsEntry() {
  if (hvs_next >= kHvsBufferEntries) {
    if (hvs_mark == 0)
      demuxFatalError("KAVRO record generated more than %d HVS_WriteEntry records!",
                      kHvsBufferEntries);
    if (hvs_mark > 0) {
      // Only what came before the packet goes out: its own entries may still
      // be renumbered.
      HVSWrite_ProcessData(hvs_buffer, static_cast<uint32_t>(hvs_mark));
      int32_t kept = hvs_next - hvs_mark;
      std::memmove(hvs_buffer, hvs_buffer + hvs_mark,
                   static_cast<size_t>(kept) * sizeof hvs_buffer[0]);
      hvs_next = kept;
      hvs_mark = 0;
    } else {
      hvsWriteAllEntries();
    }
    endIfWriterFailed();
  }
  return &hvs_buffer[hvs_next++];
}

void flushHvsOutput(float progress) {
  // With the history switched off the writer was never loaded: there is
  // nothing to flush and no file filling the disk.
  if (!hvsWriteLoaded()) return;
  uint32_t bits;
  std::memcpy(&bits, &progress, sizeof bits);
  hvsPut32(&g_progress_template, 16, bits);
  *allocHvsEntry() = g_progress_template;
  hvsWriteAllEntries();
  HVSWrite_FlushData();
  endIfWriterFailed();
  ++g_flush_calls;
  if (hvsSwitchOn(XSW_StopDemuxingBeforeFillingDisk) && g_flush_calls % 10 == 1) {
    const char* dir = g_output_dir != nullptr ? g_output_dir : ".";
    if (free_bytes(dir) < kHvsMinFreeBytes)
      demuxFatalError(
          "History log processing aborted because there is less than 750MB remaining in "
          "\"%s\"\nYou can control where temporary files are stored with the %s environment "
          "variable.",
          dir, "TMP");
  }
}

void setHvsTimeBase(uint64_t lower) {
  if (!hvsWriteLoaded()) return;
  uint64_t value = (lower << HVSParser_SubTickShift()) +
                   (hvsSwitchOn(XSW_OffsetTscInVanTrel) ? hvs_target.tsc_offset : 0);
  HVS_WriteEntry e;
  hvsSetHeader(&e, 0, 1, 13);
  hvsPut32(&e, 48, 6);
  hvsPut64(&e, 56, value);
  HVSWrite_ProcessData(&e, 1);
  endIfWriterFailed();
}

namespace {

// Hands the library what this side still buffers and closes the file this
// side opened, if any.
void writeOutAndClose() {
  hvsWriteAllEntries();
  HVSWrite_FlushData();
  if (g_file_open) {
    g_file_open = false;
    HVSWrite_CloseFile();
  }
}

}  // namespace

void closeHvsOutput() {
  if (!g_initialized) return;
  // Cleared first: a fatal error inside the library calls back here.
  g_initialized = false;
  if (hvsWriteLoaded()) {
    writeOutAndClose();
    endIfWriterFailed();
  }
}

void resetHvsOutput() {
  // An output whose set-up never ran is closed before the next set-up opens
  // its own: how the writer library takes an open over an open file is not
  // known. The file then holds that set-up alone, as when its debugger
  // leaves before a run; one the writer cannot finish ends no one's service
  // (the writer has said why).
  const bool unrun = g_initialized && g_file_open && hvsWriteLoaded();
  // Cleared first, as for closing.
  g_initialized = false;
  if (unrun) writeOutAndClose();
  g_file_open = false;
  hvs_next = 0;
  hvs_mark = -1;
  g_flush_calls = 0;
  g_writer_failed = false;
  HVSParser_Reset();
}

bool handleHeapAllocLogPoint(const char* name, const uint8_t* payload, uint32_t length,
                             uint64_t aid) {
  int32_t word = hvs_target.address_size;
  if (name == nullptr || gen_strcasecmp(name, "HEAP_ALLOC") != 0) return false;
  if (payload == nullptr || length != static_cast<uint32_t>(2 * word)) return false;
  uint64_t pointer = hvsGetTarget(payload, word);
  uint64_t size = hvsGetTarget(payload + word, word);
  synthesizeHeapRecord(1, pointer, pointer + size, aid);
  return true;
}

bool handleHeapFreeLogPoint(const char* name, uint64_t value, uint64_t aid) {
  if (name == nullptr) return false;
  uint32_t kind;
  if (gen_strcasecmp(name, "HEAP_FREE") == 0)
    kind = 2;
  else if (gen_strcasecmp(name, "MALLOC_INIT") == 0)
    kind = 0;
  else
    return false;
  synthesizeHeapRecord(kind, value, value, aid);
  return true;
}

void synthesizeHeapRecord(uint32_t kind, uint64_t start, uint64_t end, uint64_t aid) {
  // In target byte order, as records from the log arrive.
  uint8_t r[40] = {};
  hvsPutTarget(r, 17, 4);
  hvsPutTarget(r + 4, 40, 4);
  hvsPutTarget(r + 8, aid, 8);
  hvsPutTarget(r + 16, kind, 4);
  hvsPutTarget(r + 24, start, 8);
  hvsPutTarget(r + 32, end, 8);
  // The record goes to the trace decoder on the core being decoded, whose
  // task logged the heap event.
  Vantrel* v = vantrel_current_instance;
  if (v != nullptr && v->decodingCore != nullptr) handleRTrace(v->decodingCore, r, 0);
}

int32_t hvsBufferedEntryCount() { return hvs_next; }
const HVS_WriteEntry* hvsBufferedEntry(int32_t index) {
  return index >= 0 && index < hvs_next ? &hvs_buffer[index] : nullptr;
}
void hvsSetPacketMark(int32_t mark) { hvs_mark = mark; }
void hvsDiscardBufferedEntries() { hvs_next = 0; }
void hvsSetFreeSpaceOverride(int64_t bytes) { g_free_space_override = bytes; }
