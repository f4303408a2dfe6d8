#!/usr/bin/env python3
"""scripts/list_uncalled.py and scripts/long_functions.py on a small tree whose answers are known:
constructs that a reader by identifiers gets wrong when it is careless (recursion, a default
argument, a private member, braces in a raw string, a lambda inside a function)."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]

HEADER = """// A module.
#pragma once
#include <string>
namespace t {
int Used(int x);
int Recursive(int n);
int Fallback();
int TakesDefault(int (*f)() = Fallback);
int Unused();
class TBox {
  public:
    int Called() const;
    int NeverCalled() const;
    int Allowed() const;
  private:
    int Hidden() const;
};
}  // namespace t
"""

SOURCE = """#include "a/a.h"
namespace t {
int Used(int x) { return x; }
int Recursive(int n) { return n > 0 ? Recursive(n - 1) : 0; }
int Fallback() { return 1; }
int TakesDefault(int (*f)()) { return f(); }
int Unused() { return 2; }
int TBox::Called() const { return Hidden(); }
int TBox::NeverCalled() const { return 3; }
int TBox::Allowed() const { return 4; }
int TBox::Hidden() const { return 5; }
int Long() {
    const char* text = R"({ not a scope })";
    auto inner = [] {
        return 0;
    };
%s    return Used(TBox().Called()) + TakesDefault() + inner() + (text != nullptr);
}
int Short() {
%s    return 0;
}
}  // namespace t
"""


class TreeScripts(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.root = pathlib.Path(folder.name)
        (self.root / "scripts").mkdir()
        for name in ("cpp_scopes.py", "list_uncalled.py", "long_functions.py"):
            shutil.copy(ROOT / "scripts" / name, self.root / "scripts" / name)
        (self.root / "scripts" / "list_uncalled_allow.txt").write_text(
            "# comment\nTBox::Allowed documented API\n")
        (self.root / "src" / "a").mkdir(parents=True)
        (self.root / "src" / "a" / "a.h").write_text(HEADER)
        # Long() is 7 + 56 = 63 lines, Short() 3 + 57 = 60: only Long is over 60.
        (self.root / "src" / "a" / "a.cpp").write_text(
            SOURCE % ("    ;\n" * 56, "    ;\n" * 57))

    def run_script(self, name):
        result = subprocess.run([sys.executable, str(self.root / "scripts" / name)],
                                capture_output=True, text=True, check=True)
        return result.stdout.splitlines()

    def test_uncalled_lists_exactly_the_public_functions_nothing_calls(self):
        lines = self.run_script("list_uncalled.py")
        names = sorted(line.split()[1] for line in lines[:-1])
        # Recursive calls only itself; Hidden is private; Fallback is a default argument.
        self.assertEqual(names, ["Recursive", "TBox::NeverCalled", "Unused"])
        self.assertEqual(lines[-1], "3 public functions without a caller in src/")

    def test_long_functions_counts_from_signature_to_closing_brace(self):
        lines = self.run_script("long_functions.py")
        self.assertEqual(len(lines), 2, lines)
        self.assertIn("src/a/a.cpp:12  Long", lines[0])
        self.assertTrue(lines[0].strip().startswith("63"), lines[0])
        self.assertEqual(lines[-1], "1 functions over 60 lines")


if __name__ == "__main__":
    unittest.main()
