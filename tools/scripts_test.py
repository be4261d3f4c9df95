#!/usr/bin/env python3
"""The commands the README gives and the tools a user runs, on bad input:
each refuses it with one clear line (no traceback, nothing started), and
build.sh and count_instructions.sh do the build steps their arguments and
the build tree ask for. cmake and valgrind are stand-ins that log their
arguments, so that no build is made; stgen and stp_peer are the ones of
BUILD_DIR.

    scripts_test.py BUILD_DIR
"""
import json
import os
import pty
import select
import shutil
import stat
import struct
import subprocess
import sys
import signal
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import tool_test_args  # noqa: E402
SOURCE = os.path.dirname(HERE)
BUILD = None


def run(argv, env=None, cwd=None):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=env, cwd=cwd, stdin=subprocess.DEVNULL, timeout=60)


def on_a_terminal(argv, env, cwd=None, both=True):
    """Runs ARGV with a pseudo-terminal as its standard error, and as its
    standard output too when BOTH (else that is read apart). Returns the
    status, what the terminal showed and the standard output read apart."""
    master, slave = pty.openpty()
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stderr=slave,
                         stdout=slave if both else subprocess.PIPE, env=env, cwd=cwd)
    os.close(slave)
    shown = b""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if not select.select([master], [], [], 1)[0]:
            continue
        try:
            data = os.read(master, 4096)
        except OSError:  # every end of the terminal is closed
            break
        if not data:
            break
        shown += data
    os.close(master)
    out = p.stdout.read().decode() if p.stdout else ""
    if p.stdout:
        p.stdout.close()
    status = p.wait(timeout=60)
    return status, shown.decode().replace("\r\n", "\n"), out


