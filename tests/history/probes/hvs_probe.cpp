// Runs the history writer and output through a list of commands in a fresh
// process (the library stays loaded per process, and fatal paths end it).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/messages/genout.h"
#include "demux/program/vantrel.h"
#include "history/hvs_entries.h"
#include "history/hvs_output.h"
#include "history/hvs_output_private.h"
#include "history/hvs_write.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"
#include "util/loop/ut_idle.h"

namespace {

// Counts how often the idle loop gives it a turn while the "packets" command converts. It agrees
// to run when idling is restricted as well, so those turns are counted too.
class CountingIdler : public Idler {
 public:
  int32_t turns = 0;
  void idle(IdleNotifier*) override { ++turns; }
  bool runsWhenRestricted() override { return true; }
};

void out(const std::string& s) {
  std::fputs(s.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The scripted sequence whose "output.hvs" the tests compare.
void script() {
  // The declarations go first, at time 0, and the events after them at rising times from 1000 to
  // 1300, so what an event refers to is already known.
  uint64_t name = hvsStringIndex("Core 0", 1);
  hvsWriteCore(0, 1, 0, name);
  hvsWriteGroup(0, 1, hvs_group_rows[2], hvsStringIndex(hvs_group_rows[2].name, 1));
  hvsWriteStatus(0, 1, hvs_status_rows[21], hvsStringIndex(hvs_status_rows[21].name, 1));
  HvsTaskDeclaration t{};
  // Number 17 and owner 5 come back below in the status, the value and the lock owner reference;
  // changing them here alone would break that link.
  t.task = 17;
  t.owner = 5;
  t.name = hvsStringIndex("worker", 1);
  t.tid = 0x10011;
  t.user = 1;
  t.encapsulation = 0x10011;
  hvsWriteTask(0, 1, t);
  hvsWriteTaskStatus(1000, 0, 17, 0x4100, 0);
  // The text holds a tab, so the compared file shows how such a character is written.
  hvsWriteValue(1100, 0, 18, 0x42, 5, 0x8000, 17, hvsStringIndex("tab\there", 0));
  hvsWriteLockState(1200, 0, 1, hvsStringIndex("Owned by", 1), 0, hvsLockOwnerRef(17, 5));
  hvsWriteLockState(1300, 0, 1, kHvsNoText, 0, 0xFFFFFFFFu);
  flushHvsOutput(50.0f);
  setHvsTimeBase(0x1234);
}

}  // namespace

int main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  // Commands share one process and run left to right, so a library loaded or an option set by one
  // is still in force for the next.
  for (int i = 1; i < argc; ++i) {
    std::string c = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (c == "load") {
      const char* dir = next();
      bool ok = loadHvsWrite(dir, gen_message_hook);
      out("load=" + std::to_string(ok) + " version=" + std::to_string(getHvsWriteVersion()));
    } else if (c == "opt") {
      const char* o = next();
      // Passes a null value, whereas "optv" passes a string, the empty one if its argument is
      // missing.
      out("opt=" + std::to_string(setHvsWriteOption(o, nullptr)));
    } else if (c == "optv") {
      const char* o = next();
      const char* v = next();
      out("opt=" + std::to_string(setHvsWriteOption(o, v)));
    } else if (c == "cap") {
      int32_t row = std::atoi(next());
      out(std::string(hvsCapabilityName(row)) + "=" + std::to_string(getHvsCapability(row)));
    } else if (c == "get") {
      int32_t slot = std::atoi(next());
      out("slot" + std::to_string(slot) + "=" + std::to_string(getHvsOption(slot)) +
          " library=" + std::to_string(hvsOptionInLibrary(slot)));
    } else if (c == "caps") {
      for (int32_t r = 0; r < HVS_CAP_COUNT; ++r)
        out(std::string(hvsCapabilityName(r)) + "=" + std::to_string(getHvsCapability(r)));
    } else if (c == "str") {
      const char* text = next();
      out("handle=" + std::to_string(hvsStringIndex(text, 1)));
    } else if (c == "openfile") {
      HVSWrite_OpenFile(next());
      out("opened");
    } else if (c == "closefile") {
      HVSWrite_CloseFile();
      out("closed");
    } else if (c == "flushdata") {
      HVSWrite_FlushData();
      out("flushed");
    } else if (c == "off") {
      // Changes a global switch that no command here turns back on, so it has to come before the
      // "init" it is meant for.
      xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
    } else if (c == "init") {
      const char* dir = next();
      const char* lib = next();
      setHvsOutputDir(dir);
      // The second option has two equals signs, so cutting at the first or at the last one gives
      // different names and values.
      const char* args[] = {"StandinDigest", "Name=Value=More"};
      bool digest = std::strcmp(next(), "digest") == 0;  // "-" for none
      // Without "digest" the pointer skips the first entry and the count is 1, so only the name
      // and value pair is passed.
      initHvsOutput(lib, 2, 1000000, digest ? 2 : 1, digest ? args : args + 1, nullptr);
      // The converter's set-up goes out at once, so the commands start with
      // an empty buffer.
      if (hvsOutputInitialized()) hvsWriteAllEntries();
      out("initialized=" + std::to_string(hvsOutputInitialized()));
    } else if (c == "fill") {
      int32_t n = std::atoi(next());
      for (int32_t k = 0; k < n; ++k) {
        HVS_WriteEntry* e = allocHvsEntry();
        std::memset(e, 0, sizeof *e);
        // The entry's number goes into its first two bytes, low byte first, so "first" can tell
        // which entry heads the buffer. Entry 300 is stored as 44 and 1, and numbers repeat after
        // 65536.
        e->bytes[0] = static_cast<uint8_t>(k);
        e->bytes[1] = static_cast<uint8_t>(k >> 8);
        e->bytes[12] = 24;
      }
      // Reports what the buffer holds now rather than the number asked for.
      out("buffered=" + std::to_string(hvsBufferedEntryCount()));
    } else if (c == "mark") {
      hvsSetPacketMark(std::atoi(next()));
    } else if (c == "first") {
      const HVS_WriteEntry* e = hvsBufferedEntry(0);
      // Puts the number back together, 44 | (1 << 8) being 300, or gives -1 when there is no
      // entry.
      out("first=" + std::to_string(e != nullptr ? e->bytes[0] | (e->bytes[1] << 8) : -1));
    } else if (c == "progress") {
      flushHvsOutput(static_cast<float>(std::atof(next())));
      out("progress done");
    } else if (c == "timebase") {
      setHvsTimeBase(static_cast<uint64_t>(std::atoll(next())));
      out("time base set");
    } else if (c == "free") {
      hvsSetFreeSpaceOverride(std::atoll(next()));
    } else if (c == "say") {
      const char* text = next();
      // The text goes to both streams, which gives a common mark for lining up messages on stderr
      // with the results on stdout. The "%s" keeps percent signs in it from being read as
      // conversions.
      std::fprintf(stderr, "%s\n", text);
      out(text);
    } else if (c == "packets") {
      int32_t n = std::atoi(next());
      CountingIdler idler;
      // The idler lives on the stack, so it must be taken off the notifier before this branch
      // ends.
      getIdleNotifier()->addIdler(&idler);
      HvsTaskHistory task;
      uint8_t packet[16] = {};
      // The same zeroed packet and the same task history serve all n calls.
      for (int32_t k = 0; k < n; ++k) convertUlPacket(packet, sizeof packet, &task, 0, 0);
      getIdleNotifier()->removeIdler(&idler);
      out("turns=" + std::to_string(idler.turns));
    } else if (c == "signals") {
      // Bit 0 of the name handle is cleared by the writers.
      uint64_t name = hvsStringIndex("Sig", 1) | 1;
      writeSignalDeclaration(0x11110000u, name, 3, 4, 0x1234, 0x56);
      writeSignalDeclarationAlt(0x11110000u, name, 5, 6, 0x789A, 0xBC);
    } else if (c == "script") {
      script();
    } else if (c == "close") {
      closeHvsOutput();
      out("closed");
    } else {
      out("unknown command " + c);
      return 2;
    }
  }
  return 0;
}
