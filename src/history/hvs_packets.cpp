// The packet road into the history converter. Kept apart from the output's
// control so that only programs converting packets link the event loop.
#include "demux/program/vantrel.h"
#include "history/hvs_entry_bytes.h"
#include "history/hvs_output.h"
#include "history/hvs_output_private.h"
#include "history/hvs_ul_parser.h"
#include "history/hvs_ul_state.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"
#include "util/loop/ut_idle.h"

namespace {
// Carries task packets into the history converter: convertUlPacket patches the closing timestamp
// word, sends the upper timestamp half first when it has changed, converts the packet, then makes
// the address-space and task ids in its new entries unique. hvs_mark marks where those entries
// begin, so it is set just before the conversion and returns to -1 after it. With the history
// switch off, packets are counted and each thousandth one runs the idle loop.
uint32_t g_packet_calls = 0;
}

void convertUlPacket(uint8_t* packet, uint32_t length, HvsTaskHistory* task, uint64_t timestamp,
                     int32_t cpu) {
  if (!hvsSwitchOn(XSW_VantrelCreatesHvsFile)) {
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
  int32_t word = hvs_target.address_size;
  // The packet's last record ends in its timestamp word and descriptor; a
  // packet shorter than that has no timestamp word to patch.
  if (length >= static_cast<uint32_t>(word) + 4)
    hvsPutTarget(packet + length - word - 4, timestamp & 0xFFFFFFFFu, 4);
  uint32_t upper = static_cast<uint32_t>(timestamp >> 32);
  if (!task->upper_sent || task->sent_upper != upper) sendTimeHighWord(task, upper);
  hvs_mark = hvs_next;
  hvsProcessPacket(task->packet_id, packet, length, cpu);
  if (task->entity_id < 4096) {
    // hvs_mark is read afresh after the conversion: a buffer that fills in mid-packet is written
    // out with this packet's entries kept, so their start may have moved.
    for (int32_t i = hvs_mark; i < hvs_next; ++i) {
      HVS_WriteEntry* e = &hvs_buffer[i];
      uint32_t type = hvsGet32(e, 12);
      if (type == 1)
        hvsPut64(e, 24, Vantrel::uniqueAid(hvsGet64(e, 24)));
      else if (type == 4)
        hvsPut64(e, 48, Vantrel::uniqueTid(hvsGet64(e, 48)));
    }
  }
  hvs_mark = -1;
}

void sendTimeHighWord(HvsTaskHistory* task, uint32_t upper) {
  uint8_t packet[12];
  int32_t word = hvs_target.address_size;
  hvsPutTarget(packet, upper, 4);
  hvsPutTarget(packet + 4, 516, word);
  task->sent_upper = upper;
  task->upper_sent = true;
  HVSParser_ProcessULPacket(task->packet_id, packet, static_cast<uint32_t>(4 + word), -1);
}

void emitFeeEntry(HvsTaskHistory* task, int32_t kind, uint64_t address, uint64_t time) {
  if (!hvsSwitchOn(XSW_VantrelCreatesHvsFile) || task->fee_suppressed) return;
  if (hvs_next >= kHvsBufferEntries) hvsWriteAllEntries();
  // The slot is claimed only when the converter accepts the entry; for a suppressed address
  // hvs_next stays and the slot is used again.
  if (HVSParser_FeeEntry(&hvs_buffer[hvs_next], task->entity_id, time, address, kind == 1 ? 0 : 1))
    ++hvs_next;
}

uint32_t hvsPacketCallCount() { return g_packet_calls; }
