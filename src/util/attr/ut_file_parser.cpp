// Macro table, parser hooks, text scanners and the file lexer of attribute
// files.
#include "util/attr/ut_file_parser.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/files/gendir.h"
#include "base/files/genpath.h"
#include "base/files/genvpath.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/gen_switch.h"
#include "base/strings/genconv.h"
#include "base/strings/genstr.h"
#include "util/attr/ut_preproc.h"

// Turns attribute files into tokens, and holds the macro table, the callback wrappers and the text
// scanners that this takes. A token request in UTFileLexer goes through hasToken, which drains the
// stack of sources and then has nextLine read a logical line from the newest file; lines that
// begin with a percent sign go to the preprocessor and may push further files. A macro met in the
// text becomes another source, or is written into the string token around it. Reading a new line
// recycles the storage of earlier tokens.
GSWITCH_DECLARE(gsw_ShowReasonForFileOpenError, "ShowReasonForFileOpenError", 1);

namespace {

// Plain ASCII ranges, so the outcome does not depend on the locale and a negative character value
// is simply refused.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_alnum(int c) { return is_alpha(c) || is_digit(c); }
bool is_octal(int c) { return c >= '0' && c <= '7'; }

// gen_asprintf hands back allocated text, which is copied and released here; a null result becomes
// an empty string.
std::string vformat_text(const char* format, va_list args) {
  char* text = gen_asprintf(format, args);
  std::string out = text != nullptr ? text : "";
  gen_free_hook(text);
  return out;
}

std::string format_text(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out = vformat_text(format, ap);
  va_end(ap);
  return out;
}

}  // namespace

// ------------------------------------------------------------ macro table

UTMacroTable* UTMacroTable::create() { return new UTMacroTable; }

void UTMacroTable::destroy(UTMacroTable* table) { delete table; }

// A name that is already present keeps its node and gets the new value, so a later definition
// wins.
void UTMacroTable::define(const UTString& name, const UTString& value) {
  if (Map::Node* n = map_.find(name)) {
    n->entry.value = value;
    return;
  }
  map_.insertUnique({name, value});
}

void UTMacroTable::define(const char* name, const char* value) {
  define(UTString(name != nullptr ? name : ""), UTString(value));
}

// For a name that lies inside a longer text and has no terminator of its own. A negative length
// counts as 0.
void UTMacroTable::define(const char* name, int32_t nameLength, const char* value) {
  define(UTString(name != nullptr ? name : "", std::max(nameLength, 0)), UTString(value));
}

void UTMacroTable::undefine(const UTString& name) { map_.eraseKey(name); }

void UTMacroTable::undefine(const char* name) {
  if (name != nullptr) undefine(UTString(name));
}

void UTMacroTable::undefine(const char* name, int32_t nameLength) {
  if (name != nullptr) undefine(UTString(name, std::max(nameLength, 0)));
}

// An entry whose value is null answers like a missing one, although contains still finds it. The
// pointer leads into the stored value, so copy the text before the name is defined again or
// removed.
const char* UTMacroTable::lookup(const UTString& name) {
  Map::Node* n = map_.find(name);
  if (n == nullptr || n->entry.value.isNull()) return nullptr;
  return n->entry.value.c_str();
}

const char* UTMacroTable::lookup(const char* name) {
  return name != nullptr ? lookup(UTString(name)) : nullptr;
}

const char* UTMacroTable::lookup(const char* name, int32_t nameLength) {
  return name != nullptr ? lookup(UTString(name, std::max(nameLength, 0))) : nullptr;
}

bool UTMacroTable::contains(const char* name) {
  return name != nullptr && map_.find(UTString(name)) != nullptr;
}

void UTMacroTable::importAll(UTMacroTable* other) {
  // Importing a table into itself would insert into the map while walking it.
  if (other == nullptr || other == this) return;
  for (SplayLinks* p = other->map_.first(); p != other->map_.end(); p = Map::next(p)) {
    Map::Entry& e = Map::entry(p);
    map_.insertUnique(e);
  }
}

// ------------------------------------------------------------ parser hooks

UTParserHooks::UTParserHooks(void* userData, DestroyFn destroy, VarExistsFn varExists,
                             VarValueFn varValue, EvalCommandFn evalCommand,
                             IncludeFilterFn includeFilter, OpenFileFn openFile,
                             DumpNodeFn dumpNode)
    : userData(userData),
      destroy(destroy),
      varExists(varExists),
      varValue(varValue),
      evalCommand(evalCommand),
      includeFilter(includeFilter),
      openFile(openFile),
      dumpNode(dumpNode) {}

// Whoever deletes the hooks thereby ends the user data too, if a destroy callback was given.
UTParserHooks::~UTParserHooks() {
  if (destroy != nullptr) destroy(userData);
}

bool UTParserHooks::callVarExists(const char* name) const {
  return varExists != nullptr && varExists(userData, name);
}

const char* UTParserHooks::callVarValue(const char* name) const {
  return varValue != nullptr ? varValue(userData, name) : nullptr;
}

char* UTParserHooks::callEvalCommand(const char* command) const {
  return evalCommand != nullptr ? evalCommand(userData, command) : nullptr;
}

