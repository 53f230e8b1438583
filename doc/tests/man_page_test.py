#!/usr/bin/env python3
"""man_page_test.py <bc-query-id> <bc-query-id.1>

The man page against the tool itself: every option that --help-json lists
is described in OPTIONS, every option that only --help-secret lists (the
hidden digest options) in DIGEST OPTIONS, no option is described that the
tool does not have, and groff renders the page without a warning.
"""
import json
import os
import re
import subprocess
import sys


def fail(message):
    print("man_page_test: " + message, file=sys.stderr)
    sys.exit(1)


def tool_output(tool, switch):
    # No BC_ variable or configuration file may change what is listed.
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
           "AWS_EC2_METADATA_DISABLED": "true"}
    run = subprocess.run([tool, switch, "--config-file="], env=env,
                         capture_output=True, text=True, check=False)
    if run.returncode != 0:
        fail(f"{switch} ended with status {run.returncode}: {run.stderr}")
    return run.stdout


def rendered(page):
    run = subprocess.run(["groff", "-man", "-ww", "-Tutf8", page],
                         capture_output=True, text=True, check=False,
                         env=dict(os.environ, GROFF_NO_SGR="1"))
    if run.returncode != 0 or run.stderr:
        fail(f"groff -man -ww warns or fails:\n{run.stderr}")
    lint = subprocess.run(["groff", "-man", "-ww", "-z", page],
                          capture_output=True, text=True, check=False)
    if lint.returncode != 0 or lint.stderr:
        fail(f"groff -man -ww -z warns or fails:\n{lint.stderr}")
    # Overstrikes (bold, underline) and the typographic hyphen removed.
    text = re.sub(r".\x08", "", run.stdout)
    return text.replace("\u2010", "-").replace("\u2212", "-")


def sections(text):
    found = {}
    current = None
    for line in text.splitlines():
        if re.match(r"^[A-Z][A-Z ]+$", line):
            current = line.strip()
            found[current] = []
        elif current is not None:
            found[current].append(line)
    return {name: "\n".join(lines) for name, lines in found.items()}


def described(section_text):
    """Option names at the head of a tagged paragraph (7 spaces in)."""
    names = set()
    for line in section_text.splitlines():
        if re.match(r"^ {7}--", line):
            names.update(re.findall(r"--([a-z][a-z-]*)", line))
        for short in re.findall(r"^ {7}--[a-z-]+, -([a-z])\b", line):
            names.add(short)
    return names


def main():
    tool, page = sys.argv[1], sys.argv[2]
    visible = {o["name"] for o in json.loads(tool_output(tool, "--help-json"))["options"]}
    every = set(re.findall(r"^  -([a-z][a-z-]*)=", tool_output(tool, "--help-secret"),
                           re.MULTILINE))
    if not visible or not visible <= every:
        fail("cannot read the options from --help-json and --help-secret")
    hidden = every - visible
    parts = sections(rendered(page))
    for name in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "DIGEST OPTIONS",
                 "INPUT FORMAT", "OUTPUT FORMAT", "EXAMPLES", "CONFIGURATION",
                 "ENVIRONMENT", "FILES", "EXIT STATUS", "PARAMETER STORE"):
        if name not in parts:
            fail(f"no section {name}")
    in_options = described(parts["OPTIONS"])
    in_digest = described(parts["DIGEST OPTIONS"])
    # The tool's own hidden switches (-h, build-version, help-secret,
    # show-config) are described with the others; the digest options have
    # their section.
    tool_hidden = {"h", "build-version", "help-secret", "show-config"}
    problems = []
    for name in sorted(visible | (hidden & tool_hidden)):
        if name not in in_options:
            problems.append(f"--{name} is not described in OPTIONS")
    for name in sorted(hidden - tool_hidden):
        if name not in in_digest:
            problems.append(f"--{name} is not described in DIGEST OPTIONS")
    for name in sorted((in_options | in_digest) - every):
        problems.append(f"--{name} is described but the tool has no such option")
    if problems:
        fail("\n  ".join(["the man page and the tool disagree:"] + problems))
    print(f"man_page_test: {len(every)} options described, "
          f"{len(hidden - tool_hidden)} of them digest options")


if __name__ == "__main__":
    main()
