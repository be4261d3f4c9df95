// What the attribute parser and its preprocessor share: the table of text
// macros, the client's hooks, the text scanners of the format and the file
// lexer that reads a file and its includes line by line and hands out tokens.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "util/containers/ut_list.h"
#include "util/containers/ut_splay.h"
#include "util/containers/ut_strbuf.h"
#include "util/containers/ut_string.h"

class ut_simple_preprocessor_interface;

// Named text macros. A name may be present without a value (defined empty
// of meaning): lookups treat that as undefined.
class UTMacroTable {
 public:
  using Map = SplayMap<UTString, UTString, SplayLessUTString>;

  UTMacroTable() = default;
  UTMacroTable(const UTMacroTable&) = delete;
  UTMacroTable& operator=(const UTMacroTable&) = delete;

  static UTMacroTable* create();
  static void destroy(UTMacroTable* table);

  void define(const char* name, const char* value);
  void define(const UTString& name, const UTString& value);
  void define(const char* name, int32_t nameLength, const char* value);
  void undefine(const char* name);
  void undefine(const UTString& name);
  void undefine(const char* name, int32_t nameLength);
  const char* lookup(const char* name);
  const char* lookup(const UTString& name);
  const char* lookup(const char* name, int32_t nameLength);
  bool contains(const char* name);  // present, with or without a value
  void importAll(UTMacroTable* other);
  uint64_t size() const { return map_.size(); }
  Map& map() { return map_; }

 private:
  Map map_;
};

// Callbacks a client of the parser may supply; every one may be null.
struct UTParserHooks {
  using DestroyFn = void (*)(void* user);
  using VarExistsFn = bool (*)(void* user, const char* name);
  using VarValueFn = const char* (*)(void* user, const char* name);
  using EvalCommandFn = char* (*)(void* user, const char* command);
  using IncludeFilterFn = bool (*)(void* user, const char* from, const char* path, int32_t depth);
  using OpenFileFn = FILE* (*)(void* user, const char* path, const char* mode);
  using DumpNodeFn = void (*)(void* user, FILE* stream, const char* prefix, bool dotted);

  UTParserHooks() = default;
  UTParserHooks(void* userData, DestroyFn destroy, VarExistsFn varExists, VarValueFn varValue,
                EvalCommandFn evalCommand, IncludeFilterFn includeFilter, OpenFileFn openFile,
                DumpNodeFn dumpNode);
  UTParserHooks(const UTParserHooks&) = delete;
  UTParserHooks& operator=(const UTParserHooks&) = delete;
  ~UTParserHooks();

  bool callVarExists(const char* name) const;
  const char* callVarValue(const char* name) const;
  char* callEvalCommand(const char* command) const;  // caller frees
  bool callIncludeFilter(const char* from, const char* path, int32_t depth) const;
  FILE* callOpenFile(const char* path, const char* mode) const;
  void callDumpNode(FILE* stream, const char* prefix, bool dotted) const;

  void* userData = nullptr;
  DestroyFn destroy = nullptr;
  VarExistsFn varExists = nullptr;
  VarValueFn varValue = nullptr;
  EvalCommandFn evalCommand = nullptr;
  IncludeFilterFn includeFilter = nullptr;
  OpenFileFn openFile = nullptr;
  DumpNodeFn dumpNode = nullptr;
};

// The hooks' answers, with the defaults when there is no record.
bool ut_hooks_var_exists(const UTParserHooks* hooks, const char* name);
const char* ut_hooks_var_value(const UTParserHooks* hooks, const char* name);
char* ut_hooks_eval_command(const UTParserHooks* hooks, const char* command);
bool ut_hooks_include_filter(const UTParserHooks* hooks, const char* from, const char* path,
                             int32_t depth);
FILE* ut_hooks_open_file(const UTParserHooks* hooks, const char* path, const char* mode);

// --- text scanners of the format ("past" is the position after the scan) ---
const char* ut_skip_blanks(const char* text);
const char* ut_trim_end(const char* text);
const char* ut_find_comment(const char* text);
bool ut_is_word_char(int c);
const char* ut_scan_word(const char* text);
char* ut_copy_word(const char* text, const char** end);
bool ut_is_ident_start(int c);
const char* ut_scan_ident(const char* text);
char* ut_copy_ident(const char* text, const char** end);
char ut_escape_letter(int c);
bool ut_is_quote(int c);
const char* ut_scan_quoted(const char* text);
char* ut_copy_quoted(const char* text, const char** end);
// Decodes a quoted string's text (with or without its quotes: a leading
// quote is skipped and the value ends at the closing one) into dst, which may
// be src itself. Returns dst.
char* ut_unescape(char* dst, const char* src);
char* ut_quote(const char* text);  // new text, quotes included
const char* ut_scan_number(const char* text);
uint64_t ut_parse_number(const char* text, const char** end);
const char* ut_scan_hex(const char* text);
uint64_t ut_parse_hex(const char* text, const char** end);
const char* ut_scan_sized(const char* text);
uint64_t ut_parse_sized(const char* text, const char** end);

