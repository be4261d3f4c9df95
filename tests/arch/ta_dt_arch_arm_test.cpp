// The ARM back end over real text pages: instruction words assembled by
// tools/gen_arm_words.py, served through the code-read hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel_params.h"
#include "dtrace/dt_ind_backend.h"
#include "dtrace/task_dtrace_state.h"
#include "sample_text.h"
#include "support/child.h"
#include "support/files.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

// Pairs an instruction's assembly text with its encoded word. The text is the lookup key, so a
// test has to spell an instruction exactly as the table does, down to spaces and the # before
// constants.
struct AsmWord {
  const char* text;
  uint32_t word;
};
const AsmWord kWords[] = {
#include "data/arm_words.inc"
};

// Looks an instruction up by a linear search with an exact string match. Text that is not in the
// table records a test failure and yields 0, so the running test goes on with a zero word instead
// of stopping at once.
uint32_t A(const char* text) {
  for (const AsmWord& w : kWords)
    if (std::strcmp(w.text, text) == 0) return w.word;
  ADD_FAILURE() << "not assembled: " << text;
  return 0;
}

// b/bl from one address to another.
uint32_t branch(uint64_t from, uint64_t to, uint32_t cond = 14, bool link = false) {
  // An ARM branch counts in words from its own address plus 8, in a signed 24-bit field. The
  // subtraction may wrap: from 0x10008 to 0x10000 the difference is -16, which divided by 4 and
  // masked leaves 0xFFFFFC, the field for -4.
  uint32_t offset = static_cast<uint32_t>((to - from - 8) / 4) & 0xFFFFFF;
  // The condition sits in the top four bits, where 14 means unconditional and 1 means ne. Bit 24
  // turns b into bl.
  return (cond << 28) | 0x0A000000 | (link ? 0x01000000 : 0) | offset;
}
uint32_t call(uint64_t from, uint64_t to) { return branch(from, to, 14, true); }
// The immediate blx that switches to Thumb state. It has 15 in the condition field, so it cannot
// be made conditional, and the offset is worked out as in branch().
uint32_t thumbCall(uint64_t from, uint64_t to) {
  return 0xFA000000 | (static_cast<uint32_t>((to - from - 8) / 4) & 0xFFFFFF);
}

constexpr uint64_t kBase = 0x10000;
// Turns a word index into its address, so tests can speak of word 3 rather than 0x1000C. An index
// equal to the number of words gives the first address past the text.
uint64_t at(int i) { return kBase + 4 * static_cast<uint64_t>(i); }

// The image that the access hook hands out. The hook is a lambda without captures, so it reaches
// the current image through this global. ArmCode keeps ownership; this is a plain pointer, set by
// its constructor and cleared by its destructor.
DemuxELFInfo* g_image = nullptr;

// Code at kBase in a text file of its own, readable through the hooks in
// the current address space. Words past the end are unreadable.
class ArmCode {
 public:
  // Builds the text file and its image, then points the global hooks at them. These globals hold
  // one image at a time, so where two objects are alive, reads go to the one constructed last.
  explicit ArmCode(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes;
    // Writes each word low byte first, which has to agree with the little-endian setting made
    // below: 0xE1A00001 becomes the bytes 01 00 A0 E1.
    for (uint32_t w : words)
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    EXPECT_TRUE(testsupport::write_file(dir_.file("text"), bytes));
    // The switch is off only while the image object is constructed and gets its old value back
    // straight after, so the setting does not reach other tests.
    uint8_t savedHvs = xswitch_values[XSW_VantrelCreatesHvsFile];
    xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
    info_ = std::make_unique<DemuxELFInfo>("/nowhere/armprog", false);
    xswitch_values[XSW_VantrelCreatesHvsFile] = savedHvs;
    info_->addTextRange(kBase, kBase + 4 * words.size(), 0, dir_.file("text").c_str());
    // The target byte order is a process-wide global. It is kept here so that the destructor can
    // restore what was in force before this object.
    savedOrder_ = demux_target_big_endian;
    demux_target_big_endian = 0;
    g_image = info_.get();
    // The hook ignores the address space it is given and returns the current image for every one,
    // so the token from as() does not have to point to a real address space.
    dtrace_as_access.image = [](DemuxAddressSpace*) { return g_image; };
    dt_current_as = as();
    // Installs the ARM table anew for each object. Tests that call ops() rely on this, because
    // dt_arch_ops may be null or belong to another back end by then.
    ta_dt_arch_arm_init();
  }
  // The hooks, the address space and the image pointer go back to null, not to earlier values;
  // only the byte order is restored. After an inner object is gone, an outer one can no longer be
  // read through the hooks.
  ~ArmCode() {
    dtrace_as_access = {nullptr, nullptr, nullptr};
    dt_current_as = nullptr;
    g_image = nullptr;
    demux_target_big_endian = savedOrder_;
  }
  // Uses this object's own address as an opaque, non-null address space, different for objects
  // that are alive at the same time.
  DemuxAddressSpace* as() { return reinterpret_cast<DemuxAddressSpace*>(this); }

 private:
  // Declared before info_ and therefore destroyed after it: the directory with the text file
  // outlives the image that refers to the file.
  testsupport::TempDir dir_;
  std::unique_ptr<DemuxELFInfo> info_;
  int32_t savedOrder_ = 0;
};

// Dereferences the global table without a check, so an ArmCode or one of the init functions must
// have run first.
const DTArchOps& ops() { return *dt_arch_ops; }

TEST(ArmBackEnd, InitFillsTheHeaderAndItsSlots) {
  // Starts from null so that a non-null pointer afterwards proves that the init function set it.
  dt_arch_ops = nullptr;
  ta_dt_arch_arm_init();
  ASSERT_NE(dt_arch_ops, nullptr);
  const DTArchOps& t = *dt_arch_ops;
  ASSERT_NE(t.regTable, nullptr);
  // Each entry has a low number, here an ordinary ARM register, and a high one. The high numbers
  // run from 2322 to 2325, which makes numRegs, 2326, one more than the largest of them.
  EXPECT_EQ(t.regTable[DT_REG_PC].low, 15u);
  EXPECT_EQ(t.regTable[DT_REG_PC].high, 2322u);
  EXPECT_EQ(t.regTable[DT_REG_RETURN].low, 14u);
  EXPECT_EQ(t.regTable[DT_REG_RETURN].high, 2323u);
  EXPECT_EQ(t.regTable[DT_REG_SP].low, 13u);
  EXPECT_EQ(t.regTable[DT_REG_SP].high, 2324u);
  EXPECT_EQ(t.regTable[DT_REG_DTRACE_PTR].low, 5u);
  EXPECT_EQ(t.regTable[DT_REG_DTRACE_PTR].high, 2325u);
  EXPECT_EQ(t.numRegs, 2326u);
  EXPECT_EQ(t.tempRegsBlock, 101101u);
  EXPECT_EQ(t.eatLimit, 35u);
  EXPECT_EQ(t.eatsBeforeStore, 1);
  EXPECT_EQ(t.wrappedBlockWords, 0);

  // The slots as raw pointers, in their fixed order.
  void* slots[DT_ARCH_SLOT_COUNT];
  // Requires the structure from PreviousPC to its end to be exactly DT_ARCH_SLOT_COUNT pointers. A
  // member added without raising the count stops the build here, before the copy could miss it.
  static_assert(sizeof(slots) == sizeof(DTArchOps) - offsetof(DTArchOps, PreviousPC));
  std::memcpy(slots, &t.PreviousPC, sizeof(slots));
  int filled = 0;
  for (int i = 0; i < DT_ARCH_SLOT_COUNT; ++i) {
    // Nine slot indexes are expected to be null. With the 46 filled ones counted below that makes
    // 55 slots, so a slot added or removed shows up even if the remaining indexes still agree.
    bool isNull = i == 6 || i == 24 || i == 32 || i == 33 || i == 39 || i == 47 || i == 48 ||
                  i == 52 || i == 53;
    EXPECT_EQ(slots[i] == nullptr, isNull) << "slot " << i;
    if (slots[i] != nullptr) ++filled;
  }
  EXPECT_EQ(filled, 46);

  // Slot 33 is null even after a back end that fills it.
  ta_dt_arch_generic_init();
  ASSERT_NE(dt_arch_ops->HandleVolatileLoadPayload, nullptr);
  // The generic init has just put a pointer in this slot, so the ARM init must write the null
  // itself; leaving the slot untouched would keep the other back end's function reachable.
  ta_dt_arch_arm_init();
  EXPECT_EQ(dt_arch_ops->HandleVolatileLoadPayload, nullptr);
}

