#!/usr/bin/env bash
# Which piece may include which, checked over the sources under ROOT:
#   the module (plugin/, node/, lookup/, text/) includes only itself and the LDAP client;
#   the host (host/) only itself and the interface header, never the module's insides;
#   the runner (tools/) and the benchmarks (bench/) the host, the interface header and the
#     node's public header, never the module's insides, the tests or each other;
#   the test bed (testbed/) only itself.
#   include_rules.sh ROOT
set -uo pipefail
root=$1
status=0

# check FOLDER ALLOWED_REGEX: every quoted include of FOLDER's sources must match.
check() {
  local folder=$1 allowed=$2
  [ -d "$root/$folder" ] || return 0
  while IFS= read -r line; do
    local file=${line%%:*} rest=${line#*:}
    local lineNumber=${rest%%:*} text=${rest#*:}
    local included
    included=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"$text")
    [ -n "$included" ] || continue
    if ! [[ $included =~ $allowed ]]; then
      echo "include_rules: ${file#"$root"/}:$lineNumber: $folder/ may not include \"$included\"" >&2
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$root/$folder" \
             --include='*.c' --include='*.cpp' --include='*.h' --include='*.hpp')
}

interface='plugin/host_interface\.h$'
public_node='plugin/ostrel_node\.h$'
module="^((plugin|node|lookup|text)/)"
for folder in plugin node lookup text; do check "$folder" "$module"; done
check host "^(host/|$interface)"
check tools "^(tools/|host/|$interface|$public_node)"
check bench "^(bench/|host/|testbed/|$interface|$public_node)"
check testbed "^(testbed/)"
exit $status
