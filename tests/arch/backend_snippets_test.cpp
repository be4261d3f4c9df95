// The PowerPC, ARM and AArch64 back ends over words an assembler produced:
// the words they recognise, and instrumented snippets written as assembly
// (tools/gen_backend_snippets.py, llvm-mc), asked about their block entries,
// markers, control words, atomic sequences and fragmented stores.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "sample_text.h"

namespace {

using Snippet = std::vector<std::pair<uint32_t, std::string>>;

// "== ARCH NAME" heads each snippet; "WORD<TAB>source line" follow.
const std::map<std::string, Snippet>& snippets() {
  // The file is read and parsed once, on the first call. The map then lives to the end of the
  // process, so the references that snippet() hands out stay valid.
  static const std::map<std::string, Snippet> all = [] {
    std::map<std::string, Snippet> out;
    std::string text =
        testsupport::read_file(VANTREL_SOURCE_DIR "/tests/arch/data/backend_snippets.txt");
    std::string current;
    size_t pos = 0;
    // Each round takes one line and moves pos past its newline. A last line without a newline ends
    // at text.size(), which puts pos one past the end and stops the loop.
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      // rfind with position 0 can match only at the start of the line, so it serves as a prefix
      // test. What follows the three characters becomes the key, for example "ppc32 instrumented"
      // from "== ppc32 instrumented".
      if (line.rfind("== ", 0) == 0) {
        // Words that follow are filed under this key until the next heading, in the order of the
        // file. That order matters, because the tests name the words of a snippet by index.
        current = line.substr(3);
      } else if (!line.empty() && line[0] != '#' && line.find('\t') == 8) {
        // The tab at position 8 means that exactly eight characters, the word in hex, stand before
        // it. The source text starts at position 9 and is kept as it is, since word() finds an
        // instruction by comparing the whole string.
        out[current].push_back(
            {static_cast<uint32_t>(std::stoul(line.substr(0, 8), nullptr, 16)), line.substr(9)});
      }
    }
    return out;
  }();
  return all;
}

// An unknown key records a failure and gives a shared empty snippet instead of ending the process.
// A caller that indexes the result has to check for empty first, as runSnippet does.
const Snippet& snippet(const std::string& key) {
  static const Snippet none;
  auto it = snippets().find(key);
  if (it == snippets().end()) {
    ADD_FAILURE() << "no snippet " << key;
    return none;
  }
  return it->second;
}

// The order is kept, so index i in the served text and index i in the snippet mean the same
// instruction. The failure messages rely on this when they print the source line.
std::vector<uint32_t> wordsOf(const Snippet& s) {
  std::vector<uint32_t> words;
  for (const auto& w : s) words.push_back(w.first);
  return words;
}

// The assembled word of an instruction of a family's snippets ("ppc"
// covers ppc32 and ppc64).
uint32_t word(const std::string& family, const std::string& text) {
  for (const auto& [key, s] : snippets()) {
    // A prefix test again: "ppc" accepts the keys of ppc32 and ppc64 alike, while "arm" and "a64"
    // accept just their own. The first equal source text in key order wins.
    if (key.rfind(family, 0) != 0) continue;
    for (const auto& w : s)
      if (w.second == text) return w.first;
  }
  // The search compares text, not meaning, so a case must spell its instruction exactly as the
  // snippet file does, down to spaces and commas. Otherwise the case goes on with the word 0 after
  // this failure.
  ADD_FAILURE() << "not assembled: " << family << " " << text;
  return 0;
}

// What it takes to serve words to one back end. The init function also tells the back ends apart:
// Code compares it with ta_dt_arch_ppc_init to decide whether there is a core to set.
struct Env {
  void (*init)();
  bool bigEndian;
  int32_t wordSize;
  int32_t core;  // PowerPC core number for SetCpuType
};
// The two PowerPC names share one init function and differ in word size. The core number is passed
// on for them alone, and a name that matches none of the three tests gets the AArch64 settings.
Env env(const std::string& arch, int32_t core = 0) {
  if (arch == "ppc32") return {ta_dt_arch_ppc_init, true, 4, core};
  if (arch == "ppc64") return {ta_dt_arch_ppc_init, true, 8, core};
  if (arch == "arm") return {ta_dt_arch_arm_init, false, 4, 0};
  return {ta_dt_arch_a64_init, false, 8, 0};
}

