// Runs many cases of one probe program in a single start of it (see
// support/probe_cases.h): each case in its own forked process, its output,
// error and exit status returned as run_child would return them.
#pragma once
#include <string>
#include <vector>

#include "support/child.h"

namespace testsupport {

// cases[n] is the argument list of case n, argv[0] first. A case the probe
// could not run comes back with exit_status -1, signal 0 and the probe's
// own output in err.
std::vector<ChildResult> run_child_cases(const std::string& program,
                                         const std::vector<std::vector<std::string>>& cases);

}  // namespace testsupport