TEST(ArmBackEnd, SelectedForMajorType24) {
  dt_arch_ops = nullptr;
  // Kept and put back around the selection, so that whatever dt_arch_select does to this
  // process-wide switch does not carry over to later tests.
  uint8_t saved = xswitch_values[XSW_VantrelWarnsOnOutOfOrderPC];
  DTArchSelection sel = dt_arch_select(24, 1);
  ASSERT_NE(dt_arch_ops, nullptr);
  EXPECT_TRUE(sel.set_cpu_type_called);
  EXPECT_EQ(dt_arch_ops->SetCpuType(7, 3), 7);
  xswitch_values[XSW_VantrelWarnsOnOutOfOrderPC] = saved;
}

// The addresses asked about lie far below the code at 0x10000, so these answers have to come from
// arithmetic on the address alone. For example, 0x1000 to 0x1010 is 16 bytes, hence 4
// instructions.
TEST(ArmBackEnd, FixedAnswers) {
  ArmCode code({A("nop")});
  EXPECT_EQ(ops().PreviousPC(0x1000), 0xFFCu);
  EXPECT_EQ(ops().NextPC(0x1000), 0x1004u);
  EXPECT_EQ(ops().CountInstructions(nullptr, 0x1000, 0x1010), 4u);
  EXPECT_EQ(ops().CallAddressFromFEEDescriptor(0x4321), 0x4321u);
  EXPECT_EQ(ops().DeferredDescriptorTarget(0x4320), 0x4324u);
  EXPECT_EQ(ops().DeferredBlockNextPC(0x4320), 0x4328u);
  // The reach is seven words: a store 28 bytes before the address still counts, one 32 bytes
  // before it does not.
  EXPECT_TRUE(ops().IsDeferredStoreAfter(0x1000 - 28, 0x1000));
  EXPECT_FALSE(ops().IsDeferredStoreAfter(0x1000 - 32, 0x1000));
  // The argument is the status an exclusive store writes, where 0 means that the store took place
  // and 1 that it did not.
  EXPECT_TRUE(ops().DidConditionalStoreSucceed(0));
  EXPECT_FALSE(ops().DidConditionalStoreSucceed(1));
}

// An instrumentation store goes through r5. The cases fix its limits: a plain offset must be a
// multiple of 4 and at most 136, a post-index step may be 4 but not 8, and pre-index write-back is
// refused. Any source register will do, as r3 shows.
TEST(ArmBackEnd, InstrumentationStores) {
  struct Case {
    const char* text;
    int32_t reg;  // -1: not an instrumentation store
  } cases[] = {
      {"str r6, [r5, #12]", 6},  {"str r6, [r5, #136]", 6}, {"str r6, [r5, #140]", -1},
      {"str r6, [r5, #2]", -1},  {"str r6, [r5], #4", 6},   {"str r6, [r5], #8", -1},
      {"str r6, [r5, #12]!", -1}, {"str r3, [r5]", 3},       {"str r1, [r2]", -1},
  };
  for (const Case& c : cases) {
    ArmCode code({A(c.text)});
    // Preset to a number no register has. The output is compared only for accepted stores, because
    // a refusal makes no promise about it.
    int32_t reg = -1;
    EXPECT_EQ(ops().IsInstrumentationStoreWithSourceReg(kBase, &reg), c.reg >= 0) << c.text;
    if (c.reg >= 0) {
      EXPECT_EQ(reg, c.reg) << c.text;
    }
  }
  // With no words at all, kBase itself is unreadable, and the answer must be a plain refusal.
  ArmCode none({});
  int32_t reg = -1;
  EXPECT_FALSE(ops().IsInstrumentationStoreWithSourceReg(kBase, &reg));
}

TEST(ArmBackEnd, StoreWidths) {
  struct Case {
    const char* text;
    // Bytes written by the whole instruction, so a list counts every register: three in the stm
    // give 3 * 4 = 12. A lane form such as d0[1] counts one element. Loads, coprocessor moves and
    // vpush give 0.
    int32_t width;
    // Equals the width for the strex family and is 0 for everything else. swp also writes memory
    // but reports no status, so it is a store without being a conditional one.
    int32_t cond;  // IsConditionalStore
  } cases[] = {
      {"str r1, [r2]", 4, 0},
      {"strb r1, [r2, #1]", 1, 0},
      {"strh r1, [r2]", 2, 0},
      {"strd r2, r3, [r1]", 8, 0},
      {"stm r0, {r1, r2, r3}", 12, 0},
      {"push {r4, r5, r6, lr}", 16, 0},
      {"vstr d0, [r1]", 8, 0},
      {"vstr s0, [r1]", 4, 0},
      {"vpush {d8, d9}", 0, 0},
      {"strex r2, r1, [r0]", 4, 4},
      {"strexb r2, r1, [r0]", 1, 1},
      {"strexh r2, r1, [r0]", 2, 2},
      {"strexd r0, r2, r3, [r1]", 8, 8},
      {"strexdne r0, r2, r3, [r1]", 8, 8},
      {"swp r1, r2, [r3]", 4, 0},
      {"swpb r1, r2, [r3]", 1, 0},
      {"vst1.8 {d0[1]}, [r1]", 1, 0},
      {"vst1.32 {d0[1]}, [r1]", 4, 0},
      {"vst1.8 {d0, d1, d2, d3}, [r1]", 32, 0},
      {"vst1.64 {d0, d1, d2}, [r1]", 24, 0},
      {"vst1.8 {d0}, [r1]", 8, 0},
      {"vst2.8 {d0, d1}, [r1]", 16, 0},
      {"mcr p15, #0, r1, c7, c10, #5", 0, 0},
      {"mcrr p15, #0, r1, r2, c14", 0, 0},
      {"mrc p15, #0, r6, c9, c13, #0", 0, 0},
      {"ldr r1, [r2]", 0, 0},
      {"ldrd r6, r7, [r1]", 0, 0},
      {"add r3, r4, #5", 0, 0},
  };
  for (const Case& c : cases) {
    ArmCode code({A(c.text)});
    EXPECT_EQ(ops().IsStore(kBase), c.width) << c.text;
    EXPECT_EQ(ops().IsConditionalStore(code.as(), kBase), c.cond) << c.text;
  }
  ArmCode code({A("strexd r0, r2, r3, [r1]")});
  // The answer is r0, the register that receives the status, and not the data pair r2 and r3 or
  // the base r1.
  EXPECT_EQ(ops().GetConditionalStoreDest(code.as(), kBase), 0);
  EXPECT_EQ(ops().IsStore(kBase + 4), 0);  // unreadable
}

TEST(ArmBackEnd, LoadRegisters) {
  struct Case {
    const char* text;
    // Core registers answer with their own number. Floating-point destinations are counted from
    // 245: d1 gives 246 and s3 gives 248. A pair such as r6, r7 answers with its first register.
    int32_t reg;
  } cases[] = {
      {"ldr r6, [r1]", 6},
      {"ldrb r6, [r1, #3]", 6},
      {"ldrh r6, [r1, r2]", 6},
      {"ldrd r6, r7, [r1]", 6},
      {"ldm r0, {r6}", 6},
      {"ldrex r6, [r0]", 6},
      {"vldr d1, [r1]", 246},
      {"vldr s3, [r1]", 248},
      {"ldr pc, [sp], #4", 15},
      // not loads: time reads, system-register reads and exclusive stores
      {"mrc p15, #0, r6, c9, c13, #0", 6},
      {"mrrc p15, #0, r6, r0, c14", 6},
      {"mov r6, #0", 6},
      {"mrs r3, apsr", 3},
      {"vmrs r4, mvfr0", 245},
      {"mrc p15, #0, r6, c1, c0, #0", 6},
      {"strex r2, r1, [r0]", 2},
  };
  for (const Case& c : cases) {
    ArmCode code({A(c.text)});
    EXPECT_EQ(ops().GetVolatileDestinationRegister(code.as(), kBase), c.reg) << c.text;
    // The expectation is derived from the table: only a real load into r6 counts. The mrc and mov
    // cases also name r6 but do not begin with "ld", so they must be refused.
    EXPECT_EQ(ops().IsInstrumentationLoad(kBase),
              c.reg == 6 && std::strncmp(c.text, "ld", 2) == 0)
        << c.text;
  }
}

