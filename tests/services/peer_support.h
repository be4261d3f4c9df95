// Running the STP test peer against a probe program, and reading what the
// peer printed, for the service tests.
#pragma once
#include <string>
#include <vector>

#include "support/child.h"

namespace peersupport {

inline std::string probe_path(const char* name) {
  return std::string(VANTREL_PROBE_DIR) + "/" + name;
}

// Runs the peer on a scenario of tests/services/scenarios with the probe as
// the side under test; plain selects the peer's plain-socket mode.
inline testsupport::ChildResult run_peer(const char* scenario, const std::string& probe,
                                         bool plain = true) {
  std::vector<std::string> args = {std::string(VANTREL_TOOLS_DIR) + "/stp_peer"};
  if (plain) args.push_back("--plain");
  args.push_back("-Dprobe=" + probe);
  args.push_back(std::string(VANTREL_SOURCE_DIR) + "/tests/services/scenarios/" + scenario);
  return testsupport::run_child(args[0], args);
}

// The messages the peer received, control messages left out, as
// "Name: fields" lines in order.
inline std::vector<std::string> received_lines(const std::string& out) {
  std::vector<std::string> lines;
  size_t at = 0;
  while ((at = out.find("RECV: ", at)) != std::string::npos) {
    at += 6;
    std::string line = out.substr(at, out.find('\n', at) - at);
    if (line.compare(0, 4, "CTL_") != 0) lines.push_back(line);
  }
  return lines;
}

// Only their names.
inline std::vector<std::string> received_names(const std::string& out) {
  std::vector<std::string> names;
  for (const std::string& line : received_lines(out))
    names.push_back(line.substr(0, line.find(':')));
  return names;
}

}  // namespace peersupport
