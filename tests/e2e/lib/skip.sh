# Sourced by the end-to-end scripts. `skip REASON` ends the script as skipped: CTest reports exit
# code 77 as a skip, not a pass. Under CI=true a skip fails instead, since CI is there to run them.
skip() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: CI=true, yet skipped: $*"
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}
