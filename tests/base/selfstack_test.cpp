// Internal errors and crash reports: real crashing children, their XML
// trouble reports (checked with an XML parser and addr2line), the report
// tool beside the program, and the standard-error path without it.
#include "base/hostlog/selfstack.h"

#include <gtest/gtest.h>
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 at -O2 with the sanitizers takes a std::function that <regex>'s
// automaton moves for maybe uninitialized: a false positive inside the
// standard library, silenced for that header alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#else
#include <regex>
#endif
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/hostlog/kavro_log.h"
#include "support/child.h"
#include "support/files.h"
#include "support/hostlog_reader.h"
#include "support/message_log.h"

namespace {

// The scenario name passed to this program picks how it fails; each failure happens in a child, so
// the test program survives it.
const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/selfstack_probe";

using testsupport::read_file;

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The trouble report inside a text, or empty.
std::string report_in(const std::string& text) {
  size_t a = text.find("<troubleinfo version=\"1\">\n");
  size_t b = text.find("</troubleinfo>\n");
  if (a == std::string::npos || b == std::string::npos) return "";
  // The 15 is the length of the closing tag with its newline, so the report ends on a complete
  // line.
  return text.substr(a, b + 15 - a);
}

void expect_well_formed(const std::string& xml) {
  ASSERT_FALSE(xml.empty());
  // Without xmllint the check ends here, having shown only that the report is not empty.
  if (!exists("/usr/bin/xmllint")) return;
  testsupport::TempDir d;
  // The unnamed stream closes at the end of this statement, so the file is complete before xmllint
  // opens it.
  std::ofstream(d.file("r.xml")) << xml;
  auto r = testsupport::run_child("/usr/bin/xmllint", {"xmllint", "--noout", d.file("r.xml")});
  EXPECT_EQ(r.exit_status, 0) << r.err << xml;
}

std::vector<uint64_t> frames_of(const std::string& xml) {
  std::vector<uint64_t> out;
  // Addresses are expected with exactly 16 hex digits; the group leaves out the 0x. The results
  // keep the report's order, so element 0 is the first frame listed.
  std::regex re("<frame><addr>0x([0-9a-f]{16})</addr></frame>\n");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), re); it != std::sregex_iterator();
       ++it) {
    out.push_back(std::stoull((*it)[1].str(), nullptr, 16));
  }
  return out;
}

// The function holding a report's address in the program `path`, named by
// addr2line from the module's start in the report.
// The link-time address of a program's lowest loaded segment: 0 for a
// position-independent one, where the report's module start is where it
// was loaded; for one linked at fixed addresses, the module start itself.
uint64_t lowest_load_address(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reads n bytes as a little-endian number, starting from the highest: the bytes 40 00 give
  // 0x0040, or 64. Access through at() throws on a truncated file instead of reading past its end.
  auto le = [&](uint64_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b.at(at + static_cast<uint64_t>(i));
    return v;
  };
  // These are the places in a 64-bit ELF header of the program header table's offset, entry size
  // and entry count. Within an entry, the type is at 0 and the virtual address at 16.
  const uint64_t phoff = le(32, 8);
  const uint64_t phentsize = le(54, 2);
  const uint64_t phnum = le(56, 2);
  // Starts at the largest value so that any loaded segment replaces it; if none is found, the
  // function returns 0.
  uint64_t low = UINT64_MAX;
  for (uint64_t i = 0; i < phnum; ++i) {
    const uint64_t ph = phoff + i * phentsize;
    if (le(ph, 4) == PT_LOAD && le(ph + 16, 8) < low) low = le(ph + 16, 8);
  }
  return low == UINT64_MAX ? 0 : low;
}