// With no filter set, the include is let through; the other yes-or-no callback, varExists, answers
// false when it is not set.
bool UTParserHooks::callIncludeFilter(const char* from, const char* path, int32_t depth) const {
  return includeFilter == nullptr || includeFilter(userData, from, path, depth);
}

FILE* UTParserHooks::callOpenFile(const char* path, const char* mode) const {
  return openFile != nullptr ? openFile(userData, path, mode) : V_fopen(path, mode);
}

void UTParserHooks::callDumpNode(FILE* stream, const char* prefix, bool dotted) const {
  if (dumpNode != nullptr) dumpNode(userData, stream, prefix, dotted);
}

// The ut_hooks_ functions accept null hooks and then answer as if no callback had been set, so
// their callers need no check of their own.
bool ut_hooks_var_exists(const UTParserHooks* hooks, const char* name) {
  return hooks != nullptr && hooks->callVarExists(name);
}

const char* ut_hooks_var_value(const UTParserHooks* hooks, const char* name) {
  return hooks != nullptr ? hooks->callVarValue(name) : nullptr;
}

char* ut_hooks_eval_command(const UTParserHooks* hooks, const char* command) {
  return hooks != nullptr ? hooks->callEvalCommand(command) : nullptr;
}

bool ut_hooks_include_filter(const UTParserHooks* hooks, const char* from, const char* path,
                             int32_t depth) {
  return hooks == nullptr || hooks->callIncludeFilter(from, path, depth);
}

FILE* ut_hooks_open_file(const UTParserHooks* hooks, const char* path, const char* mode) {
  return hooks != nullptr ? hooks->callOpenFile(path, mode) : V_fopen(path, mode);
}

// ------------------------------------------------------------ text scanners

