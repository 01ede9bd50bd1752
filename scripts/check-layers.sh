#!/usr/bin/env bash
# Fails when a layer includes a header of a layer above it. The layers, lowest first:
# platform/, config/, native_bridge/, launcher/, app/ (headers and sources alike).
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(platform config native_bridge launcher app)
status=0
for ((i = 0; i < ${#layers[@]}; i++)); do
  above=("${layers[@]:i+1}")
  [ ${#above[@]} -gt 0 ] || continue
  pattern="#include \"($(IFS='|'; echo "${above[*]}"))/"
  if hits=$(git grep -n -E "$pattern" -- "${layers[i]}/" 2>/dev/null); then
    echo "${layers[i]}/ includes a layer above it:" >&2
    printf '  %s\n' "$hits" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "layers: no include goes upwards"
exit "$status"
