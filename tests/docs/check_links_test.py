#!/usr/bin/python3
"""The link check itself, run as a program on small checkouts made here: it
must name every broken link, and only those. The expected anchors are
GitHub's, worked out by hand from how GitHub names headings."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_links.py")

# A page with the headings every case may link to.
GUIDE = """# The guide

## `skinmark`: the batch tool

## Quick start (Debian 12 / Ubuntu)

## Exit statuses

## Exit statuses

```
## not a heading: inside a code block
```
"""


def run_checker(root):
    result = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def with_base(readme, extra=None):
    files = {"README.md": readme, "docs/guide.md": GUIDE, "docs/picture.png": "png"}
    files.update(extra or {})
    return files


class LinkCheck(unittest.TestCase):
    def check_tree(self, files, faults):
        """Runs the checker on a checkout of these files; `faults` are the
        texts its output must hold (none: it must pass, silently)."""
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, files)
            status, output = run_checker(root)
        if not faults:
            self.assertEqual((status, output), (0, ""))
            return
        self.assertEqual(status, 1, output)
        for fault in faults:
            self.assertIn(fault, output)
        self.assertEqual(len(output.strip().split("\n")), len(faults), output)

    def test_links_that_resolve_pass(self):
        cases = {
            "a page and an image": "[guide](docs/guide.md) ![p](docs/picture.png)\n",
            "a folder": "[docs](docs/) and [the same](docs)\n",
            "an anchor with code and a colon": "[x](docs/guide.md#skinmark-the-batch-tool)\n",
            "an anchor with a slash and brackets":
                "[x](docs/guide.md#quick-start-debian-12--ubuntu)\n",
            "a repeated heading": "[x](docs/guide.md#exit-statuses-1)\n",
            "an anchor on the same page": "# Top\n\n[x](#top)\n",
            "a link whose text wraps": "[the\nguide](docs/guide.md)\n",
            "a link whose text is code": "[`guide`](docs/guide.md)\n",
            "a title": '[x](docs/guide.md "the guide")\n',
            "a reference definition": "[x][g]\n\n[g]: docs/guide.md\n",
            "an HTML image": '<img src="docs/picture.png" alt="p">\n',
            "external links are not fetched":
                "[x](https://example.org/missing) <mailto:a@b> [y](//example.org)\n",
            "links inside code are text":
                "`[x](missing.md)`\n\n```md\n[x](missing.md)\n![y](missing.png)\n```\n\n"
                "~~~\n[x](missing.md)\n~~~\n",
            "a comment is not a link": "<!-- [x](missing.md) -->\n",
            "a README of 250 lines": "line\n" * 250,
        }
        for name, readme in cases.items():
            with self.subTest(name):
                self.check_tree(with_base(readme), [])

    def test_broken_links_are_named(self):
        cases = {
            "a missing page": (
                "text\n[guide](docs/gide.md)\n",
                ["README.md:2: link 'docs/gide.md': no such file docs/gide.md"]),
            "a missing image": (
                "![p](docs/picture.jpg)\n",
                ["README.md:1: link 'docs/picture.jpg': no such file docs/picture.jpg"]),
            "a missing anchor": (
                "[x](docs/guide.md#exit-status)\n",
                ["README.md:1: link 'docs/guide.md#exit-status': no heading with the "
                 "anchor #exit-status in docs/guide.md"]),
            "a heading only inside a code block": (
                "[x](docs/guide.md#not-a-heading-inside-a-code-block)\n",
                ["no heading with the anchor #not-a-heading-inside-a-code-block"]),
            "a missing anchor on the same page": (
                "# Top\n\n[x](#bottom)\n",
                ["README.md:3: link '#bottom': no heading with the anchor #bottom in README.md"]),
            "an anchor into a picture": (
                "[x](docs/picture.png#top)\n",
                ["README.md:1: link 'docs/picture.png#top': an anchor into a file that is not "
                 "a page"]),
            "the line of a link after a wrapped one": (
                "[the\nguide](docs/guide.md) and\n[next](docs/next.md)\n",
                ["README.md:3: link 'docs/next.md': no such file docs/next.md"]),
            "a broken reference definition": (
                "[x][g]\n\n[g]: docs/gone.md\n",
                ["README.md:3: link 'docs/gone.md': no such file docs/gone.md"]),
            "an absolute path": (
                "[x](/docs/guide.md)\n",
                ["README.md:1: link '/docs/guide.md': an absolute path"]),
            "a path out of the checkout": (
                "[x](../outside.md)\n",
                ["README.md:1: link '../outside.md': points outside the checkout"]),
            "a README of 251 lines": (
                "line\n" * 251,
                ["README.md: 251 lines, more than 250"]),
        }
        for name, (readme, faults) in cases.items():
            with self.subTest(name):
                self.check_tree(with_base(readme), faults)

    def test_pages_in_docs_are_checked_relative_to_themselves(self):
        pages = {
            "docs/a.md": "[up](../README.md) [guide](guide.md#exit-statuses) [b](sub/b.md)\n",
            "docs/sub/b.md": "[a](../a.md)\n[gone](../../gone.md)\n",
        }
        self.check_tree(with_base("# R\n", pages),
                        ["docs/sub/b.md:2: link '../../gone.md': no such file gone.md"])

    def test_a_file_outside_the_checkout_is_refused_even_if_it_exists(self):
        with tempfile.TemporaryDirectory() as outer:
            root = os.path.join(outer, "checkout")
            make_tree(outer, {"outside.md": "# Outside\n"})
            make_tree(root, with_base("[x](../outside.md)\n"))
            status, output = run_checker(root)
        self.assertEqual(status, 1)
        self.assertIn("README.md:1: link '../outside.md': points outside the checkout", output)

    def test_a_file_git_ignores_is_missing_from_a_fresh_checkout(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, with_base("[built](build/out.md) [kept](docs/guide.md)\n",
                                      {".gitignore": "/build/\n", "build/out.md": "# Out\n"}))
            subprocess.run(["git", "init", "-q", root], check=True)
            status, output = run_checker(root)
        self.assertEqual(status, 1, output)
        self.assertEqual(
            output.strip(),
            "README.md:1: link 'build/out.md': build/out.md is ignored by git, so a fresh "
            "checkout does not have it")


if __name__ == "__main__":
    unittest.main()
