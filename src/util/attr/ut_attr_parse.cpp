// The root of an attribute tree: its macro table, options and the parser
// that reads statements from the file lexer into the tree.
#include <cstring>
#include <string>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genconv.h"
#include "base/strings/genstr.h"
#include "util/attr/ut_attr.h"
#include "util/attr/ut_attr_dirs.h"
#include "util/attr/ut_attr_private.h"

namespace {

// Digits are accepted, so a name may begin with one. Bytes above 127 stay positive as unsigned
// char, match no range, and make statement() treat the token as an operator.
bool is_word_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// Allocates the parser part that the methods below depend on; on a node where parser_ is null they
// do nothing or return null or false. hooks may be null, because parseFileInto tests it before
// use.
UTAttrNode::UTAttrNode(const char* label, UTParserHooks* hooks, bool ownsHooks) {
  initNode(nullptr);
  flags_ |= UT_NODE_ROOT;
  parser_ = new ParserPart;
  parser_->label = label != nullptr ? label : "";
  parser_->macros = UTMacroTable::create();
  parser_->hooks = hooks;
  parser_->ownsHooks = ownsHooks;
  UTMacroTable* m = parser_->macros;
  const char* zenta = ut_attr_dirs::install_dir(4);
  m->define("_ZENTA_DIR", zenta);
  m->define("__ZENTA_DIR__", zenta);
  m->define("__ZENTA_DEFAULTS_DIR__", ut_attr_dirs::site_defaults_dir(4));
  m->define("__ZENTA_TARGET_DIR__", ut_attr_dirs::target_dir());
  m->define("__TOOLS_DIR__", ut_attr_dirs::install_dir(2));
  m->define("__TARGET_DIR__", ut_attr_dirs::target_dir());
  m->define("__TOOLS_DEFAULTS_DIR__", ut_attr_dirs::site_defaults_dir(2));
  m->define("__ZENTA_HOST__", ut_attr_dirs::host_platform_dir());
  if (ut_attr_dirs::running_from_source_tree()) m->define("__ZENTA_WIN32_DEV_HOST__", "1");
}

// When on, value() stores an unquoted token as a string before it tries lists, booleans or
// numbers, so a = 10 gives the string 10.
void UTAttrNode::setRawValues(bool on) {
  if (parser_ != nullptr) parser_->rawValues = on;
}
// When on, number() reads 4K as 4096 and 2M as 2097152.
void UTAttrNode::setSizeSuffixes(bool on) {
  if (parser_ != nullptr) parser_->sizeSuffixes = on;
}
// When on, a list whose first item is unquoted is read as 32-bit integers; when off, list() takes
// quoted strings only.
void UTAttrNode::setIntegerLists(bool on) {
  if (parser_ != nullptr) parser_->integerLists = on;
}
// When on, parseFileInto copies the lexer's preprocessor macros into this root's table, which is
// also handed to the lexer of the next file.
void UTAttrNode::setImportMacros(bool on) {
  if (parser_ != nullptr) parser_->importMacros = on;
}

// openFailed is rewritten by every parseFileInto call that gets as far as opening the file, while
// errorSeen stays set after a parse error. A file refused by the include filter changes neither.
bool UTAttrNode::hadErrors() const {
  return parser_ != nullptr && (parser_->openFailed || parser_->errorSeen);
}

// The list stays owned by the root and accumulates over successive parses.
UTStringList* UTAttrNode::includedFiles() {
  return parser_ != nullptr ? &parser_->included : nullptr;
}

UTMacroTable* UTAttrNode::macroTable() { return parser_ != nullptr ? parser_->macros : nullptr; }

const char* UTAttrNode::label() const {
  return parser_ != nullptr ? parser_->label.c_str() : nullptr;
}

void UTAttrNode::defineMacro(const char* name, const char* value) {
  if (parser_ != nullptr) parser_->macros->define(name, value);
}

// Splits at the first '=', so A=b=c defines A as b=c, and A= defines it as an empty string. Text
// without '=' is defined with a null value instead.
void UTAttrNode::defineMacroAssignment(const char* text) {
  if (parser_ == nullptr || text == nullptr) return;
  const char* eq = std::strchr(text, '=');
  if (eq == nullptr) {
    parser_->macros->define(text, nullptr);
    return;
  }
  // The name is passed with its length because it ends at '=' and not at a terminator.
  parser_->macros->define(text, static_cast<int32_t>(eq - text), eq + 1);
}

void UTAttrNode::defineMacroInt(const char* name, int32_t value) {
  // The longest result, -2147483648, needs 12 bytes with its terminator.
  char buf[16];
  gen_snprintf(buf, sizeof buf, "%d", value);
  defineMacro(name, buf);
}

// Covers the node's own attributes, not those of its children. An attribute that is not a string
// becomes a macro with a null value, like a bare name in defineMacroAssignment.
void UTAttrNode::defineMacrosFromAttrs(UTAttrNode* node) {
  if (parser_ == nullptr || node == nullptr) return;
  for (UTAttr* a = node->firstAttr(); a != nullptr; a = node->nextAttr(a))
    parser_->macros->define(a->name, a->kind == UT_ATTR_STR ? a->value.str : nullptr);
}

void UTAttrNode::importMacros(UTAttrNode* otherRoot) {
  if (parser_ == nullptr || otherRoot == nullptr || otherRoot->parser_ == nullptr) return;
  parser_->macros->importAll(otherRoot->parser_->macros);
}

const char* UTAttrNode::lookupMacro(const char* name, bool report) {
  const char* v = parser_ != nullptr ? parser_->macros->lookup(name) : nullptr;
  if (v == nullptr && report) gen_error("macro not defined(%s) ...", name != nullptr ? name : "");
  return v;
}

// ------------------------------------------------------------ parser

class UTAttrNode::Parser {
 public:
  // Levels of nodes below the root a file may build; the writer and the
  // copying operations recurse once per level.
  static constexpr int32_t kMaxNesting = 1000;

