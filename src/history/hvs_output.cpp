// The history output: the entry buffer, the file's control and the packet
// road into the history converter.
#include "history/hvs_output.h"

#include <cstring>

#include "base/files/genpath.h"
#include "base/host/indgensys.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "demux/vantrel.h"
#include "dtrace/vantrel_rtrace.h"
#include "history/hvs_entries.h"
#include "history/hvs_entry_bytes.h"
#include "history/hvs_ul_parser.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"
#include "util/ut_idle.h"

namespace {

HVS_WriteEntry g_buffer[kHvsBufferEntries];
int32_t g_next = 0;
int32_t g_mark = -1;

char* g_output_dir = nullptr;
bool g_dir_fixed = false;
bool g_initialized = false;
HVS_WriteEntry g_progress_template;
uint32_t g_flush_calls = 0;
uint32_t g_packet_calls = 0;
int64_t g_free_space_override = -1;
HvsTargetInfo g_target;

bool switch_on(int32_t index) { return xswitch_values[index] != 0; }

// Writes v in the target's byte order.
void put_target(uint8_t* p, uint64_t v, int32_t size) {
  for (int32_t i = 0; i < size; ++i) {
    int32_t shift = g_target.big_endian ? 8 * (size - 1 - i) : 8 * i;
    p[i] = static_cast<uint8_t>(v >> shift);
  }
}

uint64_t get_target(const uint8_t* p, int32_t size) {
  uint64_t v = 0;
  for (int32_t i = 0; i < size; ++i) {
    int32_t shift = g_target.big_endian ? 8 * (size - 1 - i) : 8 * i;
    v |= static_cast<uint64_t>(p[i]) << shift;
  }
  return v;
}

void write_all() {
  if (g_next > 0) HVSWrite_ProcessData(g_buffer, static_cast<uint32_t>(g_next));
  g_next = 0;
}

uint64_t free_bytes(const char* dir) {
  if (g_free_space_override >= 0) return static_cast<uint64_t>(g_free_space_override);
  return gen_disk_free_bytes(dir);
}

}  // namespace

void setHvsTargetInfo(const HvsTargetInfo& info) { g_target = info; }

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
  if (switch_on(XSW_VantrelCreatesHvsFile)) {
    char* path = gen_path_join(g_output_dir, "output.hvs");
    if (!loadHvsWrite(install_dir, gen_message_hook)) {
      gen_free_hook(path);
      demuxFatalError("Failed to initialize hvs_write");
    }
    setHvsWriteOption(switch_on(XSW_HVSUseCoreStacks) ? "-XUseCoreStacks" : "-ZUseCoreStacks",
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
    HVSWrite_OpenFile(path);
    HVSParser_Init(path, cores, frequency, adjustment, g_target.unreliable_frequency,
                   switch_on(XSW_OffsetTscInVanTrel) ? g_target.tsc_offset : 0);
    gen_free_hook(path);
  }
  hvsSetHeader(&g_progress_template, 0, 1, 14);
  HVSParser_StartRun();
  g_initialized = true;
}

HVS_WriteEntry* allocHvsEntry() {
  if (g_next >= kHvsBufferEntries) {
    if (g_mark == 0)
      demuxFatalError("KAVRO record generated more than %d HVS_WriteEntry records!",
                      kHvsBufferEntries);
    if (g_mark > 0) {
      // Only what came before the packet goes out: its own entries may still
      // be renumbered.
      HVSWrite_ProcessData(g_buffer, static_cast<uint32_t>(g_mark));
      int32_t kept = g_next - g_mark;
      std::memmove(g_buffer, g_buffer + g_mark, static_cast<size_t>(kept) * sizeof g_buffer[0]);
      g_next = kept;
      g_mark = 0;
    } else {
      write_all();
    }
  }
  return &g_buffer[g_next++];
}

