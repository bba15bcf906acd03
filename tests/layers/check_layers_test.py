#!/usr/bin/python3
"""The layer check against planted faults: each case changes a copy of a small tree (or of the
product's own folders) and names the line the checker must print; the unchanged trees pass."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, '..', '..'))
CHECKER = os.path.join(SOURCE, 'scripts', 'check_layers.py')
FIXTURE = os.path.join(HERE, 'fixture')
PRODUCT = ['cmake', 'base', 'core', 'prng', 'engines', 'toolkit', 'ssf', 'tool']


def append(path, text):
    def plant(root):
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), 'a') as f:
            f.write(text)
    return plant


def together(*plants):
    def plant(root):
        for each in plants:
            each(root)
    return plant


def replace(path, old, new):
    def plant(root):
        with open(os.path.join(root, path)) as f:
            text = f.read()
        assert old in text, (path, old)
        with open(os.path.join(root, path), 'w') as f:
            f.write(text.replace(old, new))
    return plant


# (what is planted, the change, the fault line the checker prints)
FIXTURE_CASES = [
    ('an engine includes the toolkit',
     append('engines/gost/gost.cc', '#include "toolkit/toolkit.h"\n'),
     'engines/gost/gost.cc:3: "toolkit/toolkit.h": crosses upward from layer engines to toolkit'),
    ('a header of the bottom layer includes the core',
     append('base/owner.h', '#include "core/core.h"\n'),
     'base/owner.h:3: "core/core.h": crosses upward from layer base to core'),
    ('an engine includes another it does not declare',
     append('engines/gost/gost.cc', '#include "engines/rand/rand.h"\n'),
     'engines/gost/gost.cc:3: "engines/rand/rand.h": engines/rand is not among the uses '
     'engines/gost declares'),
    ('the core includes the generator beside it',
     append('core/core.cc', '#include "prng/prng.h"\n'),
     'core/core.cc:4: "prng/prng.h": prng is not among the uses core declares'),
    ('a lower layer is used without being declared',
     append('engines/rand/rand.cc', '#include "base/owner.h"\n'),
     'engines/rand/rand.cc:3: "base/owner.h": base is not among the uses engines/rand declares'),
    ('the core declares a use of an engine',
     replace('core/CMakeLists.txt', 'USES base', 'USES base engines/gost'),
     'core/CMakeLists.txt: core (layer core) uses engines/gost of the higher layer engines'),
    ('a declared use names no module',
     replace('toolkit/CMakeLists.txt', 'engines/gost)', 'engines/gost engines/none)'),
     'toolkit/CMakeLists.txt: toolkit uses engines/none, which is no module'),
    ('a folder with sources declares no module',
     append('engines/extra/extra.cc', '#include "core/core.h"\n'),
     'engines/extra: holds sources but declares no vorn_module'),
    ('an include of a folder that is no module',
     append('toolkit/toolkit.cc', '#include "tests/support/temp_dir.h"\n'),
     'toolkit/toolkit.cc:5: "tests/support/temp_dir.h" belongs to no module'),
    # Ranks inside a layer, and uses that run round.
    ('a module of the provider includes one of a higher rank',
     append('ssf/config/config.cc', '#include "ssf/cades/cades.h"\n'),
     'ssf/config/config.cc:3: "ssf/cades/cades.h": runs upward inside layer ssf from ssf/config '
     'to ssf/cades'),
    ('a module of the provider declares a use of a higher rank',
     replace('ssf/config/CMakeLists.txt', 'USES ssf)', 'USES ssf ssf/pkcs7)'),
     'ssf/config/CMakeLists.txt: ssf/config uses ssf/pkcs7, which ranks higher in layer ssf'),
    ('two modules of one rank declare uses of each other',
     replace('ssf/pkcs7/CMakeLists.txt', 'USES ssf/config)', 'USES ssf/config ssf/names)'),
     'ssf/names/CMakeLists.txt: the uses run round: ssf/names -> ssf/pkcs7 -> ssf/names'),
    ('a module includes one of its rank that uses it',
     append('ssf/pkcs7/pkcs7.cc', '#include "ssf/names/names.h"\n'),
     'ssf/pkcs7/pkcs7.cc:3: "ssf/names/names.h": ssf/names is not among the uses ssf/pkcs7 '
     'declares, and runs round: ssf/pkcs7 -> ssf/names -> ssf/pkcs7'),
    ('two engines of a layer without ranks declare uses of each other',
     replace('engines/gost/CMakeLists.txt', 'USES base core)', 'USES base core engines/rand)'),
     'engines/gost/CMakeLists.txt: the uses run round: engines/gost -> engines/rand -> '
     'engines/gost'),
    ('a module of the provider has no rank',
     together(append('ssf/extra/CMakeLists.txt', 'vorn_module(fixture_ssf_extra PROVIDER)\n'),
              append('ssf/extra/extra.cc', '// Extra.\n')),
     'ssf/extra: has no rank in VORN_SSF_LAYERS'),
    ('a rank names no module',
     replace('cmake/Vorn.cmake', '"ssf/cades")', '"ssf/cades ssf/none")'),
     'cmake/Vorn.cmake: VORN_SSF_LAYERS names ssf/none, which is no module of layer ssf'),
]

# The product's own declarations refuse the arrows the layers forbid.
PRODUCT_CASES = [
    ('the gost engine includes the toolkit again',
     append('engines/gost/engine.cc', '#include "toolkit/toolkit.h"\n'),
     '"toolkit/toolkit.h": crosses upward from layer engines to toolkit'),
    ('the toolkit includes the provider',
     append('toolkit/objects.cc', '#include "ssf/config/trace.h"\n'),
     '"ssf/config/trace.h": crosses upward from layer toolkit to ssf'),
    ('the owners include the toolkit',
     append('base/owner.h', '#include "toolkit/toolkit.h"\n'),
     '"toolkit/toolkit.h": crosses upward from layer base to toolkit'),
    ('the configuration includes the interface again',
     append('ssf/config/startup.cc', '#include "ssf/interface/interface.h"\n'),
     '"ssf/interface/interface.h": runs upward inside layer ssf from ssf/config to ssf/interface'),
    ('CAdES includes verification again',
     append('ssf/cades/enhance.cc', '#include "ssf/verify/verify.h"\n'),
     '"ssf/verify/verify.h": runs upward inside layer ssf from ssf/cades to ssf/verify'),
    ('CAdES includes the signing credentials again',
     append('ssf/cades/time_stamps.cc', '#include "ssf/sign/credentials.h"\n'),
     '"ssf/sign/credentials.h": runs upward inside layer ssf from ssf/cades to ssf/sign'),
    ('the names include the tokens, which use them',
     append('ssf/names/names.cc', '#include "ssf/tokens/tokens.h"\n'),
     '"ssf/tokens/tokens.h": ssf/tokens is not among the uses ssf/names declares, and runs '
     'round: ssf/names -> ssf/tokens -> ssf/names'),
    ('verification declares a use of the entry points',
     replace('ssf/verify/CMakeLists.txt', 'USES base', 'USES base ssf/entry_points'),
     'ssf/verify uses ssf/entry_points, which ranks higher in layer ssf'),
]


def run(root):
    return subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)


class CheckLayers(unittest.TestCase):
    def copy(self, source, parts=None):
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        for part in parts or os.listdir(source):
            shutil.copytree(os.path.join(source, part), os.path.join(root, part))
        return root

    def expect(self, source, cases, parts=None):
        for name, plant, fault in cases:
            with self.subTest(name):
                root = self.copy(source, parts)
                plant(root)
                result = run(root)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                lines = result.stdout.splitlines()
                self.assertEqual(len(lines), 1, result.stdout)
                self.assertIn(fault, lines[0])

    def test_unchanged_trees_pass(self):
        for source, parts in ((FIXTURE, None), (SOURCE, PRODUCT)):
            result = run(self.copy(source, parts))
            self.assertEqual((result.returncode, result.stdout), (0, ''), result.stderr)

    def test_planted_faults_in_the_small_tree(self):
        self.expect(FIXTURE, FIXTURE_CASES)

    def test_planted_faults_in_the_product(self):
        self.expect(SOURCE, PRODUCT_CASES, PRODUCT)


if __name__ == '__main__':
    unittest.main()
