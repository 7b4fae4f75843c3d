# Shared by the scripts: the build directory and a configured, built tree.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${ORVALT_BUILD_DIR:-$ROOT/build}"
JOBS="${ORVALT_JOBS:-$(nproc)}"
# Let ccache share results between checkouts in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1

configure_and_build() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; return 1; }
  cmake --build "$dir" -j "$JOBS"
}
