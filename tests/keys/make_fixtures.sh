#!/usr/bin/env bash
# Makes the GOST keys, certificates, PKCS#7 signatures and PKCS#12 files of the key tests with
# GnuTLS certtool, an implementation independent of ours. Usage: make_fixtures.sh OUTPUT_DIR
set -euo pipefail
out=$1
mkdir -p "$(dirname "$out")"
tmp=$(mktemp -d "${out}.tmp.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
export LC_ALL=C.UTF-8

# certtool prints a description before the PEM block: keep only the PEM block.
pem_only() { sed -n '/-----BEGIN/,/-----END/p' "$1" > "$2"; }

genkey() {  # name key-type [curve]
  local extra=()
  [ -n "${3:-}" ] && extra=(--curve "$3")
  certtool --generate-privkey --key-type "$2" "${extra[@]}" --outfile "$1.txt" >/dev/null 2>&1
  pem_only "$1.txt" "$1.key.pem"
  rm -f "$1.txt"
}

cat > ca.tmpl <<'T'
cn = "Vorn Test GOST CA"
organization = "Vorn Test"
serial = 1
expiration_days = 3650
ca
cert_signing_key
crl_signing_key
T
signer_tmpl() {  # serial cn
  cat <<T
cn = "$2"
organization = "Vorn Test"
serial = $1
expiration_days = 3650
signing_key
email_protection_key
T
}

genkey ca gost12-512
certtool --generate-self-signed --load-privkey ca.key.pem --template ca.tmpl \
  --outfile ca.cert.pem >/dev/null 2>&1

printf 'Test document for GOST signatures.\n' > data.txt
serial=10
# name key-type curve: one signer per key type, plus other parameter sets.
while read -r name type curve; do
  genkey "$name" "$type" "$curve"
  serial=$((serial + 1))
  signer_tmpl "$serial" "Signer $name" > "$name.tmpl"
  certtool --generate-certificate --load-privkey "$name.key.pem" --load-ca-privkey ca.key.pem \
    --load-ca-certificate ca.cert.pem --template "$name.tmpl" --outfile "$name.cert.pem" >/dev/null 2>&1
  certtool --generate-self-signed --load-privkey "$name.key.pem" --template "$name.tmpl" \
    --outfile "$name.self.pem" >/dev/null 2>&1
  certtool --p7-sign --p7-include-cert --load-privkey "$name.key.pem" --load-certificate "$name.cert.pem" \
    --infile data.txt --outder --outfile "$name.p7.der" >/dev/null 2>&1
  certtool --p7-detached-sign --load-privkey "$name.key.pem" --load-certificate "$name.cert.pem" \
    --infile data.txt --outder --outfile "$name.p7d.der" >/dev/null 2>&1
  # PKCS#12 with a UTF-8 password. certtool iterates its key derivations 600000 times: the SHA-256
  # MAC keeps opening these quick; the GOST MAC has a container of its own below.
  certtool --to-p12 --hash sha256 --load-privkey "$name.key.pem" --load-certificate "$name.cert.pem" \
    --p12-name "signer $name" --password 'пароль-1' --outder --outfile "$name.p12" >/dev/null 2>&1
done <<'L'
gost256 gost12-256 CryptoPro-A
gost512 gost12-512 TC26-512-A
gost2001 gost01 CryptoPro-A
gost256b gost12-256 TC26-256-B
gost2001xa gost01 CryptoPro-XchA
L

# PKCS#12 with the TC 26 MAC over GOST R 34.11-2012 512-bit.
certtool --to-p12 --hash streebog-512 --load-privkey gost256.key.pem --load-certificate gost256.cert.pem \
  --p12-name "gost mac" --password 'пароль-1' --outder --outfile gost256-tc26mac.p12 >/dev/null 2>&1

rm -f ./*.tmpl
rm -rf "$out"
mv "$tmp" "$out"
trap - EXIT