// Serves words to one back end for as long as the object lives. The member e must stay declared
// before text: members are initialised in declaration order, and the initialiser of text reads e.
struct Code {
  Code(const std::string& arch, const std::vector<uint32_t>& words, int32_t core = 0)
      : e(env(arch, core)), text(words, e.init, e.bigEndian, e.wordSize) {
    // The core can be set only here, after text has been built, because the call goes through the
    // operations that text supplies.
    if (e.init == ta_dt_arch_ppc_init) text.ops().SetCpuType(e.core, 0);
  }
  ~Code() {
    // Puts the core number back to 0, so that a case run with core 1 does not leave its setting to
    // later tests. A destructor's body runs before the members are destroyed, so text still exists
    // at this point.
    if (e.init == ta_dt_arch_ppc_init) dt_arch_ops->SetCpuType(0, 0);
  }
  Env e;
  sampletext::Text text;
};

// Questions asked at the index-th word; each gives one number.
using Ask = std::function<int64_t(const DTArchOps&, sampletext::Text&, size_t)>;

// A result of 2303 reads as kind 3 with the start at word 23, which the tables write as 3 + 2300.
// When the start is word 0 the kind stands alone. The two parts can be told apart as long as the
// kind stays below 100.
const Ask kPrologue = [](const DTArchOps& t, sampletext::Text& c, size_t i) -> int64_t {
  uint64_t start = 0;
  int32_t kind = t.DetectBasicBlockPrologue(c.at(i), &start);
  // The kind, and the start as a word index above it.
  return kind == 0 ? 0 : kind + 100 * static_cast<int64_t>((start - c.at(0)) / 4);
};
// No store gives -100 rather than -1, because -1 is itself an expected answer: the stfsu and stfdu
// cases are recognised as stores and report register -1.
const Ask kStoreReg = [](const DTArchOps& t, sampletext::Text& c, size_t i) -> int64_t {
  int32_t reg = -100;
  return t.IsInstrumentationStoreWithSourceReg(c.at(i), &reg) ? reg : -100;
};
const Ask kVolatile = [](const DTArchOps& t, sampletext::Text& c, size_t i) -> int64_t {
  return t.DetectVolatile(c.at(i));
};
const Ask kSeparated = [](const DTArchOps& t, sampletext::Text& c, size_t i) -> int64_t {
  return t.DetectSeparatedVolatile(c.at(i));
};
const Ask kBranch = [](const DTArchOps& t, sampletext::Text& c, size_t i) -> int64_t {
  return t.IsBranch(c.as(), c.at(i));
};
const Ask kUnconditional = [](const DTArchOps& t, sampletext::Text& c, size_t i) -> int64_t {
  return t.IsUnconditionalBranch(c.as(), c.at(i));
};
const Ask kEndsBlock = [](const DTArchOps& t, sampletext::Text& c, size_t i) -> int64_t {
  return t.IsEndOfBasicBlock(c.at(i));
};
const Ask kIgnoreBreak = [](const DTArchOps& t, sampletext::Text& c, size_t i) -> int64_t {
  return t.IgnorePCBreakpoint(c.as(), c.at(i));
};
const Ask kDangerous = [](const DTArchOps& t, sampletext::Text& c, size_t i) -> int64_t {
  return t.IsDangerousPcChangeDest(c.at(i));
};
const Ask kStackDepth = [](const DTArchOps& t, sampletext::Text& c, size_t i) -> int64_t {
  return t.PreviousPCCouldBeAtDifferentStackDepth(c.at(i));
};
const Ask kControlWord = [](const DTArchOps& t, sampletext::Text& c, size_t i) -> int64_t {
  return t.DetectControlWordInstrumentation(c.at(i));
};
const Ask kNotYet = [](const DTArchOps& t, sampletext::Text& c, size_t i) -> int64_t {
  return t.StoreHasntHappenedYet(c.at(i));
};
const Ask kConditional = [](const DTArchOps& t, sampletext::Text& c, size_t i) -> int64_t {
  return t.IsConditionalStore(c.as(), c.at(i));
};
const Ask kStore = [](const DTArchOps& t, sampletext::Text& c, size_t i) -> int64_t {
  return t.IsStore(c.at(i));
};
// Fragmented store at depth 0: width * 10 + words, -1 when there is none.
const Ask kFragmented = [](const DTArchOps& t, sampletext::Text& c, size_t i) -> int64_t {
  // With a width of 8 and 3 words the answer is 83, and with 16 and 3 it is 163. The last digit is
  // the word count, so the coding holds for counts below 10.
  int32_t width = -1, words = -1;
  bool found = t.FragmentedStoreInstrumentationInternal_(c.at(i), &width, &words, 0);
  return found ? width * 10 + words : -1;
};
// The width of the pre-image loaded at the word, 0 when none.
const Ask kPreimage = [](const DTArchOps& t, sampletext::Text& c, size_t i) -> int64_t {
  // The width is read only after the back end has said yes, so whatever it may have written before
  // saying no does not reach the result.
  int32_t width = 0;
  return t.PreimageLoaded(c.at(i), &width) ? width : 0;
};
// The size word of a segmented pre-image, -1 when it is not segmented.
const Ask kSegmented32 = [](const DTArchOps& t, sampletext::Text& c, size_t i) -> int64_t {
  uint32_t size = 0;
  // The size is unsigned and is widened to 64 bits, so no size can come out as -1 and be mistaken
  // for "not segmented".
  return t.StorePreimageIsSegmented(32, c.as(), c.at(i), &size) ? static_cast<int64_t>(size) : -1;
};
// The block end as a word index.
const Ask kBlockEnd = [](const DTArchOps& t, sampletext::Text& c, size_t i) -> int64_t {
  // The 0 is the limit argument: the walk gets no address to stop before, and runs on to the end
  // the back end finds.
  return static_cast<int64_t>((t.EndOfBasicBlock(c.at(i), 0) - c.at(0)) / 4);
};
// A start address of 0 means that no block start was found. It is turned into -1, since index 0 is
// a valid answer for a block that begins at the first word.
const Ask kBlockStart = [](const DTArchOps& t, sampletext::Text& c, size_t i) -> int64_t {
  uint64_t s = t.BlockStartFromPC(c.as(), c.at(i), nullptr, nullptr);
  return s == 0 ? -1 : static_cast<int64_t>((s - c.at(0)) / 4);
};

