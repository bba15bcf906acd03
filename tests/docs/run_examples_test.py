#!/usr/bin/python3
"""The comparison of the guide's examples runner: what a block prints against what the page
shows. A page that drifts from what its commands print (a line more, a line less, a line
changed or moved) must fail; the elisions the page marks, blanks at line ends and how standard
output and standard error interleave must not.

Usage: run_examples_test.py (run by CTest as guide_examples_runner)
"""
import os
import shutil
import sys
import tempfile
import types
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_examples  # noqa: E402

SHOWN = "Result:\nOperation ok (0):\nID: ...\nResult: Signature is valid (0)\nSUCCESS\n"
PRINTED = "Result:\nOperation ok (0):\n\tID: 0f3a\n\tResult: Signature is valid (0)\n\n\nSUCCESS\n"


class OutputComparison(unittest.TestCase):
    def test_cases(self):
        # (what the case shows, the guide's block, standard output, standard error, matches)
        cases = [
            ("the whole output, blanks and empty lines aside", SHOWN, PRINTED, "", True),
            ("a printed line the guide does not show", SHOWN,
             PRINTED.replace("SUCCESS", "Profile: x\nSUCCESS"), "", False),
            ("a shown line that is not printed", SHOWN + "exit status 5\n", PRINTED, "", False),
            ("a shown line that differs", SHOWN.replace("(0)\nSUCCESS", "(1)\nSUCCESS"),
             PRINTED, "", False),
            ("two lines in the other order", "a\nb\n", "b\na\n", "", False),
            ("a line printed twice, shown once", "a\n", "a\na\n", "", False),
            ("an extra line at the start", "b\nc\n", "a\nb\nc\n", "", False),
            ("nothing shown, something printed", "", "a\n", "", False),
            ("nothing shown, only standard error printed", "", "", "oops\n", False),
            ("nothing shown, nothing printed", "", "\n\n", "", True),
            ("'...' in a line stands for any text", "ID: ...\nx...z\n", "ID: 12\nxyz\n", "",
             True),
            ("'...' in a line still needs the rest", "ID: ...9\n", "ID: 12\n", "", False),
            ("a line of '...' for several lines", "a\n...\nd\n", "a\nb\nc\nd\n", "", True),
            ("a line of '...' for no line", "a\n...\nd\n", "a\nd\n", "", True),
            ("a line of '...' does not excuse what follows it", "a\n...\nd\n", "a\nb\n", "",
             False),
            ("a line of '...' at the end", "a\n...\n", "a\nb\nc\n", "", True),
            ("standard error interleaved as a terminal shows it",
             "SsfSign() failed\nResult:\nFAILED\nexit status 5\n", "Result:\nexit status 5\n",
             "SsfSign() failed\nFAILED\n", True),
            ("standard error lines in the other order",
             "FAILED\nResult:\nSsfSign() failed\n", "Result:\n", "SsfSign() failed\nFAILED\n",
             False),
            ("a standard error line the guide does not show", "Result:\n", "Result:\n",
             "warning\n", False),
        ]
        for name, shown, out, err, matches in cases:
            with self.subTest(name):
                self.assertEqual(run_examples.output_matches(shown, out, err), matches)

    def test_difference_names_the_drift(self):
        diff = run_examples.output_difference("a\nb\n", "a\nb\nc\n", "warning\n")
        self.assertIn("+c", diff)
        self.assertIn("+warning", diff)


class PlantedPage(unittest.TestCase):
    """A page that drifted, run as the runner runs every page of the guide."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vorn-guide-test-")
        fixtures = os.path.join(self.root, "fixtures")
        tools = os.path.join(self.root, "tools")
        os.makedirs(fixtures)
        os.makedirs(tools)
        self.world = types.SimpleNamespace(fixtures=fixtures, tools=tools, binary=tools, env={})

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def run_page(self, text):
        page = os.path.join(self.root, "page.md")
        with open(page, "w", encoding="utf-8") as f:
            f.write(text)
        scratch = tempfile.mkdtemp(dir=self.root)
        return run_examples.run_page(self.world, "page.md", run_examples.parse_page(page),
                                     scratch)

    def test_page_that_shows_what_it_prints_passes(self):
        self.assertEqual(self.run_page(
            "```sh\necho one\necho two >&2\necho three\n```\n<!-- output -->\n"
            "```text\none\ntwo\nthree\n```\n"), [])

    def test_page_with_a_missing_or_an_extra_line_fails(self):
        for shown in ("one\nthree\n", "one\ntwo\nthree\nfour\n"):
            with self.subTest(shown=shown):
                failures = self.run_page(
                    "```sh\necho one\necho two\necho three\n```\n<!-- output -->\n"
                    "```text\n" + shown + "```\n")
                self.assertEqual(len(failures), 1)
                self.assertIn("page.md:1: the example printed other than the guide shows",
                              failures[0])

    def test_block_without_output_block_must_print_nothing(self):
        failures = self.run_page("```sh\necho hidden\n```\n")
        self.assertEqual(len(failures), 1)
        self.assertIn("+hidden", failures[0])

    def test_server_left_running_fails_and_is_stopped(self):
        marker = os.path.join(self.root, "still-running")
        failures = self.run_page(
            "```sh\n(sleep 30; touch %s) > /dev/null 2>&1 &\n```\n" % marker)
        self.assertEqual(len(failures), 1)
        self.assertIn("left processes running", failures[0])


if __name__ == "__main__":
    unittest.main()
