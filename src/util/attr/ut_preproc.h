// The directive lines of attribute files: conditional sections, includes,
// macro definitions and messages.
#pragma once
#include <cstdint>

#include "util/attr/ut_expr.h"
#include "util/attr/ut_file_parser.h"
#include "util/containers/ut_string.h"

// The lexer's view of its preprocessor.
class ut_simple_preprocessor_interface {
 public:
  virtual ~ut_simple_preprocessor_interface() = default;
  virtual void defineMacro(const char* name, const char* value) = 0;
  virtual bool handleDirective(const char* line) = 0;
  virtual bool isSkipping() = 0;
  virtual bool includeRequested() = 0;
  virtual bool includeManyRequested() = 0;
  virtual const char* includeFileName() = 0;
  virtual const char* lookupMacro(const char* name, bool report) = 0;
  virtual const char* lookupMacroString(const UTString& name, bool report) = 0;
  virtual UTMacroTable* macroTable() = 0;
};

// Allocates and constructs the preprocessor a lexer owns.
ut_simple_preprocessor_interface* ut_new_simple_preprocessor(char directiveChar,
                                                             UTMacroTable* parentMacros,
                                                             const UTParserHooks* hooks);

class simple_preprocessor : public ut_simple_preprocessor_interface,
                            public ut_simple_integer_evaluator_client_interface {
 public:
  // Depth of nested path-macro values before the expansion gives up.
  static constexpr int32_t kMaxPathMacroDepth = 32;
  // Length an include name may grow to through its path macros.
  static constexpr uint64_t kMaxPathLength = uint64_t{1} << 20;
  // Macro references one include name may expand in all, nested ones
  // included: values that name other macros several times would otherwise
  // multiply the work level by level.
  static constexpr int32_t kMaxPathExpansions = 10000;

  simple_preprocessor(char directiveChar, UTMacroTable* parentMacros, const UTParserHooks* hooks);
  simple_preprocessor(const simple_preprocessor&) = delete;
  simple_preprocessor& operator=(const simple_preprocessor&) = delete;
  ~simple_preprocessor() override;

  void defineMacro(const char* name, const char* value) override;
  bool handleDirective(const char* line) override;
  bool isSkipping() override;
  bool includeRequested() override { return includeRequested_; }
  bool includeManyRequested() override { return includeManyRequested_; }
  const char* includeFileName() override { return includeFileName_; }
  const char* lookupMacro(const char* name, bool report) override;
  const char* lookupMacroString(const UTString& name, bool report) override;
  UTMacroTable* macroTable() override { return ownMacros_; }

  const char* getMacroValue(const char* name, bool quiet) override;
  uint64_t evaluateFunction(const char* name, int32_t argc, const char** argv, bool quiet) override;

  // Takes a heap text, returns one.
  char* expandPathMacros(char* text);

 private:
  struct Conditional {
    bool condition = false;
    bool active = false;
    bool taken = false;
    bool elseSeen = false;
    Conditional* enclosing = nullptr;
    UTString directive;
  };

  void setConditional(Conditional* c, bool value);
  void openConditional(bool value, const char* line);
  bool enclosingActive(const Conditional* c) const;
  char* expandPathMacrosAt(char* text, int32_t depth, bool* tooDeep);
  int32_t pathExpansionsLeft_ = 0;  // of the include name being expanded
  bool stringFunction(const char* name, int32_t argc, const char** argv, bool quiet,
                      uint64_t* result);

  char directiveChar_;
  bool includeRequested_ = false;
  bool includeManyRequested_ = false;
  char* includeFileName_ = nullptr;
  Conditional* conditionals_ = nullptr;
  ut_simple_integer_evaluator* evaluator_;
  const UTParserHooks* hooks_;
  UTMacroTable* ownMacros_;
  UTMacroTable* parentMacros_;
};
