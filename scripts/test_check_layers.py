"""Probes for scripts/check_layers.py: a small tree that keeps every rule, then one probe file (or
pair of objects) per rule and include form, each of which must be caught with its rule's name.
Run: python3 -m unittest scripts/test_check_layers.py (the layering_selftest test)."""
import importlib.util
import os
import shutil
import subprocess
import tempfile
import unittest

_spec = importlib.util.spec_from_file_location(
    "check_layers", os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py"))
check_layers = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_layers)

# A tree that keeps the rules, including the forms that are allowed: a private header from its own
# folder by a relative include, the engine's module-facing header from protocols/, the production
# table (protocols/registry.h) from camera/, a module's own headers and the shared module code from
# its folder, a downward include in angle brackets, system headers.
CLEAN = {
    "runtime/clock.h": "#include <vector>\n",
    "bus/pvm_msg.h": '#include "runtime/clock.h"\n',
    "conn/nxtp_conn.h": '#include <bus/pvm_msg.h>\n',
    "conn/nxtp_conn_pr.h": '#include "nxtp_conn.h"\n',
    "conn/direct.cpp": '#include "nxtp_conn_pr.h"\n#include "../bus/pvm_msg.h"\n',
    "engine/nxtp_modules.h": '#include "bus/pvm_msg.h"\n',
    "engine/nxtp_mc.h": '#include "engine/nxtp_modules.h"\n#include "conn/nxtp_conn.h"\n',
    "engine/nxtp_mc_data.h": '#include "engine/nxtp_mc.h"\n',
    "engine/nxtp_mc.cpp": '#include "engine/nxtp_mc_data.h"\n',
    "protocols/registry.h": '#include "engine/nxtp_modules.h"\n',
    "protocols/qxsp/qxsp_protocol.h": '#include "protocols/registry.h"\n',
    "protocols/common/session_base.h": '#include "engine/nxtp_modules.h"\n',
    "protocols/hzxm/hzxm_protocol.h": '#include "../common/session_base.h"\n#include "hzxm_packet.h"\n',
    "protocols/hzxm/hzxm_packet.h": '#include "protocols/common/session_base.h"\n',
    "camera/nxtp_camera.h": '#include "engine/nxtp_mc.h"\n#include "protocols/registry.h"\n',
    "client/client.h": '#include "camera/nxtp_camera.h"\n',
    "jni/jni.cpp": '#include "client/client.h"\n',
    "tools/korvenctl.cpp": '#include "client/client.h"\n#include <string>\n',
}

# One probe per rule and include form: (file, text, the rule its violation names).
PROBES = [
    ("conn/probe.cpp", '#include "engine/nxtp_mc.h"\n', "order"),
    ("net/probe.cpp", "#include <camera/nxtp_camera.h>\n", "order"),
    ("bus/probe.cpp", '#include "../conn/nxtp_conn.h"\n', "order"),
    ("runtime/probe.cpp", '  #  include "clock.h"\n#include "../engine/nxtp_mc.h"\n', "order"),
    ("tools/probe.cpp", '#include "jni/jni.cpp"\n', "order"),
    ("engine/probe.cpp", '#include "conn/nxtp_conn_pr.h"\n', "private"),
    ("client/probe.cpp", '#include "engine/nxtp_mc_data.h"\n', "private"),
    ("protocols/probe.cpp", '#include "engine/nxtp_mc.h"\n', "modules"),
    ("camera/probe.cpp", '#include "protocols/qxsp/qxsp_protocol.h"\n', "camera"),
    ("client/probe2.cpp", "#include <protocols/qxsp/qxsp_protocol.h>\n", "camera"),
    ("protocols/hzxm/probe.cpp", '#include "../qxsp/qxsp_protocol.h"\n', "siblings"),
    ("protocols/common/probe.cpp", "#include <protocols/hzxm/hzxm_packet.h>\n", "siblings"),
]


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


class IncludeRules(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="layers-")
        write_tree(self.root, CLEAN)

    def tearDown(self):
        shutil.rmtree(self.root)

    def test_clean_tree_passes(self):
        self.assertEqual(check_layers.include_violations(self.root), [])

    def test_each_probe_is_caught_by_its_rule(self):
        for rel, text, rule in PROBES:
            with self.subTest(probe=rel, rule=rule):
                write_tree(self.root, {rel: text})
                try:
                    bad = check_layers.include_violations(self.root)
                finally:
                    os.remove(os.path.join(self.root, rel))
                self.assertEqual(len(bad), 1, bad)
                self.assertTrue(bad[0].startswith(rel + ":"), bad)
                self.assertIn(f": {rule}: ", bad[0])

    def test_the_command_line_fails_on_a_violation(self):
        write_tree(self.root, {PROBES[0][0]: PROBES[0][1]})
        self.assertEqual(check_layers.main([self.root]), 1)


@unittest.skipUnless(shutil.which("c++") and shutil.which("nm"), "needs a C++ compiler and nm")
class SymbolRule(unittest.TestCase):
    """A call made without an include: a function declared by hand in engine/ and defined in
    protocols/ is caught in the objects; the call downwards is fine."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="layers-obj-")
        self.src = os.path.join(self.dir, "src")
        self.obj = os.path.join(self.dir, "obj")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def compile(self, rel, text):
        src = os.path.join(self.src, rel)
        os.makedirs(os.path.dirname(src), exist_ok=True)
        with open(src, "w", encoding="utf-8") as f:
            f.write(text)
        obj = os.path.join(self.obj, rel + ".o")
        os.makedirs(os.path.dirname(obj), exist_ok=True)
        subprocess.run([shutil.which("c++"), "-c", src, "-o", obj], check=True)

    def test_upward_call_without_include_is_caught(self):
        self.compile("conn/table.cpp", "int conn_table() { return 2; }\n")
        self.compile("protocols/registry.cpp", "int modules_table() { return 1; }\n")
        self.compile("protocols/qxsp.cpp", "int conn_table();\nint qxsp() { return conn_table(); }\n")
        self.assertEqual(check_layers.symbol_violations(self.obj), [])
        self.compile("engine/loop.cpp", "int modules_table();\nint loop() { return modules_table(); }\n")
        bad = check_layers.symbol_violations(self.obj)
        self.assertEqual(len(bad), 1, bad)
        self.assertTrue(bad[0].startswith("engine/loop.cpp.o: symbols: "), bad)
        self.assertIn("modules_table", bad[0])

    def test_no_objects_is_an_error(self):
        os.makedirs(self.obj)
        self.assertEqual(len(check_layers.symbol_violations(self.obj)), 1)


if __name__ == "__main__":
    unittest.main()