std::string function_at(const std::string& xml, const std::string& path, uint64_t pc) {
  std::smatch m;
  std::regex re("<module><name>" + path + "</name><start>0x([0-9a-f]{16})</start>");
  if (!std::regex_search(xml, m, re)) return "<no module>";
  // addr2line wants link-time addresses. With a module start of 0x555500000000 and a lowest
  // segment of 0, pc 0x555500001234 becomes 0x1234. A program linked and loaded at 0x400000 gets
  // its pc back unchanged.
  uint64_t offset = pc - std::stoull(m[1].str(), nullptr, 16) + lowest_load_address(path);
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(offset));
  auto r = testsupport::run_child("/usr/bin/addr2line", {"addr2line", "-f", "-e", path, hex});
  // With -f, addr2line prints the function name on the first line and the source position on the
  // next; only the name is kept.
  return r.out.substr(0, r.out.find('\n'));
}

// Runs the probe with its temporary directory (abort dumps land there).
testsupport::ChildResult run_probe(const char* scenario) {
  // This directory lives only for the call, so the caller sees just the outputs and exit status.
  // Tests that look at files left behind use a TempDir of their own.
  testsupport::TempDir tmp;
  return testsupport::run_child(kProbe, {kProbe, scenario}, {"TMP=" + tmp.path()});
}

struct Crash {
  const char* scenario;
  const char* signo;
  const char* function;
  int callback;  // the signal the callback receives
};