// A control word is a constant built in r6 and then stored through r5. The detector has to find
// the whole constant whether it is asked at the instruction that builds it or at the store, and
// answers 0 if the pattern does not hold.
TEST(ArmBackEnd, ControlWords) {
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    // Index of the word that is asked about. In the literal case, ldr r6, [pc, #0] at word 0 reads
    // from its address plus 8, which is word 2 and holds 325. In the unreadable case the same load
    // at word 1 points to word 3, past the end.
    int at;
    // The constant after all its parts are joined: movw 0x1234 with movt 0x5678 gives 0x56781234,
    // and 256 plus 64 gives 320.
    uint32_t want;
  } cases[] = {
      {"mov then store", {A("mov r6, #273"), A("str r6, [r5, #4]")}, 0, 273},
      {"asked at the store", {A("mov r6, #273"), A("str r6, [r5, #4]")}, 1, 273},
      {"movw", {A("movw r6, #321"), A("str r6, [r5, #4]")}, 0, 321},
      {"movw and movt",
       {A("movw r6, #0x1234"), A("movt r6, #0x5678"), A("str r6, [r5, #4]")},
       1,
       0x56781234},
      {"mov and add", {A("mov r6, #256"), A("add r6, r6, #64"), A("str r6, [r5, #4]")}, 1, 320},
      {"literal", {A("ldr r6, [pc, #0]"), A("str r6, [r5], #4"), 325}, 0, 325},
      {"another register stored", {A("mov r6, #273"), A("str r7, [r5, #4]")}, 0, 0},
      {"no store", {A("mov r6, #273"), A("nop"), A("nop"), A("str r6, [r5, #4]")}, 0, 0},
      {"unreadable literal", {A("nop"), A("ldr r6, [pc, #0]"), A("str r6, [r5, #4]")}, 1, 0},
  };
  for (const Case& c : cases) {
    ArmCode code(c.words);
    EXPECT_EQ(ops().DetectControlWordInstrumentation(at(c.at)), c.want) << c.name;
  }
}

// Asks two detectors about the same word: which sequence it belongs to and where that starts, and
// whether it is a dangerous place for the pc to be changed to. The two are independent: offset 0
// at its store has kind 0 and is still dangerous.
TEST(ArmBackEnd, SequenceDetector) {
  struct Case {
    const char* name;
    // In the block-entry cases pc reads as the instruction's address plus 8, so sub r6, pc, #7 at
    // 0x10000 leaves 0x10001 in r6, one past the start. With #8 it leaves the start itself, which
    // is what the cases called offset 0 refer to.
    std::vector<uint32_t> words;
    int at;
    // 0 means no sequence, 1 a block entry and 3 a marker such as 273 or 276. A time read counts
    // as a block entry only when the word before it is a branch.
    int32_t kind;  // DetectBasicBlockPrologue
    int startAt;   // word index of the start
    bool dangerous;
  } cases[] = {
      {"block entry at the sub", {A("sub r6, pc, #7"), A("str r6, [r5, #4]")}, 0, 1, 0, false},
      {"block entry at the store", {A("sub r6, pc, #7"), A("str r6, [r5, #4]")}, 1, 1, 0, false},
      {"block entry at its pointer advance",
       {A("sub r6, pc, #7"), A("str r6, [r5, #4]"), A("add r5, r5, #4")}, 2, 1, 0, false},
      {"marker 273 at its pointer advance",
       {A("nop"), A("mov r6, #273"), A("str r6, [r5, #4]"), A("add r5, r5, #4")}, 3, 3, 1, false},
      {"advance after a post-index store",
       {A("sub r6, pc, #7"), A("str r6, [r5], #4"), A("add r5, r5, #4")}, 2, 0, 0, false},
      {"advance after a record's store",
       {A("movw r6, #321"), A("str r6, [r5, #8]"), A("add r5, r5, #8")}, 2, 0, 0, false},
      {"offset 0 advance not exact",
       {A("sub r6, pc, #8"), A("str r6, [r5, #4]"), A("add r5, r5, #4")}, 2, 0, 0, false},
      {"offset 0 only exact", {A("sub r6, pc, #8"), A("str r6, [r5, #4]")}, 1, 0, 0, true},
      {"offset 0 at its start", {A("sub r6, pc, #8"), A("str r6, [r5, #4]")}, 0, 0, 0, false},
      {"marker 273", {A("nop"), A("mov r6, #273"), A("str r6, [r5, #4]")}, 2, 3, 1, true},
      {"marker 273 at the load", {A("nop"), A("mov r6, #273"), A("str r6, [r5, #4]")}, 1, 3, 1, false},
      {"273 then the start mark", {A("nop"), A("mov r6, #273"), A("eor r6, r6, #0")}, 1, 0, 0, false},
      {"273 without its store", {A("nop"), A("mov r6, #273"), A("nop")}, 1, 0, 0, false},
      {"marker 276", {A("nop"), A("mov r6, #276"), A("nop")}, 1, 3, 1, false},
      {"entry 277", {A("nop"), A("movw r6, #277"), A("str r6, [r5, #4]")}, 1, 1, 1, false},
      {"time read after a branch",
       {branch(at(0), at(8)), A("mrc p15, #0, r6, c9, c13, #0")}, 1, 1, 1, false},
      {"time read after a non-branch", {A("nop"), A("mrc p15, #0, r6, c9, c13, #0")}, 1, 0, 0,
       false},
  };
  for (const Case& c : cases) {
    ArmCode code(c.words);
    uint64_t start = 0;
    EXPECT_EQ(ops().DetectBasicBlockPrologue(at(c.at), &start), c.kind) << c.name;
    // The start is defined only when a sequence was found, so startAt is a mere filler in the
    // cases of kind 0.
    if (c.kind != 0) {
      EXPECT_EQ(start, at(c.startAt)) << c.name;
    }
    EXPECT_EQ(ops().IsDangerousPcChangeDest(at(c.at)), c.dangerous) << c.name;
  }
}

TEST(ArmBackEnd, Branches) {
  // Callee 0 begins a block-entry sequence; the code under test starts at 2.
  struct Case {
    const char* name;
    uint32_t word;
    bool branch;
    bool unconditional;
  } cases[] = {
      {"b", branch(at(2), at(0)), true, true},
      {"bne", branch(at(2), at(0), 1), true, false},
      {"bl to an instrumented callee", call(at(2), at(0)), true, true},
      {"bl to uninstrumented code", call(at(2), at(5)), false, false},
      {"bx lr", A("bx lr"), true, true},
      {"blx r3", A("blx r3"), true, true},
      {"mov pc, lr", A("mov pc, lr"), true, true},
      {"add pc, pc, r0", A("add pc, pc, r0"), true, true},
      {"cmp pc, #0", A("cmp pc, #0"), false, false},
      {"ldr pc", A("ldr pc, [sp], #4"), true, true},
      {"pop with pc", A("pop {r4, pc}"), true, true},
      {"ldm with pc", A("ldm r0, {r4, pc}"), true, true},
      {"load", A("ldr r1, [r2]"), false, false},
      {"store", A("str r1, [r2]"), false, false},
      {"svc", A("svc #0"), false, false},
      {"glue start", 0xEA000001, false, false},
  };
  for (const Case& c : cases) {
    // The tested word is at index 2 with fixed neighbours. For most cases they do not matter, but
    // the nop and ldr lr after it complete a glue sequence when the word is 0xEA000001. That
    // branch leads to word 5 and must not count as one, although the plain b in the first case
    // does.
    ArmCode code({A("sub r6, pc, #7"), A("str r6, [r5, #4]"), c.word, A("nop"),
                  A("ldr lr, [sp], #4"), A("nop")});
    EXPECT_EQ(ops().IsBranch(code.as(), at(2)), c.branch) << c.name;
    EXPECT_EQ(ops().IsUnconditionalBranch(code.as(), at(2)), c.unconditional) << c.name;
  }
  ArmCode code({A("nop")});
  EXPECT_TRUE(ops().IsBranch(code.as(), at(1))) << "unreadable words are branches";
  // Unreadable memory counts as a branch so that walks end there, but nothing is known of its
  // condition, so it is not an unconditional one.
  EXPECT_FALSE(ops().IsUnconditionalBranch(code.as(), at(1)));
}

TEST(ArmBackEnd, UninstrumentedCallsAndTheirTargets) {
  // Words 0 and 1 form one block entry, words 5 and 6 another. Words 2, 3 and 4 are the three
  // calls under test: into an instrumented block, into other code, and into Thumb.
  ArmCode code({A("sub r6, pc, #7"), A("str r6, [r5, #4]"), call(at(2), at(0)),
                call(at(3), at(6)), thumbCall(at(4), at(0)), A("sub r6, pc, #7"),
                A("str r6, [r5, #4]")});
  uint64_t target = 0;
  EXPECT_FALSE(ops().PCIsBranchToUninstrumentedCode(code.as(), at(2), &target));
  // The target, word 6, is the store of the second entry and not its start, and a call there
  // counts as one into uninstrumented code.
  EXPECT_TRUE(ops().PCIsBranchToUninstrumentedCode(code.as(), at(3), &target));
  EXPECT_EQ(target, at(6));
  // The call into Thumb is followed by a block-entry sequence: no panic.
  EXPECT_FALSE(ops().PCIsBranchToUninstrumentedCode(code.as(), at(4), &target));
  EXPECT_TRUE(ops().IsUnconditionalBranchAndLinkToImmediate(code.as(), at(4)));
  EXPECT_FALSE(ops().IsUnconditionalBranchAndLinkToImmediate(code.as(), at(3)));
}