// --- the recognised words, as the assembler writes them ---

struct WordCase {
  const char* arch;
  std::vector<const char*> code;  // assembled, from the first word on
  const char* question;
  Ask ask;
  // Index into code of the word the question is asked about. The words around it are context,
  // which can change the answer.
  size_t at;
  int64_t expected;
  // Last and with a default, so that the rows can leave it out. One row sets it to 1.
  int32_t core = 0;
};

// Builds short texts from single assembled words and asks one question of each. Many rows come in
// pairs that differ in one neighbouring word or in the core, to show what the answer depends on.
TEST(BackEndWords, TheAssemblersWordsAreRecognised) {
  const char* store17 = "stwu 17, 4(15)";
  const char* stdu17 = "stdu 17, 8(15)";
  const char* armStore = "str r6, [r5, #4]";
  const char* a64Store = "str x21, [x19, #8]!";
  const std::vector<const char*> toc = {"addis 17, 2, 1", "ld 17, 8(17)", stdu17};
  const std::vector<const char*> crLogged = {"mfcr 17", store17, "li 17, 352", store17};
  // The same five words are asked about twice: core 1 must answer 358 and core 0 must answer 0.
  // This pair checks that the core number reaches the decoder.
  const std::vector<const char*> speLogged = {"evmergehi 17, 3, 4", store17, store17, "li 17, 358",
                                              store17};
  // Neighbours decide many rows. "b .+4" alone is no branch, but in front of a marker it is one. A
  // branch over two words whose last restores the link register is glue: it is no branch, and
  // breakpoints on the words it skips are ignored. On ARM, 273 in r6 is a marker before a store,
  // but not before "eor r6, r6, #0".
  const WordCase cases[] = {
      // PowerPC
      {"ppc32", {"mftb 17"}, "time-base read", kVolatile, 0, 352},
      {"ppc32", {"mfspr 17, 268"}, "time-base read, long form", kVolatile, 0, 352},
      {"ppc32", {"li 17, 273", store17}, "marker", kPrologue, 0, 3},
      {"ppc32", {"li 17, 276"}, "stack-entry mark", kPrologue, 0, 3},
      {"ppc32", {"li 17, 277"}, "block-entry mark", kPrologue, 0, 1},
      {"ppc32", {"stwu 9, 4(15)"}, "stwu through r15", kStoreReg, 0, 9},
      {"ppc64", {stdu17}, "stdu through r15", kStoreReg, 0, 17},
      {"ppc32", {"stfsu 1, 4(15)"}, "stfsu 4", kStoreReg, 0, -1},
      {"ppc64", {"stfsu 1, 8(15)"}, "stfsu 8", kStoreReg, 0, -1},
      {"ppc64", {"stfdu 1, 8(15)"}, "stfdu 8", kStoreReg, 0, -1},
      {"ppc64", {"mflr 17", stdu17}, "link register logged", kDangerous, 0, 1},
      {"ppc64", {"mflr 17", stdu17}, "link register block entry", kPrologue, 0, 1},
      {"ppc64", {"addi 17, 12, 9", stdu17}, "r12 + 9 block entry", kPrologue, 0, 1},
      {"ppc64", toc, "table-of-contents entry", kPrologue, 0, 1},
      {"ppc32", crLogged, "condition register", kSeparated, 0, 352},
      {"ppc32", speLogged, "evmergehi, SPE core", kSeparated, 0, 358, 1},
      {"ppc32", speLogged, "evmergehi, no SPE", kSeparated, 0, 0},
      {"ppc32", {"sc"}, "sc", kBranch, 0, 0},
      {"ppc32", {"b .+4"}, "b .+4", kBranch, 0, 0},
      {"ppc32", {"b .+4", "li 17, 273"}, "b .+4 before a marker", kBranch, 0, 1},
      {"ppc32", {"bl .+4", "li 17, 276"}, "bl .+4 before a mark", kBranch, 0, 1},
      {"ppc32", {"b .+12", "nop", "mtlr 0"}, "glue", kBranch, 0, 0},
      {"ppc32", {"b .+12", "nop", "mtlr 0"}, "glue, second word", kIgnoreBreak, 1, 1},
      {"ppc32", {"b .+12", "nop", "mtlr 0"}, "glue, third word", kIgnoreBreak, 2, 1},
      {"ppc32", {"sc", "li 17, 277"}, "block entry after sc", kStackDepth, 1, 0},
      {"ppc32", {"nop", "li 17, 277"}, "block entry after nop", kStackDepth, 1, 1},
      // ARM
      {"arm", {"str r6, [r5, #12]"}, "offset store", kStoreReg, 0, 6},
      {"arm", {"str r6, [r5], #4"}, "post-index store", kStoreReg, 0, 6},
      {"arm", {"sub r6, pc, #7", armStore}, "block entry", kPrologue, 0, 1},
      {"arm", {"mov r6, #273", armStore}, "marker", kPrologue, 0, 3},
      {"arm", {"mov r6, #273", "eor r6, r6, #0"}, "273 before the start mark", kPrologue, 0, 0},
      {"arm", {"mrc p15, #0, r6, c9, c13, #0"}, "cycle counter read", kVolatile, 0, 352},
      {"arm", {"mrrc p15, #0, r6, r0, c14"}, "generic timer read", kVolatile, 0, 352},
      {"arm", {"eor r6, r6, #1"}, "block-end mark", kEndsBlock, 0, 1},
      {"arm", {"svc #0", "sub r6, pc, #7", armStore}, "block entry after svc", kStackDepth, 1, 0},
      {"arm", {"nop", "sub r6, pc, #7", armStore}, "block entry after nop", kStackDepth, 1, 1},
      {"arm", {"b .+12", "nop", "ldr lr, [sp], #4"}, "glue with ldr lr", kIgnoreBreak, 1, 1},
      {"arm", {"b .+12", "nop", "mov lr, r12"}, "glue with mov lr", kIgnoreBreak, 2, 1},
      {"arm", {"b .+12", "nop", "mov lr, r12"}, "glue", kBranch, 0, 0},
      // AArch64
      {"a64", {"str x0, [x19, #8]!"}, "store of x0", kStoreReg, 0, 0},
      {"a64", {a64Store}, "store of x21", kStoreReg, 0, 21},
      {"a64", {"mrs x21, cntpct_el0"}, "counter read", kVolatile, 0, 352},
      {"a64", {"adr x21, .+1", a64Store}, "block entry", kPrologue, 0, 1},
      {"a64", {"movz x21, #273", a64Store}, "marker", kPrologue, 0, 3},
      {"a64", {"svc #0", "adr x21, .+1", a64Store}, "block entry after svc", kStackDepth, 1, 0},
      {"a64", {"nop", "adr x21, .+1", a64Store}, "block entry after nop", kStackDepth, 1, 1},
      {"a64", {"b .+12", "nop", "mov x30, x16"}, "glue", kBranch, 0, 0},
      {"a64", {"b .+12", "nop", "mov x30, x16"}, "glue, second word", kIgnoreBreak, 1, 1},
  };
  for (const WordCase& c : cases) {
    // The ppc32 and ppc64 rows look their words up in the snippets of both, so an instruction
    // needs to be assembled in just one of them.
    std::string family = std::string(c.arch).rfind("ppc", 0) == 0 ? "ppc" : c.arch;
    std::vector<uint32_t> words;
    for (const char* text : c.code) words.push_back(word(family, text));
    // Built anew for each row, so that every question meets the back end, byte order, word size
    // and core of its own row. It is destroyed before the next row starts.
    Code code(c.arch, words, c.core);
    EXPECT_EQ(c.ask(code.text.ops(), code.text, c.at), c.expected) << c.arch << ": " << c.question;
  }
}