  // root must have a parser part, since part_ is dereferenced without a test; parseFileInto checks
  // this first. No pointer taken here is owned.
  Parser(UTAttrNode* root, UTFileLexer* lexer, UTAttrNode* into)
      : root_(root), part_(root->parser_), lx_(lexer), into_(into) {}

  bool run() {
    const bool intoWasOpen = (into_->flags_ & UT_NODE_OPEN_BLOCK) != 0;
    block_ = cur_ = into_;
    for (;;) {
      // Must be sampled before nextToken() moves the lexer on. A new line drops any path built
      // with "." and returns to the enclosing block: after a . b = 1, the next line's c = 2 lands
      // in block_, not in a.
      const bool newLine = lx_->atEndOfLine();
      const char* tok = lx_->nextToken();
      if (tok == nullptr) break;
      if (newLine) cur_ = block_;
      if (!statement(tok)) return report();
    }
    // A block still open at end of input is an error, unless into_ was already marked open before
    // this parse began.
    if ((block_->flags_ & UT_NODE_OPEN_BLOCK) != 0 && !intoWasOpen) {
      message_ = "expected '}'";
      return report();
    }
    return true;
  }

 private:
  bool fail(const char* message) {
    message_ = message;
    return false;
  }

  // The location is where the lexer stopped, which may be past the start of the faulty statement.
  // Nodes and attributes stored before the error stay in the tree.
  bool report() {
    gen_error("%s: parse error: %s", lx_->location(), message_.c_str());
    part_->errorSeen = true;
    return false;
  }

  // Handles one name and operator pair per call, so a . b = 1 takes two: the first moves cur_ to
  // a, the second sets b there. A statement that starts with an operator leaves name empty.
  bool statement(const char* first) {
    std::string tok = first;
    if (tok == ";") return true;
    std::string name, op;
    unsigned char c0 = static_cast<unsigned char>(tok[0]);
    if (is_word_start(c0) || c0 == '"') {
      if (c0 == '"') {
        const char* text = lx_->unquote(first);
        name = text != nullptr ? text : "";
      } else {
        name = tok;
      }
      // The operator must share the line with its name, so a block's '{' cannot stand on the line
      // below it.
      if (lx_->atEndOfLine()) return fail("unexpected end of line");
      const char* o = lx_->nextToken();
      if (o == nullptr) return fail("unexpected end of line");
      op = o;
    } else {
      if (tok.empty()) return fail("");
      op = tok;
    }
    if (op == "=") return value(name, false);
    if (op == "+=") return value(name, true);
    // Tested before a child is created. depth_of counts the node itself, so the root is 1 and a
    // node at 1000 gets no further child.
    if ((op == "." || op == "{") && depth_of(cur_) >= kMaxNesting)
      return fail("nodes nest too deeply");
    if (op == ".") {
      cur_ = cur_->getOrAddChild(name.c_str());
      return true;
    }
    if (op == "{") {
      UTAttrNode* child = cur_->getOrAddChild(name.c_str());
      child->flags_ |= UT_NODE_OPEN_BLOCK;
      cur_ = block_ = child;
      return true;
    }
    if (op == "}") {
      if (block_ == root_) return fail("unexpected '}'");
      block_->flags_ &= static_cast<uint8_t>(~UT_NODE_OPEN_BLOCK);
      // Climbs past nodes entered with ".", which carry no open flag. In x { a . b { } }, closing
      // b skips a and returns to x. Running off the top falls back to the root.
      UTAttrNode* n = block_->parent_;
      while (n != nullptr && (n->flags_ & UT_NODE_OPEN_BLOCK) == 0) n = n->parent_;
      block_ = cur_ = n != nullptr ? n : root_;
      return true;
    }
    message_ = "unknown operator sequence \"";
    message_ += op.substr(0, 2);
    message_ += "\" ";
    return false;
  }

