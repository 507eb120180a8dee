#!/usr/bin/python3
"""Checks the links of the README and the pages in docs/.

Usage: check_links.py ROOT

Every relative link and image in ROOT/README.md and ROOT/docs/**/*.md must
name a file or folder inside ROOT that a fresh checkout has (when ROOT is a
git work tree, one that git does not ignore), and a link with an #anchor must
name a heading of the page it points to, as GitHub makes anchors of headings.
Links with a scheme (https:, mailto:) are left alone: nothing is fetched.
Links inside code blocks and code spans are text, not links. README.md may
have at most 250 lines.

Prints one line per fault, FILE:LINE: what is wrong, and exits 1 if there is
any; prints nothing and exits 0 otherwise.
"""

import os
import re
import subprocess
import sys
import urllib.parse

README_MAX_LINES = 250

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
CODE_SPAN = re.compile(r"(`+)(.+?)(?<!`)\1(?!`)", re.DOTALL)
HTML_COMMENT = re.compile(r"<!--.*?-->", re.DOTALL)
# [text](destination "title") and ![alt](destination); the text may wrap.
INLINE_LINK = re.compile(r"!?\[[^\]]*\]\(\s*(<[^>\n]*>|[^\s)]+)(?:\s+(?:\"[^\"]*\"|'[^']*'))?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>\n]*>|\S+)", re.MULTILINE)
HTML_ATTRIBUTE = re.compile(r"<(?:a|img)\b[^>]*?\b(?:href|src)\s*=\s*\"([^\"]*)\"", re.IGNORECASE)
HTML_ANCHOR = re.compile(r"<a\b[^>]*?\b(?:id|name)\s*=\s*\"([^\"]*)\"", re.IGNORECASE)
ATX_HEADING = re.compile(r"^ {0,3}#{1,6}(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def blank_code_blocks(text):
    """The text with the lines of fenced code blocks emptied (line numbers kept)."""
    lines = text.split("\n")
    fence = None
    for i, line in enumerate(lines):
        match = FENCE.match(line)
        if fence is None:
            if match:
                fence = match.group(1)
                lines[i] = ""
        else:
            if match and match.group(1)[0] == fence[0] and len(match.group(1)) >= len(fence) \
                    and line.strip() == match.group(1):
                fence = None
            lines[i] = ""
    return "\n".join(lines)


def blank_spans(pattern, text, keep_content=False):
    """The text with each match replaced by its content (or by nothing), newlines kept."""

    def replace(match):
        inner = match.group(2) if keep_content else ""
        return inner.replace("\n", " ") + "\n" * match.group(0).count("\n")

    return pattern.sub(replace, text)


def prose(text):
    """What Markdown renders as text and links: no code blocks, code spans or comments."""
    text = blank_code_blocks(text)
    text = HTML_COMMENT.sub(lambda m: "\n" * m.group(0).count("\n"), text)
    # A code span's content is not Markdown; "code" keeps a link text that is
    # all code (`skinmark`) from becoming empty.
    return CODE_SPAN.sub(lambda m: "code" + "\n" * m.group(0).count("\n"), text)


def heading_text(markdown):
    """The text GitHub renders for a heading's Markdown."""
    text = CODE_SPAN.sub(lambda m: m.group(2).strip(), markdown)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"<[^>]+>", "", text)
    return text


def slug(text):
    """GitHub's anchor for a heading's text: lower case, punctuation dropped,
    each space a hyphen."""
    text = re.sub(r"[^\w\- ]", "", text.strip().lower())
    return text.replace(" ", "-")


