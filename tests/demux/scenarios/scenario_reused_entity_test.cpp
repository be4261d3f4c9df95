// An entity number that an ended process leaves free and an earlier one of
// the same recording also had. The log is read newest first: the newer
// process's address space ends (its creation record) before the older one
// begins, in the same slot. The older one must be written as the recording
// of it alone writes it, whether the newer one ran another program, the
// same one or one whose executable is not found.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "demux/scenario.h"
#include "support/child.h"
#include "support/files.h"

namespace {

const std::string kRecorder = VANTREL_PROBE_DIR "/demux_recorder";

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Each process has address space number 5 and task number 6: the numbers a
// later process takes over once the earlier one has ended.
struct Process {
  uint64_t aid, tid;
  const char* program;  // a generated program, or an absolute path
  uint64_t start;  // tick of its address space's creation
  uint32_t value;  // what its log points log (value, value + 1)
};

constexpr uint64_t kOlderAid = 0x30048;
const Process kOlder = {kOlderAid, 0x20007, "a.elf", 1000, 100};

std::string entity(uint64_t t, uint64_t id, int domain, int number, bool created,
                   const char* program) {
  return "{\"k\":\"ENTITY\",\"t\":" + std::to_string(t) + ",\"id\":" + std::to_string(id) +
         ",\"domain\":" + std::to_string(domain) + ",\"entity\":" + std::to_string(number) +
         (created ? ",\"flags\":8" : "") + ",\"name\":\"" + (domain == 1 ? "app" : "main") +
         "\",\"path\":\"" + (program[0] == '/' ? "" : "@") + program + "\"},";
}

// Oldest first: created, dispatched, two log points, switched out, and the
// records that, read backwards, make the task and its address space known
// (domain 1: the converter sees the address space's records too).
std::string records(const Process& p) {
  const uint64_t t = p.start;
  return entity(t, p.aid, 1, 5, true, p.program) + entity(t + 10, p.tid, 5, 6, true, p.program) +
         "{\"k\":\"TASK_DISPATCH_TO\",\"t\":" + std::to_string(t + 20) +
         ",\"tid\":" + std::to_string(p.tid) + ",\"pc\":4096}," +
         "{\"task\":\"logPoint\",\"t\":" + std::to_string(t + 30) +
         ",\"address\":4112,\"u32\":" + std::to_string(p.value) + "}," +
         "{\"task\":\"logPoint\",\"t\":" + std::to_string(t + 40) +
         ",\"address\":4128,\"u32\":" + std::to_string(p.value + 1) + "}," +
         "{\"k\":\"TASK_DISPATCH_FROM\",\"t\":" + std::to_string(t + 50) +
         ",\"tid\":" + std::to_string(p.tid) + ",\"pc\":4096}," +
         entity(t + 60, p.tid, 5, 6, false, p.program) +
         entity(t + 70, p.aid, 1, 5, false, p.program);
}

// Two programs with log points at the same addresses under other names.
std::string program(const char* file, const char* first, const char* second) {
  return std::string("{\"file\":\"") + file +
         "\",\"textAddress\":4096,\"textSize\":256,"
         "\"functions\":[{\"name\":\"main\",\"address\":4096,\"size\":128}],"
         "\"logPoints\":[{\"address\":4112,\"text\":\"" + first +
         " #\"},{\"address\":4128,\"text\":\"" + second + " #\"}]}";
}

std::string scenario(int bits, const std::vector<Process>& processes) {
  std::string recs;
  for (const Process& p : processes) recs += records(p);
  // A time well after every process, so that the newest process's last
  // record does not share its tick with the log's final time record.
  recs += "{\"k\":\"TIME_GLOBAL\",\"t\":3000}";
  return "{\"elfClass\":" + std::to_string(bits) +
         ",\"bigEndian\":false,\"numCores\":1,\"programs\":[" +
         program("a.elf", "alpha", "apple") + "," + program("b.elf", "beta", "banana") +
         "],\"cores\":[{\"startTime\":1000,\"records\":[" + recs + "]}]}";
}

struct Replayed {
  int status = -1;
  std::string said;
  std::string history;  // output.hvs.txt
};

Replayed recordAndReplay(const demuxtest::Scenarios& made, size_t i) {
  Replayed r;
  testsupport::TempDir rec, dest;
  auto run = testsupport::run_child(
      kRecorder, {kRecorder, made.image(i), made.out(i), rec.path(), "-ide", dirOf(VANTREL_BINARY)});
  r.said = run.out + run.err;
  if (run.exit_status != 0) {
    r.status = run.exit_status;
    return r;
  }
  auto replay = testsupport::run_child(
      VANTREL_BINARY, {VANTREL_BINARY, "-replay", rec.path(), "-dest_dir", dest.path()});
  r.status = replay.exit_status;
  r.said += replay.out + replay.err;
  r.history = testsupport::read_file(dest.file("output.hvs.txt"));
  return r;
}

// The entries written for the older process: from its address space's
// declaration on, with the recording's one-time value of the kernel's
// "Log Enabled" variable (written at the first timed entry of whichever
// process comes first) left out. Variable ids are string handles, which
// depend on what the file interned before: they are shown as the names
// their declarations give them, and executables by their file names.
std::vector<std::string> olderEntries(const std::string& history) {
  std::map<std::string, std::string> names;  // variable id -> name
  const std::regex declaration("^entry type=3 .* variable=(0x[0-9a-f]+) .* name=\"([^\"]*)\"");
  std::istringstream in(history);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, declaration)) names[m[1]] = m[2];
    if (line.rfind("entry ", 0) == 0) lines.push_back(line);
  }
  const std::regex variable("(variable=|subject_kind=0 subject=|target_kind=3 target=)(0x[0-9a-f]+)");
  const std::regex executable("executable=\"[^\"]*/");
  std::vector<std::string> out;
  bool older = false;
  char aid[32];
  std::snprintf(aid, sizeof aid, "entity=5 aid=0x%llx name=\"app\"",
                static_cast<unsigned long long>(kOlderAid));
  for (const std::string& line : lines) {
    older = older || line.find(aid) != std::string::npos;
    if (!older || line.find("variable=0xffffffff") != std::string::npos) continue;
    std::string shown;
    auto from = line.cbegin();
    for (std::sregex_iterator it(line.begin(), line.end(), variable), end; it != end; ++it) {
      shown.append(from, line.cbegin() + it->position(0));
      auto name = names.find((*it)[2]);
      shown += (*it)[1].str() + (name != names.end() ? name->second : (*it)[2].str());
      from = line.cbegin() + it->position(0) + it->length(0);
    }
    shown.append(from, line.cend());
    out.push_back(std::regex_replace(shown, executable, "executable=\""));
  }
  return out;
}