const char* ut_skip_blanks(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

// Returns the position past the last character that is not a blank and leaves the text unchanged.
// For a text of blanks alone that is its start.
const char* ut_trim_end(const char* text) {
  const char* end = text + std::strlen(text);
  while (end > text && (end[-1] == ' ' || end[-1] == '\t')) --end;
  return end;
}

// Returns where the content in front of a comment ends. In ab  # c the mark stands at offset 4 and
// the answer is offset 2, as the blanks before it are cut. Without a comment the answer is the end
// of the text, with trailing blanks kept.
const char* ut_find_comment(const char* text) {
  bool inDouble = false, inSingle = false;
  const char* p = text;
  for (; *p != '\0'; ++p) {
    char c = *p;
    // A backslash counts just inside quotes, where it keeps an escaped quote from closing the
    // string.
    if ((inDouble || inSingle) && c == '\\') {
      if (p[1] == '\0') break;
      ++p;
      continue;
    }
    if (c == '"' && !inSingle) {
      inDouble = !inDouble;
    } else if (c == '\'' && !inDouble) {
      inSingle = !inSingle;
    } else if (c == '#' && !inDouble && !inSingle) {
      while (p > text && (p[-1] == ' ' || p[-1] == '\t')) --p;
      return p;
    }
  }
  return text + std::strlen(text);
}

bool ut_is_word_char(int c) { return is_alnum(c) || c == '_' || c == '"'; }

// A quoted word runs to the next quote or the line's end, and a backslash has no special meaning
// in it, unlike in ut_scan_quoted.
const char* ut_scan_word(const char* text) {
  const char* p = text;
  if (*p == '"') {
    ++p;
    while (*p != '\0' && *p != '\n' && *p != '"') ++p;
    if (*p == '"') ++p;
    return p;
  }
  while (is_alnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '/') ++p;
  return p;
}

char* ut_copy_word(const char* text, const char** end) {
  const char* e = ut_scan_word(text);
  if (end != nullptr) *end = e;
  const char* s = text;
  const char* f = e;
  if (*s == '"') {
    ++s;
    // A lone quote leaves f equal to s; the length test keeps that same quote from being stripped
    // twice, which would make the length negative.
    if (f > s && f[-1] == '"') --f;
  }
  return gen_strndup(s, f - s);
}

bool ut_is_ident_start(int c) { return is_alpha(c) || c == '_'; }

const char* ut_scan_ident(const char* text) {
  if (!ut_is_ident_start(static_cast<unsigned char>(*text))) return text;
  const char* p = text + 1;
  while (is_alnum(static_cast<unsigned char>(*p)) || *p == '_') ++p;
  return p;
}

// When no identifier starts here, the copy is empty and end equals text. The caller releases the
// copy.
char* ut_copy_ident(const char* text, const char** end) {
  const char* e = ut_scan_ident(text);
  if (end != nullptr) *end = e;
  return gen_strndup(text, e - text);
}

// Gives the character to write after a backslash, or 0 when no escape is needed. Codes 7 to 13
// index the letter string: a line feed is 10, and 10 - 7 = 3 picks n. Codes 1 to 3 stand for
// themselves, which ut_unescape's default case reads back unchanged.
char ut_escape_letter(int c) {
  if (c == 1 || c == 2 || c == 3 || c == '"' || c == '\'' || c == '\\') return static_cast<char>(c);
  if (c >= 7 && c <= 13) return "abtnvfr"[c - 7];
  return 0;
}

bool ut_is_quote(int c) { return c == '"'; }

const char* ut_scan_quoted(const char* text) {
  if (*text != '"') return text;
  const char* p = text + 1;
  while (*p != '\0' && *p != '"') p += (*p == '\\' && p[1] != '\0') ? 2 : 1;
  if (*p == '"') ++p;
  return p;
}

// Null means that no quoted string starts here, and end is then left untouched. Decoding in place
// works because the decoded text is never longer than its source.
char* ut_copy_quoted(const char* text, const char** end) {
  if (*text != '"') return nullptr;
  const char* e = ut_scan_quoted(text);
  if (end != nullptr) *end = e;
  char* copy = gen_strndup(text, e - text);
  return ut_unescape(copy, copy);
}

// Skips an opening quote and stops at the first unescaped one. dst may be src itself; otherwise
// strlen(src) + 1 bytes are enough, since an escape of two or more bytes yields at most one.
char* ut_unescape(char* dst, const char* src) {
  char* out = dst;
  if (*src == '"') ++src;
  for (;;) {
    unsigned char c = static_cast<unsigned char>(*src);
    if (c == '\0' || c == '"') break;
    int32_t len = gen_mbchar_length(src);
    if (len > 1) {
      // A whole character, never part of an escape (the source may lie under
      // the output, which never runs ahead of it).
      std::memmove(out, src, static_cast<size_t>(len));
      out += len;
      src += len;
      continue;
    }
    if (c != '\\') {
      *out++ = static_cast<char>(c);
      ++src;
      continue;
    }
    unsigned char n = static_cast<unsigned char>(src[1]);
    // A backslash with nothing after it is kept as an ordinary character.
    if (n == '\0') {
      *out++ = '\\';
      ++src;
      break;
    }
    src += 2;
    int value;
    switch (n) {
      case 'a':
        value = 7;
        break;
      case 'b':
        value = 8;
        break;
      case 'f':
        value = 12;
        break;
      case 'n':
        value = 10;
        break;
      case 'r':
        value = 13;
        break;
      case 't':
        value = 9;
        break;
      case 'v':
        value = 11;
        break;
      case 'x': {
        value = 0;
        // At most two hex digits are taken: \x41 gives 4 * 16 + 1 = 65. With no digit the value
        // stays 0 and ends the text.
        for (int i = 0; i < 2 && gen_hex_value(static_cast<unsigned char>(*src)) >= 0; ++i)
          value = value * 16 + gen_hex_value(static_cast<unsigned char>(*src++));
        break;
      }
      default:
        // A first digit of at most 3 keeps three octal digits within a byte: \377 is 3 * 64 + 7 *
        // 8 + 7 = 255. A backslash before 4 to 9 just gives that digit.
        if (n >= '0' && n <= '3') {
          value = n - '0';
          for (int i = 0; i < 2 && is_octal(static_cast<unsigned char>(*src)); ++i)
            value = value * 8 + (*src++ - '0');
        } else {
          value = n;
        }
        break;
    }
    if (value == 0) break;  // a decoded NUL ends the value
    *out++ = static_cast<char>(value);
  }
  *out = '\0';
  return dst;
}

// The counterpart of ut_unescape; the caller releases the result. Characters of several bytes are
// copied whole, so a byte inside one is not mistaken for a quote or a backslash. A null text gives
// an empty pair of quotes.
char* ut_quote(const char* text) {
  std::string out = "\"";
  const char* p = text != nullptr ? text : "";
  while (*p != '\0') {
    int32_t len = gen_mbchar_length(p);
    if (len > 1) {
      out.append(p, static_cast<size_t>(len));
      p += len;
      continue;
    }
    char letter = ut_escape_letter(static_cast<unsigned char>(*p));
    if (letter != 0) {
      out += '\\';
      out += letter;
    } else {
      out += *p;
    }
    ++p;
  }
  out += '"';
  return gen_strdup(out.c_str());
}

// The digit test keeps out the leading blanks and signs that a strtoull-style conversion would
// accept. When nothing is read, end equals text; callers must test that, because 0 is also a valid
// result.
uint64_t ut_parse_number(const char* text, const char** end) {
  char* e = nullptr;
  uint64_t v = is_digit(static_cast<unsigned char>(*text)) ? gen_strtoull(text, &e, 0) : 0;
  if (e == nullptr) e = const_cast<char*>(text);
  if (end != nullptr) *end = e;
  return v;
}

const char* ut_scan_number(const char* text) {
  const char* end = text;
  ut_parse_number(text, &end);
  return end;
}

uint64_t ut_parse_hex(const char* text, const char** end) {
  char* e = nullptr;
  uint64_t v =
      gen_hex_value(static_cast<unsigned char>(*text)) >= 0 ? gen_strtoull(text, &e, 16) : 0;
  if (e == nullptr) e = const_cast<char*>(text);
  if (end != nullptr) *end = e;
  return v;
}

const char* ut_scan_hex(const char* text) {
  const char* end = text;
  ut_parse_hex(text, &end);
  return end;
}

// The suffixes are binary and upper case: 4K is 4 << 10 = 4096. Bits shifted past the 64th are
// lost.
uint64_t ut_parse_sized(const char* text, const char** end) {
  const char* e = text;
  uint64_t v = ut_parse_number(text, &e);
  if (e != text) {
    if (*e == 'K') {
      v <<= 10;
      ++e;
    } else if (*e == 'M') {
      v <<= 20;
      ++e;
    } else if (*e == 'G') {
      v <<= 30;
      ++e;
    }
  }
  if (end != nullptr) *end = e;
  return v;
}

const char* ut_scan_sized(const char* text) {
  const char* end = text;
  ut_parse_sized(text, &end);
  return end;
}

std::string ut_path_dir(const char* path) {
  char* dir = gen_dirname(path);
  std::string out = dir != nullptr ? dir : "";
  gen_free_hook(dir);
  return out;
}

std::string ut_path_resolve(const std::string& dir, const char* name) {
  char* path = gen_path_resolve(dir.c_str(), name);
  std::string out = path != nullptr ? path : "";
  gen_free_hook(path);
  return out;
}

// ------------------------------------------------------------ file lexer

UTFileLexer::UTFileLexer(bool fatalErrors, bool wordMode, UTMacroTable* parentMacros,
                         const UTParserHooks* hooks)
    : fatalErrors_(fatalErrors),
      wordMode_(wordMode),
      preprocessor_(ut_new_simple_preprocessor('%', parentMacros, hooks)),
      hooks_(hooks) {}

// Closes the files still open, which remain when reading stopped early. The preprocessor belongs
// to the lexer, while the hooks are left to their owner.
UTFileLexer::~UTFileLexer() {
  while (!files_.empty()) popFile();
  for (Source* s : sources_) delete s;
  for (Source* s : freeSources_) delete s;
  delete preprocessor_;
}

UTMacroTable* UTFileLexer::preprocessorMacros() { return preprocessor_->macroTable(); }

// Leaves __DIR__ as it was; nextFile sets it again once it knows which file reading goes on with.
void UTFileLexer::popFile() {
  FileRecord* r = files_.back();
  files_.pop_back();
  if (r->stream != nullptr) std::fclose(r->stream);
  delete r->pending;
  delete r;
}

// A file named without a directory gets a null value, so that the directory of the file before it
// does not linger.
void UTFileLexer::defineDir(const FileRecord* record) {
  preprocessor_->defineMacro("__DIR__", record->hasDir ? record->dir.c_str() : nullptr);
}

// The error number is passed in because the callers read errno right after the failed call, before
// other calls can change it.
void UTFileLexer::reportOpenFailure(const char* what, const char* path, int err) {
  if (!GSwitch_IsOn(&gsw_ShowReasonForFileOpenError)) {
    error("could not open %s\"%s\" ", what, path);
    return;
  }
  const char* why = err != 0 ? std::strerror(err) : "";
  if (why != nullptr && *why != '\0')
    error("could not open %s\"%s\" (errno %d, %s) ", what, path, err, why);
  else
    error("could not open %s\"%s\" (errno %d) ", what, path, err);
}

// Works once per lexer: topSet_ stays set even after a failed open. That failure is not reported
// here, so the caller has to act on the false result.
bool UTFileLexer::openFile(const char* path) {
  if (!files_.empty() || topSet_ || path == nullptr) return false;
  topLevel_ = path;
  topSet_ = true;
  return openInclude(path, true) != nullptr;
}

UTFileLexer::FileRecord* UTFileLexer::openInclude(const char* path, bool quiet) {
  // A file that (directly or not) includes itself would nest without end.
  if (static_cast<int32_t>(files_.size()) >= kMaxIncludeDepth) {
    error("includes nest too deeply at \"%s\"", path);
    return nullptr;
  }
  for (const FileRecord* r : files_) {
    // A record without a stream is a list of files still to be read, not a file being read, so it
    // cannot make a recursion.
    if (r->stream == nullptr) continue;
    if (r->path == path || gen_same_file(r->path.c_str(), path)) {
      error("include recursion detected for: \"%s\"", path);
      return nullptr;
    }
  }
  // Cleared first so that an open callback that sets no errno does not bring up the reason of some
  // older failure.
  errno = 0;
  FILE* stream = ut_hooks_open_file(hooks_, path, "rt");
  if (stream == nullptr) {
    int err = errno;
    if (!quiet) reportOpenFailure("", path, err);
    return nullptr;
  }
  openedFiles_.appendText(path);
  FileRecord* r = new FileRecord;
  r->path = path;
  r->dir = ut_path_dir(path);
  r->hasDir = !r->dir.empty();
  r->stream = stream;
  files_.push_back(r);
  defineDir(r);
  return r;
}

// Puts one logical line into line_ and returns how many line ends it took, or 0 at the end of the
// file. A line ending in a backslash is joined with the next, so two such lines give one text and
// a count of 2, which keeps later line numbers right.
int32_t UTFileLexer::readLine(FileRecord* record) {
  line_.clear();
  int32_t count = 0;
  for (;;) {
    int c = std::fgetc(record->stream);
    if (c == EOF) {
      if (count > 0) return count;
      // A last line without a line end still counts as one.
      return line_.empty() ? 0 : 1;
    }
    if (c == '\n' || c == '\r') {
      if (c == '\r') {
        // Only a line feed belongs to the carriage return.
        int d = std::fgetc(record->stream);
        if (d != '\n' && d != EOF) std::ungetc(d, record->stream);
      }
      ++count;
      if (!line_.empty() && line_.back() == '\\') {
        line_.pop_back();
        continue;
      }
      return count;
    }
    // Dropped because the line is later handled as a C string, which a zero byte would cut short.
    if (c == '\0') continue;
    line_ += static_cast<char>(c);
  }
}

// Moves on after the newest file has ended: to the next file of an enclosing list if there is one,
// otherwise back to the file that held the include. Null means that nothing is left or that a
// listed file could not be opened; nextLine ends the input in both cases.
UTFileLexer::FileRecord* UTFileLexer::nextFile() {
  if (!files_.empty() && files_.back()->pending == nullptr) popFile();
  if (!files_.empty() && files_.back()->pending != nullptr) {
    FileRecord* many = files_.back();
    if (many->pending->count > 0) {
      // Copied first, because erasing the node may take its text with it.
      std::string next = many->pending->head->text.c_str();
      many->pending->erase(many->pending->head);
      return openInclude(next.c_str(), false);
    }
    popFile();
  }
  if (files_.empty()) return nullptr;
  defineDir(files_.back());
  return files_.back();
}

// Reads until there is a line for the token methods, handling directives on the way. False ends
// the whole input, not just the current file: hasToken records it and does not ask again.
bool UTFileLexer::nextLine() {
  while (!files_.empty()) {
    FileRecord* rec = files_.back();
    if (rec->stream == nullptr) {
      if (nextFile() == nullptr) return false;
      continue;
    }
    // Messages name the first physical line of a joined one.
    rec->line = rec->nextLine;
    int32_t n = readLine(rec);
    if (n == 0) {
      if (nextFile() == nullptr) return false;
      continue;
    }
    rec->nextLine += n;
    const char* p = line_.c_str();
    while (*p == '\t' || *p == '\n' || *p == ' ') ++p;
    if (*p == '%' && !rawMode_) {
      // Directives are handed over even while text is being skipped, since the preprocessor has to
      // see the one that ends the skipping.
      preprocessor_->handleDirective(p);
      if (preprocessor_->isSkipping() || !preprocessor_->includeRequested()) continue;
      std::string resolved =
          ut_path_resolve(rec->hasDir ? rec->dir : std::string(), preprocessor_->includeFileName());
      if (preprocessor_->includeManyRequested()) {
        std::string dir = ut_path_dir(resolved.c_str());
        const char* base = gen_basename(resolved.c_str());
        if (base[0] != '*' || base[1] != '.') {
          error("Unsupported format for include_zenta");
          return false;
        }
        std::string ext = base + 1;
        if (dir.empty()) dir = ".";
        gen_dir_iter it;
        errno = 0;
        if (!gen_dir_iter_open(&it, dir.c_str())) {
          int err = errno;
          reportOpenFailure("directory ", dir.c_str(), err);
          return false;
        }
        gen_dir_iter_set_options(&it, true, true, true);
        gen_dir_iter_set_filter(&it, false, ext.c_str());
        std::vector<std::string> paths;
        while (gen_dir_iter_next(&it) != nullptr) paths.emplace_back(it.path);
        gen_dir_iter_close(&it);
        // A pattern that matches nothing is not an error; reading goes on after the directive.
        if (paths.empty()) continue;
        // Sorted by byte value, so the order of reading does not depend on how the system lists a
        // directory.
        std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
          return std::strcmp(a.c_str(), b.c_str()) < 0;
        });
        // This record has no stream and only holds the list. It stays below each listed file in
        // turn, so nextFile finds it again when that file ends.
        FileRecord* many = new FileRecord;
        many->path = resolved;
        many->dir = dir;
        many->hasDir = true;
        many->pending = new UTStringList;
        for (const std::string& path : paths) many->pending->appendText(path.c_str());
        files_.push_back(many);
        if (nextFile() == nullptr) return false;
        continue;
      }
      // A refused include is passed over and reading goes on, whereas one that cannot be opened
      // ends the input.
      if (hooks_ != nullptr &&
          !ut_hooks_include_filter(hooks_, rec->path.c_str(), resolved.c_str(), depth()))
        continue;
      if (openInclude(resolved.c_str(), false) == nullptr) return false;
      continue;
    }
    if (preprocessor_->isSkipping()) continue;
    pushSource(false, std::string(), line_.c_str());
    resetTokens(line_.size());
    return true;
  }
  return false;
}