// Separates two questions: IsEndOfBasicBlock judges one word together with what follows it, while
// EndOfBasicBlock walks forward from a start towards a limit and returns the address of the last
// word of the block.
TEST(ArmBackEnd, EndOfBlock) {
  {
    ArmCode code({A("sub r6, pc, #7"), A("str r6, [r5, #4]"), branch(at(2), at(0), 1), A("nop")});
    EXPECT_TRUE(ops().IsEndOfBasicBlock(at(2))) << "conditional b before a non-branch";
    EXPECT_FALSE(ops().IsEndOfBasicBlock(at(3)));
    EXPECT_EQ(ops().EndOfBasicBlock(at(0), at(10)), at(2));
  }
  {
    ArmCode code({A("sub r6, pc, #7"), A("str r6, [r5, #4]"), branch(at(2), at(0), 1),
                  call(at(3), at(0))});
    // The bl at word 3 enters an instrumented block and so is a branch itself. The block then ends
    // at the second branch of the pair, where in the case above the nop left the end at the first.
    EXPECT_FALSE(ops().IsEndOfBasicBlock(at(2))) << "an instrumented bl follows";
    EXPECT_TRUE(ops().IsEndOfBasicBlock(at(3)));
  }
  {
    // The block-end mark; a walk stops at the limit, at an unreadable word
    // and before the next sequence.
    ArmCode code({A("nop"), A("eor r6, r6, #1"), A("nop"), A("nop"), A("sub r6, pc, #7"),
                  A("str r6, [r5, #4]"), A("nop")});
    EXPECT_TRUE(ops().IsEndOfBasicBlock(at(1)));
    // The limit is exclusive, so the last address below it is returned. The mark at word 1 does
    // not stop this walk, although IsEndOfBasicBlock accepts that word.
    EXPECT_EQ(ops().EndOfBasicBlock(at(0), at(3)), at(2));
    // Word 4 starts a new sequence, so the block ends at word 3, well before the limit.
    EXPECT_EQ(ops().EndOfBasicBlock(at(2), at(20)), at(3));
    // Starting inside the sequence is allowed: its own store does not end the walk. The result,
    // word 7, is the first unreadable address and not the last readable word.
    EXPECT_EQ(ops().EndOfBasicBlock(at(5), at(20)), at(7));
  }
}

// Asked at an application store, the answer is the number of bytes it is about to write, provided
// that the instrumentation announcing it has already run. The records 320, 321 and 334 announce a
// store, 330 and the marker 273 do not, and a pointer advance may stand in between.
TEST(ArmBackEnd, StoresStillToHappen) {
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    int at;
    // Width of the pending store, or 0 if none is pending: 2 for strh, 8 for strd. Without any
    // instrumentation before it, a store gives 0 as well.
    int32_t want;
  } cases[] = {
      {"store record first",
       {A("movw r6, #320"), A("str r6, [r5, #4]"), A("str r1, [r2]")}, 2, 4},
      {"after a pointer advance",
       {A("movw r6, #321"), A("str r6, [r5, #4]"), A("add r5, r5, #8"), A("strh r1, [r2]")}, 3,
       2},
      {"segmented pre-image record",
       {A("movw r6, #334"), A("str r6, [r5, #4]"), A("strd r2, r3, [r1]")}, 2, 8},
      {"no control word", {A("nop"), A("str r3, [r5]"), A("str r1, [r2]")}, 2, 4},
      {"another record", {A("movw r6, #330"), A("str r6, [r5, #4]"), A("str r1, [r2]")}, 2, 0},
      {"a marker sequence",
       {A("mov r6, #273"), A("str r6, [r5, #4]"), A("str r1, [r2]")}, 2, 0},
      {"the instrumentation store itself",
       {A("movw r6, #320"), A("str r6, [r5, #4]"), A("str r1, [r2]")}, 1, 0},
      {"uninstrumented", {A("nop"), A("str r1, [r2]")}, 1, 0},
      {"exclusive store after a time read",
       {A("mrc p15, #0, r6, c9, c13, #0"), A("strexd r0, r2, r3, [r1]")}, 1, 8},
      {"no store", {A("movw r6, #320"), A("str r6, [r5, #4]"), A("nop")}, 2, 0},
  };
  for (const Case& c : cases) {
    ArmCode code(c.words);
    EXPECT_EQ(ops().StoreHasntHappenedYet(at(c.at)), c.want) << c.name;
  }
}

TEST(ArmBackEnd, VolatileAccesses) {
  {
    ArmCode code({A("mrc p15, #0, r6, c9, c13, #0"), A("strex r2, r1, [r0]"), A("mrs r3, apsr"),
                  A("vmrs r4, mvfr0"), A("vmrs r4, fpscr"), A("vmrs r4, fpexc")});
    // A time read and a read of a status register share the code 352, while the exclusive store
    // answers 367. The vmrs forms depend on which system register they read, and two of them are
    // not volatile at all.
    EXPECT_EQ(ops().DetectVolatile(at(0)), 352u);
    EXPECT_EQ(ops().DetectVolatile(at(1)), 367u);
    EXPECT_EQ(ops().DetectVolatile(at(2)), 352u);
    EXPECT_EQ(ops().DetectVolatile(at(3)), 352u);
    EXPECT_EQ(ops().DetectVolatile(at(4)), 0u) << "fpscr is register 1";
    EXPECT_EQ(ops().DetectVolatile(at(5)), 0u) << "fpexc is register 8";
  }
  {
    // A separated volatile load: its record, then the load.
    ArmCode code({A("nop"), A("movw r6, #336"), A("str r6, [r5, #4]"), A("ldr r1, [r2]")});
    // The two detectors take different addresses. DetectSeparatedVolatile is asked at the movw
    // that starts the record, DetectVolatile at the word before it; asked at the movw, the latter
    // finds nothing.
    EXPECT_EQ(ops().DetectSeparatedVolatile(at(1)), 336u);
    EXPECT_EQ(ops().DetectVolatile(at(0)), 336u);
    EXPECT_EQ(ops().DetectVolatile(at(1)), 0u);
    EXPECT_FALSE(ops().DetectLargeVolatileLoad(at(0)));
  }
  {
    // After a move from a single-precision register and a store.
    ArmCode code({A("vmov r6, s1"), A("str r6, [r5, #4]"), A("movw r6, #367"),
                  A("str r6, [r5, #8]")});
    // The search must step over the vmov and the store of its value to reach the record in the
    // next two words. The code found there is returned, whether 367 here or 336 below.
    EXPECT_EQ(ops().DetectSeparatedVolatile(at(0)), 367u);
  }
  {
    ArmCode code({A("vmov r6, s1"), A("str r6, [r5, #4]"), A("movw r6, #336"),
                  A("str r6, [r5, #8]")});
    EXPECT_EQ(ops().DetectSeparatedVolatile(at(0)), 336u);
  }
  {
    ArmCode code({A("nop"), A("movw r6, #354"), A("str r6, [r5, #4]")});
    // As with DetectVolatile, the question is put one word before the record. The code 354 marks a
    // large load; 336 in the block above did not.
    EXPECT_TRUE(ops().DetectLargeVolatileLoad(at(0)));
    EXPECT_FALSE(ops().DetectLargeVolatileLoad(at(1)));
  }
}

// The 11 words from the time read to the last store of an atomic operation.
std::vector<uint32_t> atomicSequence(const char* code) {
  // Order matters, since the detector recognises the sequence by position. Words 3 and 6 store r3
  // and r7, the two source registers it reports. Word 7 sits at 0x1001C, so pc - 20 is 0x1001C + 8
  // - 20 = 0x10010, the address of word 4. Word 9 loads the operation code.
  return {A("mrc p15, #0, r6, c9, c13, #0"),
          A("strex r2, r1, [r0]"),
          A("str r6, [r5, #4]"),
          A("str r3, [r5, #8]"),
          A("str r6, [r5, #12]"),
          A("str r6, [r5, #16]"),
          A("str r7, [r5, #4]"),
          A("sub r3, pc, #20"),
          A("str r6, [r5, #8]"),
          A(code),
          A("str r6, [r5, #12]")};
}