// --- instrumented snippets ---

struct SnippetCase {
  Ask ask;
  size_t at;
  int64_t expected;
};

// Asks each question of one snippet served as a text of its own, so that index 0 is the snippet's
// first word. A failed ASSERT leaves only this function; the calling test goes on with its next
// statement.
void runSnippet(const char* arch, const std::string& name, const std::vector<SnippetCase>& cases) {
  const Snippet& s = snippet(std::string(arch) + " " + name);
  ASSERT_FALSE(s.empty());
  Code code(arch, wordsOf(s));
  for (const SnippetCase& c : cases) {
    // Checked before the question is asked, because both the address and the source line in the
    // message are taken from this index.
    ASSERT_LT(c.at, s.size());
    EXPECT_EQ(c.ask(code.text.ops(), code.text, c.at), c.expected)
        << arch << " " << name << " at " << c.at << ": " << s[c.at].second;
  }
}

// The atomic sequence's outputs at the index-th word: kind, then the
// sequence start and the store-conditional address as word indexes, the
// two source registers, status register, scratch register, beyond flag and
// the operation code; {} when no sequence is found.
std::vector<int64_t> atomicAt(sampletext::Text& c, size_t i) {
  // The outputs start at -1, so an answer the back end leaves out shows up where a real value is
  // expected. The value of count is collected but not returned, so the tests do not judge it.
  int32_t kind = -1, src1 = -1, src2 = -1, status = -1, count = -1, scratch = -1, two = -1;
  // Addresses start at 1 and not 0, because index() turns 0 into -1, the answer for "none". An
  // address the back end never writes therefore does not pass for one it cleared. The two plus8
  // addresses are not returned.
  uint64_t start = 1, plus8 = 1, storeCond = 1, plus8b = 1;
  bool beyond = false;
  uint32_t cw = 0;
  // The pointers are matched by position alone. Several have the same type, so swapping two of
  // them would still compile and would mix up the results.
  DTAtomicOuts outs{&kind,   &start, &plus8,   &storeCond, &plus8b, &src1, &src2,
                    &status, &count, &scratch, &beyond,    &cw,     &two};
  if (!c.ops().DetectAtomicInstrumentation(c.at(i), &outs)) return {};
  auto index = [&](uint64_t a) { return a == 0 ? -1 : static_cast<int64_t>((a - c.at(0)) / 4); };
  // Ten numbers in a fixed order. checkAtomic builds its expected list in the same order and
  // refers to the operation code as element 8, so a change here has to be made there too.
  return {kind, index(start), index(storeCond), src1, src2, status, scratch, beyond, cw, two};
}