def write_program(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def build_script_tree(tmp):
    """A copy of build.sh in TMP/tree beside a built program that says what
    it was asked; the tree's path."""
    tree = os.path.join(tmp, "tree")
    os.makedirs(tree)
    shutil.copy(os.path.join(SOURCE, "build.sh"), tree)
    write_program(os.path.join(tree, "build", "release", "vantrel"),
                  '#!/bin/sh\necho "vantrel $*"\n')
    return tree


# A stand-in that appends its arguments to $LOG, one call a line, and fails
# a build when $FAIL_BUILD is set. A build on a terminal shows a progress
# line, as Ninja does.
STAND_IN = """#!/bin/sh
echo "$(basename "$0") $*" >>"$LOG"
case " $* " in
  *" --build "*)
    echo "building: the compiler's lines"
    if [ -t 1 ]; then echo "[1/1] the build's progress on a terminal"; fi
    [ -z "${FAIL_BUILD:-}" ] || exit 1 ;;
esac
exit 0
"""


class StandIns:
    """A directory of stand-in programs put first on the PATH."""

    def __init__(self, root, names):
        self.bin = os.path.join(root, "bin")
        self.log = os.path.join(root, "calls.log")
        for name in names:
            write_program(os.path.join(self.bin, name), STAND_IN)

    def env(self, **extra):
        env = dict(os.environ)
        env["PATH"] = self.bin + os.pathsep + env["PATH"]
        env["LOG"] = self.log
        env.update(extra)
        return env

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()


def one_line(test, text):
    test.assertEqual(len(text.splitlines()), 1, text)
    test.assertNotIn("Traceback", text)


class BuildScript(unittest.TestCase):
    def test_without_a_command_it_prints_the_usage_before_any_package_check(self):
        with tempfile.TemporaryDirectory() as tmp:
            # No cmake, ninja or compiler on the PATH: the usage comes first.
            shell = os.path.join(tmp, "bin")
            os.makedirs(shell)
            for tool in ("bash", "dirname", "cat", "id"):
                os.symlink(shutil.which(tool), os.path.join(shell, tool))
            env = dict(os.environ, PATH=shell)
            # An unknown command is named before the usage; run's help and
            # the words it refuses need no package and no configure either.
            nothing = ("build.sh: run %s: the program runs only with -replay DIR "
                       "(or the service router's options)\n")
            for argv, status, first in (
                    ([], 2, ""), (["nonsense"], 2, "build.sh: unknown command 'nonsense'\n"),
                    (["--help"], 0, ""), (["run", "--help"], 0, ""), (["run", "-h"], 0, ""),
                    (["run", "--outt", "o"], 2, "build.sh: unknown option '--outt' of run\n"),
                    (["run", "-replya", "DIR"], 2, nothing % "-replya DIR"),
                    (["run", "-dest_dir", "OUT"], 2, nothing % "-dest_dir OUT"),
                    (["run", "replay", "DIR"], 2, nothing % "replay DIR")):
                r = run([os.path.join(shell, "bash"), os.path.join(SOURCE, "build.sh")] + argv,
                        env=env)
                self.assertEqual(r.returncode, status, argv)
                self.assertTrue((r.stdout + r.stderr).startswith(
                    first + "usage: ./build.sh COMMAND\n"), r.stdout + r.stderr)
                self.assertNotIn("missing packages", r.stderr)

    def test_run_passes_the_bundled_runs_options_on_and_the_rest_to_the_program(self):
        with tempfile.TemporaryDirectory() as tmp:
            # A copy of the script beside stand-ins of what it starts.
            tree = build_script_tree(tmp)
            stand_ins = StandIns(tmp, ["cmake"])
            # The interpreter says what it was asked to run.
            write_program(os.path.join(stand_ins.bin, "python3"), '#!/bin/sh\necho "python3 $*"\n')
            bundled = "python3 tools/run_bundled.py build/release"
            both = ("--scenario tools/scenarios/bundled.json "
                    "--scenario tools/scenarios/bundled_aarch64.json")
            for argv, started in (
                    ([], "%s %s" % (bundled, both)),
                    (["--out", "o"], "%s %s --out o" % (bundled, both)),
                    (["--work", "w", "--out=o"], "%s %s --work w --out=o" % (bundled, both)),
                    (["--scenario", "s.json"], bundled + " --scenario s.json"),
                    (["-replay", "r", "-dest_dir", "d"], "vantrel -replay r -dest_dir d"),
                    # The program reads -replay in any case, and warns of a
                    # word it does not know.
                    (["-dest_dir", "d", "-REPLAY", "r", "-x"], "vantrel -dest_dir d -REPLAY r -x"),
                    (["-connect_servicerouter", "h"], "vantrel -connect_servicerouter h"),
                    (["-sr_connect_servicerouter_port", "1"],
                     "vantrel -sr_connect_servicerouter_port 1")):
                r = run([os.path.join(tree, "build.sh"), "run"] + argv, env=stand_ins.env())
                self.assertEqual(r.returncode, 0, r.stderr)
                # The build's own lines go to its log only.
                self.assertEqual(r.stdout.splitlines()[1:], [started], argv)
                self.assertTrue(r.stdout.startswith("building "), r.stdout)
            with open(os.path.join(tree, "build", "release", "build.log")) as f:
                self.assertIn("building: the compiler's lines", f.read())

            # Its help, a mistyped option of its own and words with which the
            # program would do nothing (a typo of -replay) are the script's
            # to answer: nothing is configured or built, the program not run.
            for argv, status, expected in (
                    (["--help"], 0, ""), (["-h"], 0, ""),
                    (["--outt", "o"], 2, "build.sh: unknown option '--outt' of run\n"),
                    (["-replya", "r"], 2, "build.sh: run -replya r: the program runs only "
                                          "with -replay DIR (or the service router's options)\n"),
                    (["--out", "o", "--help"], None, None)):
                before = len(stand_ins.calls())
                r = run([os.path.join(tree, "build.sh"), "run"] + argv, env=stand_ins.env())
                if status is None:
                    # After one of the bundled run's options the rest is its.
                    self.assertIn("run_bundled.py", r.stdout, argv)
                    continue
                self.assertEqual(r.returncode, status, argv)
                shown = r.stdout if status == 0 else r.stderr
                self.assertTrue(shown.startswith(expected + "usage: ./build.sh COMMAND\n"), shown)
                self.assertEqual(stand_ins.calls()[before:], [], argv)
                started = [l for l in r.stdout.splitlines() if l.startswith(("vantrel", "python3"))]
                self.assertEqual(started, [], argv)

            # A failed build shows its log and ends there.
            r = run([os.path.join(tree, "build.sh"), "run"], env=stand_ins.env(FAIL_BUILD="1"))
            self.assertEqual(r.returncode, 1)
            self.assertIn("building: the compiler's lines\n", r.stdout)
            self.assertNotIn("python3", r.stdout)
            self.assertIn("the build failed", r.stderr)

    def test_run_on_a_terminal_shows_the_build_there(self):
        with tempfile.TemporaryDirectory() as tmp:
            tree = build_script_tree(tmp)
            stand_ins = StandIns(tmp, ["cmake"])
            # The build writes onto the terminal itself (which Ninja's
            # progress line needs), then the program runs.
            status, shown, _ = on_a_terminal([os.path.join(tree, "build.sh"), "run", "-replay", "x"],
                                             stand_ins.env())
            self.assertEqual(status, 0, shown)
            self.assertEqual(shown, "building vantrel in build/release\n"
                                    "building: the compiler's lines\n"
                                    "[1/1] the build's progress on a terminal\n"
                                    "vantrel -replay x\n")
            # A failed build ends there, its output shown as it came.
            status, shown, _ = on_a_terminal([os.path.join(tree, "build.sh"), "run", "-replay", "x"],
                                             stand_ins.env(FAIL_BUILD="1"))
            self.assertEqual(status, 1, shown)
            self.assertTrue(shown.endswith("[1/1] the build's progress on a terminal\n"
                                           "the build failed (its output above)\n"), shown)


class BundledRunEdges(unittest.TestCase):
    """./build.sh run on the real run_bundled.py, with a stand-in build (its
    cmake, and programs in build/release): a scenario that is not there, one
    the generator refuses, and Ctrl-C while the scenario is generated, each
    end in one line."""

    def tree(self, tmp, stgen):
        tree = os.path.join(tmp, "tree")
        os.makedirs(tree)
        shutil.copy(os.path.join(SOURCE, "build.sh"), tree)
        os.symlink(HERE, os.path.join(tree, "tools"))
        release = os.path.join(tree, "build", "release")
        for rel in ("vantrel", "tools/scenario_recorder"):
            write_program(os.path.join(release, rel), "#!/bin/sh\nexit 0\n")
        write_program(os.path.join(release, "tools", "stgen"), stgen)
        return tree

    def test_a_scenario_that_is_not_there(self):
        with tempfile.TemporaryDirectory() as tmp:
            tree = self.tree(tmp, "#!/bin/sh\nexit 1\n")
            stand_ins = StandIns(tmp, ["cmake"])
            r = run([os.path.join(tree, "build.sh"), "run", "--scenario", "nosuch.json"],
                    env=stand_ins.env(), cwd=tmp)
            self.assertEqual(r.returncode, 2)
            self.assertTrue(r.stdout.startswith("building "), r.stdout)
            self.assertEqual(r.stderr, "run_bundled: cannot read the scenario nosuch.json: "
                                       "No such file or directory\n")

    def test_a_scenario_the_generator_refuses_leaves_nothing_behind(self):
        with tempfile.TemporaryDirectory() as tmp:
            tree = self.tree(tmp, "#!/bin/sh\nexit 1\n")
            scratch = os.path.join(tmp, "scratch")
            os.makedirs(scratch)
            stand_ins = StandIns(tmp, ["cmake"])
            path = os.path.join(tmp, "empty.json")
            with open(path, "w") as f:
                f.write("{}\n")
            r = run([os.path.join(tree, "build.sh"), "run", "--scenario", path],
                    env=stand_ins.env(TMPDIR=scratch), cwd=tmp)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertEqual(r.stderr, "run_bundled: the generator refused the scenario: "
                                       "gen_demux_scenario: %s: missing key 'elfClass'\n" % path)
            self.assertEqual(os.listdir(scratch), [])

    def test_the_generator_names_the_key_a_scenario_lacks(self):
        stgen = os.path.join(BUILD, "tools", "stgen")
        for label, text, batch, err in (
                ("no ELF class", "{}", False, ": missing key 'elfClass'"),
                ("an address space without its id",
                 '{"elfClass": 64, "addressSpaces": [{"name": "app"}]}', False,
                 ": missing key 'aid'"),
                ("the second of a batch", '[{"elfClass": 32}, {"bigEndian": true}]', True,
                 " (scenario 1): missing key 'elfClass'"),
                ("not an object", "[]", False, " is not a JSON object")):
            with self.subTest(label), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "scenario.json")
                with open(path, "w") as f:
                    f.write(text)
                r = run([sys.executable, os.path.join(HERE, "gen_demux_scenario.py")] +
                        (["--batch"] if batch else []) +
                        [path, os.path.join(tmp, "out"), "--stgen", stgen])
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (1, "", "gen_demux_scenario: %s%s\n" % (path, err)))

    def test_a_failing_run_says_so_and_names_every_directory_it_keeps(self):
        with tempfile.TemporaryDirectory() as tmp:
            build = os.path.join(tmp, "build")
            # The recorder fails without a word; the replay says why.
            write_program(os.path.join(build, "tools", "scenario_recorder"),
                          "#!/bin/sh\nexit 255\n")
            write_program(os.path.join(build, "vantrel"),
                          "#!/bin/sh\necho 'vantrel: fatal: No kernel ELF file.'\nexit 255\n")
            os.symlink(os.path.join(BUILD, "tools", "stgen"), os.path.join(build, "tools", "stgen"))
            scratch = os.path.join(tmp, "scratch")
            os.makedirs(scratch)
            r = run([sys.executable, os.path.join(HERE, "run_bundled.py"), build, "--scenario",
                     os.path.join(HERE, "scenarios", "bundled.json")],
                    env=dict(os.environ, TMPDIR=scratch))
            self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
            self.assertIn("   the recorded run failed (status 255) without a message; the replay "
                          "below shows why\n== replaying", r.stdout)
            self.assertIn("   vantrel: fatal: No kernel ELF file.\n", r.stdout)
            lines = r.stderr.splitlines()
            self.assertEqual(lines[0], "run_bundled: the replay failed (status 255)")
            kept = sorted(os.path.join(scratch, d) for d in os.listdir(scratch))
            named = sorted(l.rsplit(": ", 1)[1] for l in lines[1:])
            self.assertEqual(named, kept, r.stderr)
            self.assertEqual(len(kept), 2, r.stderr)
            self.assertTrue(all(l.startswith(("run_bundled: the work directory is kept: ",
                                              "run_bundled: the output directory is kept: "))
                                for l in lines[1:]), r.stderr)

    def test_ctrl_c_removes_the_temporary_directories_unless_work_names_one(self):
        for work in (False, True):
            with self.subTest(work=work), tempfile.TemporaryDirectory() as tmp:
                # stgen says it has started, then waits to be interrupted.
                started = os.path.join(tmp, "started")
                tree = self.tree(tmp, "#!/bin/sh\ntouch %s\nexec sleep 60\n" % started)
                scratch = os.path.join(tmp, "scratch")
                os.makedirs(scratch)
                stand_ins = StandIns(tmp, ["cmake"])
                argv = [os.path.join(tree, "build.sh"), "run"]
                kept = os.path.join(tmp, "work")
                if work:
                    argv += ["--work", kept]
                # As a terminal's Ctrl-C: SIGINT to the whole process group.
                p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, stdin=subprocess.DEVNULL,
                                     env=stand_ins.env(TMPDIR=scratch), start_new_session=True)
                for _ in range(600):
                    if os.path.exists(started) or p.poll() is not None:
                        break
                    time.sleep(0.05)
                self.assertTrue(os.path.exists(started))
                os.killpg(p.pid, signal.SIGINT)
                out, err = p.communicate(timeout=60)
                self.assertEqual(p.returncode, 130, out + err)
                self.assertNotIn("Traceback", out + err)
                if work:
                    self.assertEqual(err, "run_bundled: interrupted; the work directory is "
                                          "kept: %s\n" % kept)
                    self.assertTrue(os.path.isdir(os.path.join(kept, "bundled")))
                else:
                    self.assertEqual(err, "run_bundled: interrupted\n")
                self.assertEqual(os.listdir(scratch), [])


