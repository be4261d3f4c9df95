// Differential test of the x86 decoder against objdump's decodes of the
// same bytes (tests/arch/data/x86_oracle.txt, written by
// tools/x86/gen_x86_oracle.py): opcode, prefix and VEX sweeps in three modes,
// real code and a table of instructions of each family. Length, mnemonic and
// operands (registers and so sizes, immediates, displacement, base, index,
// scale, segment) must agree after a small normaliser, except for the
// decoder's deliberate differences, which are counted by category.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "arch/x86_decoder.h"
#include "x86_test_util.h"

namespace {

// Decodes recorded instruction bytes and compares the printed result with the recorded text.
// loadOracle turns tab-separated lines into cases; the test at the end decodes and prints each one
// at its own mode and address, and normalise reduces both texts to a mnemonic and an operand
// string. Validity, length, mnemonic and operands are then compared in that order, and the first
// mismatch is handed to excused. A category name from there is only counted, while an empty string
// makes the case a failure.
struct Case {
  int32_t mode;
  uint64_t address;
  std::vector<uint8_t> bytes;
  int32_t length;  // -1 when objdump gave none
  std::string text;
};

// The committed sample, or the file VANTREL_X86_ORACLE names (the full sweep
// of tools/x86/gen_x86_oracle.py --full).
std::vector<Case> loadOracle() {
  // An unset variable and an empty one both select the committed sample.
  const char* other = std::getenv("VANTREL_X86_ORACLE");
  std::ifstream in(other != nullptr && *other != '\0'
                       ? std::string(other)
                       : std::string(VANTREL_SOURCE_DIR) + "/tests/arch/data/x86_oracle.txt");
  std::vector<Case> out;
  std::string line;
  // A file that cannot be opened yields no lines, so the result is empty and the size check in the
  // test reports it.
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '\t')) f.push_back(part);
    // Lines without exactly five fields are skipped. That includes a line whose text is empty,
    // since getline returns no part after a final tab.
    if (f.size() != 5) continue;
    Case c;
    // Field order is mode, hex address, hex bytes, length, text. The std::sto* calls throw on text
    // that is not a number, so a malformed five-field line stops the test rather than being
    // skipped.
    c.mode = std::stoi(f[0]);
    c.address = std::stoull(f[1], nullptr, 16);
    c.bytes = x86test::hexBytes(f[2]);
    c.length = f[3] == "-" ? -1 : std::stoi(f[3]);
    c.text = f[4];
    out.push_back(c);
  }
  return out;
}

struct Norm {
  std::string mnemonic;
  std::string operands;
};

// Words that may stand before the mnemonic. normalise drops them from both sides, so prefix words
// take no part in the comparison; a rule that needs one, such as the LOCK rule in excused, must
// search the raw text.
const std::vector<std::string> kPrefixWords = {
    "lock",     "rep", "repz",    "repnz",  "repe",   "repne",  "xacquire",
    "xrelease", "bnd", "notrack", "data16", "data32", "addr16", "addr32",
    "cs",       "ds",  "es",      "ss",     "fs",     "gs"};

// The search resumes after the inserted text, so a replacement that contains the pattern cannot
// loop. The pattern must not be empty, as it would match at every position.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