// Checks the atomic sequence from its first word s to its last: the kind
// of each position, the outputs given there, and no sequence after it.
void checkAtomic(const char* arch, const std::string& name, size_t s, size_t last,
                 const std::vector<int32_t>& kinds, int32_t src1, int32_t src2, int32_t status,
                 int32_t scratchAt, int32_t scratch, uint32_t code) {
  // Here s, last and scratchAt are word indexes in the snippet, while kinds is indexed from s. The
  // store-conditional is taken to be the word after s, and scratchAt is the first store after it.
  const Snippet& sn = snippet(std::string(arch) + " " + name);
  Code c(arch, wordsOf(sn));
  // One kind for each word, both ends included: words 6 to 18 need 13 kinds. The check also keeps
  // kinds[i - s] below within its bounds.
  ASSERT_EQ(kinds.size(), last - s + 1);
  for (size_t i = s; i <= last; ++i) {
    std::vector<int64_t> got = atomicAt(c.text, i);
    // An empty answer means that no sequence was found. The test must stop here in that case,
    // because element 8 is written to below.
    ASSERT_EQ(got.size(), 10u) << arch << " at " << i;
    const bool early = static_cast<int32_t>(i - s) < scratchAt - static_cast<int32_t>(s);
    // Before the first store after the store-conditional the operation
    // code may or may not be given (the back ends differ); not asked.
    if (early) got[8] = 0;
    // For ppc32, with s = 6 and scratchAt = 8, word 6 wants {0, 6, -1, 5, 6, -1, -1, 0, 0, 2}.
    // Word 8 wants {0, 6, 7, 5, 6, 97, 17, 0, 364, 2}: the scratch register is reported there and
    // nowhere else. From word 9 on the scratch is 0 and the beyond flag is 1.
    const std::vector<int64_t> want = {
        kinds[i - s],
        static_cast<int64_t>(s),
        early ? -1 : static_cast<int64_t>(s + 1),
        src1,
        src2,
        early ? -1 : status,
        early ? -1 : (static_cast<int32_t>(i) == scratchAt ? scratch : 0),
        early ? 0 : static_cast<int32_t>(i) != scratchAt,
        early ? 0 : code,
        2};
    EXPECT_EQ(got, want) << arch << " " << name << " at " << i << ": " << sn[i].second;
  }
  // The sequence has to end exactly at last. A back end that matched the tail too loosely would
  // still find one here.
  EXPECT_TRUE(atomicAt(c.text, last + 1).empty()) << arch << " after the sequence";
}