def unwritable_directories(tmp):
    """Directories the tools cannot write into, as (label, path, cause):
    under a regular file (which fails for root too) and, but for root, a
    read-only one."""
    f = os.path.join(tmp, "file")
    with open(f, "w") as out:
        out.write("x")
    cases = [("a file", f, "Not a directory"),
             ("under a file", os.path.join(f, "sub"), "Not a directory")]
    if os.geteuid() != 0:
        ro = os.path.join(tmp, "read-only")
        os.mkdir(ro, 0o555)
        cases.append(("read-only", ro, "Permission denied"))
    return cases


def entries(tmp):
    """What a run left in TMP, every level."""
    return sorted(os.path.relpath(os.path.join(d, n), tmp)
                  for d, dirs, files in os.walk(tmp) for n in dirs + files)


class DirectoryEdges(unittest.TestCase):
    """--out and --work naming a directory the tool cannot write into: one
    line naming it and the cause, status 2, nothing made (the other
    directory named, the temporary work directory); a stand-in build, so
    nothing is run."""

    def check(self, tool, build, cases):
        for label, args, named, cause in cases:
            with self.subTest(tool=tool, case=label):
                scratch = os.path.join(build, "..", "scratch")
                os.makedirs(scratch, exist_ok=True)
                before = entries(os.path.dirname(build))
                r = run([sys.executable, os.path.join(HERE, tool + ".py"), build] + args,
                        env=dict(os.environ, TMPDIR=scratch))
                self.assertEqual((r.returncode, r.stdout), (2, ""), r.stderr)
                self.assertEqual(r.stderr, "%s: cannot write into %s: %s\n"
                                 % (tool, named, cause))
                self.assertEqual(entries(os.path.dirname(build)), before)

    def build(self, tmp, programs):
        build = os.path.join(tmp, "build")
        for rel in programs:
            write_program(os.path.join(build, rel), "#!/bin/sh\nexit 1\n")
        return build

    def test_run_bundled(self):
        with tempfile.TemporaryDirectory() as tmp:
            build = self.build(tmp, ("vantrel", "tools/scenario_recorder", "tools/stgen"))
            new = os.path.join(tmp, "new", "dir")
            both = ["--scenario", os.path.join(HERE, "scenarios", "bundled.json"),
                    "--scenario", os.path.join(HERE, "scenarios", "bundled_aarch64.json")]
            os.makedirs(os.path.join(tmp, "outs"))
            with open(os.path.join(tmp, "outs", "bundled_aarch64"), "w") as f:
                f.write("x")
            under = os.path.join(tmp, "file", "sub")
            cases = [("--out " + label, ["--out", path], path, cause)
                     for label, path, cause in unwritable_directories(tmp)]
            # The other one named is not left behind, made.
            cases += [("--work under a file, --out new", ["--out", new, "--work", under],
                       under, "Not a directory"),
                      ("--out under a file, --work new", ["--work", new, "--out", under],
                       under, "Not a directory")]
            # With two scenarios, one output directory under --out.
            cases.append(("--out's second", ["--out", os.path.join(tmp, "outs")] + both,
                          os.path.join(tmp, "outs", "bundled_aarch64"), "Not a directory"))
            self.check("run_bundled", build, cases)

    def test_run_service(self):
        with tempfile.TemporaryDirectory() as tmp:
            build = self.build(tmp, ("vantrel", "tools/stp_peer", "tools/stgen"))
            self.check("run_service", build,
                       [("--out " + label, ["--out", path], path, cause)
                        for label, path, cause in unwritable_directories(tmp)])


