// The PowerPC back end over real text pages: instrumentation stores and
// control words, store widths per core feature, the sequence detector,
// fragmented and early stores, volatile and atomic sequences, branches and
// blocks, the register numbering and the simulation steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "arch/ta_dt_arch_ppc.h"
#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel_params.h"
#include "dtrace/dt_ind_backend.h"
#include "dtrace/task_dtrace_state.h"
#include "support/child.h"
#include "support/files.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

// --- encodings (checked against llvm-mc below) ---
constexpr uint32_t TB = 0x7E2C42E6;  // mftb r17
// This is ori r0, r0, 0. The tables use it as the filler word that belongs to no recognised
// sequence.
constexpr uint32_t NOP = 0x60000000;
constexpr uint32_t BLR = 0x4E800020;
constexpr uint32_t BCTR = 0x4E800420;
constexpr uint32_t SC = 0x44000002;
constexpr uint32_t MFCR17 = 0x7E200026;
constexpr uint32_t MFLR17 = 0x7E2802A6;
// The low bit is Rc, which stwcx. requires. The store width table also tries the same word with
// that bit clear, 0x7CA0212C, and expects no store.
constexpr uint32_t STWCX = 0x7CA0212D;  // stwcx. r5, 0, r4
constexpr uint32_t LWZ = 0x80690008;    // lwz r3, 8(r9)
constexpr uint32_t STW = 0x90610008;    // stw r3, 8(r1)
constexpr uint32_t STD = 0xF8610008;    // std r3, 8(r1)
constexpr uint32_t STB = 0x98610008;    // stb r3, 8(r1)

// Masking the immediate keeps the sign bits of a negative value out of the register fields:
// addi(1, 1, -32) keeps 0xFFE0 and gives 0x3821FFE0. Register numbers are not masked, so they have
// to stay within 0 to 31.
uint32_t addi(uint32_t rt, uint32_t ra, int32_t v) {
  return 0x38000000 | rt << 21 | ra << 16 | (static_cast<uint32_t>(v) & 0xFFFF);
}
// An RA field of 0 in addi means the constant zero, not r0, which is what turns it into a load of
// an immediate.
uint32_t li(uint32_t rt, int32_t v) { return addi(rt, 0, v); }
// The immediate lands in the upper half of the register. A following addi sign-extends its own
// half, so a plain high/low split of an address only adds up while the low half is below 0x8000.
uint32_t addis(uint32_t rt, uint32_t ra, int32_t v) {
  return 0x3C000000 | rt << 21 | ra << 16 | (static_cast<uint32_t>(v) & 0xFFFF);
}
uint32_t lis(uint32_t rt, int32_t v) { return addis(rt, 0, v); }
// The two lowest bits of a DS-form word are opcode bits, and 00 selects ld. The mask keeps them
// clear, so an offset that is not a multiple of 4 is rounded down without notice.
uint32_t ld(uint32_t rt, uint32_t ra, int32_t ds) {
  return 0xE8000000 | rt << 21 | ra << 16 | (static_cast<uint32_t>(ds) & 0xFFFC);
}
// The back end takes updating stores through r15 for trace writes. These two helpers differ in the
// step: 4 bytes for a 4-byte DTrace word, 8 for an 8-byte one.
uint32_t stwu(uint32_t rs) { return 0x940F0004 | rs << 21; }  // stwu rS, 4(r15)
// The 9 at the end is the offset 8 plus the opcode bits 01, which select the updating form. With
// 00 there the word would be a plain std.
uint32_t stdu(uint32_t rs) { return 0xF80F0009 | rs << 21; }  // stdu rS, 8(r15)
// The offset counts in bytes from the branch itself. The field holds 26 signed bits with the two
// lowest dropped, so branch(-8, false) is 0x4BFFFFF8. The link bit makes it a bl.
uint32_t branch(int32_t off, bool link) {
  return 0x48000000 | (static_cast<uint32_t>(off) & 0x03FFFFFC) | (link ? 1u : 0u);
}
// Branch if the EQ bit of cr0 is set. The offset field is only 16 bits wide, two of them dropped,
// so targets lie within 32 KB either way.
uint32_t beq(int32_t off) { return 0x41820000 | (static_cast<uint32_t>(off) & 0xFFFC); }
// Stores rs up to r31 at 8(r1), so rs decides the size: 30 gives two registers and 8 bytes, 29
// gives three and 12 bytes.
uint32_t stmw(uint32_t rs) { return 0xBC010008 | rs << 21; }

// The other tests build their text from these constants and helpers, so a wrong bit here would
// make them exercise a different instruction from the one they name. A new helper deserves a row
// of its own.
TEST(PpcEncodings, MatchTheAssembler) {
  // Words from llvm-mc -triple=powerpc64 -show-encoding.
  struct Case {
    const char* text;
    uint32_t mine, assembled;
  } cases[] = {
      {"mftb 17", TB, 0x7E2C42E6},
      {"li 17, 273", li(17, 273), 0x3A200111},
      {"stwu 9, 4(15)", stwu(9), 0x952F0004},
      {"stdu 17, 8(15)", stdu(17), 0xFA2F0009},
      {"lis 9, 0x1234", lis(9, 0x1234), 0x3D201234},
      {"addi 9, 9, 0x5679", addi(9, 9, 0x5679), 0x39295679},
      {"addi 17, 12, 9", addi(17, 12, 9), 0x3A2C0009},
      {"addis 17, 2, 1", addis(17, 2, 1), 0x3E220001},
      {"ld 17, 8(17)", ld(17, 17, 8), 0xEA310008},
      {"mflr 17", MFLR17, 0x7E2802A6},
      {"mfcr 17", MFCR17, 0x7E200026},
      {"stwcx. 5, 0, 4", STWCX, 0x7CA0212D},
      {"stmw 30, 8(1)", stmw(30), 0xBFC10008},
      {"std 3, 8(1)", STD, 0xF8610008},
      {"blr", BLR, 0x4E800020},
      {"bctr", BCTR, 0x4E800420},
      {"sc", SC, 0x44000002},
  };
  for (const Case& c : cases) EXPECT_EQ(c.mine, c.assembled) << c.text;
}

// --- a text page served through the code-read hooks ---

constexpr uint64_t kBase = 0x10000;