TEST(BackEndSnippets, PowerPCInstrumentedCode) {
  // Words 0 to 2 all lead back to the entry at word 0. The marker at word 23 starts a block of its
  // own, so the walk from word 0 ends at 22 although no branch stands there, and the walk from 23
  // ends at the branch at 25. Word 7 is asked about twice: it is a conditional store of 4 bytes
  // and also answers 367 as a volatile.
  runSnippet("ppc32", "instrumented",
             {{kPrologue, 0, 1},
              {kPrologue, 1, 1},
              {kPrologue, 2, 1},
              {kDangerous, 1, 0},
              {kControlWord, 3, 321},
              {kControlWord, 4, 321},
              {kNotYet, 5, 4},
              {kNotYet, 7, 4},
              {kVolatile, 6, 352},
              {kVolatile, 7, 367},
              {kConditional, 7, 4},
              {kSeparated, 19, 352},
              {kPrologue, 23, 3 + 2300},
              {kPrologue, 24, 3 + 2300},
              {kBlockEnd, 0, 22},
              {kBlockEnd, 23, 25},
              {kBlockStart, 12, 0},
              {kBranch, 25, 1},
              {kUnconditional, 25, 1}});
  // Positions 0-6 from the time-base read on; the scratch register is
  // reported at the first instrumentation store.
  checkAtomic("ppc32", "instrumented", 6, 18, {0, 0, 0, 1, 2, 3, 3, 4, 5, 5, 5, 6, 6}, 5, 6, 97, 8,
              17, 364);
}

// Word 5 is no fragmented store itself, but it loads the 8-byte pre-image for the one that starts
// at word 6. Word 0 starts a fragmented store with no pre-image loaded there, hence its width of
// 0.
TEST(BackEndSnippets, PowerPCFragmentedStores) {
  // 4-byte DTrace words: the 8-byte value goes out in three words; a
  // 4-byte store logged through r16 in one.
  runSnippet("ppc32", "fragmented",
             {{kFragmented, 0, 83},
              {kFragmented, 2, 41},
              {kFragmented, 5, -1},
              {kFragmented, 6, 83},
              {kPreimage, 5, 8},
              {kPreimage, 0, 0}});
}