// Sources form a stack whose top is read first. One that holds a macro's text is keyed with its
// name, which is how expandMacro notices a macro inside itself. Used records are taken again from
// freeSources_, which saves allocations.
UTFileLexer::Source* UTFileLexer::pushSource(bool keyed, const std::string& key, const char* text) {
  Source* s;
  if (!freeSources_.empty()) {
    s = freeSources_.back();
    freeSources_.pop_back();
  } else {
    s = new Source;
  }
  s->keyed = keyed;
  s->key = key;
  s->text = text;
  s->pos = 0;
  sources_.push_back(s);
  return s;
}

void UTFileLexer::popSource() {
  freeSources_.push_back(sources_.back());
  sources_.pop_back();
}

// Makes the tokens of earlier lines invalid, so a caller must copy what it keeps beyond a line. A
// line of 10000 characters asks for 30512 bytes, one of 100 for the minimum of 16000. The
// expansion budget also starts again here.
void UTFileLexer::resetTokens(uint64_t lineLength) {
  const uint64_t size = std::max<uint64_t>(16000, 3 * lineLength + 512);
  // A line that fitted one block leaves it for the next line when it is
  // large enough: a fresh block per line was most of what reading a short
  // file cost.
  if (tokenBlocks_.size() != 1 || blockSize_ < size) {
    tokenBlocks_.clear();
    blockSize_ = size;
    tokenBlocks_.emplace_back(new char[blockSize_]);
  }
  blockUsed_ = 0;
  lastToken_ = nullptr;
  expandedBytes_ = 0;
}

