#!/usr/bin/env python3
"""Runs clang-tidy's naming check over every first-party source of a build.

usage: check_names.py SOURCE_DIR BUILD_DIR [JOBS]

The conventions live in the .clang-tidy files: one at the top for the management code and one in
engine/. clang-tidy applies the main file's configuration to the headers it includes, so each
translation unit reports only on files of its own side; every header is reached from a source of
its own side.
"""

import concurrent.futures
import hashlib
import json
import os
import re
import subprocess
import sys

SIDES = {
    "engine": ("engine/",),
    "management": ("pkg/", "internal/", "cmd/", "test/", "bench/"),
}

HERE = os.path.dirname(os.path.realpath(__file__))

DIAGNOSTIC = re.compile(r"^(/[^:]+):(\d+):(\d+): (?:warning|error): (.*) \[readability-identifier-naming")


def side_of(relative):
    for side, prefixes in SIDES.items():
        if relative.startswith(prefixes):
            return side
    return None


def check(tidy, source_dir, build_dir, path, side):
    prefixes = "|".join(re.escape(p) for p in SIDES[side])
    header_filter = "^" + re.escape(source_dir + "/") + "(" + prefixes + ")"
    command = [tidy, "-p", build_dir, "--quiet", "--use-color=false",
               "--header-filter=" + header_filter,
               # The build's flags are the GNU compiler's; clang need not know them all.
               "--extra-arg=-Wno-unknown-warning-option", "--extra-arg=-fbracket-depth=1024",
               "--extra-arg=-include" + os.path.join(HERE, "clang_shims.h"), path]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    found = set()
    for line in done.stdout.splitlines():
        match = DIAGNOSTIC.match(line)
        if not match:
            continue
        relative = os.path.relpath(match.group(1), source_dir)
        if side_of(relative) == side:
            found.add((relative, int(match.group(2)), int(match.group(3)), match.group(4)))
    broken = "[clang-diagnostic-error]" in done.stdout
    return found, path if broken else None


def header_deps(build_dir):
    """Maps each object file to the files it was compiled from, as ninja recorded them."""
    try:
        done = subprocess.run(["ninja", "-C", build_dir, "-t", "deps"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        return {}
    deps, current = {}, None
    for line in done.stdout.splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            current = line.split(":", 1)[0]
            deps[current] = [] if "(VALID)" in line else None
        elif current is not None and deps[current] is not None:
            deps[current].append(line.strip())
    return deps


def cache_key(source_dir, build_dir, entry, deps):
    """A digest of everything of ours a unit's result depends on, or None when that is unknown.

    A full clang-tidy parse of every unit takes minutes; an unchanged unit keeps its last result."""
    output = re.search(r"\s-o\s+(\S+)", entry["command"])
    files = deps.get(output.group(1)) if output else None
    if not files:
        return None
    digest = hashlib.sha256(entry["command"].encode())
    own = [os.path.join(HERE, "clang_shims.h"), os.path.realpath(__file__),
           os.path.join(source_dir, ".clang-tidy"), os.path.join(source_dir, "engine", ".clang-tidy")]
    for name in own + sorted(files):
        path = os.path.realpath(os.path.join(build_dir, name))
        if path not in own and not path.startswith(source_dir + "/"):
            continue
        digest.update(path.encode())
        try:
            with open(path, "rb") as f:
                digest.update(hashlib.sha256(f.read()).digest())
        except OSError:
            return None
    return digest.hexdigest()


def cached_check(tidy, source_dir, build_dir, cache_dir, path, side, key):
    stored = os.path.join(cache_dir, key + ".json") if key else None
    if stored and os.path.exists(stored):
        with open(stored) as f:
            saved = json.load(f)
        return {tuple(n) for n in saved["found"]}, saved["broken"]
    found, broken = check(tidy, source_dir, build_dir, path, side)
    if stored:
        with open(stored + ".tmp", "w") as f:
            json.dump({"found": sorted(found), "broken": broken}, f)
        os.replace(stored + ".tmp", stored)
    return found, broken


def main():
    source_dir = os.path.realpath(sys.argv[1])
    build_dir = os.path.realpath(sys.argv[2])
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else min(8, os.cpu_count() or 1)
    tidy = os.environ.get("CLANG_TIDY", "clang-tidy")

    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    deps = header_deps(build_dir)
    cache_dir = os.path.join(build_dir, "check_names_cache")
    os.makedirs(cache_dir, exist_ok=True)
    units = {}
    for entry in entries:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        relative = os.path.relpath(path, source_dir)
        side = side_of(relative)
        if side:
            units[path] = (side, cache_key(source_dir, build_dir, entry, deps))
    if not units:
        print("check_names: no sources in " + build_dir + "/compile_commands.json")
        return 1

    found, broken = set(), []
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for names, failure in pool.map(
                lambda unit: cached_check(tidy, source_dir, build_dir, cache_dir, unit[0], *unit[1]),
                sorted(units.items())):
            found |= names
            if failure:
                broken.append(failure)

    # Debian's clang trails the GNU library in places (ranges, _Float128); a unit it cannot read
    # whole is still checked as far as clang understood it.
    for path in broken:
        print("check_names: note: clang could not read all of " + os.path.relpath(path, source_dir))
    for relative, line, column, message in sorted(found):
        print(f"{relative}:{line}:{column}: {message}")
    print(f"check_names: {len(units)} sources, {len(found)} names to change")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