// Numbers as canonical hex of their value in the mode's width; digits that
// belong to register names are left alone.
std::string normaliseNumbers(const std::string& s, int32_t mode) {
  // Cutting to the mode's width lets signed and unsigned spellings of one value meet: in 32-bit
  // mode both -0x8 and 0xfffffff8 become 0xfffffff8, and in 16-bit mode -1 becomes 0xffff.
  uint64_t mask = mode == 64 ? ~0ull : mode == 32 ? 0xFFFFFFFFull : 0xFFFFull;
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    bool startsNumber =
        std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '-' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])));
    // A digit right after a letter or digit belongs to a name, as in %xmm1. After an opening
    // parenthesis with four or more characters before the digit, it does so only when those four
    // are %st(, which keeps %st(3) as it is.
    bool inName = i > 0 &&
                  (std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '(') &&
                  !(s[i - 1] == '(' && i >= 4 && s.compare(i - 4, 4, "%st(") != 0);
    if (i > 0 && std::isalnum(static_cast<unsigned char>(s[i - 1]))) inName = true;
    if (!startsNumber || inName) {
      out += c;
      i++;
      continue;
    }
    bool negative = c == '-';
    if (negative) i++;
    size_t j = i;
    int base = 10;
    if (s.compare(i, 2, "0x") == 0) {
      base = 16;
      j = i + 2;
    }
    // The digits must exist and fit in 64 bits, because stoull throws on an empty or an overlong
    // number.
    size_t k = j;
    while (k < s.size() && std::isxdigit(static_cast<unsigned char>(s[k]))) k++;
    uint64_t v = std::stoull(s.substr(j, k - j), nullptr, base);
    // Unsigned subtraction gives the two's complement pattern, which the mask then trims: for -8
    // in 16-bit mode, 0xfff8.
    if (negative) v = 0 - v;
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v & mask));
    out += buf;
    i = k;
  }
  return out;
}

