#!/usr/bin/env bash
# Runs on the host: a sandboxed test writes the appliance's own files, and
# the host's copies (if it has any) must be exactly as they were.
set -u
probe=("$@")
paths=(/etc.defaults/VERSION /tmp/update.progress)

state() {
  for p in "${paths[@]}"; do
    if [ -e "$p" ]; then printf '%s %s\n' "$p" "$(cksum < "$p")"; else printf '%s absent\n' "$p"; fi
  done
}

before=$(state)
if ! "${probe[@]}" --gtest_filter='SandboxProbe.*' >/dev/null; then
  echo "the sandboxed probe failed"; exit 1
fi
after=$(state)
if [ "$before" != "$after" ]; then
  printf 'host files changed:\nbefore:\n%s\nafter:\n%s\n' "$before" "$after"; exit 1
fi
echo "host untouched: $after"
