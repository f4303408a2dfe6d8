#!/usr/bin/env python3
"""The layer check: passes on the project's tree, and fails on a deliberately wrong include."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check_layers.py"


def run(src_dir):
    return subprocess.run([sys.executable, str(SCRIPT), str(src_dir)],
                          capture_output=True, text=True)


class LayerCheck(unittest.TestCase):
    def make_tree(self, files):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        src = pathlib.Path(folder.name) / "src"
        for name, text in files.items():
            path = src / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        return src

    def test_project_tree_passes(self):
        result = run(ROOT / "src")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_includes_of_lower_and_own_layers_pass(self):
        src = self.make_tree({
            "util/bytes.h": "#pragma once\n",
            "platform/file.h": '#include "util/bytes.h"\n',
            "net/http.h": '#include "platform/file.h"\n',
            "crypto/hash/sha.h": '#include "util/bytes.h"\n#include "asn1/tree.h"\n',
            "crypto/hash/sha.cpp": '#include "crypto/hash/sha.h"\n#include "sha.h"\n#include <vector>\n',
            "cli/main.cpp": '#include "authenticode/signer.h"\n#include "platform/file.h"\n',
        })
        result = run(src)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_wrong_includes_fail_with_their_place(self):
        cases = [
            ("crypto/hash/sha.cpp", '#include "util/a.h"\n#include "pki/x509/cert.h"\n',
             'crypto/hash/sha.cpp:2: crypto includes "pki/x509/cert.h" of the higher layer pki'),
            ("util/text.cpp", '#include "platform/platform.h"\n',
             'util/text.cpp:1: util includes "platform/platform.h" of the higher layer platform'),
            ("cms/msg.h", '#  include "tsp/client.h"\n', 'cms/msg.h:1: cms includes "tsp/client.h"'),
            ("platform/socket.cpp", '#include "net/http_client.h"\n',
             'platform/socket.cpp:1: platform includes "net/http_client.h" of the higher layer net'),
            ("asn1/tree.cpp", '#include "../cli/usage.h"\n', 'asn1/tree.cpp:1: includes "../cli/usage.h" through ..'),
            ("tools/extra.cpp", "int x;\n", "tools/extra.cpp: outside every layer folder"),
        ]
        for name, text, expected in cases:
            with self.subTest(name=name):
                result = run(self.make_tree({name: text}))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(expected, result.stdout)

    def test_missing_folder_is_a_usage_error(self):
        self.assertEqual(run(ROOT / "no-such-folder").returncode, 2)


if __name__ == "__main__":
    unittest.main()