// The order of steps matters. Annotations go first because they can hold words and digits, blanks
// go before the operand patterns are matched, and the zero-displacement patterns come after number
// conversion so that 0x0 is the only spelling of zero they need to know.
Norm normalise(std::string text, int32_t mode, bool ours) {
  // Symbol annotations and objdump's comments.
  size_t hash = text.find('#');
  if (hash != std::string::npos) text.erase(hash);
  size_t lt;
  while ((lt = text.find(" <")) != std::string::npos) {
    size_t gt = text.find('>', lt);
    // An unclosed bracket has to end the loop, since the same position would be found again
    // forever.
    if (gt == std::string::npos) break;
    text.erase(lt, gt - lt + 1);
  }
  std::stringstream ss(text);
  std::string word;
  Norm n;
  // If the text holds nothing but prefix words, the last extraction fails and leaves word
  // unchanged, so the final prefix becomes the mnemonic and the operands stay empty.
  while (ss >> word) {
    bool prefix = false;
    for (const auto& p : kPrefixWords)
      if (word == p) prefix = true;
    // Matching the start covers rex as well as forms with flag letters such as rex.W and rex.WRB.
    if (word.rfind("rex", 0) == 0) prefix = true;
    if (!prefix) break;
  }
  n.mnemonic = word;
  std::string rest;
  std::getline(ss, rest);
  // "fneni(8087 only)": objdump's note on the mnemonic.
  size_t paren = n.mnemonic.find('(');
  // A parenthesis at position 0 is kept because "(bad)" is itself a mnemonic that excused looks
  // for. Otherwise the note has spilled into the rest of the line, which therefore holds no
  // operands.
  if (paren != std::string::npos && paren > 0) {
    n.mnemonic.erase(paren);
    rest.clear();
  }
  // Segment overrides other than FS and GS do nothing in 64-bit mode.
  if (mode == 64)
    for (const char* seg : {"%ds:", "%cs:", "%es:", "%ss:"}) rest = replaceAll(rest, seg, "");
  std::string ops;
  for (char c : rest)
    if (c != ' ' && c != '\t') ops += c;
  // objdump writes %riz or %eiz for an absent index. The patterns with parentheses must run first:
  // 0x10(,%riz,1) has to become 0x10, while the shorter patterns below would leave 0x10() behind.
  for (const char* z : {"(,%riz,1)", "(,%riz,2)", "(,%riz,4)", "(,%riz,8)", "(,%eiz,1)",
                        "(,%eiz,2)", "(,%eiz,4)", "(,%eiz,8)"})
    ops = replaceAll(ops, z, "");
  for (const char* z :
       {",%riz,1", ",%riz,2", ",%riz,4", ",%riz,8", ",%eiz,1", ",%eiz,2", ",%eiz,4", ",%eiz,8"})
    ops = replaceAll(ops, z, "");
  // A scale of 1 is the default, so (%rax,%rbx,1) and (%rax,%rbx) mean the same address.
  ops = replaceAll(ops, ",1)", ")");
  ops = replaceAll(ops, "(%dx)", "%dx");
  if (ours) {
    // The decoder prints small negative 8-bit immediates as such.
    for (int v = 1; v <= 9; v++) {
      // Turns $-9 into $0xf7, as 256 - 9 is 247. Without this, normaliseNumbers would widen the
      // value to the mode's size and it could not match a byte written as 0xf7. The character
      // after the match must be a comma or the end, so that $-1 does not match the start of a
      // longer number.
      char from[8], to[8];
      std::snprintf(from, sizeof from, "$-%d", v);
      std::snprintf(to, sizeof to, "$0x%x", 256 - v);
      size_t pos;
      while ((pos = ops.find(from)) != std::string::npos &&
             (pos + std::strlen(from) == ops.size() || ops[pos + std::strlen(from)] == ','))
        ops.replace(pos, std::strlen(from), to);
    }
  }
  ops = normaliseNumbers(ops, mode);
  // A zero displacement before a parenthesis adds nothing to the address. It is removed wherever a
  // memory operand can begin: at the start, after a comma, after a segment's colon and after the
  // star of an indirect jump.
  if (ops.rfind("0x0(", 0) == 0) ops.erase(0, 3);
  ops = replaceAll(ops, ",0x0(", ",(");
  ops = replaceAll(ops, ":0x0(", ":(");
  ops = replaceAll(ops, "*0x0(", "*(");
  // xchg is symmetric: the decoder and objdump order its operands differently.
  ops = replaceAll(ops, "%db", "%dr");
  // The bare %st is the top of the x87 stack, the same register as %st(0).
  ops = replaceAll(ops, "%st(0)", "%st");
  size_t hint = n.mnemonic.find(",p");
  if (hint != std::string::npos) n.mnemonic.erase(hint);  // jcc branch hints
  // The prefix match also takes suffixed forms such as xchgl. Both operand orders are sorted into
  // one: (%rdi),%eax and %eax,(%rdi) each end as %eax,(%rdi), because '%' sorts before '('.
  if (n.mnemonic.rfind("xchg", 0) == 0) {
    size_t comma = std::string::npos;
    int depth = 0;
    for (size_t i = 0; i < ops.size(); i++) {
      if (ops[i] == '(') depth++;
      if (ops[i] == ')') depth--;
      // Only a comma outside parentheses separates operands; those in (%rax,%rbx,4) belong to the
      // address.
      if (ops[i] == ',' && depth == 0) comma = i;
    }
    if (comma != std::string::npos) {
      std::string a = ops.substr(0, comma), b = ops.substr(comma + 1);
      ops = a < b ? a + "," + b : b + "," + a;
    }
  }
  n.operands = ops;
  return n;
}

// Mnemonics that name the same instruction, objdump's first.
const std::map<std::string, std::string> kAliases = {
    {"cwtl", "cwde"},         {"cltq", "cdqe"},
    {"cltd", "cdtq"},         {"int3", "int"},
    {"int1", "icebp"},        {"movabs", "mov"},
    {"sal", "shl"},           {"ud1l", "ud1"},
    {"fneni(8087", "fneni"},  {"fndisi(8087", "fndisi"},
    {"fsetpm(287", "fsetpm"}, {"fwait", "fwait"},
    {"xlatb", "xlat"},        {"pushf", "pushf"},
    {"rdrand", "rdrand"},     {"ljmp", "ljmp"},
    {"lcall", "lcall"},       {"iret", "iret"},
    {"fnsetpm", "fsetpm"},
};

