#!/bin/sh
# Makes the RSA keys, certificates and containers of the signing tests with the openssl command:
# a CA, signer certificates (valid, expired, not yet valid, with private-key usage periods), PEM
# key files (plain and encrypted), PKCS#12 files and broken containers; then GOST keys and
# certificates made by GnuTLS certtool, in containers with every MAC a GOST container may carry.
# $2 is the make_gost_p12 program.
set -eu
out=$1
make_gost_p12=$2
support=$(cd "$(dirname "$0")/../support" && pwd)
rm -rf "$out"
mkdir -p "$out"
cd "$out"
. "$support/fixtures.sh"

rsa_key ca.key
rsa_key signer.key
rsa_key other.key
$o req -x509 -new -key ca.key -subj "/C=RU/O=Vorn Test/CN=Vorn Test CA" -days 7300 -out ca.pem

ca_config 1000 "certificate = ca.pem
private_key = ca.key"
cat >> ca.cnf <<CNF
[pkup_expired]
basicConstraints = CA:FALSE
2.5.29.16 = DER:3011810F32303135303130313030303030305A
[pkup_future]
basicConstraints = CA:FALSE
2.5.29.16 = DER:3011800F32303930303130313030303030305A
[pkup_ok]
basicConstraints = CA:FALSE
2.5.29.16 = DER:3022800F32303230303130313030303030305A810F32303435313233313030303030305A
CNF

# issue NAME KEY SUBJECT START END EXTENSIONS
issue() {
  $o req -new -utf8 -key "$2" -subj "$3" -out "$1.csr"
  $o ca -batch -utf8 -config ca.cnf -notext -in "$1.csr" -out "$1.pem" \
    -startdate "$4" -enddate "$5" -extensions "$6" 2>/dev/null
  rm -f "$1.csr"
}
valid_from=20200101000000Z
valid_to=20451231000000Z
issue signer signer.key "/C=RU/O=Vorn Test/CN=Signer One" $valid_from $valid_to ee
issue second other.key "/C=RU/O=Vorn Test/CN=Signer Two" $valid_from $valid_to ee
issue expired signer.key "/C=RU/O=Vorn Test/CN=Expired" 20100101000000Z 20150101000000Z ee
issue future signer.key "/C=RU/O=Vorn Test/CN=Future" 20900101000000Z 20950101000000Z ee
issue pkup_expired signer.key "/C=RU/O=Vorn Test/CN=Key Usage Over" $valid_from $valid_to pkup_expired
issue pkup_future signer.key "/C=RU/O=Vorn Test/CN=Key Usage Ahead" $valid_from $valid_to pkup_future
issue pkup_ok signer.key "/C=RU/O=Vorn Test/CN=Key Usage Now" $valid_from $valid_to pkup_ok
issue cyrillic signer.key "/C=RU/O=Ворн/CN=Иванов Иван" $valid_from $valid_to ee

# PEM forms: certificate and key in one file, trusted-certificate form, encrypted key.
cat signer.pem signer.key > signer_both.pem
$o x509 -in signer.pem -trustout -out signer_trusted.pem
$o pkey -in signer.key -aes256 -passout pass:secret -out signer_enc.key

# PKCS#12: with a password, with an empty password, without a key, and broken ones.
$o pkcs12 -export -in signer.pem -inkey signer.key -passout pass:secret -out signer.p12
$o pkcs12 -export -in second.pem -inkey other.key -passout pass:secret -out second.p12
$o pkcs12 -export -in expired.pem -inkey signer.key -passout pass:secret -out expired.p12
$o pkcs12 -export -in signer.pem -inkey signer.key -passout pass: -out signer_nopass.p12
$o pkcs12 -export -in signer.pem -nokeys -passout pass:secret -out certonly.p12
head -c 300 signer.p12 > truncated.p12
echo "not a container" > garbage.p12

# Fingerprints as ids: both text forms.
for c in signer second expired cyrillic; do
  sha1_file $c
done

# GOST: a GOST R 34.10-2012 512-bit CA and one signer per key type, made by GnuTLS certtool, as
# PEM key and certificate and as PKCS#12.
gost_ca "Vorn Test GOST CA"
# PKCS#12 (certtool's own, SHA-256 MAC) and encrypted PKCS#8 key of each signer.
gost_containers() {
  certtool --to-p12 --hash sha256 --load-privkey "$1.key" --load-certificate "$1.pem" \
    --p12-name "$1" --password secret --outder --outfile "$1.p12" >/dev/null 2>&1
  certtool --to-p8 --load-privkey "$1.key" --password secret --outfile "$1.txt" >/dev/null 2>&1
  pem_only "$1.txt" "${1}_enc.key"
}
gost_signers gost_containers

# Containers of the 2012 keys by MAC: the RFC 7292 MAC over GOST R 34.11-2012, the TC 26 MAC (ours
# and certtool's), the RFC 7292 MAC over SHA-1 and SHA-256, and ones whose MAC value was changed.
for name in gost256 gost512; do
  for mac in std-streebog256 std-streebog512 tc26-streebog256 tc26-streebog512 sha1 sha256 \
             std-streebog256+tampered tc26-streebog512+tampered; do
    "$make_gost_p12" "$name.key" "$name.pem" secret "$mac" "${name}_mac_$(echo "$mac" | tr + _).p12"
  done
  hash=streebog-256
  [ $name = gost512 ] && hash=streebog-512
  certtool --to-p12 --hash $hash --load-privkey "$name.key" --load-certificate "$name.pem" \
    --p12-name "$name" --password secret --outder --outfile "${name}_mac_certtool-tc26.p12" >/dev/null 2>&1
done
