// Runs the history probe program with a list of commands.
#pragma once
#include <string>
#include <vector>

#include "support/child.h"

inline testsupport::ChildResult runHvsProbe(const std::vector<std::string>& commands) {
  std::string probe = std::string(VANTREL_PROBE_DIR) + "/hvs_probe";
  std::vector<std::string> argv{probe};
  argv.insert(argv.end(), commands.begin(), commands.end());
  return testsupport::run_child(probe, argv);
}

inline std::string hvsVariant(const std::string& name) {
  return std::string(VANTREL_HVS_VARIANT_DIR) + "/" + name;
}