// The alias lookup applies to objdump's name alone, so cltq is compared as cdqe. If the names
// still differ, a size suffix may be dropped from either side or from both, which makes add agree
// with addl. A difference in suffix alone is thus not a mnemonic mismatch; operand size has to
// show in the operands.
bool sameMnemonic(std::string theirs, std::string ours) {
  auto a = kAliases.find(theirs);
  if (a != kAliases.end()) theirs = a->second;
  if (theirs == ours) return true;
  // AT&T size suffixes: objdump writes them only when operands leave the
  // size open, the decoder's rows always.
  auto strip = [](std::string m) {
    // The minimum of three characters keeps short names such as jb and jl whole, where the last
    // letter is the condition and not a size.
    if (m.size() >= 3 && std::string("bwlq").find(m.back()) != std::string::npos) m.pop_back();
    return m;
  };
  return strip(theirs) == strip(ours) || strip(theirs) == ours || theirs == strip(ours);
}

// Lets excused accept a decode that lists no operands where objdump writes out the implicit memory
// operands. xlat has its own check there.
bool isStringFamily(int32_t mn) {
  return mn == X86_MN_movs || mn == X86_MN_cmps || mn == X86_MN_stos || mn == X86_MN_lods ||
         mn == X86_MN_scas || mn == X86_MN_ins || mn == X86_MN_outs;
}

// Mnemonics of instruction sets the tables leave out (MPX, CET, SGX,
// PadLock, 3DNow!, MOVDIR*, XSAVES/XSAVEC and later system extensions).
bool outsideFamilies(const std::string& m) {
  // These names must match in full, while the second list matches by beginning, so that "pf" takes
  // in a whole group. An entry added there must not begin a mnemonic the tables do cover, or
  // genuine mismatches of that instruction would be counted as excused.
  static const char* const exact[] = {"enclv", "encls", "enclu", "femms", "ud1", "rdpid"};
  for (const char* e : exact)
    if (m == e) return true;
  static const char* const starts[] = {
      "bnd",         "wrss",        "wruss",       "rdssp",      "incssp",     "saveprevssp",
      "rstorssp",    "setssbsy",    "clrssbsy",    "movdir",     "xcrypt",     "xstore",
      "montmul",     "xsha",        "pf",          "pi2f",       "pmulhrw",    "pswapd",
      "pavgusb",     "xsaves",      "xrstors",     "xsavec",     "clzero",     "monitorx",
      "mwaitx",      "rdpkru",      "wrpkru",      "serialize",  "tpause",     "umwait",
      "umonitor",    "cldemote",    "ptwrite",     "clwb",       "pconfig",    "wbnoinvd",
      "xsusldtrk",   "xresldtrk",   "uiret",       "testui",     "clui",       "stui",
      "senduipi",    "hreset",      "rdpru",       "mcommit",    "psmash",     "pvalidate",
      "rmpadjust",   "rmpupdate",   "invlpgb",     "tlbsync",    "vmgexit",    "tdcall",
      "erets",       "eretu",       "lkgs",        "wrmsrns",    "rdmsrlist",  "wrmsrlist",
      "aadd",        "aand",        "aor",         "axor",       "prefetchit", "aesenc128kl",
      "aesdec128kl", "aesenc256kl", "aesdec256kl", "aesencwide", "aesdecwide", "encodekey",
      "loadiwkey",   "enqcmd",      "gf2p8",       "movnts",     "extrq",      "insertq",
      "frstpm"};
  for (const char* p : starts)
    if (m.rfind(p, 0) == 0) return true;
  return false;
}