// Serves a list of instruction words as the text of an image and points the back end's globals at
// it for the lifetime of the object. Instances share one static image pointer, which the newest
// one sets and any destructor clears. An older instance therefore can't be read again once a newer
// one exists, so finish with one before making the next.
class PpcCode {
 public:
  // words at kBase; W the DTrace word size; core/proc for SetCpuType.
  explicit PpcCode(std::vector<uint32_t> words, int32_t W = 4, int32_t core = 0,
                   int32_t proc = 0, bool bigEndian = false)
      : savedOps_(dt_arch_ops),
        savedW_(demux_dtrace_word_size),
        savedOrder_(demux_target_big_endian),
        savedAccess_(dtrace_as_access),
        savedAs_(dt_current_as) {
    std::vector<uint8_t> bytes;
    // Lays each word out in the target's byte order. BLR, 0x4E800020, becomes 20 00 80 4E in
    // little-endian text and 4E 80 00 20 in big-endian text.
    for (uint32_t w : words)
      for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(w >> (bigEndian ? 24 - 8 * i : 8 * i)));
    // The counter runs on across instances, so each one writes a file with a name of its own.
    static int serial = 0;
    const std::string name = dir_.file("text" + std::to_string(serial++));
    EXPECT_TRUE(testsupport::write_file(name, bytes));
    // The switch is cleared only while the image object is constructed and gets its previous value
    // back right after, so the rest of the process sees no change.
    uint8_t savedHvs = xswitch_values[XSW_VantrelCreatesHvsFile];
    xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
    image_ = std::make_unique<DemuxELFInfo>(("/nowhere/ppc/" + name).c_str(), false);
    xswitch_values[XSW_VantrelCreatesHvsFile] = savedHvs;
    // The range starts at file offset 0 and ends after the last word. With n words, at(n) is the
    // first address that cannot be read, and many tests probe exactly that address.
    image_->addTextRange(kBase, kBase + bytes.size(), 0, name.c_str());
    // Byte order, word size, hooks and current address space are in place before the back end is
    // initialised and asked for anything.
    demux_target_big_endian = bigEndian ? 1 : 0;
    demux_dtrace_word_size = W;
    current() = image_.get();
    // The lambdas capture nothing, so the image has to be reached through the static current().
    // The address space argument is ignored: whatever pointer a test passes, reads go to this
    // text.
    dtrace_as_access.image = [](DemuxAddressSpace*) { return current(); };
    dtrace_as_access.uniqueId = [](DemuxAddressSpace*) -> uint64_t { return 0x5150; };
    dt_current_as = as();
    // The initialisation sets dt_arch_ops, which the next statement goes through, so the two can't
    // be swapped.
    ta_dt_arch_ppc_init();
    dt_arch_ops->SetCpuType(core, proc);
  }
  // Puts the globals back, including a word size that a test changed after construction. The
  // shared image pointer is cleared here because image_ is destroyed as soon as this body ends.
  ~PpcCode() {
    dt_arch_ops = savedOps_;
    demux_dtrace_word_size = savedW_;
    demux_target_big_endian = savedOrder_;
    dtrace_as_access = savedAccess_;
    dt_current_as = savedAs_;
    current() = nullptr;
  }
  PpcCode(const PpcCode&) = delete;
  PpcCode& operator=(const PpcCode&) = delete;

  // A distinct non-null pointer that serves as an identity only. It points at an int, so nothing
  // may read an address space through it.
  static DemuxAddressSpace* as() { return reinterpret_cast<DemuxAddressSpace*>(&tag()); }
  const DTArchOps& ops() { return *dt_arch_ops; }
  // The index is not checked against the text, so tests can name addresses past its end. at(10) is
  // 0x10028.
  static uint64_t at(int index) { return kBase + 4 * static_cast<uint64_t>(index); }

 private:
  // Returns a reference so that the constructor, the destructor and the image hook work on the
  // same pointer.
  static DemuxELFInfo*& current() {
    static DemuxELFInfo* p = nullptr;
    return p;
  }
  static int& tag() {
    static int t = 0;
    return t;
  }
  // Declared before image_, so it is destroyed after it, and the text file's directory outlives
  // the image that reads from it.
  testsupport::TempDir dir_;
  std::unique_ptr<DemuxELFInfo> image_;
  const DTArchOps* savedOps_;
  int32_t savedW_;
  int32_t savedOrder_;
  DTraceAddressSpaceAccess savedAccess_;
  DemuxAddressSpace* savedAs_;
};

uint64_t at(int i) { return PpcCode::at(i); }

// --- table and header ---

TEST(PpcBackEnd, InitFillsTheHeaderAnd44Slots) {
  PpcCode code({NOP});
  const DTArchOps& t = code.ops();
  ASSERT_NE(t.regTable, nullptr);
  // Each pair names the slots of the low and high 32 bits of a 64-bit register. For 1 and 15 the
  // high slot is the low one plus 627, giving 628 and 642, and the program counter's 96 and 723
  // follow the same step.
  const uint64_t pairs[5][2] = {{96, 723}, {98, 725}, {1, 628}, {15, 642}, {2437, 2439}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(t.regTable[i].low, pairs[i][0]) << i;
    EXPECT_EQ(t.regTable[i].high, pairs[i][1]) << i;
  }
  EXPECT_EQ(t.numRegs, 2363u);
  EXPECT_EQ(t.tempRegsBlock, 0u);
  EXPECT_EQ(t.eatLimit, 0u);
  EXPECT_EQ(t.eatsBeforeStore, 0);
  EXPECT_EQ(t.wrappedBlockWords, 0);
  EXPECT_EQ(t.volatileInline, 0);
  EXPECT_EQ(t.patchBlocks, 0);

  // Clearing the pointer first shows that the initialisation publishes it itself. Getting the same
  // address back shows that the one table is refilled and no second one is made.
  dt_arch_ops = nullptr;
  ta_dt_arch_ppc_init();
  ASSERT_EQ(dt_arch_ops, &t);
  // Reads the run of function pointers that begins at PreviousPC as an array, so the slot numbers
  // below are positions in the struct. Inserting or moving a pointer there shifts them.
  void* const* slots = reinterpret_cast<void* const*>(&t.PreviousPC);
  int filled = 0;
  for (int i = 0; i < DT_ARCH_SLOT_COUNT; ++i) filled += slots[i] != nullptr;
  EXPECT_EQ(filled, 44);
  // These eleven slots have no PowerPC function and must stay null, so that a caller can tell a
  // missing operation from a present one.
  for (int i : {24, 29, 30, 32, 39, 45, 47, 48, 52, 53, 54}) EXPECT_EQ(slots[i], nullptr) << i;
}

// Goes through the general selection and not PpcCode, so the test has to save and restore
// dt_arch_ops by hand. Each row expects exactly one of the three flags, which also shows that a
// flag from the row before does not linger.
TEST(PpcBackEnd, SelectionRecordsTheCoreFeatures) {
  struct Case {
    int32_t proc;
    bool spe, vec, third;
  } cases[] = {
      {91, true, false, false},   // ppc8543, core 2
      {224, false, true, false},  // t4240, core 29
      {154, false, false, true},  // ppc476fp, core 10
  };
  const DTArchOps* saved = dt_arch_ops;
  for (const Case& c : cases) {
    DTArchSelection s = dt_arch_select(16, c.proc);
    EXPECT_TRUE(s.set_cpu_type_called) << c.proc;
    PpcCoreFeatures f = ppcCurrentCoreFeatures();
    EXPECT_EQ(f.signalProcessing, c.spe) << c.proc;
    EXPECT_EQ(f.vectorStore, c.vec) << c.proc;
    EXPECT_EQ(f.third, c.third) << c.proc;
  }
  ta_dt_arch_ppc_init();
  // With processor 0, the core number alone has to switch the feature on.
  dt_arch_ops->SetCpuType(44, 0);
  EXPECT_TRUE(ppcCurrentCoreFeatures().signalProcessing);
  dt_arch_ops = saved;
}

TEST(PpcBackEnd, BigEndianTextReadsAsInstructionValues) {
  // li r17, 273 is stored as 3A 20 01 11. Read in the wrong order it would be 0x1101203A, which is
  // no li, and the marker would not be found.
  PpcCode code({li(17, 273), stwu(17)}, 4, 0, 0, true);
  uint64_t start = 0;
  EXPECT_EQ(code.ops().DetectBasicBlockPrologue(at(0), &start), 3);
  EXPECT_EQ(start, at(0));
}

// --- stores ---

