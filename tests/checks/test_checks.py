"""The source checks of scripts/ against small trees that break their rules: the lock rule and the
thread-safety analysis of scripts/tidy, and the layer check of scripts/check-layers over a build's
own record of the headers it read."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import textwrap
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# Each source, and whether scripts/tidy must refuse it.
LOCK_CASES = {
    "using_namespace_std.cpp": (True, """
        #include <mutex>
        using namespace std;
        mutex m;
    """),
    "standard_lock_over_ours.cpp": (True, """
        #include <mutex>
        #include "base/mutex.h"
        app_lib::Mutex m;
        void f() { std::unique_lock<app_lib::Mutex> held(m); }
    """),
    # Deduced, the standard lock is not named; the analysis, which does not see it taken, refuses the read.
    "deduced_standard_lock_over_ours.cpp": (True, """
        #include <mutex>
        #include "base/mutex.h"
        struct Count {
            app_lib::Mutex m;
            int n GUARDED_BY(m) = 0;
        };
        int f(Count& c) {
            std::lock_guard held(c.m);
            return c.n;
        }
    """),
    "posix_mutex.cpp": (True, """
        #include <pthread.h>
        static pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
        void f() { pthread_mutex_lock(&m); }
    """),
    "condition_any.cpp": (True, """
        #include <condition_variable>
        std::condition_variable_any changed;
    """),
    "guarded_read_unlocked.cpp": (True, """
        #include "base/mutex.h"
        struct Count {
            app_lib::Mutex m;
            int n GUARDED_BY(m) = 0;
            int read() const { return n; }
        };
        int f(Count& c) { return c.read(); }
    """),
    "ours.cpp": (False, """
        #include <condition_variable>
        #include "base/mutex.h"
        struct Count {
            app_lib::Mutex m;
            std::condition_variable changed;
            int n GUARDED_BY(m) = 0;
        };
        int f(Count& c) {
            app_lib::MutexLock held(c.m);
            c.m.wait(c.changed, [&]() REQUIRES(c.m) { return c.n > 0; });
            return c.n;
        }
    """),
}


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(textwrap.dedent(text).lstrip())


def run_tidy(tree, files):
    """scripts/tidy over FILES, each (name, text, object) under TREE/src/, with clang++ commands."""
    commands = []
    for name, text, obj in files:
        source = os.path.join(tree, "src", name)
        write(source, text)
        commands.append({"directory": tree, "file": source,
                         "command": f"clang++ -std=c++20 -I {ROOT}/src -o {obj} -c {source}"})
    with open(os.path.join(tree, "compile_commands.json"), "w", encoding="utf-8") as out:
        json.dump(commands, out)
    return subprocess.run([os.path.join(ROOT, "scripts", "tidy"), *(c["file"] for c in commands)],
                          env={**os.environ, "TIDY_BUILD_DIR": tree}, capture_output=True, text=True)


class LockRules(unittest.TestCase):
    def test_tidy_refuses_locks_the_analysis_does_not_see(self):
        with tempfile.TemporaryDirectory() as tree:
            # Each case's object in a folder of its own, as a library's: a unit of its own.
            run = run_tidy(tree, [(name, text, f"{name}.dir/{name}.o") for name, (_, text) in LOCK_CASES.items()])
            self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
            for name, (refused, _) in LOCK_CASES.items():
                with self.subTest(name):
                    named = re.search(rf"(^|/){re.escape(name)}:[0-9]+:", run.stderr, re.MULTILINE)
                    self.assertEqual(bool(named), refused, run.stderr)
            # No finding outside the refused cases: base/mutex.h is a system header for the check.
            found_in = {os.path.basename(f) for f in re.findall(r"^([^ :]+):[0-9]+:[0-9]+: ", run.stderr, re.MULTILINE)}
            self.assertEqual(found_in, {n for n, (refused, _) in LOCK_CASES.items() if refused}, run.stderr)


class TidyUnits(unittest.TestCase):
    def test_every_file_of_a_library_checked_in_units_keeps_its_own_findings(self):
        # Ten files of one library make two units; a lock in the second file of each, and one in a
        # header that all of them include, reported once.
        with tempfile.TemporaryDirectory() as tree:
            write(os.path.join(tree, "src", "shared.h"), "#pragma once\n#include <mutex>\ninline std::mutex shared;\n")
            files = []
            for i in range(10):
                body = f"static pthread_mutex_t lock_{i};\n" if i in (1, 9) else f"int value_{i}() {{ return {i}; }}\n"
                files.append((f"file_{i}.cpp", f'#include <pthread.h>\n#include "shared.h"\n{body}',
                              f"library.dir/file_{i}.o"))
            run = run_tidy(tree, files)
            self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
            found = re.findall(r"^[^ :]*/(src/[^ :]+):([0-9]+):[0-9]+: ", run.stderr, re.MULTILINE)
            self.assertEqual(found, [("src/file_1.cpp", "3"), ("src/file_9.cpp", "3"), ("src/shared.h", "3")],
                             run.stderr)


class Layers(unittest.TestCase):
    """A tree with the layers base <- platform, built by Ninja with gcc's record of the headers read."""

    def check(self, base_source):
        with tempfile.TemporaryDirectory() as tree:
            os.makedirs(os.path.join(tree, "scripts"))
            shutil.copy(os.path.join(ROOT, "scripts", "check-layers"), os.path.join(tree, "scripts"))
            write(os.path.join(tree, "src", "layers.txt"), "base\nplatform base\n")
            write(os.path.join(tree, "src", "base", "util.h"), "#pragma once\ninline int util() { return 1; }\n")
            write(os.path.join(tree, "src", "platform", "clipboard.h"),
                  "#pragma once\ninline int clipboard() { return 2; }\n")
            write(os.path.join(tree, "src", "base", "a.cpp"), base_source)
            write(os.path.join(tree, "build", "build.ninja"), """
                rule cxx
                  command = c++ -MD -MF $out.d -I ../src -c $in -o $out
                  depfile = $out.d
                  deps = gcc
                build a.o: cxx ../src/base/a.cpp
            """)
            subprocess.run(["git", "init", "-q", tree], check=True)
            subprocess.run(["git", "-C", tree, "add", "."], check=True)
            subprocess.run(["ninja", "-C", os.path.join(tree, "build")], check=True, capture_output=True)
            checks = [subprocess.run([os.path.join(tree, "scripts", "check-layers"), *args], cwd=tree,
                                     capture_output=True, text=True) for args in ([], ["--build", "build"])]
            return [(run.returncode, run.stdout + run.stderr) for run in checks]

    def test_an_include_through_a_macro_is_refused_from_the_build(self):
        (written, _), (built, said) = self.check("""
            #define HEADER "platform/clipboard.h"
            #include HEADER
            int a() { return clipboard(); }
        """)
        self.assertEqual(written, 0)  # the written includes hold nothing against the layers
        self.assertEqual(built, 1, said)
        self.assertIn("src/base/a.cpp: reads src/platform/clipboard.h", said)

    def test_written_includes_pass_both_checks(self):
        results = self.check("""
            #include "base/util.h"
            int a() { return util(); }
        """)
        self.assertEqual([code for code, _ in results], [0, 0], results)


if __name__ == "__main__":
    unittest.main()
