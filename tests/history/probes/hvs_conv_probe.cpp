// Drives the history converter through a list of commands in a fresh
// process: declarations, packets and the decoder's events, handed to the
// converter's handlers on the decoder of the entity last named by "use".
// The stand-in history writer's readable dump shows what came out.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../kavro_packet.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "demux/program/vantrel.h"
#include "history/hvs_output.h"
#include "history/hvs_output_private.h"
#include "history/hvs_ul_parser.h"
#include "history/hvs_write.h"
#include "history/kavro_decoder.h"
#include "history/kavro_hvs_sink.h"

namespace {

// Base 0 takes decimal, 0x and leading-zero octal. An empty argument gives 0, and "-1" wraps to
// all ones, which the signed casts below turn back into -1.
uint64_t num(const char* s) { return std::strtoull(s, nullptr, 0); }
// A lone "-" stands for a null pointer, so a command can pass null and the empty string as
// different things.
const char* opt(const char* s) { return std::strcmp(s, "-") == 0 ? nullptr : s; }

// Flushed line by line, since text still in the stdio buffer is lost if the process ends
// abnormally.
void out(const std::string& s) {
  std::fputs(s.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Structurally valid records of the kinds the converter handles, with
// values that mostly name declared entities and agree with each other, and
// once in a while a wild one, so runs go deep before any refusal ends them.
std::vector<uint8_t> random_packet(std::mt19937_64& rng) {
  kavrotest::PacketBuilder b;
  // True once in 64 draws.
  auto wild = [&]() { return rng() % 64 == 0; };
  // Usually an id from 7 to 18. The records of kind 804 below declare 10 to 19, so most references
  // can meet a declared entity and a few cannot.
  auto entity = [&]() -> uint64_t { return wild() ? rng() : 7 + rng() % 12; };
  // The codes in these tables are multiples of four, which leaves the two low bits free for the 1,
  // 2 or 3 that is or'ed in when a record is built.
  static const uint32_t kEntityCodes[] = {720, 724, 728, 732, 756, 760};
  static const uint32_t kOtherCodes[] = {712, 688, 692, 696, 700, 736, 740, 744, 648, 652, 664};
  static const uint32_t kInterruptCodes[] = {748, 708, 752};
  // Listing 5 twice makes it the parent in half of the draws.
  static const uint64_t kParents[] = {1, 2, 5, 5};
  int32_t records = static_cast<int32_t>(rng() % 12);
  for (int32_t i = 0; i < records; ++i) {
    // Out of twelve picks, four give an entity record and two one of the other codes; each
    // remaining kind has a single pick.
    uint32_t pick = static_cast<uint32_t>(rng() % 12);
    // Drawn anew for each record, so times within a packet can run backwards.
    uint64_t ts = rng() % 1000;
    if (pick < 4) {
      b.value(kEntityCodes[rng() % 6] | 1, ts, entity());
    } else if (pick < 6) {
      b.value(kOtherCodes[rng() % 11] | 1, ts, rng() % 8);
    } else if (pick == 6) {
      // Nearly always 5, so that starts and ends tend to agree; a wild draw takes 0 to 7.
      b.value(kInterruptCodes[rng() % 3] | 1, ts, wild() ? rng() % 8 : 5);
    } else if (pick == 7) {
      uint64_t id = wild() ? rng() % 5000 : 10 + rng() % 10;
      // A quarter of the names are Idle0 or Idle1, with a rare Idle2; the others run from t0 to
      // t99.
      std::string name = rng() % 4 == 0 ? "Idle" + std::to_string(wild() ? 2 : rng() % 2)
                                        : "t" + std::to_string(rng() % 100);
      name.push_back('\0');
      // Each pair is a value and its width in bytes. The widths add up to 48, and the {0, 3} pads
      // the five single bytes to eight. A braced list is evaluated left to right, so moving a
      // field that draws a number changes what a given seed produces.
      std::string p = b.fields({{2, 1},
                                {rng() % 4, 1},
                                {0, 1},
                                {0, 1},
                                {rng() % 3, 1},
                                {0, 3},
                                {0, 8},
                                {rng() % 0x50, 4},
                                {0, 4},
                                {0x1000 + id, 8},
                                {wild() ? rng() : kParents[rng() % 4], 8},
                                {id, 8}});
      // Two terminated strings follow the fixed part: the name, whose terminator was pushed above,
      // and an empty one made of a single zero byte.
      b.payload(804 | 3, ts, p + name + std::string(1, '\0'));
    } else if (pick == 8) {
      b.payload(
          852 | 3, ts,
          b.fields({{rng() % 3, 1}, {0, 7}, {rng(), 8}, {rng() % 5000, 8}, {rng() % 9000, 8}}));
    } else if (pick == 9) {
      b.payload(864 | 3, ts, b.fields({{1, 1}, {0, 7}, {entity(), 8}, {entity(), 8}, {0, 8}}));
    } else if (pick == 10) {
      // The {0, 6} brings the two single bytes up to eight, so the 64-bit fields after them stay
      // aligned, as the {0, 7} does for the two kinds above.
      b.payload(
          704 | 3, ts,
          b.fields(
              {{1, 1}, {rng() % 3, 1}, {0, 6}, {entity(), 8}, {rng() % 9, 8}, {rng() % 9, 8}}));
    } else {
      b.value(840 | 2, ts, rng() % 4);
    }
  }
  return b.bytes();
}

}  // namespace

int main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  int64_t used = -1;  // re-resolved on every use: entities end while events go on
  // Stands in while the entity last named has no decoder, so times and other fields set then are
  // kept here. It gets no program from this code, so "logpoint" needs a "use" of an entity that
  // does have a decoder.
  KavroDecoder spare{};
  for (int i = 1; i < argc; ++i) {
    std::string c = argv[i];
    // Moves the main loop's own index, so a command consumes its arguments and the loop goes on at
    // the next command. Past the end it yields "", which num reads as 0.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    auto dec = [&]() -> KavroDecoder* {
      KavroDecoder* d = HVSParser_EntityDecoder(used);
      return d != nullptr ? d : &spare;
    };
    if (c == "init") {
      // init DIR LIB CORES FREQUENCY COUNT OPTION...
      const char* dir = next();
      // Programs named by relative paths ("k.elf") are the run directory's.
      if (::chdir(dir) != 0) return 2;
      const char* lib = next();
      int32_t cores = static_cast<int32_t>(num(next()));
      uint64_t frequency = num(next());
      // COUNT covers the pseudo-options too. They are filtered out below, so the number handed to
      // initHvsOutput can be smaller.
      int32_t n = static_cast<int32_t>(num(next()));
      // The pseudo-option "adjust" hands over a timing adjustment {1, 2, 3},
      // "unreliable" marks the target's frequency unreliable.
      std::vector<const char*> options;
      HvsFeeOverheads overheads{1, 2, 3};
      const HvsFeeOverheads* adjustment = nullptr;
      for (int32_t k = 0; k < n; ++k) {
        const char* o = next();
        if (std::strcmp(o, "adjust") == 0) {
          adjustment = &overheads;
        } else if (std::strcmp(o, "unreliable") == 0) {
          HvsTargetInfo info;
          info.unreliable_frequency = true;
          // Takes effect before initHvsOutput runs, because the options are all read first.
          setHvsTargetInfo(info);
        } else {
          // Points into argv, which lasts as long as the process.
          options.push_back(o);
        }
      }
      setHvsOutputDir(dir);
      initHvsOutput(lib, cores, frequency, static_cast<int32_t>(options.size()), options.data(),
                    adjustment);
      out("initialized=" + std::to_string(hvsOutputInitialized()) +
          " shift=" + std::to_string(HVSParser_SubTickShift()));
    } else if (c == "flush") {
      // The buffered entries are handed to the writer first; flushed the other way round, the
      // writer would not yet have them.
      hvsWriteAllEntries();
      HVSWrite_FlushData();
    } else if (c == "close") {
      closeHvsOutput();
    } else if (c == "as") {
      // as TIME NUMBER UNIQUE ENCAP NAME PATH RANGES DISABLED MODIFIED REWINDOR
      const char* t = next();
      // A "-" gives a time of all ones, which "0" could not express.
      uint64_t time = std::strcmp(t, "-") == 0 ? ~0ull : num(t);
      int64_t number = static_cast<int64_t>(num(next()));
      uint64_t unique = num(next());
      uint64_t encap = num(next());
      const char* name = opt(next());
      const char* path = opt(next());
      const char* ranges = opt(next());
      const char* disabled = opt(next());
      bool modified = num(next()) != 0;
      bool rewindor = num(next()) != 0;
      // The call's order is not the command's: rewindor is read last but goes between path and
      // ranges, and modified goes last. Both are bools, so swapping them would still compile.
      HVSParser_DeclareEntity(time, number, unique, encap, name, path, rewindor, ranges, disabled,
                              modified);
    } else if (c == "task") {
      // task NUMBER UNIQUE ENCAP AS NAME INFO4
      int64_t number = static_cast<int64_t>(num(next()));
      uint64_t unique = num(next());
      uint64_t encap = num(next());
      int64_t as = static_cast<int64_t>(num(next()));
      const char* name = next();
      uint8_t info4 = static_cast<uint8_t>(num(next()));
      HVSParser_DeclareTask(number, unique, encap, as, name, info4);
    } else if (c == "info") {
      // info TIME ID PARENT ENCAP FLAGS STATUS NAME: an entity record event
      KavroEntityInfo e{};
      // TIME is stored in the decoder, not in the record, and stays there for the commands that
      // follow.
      dec()->time = num(next());
      e.entity_id = num(next());
      e.parent = num(next());
      // ENCAP fills id, while the command's ID fills entity_id.
      e.id = num(next());
      e.flags = static_cast<uint32_t>(num(next()));
      e.status = static_cast<uint8_t>(num(next()));
      e.name = next();
      e.exec = "";
      HVSParser_EntityInfo(dec(), &e);
    } else if (c == "packet") {
      // packet ID: an empty packet makes the entity current
      HVSParser_ProcessULPacket(num(next()), nullptr, 0, 0);
    } else if (c == "bytes") {
      // bytes ID HEX: a packet of raw bytes
      uint64_t id = num(next());
      std::string hex = next();
      std::vector<uint8_t> b;
      // Two digits make a byte, and an odd digit at the end is dropped: "0a1" gives the single
      // byte 0x0a.
      for (size_t k = 0; k + 1 < hex.size(); k += 2)
        b.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(k, 2).c_str(), nullptr, 16)));
      HVSParser_ProcessULPacket(id, b.data(), static_cast<uint32_t>(b.size()), 0);
    } else if (c == "use") {
      // The number is kept even when there is no decoder yet, so later commands switch from the
      // spare to the entity's own decoder as soon as one exists.
      used = static_cast<int64_t>(num(next()));
      if (HVSParser_EntityDecoder(used) == nullptr) out("no decoder");
    } else if (c == "t") {
      dec()->time = num(next());
    } else if (c == "pc") {
      dec()->pc = num(next());
    } else if (c == "select") {
      HVSParser_CpuSelect(dec(), num(next()));
    } else if (c == "deselect") {
      out("as=" + std::to_string(HVSParser_CpuDeselect(dec(), num(next()))));
    } else if (c == "dispatch") {
      HVSParser_CpuDispatch(dec(), num(next()));
    } else if (c == "undispatch") {
      out("as=" + std::to_string(HVSParser_CpuUndispatch(dec(), num(next()))));
    } else if (c == "enqueue") {
      HVSParser_TaskEnqueue(dec(), num(next()));
    } else if (c == "dequeue") {
      HVSParser_TaskDequeue(dec(), num(next()));
    } else if (c == "transfer") {
      // Read into a local first because C++ does not fix the order in which call arguments are
      // evaluated. With two next() calls in one argument list the values could change places, so
      // each call in this chain has at most one.
      uint64_t a = num(next());
      HVSParser_TaskTransfer(dec(), a, num(next()), 0);
    } else if (c == "kcall") {
      HVSParser_KernelCall(dec(), next());
    } else if (c == "kret") {
      HVSParser_KernelReturn(dec(), next());
    } else if (c == "tkret") {
      const char* text = next();
      HVSParser_TaskKernelReturn(dec(), text, 0, 0, 0, num(next()));
    } else if (c == "lend-begin") {
      HVSParser_LockLendBegin(dec(), 0);
    } else if (c == "lend-end") {
      HVSParser_LockLendEnd(dec(), 0);
    } else if (c == "got") {
      HVSParser_LockAcquired(dec(), 0);
    } else if (c == "rel") {
      HVSParser_LockReleased(dec(), 0);
    } else if (c == "wait-begin") {
      HVSParser_LockWaitBegin(dec(), 0);
    } else if (c == "wait-abort") {
      HVSParser_LockWaitAbort(dec(), num(next()));
    } else if (c == "wait-end") {
      HVSParser_LockWaitEnd(dec(), num(next()));
    } else if (c == "irq-end") {
      uint64_t n = num(next());
      HVSParser_InterruptEnd(dec(), n, next());
    } else if (c == "irq-user" || c == "irq-kernel") {
      // Both commands share one handler and differ only in the code stored in the decoder, which
      // stays set afterwards.
      dec()->code = c == "irq-user" ? 748 : 708;
      HVSParser_InterruptStart(dec(), num(next()), "");
    } else if (c == "cb-end") {
      // The command gives the number before the name, the handler takes them the other way round.
      uint64_t n = num(next());
      HVSParser_NamedInterruptEnd(dec(), next(), n);
    } else if (c == "cb-start") {
      HVSParser_NamedInterruptStart(dec(), "", num(next()));
    } else if (c == "name-irq") {
      uint64_t n = num(next());
      HVSParser_NameInterrupt(dec(), n, next());
    } else if (c == "partition") {
      HVSParser_PartitionEvent(dec(), static_cast<int32_t>(num(next())));
    } else if (c == "corr") {
      uint32_t s = static_cast<uint32_t>(num(next()));
      uint32_t us = static_cast<uint32_t>(num(next()));
      uint64_t ts = num(next());
      HVSParser_TimeCorrelation(dec(), s, us, ts, num(next()));
    } else if (c == "value") {
      const char* name = next();
      HVSParser_NamedValue(dec(), name, num(next()));
    } else if (c == "flag") {
      const char* name = next();
      HVSParser_NamedFlag(dec(), name, num(next()) != 0);
    } else if (c == "status") {
      HVSParser_NamedStatus(dec(), "STATUS", num(next()), "");
    } else if (c == "int") {
      const char* name = next();
      HVSParser_IntValue(dec(), name, num(next()));
    } else if (c == "float") {
      const char* name = next();
      // A missing or unreadable number counts as 0.
      HVSParser_FloatValue(dec(), name, std::atof(next()));
    } else if (c == "str") {
      const char* name = next();
      HVSParser_StringValue(dec(), name, next(), nullptr);
    } else if (c == "null") {
      HVSParser_Unsupported(dec(), next());
    } else if (c == "define") {
      // define NAME TYPE FLAGS KIND
      const char* name = next();
      const char* type = next();
      uint16_t flags = static_cast<uint16_t>(num(next()));
      HVSParser_DefineUserVariable(dec(), 0, name, type, nullptr, flags,
                                   static_cast<uint32_t>(num(next())));
    } else if (c == "function") {
      uint64_t owner = num(next());
      uint64_t address = num(next());
      uint64_t size = num(next());
      HVSParser_DeclareFunction(dec(), owner, address, size, next());
    } else if (c == "enter") {
      // The address is the one "pc" last stored, so that command has to come first. A "-" passes a
      // null name.
      HVSParser_Enter(dec(), dec()->pc, opt(next()));
    } else if (c == "leave") {
      HVSParser_Leave(dec(), dec()->pc);
    } else if (c == "fee") {
      // fee ENTITY TIME ADDRESS KIND(1 entry, 0 exit, as task records give it)
      HvsTaskHistory task;
      // The task history is new for every "fee" command, so nothing carries over from one to the
      // next except what the converter itself keeps. KIND is read last but passed second.
      task.entity_id = static_cast<uint32_t>(num(next()));
      uint64_t time = num(next());
      uint64_t address = num(next());
      emitFeeEntry(&task, static_cast<int32_t>(num(next())), address, time);
    } else if (c == "stack") {
      // stack TID COUNT ADDRESS FLAG ...
      uint64_t tid = num(next());
      uint32_t n = static_cast<uint32_t>(num(next()));
      std::vector<uint64_t> a;
      std::vector<uint8_t> f;
      // Address and flag alternate on the command line and are split into two arrays of the same
      // length, as the call takes one count for both. If the arguments run out, the remaining
      // pairs are zeros.
      for (uint32_t k = 0; k < n; ++k) {
        a.push_back(num(next()));
        f.push_back(static_cast<uint8_t>(num(next())));
      }
      HVSParser_StackDump(tid, n, a.data(), f.data());
    } else if (c == "proc") {
      uint64_t exe = num(next());
      const char* name = opt(next());
      uint64_t start = num(next());
      HVSParser_DeclareProcedure(exe, name, start, num(next()));
    } else if (c == "nontask") {
      uint64_t time = num(next());
      int32_t core = static_cast<int32_t>(num(next()));
      uint64_t address = num(next());
      HVSParser_NonTaskFee(time, core, address, static_cast<int32_t>(num(next())));
    } else if (c == "logstart") {
      int64_t n = static_cast<int64_t>(num(next()));
      HVSParser_MarkEntityLogStart(n, num(next()));
    } else if (c == "flushpending") {
      int64_t n = static_cast<int64_t>(num(next()));
      HVSParser_FlushEntityPending(n, num(next()));
    } else if (c == "logpoint") {
      // logpoint ADDRESS TYPE NAME FLAGS FORMAT: a log point of the current
      // decoder's program, before any record names it
      KavroProgram* p = dec()->program;
      // Room is made before the count goes up, as the shift below writes one slot past the old
      // end. Growing may move the array, so pointers into it must not be kept across this command.
      if (p->log_point_count == p->log_point_capacity) {
        p->log_point_capacity = 2 * p->log_point_capacity + 16;
        p->log_points = static_cast<KavroLogPoint*>(
            gen_realloc_array(p->log_points, p->log_point_capacity, sizeof(KavroLogPoint)));
      }
      KavroLogPoint lp{};
      lp.address = num(next());
      lp.length = 4;
      lp.type = static_cast<uint16_t>(num(next()));
      // The strings come from argv or are literals, so they outlive the program's table.
      lp.name = next();
      lp.tag = lp.name;
      lp.flags = static_cast<uint32_t>(num(next()));
      lp.format = next();
      uint32_t k = p->log_point_count++;
      // Keeps the table sorted by address, with equal addresses in order of arrival: adding 0x20
      // to 0x10, 0x20, 0x30 moves only the 0x30.
      for (; k > 0 && p->log_points[k - 1].address > lp.address; --k)
        p->log_points[k] = p->log_points[k - 1];
      p->log_points[k] = lp;
    } else if (c == "random") {
      // random SEED COUNT: packets to the cores and to ids 0x1007 to 0x1012
      std::mt19937_64 rng(num(next()));
      uint64_t count = num(next());
      for (uint64_t k = 0; k < count; ++k) {
        std::vector<uint8_t> p = random_packet(rng);
        // One packet in three goes to id 0 or 1. The other ids overlap the 0x100A to 0x1013 that
        // the random records carry, so an entity's own packets can follow its declaration.
        uint64_t id = rng() % 3 == 0 ? rng() % 2 : 0x1007 + rng() % 12;
        HVSParser_ProcessULPacket(id, p.data(), static_cast<uint32_t>(p.size()), 0);
      }
      // Appears only when no fatal path ended the process on the way.
      out("random done");
    } else {
      // Also catches a command given too many arguments, since the surplus one is then taken for a
      // command. The run stops here without closing the output.
      out("unknown command " + c);
      return 2;
    }
  }
  return 0;
}
