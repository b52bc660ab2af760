# Sourced by the velmora-cli tests: `check NAME EXPECTED ACTUAL` records a failure in $fail.
fail=0
check() {
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3"
    fail=1
  fi
}