TEST(PpcBackEnd, StoreWidthsFirstMatchingRuleDecides) {
  // The extra instruction sets depend on the selected core, so several words appear twice, once
  // with the feature and once without it, where they must count as no store.
  enum Core { PLAIN, SPE, VEC };
  struct Case {
    const char* what;
    uint32_t word;
    Core core;
    // Bytes stored, or 0 for a word that is not taken as a store. stmw writes 4 * (32 - rs) bytes:
    // r31 gives 4 and r30 gives 8, while r29 would give 12, which is reported as 0.
    int32_t width;
  } cases[] = {
      {"stb", STB, PLAIN, 1},
      {"stbu", 0x9C610008, PLAIN, 1},
      {"stbx", 0x7C6429AE, PLAIN, 1},
      {"stbux", 0x7C6429EE, PLAIN, 1},
      {"stbx Rc", 0x7C6429AF, PLAIN, 1},
      {"stvebx plain core", 0x7C64290E, PLAIN, 0},
      {"stvebx vector core", 0x7C64290E, VEC, 1},
      {"sth", 0xB0610008, PLAIN, 2},
      {"sthbrx", 0x7C642F2C, PLAIN, 2},
      {"spe 830", 0x1064233E, SPE, 2},
      {"spe 830 plain core", 0x1064233E, PLAIN, 0},
      {"stw", STW, PLAIN, 4},
      {"stwbrx", 0x7C642D2C, PLAIN, 4},
      {"stfiwx", 0x7C642FAE, PLAIN, 4},
      {"stfs", 0xD0610008, PLAIN, 4},
      {"stfsux", 0x7C642D6E, PLAIN, 4},
      {"stvewx vector core", 0x7C64298E, VEC, 4},
      {"spe 816", 0x10642330, SPE, 4},
      {"stdx", 0x7C64292A, PLAIN, 8},
      {"stdux", 0x7C64296A, PLAIN, 8},
      {"stdx with Rc is not stdx", 0x7C64292B, PLAIN, 0},
      {"std", STD, PLAIN, 8},
      {"stfd", 0xD8610008, PLAIN, 8},
      {"stfdux", 0x7C642DEE, PLAIN, 8},
      {"evstddx (XO 927)", 0x7C642F3E, SPE, 8},
      {"evstddx plain core", 0x7C642F3E, PLAIN, 0},
      {"evstdd (800)", 0x10642320, SPE, 8},
      {"stmw r31", stmw(31), PLAIN, 4},
      {"stmw r30", stmw(30), PLAIN, 8},
      {"stmw r29", stmw(29), PLAIN, 0},
      {"stbcx.", 0x7CA0256D, PLAIN, 1},
      {"sthcx.", 0x7CA025AD, PLAIN, 2},
      {"stwcx.", STWCX, PLAIN, 4},
      {"stdcx.", 0x7CA021AD, PLAIN, 8},
      {"stwcx without Rc", 0x7CA0212C, PLAIN, 0},
      {"lwz", LWZ, PLAIN, 0},
      {"instrumentation stwu", stwu(9), PLAIN, 4},
  };
  for (const Case& c : cases) {
    // The signal processing case is selected by core number, the vector case by processor number,
    // and the plain case leaves both at 0.
    const int32_t core = c.core == SPE ? 1 : 0;
    const int32_t proc = c.core == VEC ? 8 : 0;
    PpcCode code({c.word}, 4, core, proc);
    EXPECT_EQ(code.ops().IsStore(at(0)), c.width) << c.what;
  }
  PpcCode code({STWCX, STW});
  // Only the store-conditional has a width here; the ordinary stw next to it is a store but not a
  // conditional one.
  EXPECT_EQ(code.ops().IsConditionalStore(PpcCode::as(), at(0)), 4);
  EXPECT_EQ(code.ops().IsConditionalStore(PpcCode::as(), at(1)), 0);
  EXPECT_EQ(code.ops().IsStore(at(2)), 0);  // past the text
  // The answer is the condition register's number, 97, whatever the address holds: the
  // store-conditional, the plain store, or nothing readable at word 9.
  for (uint64_t pc : {at(0), at(1), at(9)})
    EXPECT_EQ(code.ops().GetConditionalStoreDest(PpcCode::as(), pc), 97);
  // Bit 29 is the EQ bit of cr0, which stwcx. sets on success. The second check sets every other
  // bit, so a test for a non-zero value would not pass.
  EXPECT_TRUE(code.ops().DidConditionalStoreSucceed(1u << 29));
  EXPECT_FALSE(code.ops().DidConditionalStoreSucceed(~(1u << 29)));
}

TEST(PpcBackEnd, InstrumentationStoresAndTheirSourceRegister) {
  // The accepted words are updating stores through r15. The refused ones each miss one condition:
  // the wrong step (0x952F0008), r14 as the base (0x952E0004), an ordinary store through r1, and a
  // std without update (0xF86F0008).
  struct Case {
    uint32_t word;
    bool is;
    // The floating-point forms have no general register as their source, so they report -1 and
    // still count as instrumentation.
    int32_t reg;
  } cases[] = {
      {stwu(9), true, 9},        {stdu(17), true, 17},      {0xD46F0004, true, -1},
      {0xD46F0008, true, -1},    {0xDC6F0008, true, -1},    {0x952F0008, false, 0},
      {0x952E0004, false, 0},    {STW, false, 0},           {0xF86F0008, false, 0},
  };
  for (const Case& c : cases) {
    PpcCode code({c.word});
    // 99 matches no expected value, so a register that was not written shows up as a failure.
    int32_t reg = 99;
    EXPECT_EQ(code.ops().IsInstrumentationStoreWithSourceReg(at(0), &reg), c.is) << std::hex
                                                                                  << c.word;
    if (c.is) {
      EXPECT_EQ(reg, c.reg) << std::hex << c.word;
    }
    EXPECT_FALSE(code.ops().IsInstrumentationStoreWithSourceReg(at(1), &reg));
  }
  PpcCode loads({LWZ, li(16, 1), li(17, 2)});
  // Here it is an li into r16 or r17 that counts, since those prepare a value to be traced. The
  // real lwz from memory does not.
  EXPECT_FALSE(loads.ops().IsInstrumentationLoad(at(0)));
  EXPECT_TRUE(loads.ops().IsInstrumentationLoad(at(1)));
  EXPECT_TRUE(loads.ops().IsInstrumentationLoad(at(2)));
}

TEST(PpcBackEnd, ControlWordIsTheLiBeforeTheStore) {
  // From an li the answer is its own immediate; from an instrumentation store it is the immediate
  // of the word just before. Word 6 follows an stw, so there is no control word to find and the
  // result is 0.
  PpcCode code({NOP, li(17, 320), stwu(17), li(17, -2), stwu(17), STW, stwu(17)});
  const DTArchOps& t = code.ops();
  EXPECT_EQ(t.DetectControlWordInstrumentation(at(0)), 0u);
  EXPECT_EQ(t.DetectControlWordInstrumentation(at(1)), 320u);
  EXPECT_EQ(t.DetectControlWordInstrumentation(at(2)), 320u);
  EXPECT_EQ(t.DetectControlWordInstrumentation(at(3)), 0xFFFFFFFEu);  // sign-extended
  EXPECT_EQ(t.DetectControlWordInstrumentation(at(6)), 0u);  // a store is no li
  EXPECT_EQ(t.DetectControlWordInstrumentation(at(7)), 0u);  // past the text
}

// --- the sequence detector ---