  // Reads a number token: false without digits.
  bool number(const char* tok, bool negative, bool* wide, int32_t* v32, int64_t* v64) {
    char* e32 = nullptr;
    char* e64 = nullptr;
    // The token is converted at both widths and wide is set when the results differ. With suffixes
    // on, 4096M wraps to 0 in 32 bits but is 4294967296 in 64, so it is wide. The comparison uses
    // the magnitude; negation comes afterwards, in unsigned arithmetic to avoid signed overflow.
    uint32_t u32 = gen_strtoul(tok, &e32, 0);
    uint64_t u64 = gen_strtoull(tok, &e64, 0);
    if (e64 == tok) return false;
    if (part_->sizeSuffixes) {
      if (*e64 == 'K' || *e64 == 'k') {
        u32 *= 1024u;
        u64 *= 1024u;
      } else if (*e64 == 'M' || *e64 == 'm') {
        u32 *= 1048576u;
        u64 *= 1048576u;
      }
    }
    *wide = static_cast<uint64_t>(u32) != u64;
    *v32 = static_cast<int32_t>(negative ? 0u - u32 : u32);
    *v64 = static_cast<int64_t>(negative ? 0u - u64 : u64);
    return true;
  }

  static int32_t depth_of(const UTAttrNode* n) {
    int32_t d = 0;
    // Stops at kMaxNesting + 1, which bounds the walk when the target node already lies deep in a
    // tree.
    for (; n != nullptr && d <= kMaxNesting; n = n->parent_) ++d;
    return d;
  }

  static bool starts_ci(const char* s, const char* prefix) {
    return gen_strncasecmp(s, prefix, static_cast<int64_t>(std::strlen(prefix))) == 0;
  }

  // The order of tests matters: quoted text, raw mode, list, boolean word, then number. A quoted
  // "yes" therefore stays a string.
  bool value(const std::string& name, bool append) {
    const char* tok = lx_->nextToken();
    if (tok == nullptr) return fail("empty attribute value");
    if (name.empty()) return fail("empty attribute name");
    const char* n = name.c_str();
    if (tok[0] == '"') {
      const char* text = lx_->unquote(tok);
      std::string s = text != nullptr ? text : "";
      // Both arms of the conditional must have type void, hence the cast on the setter.
      append ? cur_->appendString(n, s.c_str()) : (void)cur_->setString(n, s.c_str());
      return true;
    }
    if (part_->rawValues) {
      std::string s = tok;
      append ? cur_->appendString(n, s.c_str()) : (void)cur_->setString(n, s.c_str());
      return true;
    }
    if (std::strcmp(tok, "{") == 0) return list(name, append);
    int32_t boolean = -1;
    // Apart from "false", these words match as prefixes, so none is stored as 0 and yesterday as
    // 1. Quote such a word to keep it as text.
    if (gen_strcasecmp(tok, "false") == 0 || starts_ci(tok, "no") || starts_ci(tok, "off"))
      boolean = 0;
    else if (starts_ci(tok, "on") || starts_ci(tok, "true") || starts_ci(tok, "yes"))
      boolean = 1;
    if (boolean >= 0) {
      append ? cur_->addInt32(n, boolean) : (void)cur_->setInt32(n, boolean);
      return true;
    }
    bool negative = false;
    // The sign arrives as a token of its own and must be followed by the number on the same line.
    // Boolean words were tested earlier, so "- yes" fails as a number.
    if (std::strcmp(tok, "-") == 0) {
      if (lx_->atEndOfLine()) return fail("unexpected end of line");
      tok = lx_->nextToken();
      if (tok == nullptr) return fail("unexpected end of line");
      negative = true;
    }
    bool wide;
    int32_t v32;
    int64_t v64;
    if (!number(tok, negative, &wide, &v32, &v64)) return fail("");
    if (wide)
      append ? cur_->addInt64(n, v64) : (void)cur_->setInt64(n, v64);
    else
      append ? cur_->addInt32(n, v32) : (void)cur_->setInt32(n, v32);
    return true;
  }

