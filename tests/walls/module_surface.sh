#!/usr/bin/env bash
# The module as a broker loads it: it needs no library of ours, and every symbol it leaves
# undefined is one of the host interface's operations (taken from the process that loads
# it) or is defined by a library that it names: the LDAP client, the resolver or the C/C++
# runtime.
#   module_surface.sh MODULE INTERFACE_HEADER
set -euo pipefail
module=$1
header=$2
fail() {
  echo "module_surface: $module: $*" >&2
  exit 1
}
[ -f "$module" ] || fail "no such file"

# The LDAP client, the C library's resolver (for DNS SRV records), the C and C++ runtime, and a
# sanitizer's runtime in those builds.
allowed='^(libldap(_r)?-[0-9.]+\.so|liblber-[0-9.]+\.so|libresolv\.so|libstdc\+\+\.so|libm\.so|libgcc_s\.so|libc\.so|ld-linux[-a-z0-9_]*\.so|libasan\.so|libubsan\.so|libtsan\.so)'
mapfile -t needed < <(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
for library in "${needed[@]}"; do
  [[ $library =~ $allowed ]] || fail "needs $library, which is neither the LDAP client, the resolver nor the runtime"
done

operations=$(grep -oE '\b(cni|cci)[A-Z][A-Za-z]*\(' "$header" | tr -d '(' | sort -u)
[ -n "$operations" ] || fail "no host operation found in $header"
# What the libraries that the module names define (theirs, not what they in turn load), and
# the dynamic loader, which every process has: a thread_local of the module takes its
# __tls_get_addr.
defined=$(
  ldd "$module" | while read -r name arrow path _; do
    if [[ $name =~ ^/.*/ld-linux[-a-z0-9_]*\.so ]]; then
      nm -D --defined-only "$name" | awk '{print $NF}'
      continue
    fi
    [ "$arrow" = "=>" ] || continue
    for library in "${needed[@]}"; do
      if [ "$name" = "$library" ]; then nm -D --defined-only "$path" | awk '{print $NF}'; fi
    done
  done | sed 's/@.*//' | sort -u
)
undefined=$(nm -D --undefined-only "$module" | awk '$1 == "U" {print $2}' | sed 's/@.*//' | sort -u)

stray=$(comm -23 <(echo "$undefined") <(sort -u <(echo "$operations") <(echo "$defined")))
[ -z "$stray" ] || fail "leaves undefined what neither the host interface nor its libraries define:
$stray"
own=$(comm -12 <(echo "$operations") <(echo "$defined"))
[ -z "$own" ] || fail "would take host operations from a library it names:
$own"
echo "module_surface: $module needs ${needed[*]}; it leaves undefined only host operations and its libraries' symbols"
