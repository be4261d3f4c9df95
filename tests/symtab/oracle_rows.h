// Committed oracle tables under tests/symtab/data: tab-separated fields,
// one row a line, "#" lines are comments.
#pragma once
#include <string>
#include <vector>

#include "support/files.h"

namespace sttest {

// Reads a whole data file and cuts it at newlines, then each line at tabs. Empty fields are kept:
// "a", two tabs and "b" give three fields, and a trailing tab gives a last empty one. Rows may
// differ in length.
inline std::vector<std::vector<std::string>> oracle_rows(const std::string& file) {
  const std::string text =
      testsupport::read_file(std::string(VANTREL_SOURCE_DIR) + "/tests/symtab/data/" + file);
  std::vector<std::vector<std::string>> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // Lets a last line without a newline count as a row.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
      fields.push_back(line.substr(from, tab - from));
    fields.push_back(line.substr(from));
    out.push_back(fields);
  }
  return out;
}

}  // namespace sttest