// Blocks are added, not resized, so the tokens already returned for this line stay where they are.
const char* UTFileLexer::storeToken(const std::string& token) {
  uint64_t need = token.size() + 1;
  if (tokenBlocks_.empty() || blockUsed_ + need > blockSize_) {
    // A fresh block; the earlier ones stay where they are.
    blockSize_ = std::max<uint64_t>(16000, need);
    tokenBlocks_.emplace_back(new char[blockSize_]);
    blockUsed_ = 0;
  }
  char* at = tokenBlocks_.back().get() + blockUsed_;
  std::memcpy(at, token.c_str(), need);
  blockUsed_ += need;
  lastToken_ = at;
  return at;
}

// Brings the next unread character to the top source's pos, so after true the callers may use
// current() without a check. It may read a new line on the way, which recycles the token storage.
bool UTFileLexer::hasToken() {
  if (tooMuch_) return false;
  for (;;) {
    if (Source* s = current()) {
      const char* t = s->text.c_str() + s->pos;
      if (!rawMode_) {
        while (*t == ' ' || *t == '\t') ++t;
        s->pos = static_cast<uint64_t>(t - s->text.c_str());
        // A # in front of a token drops the rest of this source only: inside a macro's text,
        // reading goes on after the macro. In raw mode blanks and # are ordinary text.
        if (*t != '\0' && *t != '#') return true;
      } else if (*t != '\0') {
        return true;
      }
      popSource();
      continue;
    }
    // While peek_ is set the search stops at the end of the line, which is what atEndOfLine relies
    // on.
    if (peek_ || ended_) return false;
    if (!nextLine()) {
      ended_ = true;
      return false;
    }
  }
}