// Per newer program the recording with both processes, then the older
// process alone.
void expectOlderWrittenAsAlone(int bits, const std::vector<const char*>& newerPrograms) {
  std::vector<std::string> texts;
  for (const char* program : newerPrograms)
    texts.push_back(scenario(bits, {kOlder, {0x30064, 0x20009, program, 2000, 200}}));
  texts.push_back(scenario(bits, {kOlder}));
  demuxtest::Scenarios made;
  ASSERT_TRUE(made.make(texts));

  Replayed r = recordAndReplay(made, newerPrograms.size());
  ASSERT_EQ(r.status, 0) << "alone:\n" << r.said;
  const std::vector<std::string> alone = olderEntries(r.history);
  // Not an empty comparison: its log points under its own names.
  std::string joined;
  for (const std::string& l : alone) joined += l + "\n";
  EXPECT_NE(joined.find("variable=alpha six=6 owner=5 pc=0x1010 task=6 value=0x64"),
            std::string::npos)
      << joined;
  EXPECT_NE(joined.find("variable=apple six=6 owner=5 pc=0x1020 task=6 value=0x65"),
            std::string::npos)
      << joined;

  for (size_t i = 0; i < newerPrograms.size(); ++i) {
    SCOPED_TRACE(std::string("the newer process runs ") + newerPrograms[i]);
    Replayed both = recordAndReplay(made, i);
    EXPECT_EQ(both.status, 0) << both.said;
    if (both.status == 0) {
      EXPECT_EQ(olderEntries(both.history), alone);
    }
  }
}

// Another program, the same one, and (where the target's width does not
// matter) one whose executable is not found: an address space the history
// never gets an executable for.
TEST(ScenarioReusedEntity, OlderProcessOfA64BitTargetIsWrittenAsAlone) {
  expectOlderWrittenAsAlone(64, {"b.elf", "a.elf", "/nowhere/gone.elf"});
}

TEST(ScenarioReusedEntity, OlderProcessOfA32BitTargetIsWrittenAsAlone) {
  expectOlderWrittenAsAlone(32, {"b.elf", "a.elf"});
}

}  // namespace
