// Runs the history probe program with a list of commands.
#pragma once
#include <string>
#include <vector>

#include "support/child.h"

// A run expected to end through a fatal path (exit from deep inside, with
// blocks still owned) goes without the leak check.
inline testsupport::ChildResult runHvsProbe(const std::vector<std::string>& commands,
                                            bool fatal = false) {
  std::string probe = std::string(VANTREL_PROBE_DIR) + "/hvs_probe";
  std::vector<std::string> argv{probe};
  argv.insert(argv.end(), commands.begin(), commands.end());
  std::vector<std::string> env;
  if (fatal) env.push_back("ASAN_OPTIONS=detect_leaks=0");
  return testsupport::run_child(probe, argv, env);
}

inline std::string hvsVariant(const std::string& name) {
  return std::string(VANTREL_HVS_VARIANT_DIR) + "/" + name;
}