class ServiceRunEdges(unittest.TestCase):
    def test_a_build_without_the_peer_is_named_in_one_line(self):
        with tempfile.TemporaryDirectory() as build:
            for rel in ("vantrel", "tools/stgen"):
                write_program(os.path.join(build, rel), "#!/bin/sh\nexit 1\n")
            r = run([sys.executable, os.path.join(HERE, "run_service.py"), build])
            self.assertEqual((r.returncode, r.stdout), (1, ""))
            self.assertEqual(r.stderr, "run_service: %s/tools/stp_peer is not built (cmake --build "
                                       "%s --target stp_peer)\n" % (build, build))


class CountInstructions(unittest.TestCase):
    def test_help_prints_the_usage_and_builds_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            stand_ins = StandIns(tmp, ["cmake", "valgrind"])
            for argv, status, out, err in (
                    (["--help"], 0, "usage: tools/count_instructions.sh [BUILD_DIR]", ""),
                    (["-x"], 2, "", "count_instructions: unknown option '-x'\nusage: "),
                    (["a", "b"], 2, "", "count_instructions: one BUILD_DIR at most\nusage: ")):
                r = run([os.path.join(HERE, "count_instructions.sh")] + argv,
                        env=stand_ins.env())
                self.assertEqual(r.returncode, status, argv)
                self.assertTrue(r.stdout.startswith(out), r.stdout)
                self.assertEqual(len(r.stdout.splitlines()), 1 if out else 0, r.stdout)
                self.assertTrue(r.stderr.startswith(err), r.stderr)
                self.assertEqual(stand_ins.calls(), [])

    def test_a_build_without_the_benchmarks_is_configured_with_them(self):
        with tempfile.TemporaryDirectory() as tmp:
            stand_ins = StandIns(tmp, ["cmake", "valgrind"])
            build = os.path.join(tmp, "build")
            for cache, configure in (
                    (None, "-DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=ON"),
                    ("CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\nVANTREL_BENCH:BOOL=OFF\n",
                     "-DVANTREL_BENCH=ON"),
                    ("VANTREL_BENCH:BOOL=ON\n", None)):
                shutil.rmtree(build, ignore_errors=True)
                if os.path.exists(stand_ins.log):
                    os.unlink(stand_ins.log)
                if cache is not None:
                    os.makedirs(build)
                    with open(os.path.join(build, "CMakeCache.txt"), "w") as f:
                        f.write(cache)
                # The stand-in build fails, which ends the script there.
                r = run([os.path.join(HERE, "count_instructions.sh"), build],
                        env=stand_ins.env(FAIL_BUILD="1"))
                self.assertNotEqual(r.returncode, 0)
                calls = stand_ins.calls()
                configures = [c for c in calls if " --build " not in c]
                if configure is None:
                    self.assertEqual(configures, [])
                else:
                    self.assertEqual(len(configures), 1, calls)
                    self.assertTrue(configures[0].startswith("cmake -S %s -B %s" % (SOURCE, build)),
                                    configures[0])
                    self.assertTrue(configures[0].endswith(configure), configures[0])
                self.assertIn("bench_replay_bench", calls[-1])


    def test_on_a_terminal_the_build_and_each_step_are_shown(self):
        with tempfile.TemporaryDirectory() as tmp:
            # Stand-ins for the build, the generator and callgrind, which
            # counts a thousand instructions of anything.
            stand_ins = StandIns(tmp, ["cmake", "python3"])
            write_program(os.path.join(stand_ins.bin, "valgrind"), """#!/bin/sh
for a in "$@"; do case $a in --callgrind-out-file=*) out=${a#*=} ;; esac; done
echo "summary: 1000" >"$(echo "$out" | sed "s/%p/$$/")"
""")
            build = os.path.join(tmp, "build")
            write_program(os.path.join(build, "tools", "gen_replay_recording"),
                          '#!/bin/sh\n[ "$1" != image ] || echo "records 100 instructions 50"\n')
            write_program(os.path.join(build, "tools", "scenario_recorder"), "#!/bin/sh\n")
            with open(os.path.join(build, "CMakeCache.txt"), "w") as f:
                f.write("VANTREL_BENCH:BOOL=ON\n")
            work = os.path.join(tmp, "work")
            log = os.path.join(work, "offset", "cores2", "open", "vantrel_kernel_records.log")
            os.makedirs(os.path.dirname(log))
            with open(log, "w") as f:
                f.write("Core Switch 0 -> 1\n")
            argv = [os.path.join(HERE, "count_instructions.sh"), build]
            env = stand_ins.env(WORK_DIR=work)

            # Elsewhere than on a terminal, the table alone.
            plain = run(argv, env=env)
            self.assertEqual((plain.returncode, plain.stderr), (0, ""))
            self.assertEqual(len(plain.stdout.splitlines()), 12, plain.stdout)

            status, shown, table = on_a_terminal(argv, env, both=False)
            self.assertEqual((status, table), (0, plain.stdout), shown)
            # The build's own progress line, then a line per counted case.
            self.assertIn("count_instructions: building in %s\n" % build, shown)
            self.assertIn("\n[1/1] the build's progress on a terminal\n", shown)
            counted = [l[len("count_instructions: counting: "):] for l in shown.splitlines()
                       if l.startswith("count_instructions: counting: ")]
            self.assertEqual(counted, [
                "replay, log closed", "replay, log open", "2 cores record for record, log closed",
                "4 cores record for record, log closed",
                "2 cores, core 1 one tick later, log closed",
                "2 cores, core 1 one tick later, log open", "DTrace bench",
                "LZSS encode and decode, text", "LZSS encode and decode, random",
                "LZSS encode and decode, zeros"], shown)


