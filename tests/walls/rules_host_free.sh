#!/usr/bin/env bash
# The rules library makes no host call: none of the host interface's operations is left
# undefined in its archive, so that tools/ can link it without a host of the module's.
#   rules_host_free.sh ARCHIVE INTERFACE_HEADER
set -euo pipefail
archive=$1
header=$2
[ -f "$archive" ] || { echo "rules_host_free: $archive: no such file" >&2; exit 1; }
operations=$(grep -oE '\b(cni|cci)[A-Z][A-Za-z]*\(' "$header" | tr -d '(' | sort -u)
[ -n "$operations" ] || { echo "rules_host_free: no host operation found in $header" >&2; exit 1; }
undefined=$(nm --undefined-only "$archive" 2>/dev/null | awk '$1 == "U" {print $2}' | sort -u)
calls=$(comm -12 <(echo "$operations") <(echo "$undefined"))
if [ -n "$calls" ]; then
  echo "rules_host_free: $archive calls the host:" >&2
  echo "$calls" >&2
  exit 1
fi
echo "rules_host_free: $archive makes no host call"