// Category of a difference the decoder makes on purpose, or "" for none.
std::string excused(const Case& c, const instdesc& d, const Norm& theirs, const Norm& ours) {
  // The checks run from top to bottom and the first that applies names the category, so moving one
  // can shift counts between categories. Objdump's raw text is searched where normalise has
  // already dropped the needed word.
  const auto& b = c.bytes;
  size_t i = 0;
  while (i < b.size() && (b[i] == 0x66 || b[i] == 0x67 || b[i] == 0xF2 || b[i] == 0xF3 ||
                          b[i] == 0xF0 || b[i] == 0x2E || b[i] == 0x3E || b[i] == 0x26 ||
                          b[i] == 0x64 || b[i] == 0x65 || b[i] == 0x36))
    i++;
  // Bytes 40 to 4F are REX prefixes in 64-bit mode only; elsewhere they are inc and dec. For 66 48
  // 89, i stops at 1 and op is 2; for 48 66 90, i is 0 and op is 1, which makes first 0x66.
  bool rex = c.mode == 64 && i < b.size() && (b[i] & 0xF0) == 0x40;
  size_t op = rex ? i + 1 : i;
  // The bytes are all prefixes, so there is no opcode to judge.
  if (op >= b.size()) return "";
  uint8_t first = b[op];
  if (d.mnemonic == X86_MN_INVALID) {
    if ((d.prefixC & X86_PFX_VEX) != 0)
      return "VEX floating point and other VEX outside the tables";
    // Outside 64-bit mode, 62 is also the opcode of bound, which takes only a memory operand. Top
    // bits 11 in the next byte would mean a register there, and so mark an EVEX prefix instead.
    if (first == 0x62 && (c.mode == 64 || (op + 1 < b.size() && (b[op + 1] >> 6) == 3)))
      return "EVEX";
    if (false && rex &&
        (first == 0x66 || first == 0x67 || first == 0xF2 || first == 0xF3 || first == 0xF0 ||
         first == 0x2E || first == 0x3E || first == 0x26 || first == 0x64 || first == 0x65 ||
         first == 0x36 || first == 0x9B || (first & 0xF0) == 0x40))
      return "REX followed by a prefix";
  }
  // A REX prefix takes effect only directly before the opcode. Here another prefix, a second REX
  // or 9B follows it, and the two sides may split the bytes differently.
  if (rex && (first == 0x66 || first == 0x67 || first == 0xF2 || first == 0xF3 || first == 0xF0 ||
              first == 0x2E || first == 0x3E || first == 0x26 || first == 0x64 || first == 0x65 ||
              first == 0x36 || first == 0x9B || (first & 0xF0) == 0x40))
    return "REX followed by a prefix";
  if (c.length == -1 || theirs.mnemonic == "(bad)") {
    if (d.length > 15) return "17-byte limit";
  }
  if (d.length > 15) return "17-byte limit";
  // The 6 is the length of "%xmm0,". Objdump's %xmm0,%xmm1,%xmm2 is accepted against %xmm1,%xmm2,
  // but the remaining operands must be identical.
  if (theirs.operands.rfind("%xmm0,", 0) == 0 && theirs.operands.substr(6) == ours.operands)
    return "implicit %xmm0 operand not listed";
  if (c.text.find("lock") != std::string::npos && c.text.find("%cr") != std::string::npos)
    return "LOCK mov of a control register selects cr8-cr15";
  if ((d.mnemonic == X86_MN_scas || d.mnemonic == X86_MN_cmps) && !ours.operands.empty())
    return "string compare operands in form order";
  // Objdump folds some immediates into the name, as in pclmullqlqdq. Leaving the first letters out
  // of the search covers the VEX form, which starts with vp, as well.
  if (theirs.mnemonic.find("clmul") != std::string::npos &&
      ours.mnemonic.find("clmulqdq") != std::string::npos)
    return "pclmulqdq immediate aliases";
  if (d.mnemonic == X86_MN_lar || d.mnemonic == X86_MN_lsl) return "lar and lsl source is 16 bits";
  if ((d.mnemonic == X86_MN_lfence || d.mnemonic == X86_MN_mfence ||
       d.mnemonic == X86_MN_sfence) &&
      c.text.find("(bad)") != std::string::npos)
    return "fences ignore their r/m field";
  if ((d.mnemonic == X86_MN_monitor || d.mnemonic == X86_MN_mwait) && ours.operands.empty())
    return "implicit operands of monitor and mwait not listed";
  // The mnemonics must still agree, so only the operand order of this form is excused, not a wrong
  // operation.
  if (d.form == 42 && sameMnemonic(theirs.mnemonic, ours.mnemonic))
    return "x87 register pairs ordered by opcode bit 2";
  if (d.mnemonic == X86_MN_cmpp && theirs.mnemonic.rfind("cmp", 0) == 0)
    return "cmpps predicate aliases";
  if ((d.mnemonic == X86_MN_aam || d.mnemonic == X86_MN_aad) && ours.operands.empty())
    return "aam and aad base 10 not shown";
  if ((d.form == 8 || d.form == 9) && c.mode == 32 && theirs.mnemonic == "mov")
    return "mov from a segment register to a register is 16-bit";
  if (first == 0x90 && d.mnemonic == X86_MN_xchg) return "90 after a prefix other than 66 is xchg";
  {
    bool f2 = false, f3 = false;
    // Only the bytes before i are searched, so an F2 or F3 in the opcode or in an immediate does
    // not count, and the prefixes may come in any order.
    for (size_t k = 0; k < i; k++) {
      if (b[k] == 0xF2) f2 = true;
      if (b[k] == 0xF3) f3 = true;
    }
    if (f2 && f3) return "both F2 and F3 prefixes";
    bool p66 = false;
    for (size_t k = 0; k < i; k++)
      if (b[k] == 0x66) p66 = true;
    // Rows with MMX or XMM operands are left out because there F2 and 66 select another operation
    // instead of being ignored: 0f 58 is addps, and with 66 it is addpd.
    if ((f2 || p66) && c.text.find("(bad)") != std::string::npos &&
        (d.flags & (X86_F_MMX1 | X86_F_MMX2 | X86_F_XMM1 | X86_F_XMM2)) == 0)
      return "F2 or 66 on a general instruction (ignored by the processor)";
  }
  if (first == 0xCC && theirs.mnemonic == "int3") return "CC is int $3";
  if (outsideFamilies(theirs.mnemonic)) return "instruction sets outside the tables";
  // A question mark that is absent from the row's own name was added in printing, as in cvtdq2ps?
  // for f2 0f 5b. Rows whose name already contains one are not excused here.
  if (d.name != nullptr && std::strchr(d.name, '?') == nullptr &&
      ours.mnemonic.find('?') != std::string::npos)
    return "0F 5B and 0F E6 without their prefix";
  if (first == 0x63 && c.mode == 64 && theirs.mnemonic == "movsxd")
    return "63 is movslq in 64-bit mode";
  if (first == 0x90 && d.mnemonic == X86_MN_nop && theirs.mnemonic == "xchg")
    return "66 66 90 is nop";
  static const std::map<std::string, std::string> x87 = {
      {"filds", "fild"}, {"fists", "fist"}, {"fistps", "fistp"}, {"fisttps", "fisttp"}};
  auto x = x87.find(theirs.mnemonic);
  if (x != x87.end() && x->second == ours.mnemonic) return "16-bit x87 names";
  if (theirs.mnemonic == ours.mnemonic + "s" &&
      (d.mnemonic == X86_MN_fldenv || d.mnemonic == X86_MN_fnstenv || d.mnemonic == X86_MN_fnsave ||
       d.mnemonic == X86_MN_frstor))
    return "16-bit x87 names";
  if (theirs.mnemonic == ours.mnemonic + "64" &&
      (d.mnemonic == X86_MN_fxsave || d.mnemonic == X86_MN_fxrstor || d.mnemonic == X86_MN_xsave ||
       d.mnemonic == X86_MN_xrstor || d.mnemonic == X86_MN_xsaveopt))
    return "REX.W save and restore forms keep their names";
  // Objdump joins 9B to the x87 instruction after it, reading 9B DB E3 as finit, so length and
  // mnemonic both differ when 9B is decoded alone.
  if (first == 0x9B) return "9B is an instruction of its own (fwait)";
  if (d.form == 47 && (d.prefixB & X86_PFX_REX_R) != 0 && c.text.find("%db") != std::string::npos)
    return "debug registers 8-15 do not exist";
  if (isStringFamily(d.mnemonic) && ours.operands.empty() && !theirs.operands.empty() &&
      sameMnemonic(theirs.mnemonic, ours.mnemonic))
    return "string operands dropped without a segment override";
  if (d.mnemonic == X86_MN_xlat && ours.operands.empty())
    return "string operands dropped without a segment override";
  return "";
}