TEST(BackEndSnippets, PowerPC64BlockEntries) {
  // Three entries begin at words 0, 2 and 4, and word 5 still leads back to 4, which gives 401 for
  // both. Word 7 belongs to no entry. Word 1 must not be taken for a fragmented store.
  runSnippet("ppc64", "block_entries",
             {{kPrologue, 0, 1},
              {kDangerous, 0, 1},
              {kPrologue, 2, 1 + 200},
              {kPrologue, 4, 1 + 400},
              {kPrologue, 5, 1 + 400},
              {kPrologue, 7, 0},
              {kFragmented, 1, -1}});
}

TEST(BackEndSnippets, PowerPC64AtomicSequence) {
  // The snippet is the sequence alone, so s is 0 and the store-conditional is word 1. Its 8 bytes
  // must be reported both as a store and as a conditional store.
  runSnippet("ppc64", "atomic",
             {{kConditional, 1, 8}, {kStore, 1, 8}, {kVolatile, 0, 352}, {kVolatile, 1, 367}});
  checkAtomic("ppc64", "atomic", 0, 12, {0, 0, 0, 1, 2, 3, 3, 4, 5, 5, 5, 6, 6}, 5, 6, 97, 2, 17,
              365);
}

TEST(BackEndSnippets, ArmInstrumentedCode) {
  // Word 19 is a branch but not an unconditional one, and still it ends its block; the walk from
  // word 18 stops there. Word 21 is the unconditional case.
  runSnippet("arm", "instrumented",
             {{kPrologue, 0, 1},
              {kPrologue, 1, 1},
              {kControlWord, 2, 320},
              {kNotYet, 4, 4},
              {kVolatile, 5, 352},
              {kVolatile, 6, 367},
              {kConditional, 6, 4},
              {kPrologue, 16, 3 + 1600},
              {kBranch, 19, 1},
              {kUnconditional, 19, 0},
              {kEndsBlock, 19, 1},
              {kBlockEnd, 18, 19},
              {kBranch, 21, 1},
              {kUnconditional, 21, 1}});
  // Eleven words, 5 to 15, where the PowerPC sequences have thirteen: kinds 3 and 5 take one word
  // less each. The scratch register, 6, is expected at word 7.
  checkAtomic("arm", "instrumented", 5, 15, {0, 0, 0, 1, 2, 3, 4, 5, 5, 6, 6}, 1, 2, 3, 7, 6, 364);
}

TEST(BackEndSnippets, AArch64InstrumentedCode) {
  // Words 2 and 3 must both give the whole 32-bit control word, whichever of them is asked. The
  // 163 at word 21 is a 16-byte store in three words, and its store instruction is word 22. Word
  // 23 ends its block without being an unconditional branch.
  runSnippet("a64", "instrumented",
             {{kPrologue, 0, 1},
              {kPrologue, 1, 1},
              {kControlWord, 2, 0x56781234},
              {kControlWord, 3, 0x56781234},
              {kControlWord, 5, 320},
              {kNotYet, 7, 8},
              {kVolatile, 8, 352},
              {kVolatile, 9, 367},
              {kConditional, 9, 8},
              {kPrologue, 19, 3 + 1900},
              {kStore, 22, 16},
              {kFragmented, 21, 163},
              {kBranch, 23, 1},
              {kUnconditional, 23, 0},
              {kEndsBlock, 23, 1},
              {kBlockEnd, 22, 23},
              {kUnconditional, 25, 1}});
  // A segmented pre-image is not loaded as a plain one; a movz whose store
  // lies two words on gives no control word to the word before it; a plain
  // pre-image is loaded in front of the store's own instrumentation.
  runSnippet("a64", "preimage",
             {{kSegmented32, 3, 0x40},
              {kNotYet, 4, 32},
              {kStore, 4, 32},
              {kPreimage, 3, 0},
              {kControlWord, 2, 334},
              {kControlWord, 5, 0},
              {kControlWord, 6, 321},
              {kFragmented, 9, -1},
              {kFragmented, 10, 81},
              {kPreimage, 9, 8},
              {kSegmented32, 9, -1}});
  // The registers by their register-state slot (xN's low half at 2N): x1,
  // x3, the status w3 and the time's x21.
  checkAtomic("a64", "instrumented", 8, 18, {0, 0, 0, 1, 2, 3, 4, 5, 5, 6, 6}, 2, 6, 6, 10, 42,
              364);
}

}  // namespace
