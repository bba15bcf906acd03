#!/bin/sh
# Makes the token tests' keys and certificates: a GOST CA and one signer per GOST key type made
# by GnuTLS certtool (gost256, gost512, gost2001), each with NAME.line, the raw key values in the
# test token's form ($2 is the token_key_line program), NAME.der and NAME.sha1; a second
# 2012-256 signer (other256) for the many-certificates cases.
set -eu
out=$1
key_line=$2
support=$(cd "$(dirname "$0")/../support" && pwd)
rm -rf "$out"
mkdir -p "$out"
cd "$out"
. "$support/fixtures.sh"

gost_ca "Vorn Token CA"
with_lines() {
  "$key_line" "$1.key" > "$1.line"
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}
gost_signers with_lines
# A second 2012-256 signer.
gost_key other256 gost12-256
cat > other.tmpl <<T
cn = "Signer other256"
organization = "Vorn Test"
country = RU
serial = 40
expiration_days = 3650
signing_key
T
certtool --generate-certificate --load-privkey other256.key --load-ca-privkey gost_ca.key \
  --load-ca-certificate gost_ca.pem --template other.tmpl --outfile other256.txt >/dev/null 2>&1
pem_only other256.txt other256.pem
sha1_file other256
with_lines other256
rm -f other.tmpl
mkdir -p pab && cp gost_ca.pem pab/
# An RSA CA for the certificates of keys made on softhsm.
rsa_key ca.key
$o req -x509 -new -key ca.key -subj "/C=RU/O=Vorn Test/CN=Vorn Token RSA CA" -days 7300 -out ca.pem
mkdir -p pab_rcpt && cp gost256.pem gost512.pem gost2001.pem pab_rcpt/