class ToolHelp(unittest.TestCase):
    # The tools at the top of tools/ that a user or maintainer runs.
    TOOLS = ("count_instructions.sh", "fake_feeder.py", "fuzz.sh", "gen_demux_scenario.py",
             "gen_dnm_fixtures.py", "json_check.py", "output_digests.py", "read_profile.py",
             "read_trace_streams.py", "run_bundled.py", "run_bundled_test.py", "run_service.py",
             "run_service_test.py", "scripts_test.py")

    def test_help_prints_the_usage_and_does_nothing_else(self):
        for name in self.TOOLS:
            with self.subTest(name), tempfile.TemporaryDirectory() as cwd:
                shell = [] if name.endswith(".sh") else [sys.executable]
                r = run(shell + [os.path.join(HERE, name), "--help"], cwd=cwd)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertIn("usage:", r.stdout.lower())
                self.assertEqual(os.listdir(cwd), [])


class OutputDigests(unittest.TestCase):
    def test_a_build_lacking_a_groups_programs_is_named_in_one_line(self):
        with tempfile.TemporaryDirectory() as build:
            for rel in ("vantrel", "tools/scenario_recorder", "tools/stgen"):
                write_program(os.path.join(build, rel), "#!/bin/sh\nexit 1\n")
            tool = os.path.join(HERE, "output_digests.py")
            for groups, needs in (
                    ([], ["tools/gen_replay_recording (for bench bench_dtrace bench_cores2 bench_cores4)",
                          "tests/test_demux (for suite_a64 ", "a test build"]),
                    (["bench"], ["tools/gen_replay_recording (for bench)",
                                 "--target gen_replay_recording"]),
                    (["suite_ppc"], ["tests/test_demux (for suite_ppc)", "a test build"])):
                r = run([sys.executable, tool, build] + groups)
                self.assertEqual(r.returncode, 2)
                one_line(self, r.stderr)
                for text in needs:
                    self.assertIn(text, r.stderr)