TEST(PpcBackEnd, SequenceDetector) {
  // The text begins at 0x10000, so self + 1 is 0x10001 and both halves are 1. The block-entry
  // sequence must load its own address with the low bit set; the row that loads 0x10000 exactly is
  // no start.
  const uint32_t self = static_cast<uint32_t>(at(0));
  const int32_t hi = static_cast<int32_t>((self + 1) >> 16);
  const int32_t lo = static_cast<int32_t>((self + 1) & 0xFFFF);
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    int32_t W;
    int pc;
    // 0 means no sequence covers the address. Otherwise it tells the sorts apart: among these rows
    // 1 is given for marker 277, time bases and loaded addresses, and 3 for the markers 273 and
    // 276.
    int32_t kind;  // DetectBasicBlockPrologue
    // Word index of the first instruction of the sequence, wherever inside it the query was made.
    // It is compared only when a sequence was found.
    int start;
    // Independent of the kind. The addi that loads its own address has kind 0 and is still
    // dangerous, while the addi inside a valid block entry has kind 1 and is not.
    bool dangerous;  // IsDangerousPcChangeDest
  } cases[] = {
      {"li r17, 276", {li(17, 276)}, 4, 0, 3, 0, false},
      {"li r17, 277", {li(17, 277)}, 4, 0, 1, 0, false},
      {"time base after a branch", {BLR, TB}, 4, 1, 1, 1, false},
      {"time base after a non-branch", {NOP, TB}, 4, 1, 0, 0, false},
      {"block entry at lis", {lis(9, hi), addi(9, 9, lo), stwu(9)}, 4, 0, 1, 0, false},
      {"block entry at addi", {lis(9, hi), addi(9, 9, lo), stwu(9)}, 4, 1, 1, 0, false},
      {"block entry at store", {lis(9, hi), addi(9, 9, lo), stwu(9)}, 4, 2, 1, 0, false},
      {"lis/addi loading itself",
       {lis(9, static_cast<int32_t>(self >> 16)), addi(9, 9, static_cast<int32_t>(self & 0xFFFF)),
        stwu(9)},
       4, 1, 0, 0, true},
      {"addi base differs from lis", {lis(8, hi), addi(9, 9, lo), stwu(9)}, 4, 0, 0, 0, false},
      {"stored register differs", {lis(9, hi), addi(9, 9, lo), stwu(10)}, 4, 0, 0, 0, false},
      {"marker 273 at li", {li(17, 273), stwu(17)}, 4, 0, 3, 0, false},
      {"marker 273 at store", {li(17, 273), stwu(17)}, 4, 1, 3, 0, true},
      {"marker 273 two words before", {NOP, li(17, 273), stwu(17)}, 4, 0, 0, 0, false},
      {"mflr r17 (W 8)", {MFLR17, stdu(17)}, 8, 0, 1, 0, true},
      {"mflr r17 (W 4)", {MFLR17, stwu(17)}, 4, 0, 0, 0, false},
      {"r12 + 9 (W 8)", {addi(17, 12, 9), stdu(17)}, 8, 1, 1, 0, true},
      {"TOC load (W 8)", {addis(17, 2, 1), ld(17, 17, 8), stdu(17)}, 8, 0, 1, 0, false},
      {"TOC load then li 365", {addis(17, 2, 1), ld(17, 17, 8), stdu(17), li(17, 365)}, 8, 0, 0,
       0, false},
      {"TOC load then li 360", {addis(17, 2, 1), ld(17, 17, 8), stdu(17), li(17, 360)}, 8, 0, 1,
       0, false},
      {"TOC load of r16 is exact only",
       {addis(16, 2, 1), ld(16, 16, 8), stdu(16)}, 8, 1, 0, 0, true},
      {"nothing", {NOP, NOP, NOP, NOP}, 4, 0, 0, 0, false},
  };
  // The word before an address can decide the result, as with the time base that counts only after
  // a branch, and so can the words after it: the table-of-contents load is a start when li 360
  // follows but not when li 365 does.
  for (const Case& c : cases) {
    PpcCode code(c.words, c.W);
    uint64_t start = 77;
    EXPECT_EQ(code.ops().DetectBasicBlockPrologue(at(c.pc), &start), c.kind) << c.what;
    if (c.kind != 0) {
      EXPECT_EQ(start, at(c.start)) << c.what;
    }
    EXPECT_EQ(code.ops().IsDangerousPcChangeDest(at(c.pc)), c.dangerous) << c.what;
  }
}

// --- fragmented, early and pre-image stores ---

TEST(PpcBackEnd, FragmentedStores) {
  // The query starts at word 0 and looks ahead for an instrumentation store. It finds one after
  // two nops but gives up when five come first, and an application store met before it ends the
  // search.
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    int32_t W;
    // Limits how far the search may follow one instrumentation store into the next. The nested row
    // succeeds with 2 and fails with 0 on the same words.
    int32_t depth;
    bool ok;
    // Both outputs are reset to 0 on failure. Source register and size matter together: a store as
    // wide as the DTrace word is refused from r17 and accepted from r16, while a byte store from
    // r17 is accepted.
    int32_t width, words_left;
  } cases[] = {
      {"8-byte store, W 4", {stwu(16), STD}, 4, 2, true, 8, 3},
      {"8-byte store, W 8, r17", {stdu(17), STD}, 8, 2, false, 0, 0},
      {"8-byte store, W 8, r16", {stdu(16), STD}, 8, 2, true, 8, 1},
      {"byte store", {stwu(16), STB}, 4, 2, true, 1, 1},
      {"word-size store from r17", {NOP, NOP, stwu(17), STW}, 4, 2, false, 0, 0},
      {"word-size store from r16", {NOP, NOP, stwu(16), STW}, 4, 2, true, 4, 1},
      {"store found after the start, r16", {NOP, NOP, stwu(17), STB}, 4, 2, true, 1, 1},
      {"first store is the application's", {STW, stwu(16)}, 4, 2, false, 0, 0},
      {"nested pieces", {stwu(16), stwu(17), STD}, 4, 2, true, 8, 2},
      {"nested pieces at depth 0", {stwu(16), stwu(17), STD}, 4, 0, false, 0, 0},
      {"no store in five words", {NOP, NOP, NOP, NOP, NOP, stwu(16), STW}, 4, 2, false, 0, 0},
  };
  for (const Case& c : cases) {
    PpcCode code(c.words, c.W);
    // 55 differs from each expected result, so the rows that expect 0 prove that the function
    // writes its outputs even when it returns false.
    int32_t width = 55;
    int32_t words = 55;
    EXPECT_EQ(code.ops().FragmentedStoreInstrumentationInternal_(at(0), &width, &words, c.depth),
              c.ok)
        << c.what;
    EXPECT_EQ(width, c.width) << c.what;
    EXPECT_EQ(words, c.words_left) << c.what;
  }
}

TEST(PpcBackEnd, StoresWhoseRecordComesFirst) {
  // The result is the width of a store whose trace record was already written although the store
  // itself is still to come, and 0 otherwise. Word 4 qualifies through record 321 just before it;
  // word 7 has the same shape, but 352 describes something else.
  PpcCode code({TB, STWCX, li(17, 321), stwu(17), STW, li(17, 352), stwu(17), STW, stwu(3),
                stwu(16), STD});
  const DTArchOps& t = code.ops();
  EXPECT_EQ(t.StoreHasntHappenedYet(at(1)), 4);  // store-conditional after the time base
  EXPECT_EQ(t.StoreHasntHappenedYet(at(4)), 4);  // record 321 before it
  EXPECT_EQ(t.StoreHasntHappenedYet(at(7)), 0);  // record 352 is no store record
  EXPECT_EQ(t.StoreHasntHappenedYet(at(3)), 0);  // an instrumentation store itself
  EXPECT_EQ(t.StoreHasntHappenedYet(at(0)), 0);  // no store

  // Word 8 stores a value ahead of the fragment that starts at word 9 and belongs to the 8-byte
  // std at word 10. The width reported is that of the std, not of the stwu asked about.
  int32_t width = 0;
  EXPECT_TRUE(t.PreimageLoaded(at(8), &width));
  EXPECT_EQ(width, 8);
  EXPECT_FALSE(t.PreimageLoaded(at(9), &width));  // the fragment begins here
  EXPECT_FALSE(t.PreimageLoaded(at(10), &width));  // no instrumentation store
}

// --- volatile accesses ---

TEST(PpcBackEnd, VolatileRecords) {
  const uint32_t evmergehi = 0x1223222C;  // evmergehi r17, r3, r4
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    int32_t core;
    int pc;
    // The record number when the address already lies in the instrumentation that leads up to it.
    // In these rows at most one of the two columns is non-zero.
    uint32_t separated;
    // A lone time base or store-conditional has no li to read, so its record is implied: 352 for
    // the first and 367 for the second.
    uint32_t detect;  // the next word's record when pc itself has none
  } cases[] = {
      {"mfcr then 352", {MFCR17, stwu(17), li(17, 352), stwu(17)}, 0, 0, 352, 0},
      {"store then 336", {stwu(9), li(17, 336), stwu(17)}, 0, 0, 336, 0},
      {"380 at its li", {li(17, 380), stwu(17)}, 0, 0, 380, 0},
      {"358 without the core flag", {li(17, 358), stwu(17)}, 0, 0, 358, 0},
      {"evmergehi, SPE core", {evmergehi, NOP, li(17, 358), stwu(17)}, 1, 0, 358, 0},
      {"evmergehi, plain core", {evmergehi, NOP, li(17, 358), stwu(17)}, 0, 0, 0, 0},
      {"time base", {TB}, 0, 0, 0, 352},
      {"store-conditional", {STWCX}, 0, 0, 0, 367},
      {"load before 380", {LWZ, li(17, 380), stwu(17)}, 0, 0, 0, 380},
      {"nop before mfcr", {NOP, MFCR17, stwu(17), li(17, 352), stwu(17)}, 0, 0, 0, 352},
      {"nothing", {NOP, NOP}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    PpcCode code(c.words, 4, c.core);
    EXPECT_EQ(code.ops().DetectSeparatedVolatile(at(c.pc)), c.separated) << c.what;
    EXPECT_EQ(code.ops().DetectVolatile(at(c.pc)), c.detect) << c.what;
  }
  // Both halves hold the same lwz. Only the record number in the word after it differs, and 354
  // marks a large load where 352 does not.
  PpcCode large({LWZ, li(17, 354), stwu(17), LWZ, li(17, 352), stwu(17)});
  EXPECT_TRUE(large.ops().DetectLargeVolatileLoad(at(0)));
  EXPECT_FALSE(large.ops().DetectLargeVolatileLoad(at(3)));
}

