#!/usr/bin/env python3
"""Sorts one test program's files into unity groups that are safe to compile
as one unit.

usage: unity_groups.py MAX_FILES FILE...
prints: GROUP FILE   (one line per file; GROUP is a number, or "alone")

Two files share a group only when neither can change what the other means:
  - no name declared at namespace scope in one (helpers in an unnamed
    namespace, statics, types, constants, aliases) is declared in the other
    or used there unqualified, so no call silently picks the other file's
    overload and nothing is defined twice;
  - no macro one defines appears in the other;
  - both have the same file-scope using-directives.
The reading is deliberately coarse: anything it cannot tell apart counts as
a clash, which only costs a separate unit. Files are placed greedily, in
name order, so that the groups stay the same from one run to the next while
the files do not change.
"""
import re
import sys

KEYWORDS = {
    "alignas", "alignof", "asm", "auto", "bool", "break", "case", "catch", "char", "char8_t",
    "char16_t", "char32_t", "class", "concept", "const", "consteval", "constexpr", "constinit",
    "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default",
    "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern",
    "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable",
    "namespace", "new", "noexcept", "nullptr", "operator", "private", "protected", "public",
    "register", "reinterpret_cast", "requires", "return", "short", "signed", "sizeof",
    "static", "static_assert", "static_cast", "struct", "switch", "template", "this",
    "thread_local", "throw", "true", "try", "typedef", "typeid", "typename", "union",
    "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "final",
    "override",
}
# Macros that define tests: their classes are already unique per program.
TEST_MACROS = {
    "TEST", "TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P", "TYPED_TEST_SUITE",
    "TYPED_TEST_SUITE_P", "REGISTER_TYPED_TEST_SUITE_P", "INSTANTIATE_TEST_SUITE_P",
    "INSTANTIATE_TYPED_TEST_SUITE_P", "GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST",
    "static_assert",
}

SPECIFIERS = {"static", "const", "constexpr", "constinit", "inline", "typedef", "extern",
              "thread_local", "volatile", "[[", "]]"}

TOKEN = re.compile(
    r'(?P<ws>\s+)|(?P<id>[A-Za-z_]\w*)|(?P<num>\.?\d[\w.\']*)'
    r'|(?P<op>::|->|[{}()\[\];=<>,.*&:~!?+\-/%^|#])|(?P<other>.)',
    re.S)


def strip(text):
    """Comments, string and character literals removed; preprocessor lines
    returned apart."""
    out = []
    directives = []
    i = 0
    n = len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == '#':
            j = i
            while True:
                k = text.find('\n', j)
                if k == -1:
                    k = n
                if k > 0 and text[k - 1] == '\\':
                    j = k + 1
                    continue
                break
            directives.append(re.sub(r'/\*.*?\*/|//.*', '', text[i:k], flags=re.S))
            out.append(' ')
            i = k
            continue
        if c == '/' and text.startswith('//', i):
            k = text.find('\n', i)
            i = n if k == -1 else k
            continue
        if c == '/' and text.startswith('/*', i):
            k = text.find('*/', i + 2)
            i = n if k == -1 else k + 2
            out.append(' ')
            continue
        if c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(')' + m.group(1) + '"', i + m.end())
                i = n if end == -1 else end + len(m.group(1)) + 2
                out.append(' "" ')
                continue
        if c in '"\'':
            if c == "'" and i > 0 and text[i - 1].isalnum():
                out.append(' ')  # digit separator
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            i = j + 1
            out.append(' "" ')
            continue
        if c == '\n':
            line_start = True
        elif not c.isspace():
            line_start = False
        out.append(c)
        i += 1
    return ''.join(out), directives


def tokens(code):
    for m in TOKEN.finditer(code):
        if m.lastgroup != 'ws':
            yield m.group()