void flushHvsOutput(float progress) {
  uint32_t bits;
  std::memcpy(&bits, &progress, sizeof bits);
  hvsPut32(&g_progress_template, 16, bits);
  *allocHvsEntry() = g_progress_template;
  write_all();
  HVSWrite_FlushData();
  ++g_flush_calls;
  if (switch_on(XSW_StopDemuxingBeforeFillingDisk) && g_flush_calls % 10 == 1) {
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
  uint64_t value = (lower << HVSParser_SubTickShift()) +
                   (switch_on(XSW_OffsetTscInVanTrel) ? g_target.tsc_offset : 0);
  HVS_WriteEntry e;
  hvsSetHeader(&e, 0, 1, 13);
  hvsPut32(&e, 48, 6);
  hvsPut64(&e, 56, value);
  HVSWrite_ProcessData(&e, 1);
}

void closeHvsOutput() {
  if (!g_initialized) return;
  // Cleared first: a fatal error inside the library calls back here.
  g_initialized = false;
  if (hvsWriteLoaded()) {
    write_all();
    HVSWrite_FlushData();
    if (switch_on(XSW_VantrelCreatesHvsFile)) HVSWrite_CloseFile();
  }
}

void convertUlPacket(uint8_t* packet, uint32_t length, HvsTaskHistory* task, uint64_t timestamp,
                     int32_t cpu) {
  if (!switch_on(XSW_VantrelCreatesHvsFile)) {
    ++g_packet_calls;
    if (g_packet_calls % 1000 == 0) {
      IdleNotifier* loop = getIdleNotifier();
      if (loop != nullptr) {
        loop->notifyIdle(false);
        loop->notifyTimers(false);
        loop->notifySocketActivity(0, true, false);
      }
    }
    return;
  }
  ++g_packet_calls;
  int32_t word = g_target.address_size;
  // The packet's last record ends in its timestamp word and descriptor; a
  // packet shorter than that has no timestamp word to patch.
  if (length >= static_cast<uint32_t>(word) + 4)
    put_target(packet + length - word - 4, timestamp & 0xFFFFFFFFu, 4);
  uint32_t upper = static_cast<uint32_t>(timestamp >> 32);
  if (!task->upper_sent || task->sent_upper != upper) sendTimeHighWord(task, upper);
  g_mark = g_next;
  HVSParser_ProcessULPacket(task->packet_id, packet, length, cpu);
  if (task->entity_id < 4096) {
    for (int32_t i = g_mark; i < g_next; ++i) {
      HVS_WriteEntry* e = &g_buffer[i];
      uint32_t type = hvsGet32(e, 12);
      if (type == 1)
        hvsPut64(e, 24, Vantrel::uniqueAid(hvsGet64(e, 24)));
      else if (type == 4)
        hvsPut64(e, 48, Vantrel::uniqueTid(hvsGet64(e, 48)));
    }
  }
  g_mark = -1;
}

void sendTimeHighWord(HvsTaskHistory* task, uint32_t upper) {
  uint8_t packet[12];
  int32_t word = g_target.address_size;
  put_target(packet, upper, 4);
  put_target(packet + 4, 516, word);
  task->sent_upper = upper;
  task->upper_sent = true;
  HVSParser_ProcessULPacket(task->packet_id, packet, static_cast<uint32_t>(4 + word), -1);
}

void emitFeeEntry(HvsTaskHistory* task, int32_t kind, uint64_t address, uint64_t time) {
  if (!switch_on(XSW_VantrelCreatesHvsFile) || task->fee_suppressed) return;
  if (g_next >= kHvsBufferEntries) write_all();
  if (HVSParser_FeeEntry(&g_buffer[g_next], task->entity_id, time, address, kind == 1 ? 0 : 1))
    ++g_next;
}

bool handleHeapAllocLogPoint(const char* name, const uint8_t* payload, uint32_t length,
                             uint64_t aid) {
  int32_t word = g_target.address_size;
  if (name == nullptr || gen_strcasecmp(name, "HEAP_ALLOC") != 0) return false;
  if (payload == nullptr || length != static_cast<uint32_t>(2 * word)) return false;
  uint64_t pointer = get_target(payload, word);
  uint64_t size = get_target(payload + word, word);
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
  put_target(r, 17, 4);
  put_target(r + 4, 40, 4);
  put_target(r + 8, aid, 8);
  put_target(r + 16, kind, 4);
  put_target(r + 24, start, 8);
  put_target(r + 32, end, 8);
  handleRTrace(-1, r, 0);
}

int32_t hvsBufferedEntryCount() { return g_next; }
const HVS_WriteEntry* hvsBufferedEntry(int32_t index) {
  return index >= 0 && index < g_next ? &g_buffer[index] : nullptr;
}
void hvsSetPacketMark(int32_t mark) { g_mark = mark; }
void hvsDiscardBufferedEntries() { g_next = 0; }
uint32_t hvsPacketCallCount() { return g_packet_calls; }
void hvsSetFreeSpaceOverride(int64_t bytes) { g_free_space_override = bytes; }