TEST(PpcBackEnd, VolatileDestinationAndPayload) {
  PpcCode code({STWCX, 0xC0690008 /* lfs f3 */, 0x7C642C2E /* lfsx f3 */,
                0x7C642CAE /* lfdx f3 */, LWZ, 0xCC690008 /* lfdu f3 */});
  const DTArchOps& t = code.ops();
  DemuxAddressSpace* as = PpcCode::as();
  // A store-conditional delivers its result in the condition register, 97. Floating-point register
  // 3 is number 38 in each of the four load forms, single, indexed, double and updating, so it
  // can't be confused with general register 3 from the lwz.
  EXPECT_EQ(t.GetVolatileDestinationRegister(as, at(0)), 97);
  EXPECT_EQ(t.GetVolatileDestinationRegister(as, at(1)), 38);
  EXPECT_EQ(t.GetVolatileDestinationRegister(as, at(2)), 38);
  EXPECT_EQ(t.GetVolatileDestinationRegister(as, at(3)), 38);
  EXPECT_EQ(t.GetVolatileDestinationRegister(as, at(4)), 3);
  EXPECT_EQ(t.GetVolatileDestinationRegister(as, at(5)), 38);

  uint64_t value = 0;
  EXPECT_FALSE(t.HandleVolatileLoadPayload(at(1), 0, &value, 0x1122334455667788ull, 4, false, 0));
  // The same call fails with 4-byte words and succeeds with 8-byte ones, so the word size is read
  // at each call. The fixture's destructor puts the old size back.
  demux_dtrace_word_size = 8;
  EXPECT_TRUE(t.HandleVolatileLoadPayload(at(1), 0, &value, 0x1122334455667788ull, 4, false, 0));
  // A 4-byte floating-point load takes the upper half of the 8-byte payload, 0x11223344, not the
  // lower one. A double load or a width of 8 is left to the caller.
  EXPECT_EQ(value, 0x11223344u);
  EXPECT_FALSE(t.HandleVolatileLoadPayload(at(3), 0, &value, 1, 4, false, 0));  // lfdx
  EXPECT_FALSE(t.HandleVolatileLoadPayload(at(1), 0, &value, 1, 8, false, 0));  // width 8
}

// --- atomic sequences ---

std::vector<uint32_t> atomicSequence(int32_t code) {
  // Words 1 to 13 form the sequence, 52 bytes, with a nop on either side to test its limits. After
  // the time base and the store-conditional come six trace stores, at offsets 8, 12, 16, 24, 28
  // and 40, and then the control word with a seventh at 48. r5 and r6 are the two source operands
  // the detector has to report.
  return {NOP,       TB,        STWCX,       stwu(17),   stwu(5),     stwu(17),
          MFCR17,    stwu(17),  stwu(6),     addis(17, 2, 1), addi(17, 17, 8), stwu(17),
          li(17, code), stwu(17), NOP};
}

TEST(PpcBackEnd, AtomicSequenceOuts) {
  PpcCode code(atomicSequence(362));
  const uint64_t s = at(1);
  struct Case {
    int offset;  // pc - s
    // Equals the number of trace stores already executed on reaching the address. At offset 28
    // those at 8, 12, 16 and 24 are done, so it is 4; at 32 it is 5.
    int32_t kind;
    // Set up to and including the store-conditional at offset 4, when nothing has been stored yet
    // and the addresses in these outputs have no meaning.
    bool early;  // outs 3-5 cleared
    // Only at offset 8, between the store-conditional and the first trace store, does r17 hold a
    // value that is still needed.
    int32_t scratch;
    bool beyond;
  } cases[] = {
      {0, 0, true, 0, false},   {4, 0, true, 0, false},   {8, 0, false, 17, false},
      {12, 1, false, 0, true},  {16, 2, false, 0, true},  {20, 3, false, 0, true},
      {24, 3, false, 0, true},  {28, 4, false, 0, true},  {32, 5, false, 0, true},
      {40, 5, false, 0, true},  {44, 6, false, 0, true},  {48, 6, false, 0, true},
  };
  for (const Case& c : cases) {
    // The start values differ from the expected ones, so the test can tell an output that was
    // cleared from one that was left alone.
    int32_t kind = -1, src1 = -1, src2 = -1, status = -1, count = -1, scratch = -1, two = -1;
    uint64_t start = 1, p8 = 1, sc = 1, p8b = 1;
    bool beyond = false;
    uint32_t cw = 0;
    // The initialiser is positional, so this order has to follow the member order of DTAtomicOuts.
    DTAtomicOuts outs{&kind, &start, &p8, &sc, &p8b, &src1, &src2, &status,
                      &count, &scratch, &beyond, &cw, &two};
    ASSERT_TRUE(code.ops().DetectAtomicInstrumentation(s + c.offset, &outs)) << c.offset;
    EXPECT_EQ(kind, c.kind) << c.offset;
    EXPECT_EQ(start, s);
    EXPECT_EQ(src1, 5);
    EXPECT_EQ(src2, 6);
    EXPECT_EQ(two, 2);
    if (c.early) {
      EXPECT_EQ(p8, 0u) << c.offset;
      EXPECT_EQ(sc, 0u) << c.offset;
      EXPECT_EQ(p8b, 0u) << c.offset;
      EXPECT_EQ(count, -1) << c.offset;  // outs 8-12 untouched
      EXPECT_EQ(cw, 0u) << c.offset;
    } else {
      EXPECT_EQ(p8, s + 8);
      EXPECT_EQ(sc, s + 4);
      EXPECT_EQ(p8b, s + 8);
      EXPECT_EQ(status, 97);
      EXPECT_EQ(count, 1);
      EXPECT_EQ(scratch, c.scratch) << c.offset;
      EXPECT_EQ(beyond, c.beyond) << c.offset;
      EXPECT_EQ(cw, 362u);
    }
  }
  // Without the count the early outs keep their addresses; null outs are fine.
  uint64_t sc = 0;
  // Value initialisation leaves the remaining members null, and the detector must skip those.
  DTAtomicOuts few{};
  few.store_cond = &sc;
  EXPECT_TRUE(code.ops().DetectAtomicInstrumentation(s, &few));
  EXPECT_EQ(sc, s + 4);
  EXPECT_TRUE(code.ops().DetectAtomicInstrumentation(s + 20, nullptr));
  // The sequence covers offsets 0 to 51, so s + 52 is the trailing nop and already outside.
  EXPECT_FALSE(code.ops().DetectAtomicInstrumentation(s + 52, nullptr));  // past the end
  EXPECT_FALSE(code.ops().DetectAtomicInstrumentation(at(0), nullptr));   // before the start
}

TEST(PpcBackEnd, BrokenAtomicSequencesAreNone) {
  std::vector<uint32_t> good = atomicSequence(376);
  {
    PpcCode code(good);
    // The query starts in the middle, at word 5, so the detector has to find the beginning by
    // itself and then check the whole sequence, before and after that word.
    EXPECT_TRUE(code.ops().DetectAtomicInstrumentation(at(5), nullptr));
  }
  std::vector<uint32_t> ld17 = good;
  ld17[10] = ld(17, 17, 8);  // the table-of-contents form
  {
    PpcCode code(ld17);
    EXPECT_TRUE(code.ops().DetectAtomicInstrumentation(at(5), nullptr));
  }
  // Each entry spoils one word of an otherwise valid sequence, so a failure names the one
  // condition that was not checked. The control words 360 and 368 are refused although 362 and 376
  // are accepted.
  struct Break {
    int index;
    uint32_t word;
  } breaks[] = {{2, STW}, {6, NOP}, {9, NOP}, {10, ld(16, 17, 8)}, {12, li(17, 368)},
                {12, li(17, 360)}, {13, STW}};
  for (const Break& b : breaks) {
    std::vector<uint32_t> words = good;
    words[b.index] = b.word;
    PpcCode code(words);
    EXPECT_FALSE(code.ops().DetectAtomicInstrumentation(at(5), nullptr)) << b.index;
  }
  // The sequence reaches past the text.
  PpcCode cut({NOP, TB, STWCX, stwu(17)});
  EXPECT_FALSE(cut.ops().DetectAtomicInstrumentation(at(3), nullptr));
}