  // Called with the opening '{' already consumed. Items are stored as they are read, so those
  // before an error remain. An empty list is rejected, because '}' is neither a number nor a
  // quoted string.
  bool list(const std::string& name, bool append) {
    const char* n = name.c_str();
    if (lx_->atEndOfLine()) return fail("unexpected end of line");
    const char* tok = lx_->nextToken();
    if (tok == nullptr) return fail("unexpected end of line");
    // The first item fixes the type for the whole list; mixing integers and strings fails at the
    // first item that differs.
    const bool ints = part_->integerLists && tok[0] != '"';
    for (int32_t index = 0;; ++index) {
      if (ints) {
        bool negative = false;
        if (std::strcmp(tok, "-") == 0) {
          negative = true;
          tok = lx_->nextToken();
        }
        char* end = nullptr;
        // A null token after '-' is let through to the test below, which reports it.
        uint32_t v = tok != nullptr ? gen_strtoul(tok, &end, 0) : 0;
        if (tok == nullptr || end == tok)
          return fail(index == 0 ? "expected an integer or string" : "expected an integer");
        int32_t value = static_cast<int32_t>(negative ? 0u - v : v);
        // With '=', the first item replaces the old value and the rest append: x = { 1, 2 } sets
        // 1, then appends 2. With '+=', both are appended.
        if (index == 0 && !append)
          cur_->setInt32List(n, value);
        else
          cur_->appendInt32List(n, value);
      } else {
        if (tok[0] != '"') return fail("expected a string");
        const char* text = lx_->unquote(tok);
        std::string s = text != nullptr ? text : "";
        if (index == 0 && !append)
          cur_->setStringList(n, s.c_str());
        else
          cur_->appendStringList(n, s.c_str());
      }
      // A comma promises another item on the same line, so a trailing comma before '}' is an
      // error.
      if (lx_->accept(",")) {
        if (lx_->atEndOfLine()) return fail("unexpected end of line");
        tok = lx_->nextToken();
        if (tok == nullptr) return fail("unexpected end of line");
        continue;
      }
      tok = lx_->nextToken();
      if (tok == nullptr || std::strcmp(tok, "}") != 0) return fail("expected '}'");
      return true;
    }
  }

  UTAttrNode* root_;
  ParserPart* part_;
  UTFileLexer* lx_;
  UTAttrNode* into_;
  // Innermost open block; cur_ returns to it on each new line.
  UTAttrNode* block_ = nullptr;
  // Node that the next statement applies to, at or below block_.
  UTAttrNode* cur_ = nullptr;
  // Set by whichever step fails and printed by report().
  std::string message_;
};

bool UTAttrNode::parseFile(const char* path) { return parseFileInto(path, this); }

bool UTAttrNode::parseFileInto(const char* path, UTAttrNode* node) {
  if (parser_ == nullptr || node == nullptr || path == nullptr) return false;
  // A file refused by the filter counts as success and leaves the tree untouched.
  if (parser_->hooks != nullptr && !parser_->hooks->callIncludeFilter(nullptr, path, 0))
    return true;
  UTFileLexer* lexer = new UTFileLexer(false, true, parser_->macros, parser_->hooks);
  parser_->lexer = lexer;
  bool ok = lexer->openFile(path);
  parser_->openFailed = !ok;
  if (ok) {
    Parser p(this, lexer, node);
    ok = p.run();
    // Runs whatever the parse returned, so files included before an error are still recorded.
    parser_->included.appendAll(lexer->includedFiles());
    if (parser_->importMacros) parser_->macros->importAll(lexer->preprocessorMacros());
  }
  // Cleared before the delete so that parser_ does not keep a dangling pointer.
  parser_->lexer = nullptr;
  delete lexer;
  return ok;
}
