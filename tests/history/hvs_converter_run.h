// Runs the converter probe (probes/hvs_conv_probe.cpp) against the stand-in
// history writer and splits its readable dump into entry lines.
#pragma once
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/files.h"

struct ConvRun {
  testsupport::ChildResult child;
  std::vector<std::string> setup;   // entry lines before the first "flush"
  std::vector<std::string> events;  // entry lines after the last "flush" but the closing one
  std::vector<std::string> strings;
  std::string dump;
};

struct ConvTarget {
  int32_t cores = 2;
  uint64_t frequency = 1000000;
  std::vector<std::string> options;
};

inline ConvRun runConverter(const testsupport::TempDir& dir, const ConvTarget& target,
                            const std::vector<std::string>& commands, bool fatal = false) {
  std::string probe = std::string(VANTREL_PROBE_DIR) + "/hvs_conv_probe";
  // The programs the world names: real ELF files without log points, so
  // loading them succeeds and adds nothing to the history.
  const std::string program = testsupport::read_file(std::string(VANTREL_SOURCE_DIR) +
                                                     "/tests/history/fixtures/kavro_nopatch.elf");
  for (const std::string& c : commands)
    if (c.size() > 4 && c.compare(c.size() - 4, 4, ".elf") == 0 && c.find('/') == std::string::npos)
      testsupport::write_file(dir.file(c), program);
  std::vector<std::string> argv{probe,
                                "init",
                                dir.path(),
                                VANTREL_HVS_STANDIN_DIR,
                                std::to_string(target.cores),
                                std::to_string(target.frequency),
                                std::to_string(target.options.size())};
  argv.insert(argv.end(), target.options.begin(), target.options.end());
  argv.insert(argv.end(), commands.begin(), commands.end());
  std::vector<std::string> env;
  if (fatal) env.push_back("ASAN_OPTIONS=detect_leaks=0");
  ConvRun run;
  run.child = testsupport::run_child(probe, argv, env);
  std::ifstream in(dir.file("output.hvs.txt"), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  run.dump = s.str();
  std::istringstream lines(run.dump);
  std::vector<std::vector<std::string>> segments(1);  // entry lines between flushes
  for (std::string line; std::getline(lines, line);) {
    if (line == "flush") segments.emplace_back();
    if (line.rfind("entry ", 0) == 0) segments.back().push_back(line);
    if (line.rfind("string ", 0) == 0) run.strings.push_back(line);
  }
  run.setup = segments.front();
  if (segments.size() >= 3) run.events = segments[segments.size() - 2];
  return run;
}

// The string-table index of text in the dump (a variable id is the
// handle shifted right by 8), or -1.
inline int64_t dumpStringIndex(const ConvRun& run, const std::string& text) {
  std::string tail = "\"" + text + "\"";
  for (const std::string& s : run.strings)
    if (s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0)
      return static_cast<int64_t>(std::stoull(s.substr(7), nullptr, 16) >> 8);
  return -1;
}
