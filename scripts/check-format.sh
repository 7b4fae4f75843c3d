#!/usr/bin/env bash
# Checks that the C++ files of the library, tests, benchmarks and examples are formatted as
# .clang-format says; lists each difference and exits non-zero when there is one. Formatting a
# file is `clang-format -i FILE`.
#   bash scripts/check-format.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$ROOT"
# The style is written for clang-format 14; another version may lay the same code out otherwise.
CLANG_FORMAT="${ORVALT_CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || true)}"
if [ -z "$CLANG_FORMAT" ]; then
  echo "clang-format is not installed (scripts/setup.sh installs it)" >&2
  exit 2
fi
mapfile -t files < <(git ls-files -- core mirvek robots environment motions sampling planner io vizant python include \
  tests benchmarks examples \
  | grep -E '\.(cpp|hpp)$')
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P "$JOBS" "$CLANG_FORMAT" --style=file --dry-run -Werror; then
  echo "== files differ from .clang-format (above)" >&2
  exit 1
fi
echo "== ${#files[@]} files formatted as .clang-format says"