// With intoTarget the expanded text is appended to target at once; otherwise it stays on the stack
// as a source and the next tokens come from it. False means that nothing was expanded, and the
// caller then puts in a text of its own.
bool UTFileLexer::expandMacro(std::string* target, const std::string& name, bool intoTarget,
                              bool report) {
  if (tooMuch_) return false;
  const char* found = preprocessor_->lookupMacro(name.c_str(), report);
  if (found == nullptr) return false;
  // Chains and doublings of macros could otherwise exhaust the stack or the
  // memory; the rest of the input is given up.
  expandedBytes_ += std::strlen(found) + kExpansionCost;
  if (static_cast<int32_t>(sources_.size()) >= kMaxMacroDepth ||
      expandedBytes_ > kMaxExpansionBytes) {
    error("macro expansion too deep or too large at: \"%s\"", name.c_str());
    // From here on hasToken answers false, which ends the input for the token methods.
    tooMuch_ = true;
    return false;
  }
  // The names on the stack are the macros still being expanded, so a match means that this one has
  // led back to itself.
  for (const Source* s : sources_) {
    if (s->keyed && s->key == name) {
      error("macro recursion detected for: \"%s\"", name.c_str());
      return false;
    }
  }
  std::string value = found;
  // Pushed even when the text goes straight into target, so that nested calls find the name on the
  // stack.
  pushSource(true, name, value.c_str());
  if (intoTarget) {
    expandValueInto(target, value.c_str());
    popSource();
  }
  return true;
}

// Writes a macro's text into a quoted token. Names in it are expanded with or without braces, and
// unknown ones stay as written, without a message.
void UTFileLexer::expandValueInto(std::string* target, const char* value) {
  const char* p = value;
  while (*p != '\0') {
    unsigned char c = static_cast<unsigned char>(*p);
    if (ut_is_ident_start(c)) {
      const char* e = ut_scan_ident(p);
      std::string name(p, static_cast<size_t>(e - p));
      if (!expandMacro(target, name, true, false)) target->append(name);
      p = e;
    } else if (is_digit(c)) {
      const char* e = ut_scan_number(p);
      if (e == p) e = p + 1;
      target->append(p, static_cast<size_t>(e - p));
      p = e;
    } else if (c == '$' && p[1] == '{' && std::strchr(p + 2, '}') != nullptr) {
      const char* close = std::strchr(p + 2, '}');
      std::string name(p + 2, static_cast<size_t>(close - p - 2));
      if (!expandMacro(target, name, true, false))
        target->append(p, static_cast<size_t>(close + 1 - p));
      p = close + 1;
    } else {
      // The result stands between quotes and is decoded later by unquote, so quotes and
      // backslashes of the value are escaped: a"b is written as a\"b.
      char letter = ut_escape_letter(c);
      if (letter != 0) {
        *target += '\\';
        *target += letter;
      } else {
        *target += static_cast<char>(c);
      }
      ++p;
    }
  }
}

