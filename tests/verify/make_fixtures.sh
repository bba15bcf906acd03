#!/bin/sh
# Makes the RSA keys, certificates, address books and signatures of the verification tests with
# the openssl command: a CA with two signers and an expired signer, a stranger from another CA,
# and signatures by `openssl smime` and `openssl cms`, attached and detached, with one and two
# signers, with and without certificates in the message.
set -eu
out=$1
support=$(cd "$(dirname "$0")/../support" && pwd)
rm -rf "$out"
mkdir -p "$out"
cd "$out"
. "$support/fixtures.sh"

rsa_key ca.key
rsa_key other_ca.key
rsa_key one.key
rsa_key two.key

ca_config 2001
cat >> ca.cnf <<CNF
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = keyCertSign, cRLSign
subjectKeyIdentifier = hash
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
  sha1_file $c
  $o x509 -in $c.pem -outform DER -out $c.der
done

# GOST: a GOST R 34.10-2012 512-bit CA and signers with 2012-256, 2012-512 and 2001 keys, with
# attached and detached signatures, all made by GnuTLS certtool.
gost_ca "Vorn Verify GOST CA"
mkdir -p pab_gost
cp gost_ca.pem pab_gost/
# Attached and detached signatures of content.txt with the certificate included.
gost_signatures() {
  certtool --p7-sign --p7-include-cert --load-privkey "$1.key" --load-certificate "$1.pem" \
    --infile content.txt --outder --outfile "${1}_att.der" >/dev/null 2>&1
  certtool --p7-detached-sign --p7-include-cert --load-privkey "$1.key" --load-certificate "$1.pem" \
    --infile content.txt --outder --outfile "${1}_det.der" >/dev/null 2>&1
}
gost_signers gost_signatures
