#!/usr/bin/env bash
# Fails when the program offers its copies of the standard library's functions to the shared
# libraries it loads: WebKit's libraries (built without RTTI) would call the sanitised copies
# and fail their vptr check, which aborts the program. Versioned names ("@GLIBCXX_...") are the
# standard library's own data, copied into the program by the linker, and are fine.
# Usage: check-program-exports.sh PROGRAM
set -euo pipefail
own_copies() { nm -D --defined-only "$1" | grep -v '@' | c++filt | grep ' std::' || true; }
exported=$(own_copies "$1" | grep -c . || true)
if [[ "$exported" != 0 ]]; then
  echo "$1 exports $exported standard-library symbols, for example:" >&2
  own_copies "$1" | head -5 >&2
  exit 1
fi
