/*
 * Packs all argument lists into one file, starts the probe once with that file and a directory,
 * then builds each result from the files N.status, N.out and N.err found there, N counting from 0.
 */
#include "support/child_cases.h"

#include <fstream>
#include <sstream>

namespace testsupport {

namespace {
bool read_text(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}
}  // namespace

std::vector<ChildResult> run_child_cases(const std::string& program,
                                         const std::vector<std::vector<std::string>>& cases) {
  TempDir dir;
  std::string list;
  for (const std::vector<std::string>& args : cases) {
    // The count tells where a case ends, and the NULs let arguments contain spaces or newlines:
    // {"p", "ab"} becomes "2\n", then "p\0ab\0".
    list += std::to_string(args.size()) + "\n";
    for (const std::string& a : args) list.append(a).push_back('\0');
  }
  const std::string list_file = dir.file("cases");
  {
    // The inner scope closes the stream, so the list is fully written before the probe starts.
    std::ofstream out(list_file, std::ios::binary);
    out << list;
  }
  const ChildResult probe = run_child(program, {program, "--cases", list_file, dir.path()});
  std::vector<ChildResult> results(cases.size());
  for (size_t n = 0; n < cases.size(); ++n) {
    ChildResult& r = results[n];
    const std::string stem = dir.file(std::to_string(n));
    std::string status;
    if (!read_text(stem + ".status", &status) || !read_text(stem + ".out", &r.out) ||
        !read_text(stem + ".err", &r.err)) {
      // Drops whatever was read before one of the files turned out missing.
      r = ChildResult{};
      r.err = "case not run; the probe ended with " + std::to_string(probe.exit_status) +
              " (signal " + std::to_string(probe.signal) + "):\n" + probe.out + probe.err;
      continue;
    }
    std::istringstream(status) >> r.exit_status >> r.signal;
  }
  return results;
}

}  // namespace testsupport