// Asks from each of the 11 words and checks that the same start, sources and control code are
// found every time, while the outputs that depend on progress change with the position.
TEST(ArmBackEnd, AtomicSequences) {
  ArmCode code(atomicSequence("movw r6, #361"));
  struct Case {
    int at;
    // Number of stores through r5 that lie before the word. At word 8 the stores at words 2 to 6
    // are done, giving 5; word 7 also gives 5, because the sub between them stores nothing, and
    // word 9 gives 6.
    int32_t kind;
    bool early;  // before start + 8: outs 3 to 5 are 0
    int32_t scratch;
    bool beyond;
  } cases[] = {
      {0, 0, true, 0, false}, {1, 0, true, 0, false}, {2, 0, false, 6, false},
      {3, 1, false, 0, true}, {4, 2, false, 0, true}, {5, 3, false, 0, true},
      {6, 4, false, 0, true}, {7, 5, false, 0, true}, {8, 5, false, 0, true},
      {9, 6, false, 0, true}, {10, 6, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    // The starting values differ from every expected result, so an output that was cleared to 0
    // can be told from one that was never written.
    int32_t kind = -1, src1 = -1, src2 = -1, status = -1, count = -1, scratch = -1, two = -1;
    uint64_t start = 0, p8 = 1, sc = 1, p8b = 1;
    bool beyond = false;
    uint32_t control = 0;
    // The outputs are matched by position, so this order must follow the declaration of
    // DTAtomicOuts. The ninth is the count, whose presence changes how other outputs are treated.
    DTAtomicOuts outs{&kind, &start, &p8, &sc, &p8b, &src1, &src2, &status, &count, &scratch,
                      &beyond, &control, &two};
    ASSERT_TRUE(ops().DetectAtomicInstrumentation(at(c.at), &outs));
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(start, at(0));
    EXPECT_EQ(p8, c.early ? 0 : at(2));
    EXPECT_EQ(sc, c.early ? 0 : at(1));
    EXPECT_EQ(p8b, c.early ? 0 : at(2));
    EXPECT_EQ(src1, 3);
    EXPECT_EQ(src2, 7);
    EXPECT_EQ(two, 2);
    EXPECT_EQ(control, 361u);
    if (c.early) {
      // Before word 2 the exclusive store has not completed, so the count and status keep their
      // starting value of -1, whereas the three addresses above are set to 0.
      EXPECT_EQ(count, -1);
      EXPECT_EQ(status, -1);
    } else {
      EXPECT_EQ(count, 1);
      EXPECT_EQ(status, 2);
      EXPECT_EQ(scratch, c.scratch);
      EXPECT_EQ(beyond, c.beyond);
    }
  }
  // Without the count, the status outs stay and the early outs are not cleared.
  uint64_t p8 = 1;
  int32_t status = -1;
  DTAtomicOuts few{nullptr, nullptr, &p8, nullptr, nullptr, nullptr, nullptr, &status,
                   nullptr, nullptr, nullptr, nullptr, nullptr};
  ASSERT_TRUE(ops().DetectAtomicInstrumentation(at(0), &few));
  // The same question at word 0 gave 0 in the loop above, where a count was asked for.
  EXPECT_EQ(p8, at(2));
  EXPECT_EQ(status, -1);
  // Both a missing output structure and one filled with null pointers are accepted; the return
  // value alone then tells whether the address is inside a sequence.
  EXPECT_TRUE(ops().DetectAtomicInstrumentation(at(5), nullptr));
  DTAtomicOuts none{};
  EXPECT_TRUE(ops().DetectAtomicInstrumentation(at(5), &none));
  EXPECT_FALSE(ops().DetectAtomicInstrumentation(at(11), &none)) << "past the sequence";
}

TEST(ArmBackEnd, AtomicSequenceNeedsItsOperationCode) {
  ArmCode code(atomicSequence("movw r6, #360"));
  DTAtomicOuts none{};
  // The sequence differs from the accepted one only in its operation code, 360 instead of 361, so
  // the shape of the words is not enough.
  EXPECT_FALSE(ops().DetectAtomicInstrumentation(at(4), &none));
  std::vector<uint32_t> broken = atomicSequence("movw r6, #361");
  broken[7] = A("nop");
  // This object takes over the hooks, so the question below is answered from the damaged words,
  // not from those of the first object, which is still alive.
  ArmCode other(broken);
  EXPECT_FALSE(ops().DetectAtomicInstrumentation(at(4), &none));
}

TEST(ArmBackEnd, SequenceScans) {
  // Word 1 is the start mark, words 2 to 4 the record and pointer advance, word 5 the application
  // store and word 7 the end mark. The scans go back to the start mark or forward over the store.
  ArmCode code({A("nop"), A("eor r6, r6, #0"), A("movw r6, #5"), A("str r6, [r5, #4]"),
                A("add r5, r5, #8"), A("str r1, [r2]"), A("nop"), A("eor r6, r6, #1"),
                A("movw r6, #5"), A("str r6, [r5, #4]")});
  // The start that is returned is the word before the mark, word 0, and not the mark itself.
  EXPECT_EQ(ops().InstrumentationSequenceStart(code.as(), at(4)), at(0));
  EXPECT_EQ(ops().InstrumentationSequenceStart(code.as(), at(1)), at(0)) << "at the mark";
  EXPECT_EQ(ops().InstrumentationSequenceStart(code.as(), at(4) + 1), 0u) << "odd";
  EXPECT_EQ(ops().InstrumentationSequenceStart(code.as(), at(7)), 0u) << "after the store";
  EXPECT_EQ(ops().InstrumentationSequenceStart(code.as(), at(9)), 0u) << "another mark";
  // The end is the word after the application store: the store is at word 5, so the answer is word
  // 6.
  EXPECT_EQ(ops().InstrumentationSequenceEnd(code.as(), at(4)), at(6));
  EXPECT_EQ(ops().InstrumentationSequenceEnd(code.as(), at(7)), 0u);
  EXPECT_EQ(ops().InstrumentationSequenceEnd(code.as(), at(4) + 1), 0u);
  // The advance of 8 at word 4 has just run when pc is at word 5. At word 4 itself it has not run
  // yet, so nothing has been consumed.
  EXPECT_EQ(ops().DTraceEatCountAtPC(code.as(), at(5)), 8);
  EXPECT_EQ(ops().DTraceEatCountAtPC(code.as(), at(4)), 0);
}

TEST(ArmBackEnd, SegmentedPreimages) {
  ArmCode code({A("movw r6, #24"), A("str r6, [r5, #4]"), A("movw r6, #334"),
                A("str r6, [r5, #8]"), A("strd r2, r3, [r1]"), A("movw r6, #24"),
                A("str r6, [r5], #4"), A("movw r6, #334"), A("str r6, [r5, #8]"),
                A("str r1, [r2]")});
  uint32_t size = 0;
  EXPECT_FALSE(ops().StorePreimageIsSegmented(0, code.as(), at(3), &size));
  // The reported size, 24, is the constant that word 0 puts in r6 and word 1 stores ahead of the
  // 334 record. With 0 as the first argument, the same words are refused.
  EXPECT_TRUE(ops().StorePreimageIsSegmented(8, code.as(), at(3), &size));
  EXPECT_EQ(size, 24u);
  size = 0;
  EXPECT_FALSE(ops().StorePreimageIsSegmented(4, code.as(), at(6), &size))
      << "a post-index store on the way";
  // A refusal leaves the size alone, which is why it was reset to 0 before the call.
  EXPECT_EQ(size, 0u);
}

TEST(ArmBackEnd, BlockStarts) {
  dt_arch_ops = nullptr;
  std::vector<uint32_t> words = {A("bx lr"), A("sub r6, pc, #7"), A("str r6, [r5, #4]")};
  // Six filler moves stretch the block over words 3 to 8, so that it holds addresses both near its
  // start and more than four words away from it.
  for (int i = 0; i < 6; ++i) words.push_back(A("mov r0, r1"));
  words.push_back(A("mov r6, #273"));
  words.push_back(A("str r6, [r5, #4]"));
  words.push_back(A("pop {r4, r5, r6}"));
  ArmCode code(words);
  EXPECT_EQ(ops().BlockStartFromPC(code.as(), at(1), nullptr, nullptr), at(1));
  EXPECT_EQ(ops().BlockStartFromPC(code.as(), at(2), nullptr, nullptr), at(1));
  EXPECT_EQ(ops().BlockStartFromPC(code.as(), at(4), nullptr, nullptr), at(1));
  EXPECT_EQ(dt_LookupBlockStart(code.as(), at(4)), 0u) << "three words: not cached";
  // Word 8 is seven words from the block start at word 1, so this walk stores its result. The
  // lookup on the next line depends on this call having been made; word 4, three words away, left
  // nothing behind.
  EXPECT_EQ(ops().BlockStartFromPC(code.as(), at(8), nullptr, nullptr), at(1));
  EXPECT_EQ(dt_LookupBlockStart(code.as(), at(8)), at(1)) << "more than four words: cached";
  EXPECT_EQ(ops().BlockStartFromPC(code.as(), at(0), nullptr, nullptr), 0u) << "a branch";
  // The marker 273 at word 9 is a sequence of kind 3, the kind this function looks for, and it is
  // found from the word after its store.
  EXPECT_EQ(ops().StackEntryPrologueStart(at(11)), at(9));
  EXPECT_EQ(ops().StackEntryPrologueStart(at(4)), 0u) << "a block entry is kind 1";
  // Word 2 is inside the block-entry sequence, which does not move the stack pointer and is
  // reached only from word 1, so the depth cannot have changed.
  EXPECT_FALSE(ops().PreviousPCCouldBeAtDifferentStackDepth(at(2)));
  EXPECT_TRUE(ops().PreviousPCCouldBeAtDifferentStackDepth(at(1))) << "after bx";
  EXPECT_TRUE(ops().PreviousPCCouldBeAtDifferentStackDepth(at(5)));
}

// Both programs ask at the same block entry and differ only in the word before it. After svc the
// depth is taken as unchanged; after an ordinary nop it may have changed.
TEST(ArmBackEnd, StackDepthAtABlockEntryAfterASystemCall) {
  ArmCode code({A("svc #0"), A("sub r6, pc, #7"), A("str r6, [r5, #4]")});
  EXPECT_FALSE(ops().PreviousPCCouldBeAtDifferentStackDepth(at(1)));
  ArmCode other({A("nop"), A("sub r6, pc, #7"), A("str r6, [r5, #4]")});
  EXPECT_TRUE(ops().PreviousPCCouldBeAtDifferentStackDepth(at(1)));
}

TEST(ArmBackEnd, EpilogueAdjustments) {
  struct Case {
    const char* name;
    const char* restore;
    int pcAt;
    // Bytes to adjust by when a pop has already run: three registers give 12, and 0 if pc is still
    // at the pop. The value 1 is no byte count; it comes back when sp was set from another
    // register or loaded from memory.
    int32_t want;
  } cases[] = {
      {"pop before pc", "pop {r4, r5, r6}", 6, 12},
      {"pop after pc", "pop {r4, r5, r6}", 3, 0},
      {"add sp", "add sp, r7, #16", 6, 1},
      {"mov sp", "mov sp, r7", 6, 1},
      {"ldm with write-back", "ldm r1!, {r2, sp}", 6, 1},
  };
  for (const Case& c : cases) {
    ArmCode code({A("bx lr"), A("sub r6, pc, #7"), A("str r6, [r5, #4]"), A(c.restore),
                  A("movw r6, #274"), A("str r6, [r5, #8]"), A("nop"), A("bx lr")});
    EXPECT_EQ(ops().FunctionEpilogueSPAdjustmentFromPC(at(c.pcAt)), c.want) << c.name;
  }
  ArmCode without({A("bx lr"), A("sub r6, pc, #7"), A("str r6, [r5, #4]"),
                   A("pop {r4, r5, r6}"), A("nop"), A("bx lr")});
  // The 274 marker is what identifies an epilogue. The pop alone gives 0, while the marker without
  // any restore gives 1 below.
  EXPECT_EQ(ops().FunctionEpilogueSPAdjustmentFromPC(at(4)), 0) << "no 274";
  ArmCode noRestore({A("bx lr"), A("sub r6, pc, #7"), A("str r6, [r5, #4]"),
                     A("movw r6, #274"), A("str r6, [r5, #8]"), A("nop"), A("bx lr")});
  EXPECT_EQ(ops().FunctionEpilogueSPAdjustmentFromPC(at(5)), 1) << "274 without a restore";
}

TEST(ArmBackEnd, GlueSequences) {
  // The three accepted middle words are 0, mov r0, r0 and nop. Each is tried with both accepted
  // last words, so six sequences are checked.
  for (uint32_t middle : {0u, 0xE1A00000u, 0xE320F000u}) {
    for (const char* last : {"ldr lr, [sp], #4", "mov lr, r12"}) {
      // The branch 0xEA000001 at word 1 leads to word 4, jumping over the middle and last words. A
      // breakpoint is to be ignored only at those two, not at the branch itself.
      ArmCode code({A("nop"), 0xEA000001, middle, A(last), A("nop")});
      EXPECT_FALSE(ops().IgnorePCBreakpoint(code.as(), at(1)));
      EXPECT_TRUE(ops().IgnorePCBreakpoint(code.as(), at(2)));
      EXPECT_TRUE(ops().IgnorePCBreakpoint(code.as(), at(3)));
      EXPECT_FALSE(ops().IgnorePCBreakpoint(code.as(), at(4)));
      EXPECT_FALSE(ops().IsBranch(code.as(), at(1)));
      uint64_t pc = at(3);
      EXPECT_EQ(ops().BackStepPCAdjustment(&pc), 0u);
      // A pc inside the glue is moved back to its branch, while the returned adjustment stays 0.
      // Outside the glue, as at word 4 below, pc is left alone.
      EXPECT_EQ(pc, at(1));
      pc = at(4);
      ops().BackStepPCAdjustment(&pc);
      EXPECT_EQ(pc, at(4));
    }
  }
  // The last word is neither of the accepted ones, so the branch and the nop after it are ordinary
  // code.
  ArmCode broken({0xEA000001, A("nop"), A("mov r0, r1")});
  EXPECT_FALSE(ops().IgnorePCBreakpoint(broken.as(), at(1)));
}

TEST(ArmBackEnd, BranchPairsAndDivergence) {
  ArmCode code({A("sub r6, pc, #7"), A("str r6, [r5, #4]"), branch(at(2), at(0), 1),
                branch(at(3), at(0)), A("nop"), A("mrc p15, #0, r6, c9, c13, #0")});
  // Word 3 branches to word 0, so arriving at word 4 cannot be its doing, and the answer moves
  // back to the conditional branch at word 2. Arriving at word 0 fits word 3, and the address
  // stays.
  EXPECT_EQ(ops().PCBeforeBranchPair(at(3), at(4)), at(2));
  EXPECT_EQ(ops().PCBeforeBranchPair(at(3), at(0)), at(3));
  EXPECT_EQ(ops().PCBeforeBranchPair(at(2), at(3)), at(2)) << "conditional";
  EXPECT_FALSE(ops().BranchLikelyToDiverge(code.as(), at(2), at(0), nullptr, nullptr));
  // Word 4 does not start a block, unlike word 0 in the line above, so going there is judged
  // likely to diverge.
  EXPECT_TRUE(ops().BranchLikelyToDiverge(code.as(), at(2), at(4), nullptr, nullptr));
  EXPECT_TRUE(ops().BranchLikelyToDiverge(code.as(), at(4), at(0), nullptr, nullptr));
}

TEST(ArmBackEnd, SpecialSimulation) {
  ArmCode code({A("str r6, [r5, #4]"), call(at(1), at(6)), A("svcne #1"), A("udf #1"),
                A("nop"), A("nop"), A("nop")});
  // After the 2326 register numbers come 73 words with one bit per register: 72 words would hold
  // only 2304 bits, 73 hold 2336.
  std::vector<uint32_t> regs(2326 + 73, 0);
  const int32_t list[] = {0, 3, 40};
  // Registered for word 6, the target of the bl at word 1. The simulated call then records these
  // registers in the bit words instead of running the callee.
  dt_AddBackendRegList(code.as(), at(6), 3, list);
  regs[15] = static_cast<uint32_t>(at(0));
  regs[12] = 99;
  // Each step handles one word and moves pc, register 15, on by 4: the instrumentation store, the
  // call, svcne and udf. The call too goes on to the next word and not to its target.
  for (int i = 1; i <= 4; ++i) {
    ASSERT_TRUE(ops().SpecialSimulation(code.as(), regs.data())) << i;
    EXPECT_EQ(regs[15], at(i));
  }
  EXPECT_EQ(regs[14], at(2));
  // Registers 0 and 3 fall in the first bit word. Register 40 falls in the second, at bit 40 - 32
  // = 8.
  EXPECT_EQ(regs[2326], (1u << 0) | (1u << 3));
  EXPECT_EQ(regs[2327], 1u << 8);
  EXPECT_EQ(regs[12], 0u);
  EXPECT_FALSE(ops().SpecialSimulation(code.as(), regs.data())) << "a nop";
  // A refused word must leave pc where it was, so that the caller can handle the instruction in
  // another way.
  EXPECT_EQ(regs[15], at(4));
}

TEST(ArmBackEnd, RegisterNumbers) {
  struct Case {
    int32_t reg;
    bool known;
  } map[] = {{0, true},    {15, true},   {16, false},  {40, true},   {41, false},
             {175, true},  {176, true},  {244, false}, {245, true},  {279, true},
             {280, false}, {481, true},  {512, true},  {513, false}, {2322, true},
             {2325, true}, {2326, false}, {2327, true}, {-1, false}};
  // No words are needed, since the register questions do not depend on code; the object is here to
  // install the ARM table.
  ArmCode code({});
  // A known number maps to itself and an unknown one to -1. The cases sit mostly at the edges of
  // the known ranges, such as 15 and 16, 40 and 41, or 512 and 513.
  for (const Case& c : map) EXPECT_EQ(ops().MapRegister(c.reg), c.known ? c.reg : -1) << c.reg;

  struct Index {
    uint32_t reg;
    // With half 1 the next register is returned, so 7 gives 8, but only for some registers, and
    // which ones depends on kind: 5, 12 and 14 are refused for kind 0, 3 and 4 for kind 1. Half 2
    // is refused.
    int32_t half, kind;
    bool ok;
    uint32_t want;
  } idx[] = {{7, 0, 0, true, 7},   {7, 1, 0, true, 8},   {3, 1, 1, false, 0},
             {4, 1, 1, false, 0},  {5, 1, 0, false, 0},  {12, 1, 0, false, 0},
             {14, 1, 0, false, 0}, {13, 1, 1, true, 14}, {7, 2, 0, false, 0},
             {7, 0, 2, true, 7},   {7, 1, 2, false, 0}};
  for (const Index& c : idx) {
    uint32_t out = 12345;
    EXPECT_EQ(ops().GetRegIndex(c.reg, c.half, c.kind, &out), c.ok) << c.reg << "/" << c.half;
    if (c.ok) {
      EXPECT_EQ(out, c.want);
    }
  }
}

TEST(ArmBackEnd, FragmentedStoresAreRefused) {
  ArmCode code({A("movw r6, #320"), A("str r6, [r5, #4]"), A("bx lr"), A("movw r6, #320"),
                A("str r6, [r5], #4"), A("str r1, [r2]")});
  int32_t width = 0;
  // Both refusals must come before the point where a complete sequence would be handled: the same
  // record followed directly by a plain str ends the process, as the panic cases below show.
  EXPECT_FALSE(ops().FragmentedStoreInstrumentationInternal_(at(0), &width, nullptr, 2))
      << "the block ends first";
  EXPECT_FALSE(ops().FragmentedStoreInstrumentationInternal_(at(3), &width, nullptr, 2))
      << "a post-index store";
}

// Every word, alone and among others, gets an answer; the few that stop
// the process on purpose are left out.
TEST(ArmBackEnd, RandomWordsGetAnAnswer) {
  // A fixed seed makes each run use the same words, so a failure can be repeated.
  std::mt19937 rng(20261215);
  std::vector<uint32_t> words;
  for (int i = 0; i < 4096; ++i) {
    uint32_t w = rng();
    // Changes the top digit from F to E, which turns the call into Thumb into an ordinary b or bl
    // with the same offset.
    if ((w & 0xFE000000) == 0xFA000000) w ^= 0x10000000;  // ARM->Thumb stops
    uint32_t op3 = (w >> 25) & 7;
    // Bits 27 to 25 equal to 6 select coprocessor loads and stores; flipping bit 25 makes them 7.
    // Words with 15 in the condition field are left as they are.
    if ((w >> 28) != 15 && op3 == 6) w ^= 0x02000000;  // coprocessor stores stop
    words.push_back(w);
  }
  ArmCode code(words);
  uint64_t end = at(static_cast<int>(words.size()) + 2);
  // The loop starts two words before the text and runs two words past it, so unreadable addresses
  // on both sides are asked about as well.
  for (uint64_t pc = kBase - 8; pc < end; pc += 4) {
    uint64_t s = 0;
    int32_t reg;
    // The results are dropped on purpose: the test asks only that each call returns.
    // GetVolatileDestinationRegister is not among them, because it ends the process on a word that
    // is not a load.
    ops().IsStore(pc);
    ops().IsBranch(code.as(), pc);
    ops().IsEndOfBasicBlock(pc);
    ops().DetectBasicBlockPrologue(pc, &s);
    ops().IsDangerousPcChangeDest(pc);
    ops().DetectControlWordInstrumentation(pc);
    ops().DetectVolatile(pc);
    ops().DetectLargeVolatileLoad(pc);
    ops().StoreHasntHappenedYet(pc);
    ops().IsInstrumentationStoreWithSourceReg(pc, &reg);
    ops().IsInstrumentationLoad(pc);
    ops().InstrumentationSequenceStart(code.as(), pc);
    DTAtomicOuts none{};
    ops().DetectAtomicInstrumentation(pc, &none);
    ops().BlockStartFromPC(code.as(), pc, nullptr, nullptr);
    ops().EndOfBasicBlock(pc, pc + 64);
    ops().PreviousPCCouldBeAtDifferentStackDepth(pc);
  }
}

// A call whose target begins with a time read asks about the call again.
TEST(ArmBackEnd, CallsIntoTimeReadsDoNotRecurseForever) {
  ArmCode code({call(at(0), at(1)), A("mrc p15, #0, r6, c9, c13, #0")});
  uint64_t s = 0;
  // At a time read the detector asks whether the word before is a branch. That word is a bl, whose
  // answer depends on whether its target starts a block, and the target is this same time read.
  // Returning at all is the result tested here, so no value is checked.
  ops().DetectBasicBlockPrologue(at(1), &s);
  ops().IsBranch(code.as(), at(0));
}

// --- panics, in a child process ---

struct PanicCase {
  const char* op;
  std::vector<uint32_t> words;
  const char* text;
};

TEST(ArmBackEnd, PanicsFinishTheOutputsAndExitWithStatusOne) {
  const std::string probe = VANTREL_PROBE_DIR "/arch_probe";
  const PanicCase cases[] = {
      {"IsStore", {A("stc p14, c5, [r1, #4]")}, "Unimplemented generic coprocessor store"},
      {"Fragmented",
       {A("movw r6, #320"), A("str r6, [r5, #4]"), A("str r1, [r2]")},
       "FragmentedStoreInstrumentationInternal_"},
      {"IsBranch", {thumbCall(0x10000, 0x10010), A("nop")},
       "Not yet implemented: dt_IsUninstrumentedBranch(): ARM->Thumb"},
      {"GetVolatileDestinationRegister", {A("str r1, [r2]")},
       "GetVolatileDestinationRegister(): Expected a load"},
      {"GetRegIndex", {A("nop")}, "GetRegIndex(): unexpected type"},
  };
  for (const PanicCase& c : cases) {
    testsupport::TempDir dir;
    // The first entry repeats the program path as the child's own argv[0]. The instruction words
    // follow in decimal, as std::to_string writes them.
    std::vector<std::string> args = {probe, dir.path(), "arm-panic", c.op};
    for (uint32_t w : c.words) args.push_back(std::to_string(w));
    auto r = testsupport::run_child(probe, args);
    std::string want = std::string("ta_dt_arch_arm panic: ") + c.text + "\n";
    EXPECT_EQ(r.exit_status, 1) << c.op;
    EXPECT_EQ(r.err, want) << c.op;
    // A panic writes its message to both streams, and on standard output it must come before the
    // line from the exit hook. The done file shows that the outputs were finished before the
    // process ended.
    EXPECT_EQ(r.out, want + "exit hook 1\n") << c.op;
    EXPECT_TRUE(std::filesystem::exists(dir.file("demuxer.done"))) << c.op;
  }
}

}  // namespace

