# Shared by the scripts: the build directory, the Python they build for, and a configured, built tree.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${ORVALT_BUILD_DIR:-$ROOT/build}"
# Compile jobs at most (the build's pool may run fewer at a time), and tests at a time.
if [ -n "${ORVALT_JOBS:-}" ] && ! [[ "$ORVALT_JOBS" =~ ^[1-9][0-9]*$ ]]; then
  echo "ORVALT_JOBS must be a whole number above 0, not '$ORVALT_JOBS'" >&2
  return 1 2>/dev/null || exit 1
fi
JOBS="${ORVALT_JOBS:-$(nproc)}"
# The project's own virtual environment, for a python3 that pip may not install into.
VENV_DIR="$ROOT/.venv"
# Let ccache share results between checkouts in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1

# True when pip may install into this Python: a virtual environment, or a Python that its system
# does not mark as managed by the system's own packages (EXTERNALLY-MANAGED, as Debian 12 does).
pip_may_install_into() {
  "$1" - <<'PY' 2>/dev/null
import os, sys, sysconfig
in_venv = sys.prefix != sys.base_prefix
marked = os.path.exists(os.path.join(sysconfig.get_path("stdlib"), "EXTERNALLY-MANAGED"))
sys.exit(0 if in_venv or not marked else 1)
PY
}

# The Python the scripts use, as an absolute path: ORVALT_PYTHON when set; else python3 when pip
# may install into it; else the project's .venv (which setup.sh creates).
select_python() {
  if [ -n "${ORVALT_PYTHON:-}" ]; then
    command -v "$ORVALT_PYTHON" || { echo "ORVALT_PYTHON '$ORVALT_PYTHON' is not a program" >&2; return 1; }
  elif command -v python3 > /dev/null && pip_may_install_into python3; then
    command -v python3
  else
    echo "$VENV_DIR/bin/python3"
  fi
}

configure() {
  local dir="$1"; shift
  local python
  python="$(select_python)" || return 1
  mkdir -p "$dir"
  echo "== configuring $dir for $python (log: $dir/configure.log)"
  # ORVALT_JOBS, when set, is also the size of the build's pool of compile jobs, even above what the
  # memory holds; unset, the pool takes what the memory holds.
  cmake -S "$ROOT" -B "$dir" -G Ninja -DPython3_EXECUTABLE="$python" -DORVALT_COMPILE_JOBS="${ORVALT_JOBS:-}" \
    "$@" > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; return 1; }
  grep '^-- orvalt: at most' "$dir/configure.log" | sed 's/^-- /== /' || true
}

# Configures and builds the tree (every target, or those named after --target), showing the
# build's progress.
configure_and_build() {
  local dir="$1"; shift
  local options=() targets=()
  while [ $# -gt 0 ]; do
    if [ "$1" = --target ]; then
      shift; targets=("$@"); break
    fi
    options+=("$1"); shift
  done
  configure "$dir" "${options[@]}" || return 1
  echo "== building ${targets[*]:-everything} with at most $JOBS jobs"
  cmake --build "$dir" -j "$JOBS" ${targets[@]:+--target "${targets[@]}"}
}
