#!/bin/sh
# Makes the RSA keys, certificates and containers of the signing tests with the openssl command:
# a CA, signer certificates (valid, expired, not yet valid, with private-key usage periods), PEM
# key files (plain and encrypted), PKCS#12 files and broken containers; then GOST keys and
# certificates made by GnuTLS certtool, in containers with every MAC a GOST container may carry.
# $2 is the make_gost_p12 program.
set -eu
out=$1
make_gost_p12=$2
rm -rf "$out"
mkdir -p "$out/db"
cd "$out"
o=openssl
key() { $o genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }

key ca.key
key signer.key
key other.key
$o req -x509 -new -key ca.key -subj "/C=RU/O=Vorn Test/CN=Vorn Test CA" -days 7300 -out ca.pem

: > db/index.txt
echo 1000 > db/serial
cat > ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = db/index.txt
serial = db/serial
new_certs_dir = db
certificate = ca.pem
private_key = ca.key
default_md = sha256
policy = any
preserve = yes
unique_subject = no
email_in_dn = no
[any]
countryName = optional
organizationName = optional
commonName = supplied
[ee]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, nonRepudiation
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
  $o x509 -in $c.pem -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f' > $c.sha1
done

# GOST: a GOST R 34.10-2012 512-bit CA and one signer per key type, made by GnuTLS certtool, as
# PEM key and certificate and as PKCS#12.
pem_only() { sed -n '/-----BEGIN/,/-----END/p' "$1" > "$2"; rm -f "$1"; }
gost_key() {
  certtool --generate-privkey --key-type "$2" --outfile "$1.txt" >/dev/null 2>&1
  pem_only "$1.txt" "$1.key"
}
gost_key gost_ca gost12-512
cat > gost_ca.tmpl <<T
cn = "Vorn Test GOST CA"
organization = "Vorn Test"
country = RU
serial = 1
expiration_days = 7300
ca
cert_signing_key
crl_signing_key
T
certtool --generate-self-signed --load-privkey gost_ca.key --template gost_ca.tmpl \
  --outfile gost_ca.txt >/dev/null 2>&1
pem_only gost_ca.txt gost_ca.pem
serial=10
for spec in gost256:gost12-256 gost512:gost12-512 gost2001:gost01; do
  name=${spec%%:*}
  type=${spec#*:}
  serial=$((serial + 1))
  gost_key "$name" "$type"
  cat > "$name.tmpl" <<T
cn = "Signer $name"
organization = "Vorn Test"
country = RU
serial = $serial
expiration_days = 3650
signing_key
T
  certtool --generate-certificate --load-privkey "$name.key" --load-ca-privkey gost_ca.key \
    --load-ca-certificate gost_ca.pem --template "$name.tmpl" --outfile "$name.txt" >/dev/null 2>&1
  pem_only "$name.txt" "$name.pem"
  certtool --to-p12 --hash sha256 --load-privkey "$name.key" --load-certificate "$name.pem" \
    --p12-name "$name" --password secret --outder --outfile "$name.p12" >/dev/null 2>&1
  certtool --to-p8 --load-privkey "$name.key" --password secret --outfile "$name.txt" >/dev/null 2>&1
  pem_only "$name.txt" "${name}_enc.key"
  $o x509 -in $name.pem -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f' > $name.sha1
  rm -f "$name.tmpl"
done
rm -f gost_ca.tmpl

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