def anchors(path):
    """The anchors a page has: one per heading (a repeated one gets -1, -2, ...)
    and every HTML id or name."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found = set()
    seen = {}
    for line in blank_code_blocks(text).split("\n"):
        match = ATX_HEADING.match(line)
        if not match:
            continue
        base = slug(heading_text(match.group(1) or ""))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else f"{base}-{count}")
    found.update(HTML_ANCHOR.findall(text))
    return found


def pages(root):
    """README.md and every page below docs/, as paths relative to root."""
    result = ["README.md"]
    docs = os.path.join(root, "docs")
    for folder, subfolders, files in os.walk(docs):
        subfolders.sort()
        for name in sorted(files):
            if name.endswith(".md"):
                result.append(os.path.relpath(os.path.join(folder, name), root))
    return result


def links(text):
    """(line, destination) for every link and image of a page's prose."""
    text = prose(text)
    found = []
    for pattern in (INLINE_LINK, REFERENCE_DEFINITION, HTML_ATTRIBUTE):
        for match in pattern.finditer(text):
            destination = match.group(1)
            if destination.startswith("<") and destination.endswith(">"):
                destination = destination[1:-1]
            found.append((text.count("\n", 0, match.start(1)) + 1, destination))
    return sorted(found)


def ignored_by_git(root, paths):
    """The paths (relative to root) that a fresh clone would not have because
    git ignores them; empty when root is not a git work tree."""
    if not paths:
        return set()
    try:
        inside = subprocess.run(["git", "-C", root, "rev-parse", "--is-inside-work-tree"],
                                capture_output=True, text=True)
        if inside.returncode != 0 or inside.stdout.strip() != "true":
            return set()
        result = subprocess.run(["git", "-C", root, "check-ignore", "--stdin", "-z"],
                                input="\0".join(paths) + "\0", capture_output=True, text=True)
    except FileNotFoundError:
        return set()
    # 0: some are ignored, 1: none is; anything else is git failing.
    if result.returncode not in (0, 1):
        raise RuntimeError(f"git check-ignore failed: {result.stderr.strip()}")
    return {p for p in result.stdout.split("\0") if p}


def check(root):
    """Every fault found, as 'FILE:LINE: text' lines."""
    root = os.path.realpath(root)
    faults = []
    readme = os.path.join(root, "README.md")
    if not os.path.isfile(readme):
        return [f"{root}: no README.md"]
    with open(readme, encoding="utf-8") as f:
        readme_lines = len(f.read().splitlines())
    if readme_lines > README_MAX_LINES:
        faults.append(f"README.md: {readme_lines} lines, more than {README_MAX_LINES}")

    targets = []  # (page, line, destination, target relative to root)
    anchor_cache = {}
    for page in pages(root):
        with open(os.path.join(root, page), encoding="utf-8") as f:
            text = f.read()
        for line, destination in links(text):
            where = f"{page}:{line}: link '{destination}'"
            if SCHEME.match(destination) or destination.startswith("//"):
                continue
            path, _, fragment = destination.partition("#")
            path = urllib.parse.unquote(path)
            if path.startswith("/"):
                faults.append(f"{where}: an absolute path; links must be relative")
                continue
            if path:
                target = os.path.normpath(os.path.join(root, os.path.dirname(page), path))
            else:
                target = os.path.join(root, page)
            real = os.path.realpath(target)
            if real != root and not real.startswith(root + os.sep):
                faults.append(f"{where}: points outside the checkout")
                continue
            if not os.path.exists(target):
                faults.append(f"{where}: no such file {os.path.relpath(target, root)}")
                continue
            if fragment:
                if not target.endswith(".md") or not os.path.isfile(target):
                    faults.append(f"{where}: an anchor into a file that is not a page")
                    continue
                if target not in anchor_cache:
                    anchor_cache[target] = anchors(target)
                if urllib.parse.unquote(fragment) not in anchor_cache[target]:
                    faults.append(
                        f"{where}: no heading with the anchor #{fragment} in "
                        f"{os.path.relpath(target, root)}")
                    continue
            targets.append((page, line, destination, os.path.relpath(target, root)))

    ignored = ignored_by_git(root, sorted({t[3] for t in targets if t[3] != "."}))
    for page, line, destination, target in targets:
        if target in ignored:
            faults.append(f"{page}:{line}: link '{destination}': {target} is ignored by git, "
                          "so a fresh checkout does not have it")
    return faults


def main(argv):
    if len(argv) != 2:
        print("usage: check_links.py ROOT", file=sys.stderr)
        return 2
    faults = check(argv[1])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