TEST(CrashReports, CrashingChildrenWriteTheReportToStandardError) {
  const Crash cases[] = {
      {"null", "EXCEPTION_ACCESS_VIOLATION", "crash_null_write", 11},
      {"divide", "EXCEPTION_INT_DIVIDE_BY_ZERO", "crash_divide", 0},
      {"overflow", "EXCEPTION_STACK_OVERFLOW", "crash_recurse", 0},
  };
  // Only the access violation reaches the callback with a signal number, 11; the divide and
  // overflow cases deliver 0.
  for (const Crash& c : cases) {
    SCOPED_TRACE(c.scenario);
    auto r = run_probe(c.scenario);
    std::string xml = report_in(r.err);
    expect_well_formed(xml);
    EXPECT_NE(xml.find(std::string("<signal><signo>") + c.signo + "</signo><addr>0x"),
              std::string::npos)
        << xml;
    std::vector<uint64_t> frames = frames_of(xml);
    ASSERT_FALSE(frames.empty()) << xml;
    if (exists("/usr/bin/addr2line")) {
      EXPECT_EQ(function_at(xml, kProbe, frames[0]), c.function);
    }
    // The first frame is the faulting instruction named in the signal.
    char addr[40];
    // The address is printed again in the report's own 16-digit form, so the text search succeeds
    // only if the signal and the first frame agree.
    std::snprintf(addr, sizeof addr, "</signo><addr>0x%016llx</addr>",
                  static_cast<unsigned long long>(frames[0]));
    EXPECT_NE(xml.find(addr), std::string::npos);
    if (std::string(c.scenario) == "overflow") {
      // Runaway recursion has more frames than a report takes, so the count lands exactly on the
      // limit of 50.
      EXPECT_EQ(frames.size(), 50u);
    }
    EXPECT_NE(xml.find("<loadedmodules>\n"), std::string::npos);
    // The major version of this build's stamp, 2023.5.4.
    EXPECT_NE(xml.find("<prog>selfstack_probe</prog><host>68</host><version>2023</version>\n"),
              std::string::npos)
        << xml;
    EXPECT_EQ(xml.find("<feature>"), std::string::npos);
    EXPECT_NE(xml.find("<rundir>" VANTREL_PROBE_DIR "</rundir>\n"), std::string::npos);
    EXPECT_NE(
        xml.find("<builddir>vantrel</builddir>\n<what>Vantrel 1.0</what>\n<timeslot slot=\"0\">"),
        std::string::npos);
    // Searching from the closing tag on also checks the order: the plain message has to follow the
    // XML.
    std::string after = r.err.substr(r.err.find("</troubleinfo>"));
    EXPECT_NE(after.find("An internal error has occurred."), std::string::npos) << after;
    EXPECT_NE(after.find("The xml output has been included above."), std::string::npos);
    // Both lines are in one search text, so the callback must print before the exit hook, with
    // nothing in between.
    EXPECT_NE(r.out.find("signal-callback:" + std::to_string(c.callback) + "\nexit-hook:1\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.exit_status, 1);
  }
}

TEST(CrashReports, AccessViolationNamesTheWriteAndDataAddress) {
  auto r = run_probe("null");
  // The first address is the instruction and may be anything; the second is the data address, a
  // write 0x10 bytes above null.
  std::regex re(
      "<signal><signo>EXCEPTION_ACCESS_VIOLATION</signo><addr>0x[0-9a-f]{16}</addr>"
      "<access>write</access><addr>0x0000000000000010</addr></signal>\n");
  EXPECT_TRUE(std::regex_search(r.err, re)) << r.err;
}

TEST(CrashReports, SwitchesFeatureAndUnnamedCodes) {
  auto r = run_probe("nolist");
  std::string xml = report_in(r.err);
  // report_in returns empty text when it finds no report, and the search for a missing module list
  // would then pass for the wrong reason.
  EXPECT_FALSE(xml.empty());
  EXPECT_EQ(xml.find("<loadedmodules>"), std::string::npos);

  r = run_probe("feature");
  // When a feature is set, its element stands between the program and the host; the crashes above
  // have none.
  EXPECT_NE(report_in(r.err).find("</prog><feature>42</feature><host>68</host>"),
            std::string::npos);

  // A code without a name is its signed decimal; it maps to no signal, and
  // without a walk the stack is the instruction alone.
  r = run_probe("unnamed");
  xml = report_in(r.err);
  expect_well_formed(xml);
  // The code is the 32-bit value 0xe0000001: 3758096385 minus 4294967296 gives -536870911. The
  // same address appears as the signal's address and as the single frame.
  EXPECT_NE(
      xml.find("<signal><signo>-536870911</signo><addr>0x0000000000001234</addr></signal>\n"
               "<stacktrace>\n<frame><addr>0x0000000000001234</addr></frame>\n</stacktrace>\n"),
      std::string::npos)
      << xml;
  EXPECT_NE(r.out.find("signal-callback:0\nexit-hook:1\n"), std::string::npos);
}

TEST(CrashReports, OnDemandReportContinues) {
  auto r = run_probe("ondemand");
  std::string xml = report_in(r.err);
  expect_well_formed(xml);
  // rfind with position 0 matches only at the very start, so the error element must come first.
  // The characters < & > in the message have to be escaped, or the XML would not parse.
  EXPECT_EQ(xml.rfind("<troubleinfo version=\"1\">\n<error>on demand &lt;&amp;&gt;</error>\n", 0),
            0u)
      << xml;
  EXPECT_EQ(xml.find("<signal>"), std::string::npos);
  std::vector<uint64_t> frames = frames_of(xml);
  ASSERT_FALSE(frames.empty());
  if (exists("/usr/bin/addr2line")) {
    EXPECT_EQ(function_at(xml, kProbe, frames[0]), "report_here");
  }
  // The program runs on after the report: it prints its own line, no exit hook shows up, and the
  // status is 0.
  EXPECT_EQ(r.out, "continued\n");
  EXPECT_EQ(r.exit_status, 0);
}

// A copy of the probe with a fake report tool (and formatter) beside it.
struct ToolDir {
  // Must stay the first member: program and log are built from it, and members are initialised in
  // the order they are declared.
  testsupport::TempDir dir;
  std::string program = dir.file("selfstack_probe");
  std::string log = dir.file("tool.log");
  ToolDir(int tool_status, bool formatter) {
    std::ifstream in(kProbe, std::ios::binary);
    // Copying through streams does not carry the file mode over, hence the chmod that follows. The
    // unnamed output stream is closed by then, so the copy can be started.
    std::ofstream(program, std::ios::binary) << in.rdbuf();
    ::chmod(program.c_str(), 0755);
    write_tool("quillet", tool_status);
    if (formatter) {
      write_tool("quillform", 0);
      // The symbol file is written only together with the formatter, next to the program and under
      // its name.
      std::ofstream(dir.file("selfstack_probe.dnm")) << "symbols";
    }
  }
  // Records its name and arguments, one per line, and a copy of the report.
  void write_tool(const std::string& name, int status) {
    // The report is the second argument for quillet and the third for quillform, so the script
    // tries both and copies whichever is a file. The copy has to be made while the tool runs,
    // since the report may be deleted afterwards.
    std::string path = dir.file(name);
    std::ofstream(path) << "#!/bin/sh\n"
                        << "echo \"" << name << "\" >> '" << log << "'\n"
                        << "for a in \"$@\"; do echo \"$a\" >> '" << log << "'; done\n"
                        << "[ -f \"$2\" ] && cp \"$2\" '" << dir.file(name + ".copy") << "'\n"
                        << "[ -f \"$3\" ] && cp \"$3\" '" << dir.file(name + ".copy") << "'\n"
                        << "exit " << status << "\n";
    ::chmod(path.c_str(), 0755);
  }
  // The first line is the tool's name, followed by one line for each argument; a tool that was
  // never started leaves no lines.
  std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    std::istringstream in(read_file(log));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

TEST(CrashReports, ReportToolGetsTheReportFileAsArguments) {
  ToolDir t(0, false);
  auto r = testsupport::run_child(t.program, {t.program, "null"}, {"TMP=" + t.dir.path()});
  std::vector<std::string> args = t.log_lines();
  ASSERT_EQ(args.size(), 3u) << r.err;
  EXPECT_EQ(args[0], "quillet");
  EXPECT_EQ(args[1], "--delete");
  EXPECT_EQ(args[2].rfind(t.dir.path() + "/", 0), 0u) << args[2];
  // Reads the copy made by the tool, because the report itself is expected to be gone.
  std::string xml = read_file(t.dir.file("quillet.copy"));
  expect_well_formed(xml);
  EXPECT_NE(xml.find("EXCEPTION_ACCESS_VIOLATION"), std::string::npos);
  // The tool succeeded: the report file is gone, nothing went to stderr.
  EXPECT_FALSE(exists(args[2]));
  EXPECT_TRUE(report_in(r.err).empty());
  EXPECT_EQ(r.err.find("An internal error has occurred."), std::string::npos);
  EXPECT_NE(r.out.find("exit-hook:1\n"), std::string::npos);
}

TEST(CrashReports, FailingToolLeavesTheReportAndFormatterPath) {
  {
    // A status other than 0 stands for a tool that failed, and the report must then stay on disk
    // with access for its owner only.
    ToolDir t(3, false);
    testsupport::run_child(t.program, {t.program, "null"}, {"TMP=" + t.dir.path()});
    std::vector<std::string> args = t.log_lines();
    ASSERT_EQ(args.size(), 3u);
    EXPECT_TRUE(exists(args[2]));  // kept for a later report
    struct stat st {};
    ASSERT_EQ(::stat(args[2].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  {
    ToolDir t(0, true);
    auto r = testsupport::run_child(t.program, {t.program, "formatter"}, {"TMP=" + t.dir.path()});
    std::vector<std::string> args = t.log_lines();
    // One name and four arguments. quillet lies beside the program as well, but the log holds only
    // the formatter's lines, so just one of the two was started.
    ASSERT_EQ(args.size(), 5u) << r.err;
    EXPECT_EQ(args[0], "quillform");
    EXPECT_EQ(args[1], "--stderr");
    EXPECT_EQ(args[2], "--noxml");
    EXPECT_EQ(args[4], t.program);
    EXPECT_NE(r.err.find("An internal error has occurred."), std::string::npos);
    EXPECT_FALSE(exists(args[3]));
  }
  {
    // Tool present but not to be run: the user is told where the report is.
    ToolDir t(0, false);
    auto r = testsupport::run_child(t.program, {t.program, "notool"}, {"TMP=" + t.dir.path()});
    // An empty log shows that the tool was not started, although it is there.
    EXPECT_TRUE(t.log_lines().empty());
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(r.err, m, std::regex("Run \"quillet ([^\"]+)\" to report this bug\\.")))
        << r.err;
    // The path is taken from the message itself, so the file the user is pointed to must exist and
    // hold a complete report.
    expect_well_formed(read_file(m[1].str()));
  }
}

// The report's name is made predictable with the fixed temporary name, and a
// link planted there beforehand: the report is never written through it.
TEST(CrashReports, ReportFileNeverFollowsAPlantedLink) {
  struct Case {
    const char* what;
    bool victim_exists;
  };
  for (const Case& c : {Case{"dangling link", false}, Case{"link to a file", true}}) {
    SCOPED_TRACE(c.what);
    // The tool fails on purpose: a report that was written stays on disk and can be examined
    // below.
    ToolDir t(3, false);
    const std::string victim = t.dir.file("victim");
    if (c.victim_exists) {
      ASSERT_TRUE(testsupport::write_file(victim, "keep"));
    }
    const std::string planted = t.dir.file("report.xml");
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
    testsupport::run_child(t.program, {t.program, "null"},
                           {"TMP=" + t.dir.path(), "BUILDER_TEMPORARY_NAME=report"});
    struct stat st {};
    // lstat looks at the planted name itself; stat would follow the link and hide whether it had
    // been replaced.
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A dangling link's target must not have come into being, and an existing one must still be
    // there with its old text.
    EXPECT_EQ(exists(victim), c.victim_exists);
    if (c.victim_exists) {
      EXPECT_EQ(read_file(victim), "keep");
    }
    // Where a report was written, it is a private file of its own.
    std::vector<std::string> args = t.log_lines();
    // A report is not required here, so these checks run only if the tool was given a path.
    if (args.size() == 3u && !args[2].empty()) {
      EXPECT_NE(args[2], planted);
      ASSERT_EQ(::lstat(args[2].c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
}

TEST(ReportError, LevelsAndFormats) {
  testsupport::MessageLog log;
  gen_report_error(1, 1, "short %d fmt", 5);
  std::string long230(230, 'x');
  gen_report_error(1, 1, long230.c_str());
  std::string long300(300, 'y');
  gen_report_error(1, 1, long300.c_str());
  gen_report_error(0, 1, "warn %s", "w");
  gen_report_error(0, 2, "silent");
  // Five calls leave four messages: the one whose second argument is 2 adds nothing to the log.
  ASSERT_EQ(log.messages().size(), 4u);
  EXPECT_EQ(log.messages()[0].level, 1u);
  EXPECT_EQ(log.messages()[0].text, "Internal error: short 5 fmt");
  EXPECT_EQ(log.messages()[1].level, 1u);
  // At 230 characters the text arrives whole but without the "Internal error: " prefix that the
  // short one gets. At 300 a fixed message replaces it entirely, rather than a cut version.
  EXPECT_EQ(log.messages()[1].text, long230);
  EXPECT_EQ(log.messages()[2].text, "Error message too long!");
  EXPECT_EQ(log.messages()[3].level, 4u);
  EXPECT_EQ(log.messages()[3].text, "warn w");

  // This scenario runs in a child because it goes through the exit hook, which would end the test
  // program.
  auto r = run_probe("report-error-fatal");
  EXPECT_NE(r.err.find("error: bad value 5\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "exit-hook:1\n");
}

TEST(CrashReports, ExceptionTables) {
  EXPECT_STREQ(selfstack_exception_name(SELFSTACK_STACK_OVERFLOW), "EXCEPTION_STACK_OVERFLOW");
  EXPECT_STREQ(selfstack_exception_name(SELFSTACK_GUARD_PAGE), "EXCEPTION_GUARD_PAGE");
  // A code missing from the table gives null, which is what leads to the signed decimal in the
  // report.
  EXPECT_EQ(selfstack_exception_name(0x12345678u), nullptr);
  EXPECT_EQ(selfstack_signal_for_exception(SELFSTACK_ACCESS_VIOLATION), 11);
  EXPECT_EQ(selfstack_signal_for_exception(SELFSTACK_PRIV_INSTRUCTION), 4);
  EXPECT_EQ(selfstack_signal_for_exception(SELFSTACK_FLT_UNDERFLOW), 8);
  // Integer division has no signal in this table and gives 0, the value the callback received in
  // the divide crash above.
  EXPECT_EQ(selfstack_signal_for_exception(SELFSTACK_INT_DIVIDE_BY_ZERO), 0);
}

}  // namespace

namespace {

// Runs body on a new thread and reads back that thread's host-log records.
std::vector<hostlog_reader::Record> logged_on_fresh_thread(const std::function<void()>& body) {
  // A new thread starts without log records from earlier tests, so the file holds what body wrote.
  // If body logs nothing there may be no context, and then no file is written.
  testsupport::TempDir dir;
  uint32_t tid = 0;
  std::thread t([&] {
    // The thread id is part of the file name. It is read only after join, so it needs no lock.
    tid = static_cast<uint32_t>(gettid());
    body();
    // The context belongs to the thread, so the file must be written here, before the thread ends.
    KavroContext ctx = KAVRO_PeekThreadContext();
    if (ctx != nullptr) KAVRO_WriteRNEFile(dir.path().c_str(), ctx, 4711);
  });
  t.join();
  std::vector<hostlog_reader::Record> out;
  auto f = hostlog_reader::read_file(dir.file("4711_" + std::to_string(tid) + ".rne"));
  for (const auto& r : f.records()) {
    if (r.name == "stacklog") out.push_back(r);
  }
  return out;
}

TEST(CrashReports, LogWithStackAppendsTheCallersCounters) {
  auto records = logged_on_fresh_thread([] {
    // One skip is set: the first call uses it up and logs its text alone, the second appends three
    // addresses, and the third asks for none.
    selfstack_skip_stack_logs(1);
    selfstack_log_with_stack("stacklog", "plain", 0, 3);
    selfstack_log_with_stack("stacklog", "with", 0, 3);
    selfstack_log_with_stack("stacklog", "none", 0, 0);
  });
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].text, "plain");
  EXPECT_TRUE(std::regex_match(records[1].text, std::regex("with(\n0x[0-9a-f]+){3}")))
      << records[1].text;
  EXPECT_EQ(records[2].text, "none");
}

}  // namespace

namespace {

TEST(CrashReports, ReportPiecesGoToTheHostLogDump) {
  // The test keeps this directory itself, because the dump has to outlive the child to be read.
  testsupport::TempDir tmp;
  auto r = testsupport::run_child(kProbe, {kProbe, "null"}, {"TMP=" + tmp.path()});
  std::string rne;
  for (const auto& d : std::filesystem::recursive_directory_iterator(tmp.path())) {
    std::string n = d.path().string();
    // The size test comes first because the subtraction would wrap around for a shorter name. The
    // _map.rne files share the ending but are not the record file wanted here.
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".rne") == 0 &&
        n.find("_map.rne") == std::string::npos) {
      rne = n;
    }
  }
  ASSERT_FALSE(rne.empty()) << r.err;
  std::string joined;
  for (const auto& rec : hostlog_reader::read_file(rne).records()) {
    if (rec.name == "SELFSTACK") joined += rec.text;
  }
  // The report is logged in several records; joined in file order they must equal the
  // standard-error report byte for byte.
  EXPECT_EQ(joined, report_in(r.err));
}

}  // namespace
