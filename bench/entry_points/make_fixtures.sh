#!/bin/sh
# Keys and certificates of the entry-point benchmark: a GOST R 34.10-2012 256-bit signer made by
# GnuTLS certtool (PEM key, encrypted PKCS#8 key, PKCS#12 container) and an ECDSA P-256 signer made
# by the openssl command; pab/ is an address book holding the GOST certificate.
set -eu
out=$1
rm -rf "$out"
mkdir -p "$out"
cd "$out"
certtool --generate-privkey --key-type gost12-256 --outfile gost.txt >/dev/null 2>&1
sed -n '/-----BEGIN/,/-----END/p' gost.txt > gost.key
rm -f gost.txt
cat > gost.tmpl <<T
cn = "Bench GOST Signer"
organization = "Vorn Bench"
country = RU
serial = 7
expiration_days = 3650
signing_key
cert_signing_key
T
certtool --generate-self-signed --load-privkey gost.key --template gost.tmpl --outfile gost.txt \
  >/dev/null 2>&1
sed -n '/-----BEGIN/,/-----END/p' gost.txt > gost.pem
rm -f gost.txt gost.tmpl
certtool --to-p12 --hash sha256 --load-privkey gost.key --load-certificate gost.pem \
  --p12-name gost --password secret --outder --outfile gost.p12 >/dev/null 2>&1
certtool --to-p8 --load-privkey gost.key --password secret --outfile gost_enc.txt >/dev/null 2>&1
sed -n '/-----BEGIN/,/-----END/p' gost_enc.txt > gost_enc.key
rm -f gost_enc.txt
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out p256.key 2>/dev/null
openssl req -x509 -new -key p256.key -subj "/C=RU/O=Vorn Bench/CN=Bench P-256 Signer" -days 3650 \
  -out p256.pem 2>/dev/null
mkdir -p pab && cp gost.pem pab/
openssl x509 -in gost.pem -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f' \
  > gost.sha1
