#!/usr/bin/env bash
# Checks that every C++ file in the repository is formatted with the
# repository's .clang-format; lists the files that are not and exits 1.
#   scripts/check-format.sh          check
#   scripts/check-format.sh --fix    format them in place
set -euo pipefail
cd "$(dirname "$0")/.."
cf=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$cf" ]; then
  echo "clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  "$cf" -i "${files[@]}"
  exit 0
fi
mapfile -t unclean < <("$cf" --dry-run --Werror "${files[@]}" 2>&1 | grep -oE '^[^ :]+:[0-9]+:[0-9]+: error' | cut -d: -f1 | sort -u)
if ((${#unclean[@]})); then
  echo "Not formatted with .clang-format (scripts/check-format.sh --fix formats them):" >&2
  printf '  %s\n' "${unclean[@]}" >&2
  exit 1
fi
echo "format: ${#files[@]} files clean"