// The two assertions end the process through the exit hook as well.
TEST(ArmBackEnd, AssertionsFinishTheOutputs) {
  const std::string probe = VANTREL_PROBE_DIR "/arch_probe";
  const PanicCase cases[] = {
      // A start mark right after a word outside the sequence: the forward
      // walk ends before pc.
      {"InstrumentationSequenceEnd", {A("nop"), A("eor r6, r6, #0")}, "false"},
      // No application store within reach.
      {"StorePreimageIsSegmented", {A("nop"), A("nop"), A("nop"), A("nop"), A("nop"), A("nop")},
       "StorePreimageIsSegmented"},
  };
  for (const PanicCase& c : cases) {
    testsupport::TempDir dir;
    std::vector<std::string> args = {probe, dir.path(), "arm-panic", c.op};
    for (uint32_t w : c.words) args.push_back(std::to_string(w));
    // The extra environment variable points the dump path into this case's own directory, so that
    // the files go away with it.
    auto r = testsupport::run_child(probe, args, {"QXR_RNE_DUMP_PATH=" + dir.path() + "/"});
    EXPECT_EQ(r.exit_status, 1) << c.op;
    // Only a part of the message is compared, unlike the exact match for panics, and standard
    // output holds just the exit hook's line.
    EXPECT_NE(r.err.find(c.text), std::string::npos) << c.op << ": " << r.err;
    EXPECT_EQ(r.out, "exit hook 1\n") << c.op;
    EXPECT_TRUE(std::filesystem::exists(dir.file("demuxer.done"))) << c.op;
  }
}