// A string comes back with its quotes and escapes, its macros already expanded; unquote decodes
// it. The pointer is good until the next line is read.
const char* UTFileLexer::nextToken() {
  for (;;) {
    if (!hasToken()) return nullptr;
    // s stays valid while macros are pushed above it, because the stack holds pointers and its
    // text is not changed meanwhile.
    Source* s = current();
    const char* base = s->text.c_str();
    const char* p = base + s->pos;
    std::string tok;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      tok += '"';
      ++p;
      while (*p != '\0') {
        int32_t len = gen_mbchar_length(p);
        if (len > 1) {
          tok.append(p, static_cast<size_t>(len));
          p += len;
          continue;
        }
        if (*p == '"') {
          tok += '"';
          ++p;
          break;
        }
        // Both characters are copied, so an escaped quote does not end the string and an escaped $
        // does not start a macro.
        if (*p == '\\') {
          tok += *p++;
          if (*p != '\0') tok += *p++;
          continue;
        }
        if (*p == '$' && p[1] == '{') {
          const char* close = std::strchr(p + 2, '}');
          if (close == nullptr) {
            tok += *p++;
            continue;
          }
          std::string name(p + 2, static_cast<size_t>(close - p - 2));
          // An undefined name in braces is reported and put in bare, while $name without braces
          // stays as written and is not reported.
          if (!expandMacro(&tok, name, true, true)) tok += name;
          p = close + 1;
          continue;
        }
        if (*p == '$' && ut_is_ident_start(static_cast<unsigned char>(p[1]))) {
          const char* e = ut_scan_ident(p + 1);
          std::string name(p + 1, static_cast<size_t>(e - p - 1));
          if (!expandMacro(&tok, name, true, false)) tok.append(p, static_cast<size_t>(e - p));
          p = e;
          continue;
        }
        tok += *p++;
      }
    } else if (c == '$' && p[1] == '{') {
      const char* close = std::strchr(p + 2, '}');
      if (close == nullptr) {
        tok = "$";
        ++p;
      } else {
        std::string name(p + 2, static_cast<size_t>(close - p - 2));
        // Set before the expansion is pushed, so that reading resumes behind the brace once the
        // new source is used up.
        s->pos = static_cast<uint64_t>(close + 1 - base);
        // On success the expansion is the newest source: its first token is
        // the answer.
        if (expandMacro(nullptr, name, false, true)) continue;
        return storeToken(name);
      }
    } else if (wordMode_ && (is_alnum(c) || c == '_')) {
      while (is_alnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '/') ++p;
      tok.assign(base + s->pos, static_cast<size_t>(p - (base + s->pos)));
    } else if (!wordMode_ && ut_is_ident_start(c)) {
      p = ut_scan_ident(p);
      tok.assign(base + s->pos, static_cast<size_t>(p - (base + s->pos)));
    } else if (!wordMode_ && is_digit(c)) {
      // A base prefix without a digit ("0x") reads as no number: its digit
      // alone is the token, so the lexer moves on.
      const char* e = ut_scan_number(p);
      p = e != p ? e : p + 1;
      tok.assign(base + s->pos, static_cast<size_t>(p - (base + s->pos)));
    } else {
      char n = p[1];
      // Doubled &, |, + and - and the listed signs followed by = form one token. Other pairs come
      // apart: <= is read as < and then =.
      bool two = (c == '&' && n == '&') || (c == '|' && n == '|') || (c == '+' && n == '+') ||
                 (c == '-' && n == '-') ||
                 (n == '=' && std::strchr("&+-|%*/^", static_cast<char>(c)) != nullptr);
      tok.assign(p, two ? 2 : 1);
      p += two ? 2 : 1;
    }
    s->pos = static_cast<uint64_t>(p - base);
    return storeToken(tok);
  }
}

// Looks no further than the current line, so tokens already returned stay valid.
bool UTFileLexer::atEndOfLine() {
  bool saved = peek_;
  peek_ = true;
  bool more = hasToken();
  peek_ = saved;
  return !more;
}

// Compares raw characters, not whole tokens: accept("in") also takes the start of include. Macros
// are not expanded.
bool UTFileLexer::accept(const char* text) {
  if (text == nullptr || !hasToken()) return false;
  Source* s = current();
  uint64_t n = std::strlen(text);
  if (std::strncmp(s->text.c_str() + s->pos, text, n) != 0) return false;
  s->pos += n;
  return true;
}

// Decodes the newest token in place and returns the same storage, so it must be called before
// another token is taken. Older tokens and ones without an opening quote give null.
char* UTFileLexer::unquote(const char* token) {
  if (token == nullptr || token != lastToken_ || *token != '"') return nullptr;
  char* t = const_cast<char*>(token);  // our own storage
  return ut_unescape(t, t);
}

// The result lives in location_ and is overwritten by the next call, which is why vreport copies
// it.
const char* UTFileLexer::location() {
  if (!files_.empty()) {
    const FileRecord* r = files_.back();
    location_ = format_text("\"%s\", line %d", r->path.c_str(), r->line);
  } else if (topSet_ && sources_.empty()) {
    location_ = format_text("\"%s\", At end of source", topLevel_.c_str());
  } else {
    location_.clear();
  }
  return location_.c_str();
}

