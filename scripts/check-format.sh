#!/usr/bin/env bash
# Fails when a C++ source of the project differs from what clang-format makes
# of it under .clang-format. Run `scripts/check-format.sh --fix` to reformat.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=(--dry-run -Werror)
if [ "${1:-}" = "--fix" ]; then mode=(-i); fi

mapfile -d '' files < <(find bench cli fuzz hostsim resources sdk src tests \
  -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.inl' \) -print0 | sort -z)
clang-format "${mode[@]}" "${files[@]}"
echo "format: ${#files[@]} files checked"