// --- branches and blocks ---

TEST(PpcBackEnd, BranchKinds) {
  // Index 20 holds an instrumented function (block-entry marker 277).
  struct Case {
    const char* what;
    uint32_t word, next;
    // The two answers are separate. A jump to the next word is unconditional but no branch, since
    // control goes on as if nothing had happened, unless an instrumented sequence starts there. A
    // call counts as a branch only when its target, like word 20, is instrumented.
    bool branch, unconditional;
  } cases[] = {
      {"blr", BLR, NOP, true, true},
      {"bctr", BCTR, NOP, true, true},
      {"b .+8", branch(8, false), NOP, true, true},
      {"beq", beq(8), NOP, true, false},
      {"beq .+4", beq(4), NOP, false, false},
      {"nop", NOP, NOP, false, false},
      {"sc", SC, NOP, false, false},
      {"isync (P 19, XO 150)", 0x4C00012C, NOP, false, false},
      {"b .+4", branch(4, false), NOP, false, true},
      {"b .+4 before li r17, 273", branch(4, false), li(17, 273), true, true},
      {"bl .+4 before li r17, 276", branch(4, true), li(17, 276), true, true},
      {"bl to uninstrumented code", branch(40, true), NOP, false, true},
      {"bl to an instrumented start", branch(80, true), NOP, true, true},
      {"glue", 0x4800000C, NOP, false, true},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> words(24, NOP);
    words[0] = c.word;
    words[1] = c.next;
    // The glue row needs both halves: b .+12 and, two words on, mtlr r0. Without the second word
    // the first would be an ordinary jump.
    if (c.word == 0x4800000C) words[2] = 0x7C0803A6;
    words[20] = li(17, 277);
    PpcCode code(words);
    DemuxAddressSpace* as = PpcCode::as();
    EXPECT_EQ(code.ops().IsBranch(as, at(0)), c.branch) << c.what;
    EXPECT_EQ(code.ops().IsUnconditionalBranch(as, at(0)), c.unconditional) << c.what;
  }
  PpcCode code({NOP});
  // An address that can't be read counts as a branch of both kinds, so a scan stops there and does
  // not run on.
  EXPECT_TRUE(code.ops().IsBranch(PpcCode::as(), at(1)));  // unreadable
  EXPECT_TRUE(code.ops().IsUnconditionalBranch(PpcCode::as(), at(1)));
}

TEST(PpcBackEnd, CallsAndTheirTargets) {
  std::vector<uint32_t> words(24, NOP);
  words[0] = branch(40, true);
  words[1] = branch(76, true);
  words[2] = branch(4, true);
  // The bit is the link flag, so this is bl .-8, from word 3 back to word 1.
  words[3] = branch(-8, false) | 1;  // bl backwards
  words[20] = li(17, 277);
  PpcCode code(words);
  const DTArchOps& t = code.ops();
  DemuxAddressSpace* as = PpcCode::as();
  uint64_t target = 0;
  EXPECT_TRUE(t.PCIsBranchToUninstrumentedCode(as, at(0), &target));
  EXPECT_EQ(target, at(10));
  EXPECT_FALSE(t.PCIsBranchToUninstrumentedCode(as, at(1), &target));
  // The target is delivered even when the answer is false: word 1 plus 76 bytes is word 20, which
  // holds marker 277.
  EXPECT_EQ(target, at(20));
  EXPECT_FALSE(t.PCIsBranchToUninstrumentedCode(as, at(2), &target));  // bl .+4
  EXPECT_TRUE(t.PCIsBranchToUninstrumentedCode(as, at(3), &target));
  EXPECT_EQ(target, at(1));
  EXPECT_TRUE(t.IsUnconditionalBranchAndLinkToImmediate(as, at(0)));
  EXPECT_FALSE(t.IsUnconditionalBranchAndLinkToImmediate(as, at(4)));

  // With 4-byte DTrace words a target wraps at 32 bits.
  PpcCode low({branch(-0x20000, true)});
  EXPECT_TRUE(low.ops().PCIsBranchToUninstrumentedCode(as, at(0), &target));
  EXPECT_EQ(target, (at(0) - 0x20000) & 0xFFFFFFFFu);
}

TEST(PpcBackEnd, CallsBetweenTimeBaseReadsEndWithAnAnswer) {
  // Each call's target is a time-base read preceded by the other call, so
  // deciding either call asks about the other one again.
  PpcCode code({branch(12, true), TB, branch(-4, true), TB});
  DemuxAddressSpace* as = PpcCode::as();
  uint64_t start = 0;
  // No result is compared. The test passes when each of the four entry points returns, so a guard
  // against endless mutual recursion must cover all of these ways in.
  code.ops().IsBranch(as, at(0));
  code.ops().DetectBasicBlockPrologue(at(3), &start);
  code.ops().BlockStartFromPC(as, at(3), nullptr, nullptr);
  code.ops().EndOfBasicBlock(at(0), 0);
  SUCCEED();
}

TEST(PpcBackEnd, BlockEndsAndStarts) {
  // 0: marker 277 starts block A; a conditional branch followed by another
  // branch; then a block B entered through its own marker.
  std::vector<uint32_t> words = {li(17, 277), NOP,      beq(16), BLR,  NOP,
                                 li(17, 276), NOP,      beq(8),  NOP,  NOP,
                                 NOP,         li(17, 277), NOP,  BLR};
  PpcCode code(words);
  const DTArchOps& t = code.ops();
  DemuxAddressSpace* as = PpcCode::as();
  // When one branch directly follows another, the first does not end the block; the pair ends
  // together at the second.
  EXPECT_FALSE(t.IsEndOfBasicBlock(at(2)));  // beq followed by blr
  EXPECT_TRUE(t.IsEndOfBasicBlock(at(3)));
  EXPECT_TRUE(t.IsEndOfBasicBlock(at(7)));   // beq followed by nop
  EXPECT_EQ(t.EndOfBasicBlock(at(0), 0), at(3));
  EXPECT_EQ(t.EndOfBasicBlock(at(5), 0), at(7));
  // No branch comes between words 8 and 10, so the block ends at the last word before the next
  // sequence.
  EXPECT_EQ(t.EndOfBasicBlock(at(8), 0), at(10));  // a sequence starts at 11
  // The limit is exclusive, and a limit of 0 means there is none.
  EXPECT_EQ(t.EndOfBasicBlock(at(0), at(2)), at(1));  // limit
  EXPECT_EQ(t.EndOfBasicBlock(at(12), 0), at(13));

  EXPECT_EQ(t.BlockStartFromPC(as, at(1), nullptr, nullptr), at(0));
  EXPECT_EQ(t.BlockStartFromPC(as, at(3), nullptr, nullptr), at(0));
  // The backward search gives up with 0 when it meets the end of an earlier block before it finds
  // a start, since the address can't belong to that block.
  EXPECT_EQ(t.BlockStartFromPC(as, at(4), nullptr, nullptr), 0u);  // after blr
  EXPECT_EQ(t.BlockStartFromPC(as, at(6), nullptr, nullptr), at(5));
  EXPECT_EQ(t.BlockStartFromPC(as, at(9), nullptr, nullptr), 0u);  // after a block end
  EXPECT_EQ(t.StackEntryPrologueStart(at(7)), at(5));   // kind 3
  EXPECT_EQ(t.StackEntryPrologueStart(at(2)), 0u);      // kind 1
  // The second address is the word right after the blr, so the step goes back over the pair to the
  // beq at word 2. With any distance between the two, as for word 9, the first address comes back
  // unchanged.
  EXPECT_EQ(t.PCBeforeBranchPair(at(3), at(4)), at(2));
  EXPECT_EQ(t.PCBeforeBranchPair(at(3), at(9)), at(3));
  // The end is not counted: words 2 to 8 make seven.
  EXPECT_EQ(t.CountInstructions(as, at(2), at(9)), 7u);

  EXPECT_TRUE(t.PreviousPCCouldBeAtDifferentStackDepth(at(0)));
  EXPECT_TRUE(t.PreviousPCCouldBeAtDifferentStackDepth(at(5)));  // kind 3
  EXPECT_TRUE(t.PreviousPCCouldBeAtDifferentStackDepth(at(1)));  // no sequence
  // With a system call right before the start, the previous instruction ran at the same stack
  // depth, so the answer becomes false.
  PpcCode afterSc({SC, li(17, 277)});
  EXPECT_FALSE(afterSc.ops().PreviousPCCouldBeAtDifferentStackDepth(at(1)));
}

