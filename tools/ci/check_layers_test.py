#!/usr/bin/env python3
"""The layer check on scratch trees: a planted upward include and a planted
use of another library's test helper fail with file, line and both
libraries; includes down the order, inside the engine group and of shared
test helpers pass."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")


class ScratchTree:
    def __init__(self):
        self._dir = tempfile.TemporaryDirectory()
        self.root = self._dir.name

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def check(self):
        p = subprocess.run([sys.executable, CHECKER, self.root], capture_output=True, text=True)
        return p.returncode, p.stdout

    def close(self):
        self._dir.cleanup()


class LayerCheck(unittest.TestCase):
    def setUp(self):
        self.tree = ScratchTree()
        t = self.tree
        t.write("src/base/memory/indgen.h", "#pragma once\n")
        t.write("src/util/ut_list.h", '#pragma once\n#include "base/memory/indgen.h"\n')
        t.write("src/elf/genelf.h", '#pragma once\n#include "base/memory/indgen.h"\n')
        t.write("src/services/proxy.h", '#include "stp/stp.h"\n#include "util/ut_list.h"\n')
        t.write("src/stp/stp.h", "#pragma once\n")
        # The engine's libraries include each other both ways.
        t.write("src/demux/core.cpp", '#include "arch/ops.h"\n#include "services/proxy.h"\n')
        t.write("src/arch/ops.h", '#include "demux/core.h"\n#include <vector>\n')
        t.write("src/main.cpp", '#include "demux/core.h"\n')
        t.write("tests/support/message_log.h", '#include "base/memory/indgen.h"\n')
        t.write("tests/base/own_helper.h", "#pragma once\n")
        t.write("tests/base/a_test.cpp", '#include "base/own_helper.h"\n')
        t.write("tests/util/b_test.cpp",
                '#include "support/message_log.h"\n#include "elf/genelf.h"\n'
                '#include "local_helper.h"\n')

    def tearDown(self):
        self.tree.close()

    def test_clean_tree_passes(self):
        self.assertEqual(self.tree.check(), (0, ""))

    def test_upward_include_fails_with_file_line_and_both_libraries(self):
        self.tree.write("src/base/files/genpath.cpp",
                        '// paths\n#include "base/memory/indgen.h"\n#include "util/ut_list.h"\n')
        code, out = self.tree.check()
        self.assertEqual(code, 1)
        self.assertEqual(out, 'src/base/files/genpath.cpp:3: base includes "util/ut_list.h" of '
                              'util, which stands above base in the library order\n')

    def test_below_the_engine_no_library_includes_it(self):
        self.tree.write("src/services/factory.cpp", '\n\n#include "demux/core.h"\n')
        code, out = self.tree.check()
        self.assertEqual(code, 1)
        self.assertIn("src/services/factory.cpp:3: services includes \"demux/core.h\" of demux",
                      out)

    def test_another_librarys_test_helper_fails(self):
        self.tree.write("tests/util/c_test.cpp", '#include "base/own_helper.h"\n')
        code, out = self.tree.check()
        self.assertEqual(code, 1)
        self.assertEqual(out, 'tests/util/c_test.cpp:1: a test of util includes '
                              '"base/own_helper.h", a test helper of base; shared helpers go in '
                              'tests/support/\n')

    def test_relative_includes_are_held_to_the_same_order(self):
        self.tree.write("src/base/files/gendir.cpp", '#include "../../util/ut_list.h"\n')
        self.tree.write("tests/util/d_test.cpp", '\n#include "../base/own_helper.h"\n')
        # A relative include inside the same library's tests passes.
        self.tree.write("tests/base/probes/p.cpp", '#include "../own_helper.h"\n')
        code, out = self.tree.check()
        self.assertEqual(code, 1)
        self.assertEqual(out, 'src/base/files/gendir.cpp:1: base includes "../../util/ut_list.h" '
                              'of util, which stands above base in the library order\n'
                              'tests/util/d_test.cpp:2: a test of util includes '
                              '"../base/own_helper.h", a test helper of base; shared helpers go '
                              'in tests/support/\n')

    def test_a_library_outside_the_order_is_named(self):
        self.tree.write("src/extra/thing.cpp", "\n")
        code, out = self.tree.check()
        self.assertEqual(code, 1)
        self.assertIn("src/extra/: library extra is not in the library order", out)


if __name__ == "__main__":
    unittest.main()
