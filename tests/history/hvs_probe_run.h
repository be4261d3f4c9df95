// Runs the history probe program with a list of commands.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/child.h"

// A run expected to end through a fatal path (exit from deep inside, with
// blocks still owned) goes without the leak check.
// A file-size limit other than 0 stands for a full disk
// (testsupport::run_child_file_limit).
inline testsupport::ChildResult runHvsProbe(const std::vector<std::string>& commands,
                                            bool fatal = false, uint64_t file_limit = 0) {
  std::string probe = std::string(VANTREL_PROBE_DIR) + "/hvs_probe";
  std::vector<std::string> argv{probe};
  argv.insert(argv.end(), commands.begin(), commands.end());
  std::vector<std::string> env;
  if (fatal) env.push_back("ASAN_OPTIONS=detect_leaks=0");
  if (file_limit != 0) return testsupport::run_child_file_limit(probe, argv, file_limit, env);
  return testsupport::run_child(probe, argv, env);
}

inline std::string hvsVariant(const std::string& name) {
  return std::string(VANTREL_HVS_VARIANT_DIR) + "/" + name;
}