void UTFileLexer::vreport(bool isError, const char* format, va_list args) {
  std::string text = vformat_text(format, args);
  std::string where = location();
  if (fatalErrors_) {
    gen_message("%s: %s: %s", where.c_str(), isError ? "error" : "warning", text.c_str());
    // A fatal error leaves through the exit hook; should the hook return, the caller carries on as
    // after an ordinary error.
    if (isError) gen_call_exit_hook(1);
    return;
  }
  if (isError)
    gen_error("%s: error: %s", where.c_str(), text.c_str());
  else
    gen_warning("%s: warning: %s", where.c_str(), text.c_str());
}

void UTFileLexer::error(const char* format, ...) {
  errorSeen_ = true;
  va_list ap;
  va_start(ap, format);
  vreport(true, format, ap);
  va_end(ap);
}

void UTFileLexer::warning(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vreport(false, format, ap);
  va_end(ap);
}

// Also drops macro texts not yet read, so the next token comes from a new line.
void UTFileLexer::discardLine() {
  while (!sources_.empty()) popSource();
}

bool UTFileLexer::atEnd() { return !hasToken(); }

// The switch must fall between lines, because the rest of a started line would suddenly be read
// under the other rules.
bool UTFileLexer::enterRawMode() {
  if (rawMode_) {
    error("Already in raw mode");
    return false;
  }
  if (!atEndOfLine()) {
    error("Must be at eol to switch to raw mode");
    return false;
  }
  rawMode_ = true;
  return true;
}

bool UTFileLexer::leaveRawMode() {
  if (!rawMode_) {
    error("Not in raw mode");
    return false;
  }
  rawMode_ = false;
  return true;
}

// Points into the source's own text, without expanding macros and with any comment included. Use
// it before more is read, as the source's record is used again.
const char* UTFileLexer::peekRest() {
  if (!hasToken()) return nullptr;
  Source* s = current();
  return s->text.c_str() + s->pos;
}

// Takes the rest of the top source alone; inside a macro's text that is not the rest of the line.
const char* UTFileLexer::takeRest() {
  if (!hasToken()) return nullptr;
  Source* s = current();
  std::string rest = s->text.substr(s->pos);
  s->pos = s->text.size();
  return storeToken(rest);
}

// Stops in front of text and does not consume it: for a b  = 1 and = the result is a b, and
// reading goes on at the =. Null means text is not in this source, and nothing is then consumed.
// If text stands right at the start, the result is empty, not null.
const char* UTFileLexer::readUntil(const char* text) {
  if (text == nullptr || !hasToken()) return nullptr;
  Source* s = current();
  const char* start = s->text.c_str() + s->pos;
  const char* hit = std::strstr(start, text);
  if (hit == nullptr) return nullptr;
  const char* end = hit;
  while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
  std::string tok(start, static_cast<size_t>(end - start));
  s->pos = static_cast<uint64_t>(hit - s->text.c_str());
  return storeToken(tok);
}

const char* UTFileLexer::readUntilUnless(const char* text, const char* prefix) {
  if (startsWith(prefix)) return nullptr;
  return readUntil(text);
}

bool UTFileLexer::startsWith(const char* text) {
  if (text == nullptr || !hasToken()) return false;
  Source* s = current();
  return std::strncmp(s->text.c_str() + s->pos, text, std::strlen(text)) == 0;
}

// a is tried first, so when one is the beginning of the other the longer must come first: with +
// before +=, only the + is taken.
int32_t UTFileLexer::acceptEither(const char* a, const char* b) {
  if (accept(a)) return 1;
  if (accept(b)) return 2;
  return 0;
}

// Null stands both for the stop text, which stays unread, and for the end of the input; atEnd
// tells them apart.
const char* UTFileLexer::nextTokenUnless(const char* text) {
  return startsWith(text) ? nullptr : nextToken();
}

const char* UTFileLexer::nextTokenUnlessEither(const char* a, const char* b) {
  return startsWith(a) || startsWith(b) ? nullptr : nextToken();
}

const char* UTFileLexer::nextTokenUnlessChar(const char* chars) {
  if (chars != nullptr && hasToken()) {
    char c = current()->text[current()->pos];
    // strchr also finds the terminator of chars, so a zero character has to be excluded first.
    if (c != '\0' && std::strchr(chars, c) != nullptr) return nullptr;
  }
  return nextToken();
}

// Compares a whole token, after macro expansion, unlike accept. The token is consumed even when it
// does not match.
bool UTFileLexer::expect(const char* text) {
  const char* tok = nextToken();
  if (tok != nullptr && text != nullptr && std::strcmp(tok, text) == 0) return true;
  error("expected \"%s\", got \"%s\"", text != nullptr ? text : "", tok != nullptr ? tok : "");
  return false;
}

// Reads no size suffix. The 0 returned after an error looks like a real 0; only the reported error
// tells them apart.
uint64_t UTFileLexer::expectNumber() {
  const char* tok = nextToken();
  if (tok != nullptr && is_digit(static_cast<unsigned char>(tok[0])))
    return ut_parse_number(tok, nullptr);
  error("expected a number, got \"%s\"", tok != nullptr ? tok : "");
  return 0;
}