TEST(PpcBackEnd, GlueSequences) {
  // Word 1 jumps over words 2 and 3 to word 4. Breakpoints are ignored on the two words inside,
  // and a backward step that lands on word 3 is moved to the jump, while word 4 is already outside
  // and stays.
  PpcCode code({NOP, 0x4800000C, NOP, 0x7C0803A6, NOP});
  const DTArchOps& t = code.ops();
  DemuxAddressSpace* as = PpcCode::as();
  EXPECT_FALSE(t.IsBranch(as, at(1)));
  EXPECT_FALSE(t.IgnorePCBreakpoint(as, at(1)));
  EXPECT_TRUE(t.IgnorePCBreakpoint(as, at(2)));
  EXPECT_TRUE(t.IgnorePCBreakpoint(as, at(3)));
  EXPECT_FALSE(t.IgnorePCBreakpoint(as, at(4)));
  uint64_t pc = at(3);
  EXPECT_EQ(t.BackStepPCAdjustment(&pc), 0u);
  EXPECT_EQ(pc, at(1));
  pc = at(4);
  t.BackStepPCAdjustment(&pc);
  EXPECT_EQ(pc, at(4));
}

TEST(PpcBackEnd, EpilogueStackAdjustment) {
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    int pc;
    // Positive values are the bytes an addi gives back to r1. 1 means an epilogue whose amount is
    // unknown, as when r1 is copied from another register, and 0 means no epilogue. An addi after
    // the address counts only when record 274 was seen before it.
    int32_t adjustment;
  } cases[] = {
      {"addi before pc", {li(17, 277), addi(1, 1, 32), NOP, BLR}, 2, 32},
      {"addi after pc", {li(17, 277), NOP, addi(1, 1, 32), BLR}, 1, 0},
      {"mr r1", {li(17, 277), 0x7D615B78, NOP, BLR}, 2, 1},
      {"negative addi is no epilogue", {li(17, 277), addi(1, 1, -32), NOP, BLR}, 2, 0},
      {"274 first", {li(17, 277), li(17, 274), stwu(17), NOP, addi(1, 1, 48), BLR}, 3, 48},
      {"274 without an adjustment", {li(17, 277), li(17, 274), stwu(17), NOP, BLR}, 3, 1},
      {"no block start", {NOP, addi(1, 1, 32), NOP}, 2, 0},
  };
  for (const Case& c : cases) {
    PpcCode code(c.words);
    EXPECT_EQ(code.ops().FunctionEpilogueSPAdjustmentFromPC(at(c.pc)), c.adjustment) << c.what;
  }
}

// --- registers and simulation ---

TEST(PpcBackEnd, RegisterNumbering) {
  PpcCode code({NOP});
  const DTArchOps& t = code.ops();
  struct Case {
    uint32_t reg;
    // Selects a half of the register, and 2 is refused for general registers. The upper half is
    // usually 627 slots on: 3 becomes 630 and 96 becomes 723. Register 97 is an exception and
    // yields 103.
    int32_t half, kind;
    bool ok;
    uint32_t index;
  } cases[] = {
      {97, 1, 0, true, 103},  {101, 2, 0, true, 103}, {398, 1, 5, true, 103},
      {40, 0, 0, true, 41},   {40, 1, 0, true, 40},   {40, 2, 0, false, 0},
      {5, 0, 1, true, 6},     {5, 0, 3, true, 5},     {5, 1, 3, false, 0},
      {200, 0, 0, true, 200}, {200, 1, 0, false, 0},  {97, 0, 0, true, 97},
      {3, 0, 0, true, 3},     {3, 1, 0, true, 630},   {96, 1, 0, true, 723},
      {100, 1, 2, true, 727}, {3, 2, 0, false, 0},
  };
  for (const Case& c : cases) {
    uint32_t out = 0;
    EXPECT_EQ(t.GetRegIndex(c.reg, c.half, c.kind, &out), c.ok) << c.reg << "/" << c.half;
    if (c.ok) {
      EXPECT_EQ(out, c.index) << c.reg << "/" << c.half;
    }
  }
  struct Map {
    // The answer is the number itself or -1, so the rows test the edges of the gaps: 101 is mapped
    // and 102 is not, 2364 is and 2363, the register count, is not.
    int32_t reg, want;
  } maps[] = {{0, 0},       {100, 100}, {101, 101}, {102, -1},  {397, 397}, {399, 399},
              {526, 526},   {527, -1},  {627, 627}, {658, 658}, {659, 659}, {661, -1},
              {662, 662},   {723, 723}, {724, -1},  {725, 725}, {727, 727}, {794, 794},
              {1025, 1025}, {2363, -1}, {2364, 2364}, {-1, -1}};
  for (const Map& m : maps) EXPECT_EQ(t.MapRegister(m.reg), m.want) << m.reg;
  EXPECT_EQ(t.CallAddressFromFEEDescriptor(0x1234), 0x1234u);
  EXPECT_EQ(t.DeferredDescriptorTarget(0x1234), 0x123Cu);
  EXPECT_EQ(t.DeferredBlockNextPC(0x1234), 0x123Cu);
  // 28 bytes, seven instructions, before the address is still within reach; 32 bytes is not.
  EXPECT_TRUE(t.IsDeferredStoreAfter(0x1000 - 28, 0x1000));
  EXPECT_FALSE(t.IsDeferredStoreAfter(0x1000 - 32, 0x1000));
}

// A flat register image as the simulation functions expect it: 32-bit slots first, then from slot
// 2363 on a bit mask of the registers whose value is known. 2440 slots are enough for 2439, the
// highest index in the register table.
struct RegState {
  std::vector<uint32_t> words = std::vector<uint32_t>(2440, 0);
  void setPc(uint64_t pc) {
    words[96] = static_cast<uint32_t>(pc);
    words[723] = static_cast<uint32_t>(pc >> 32);
  }
  uint64_t pc() const { return (static_cast<uint64_t>(words[723]) << 32) | words[96]; }
  // Register 40, for example, is bit 8 of slot 2364, as 40 / 32 is 1 and 40 % 32 is 8.
  bool known(uint32_t k) const { return (words[2363 + k / 32] >> (k % 32) & 1) != 0; }
};

