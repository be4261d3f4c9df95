#!/usr/bin/env python3
"""The unity grouping on scratch test files: files that could change each
other's meaning in one unit (a helper of the same name, even with another
signature; a name one declares and the other calls; a macro; an unscoped
enumerator; different using-directives) are kept apart; files that cannot
are grouped, up to the size limit, the same way on every run."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import unity_groups  # noqa: E402

PLAIN = """#include <gtest/gtest.h>
namespace {
int %(name)s(int v) { return v + 1; }
}  // namespace
TEST(%(suite)s, Adds) { EXPECT_EQ(%(name)s(1), 2); }
"""


class Grouping(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.addCleanup(self._dir.cleanup)

    def write(self, name, text):
        path = os.path.join(self._dir.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def groups(self, limit, *paths):
        return {os.path.basename(path): label
                for label, path in unity_groups.group(limit, list(paths))}

    def assertApart(self, a_text, b_text):
        a = self.write("a_test.cpp", a_text)
        b = self.write("b_test.cpp", b_text)
        self.assertEqual(self.groups(8, a, b), {"a_test.cpp": "alone", "b_test.cpp": "alone"})

    def assertTogether(self, a_text, b_text):
        a = self.write("a_test.cpp", a_text)
        b = self.write("b_test.cpp", b_text)
        self.assertEqual(self.groups(8, a, b), {"a_test.cpp": "0", "b_test.cpp": "0"})

    def test_unrelated_helpers_share_a_unit(self):
        self.assertTogether(PLAIN % {"name": "plus", "suite": "A"},
                            PLAIN % {"name": "succ", "suite": "B"})

    def test_kept_apart(self):
        cases = {
            "same helper name":
                (PLAIN % {"name": "step", "suite": "A"}, PLAIN % {"name": "step", "suite": "B"}),
            "same name, another signature (a call could pick the other)":
                ("namespace { int at(int v) { return v; } }\n",
                 "namespace { int at(long v) { return int(v); } }\n"),
            "a helper the other calls unqualified":
                ("namespace { int open(const char*) { return 3; } }\n",
                 "#include <fcntl.h>\nint f() { return open(\"x\", 0); }\n"),
            "a constant":
                ("namespace { const char* const kProbe = \"a\"; }\n",
                 "namespace { constexpr const char* kProbe = \"b\"; }\n"),
            "a type and a base clause":
                ("namespace { struct Case { int a; }; }\n",
                 "namespace { struct Case : Base { int b; }; }\n"),
            "an enumerator of an unnamed enumeration":
                ("namespace { enum : int { kMark = 1, kOther }; }\n",
                 "int g() { return kOther; }\n"),
            "a type alias":
                ("namespace { using Bytes = int; }\n", "namespace { using Bytes = long; }\n"),
            "a macro the other file uses":
                ("#define CHECK_ROW(x) EXPECT_TRUE(x)\n", "void h() { int CHECK_ROW = 0; (void)CHECK_ROW; }\n"),
            "different using-directives":
                ("using namespace sttest;\nint a() { return 1; }\n", "int b() { return 2; }\n"),
        }
        for what, (a, b) in cases.items():
            with self.subTest(what):
                self.assertApart(a, b)

    def test_not_a_clash(self):
        cases = {
            "member functions of different classes":
                ("struct A { void run(); };\nvoid A::run() {}\n",
                 "struct B { void run(); };\nvoid B::run() {}\n"),
            "a fixture's base and an enumeration's underlying type":
                ("class ATest : public ::testing::Test {};\nenum : int32_t { kA };\n",
                 "class BTest : public ::testing::Test {};\nenum class E : int32_t { kB };\n"),
            "the same using-directive":
                ("using namespace sttest;\nint a() { return 1; }\n",
                 "using namespace sttest;\nint b() { return 2; }\n"),
            "names in comments and strings":
                ("namespace { int helper() { return 1; } }\n",
                 "// helper() is elsewhere\nconst char* s = \"helper\";\n"),
            "member access of the same name":
                ("namespace { int size(int v) { return v; } }\n",
                 "#include <string>\nunsigned long n(const std::string& s) { return s.size(); }\n"),
        }
        for what, (a, b) in cases.items():
            with self.subTest(what):
                self.assertTogether(a, b)

    def test_groups_are_capped_and_stable(self):
        paths = [self.write("t%d_test.cpp" % i, PLAIN % {"name": "f%d" % i, "suite": "S%d" % i})
                 for i in range(5)]
        first = self.groups(2, *reversed(paths))
        self.assertEqual(first, {"t0_test.cpp": "0", "t1_test.cpp": "0", "t2_test.cpp": "1",
                                 "t3_test.cpp": "1", "t4_test.cpp": "alone"})
        self.assertEqual(self.groups(2, *paths), first)


if __name__ == "__main__":
    unittest.main()
