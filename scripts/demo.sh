#!/usr/bin/env bash
# Installs what is missing, builds, and drives the provider through signprobe: version,
# properties, a sample document wrapped and digested as PKCS#7, and signed as CAdES-BES with a
# freshly made GOST R 34.10-2012 key (GnuTLS certtool makes the key and checks the signature),
# then verified through signprobe; last an enhanced GOST signature (CADES_XLT1) made against a
# time-stamp authority and a CRL served on 127.0.0.1 by the tests' loopback server, and verified.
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

echo "== an enhanced GOST signature (CADES_XLT1): a GOST root, a time-stamp authority and a CRL"
echo "   served on 127.0.0.1 by the tests' loopback server (openssl ts -reply with our engine)"
pki="$work/pki" docs="$work/docs"
mkdir -p "$pki" "$docs"
gost_key() { certtool --generate-privkey --key-type gost12-256 --outfile "$pki/$1.txt" >/dev/null 2>&1
  sed -n '/-----BEGIN/,/-----END/p' "$pki/$1.txt" > "$pki/$1.key"; }
/usr/bin/python3 tests/support/crl_http_server.py "$docs" "$work/requests.log" > "$work/port.txt" &
server=$!
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -s "$work/port.txt" ] && break; sleep 0.1; done
port=$(head -n 1 "$work/port.txt")
base="http://127.0.0.1:$port"
gost_key root
printf 'cn = "Demo Root CA"\nserial = 1\nexpiration_days = 60\nca\ncert_signing_key\ncrl_signing_key\n' > "$pki/root.tmpl"
certtool --generate-self-signed --load-privkey "$pki/root.key" --template "$pki/root.tmpl" --no-text \
  --outfile "$pki/root.pem" >/dev/null 2>&1
issue() {  # name serial extra-template-lines
  gost_key "$1"
  printf 'cn = "%s"\nserial = %s\nexpiration_days = 30\nsigning_key\n%b' "Demo $1" "$2" "$3" > "$pki/$1.tmpl"
  certtool --generate-certificate --load-privkey "$pki/$1.key" --load-ca-privkey "$pki/root.key" \
    --load-ca-certificate "$pki/root.pem" --template "$pki/$1.tmpl" --no-text --outfile "$pki/$1.pem" >/dev/null 2>&1
}
issue tsa 2 "add_critical_extension = \"2.5.29.37 0x300a06082b06010505070308\"\ncrl_dist_points = \"$base/root.crl\"\n"
issue signer2012 3 "crl_dist_points = \"$base/root.crl\"\n"
printf 'crl_number = 1\ncrl_next_update_date = "%s"\n' "$(date -u -d '+7 days' '+%Y-%m-%d %H:%M:%S')" > "$pki/crl.tmpl"
certtool --generate-crl --load-ca-privkey "$pki/root.key" --load-ca-certificate "$pki/root.pem" \
  --template "$pki/crl.tmpl" --outder --outfile "$docs/root.crl" >/dev/null 2>&1
printf 'openssl_conf = init\n[init]\nengines = engines\n[engines]\ngost = gost\n[gost]\ndynamic_path = %s\ndefault_algorithms = ALL\n' \
  "$top/build/libvornssf.so" > "$pki/engine.cnf"
echo 01 > "$pki/tsa.serial"
printf '[tsa]\nserial = %s\nsigner_cert = %s\nsigner_key = %s\ncerts = %s\nsigner_digest = md_gost12_256\ndefault_policy = 1.2.3.4.1\ndigests = md_gost12_256, md_gost12_512, md_gost94\naccuracy = secs:1\ness_cert_id_alg = sha256\n' \
  "$pki/tsa.serial" "$pki/tsa.pem" "$pki/tsa.key" "$pki/root.pem" > "$pki/tsa.cnf"
printf '{"tsa": {"kind": "tsp", "env": {"OPENSSL_CONF": "%s"}, "args": ["-config", "%s", "-section", "tsa"]}}\n' \
  "$pki/engine.cnf" "$pki/tsa.cnf" > "$docs/responders.json"
printf '[common]\nlog_dir = %s\nca_file = %s\n[cades]\ntsp_server = %s/tsa\ntsp_server_2012 = %s/tsa\n' \
  "$work" "$pki/root.pem" "$base" "$base" > "$work/vorn-ssf-server.cfg"
id=$(openssl x509 -in "$pki/signer2012.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f')
probe -sign -id "$id" -profile "certfile=$pki/signer2012.pem,keyfile=$pki/signer2012.key" -password "" \
  -format CADES_XLT1 -inc_certs -in_file "$work/document.txt" -out_file "$work/document.xlt1"
echo "== the enhanced signature verified through signprobe (time stamps, CRL and references)"
mkdir -p "$work/pab2" && cp "$pki/root.pem" "$work/pab2/"
probe -verify -pab "$work/pab2" -password "" -format CADES_XLT1 -in_file "$work/document.xlt1" \
  -out_file "$work/document.out2"
cmp "$work/document.txt" "$work/document.out2" && echo "content returned unchanged"
echo "== requests the loopback server answered"
cat "$work/requests.log"
echo "== trace file $work/vorn-ssf-server.log (first lines)"
head -n 8 "$work/vorn-ssf-server.log"