def read(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        code, directives = strip(f.read())
    toks = list(tokens(code))

    macros = set()
    for d in directives:
        m = re.match(r'#\s*define\s+(\w+)', d)
        if m:
            macros.add(m.group(1))

    # Identifiers used without a qualifier or member access.
    used = set()
    for i, t in enumerate(toks):
        if (t[0].isalpha() or t[0] == '_') and t not in KEYWORDS:
            if i == 0 or toks[i - 1] not in ('.', '->', '::'):
                used.add(t)

    # Names declared at namespace scope: the last identifier before the
    # first '(' '=' '{' ';' '[' ':' of each declaration, outside template
    # argument lists; a type's name after class/struct/union/enum.
    declared = set()
    usings = set()
    scopes = []  # True for a namespace brace
    stmt = []
    in_enum = False  # directly in an unscoped enumeration at namespace scope
    i = 0
    while i < len(toks):
        t = toks[i]
        at_ns = all(scopes)
        if in_enum and toks[i - 1] in ('{', ',') and (t[0].isalpha() or t[0] == '_'):
            declared.add(t)  # its enumerators are namespace-scope names
        if t == '{':
            is_ns = at_ns and len(stmt) >= 1 and stmt[0] == 'namespace'
            if at_ns and not is_ns:
                declared.update(declaration_names(stmt))
            in_enum = at_ns and 'enum' in stmt and 'class' not in stmt and 'struct' not in stmt
            scopes.append(is_ns)
            stmt = []
        elif t == '}':
            in_enum = False
            if scopes:
                scopes.pop()
            stmt = []
        elif t == ';':
            if at_ns:
                if stmt[:2] == ['using', 'namespace']:
                    usings.add(''.join(stmt[2:]))
                else:
                    declared.update(declaration_names(stmt))
            stmt = []
        elif at_ns:
            stmt.append(t)
        i += 1
    return declared, used, macros, frozenset(usings)


def declaration_names(stmt):
    if not stmt:
        return set()
    if stmt[0] in TEST_MACROS:
        return set()
    names = set()
    depth = 0
    angle = 0
    prev = None
    last = None
    qualified = False
    j = 0
    # Skip leading template headers.
    while j < len(stmt) and stmt[j] == 'template':
        j += 1
        if j < len(stmt) and stmt[j] == '<':
            a = 0
            while j < len(stmt):
                if stmt[j] == '<':
                    a += 1
                elif stmt[j] == '>':
                    a -= 1
                    if a == 0:
                        j += 1
                        break
                j += 1
    body = stmt[j:]
    # A class head or forward declaration names the type only (not its
    # bases or an enumeration's underlying type).
    k = 0
    while k < len(body) and body[k] in SPECIFIERS:
        k += 1
    if k < len(body) and body[k] in ('class', 'struct', 'union', 'enum'):
        k += 1
        if k < len(body) and body[k] in ('class', 'struct'):
            k += 1
        while k < len(body) and body[k] in ('[', ']', 'alignas'):
            k += 1
        if k < len(body) and (body[k][0].isalpha() or body[k][0] == '_'):
            if k + 1 == len(body) or body[k + 1] in (':', 'final', '{'):
                return {body[k]}
            names.add(body[k])
        elif k < len(body) and body[k] == ':':
            return set()  # an unnamed enumeration
    if len(body) >= 3 and body[0] in ('using', 'namespace') and body[2] == '=':
        return {body[1]}
    for t in body:
        if t == '<' and depth == 0:
            angle += 1
        elif t == '>' and depth == 0 and angle:
            angle -= 1
        elif angle == 0 and t in ('(', '=', '{', '[', ':', ','):
            if prev and (prev[0].isalpha() or prev[0] == '_') and prev not in KEYWORDS \
                    and not qualified:
                names.add(prev)
            if t in ('(', '='):
                break
        if (t[0].isalpha() or t[0] == '_'):
            # A member defined outside its class ("Type::name") belongs to
            # the class, whose own name is what could clash.
            qualified = last == '::'
            prev = t
        elif t not in ('::', '*', '&', '~'):
            prev = None if t not in ('<', '>') else prev
        last = t
    else:
        if prev and prev not in KEYWORDS and not qualified:
            names.add(prev)
    if 'operator' in body:
        names.add('operator')
    return names


def clash(a, b):
    da, ua, ma, sa = a
    db, ub, mb, sb = b
    if sa != sb:
        return True
    if da & (db | ub) or db & ua:
        return True
    if ma & (ub | db | mb) or mb & (ua | da):
        return True
    return False


def group(limit, files):
    """[(label, file)] in name order; label is a group number or "alone"."""
    files = sorted(files)
    info = {f: read(f) for f in files}
    groups = []
    for f in files:
        for g in groups:
            if len(g) < limit and not any(clash(info[f], info[o]) for o in g):
                g.append(f)
                break
        else:
            groups.append([f])
    out = []
    for n, g in enumerate(groups):
        for f in g:
            out.append((str(n) if len(g) > 1 else 'alone', f))
    return out


def main():
    for label, f in group(int(sys.argv[1]), sys.argv[2:]):
        print('%s %s' % (label, f))


if __name__ == '__main__':
    main()