// --- real code: words of the armel C library decoded by llvm-mc ---

namespace {
namespace oracle {

using sampletext::armRegNumber;
using sampletext::firstOperand;
using sampletext::in;
using sampletext::Sample;
using sampletext::startsWith;

// The samples with the user-register forms (sysSTM, sysLDM) named as the
// plain ones: they transfer as many registers.
std::vector<Sample> load(const char* name) {
  std::vector<Sample> out = sampletext::load(name);
  for (Sample& s : out)
    if (startsWith(s.op, "sys")) s.op.erase(0, 3);
  return out;
}

// The registers between braces.
std::vector<int32_t> regList(const std::string& text) {
  std::vector<int32_t> regs;
  size_t open = text.find('{'), close = text.find('}');
  if (open == std::string::npos || close == std::string::npos) return regs;
  std::string list = text.substr(open + 1, close - open - 1);
  size_t p = 0;
  while (p < list.size()) {
    size_t c = list.find(',', p);
    // The last name has no comma after it, so it runs to the end of the list; p then moves past
    // the end and the loop stops.
    if (c == std::string::npos) c = list.size();
    std::string r = list.substr(p, c - p);
    while (!r.empty() && r[0] == ' ') r.erase(0, 1);
    regs.push_back(armRegNumber(r));
    p = c + 1;
  }
  return regs;
}

// Store widths from the architecture manual's instruction classes.
int32_t width(const Sample& s) {
  const std::string& op = s.op;
  // The exclusive forms must come before the prefix tests: STREXB also begins with STR and would
  // otherwise be given 4. For the same reason STRB, STRH and STRD are tested before plain STR.
  if (in(op, {"STREX"})) return 4;
  if (in(op, {"STREXB"})) return 1;
  if (in(op, {"STREXH"})) return 2;
  if (in(op, {"STREXD"})) return 8;
  if (in(op, {"SWP"})) return 4;
  if (in(op, {"SWPB"})) return 1;
  if (in(op, {"VSTRD"})) return 8;
  if (in(op, {"VSTRS"})) return 4;
  if (startsWith(op, "STRB")) return 1;
  if (startsWith(op, "STRH")) return 2;
  if (startsWith(op, "STRD")) return 8;
  if (startsWith(op, "STR")) return 4;
  if (startsWith(op, "STM")) return 4 * static_cast<int32_t>(regList(s.text).size());
  // Listed difference: stores of floating-point register lists (vstm,
  // vpush) are not stores to the back end, which takes only vstr.
  return 0;
}

// The prefix takes in the byte, halfword, pair and exclusive loads. LDM and the floating-point
// loads do not begin this way and are handled separately or not at all.
bool isLoadOp(const std::string& op) { return startsWith(op, "LDR"); }

}  // namespace oracle
}  // namespace

