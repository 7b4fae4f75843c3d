#!/usr/bin/env bash
# Checks the layer order of the library's folders: every #include in the library, its public headers
# (include/orvalt/<folder>/ ranks as <folder>) and the Python module goes to a file of the same or a
# lower layer, unless scripts/layers-allowlist.txt lists it with its reason; and the top-level
# CMakeLists.txt adds the folders in this order. Files not yet added to git are read too. Lists each
# offending include with its file:line and the two folders, and exits non-zero.
#   bash scripts/check-layers.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$ROOT"
# Folders are layers, lowest first (the README's Layout gives what each holds). `orvalt` stands for
# the headers directly in include/orvalt/ (orvalt.hpp brings the whole library in one include).
layers=(core mirvek robots motions vizant environment sampling planner io orvalt python)
python3 - "${layers[@]}" <<'PY'
import os
import re
import subprocess
import sys

layers = sys.argv[1:]
rank = {folder: index for index, folder in enumerate(layers)}
allowlist_path = "scripts/layers-allowlist.txt"
# What git tracks and what it would add (a new file is checked before it is committed), without the
# ignored files and those deleted but not yet staged.
listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard", "--", *layers,
                         "include/orvalt"], check=True, capture_output=True, text=True).stdout.split("\0")
files = {path for path in listed if path and os.path.isfile(path)}
sources = sorted(path for path in files if re.search(r"\.(cpp|hpp|h)$", path))
problems = []


def folder_of(path):
    parts = path.split("/")
    if parts[0] == "include":
        if len(parts) == 3 and parts[1] == "orvalt":
            return "orvalt"
        return parts[2] if len(parts) > 3 and parts[1] == "orvalt" else None
    return parts[0]


# The file an include names: beside the including file first (as the compiler looks for "..."),
# then the public headers. Anything else (the standard library, dependencies) is outside the check.
def resolve(including, form, name):
    if form == '"':
        beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
        if beside in files:
            return beside
    if name.startswith("orvalt/"):
        return "include/" + name
    return None


# Allowed upward includes: "<including file> <included file> <reason>". Every other include goes down
# the layer order, so two folders can include each other only through one of these: such a loop is
# the exception the list allows, not a fault of its own.
allowed = {}
if os.path.exists(allowlist_path):
    with open(allowlist_path) as lines:
        for number, line in enumerate(lines, 1):
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split(None, 2)
            if len(fields) < 3:
                problems.append(f"{allowlist_path}:{number}: gives no reason: {line.strip()}")
                continue
            allowed[(fields[0], fields[1])] = number

include_line = re.compile(r'\s*#\s*include\s*([<"])([^>"]+)[>"]')
used = set()
count = 0
for path in sources:
    source_folder = folder_of(path)
    if source_folder not in rank:
        problems.append(f"{path}: its folder '{source_folder}' has no layer in scripts/check-layers.sh")
        continue
    with open(path, errors="replace") as text:
        for number, line in enumerate(text, 1):
            match = include_line.match(line)
            if not match:
                continue
            target = resolve(path, *match.groups())
            if target is None:
                continue
            target_folder = folder_of(target)
            count += 1
            if target_folder not in rank:
                problems.append(f"{path}:{number}: includes {target}, whose folder '{target_folder}' has no layer")
                continue
            if rank[target_folder] <= rank[source_folder]:
                continue
            if (path, target) in allowed:
                used.add((path, target))
                continue
            problems.append(f"{path}:{number}: includes {target}: {source_folder} (layer {rank[source_folder] + 1}) "
                            f"may not include {target_folder} (layer {rank[target_folder] + 1}), a higher layer")

for key, number in allowed.items():
    if key not in used:
        problems.append(f"{allowlist_path}:{number}: allows an upward include that no file makes: {' '.join(key)}")

# The folders as the top-level CMakeLists.txt adds them.
added = []
with open("CMakeLists.txt") as text:
    for line in text:
        match = re.match(r"\s*add_subdirectory\((\w+)", line)
        if match and match.group(1) in rank and match.group(1) not in added:
            added.append(match.group(1))
if added != sorted(added, key=rank.get):
    problems.append("CMakeLists.txt adds the folders as " + ", ".join(added) + "; their layer order is " +
                    ", ".join(sorted(added, key=rank.get)))

if problems:
    print("\n".join(problems), file=sys.stderr)
    print(f"== {len(problems)} layer problems (above); the layers, lowest first: {', '.join(layers)}",
          file=sys.stderr)
    sys.exit(1)
print(f"== {count} includes in {len(sources)} files go to the same or a lower layer "
      f"({len(used)} allowed upward): {', '.join(layers)}")
PY
