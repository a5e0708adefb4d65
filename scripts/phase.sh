# Sourced by scripts/test and scripts/ci. `phase NAME COMMAND...` runs one
# command (a program or a script, so that `set -e` holds inside it), then
# prints one line: the phase's name, how it ended and how long it took. A
# failed phase ends the calling script with the command's status.
phase() {
  local name=$1
  shift
  local start=$SECONDS status=0
  "$@" || status=$?
  if [ "$status" -eq 0 ]; then
    printf '=== %s: passed in %d s\n' "$name" $((SECONDS - start))
  else
    printf '=== %s: FAILED (status %d) after %d s\n' "$name" "$status" $((SECONDS - start))
    exit "$status"
  fi
}
