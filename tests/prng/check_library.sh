#!/bin/sh
# libmprng links nothing but libc, and libvornssf exports every name libmprng exports. A sanitizer
# build adds the sanitizer runtimes and what their link line brings (libstdc++, libm).
set -eu
mprng=$1
vornssf=$2
sanitized=$3
needed=$(readelf -d "$mprng" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
  case $lib in
    libc.so.6) ;;
    libasan.so.*|libubsan.so.*|libstdc++.so.*|libm.so.*)
      [ "$sanitized" = ON ] || { echo "libmprng needs $lib"; exit 1; } ;;
    *) echo "libmprng needs $lib"; exit 1 ;;
  esac
done
names=$(nm -D --defined-only "$mprng" | awk '{print $3}' | sort)
[ -n "$names" ] || { echo "libmprng exports nothing"; exit 1; }
provider_names=$(mktemp)
nm -D --defined-only "$vornssf" | awk '{print $3}' | sort > "$provider_names"
missing=$(printf '%s\n' "$names" | comm -23 - "$provider_names")
rm -f "$provider_names"
[ -z "$missing" ] || { echo "libvornssf lacks: $missing"; exit 1; }
echo "libmprng: NEEDED $needed; $(printf '%s\n' "$names" | wc -l) names, all in libvornssf"
