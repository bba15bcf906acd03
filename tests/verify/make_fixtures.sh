#!/bin/sh
# Makes the RSA keys, certificates, address books and signatures of the verification tests with
# the openssl command: a CA with two signers and an expired signer, a stranger from another CA,
# and signatures by `openssl smime` and `openssl cms`, attached and detached, with one and two
# signers, with and without certificates in the message.
set -eu
out=$1
rm -rf "$out"
mkdir -p "$out/db"
cd "$out"
o=openssl
key() { $o genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }

key ca.key
key other_ca.key
key one.key
key two.key

: > db/index.txt
echo 2001 > db/serial
cat > ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = db/index.txt
serial = db/serial
new_certs_dir = db
default_md = sha256
policy = any
preserve = yes
unique_subject = no
email_in_dn = no
[any]
countryName = optional
organizationName = optional
commonName = supplied
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ee]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, nonRepudiation
CNF

# The CAs are valid from 2000 so that signatures can be checked at past signing times.
# ca NAME SUBJECT
ca() {
  $o req -new -utf8 -key "$1.key" -subj "$2" -out "$1.csr"
  $o ca -batch -utf8 -selfsign -config ca.cnf -notext -keyfile "$1.key" -in "$1.csr" \
    -out "$1.pem" -startdate 20000101000000Z -enddate 20491231000000Z -extensions ca_ext 2>/dev/null
  rm -f "$1.csr"
}
ca ca "/C=RU/O=Vorn Test/CN=Vorn Verify CA"
ca other_ca "/C=RU/O=Elsewhere/CN=Other CA"

# issue NAME KEY CA SUBJECT START END
issue() {
  $o req -new -utf8 -key "$2" -subj "$4" -out "$1.csr"
  $o ca -batch -utf8 -config ca.cnf -notext -cert "$3.pem" -keyfile "$3.key" -in "$1.csr" \
    -out "$1.pem" -startdate "$5" -enddate "$6" -extensions ee 2>/dev/null
  rm -f "$1.csr"
}
issue one one.key ca "/C=RU/O=Vorn Test/CN=Signer One" 20200101000000Z 20451231000000Z
issue two two.key ca "/C=RU/O=Vorn Test/CN=Signer Two" 20200101000000Z 20451231000000Z
issue expired one.key ca "/C=RU/O=Vorn Test/CN=Expired Signer" 20100101000000Z 20150101000000Z
issue stranger two.key other_ca "/C=RU/O=Elsewhere/CN=Stranger" 20200101000000Z 20451231000000Z

# Address books: the CA alone; the CA and every signer; nothing usable; the stranger alone.
mkdir -p pab_ca pab_full pab_empty pab_stranger
cp ca.pem pab_ca/
cp ca.pem one.pem two.pem expired.pem pab_full/
$o x509 -in stranger.pem -outform DER -out pab_stranger/stranger.der

printf 'The document that was signed.\n' > content.txt
printf 'The document that was signed!\n' > other.txt

# smime: attached, detached, two signers, no certificates, no signed attributes.
s() { $o smime -sign -binary -outform DER -in content.txt "$@"; }
s -nodetach -signer one.pem -inkey one.key -out att1.der
s -signer one.pem -inkey one.key -out det1.der
s -nodetach -signer one.pem -inkey one.key -signer two.pem -inkey two.key -out att2.der
s -signer one.pem -inkey one.key -signer two.pem -inkey two.key -out det2.der
s -nodetach -nocerts -signer one.pem -inkey one.key -out att1_nocerts.der
s -nodetach -noattr -signer one.pem -inkey one.key -out att1_noattr.der
s -nodetach -signer stranger.pem -inkey two.key -out sig_stranger.der
s -nodetach -signer expired.pem -inkey one.key -out sig_expired.der
s -nodetach -signer one.pem -inkey one.key -signer stranger.pem -inkey two.key -out mixed.der
# cms: attached and detached, SHA-512, issuer and serial as signer identifier.
c() { $o cms -sign -binary -outform DER -md sha512 -in content.txt "$@"; }
c -nodetach -signer one.pem -inkey one.key -out cms_att1.der
c -signer one.pem -inkey one.key -signer two.pem -inkey two.key -out cms_det2.der
c -nodetach -nocerts -signer two.pem -inkey two.key -out cms_att1_nocerts.der
# signedData with certificates and no signer at all.
$o crl2pkcs7 -nocrl -certfile one.pem -outform DER -out nosigners.der

# Fingerprints of the signer certificates (40 lower-case digits).
for c in one two expired stranger; do
  $o x509 -in $c.pem -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f' > $c.sha1
  $o x509 -in $c.pem -outform DER -out $c.der
done

# GOST: a GOST R 34.10-2012 512-bit CA and signers with 2012-256, 2012-512 and 2001 keys, with
# attached and detached signatures, all made by GnuTLS certtool.
pem_only() { sed -n '/-----BEGIN/,/-----END/p' "$1" > "$2"; rm -f "$1"; }
gost_key() {
  certtool --generate-privkey --key-type "$2" --outfile "$1.txt" >/dev/null 2>&1
  pem_only "$1.txt" "$1.key"
}
gost_key gost_ca gost12-512
cat > gost_ca.tmpl <<T
cn = "Vorn Verify GOST CA"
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
mkdir -p pab_gost
cp gost_ca.pem pab_gost/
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
  certtool --p7-sign --p7-include-cert --load-privkey "$name.key" --load-certificate "$name.pem" \
    --infile content.txt --outder --outfile "${name}_att.der" >/dev/null 2>&1
  certtool --p7-detached-sign --p7-include-cert --load-privkey "$name.key" --load-certificate "$name.pem" \
    --infile content.txt --outder --outfile "${name}_det.der" >/dev/null 2>&1
  $o x509 -in $name.pem -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f' > $name.sha1
  rm -f "$name.tmpl"
done
rm -f gost_ca.tmpl