// The directory part of a path (gen_dirname), or empty without one.
std::string ut_path_dir(const char* path);
// name against dir (gen_path_resolve): name itself when absolute or dir empty.
std::string ut_path_resolve(const std::string& dir, const char* name);

// Reads a file and every file it includes, hands directive lines to its
// preprocessor, expands macro references and delivers tokens.
class UTFileLexer {
 public:
  UTFileLexer(bool fatalErrors, bool wordMode, UTMacroTable* parentMacros,
              const UTParserHooks* hooks);
  UTFileLexer(const UTFileLexer&) = delete;
  UTFileLexer& operator=(const UTFileLexer&) = delete;
  ~UTFileLexer();

  bool openFile(const char* path);
  const char* nextToken();
  bool atEndOfLine();
  bool accept(const char* text);
  char* unquote(const char* token);
  const char* location();
  UTStringList* includedFiles() { return &openedFiles_; }
  UTMacroTable* preprocessorMacros();
  void error(const char* format, ...);
  void warning(const char* format, ...);
  bool errorSeen() const { return errorSeen_; }

  void discardLine();
  bool atEnd();
  int32_t depth() const { return static_cast<int32_t>(files_.size()); }
  bool enterRawMode();
  bool leaveRawMode();
  const char* peekRest();
  const char* takeRest();
  const char* readUntil(const char* text);
  const char* readUntilUnless(const char* text, const char* prefix);
  bool startsWith(const char* text);
  int32_t acceptEither(const char* a, const char* b);
  const char* nextTokenUnless(const char* text);
  const char* nextTokenUnlessEither(const char* a, const char* b);
  const char* nextTokenUnlessChar(const char* chars);
  bool expect(const char* text);
  uint64_t expectNumber();

  // Deepest nesting of open files before an include is refused.
  static constexpr int32_t kMaxIncludeDepth = 64;
  // Macro expansion of one line: nesting, and the text all its expansions
  // may add (each counted at least kExpansionCost bytes), before the input
  // is ended.
  static constexpr int32_t kMaxMacroDepth = 100;
  static constexpr uint64_t kMaxExpansionBytes = uint64_t{4} << 20;
  static constexpr uint64_t kExpansionCost = 64;

 private:
  struct FileRecord {
    std::string path;
    UTStringList* pending = nullptr;  // include-many only
    std::string dir;
    bool hasDir = false;
    FILE* stream = nullptr;
    int32_t line = 0;
    int32_t nextLine = 1;
  };
  struct Source {
    bool keyed = false;
    std::string key;
    std::string text;
    uint64_t pos = 0;
  };

  FileRecord* openInclude(const char* path, bool quiet);
  int32_t readLine(FileRecord* record);
  bool nextLine();
  FileRecord* nextFile();
  void popFile();
  bool hasToken();
  bool expandMacro(std::string* target, const std::string& name, bool intoTarget, bool report);
  void expandValueInto(std::string* target, const char* value);
  Source* pushSource(bool keyed, const std::string& key, const char* text);
  void popSource();
  Source* current() { return sources_.empty() ? nullptr : sources_.back(); }
  const char* storeToken(const std::string& token);
  void resetTokens(uint64_t lineLength);
  void defineDir(const FileRecord* record);
  void reportOpenFailure(const char* what, const char* path, int err);
  void vreport(bool isError, const char* format, va_list args);

  bool fatalErrors_;
  bool wordMode_;
  bool rawMode_ = false;
  bool peek_ = false;
  bool errorSeen_ = false;
  bool ended_ = false;
  bool tooMuch_ = false;        // an expansion limit was hit
  uint64_t expandedBytes_ = 0;  // by the expansions of the current line
  bool topSet_ = false;
  std::string topLevel_;
  std::string location_;
  UTStringList openedFiles_;
  std::vector<FileRecord*> files_;  // newest last
  std::vector<Source*> sources_;    // newest last
  std::vector<Source*> freeSources_;
  std::string line_;  // the current logical line
  // Every token of the current line; blocks never move, so a token's text
  // stays valid until the next line is read.
  std::vector<std::unique_ptr<char[]>> tokenBlocks_;
  uint64_t blockSize_ = 0;
  uint64_t blockUsed_ = 0;
  const char* lastToken_ = nullptr;
  ut_simple_preprocessor_interface* preprocessor_;
  const UTParserHooks* hooks_;
};
