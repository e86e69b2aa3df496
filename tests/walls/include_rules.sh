#!/usr/bin/env bash
# Which piece may include which, checked over the sources under ROOT:
#   the module (plugin/, node/, lookup/) includes only itself, the rules and the LDAP client;
#   the rules (rules/, text/) only themselves and the interface and node headers: no host
#     call, nothing of the node's context or its directory work;
#   the host (host/) only itself and the interface header, never the module's insides;
#   the runner (tools/) the host, the interface header, the node's public header and the
#     rules, never the module's other insides, the tests or the benchmarks;
#   the benchmarks (bench/) the host, the test bed, the interface and the node's header;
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
rules="^((rules|text)/)"
module="^((plugin|node|lookup|rules|text)/)"
for folder in plugin node lookup; do check "$folder" "$module"; done
for folder in rules text; do check "$folder" "$rules|$interface|$public_node"; done
check host "^(host/|$interface)"
check tools "^(tools/|host/|rules/|text/|$interface|$public_node)"
check bench "^(bench/|host/|testbed/|$interface|$public_node)"
check testbed "^(testbed/)"
exit $status
