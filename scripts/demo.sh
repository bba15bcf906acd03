#!/usr/bin/env bash
# Installs what is missing, builds, and drives the provider through signprobe: version,
# properties, a sample document wrapped and digested as PKCS#7, and signed as CAdES-BES with a
# freshly made GOST R 34.10-2012 key (GnuTLS certtool makes the key and checks the signature),
# then verified through signprobe.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
./scripts/deps.sh
./scripts/build.sh build
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[common]\nlog_dir = %s\n' "$work" > "$work/vorn-ssf-server.cfg"
export DIR_LIBRARY="$work"
probe() { echo "\$ signprobe $*"; ./build/signprobe -library "$top/build/libvornssf.so" "$@"; }

probe -version
probe -property FORMATS
probe -property HASHALGS
printf 'Payment order No. 17: 1000.00 RUB\n' > "$work/document.txt"
probe -encode -in_file "$work/document.txt" -out_file "$work/document.p7"
probe -digest -hash_alg GOST-R-34.11-12-256 -in_file "$work/document.txt" -out_file "$work/document.dgst"
echo "== the digestedData as openssl reads it"
openssl asn1parse -inform DER -in "$work/document.dgst" | head -n 12
echo "== a fresh GOST R 34.10-2012 256-bit key and certificate (certtool)"
certtool --generate-privkey --key-type gost12-256 --outfile "$work/key.txt" >/dev/null 2>&1
sed -n '/-----BEGIN/,/-----END/p' "$work/key.txt" > "$work/signer.key"
printf 'cn = "Demo Signer"\norganization = "Vorn Demo"\ncountry = RU\nserial = 1\nexpiration_days = 30\nsigning_key\n' \
  > "$work/signer.tmpl"
certtool --generate-self-signed --load-privkey "$work/signer.key" --template "$work/signer.tmpl" \
  --outfile "$work/cert.txt" >/dev/null 2>&1
sed -n '/-----BEGIN/,/-----END/p' "$work/cert.txt" > "$work/signer.pem"
id=$(openssl x509 -in "$work/signer.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f')
probe -sign -id "$id" -profile "certfile=$work/signer.pem,keyfile=$work/signer.key" -password "" \
  -format CADES_BES -inc_certs -in_file "$work/document.txt" -out_file "$work/document.p7s"
echo "== the signature as certtool reads and checks it"
certtool --p7-verify --inder --infile "$work/document.p7s" --load-ca-certificate "$work/signer.pem"
echo "== the signature verified through signprobe against an address book holding the signer"
mkdir -p "$work/pab" && cp "$work/signer.pem" "$work/pab/"
probe -verify -pab "$work/pab" -password "" -format CADES_BES -in_file "$work/document.p7s" \
  -out_file "$work/document.out"
cmp "$work/document.txt" "$work/document.out" && echo "content returned unchanged"
echo "== trace file $work/vorn-ssf-server.log (first lines)"
head -n 8 "$work/vorn-ssf-server.log"