TEST(PpcBackEnd, SpecialSimulationSteps) {
  std::vector<uint32_t> words(24, NOP);
  words[0] = 3;
  words[1] = branch(36, true);  // to 10, uninstrumented
  words[2] = stwu(9);
  words[3] = SC;
  words[4] = branch(60, true);  // to 19, instrumented
  words[19] = li(17, 277);
  PpcCode code(words);
  const DTArchOps& t = code.ops();
  DemuxAddressSpace* as = PpcCode::as();
  // The list ends with -1, which the count of 4 leaves out. Register 5000 is out of range: its
  // known bit would fall into slot 2519, past the end of the register image.
  const int32_t list[] = {3, 4, 40, 5000, -1};
  dt_AddBackendRegList(as, at(10), 4, list);

  RegState r;
  r.setPc(at(0));
  EXPECT_TRUE(t.SpecialSimulation(as, r.words.data()));
  EXPECT_EQ(r.pc(), at(1));
  // The call into uninstrumented code is stepped over as a whole. The program counter moves to the
  // word after it, slot 98 receives that return address, and the registers listed for the target
  // become known.
  EXPECT_TRUE(t.SpecialSimulation(as, r.words.data()));
  EXPECT_EQ(r.pc(), at(2));
  EXPECT_EQ(r.words[98], static_cast<uint32_t>(at(2)));
  EXPECT_TRUE(r.known(3) && r.known(4) && r.known(40));
  EXPECT_FALSE(r.known(5));
  // A trace store is skipped without being carried out.
  EXPECT_TRUE(t.SpecialSimulation(as, r.words.data()));
  EXPECT_EQ(r.pc(), at(3));

  // Fills the slots with a visible pattern so that the system call can be seen to clear them. The
  // list holds r0, r10 to r12, 99 and 100 with their upper halves 627 slots on; r5 is added as a
  // register that must survive.
  for (uint32_t slot : {0u, 10u, 11u, 12u, 627u, 637u, 638u, 639u, 99u, 100u, 726u, 727u, 5u})
    r.words[slot] = 0xAAAA5555;
  r.words[97] = 0xFFFFFFFF;
  // False here does not mean that nothing happened: the registers are cleared, but the program
  // counter stays, because the normal simulation still has to carry out the step.
  EXPECT_FALSE(t.SpecialSimulation(as, r.words.data()));
  for (uint32_t slot : {0u, 10u, 11u, 12u, 627u, 637u, 638u, 639u, 99u, 100u, 726u, 727u})
    EXPECT_EQ(r.words[slot], 0u) << slot;
  EXPECT_EQ(r.words[5], 0xAAAA5555u);
  // Only condition fields 2 to 4 are kept, the nibbles 0x00FFF000, as the others do not survive
  // the call.
  EXPECT_EQ(r.words[97], 0x00FFF000u);
  EXPECT_EQ(r.pc(), at(3));

  r.setPc(at(4));  // a call into instrumented code is the normal simulation's
  EXPECT_FALSE(t.SpecialSimulation(as, r.words.data()));
  r.setPc(at(30));  // unreadable
  EXPECT_FALSE(t.SpecialSimulation(as, r.words.data()));

  RegState d;
  EXPECT_TRUE(t.BranchLikelyToDiverge(as, at(4), at(10), nullptr, d.words.data()));
  EXPECT_FALSE(t.BranchLikelyToDiverge(as, at(4), at(19), nullptr, d.words.data()));
  // Slot 2363 + 3, bit 1, is register 3 * 32 + 1 = 97. Once it is known, the branch to word 19 is
  // judged likely to diverge too, which it was not before.
  d.words[2363 + 3] |= 1u << 1;  // condition register known
  EXPECT_TRUE(t.BranchLikelyToDiverge(as, at(4), at(19), nullptr, d.words.data()));
}

// --- bad input ---

TEST(PpcBackEnd, AnyWordGetsAnAnswer) {
  // The fixed seed makes a failure repeatable. No results are compared: the point is that each
  // function returns for arbitrary words without crashing or looping.
  std::mt19937 rng(12345);
  for (int W : {4, 8}) {
    for (int core : {0, 1}) {
      std::vector<uint32_t> words(64);
      for (uint32_t& w : words) w = rng();
      // Some words of the recognised forms among the random ones.
      words[10] = TB;
      words[11] = STWCX;
      words[20] = li(17, 277);
      words[30] = stwu(17);
      PpcCode code(words, W, core, 8);
      const DTArchOps& t = code.ops();
      DemuxAddressSpace* as = PpcCode::as();
      RegState r;
      // Runs from four words before the text to six after it, so the scans also start on and run
      // into unreadable addresses.
      for (int i = -4; i < 70; ++i) {
        const uint64_t pc = at(0) + 4 * static_cast<int64_t>(i);
        int32_t a = 0, b = 0;
        uint64_t s = 0;
        t.IsInstrumentationStoreWithSourceReg(pc, &a);
        t.FragmentedStoreInstrumentationInternal_(pc, &a, &b, 2);
        t.StoreHasntHappenedYet(pc);
        t.PreimageLoaded(pc, &a);
        t.DetectControlWordInstrumentation(pc);
        t.DetectVolatile(pc);
        t.DetectLargeVolatileLoad(pc);
        t.DetectBasicBlockPrologue(pc, &s);
        t.IsEndOfBasicBlock(pc);
        t.GetVolatileDestinationRegister(as, pc);
        t.PCIsBranchToUninstrumentedCode(as, pc, &s);
        t.IsStore(pc);
        t.EndOfBasicBlock(pc, 0);
        t.StackEntryPrologueStart(pc);
        t.BlockStartFromPC(as, pc, nullptr, nullptr);
        t.FunctionEpilogueSPAdjustmentFromPC(pc);
        t.DetectAtomicInstrumentation(pc, nullptr);
        t.PreviousPCCouldBeAtDifferentStackDepth(pc);
        t.IsDangerousPcChangeDest(pc);
        t.IgnorePCBreakpoint(as, pc);
        // The step before may have moved the program counter, so it is set anew for each address.
        // The other registers carry over on purpose or not, and the step has to cope with whatever
        // they hold.
        r.setPc(pc);
        t.SpecialSimulation(as, r.words.data());
      }
    }
  }
}

}  // namespace

namespace {

// An instrumented snippet assembled by tools/gen_ppc_snippet.py, served in
// the target's big-endian byte order.
std::vector<uint32_t> assembledSnippet() {
  std::vector<uint32_t> words;
  std::string text = testsupport::read_file(std::string(VANTREL_SOURCE_DIR) +
                                            "/tests/arch/data/ppc_snippet.txt");
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    // Only the first eight characters of a line are read, as one hexadecimal word; what follows on
    // the line is ignored. A line that does not start with a number makes stoul throw, so the file
    // can't hold blank or comment lines.
    words.push_back(static_cast<uint32_t>(std::stoul(text.substr(pos, 8), nullptr, 16)));
    pos = end + 1;
  }
  return words;
}

TEST(PpcBackEnd, AssembledSnippet) {
  std::vector<uint32_t> words = assembledSnippet();
  // The checks below use fixed word positions, so a snippet of another length has to stop the test
  // here.
  ASSERT_EQ(words.size(), 22u);
  PpcCode code(words, 4, 0, 0, true);
  const DTArchOps& t = code.ops();
  DemuxAddressSpace* as = PpcCode::as();
  uint64_t start = 0;
  // The three words of the block entry must each lead back to word 0.
  for (int i : {0, 1, 2}) {
    EXPECT_EQ(t.DetectBasicBlockPrologue(at(i), &start), 1) << i;
    EXPECT_EQ(start, at(0)) << i;
  }
  EXPECT_EQ(t.DetectControlWordInstrumentation(at(3)), 321u);
  EXPECT_EQ(t.StoreHasntHappenedYet(at(5)), 4);
  EXPECT_EQ(t.StoreHasntHappenedYet(at(7)), 4);
  int32_t kind = -1, count = 0, scratch = 0;
  uint32_t cw = 0;
  DTAtomicOuts outs{};
  outs.kind = &kind;
  outs.count = &count;
  outs.scratch_reg = &scratch;
  outs.control_word = &cw;
  // Word 8 is offset 8 of an atomic sequence that starts at word 6: nothing is traced yet, so the
  // kind is 0, and r17 is still in use. The sequence runs to word 18, which is why the first block
  // ends there.
  ASSERT_TRUE(t.DetectAtomicInstrumentation(at(8), &outs));
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(scratch, 17);
  EXPECT_EQ(cw, 364u);
  EXPECT_EQ(t.DetectBasicBlockPrologue(at(19), &start), 3);
  EXPECT_EQ(start, at(19));
  EXPECT_EQ(t.BlockStartFromPC(as, at(12), nullptr, nullptr), at(0));
  EXPECT_EQ(t.EndOfBasicBlock(at(0), 0), at(18));
  EXPECT_EQ(t.EndOfBasicBlock(at(19), 0), at(21));
}

}  // namespace