// Places the samples one after another as code, asks the back end about each and compares with
// answers derived from the disassembler's name and text. Known differences between the two are
// written into the expected value.
void compareWithTheDisassembler(const char* file, bool skipCoprocessor) {
  std::vector<oracle::Sample> samples = oracle::load(file);
  ASSERT_GT(samples.size(), 1000u);
  std::vector<uint32_t> words;
  // Every sample is added, including those skipped later, so that sample i stays at word i and
  // at(i) finds it.
  for (const oracle::Sample& s : samples) words.push_back(s.word);
  ArmCode code(words);
  int compared = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const oracle::Sample& s = samples[i];
    // A call into Thumb code stops the process; undecodable words are data.
    if (s.op == "BLXi" || s.op == "?") continue;
    // Random words: coprocessor, floating-point and SIMD words are left to
    // the real-code samples (a generic coprocessor store stops the process).
    if (skipCoprocessor && (oracle::startsWith(s.op, "STC") || oracle::startsWith(s.op, "LDC") ||
                            oracle::startsWith(s.op, "MCR") || oracle::startsWith(s.op, "MRC") ||
                            oracle::startsWith(s.op, "CDP") || oracle::startsWith(s.op, "V")))
      continue;
    uint64_t pc = at(static_cast<int>(i));
    const uint32_t cond = s.word >> 28;
    std::string why = s.op + " " + s.text;
    ++compared;

    EXPECT_EQ(ops().IsStore(pc), oracle::width(s)) << why;
    // Only the four exclusive names expect a conditional store; for them it must report the same
    // width as IsStore.
    int32_t exclusive = oracle::in(s.op, {"STREX", "STREXB", "STREXH", "STREXD"}) ? oracle::width(s) : 0;
    EXPECT_EQ(ops().IsConditionalStore(code.as(), pc), exclusive) << why;

    bool branch = false;
    const std::string first = s.op.empty() ? "" : oracle::firstOperand(s.text);
    std::vector<int32_t> list = oracle::regList(s.text);
    bool listHasPC = std::find(list.begin(), list.end(), 15) != list.end();
    if (s.op == "BL") {
      // A direct call into uninstrumented code is no branch; its target.
      uint64_t target = 0;
      EXPECT_TRUE(ops().PCIsBranchToUninstrumentedCode(code.as(), pc, &target)) << why;
      // The printed operand is a signed distance from the address plus 8. A negative one wraps
      // when cast to unsigned, and the sum still gives the lower address.
      int64_t offset = std::stoll(s.text.substr(s.text.find('#') + 1));
      EXPECT_EQ(target, pc + 8 + static_cast<uint64_t>(offset)) << why;
    } else if (oracle::in(s.op, {"Bcc", "BL_pred", "BX_RET", "BX", "BX_pred", "BLX", "BLX_pred",
                                 "MOVPCLR"})) {
      branch = true;
    } else if (oracle::isLoadOp(s.op)) {
      // A load is a branch exactly when its first operand, the destination, is pc; for LDM, pc may
      // be anywhere in the list.
      branch = oracle::armRegNumber(first) == 15;
    } else if (oracle::startsWith(s.op, "LDM")) {
      branch = listHasPC;
    } else if (oracle::startsWith(s.op, "STRH") && first == "pc") {
      // Listed difference: the classifier takes any word of the
      // data-processing space that names r15 in bits 12-15 as writing it.
      branch = true;
    } else if (oracle::in(s.op, {"MUL", "MLA", "MLS", "UMULL", "UMLAL", "SMULL", "SMLAL", "UMAAL"})) {
      // Listed difference: likewise a multiply whose bits 12-15 hold 15
      // (unpredictable forms)...
      branch = ((s.word >> 12) & 0xF) == 15;
    } else if (oracle::in(s.op, {"MOVTi16", "MOVi16"})) {
      // ...and movw/movt to pc, whose opcode bits read as a compare.
      branch = false;
    } else if (first == "pc" && cond != 15) {
      static const char* dp[] = {"AND", "EOR", "SUB", "RSB", "ADD", "ADC", "SBC", "RSC",
                                 "ORR", "MOV", "BIC", "MVN"};
      // Names are compared by prefix because the disassembler adds suffixes for the operand form.
      // The compare instructions are not in the list, as they write no register.
      for (const char* p : dp) branch = branch || oracle::startsWith(s.op, p);
    }
    EXPECT_EQ(ops().IsBranch(code.as(), pc), branch) << why;
    // Every branch with condition 14 must also be unconditional, and any other value in the
    // condition field must not be.
    EXPECT_EQ(ops().IsUnconditionalBranch(code.as(), pc), branch && cond == 14) << why;

    int32_t loaded = -1;
    if (oracle::isLoadOp(s.op)) loaded = oracle::armRegNumber(first);
    // An LDM is compared only if it loads a single register. Words that load nothing leave loaded
    // at -1 and are not asked about, since the function ends the process on them.
    if (oracle::startsWith(s.op, "LDM") && list.size() == 1) loaded = list[0];
    if (loaded >= 0) {
      EXPECT_EQ(ops().GetVolatileDestinationRegister(code.as(), pc), loaded) << why;
    }
  }
  // Guards against a pass in which the skips above left too little to compare.
  EXPECT_GT(compared, 1000);
}

TEST(ArmBackEnd, AgreesWithTheDisassemblerOnRealCode) {
  compareWithTheDisassembler("arm_libc_samples.txt", false);
}

TEST(ArmBackEnd, AgreesWithTheDisassemblerOnRandomWords) {
  // Random words can hold coprocessor stores that end the process, so that whole group is left out
  // here, whereas the library samples are compared with it included.
  compareWithTheDisassembler("arm_random_samples.txt", true);
}
