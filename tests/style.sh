#!/usr/bin/env bash
# style.sh format              every C++ file is as clang-format would write it
# style.sh tidy FOLDER BUILD   clang-tidy has nothing to say about a source folder
set -euo pipefail
cd "$(dirname "$0")/.."

case $1 in
format)
    find . -name 'build*' -type d -prune -o \( -name '*.cpp' -o -name '*.hpp' \) -print0 |
        xargs -0 clang-format --dry-run --Werror
    ;;
tidy)
    # The C++ library's headers mention long double, which clang refuses when it has only the general registers.
    find "$2" -name '*.cpp' ! -name '*assembly_constants.cpp' -print0 |
        xargs -0 -r -n 1 -P 2 clang-tidy --quiet -p "$3" --extra-arg=-mx87 --extra-arg=-msse2 \
            --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-ignored-optimization-argument \
            --extra-arg=-Wno-unused-command-line-argument
    ;;
esac
