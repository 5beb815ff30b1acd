# shellcheck shell=bash
# Sourced by the benchmarks whose galleries must go to a disk: on a tmpfs, writes and flushes
# cost nothing.
# disk_work NAME: a new folder $TMPDIR/zorv-NAME-XXXXXX (TMPDIR default /tmp), removed on exit,
# in `work`; exits when TMPDIR is a tmpfs.
disk_work() {
  local tmp=${TMPDIR:-/tmp}
  if [[ "$(stat -f -c %T "$tmp")" == tmpfs ]]; then
    echo "$tmp is a tmpfs: set TMPDIR to a folder on a disk" >&2
    exit 2
  fi
  work=$(mktemp -d "$tmp/zorv-$1-XXXXXX")
  trap 'rm -rf "$work"' EXIT
}
