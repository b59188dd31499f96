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


class LockRules(unittest.TestCase):
    def test_tidy_refuses_locks_the_analysis_does_not_see(self):
        with tempfile.TemporaryDirectory() as tree:
            shutil.copy(os.path.join(ROOT, ".clang-tidy"), tree)
            commands = []
            for name, (_, text) in LOCK_CASES.items():
                write(os.path.join(tree, name), text)
                commands.append({"directory": tree, "file": os.path.join(tree, name),
                                 "command": f"clang++ -std=c++20 -I {ROOT}/src -c {name} -o /dev/null"})
            with open(os.path.join(tree, "compile_commands.json"), "w", encoding="utf-8") as out:
                json.dump(commands, out)
            run = subprocess.run([os.path.join(ROOT, "scripts", "tidy"), *(os.path.join(tree, n) for n in LOCK_CASES)],
                                 env={**os.environ, "TIDY_BUILD_DIR": tree}, capture_output=True, text=True)
            self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
            for name, (refused, _) in LOCK_CASES.items():
                with self.subTest(name):
                    named = re.search(rf"(^|/){re.escape(name)}:[0-9]+:", run.stderr, re.MULTILINE)
                    self.assertEqual(bool(named), refused, run.stderr)
            # No finding outside the refused cases: base/mutex.h is a system header for the check.
            found_in = {os.path.basename(f) for f in re.findall(r"^([^ :]+):[0-9]+:[0-9]+: ", run.stderr, re.MULTILINE)}
            self.assertEqual(found_in, {n for n, (refused, _) in LOCK_CASES.items() if refused}, run.stderr)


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
