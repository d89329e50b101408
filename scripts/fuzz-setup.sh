# The set-up shared by scripts/fuzz.sh and scripts/fuzz-tsan.sh, sourced with the preset named in
# $preset and the script's arguments: seconds per target (default 60), then the targets to run (all
# when none). Builds the preset and sets seconds, crashes (build/<preset>/crashes/) and scratch (a
# folder removed at exit); fuzz_targets lists the targets to run, scratch_corpus copies a target's
# seed corpus into the scratch folder and prints its path.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-60}"
shift || true
only=("$@")
scripts/deps.sh
# clang and its runtimes, beside what deps.sh installs.
if ! dpkg -s clang libclang-rt-14-dev >/dev/null 2>&1; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q clang libclang-rt-14-dev
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

crashes="$PWD/build/$preset/crashes"
mkdir -p "$crashes"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

fuzz_targets() {
  local source target
  for source in fuzz/*_fuzz.cpp; do
    target="$(basename "$source" .cpp)"
    if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " =~ " $target " ]]; then continue; fi
    echo "$target"
  done
}

scratch_corpus() {
  local corpus="$scratch/$1"
  mkdir -p "$corpus"
  if [ -d "fuzz/corpus/$1" ]; then cp -r "fuzz/corpus/$1/." "$corpus/"; fi
  echo "$corpus"
}