class FuzzScript(unittest.TestCase):
    def test_bad_seconds_jobs_or_target_are_refused_before_building(self):
        with tempfile.TemporaryDirectory() as tmp:
            build = os.path.join(tmp, "fuzz")
            env = dict(os.environ, VANTREL_FUZZ_BUILD=build)
            for argv, text in ((["elf", "abc"], "SECONDS must be a positive whole number"),
                               (["elf", "0"], "SECONDS must be a positive whole number"),
                               (["elf", "-5"], "SECONDS must be a positive whole number"),
                               (["all", "10", "0"], "JOBS must be a positive whole number"),
                               (["all", "10", "two"], "JOBS must be a positive whole number"),
                               (["nosuch", "10"], "no target 'nosuch'"),
                               (["elf"], "usage:")):
                r = run(["sh", os.path.join(HERE, "fuzz.sh")] + argv, env=env)
                self.assertEqual(r.returncode, 2, argv)
                self.assertIn(text, r.stderr, argv)
                self.assertFalse(os.path.exists(build), argv)


class ReaderArguments(unittest.TestCase):
    def test_help_usage_and_missing_inputs(self):
        profile = os.path.join(HERE, "read_profile.py")
        streams = os.path.join(HERE, "read_trace_streams.py")
        missing = os.path.join(tempfile.gettempdir(), "vantrel-no-such-file")
        for argv, status, out, err in (
                ([profile, "--help"], 0, "usage: read_profile.py", None),
                ([profile], 2, None, "usage: read_profile.py"),
                ([profile, missing], 1, None,
                 "read_profile: cannot read %s: No such file or directory\n" % missing),
                ([streams, "-h"], 0, "usage: read_trace_streams.py", None),
                ([streams, missing], 1, None, "error: %s: no such directory\n" % missing),
                ([streams, HERE, "--word-size", "5"], 2, None, "invalid choice: 5")):
            r = run([sys.executable] + argv)
            self.assertEqual(r.returncode, status, argv)
            self.assertNotIn("Traceback", r.stderr)
            if out is not None:
                self.assertTrue(r.stdout.startswith(out), r.stdout)
            if err is not None:
                self.assertIn(err, r.stderr)

    def test_a_reader_that_stops_early_ends_the_profile_quietly(self):
        # A version-2 profile of 20000 counted addresses: far more JSON than
        # a pipe holds.
        count = 20000
        header = struct.pack("<7I", 0, 0, 0, 0, count, 0, 0)
        header += struct.pack("<5IQ", 2, 56 + 3 * 255 + 8 * count, 0, 0, 0, 0)
        data = header + bytes(3 * 255) + b"".join(struct.pack("<2I", 0x1000 + 4 * i, i)
                                                  for i in range(count))
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "p.pro")
            with open(path, "wb") as f:
                f.write(data)
            # As "| head -c 100": the reader takes a little and goes.
            p = subprocess.Popen([sys.executable, os.path.join(HERE, "read_profile.py"), path],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(len(p.stdout.read(100)), 100)
            p.stdout.close()
            err = p.stderr.read().decode()
            p.wait(timeout=60)
            self.assertEqual((p.returncode, err), (0, ""))
            # Read whole, it is all there.
            r = run([sys.executable, os.path.join(HERE, "read_profile.py"), path])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(len(json.loads(r.stdout)["mcounts"]), count)

    def test_damaged_streams_are_named_in_one_line(self):
        streams = os.path.join(HERE, "read_trace_streams.py")

        def words(*values):
            return b"".join(v.to_bytes(4, "little") for v in values)

        with tempfile.TemporaryDirectory() as tmp:
            open(os.path.join(tmp, "demuxed_rtrace"), "wb").close()
            for dtrace, err in (
                    # An address size the header cannot state.
                    (words(5, 0, 1, 1),
                     "error: dtrace: the header's address size is 5, not 4 or 8\n"),
                    # An even block address whose record ends otherwise: no
                    # traced address (those are odd).
                    (words(4, 0, 1, 1, 0x1008, 3, 9, 0x1004),
                     "error: dtrace: block record 4100 does not end with its address\n")):
                with open(os.path.join(tmp, "demuxed_dtrace"), "wb") as f:
                    f.write(dtrace)
                r = run([sys.executable, streams, tmp])
                self.assertEqual((r.returncode, r.stderr), (1, err))


class StgenDump(unittest.TestCase):
    def test_the_file_given_is_read_and_named(self):
        stgen = os.path.join(BUILD, "tools", "stgen")
        fixture = os.path.join(SOURCE, "tests", "symtab", "data", "dnm", "full43.dnm")
        with tempfile.TemporaryDirectory() as tmp:
            # A valid .dnm under another name is dumped as under its own.
            renamed = os.path.join(tmp, "k.bin")
            shutil.copy(fixture, renamed)
            own = run([stgen, "dump", fixture])
            self.assertEqual(own.returncode, 0, own.stderr)
            r = run([stgen, "dump", renamed])
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, own.stdout, ""))

            garbage = os.path.join(tmp, "garbage.dnm")
            with open(garbage, "wb") as f:
                f.write(b"not a symbol file at all")
            # Another container of the same family: a .dbg is no .dnm.
            dbg = os.path.join(tmp, "other.dnm")
            with open(fixture, "rb") as f:
                data = bytearray(f.read())
            data[8:12] = (1).to_bytes(4, "big")
            with open(dbg, "wb") as f:
                f.write(data)
            for path, err in ((garbage, 'stgen: "%s" is not a .dnm file\n' % garbage),
                              (dbg, 'stgen: "%s" is not a .dnm file\n' % dbg),
                              (os.path.join(tmp, "k.none"),
                               'stgen: failed while reading "%s": No such file or directory\n'
                               % os.path.join(tmp, "k.none"))):
                r = run([stgen, "dump", path])
                self.assertEqual((r.returncode, r.stdout, r.stderr), (1, "", err))


class StpPeerAccept(unittest.TestCase):
    def test_an_accept_timeout_ends_the_peer_with_its_step_and_nothing_else(self):
        with tempfile.TemporaryDirectory() as tmp:
            scenario = os.path.join(tmp, "accept.json")
            with open(scenario, "w") as f:
                f.write('[{"do": "listen"}, {"do": "accept", "timeout_ms": 100}]\n')
            r = run([os.path.join(BUILD, "tools", "stp_peer"), scenario])
            self.assertEqual(r.returncode, 1)
            self.assertTrue(r.stdout.startswith("port "), r.stdout)
            # The transport closed the listening socket; the peer closes
            # nothing twice.
            self.assertEqual(r.stderr,
                             "stp_peer: step 2: accept: [listenOnFD]: timed out waiting for "
                             "client\n")


if __name__ == "__main__":
    BUILD = tool_test_args.build_dir(__doc__)
    unittest.main()