TEST(X86Oracle, AgreesWithObjdumpOutsideTheExcusedDifferences) {
  std::vector<Case> cases = loadOracle();
  // Without a minimum, a missing file would leave nothing to compare and the test would pass.
  ASSERT_GT(cases.size(), 1000u) << "oracle file missing or short";
  std::map<std::string, int32_t> excusedCounts;
  std::map<std::string, int32_t> failures;
  std::vector<std::string> examples;
  int32_t compared = 0;
  for (const Case& c : cases) {
    // Cases without a recorded length are left out before decoding and are not part of the
    // compared count.
    if (c.length < 0) continue;
    std::vector<uint8_t> slot = c.bytes;
    // Padding with one-byte nops gives the decoder bytes to read past the recorded ones, so a
    // decode that is too long shows up as a length mismatch and not as a failed fetch.
    slot.resize(32, 0x90);
    instdesc d;
    ASSERT_EQ(1, x86test::decode(&d, slot, c.mode, c.address));
    char text[1024];
    ASSERT_EQ(1, d.print(text, sizeof text));
    Norm theirs = normalise(c.text, c.mode, false);
    Norm ours = normalise(text, c.mode, true);
    compared++;
    std::string kind;
    bool theirsBad =
        c.text.find("(bad)") != std::string::npos || c.text.find("%?") != std::string::npos;
    // Both sides reject the bytes, which is agreement; how each of them prints the rejected bytes
    // does not matter.
    if (theirsBad && d.mnemonic == X86_MN_INVALID) continue;
    // The earliest difference names the kind, because once validity or length differs, the later
    // parts describe different instructions.
    if (d.mnemonic == X86_MN_INVALID || theirsBad)
      kind = "validity";
    else if (d.length != c.length)
      kind = "length";
    else if (!sameMnemonic(theirs.mnemonic, ours.mnemonic))
      kind = "mnemonic";
    else if (theirs.operands != ours.operands)
      kind = "operands";
    else
      continue;
    std::string why = excused(c, d, theirs, ours);
    if (!why.empty()) {
      excusedCounts[why]++;
      continue;
    }
    failures[kind]++;
    // The limit bounds the printed examples only; the failure counts go on. A run on a file of the
    // user's own choice shows more of them.
    if (examples.size() < (std::getenv("VANTREL_X86_ORACLE") != nullptr ? 400u : 60u)) {
      // Each byte takes three characters and its terminator is overwritten by the next one, so 16
      // bytes need 49 of the 100. The empty initial string covers a case without bytes.
      char hex[100] = "";
      for (size_t i = 0; i < c.bytes.size() && i < 16; i++)
        std::snprintf(hex + 3 * i, 4, "%02x ", c.bytes[i]);
      examples.push_back(std::to_string(c.mode) + " " + hex + "| objdump " +
                         std::to_string(c.length) + " '" + c.text + "' | ours " +
                         std::to_string(d.length) + " '" + text + "' [" + kind + "]");
    }
  }
  // The counts are printed on passing runs too, so a category that grows after a decoder change
  // can be noticed.
  std::printf("x86 oracle: %d cases compared\n", compared);
  for (const auto& [why, n] : excusedCounts) std::printf("  excused %-55s %d\n", why.c_str(), n);
  for (const auto& [kind, n] : failures) std::printf("  DIFFERENT %-20s %d\n", kind.c_str(), n);
  for (const auto& e : examples) std::printf("    %s\n", e.c_str());
  EXPECT_TRUE(failures.empty());
}

}  // namespace
