#!/bin/sh
# Makes the seed corpora of the fuzzing harnesses (tests/fuzz) with the openssl command and GnuTLS
# certtool, one folder per harness, and the fixture files the harnesses read (fixtures/): an RSA
# CA with RSA and EC signers, certtool's GOST CA and signers, the address book and the signed
# content. A seed of a harness with an option byte starts with that byte (see each harness).
# $2 is the container maker of the signing tests (make_gost_p12), for GOST containers of few
# iterations; $3 the maker of envelopes, key transports and enhanced signatures by the provider
# itself (make_seed); $4 the token tests' key-line program, for the test token's description of
# the GOST keys (NAME.line).
set -eu
out=$1
make_gost_p12=$2
make_seed=$3
key_line=$4
support=$(cd "$(dirname "$0")/../tests/support" && pwd)
rm -rf "$out"
mkdir -p "$out/fixtures/pab"
cd "$out/fixtures"
. "$support/fixtures.sh"

# seed HARNESS NAME OPTION FILE...: the option byte (decimal) followed by the files' bytes.
# plain_seed HARNESS NAME FILE...: the files' bytes alone (harnesses without an option byte).
seed() {
  seed_dir=$1 seed_name=$2 seed_option=$3
  shift 3
  mkdir -p "../$seed_dir"
  { printf "\\$(printf %03o "$seed_option")"; cat "$@"; } > "../$seed_dir/$seed_name"
}

plain_seed() {
  seed_dir=$1 seed_name=$2
  shift 2
  mkdir -p "../$seed_dir"
  cat "$@" > "../$seed_dir/$seed_name"
}

printf 'fuzz content\n' > content.txt

# RSA CA with an RSA and an EC signer; a CRL revoking the RSA signer.
rsa_key ca.key
$o req -x509 -new -key ca.key -subj "/C=RU/O=Vorn Fuzz/CN=Vorn Fuzz CA" -days 7300 -out ca.pem
ca_config 1000 "certificate = ca.pem
private_key = ca.key
crl_extensions = crl_ext
default_crl_days = 30"
cat >> ca.cnf <<CNF
[crl_ext]
authorityKeyIdentifier = keyid
CNF
rsa_key rsa.key
$o genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key 2>/dev/null
for name in rsa ec; do
  $o req -new -key $name.key -subj "/C=RU/O=Vorn Fuzz/CN=Signer $name" -out $name.csr
  $o ca -batch -config ca.cnf -notext -in $name.csr -out $name.pem -days 3650 -extensions ee 2>/dev/null
  rm -f $name.csr
  sha1_file $name
done
$o ca -config ca.cnf -revoke rsa.pem 2>/dev/null
$o ca -config ca.cnf -gencrl -out ca.crl.pem 2>/dev/null
$o crl -in ca.crl.pem -outform DER -out ca.crl

# GOST CA and signers (2012-256, 2012-512, 2001) by certtool, each also in DER with its raw key
# values for the test token (the token harness), and a CRL of the GOST CA.
token_files() {
  "$key_line" "$1.key" > "$1.line"
  $o x509 -in "$1.pem" -outform DER -out "$1.der"
}
gost_ca "Vorn Fuzz GOST CA"
gost_signers token_files
cat > crl.tmpl <<T
crl_next_update = 30
crl_number = 7
T
certtool --generate-crl --load-ca-privkey gost_ca.key --load-ca-certificate gost_ca.pem \
  --load-certificate gost256.pem --template crl.tmpl --outder --outfile gost_ca.crl >/dev/null 2>&1
rm -f crl.tmpl
cp ca.pem gost_ca.pem pab/

# verify: signatures by openssl (RSA, EC; PKCS#7 and CMS, CAdES-BES) and certtool (GOST).
$o smime -sign -binary -nodetach -outform DER -in content.txt -signer rsa.pem -inkey rsa.key -out v_rsa.der
$o smime -sign -binary -outform DER -in content.txt -signer rsa.pem -inkey rsa.key -out v_rsa_det.der
$o smime -sign -binary -nodetach -nocerts -outform DER -in content.txt -signer rsa.pem -inkey rsa.key -out v_rsa_nocerts.der
$o cms -sign -binary -nodetach -cades -outform DER -in content.txt -signer ec.pem -inkey ec.key -out v_ec_cades.der
$o cms -sign -binary -nodetach -outform DER -in content.txt -signer rsa.pem -inkey rsa.key \
  -signer ec.pem -inkey ec.key -out v_two.der
$o cms -sign -binary -nodetach -econtent_type 1.2.840.113549.1.9.16.1.4 -outform DER -in content.txt \
  -signer rsa.pem -inkey rsa.key -out v_other_type.der
for name in gost256 gost512; do
  certtool --p7-sign --load-privkey $name.key --load-certificate $name.pem --p7-include-cert \
    --infile content.txt --outder --outfile v_$name.der >/dev/null 2>&1
  certtool --p7-detached-sign --load-privkey $name.key --load-certificate $name.pem \
    --infile content.txt --outder --outfile v_${name}_det.der >/dev/null 2>&1
done
# Option bits: 0-2 format (PKCS7, PKCS7_ANY, CADES_BES, PKCS7_CADES, CADES_XLT1), 3 content, 4 certs.
seed verify rsa 16 v_rsa.der
seed verify rsa_content_bes 26 v_rsa.der
seed verify rsa_detached 24 v_rsa_det.der
seed verify rsa_detached_nocontent 16 v_rsa_det.der
seed verify rsa_nocerts 0 v_rsa_nocerts.der
seed verify ec_cades 18 v_ec_cades.der
seed verify ec_cades_any 17 v_ec_cades.der
seed verify ec_cades_enhanced 19 v_ec_cades.der
seed verify two_signers 16 v_two.der
seed verify other_type 16 v_other_type.der
seed verify gost256 16 v_gost256.der
seed verify gost512_xlt1 20 v_gost512.der
seed verify gost256_detached 24 v_gost256_det.der
seed verify gost512_detached_bes 26 v_gost512_det.der

# add_sign: the same messages co-signed, attached and detached (bit 0 passes the content).
seed add_sign rsa 0 v_rsa.der
seed add_sign rsa_bes_certs 6 v_rsa.der
seed add_sign rsa_detached 1 v_rsa_det.der
seed add_sign ec_cades 2 v_ec_cades.der
seed add_sign two_signers 0 v_two.der
seed add_sign other_type 4 v_other_type.der
seed add_sign gost256 0 v_gost256.der
seed add_sign gost512_detached 3 v_gost512_det.der

# decode_digest: PKCS#7 data, digestedData and signedData, DER and Base64.
$o cms -data_create -binary -in content.txt -outform DER -out d_data.der
$o cms -digest_create -binary -in content.txt -outform DER -out d_digest.der
$o base64 -in d_data.der -out d_data.b64
$o base64 -A -in d_data.der -out d_data_oneline.b64
seed decode_digest data 0 d_data.der
seed decode_digest data_detached_md5 6 d_data.der
seed decode_digest data_gost256 8 d_data.der
seed decode_digest data_gost512 14 d_data.der
seed decode_digest data_gost94 16 d_data.der
seed decode_digest digested 0 d_digest.der
seed decode_digest signed 0 v_rsa.der
seed decode_digest base64 1 d_data.b64
seed decode_digest base64_oneline 5 d_data_oneline.b64

# credentials_key: PEM and DER keys, plain and encrypted (password "secret").
# Option bits 0-1: certificate (0 rsa, 1 gost256, 2 gost512, 3 ec); bit 2: no password.
$o pkey -in rsa.key -traditional -out k_rsa_trad.pem 2>/dev/null || $o rsa -in rsa.key -traditional -out k_rsa_trad.pem
$o pkey -in rsa.key -outform DER -out k_rsa.der
$o pkey -in rsa.key -aes256 -passout pass:secret -out k_rsa_enc.pem
$o pkcs8 -topk8 -in rsa.key -v2 aes-128-cbc -v2prf hmacWithSHA512 -iter 10000 -passout pass:secret -out k_rsa_enc_sha512.pem
$o pkcs8 -topk8 -in rsa.key -scrypt -scrypt_N 1024 -scrypt_r 8 -scrypt_p 1 -passout pass:secret -out k_rsa_scrypt.pem
$o pkcs8 -topk8 -in rsa.key -v1 PBE-SHA1-3DES -passout pass:secret -out k_rsa_pbe1.pem
$o pkcs8 -topk8 -in rsa.key -v1 PBE-SHA1-3DES -passout pass:secret -outform DER -out k_rsa_pbe1.der
$o pkey -in rsa.key -aes256 -traditional -passout pass:secret -out k_rsa_trad_enc.pem 2>/dev/null || true
$o pkey -in ec.key -outform DER -out k_ec.der
seed credentials_key rsa 0 rsa.key
seed credentials_key rsa_trad 0 k_rsa_trad.pem
seed credentials_key rsa_der 0 k_rsa.der
seed credentials_key rsa_enc 0 k_rsa_enc.pem
seed credentials_key rsa_enc_nopass 4 k_rsa_enc.pem
seed credentials_key rsa_enc_sha512 0 k_rsa_enc_sha512.pem
seed credentials_key rsa_scrypt 0 k_rsa_scrypt.pem
seed credentials_key rsa_pbe1 0 k_rsa_pbe1.pem
seed credentials_key rsa_pbe1_der 0 k_rsa_pbe1.der
[ -s k_rsa_trad_enc.pem ] && seed credentials_key rsa_trad_enc 0 k_rsa_trad_enc.pem
seed credentials_key ec 3 ec.key
seed credentials_key ec_der 3 k_ec.der
seed credentials_key rsa_both 0 rsa.pem rsa.key
for spec in gost256:1 gost512:2; do
  name=${spec%%:*} option=${spec#*:}
  certtool --to-p8 --load-privkey $name.key --password secret --outfile k_$name.txt >/dev/null 2>&1
  pem_only k_$name.txt k_${name}_enc.pem
  certtool --to-p8 --load-privkey $name.key --password secret --outder --outfile k_${name}_enc.der >/dev/null 2>&1
  certtool --to-p8 --load-privkey $name.key --null-password --outder --outfile k_$name.der >/dev/null 2>&1 || true
  seed credentials_key $name "$option" $name.key
  seed credentials_key ${name}_enc "$option" k_${name}_enc.pem
  seed credentials_key ${name}_enc_der "$option" k_${name}_enc.der
  [ -s k_$name.der ] && seed credentials_key ${name}_der "$option" k_$name.der
done

# credentials_p12: containers by openssl (RSA, EC; AES and 3DES, with and without MAC) and by
# certtool (GOST, SHA-256 and Streebog MACs). Option bits as for credentials_key.
$o pkcs12 -export -in rsa.pem -inkey rsa.key -certfile ca.pem -passout pass:secret -out p_rsa.p12
$o pkcs12 -export -in rsa.pem -inkey rsa.key -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES \
  -macalg sha1 -passout pass:secret -out p_rsa_3des.p12
$o pkcs12 -export -in rsa.pem -inkey rsa.key -nomac -passout pass:secret -out p_rsa_nomac.p12
$o pkcs12 -export -in rsa.pem -inkey rsa.key -keypbe NONE -certpbe NONE -passout pass: -out p_rsa_plain.p12
$o pkcs12 -export -in ec.pem -inkey ec.key -passout pass:secret -out p_ec.p12
seed credentials_p12 rsa 0 p_rsa.p12
seed credentials_p12 rsa_3des 0 p_rsa_3des.p12
seed credentials_p12 rsa_nomac 0 p_rsa_nomac.p12
seed credentials_p12 rsa_plain 4 p_rsa_plain.p12
seed credentials_p12 rsa_wrong_id 1 p_rsa.p12
seed credentials_p12 ec 3 p_ec.p12
# certtool's own container (600,000 iterations: slow, one is enough), then certtool's GOST keys
# in containers of 2048 iterations with each GOST MAC.
certtool --to-p12 --hash sha256 --load-privkey gost256.key --load-certificate gost256.pem \
  --p12-name gost256 --password secret --outder --outfile p_gost256_certtool.p12 >/dev/null 2>&1
seed credentials_p12 gost256_certtool 1 p_gost256_certtool.p12
for spec in gost256:1:256 gost512:2:512; do
  name=${spec%%:*} rest=${spec#*:}
  option=${rest%%:*} bits=${rest#*:}
  for mac in std-streebog$bits tc26-streebog$bits sha256; do
    "$make_gost_p12" $name.key $name.pem secret $mac p_${name}_$mac.p12
    seed credentials_p12 ${name}_$mac "$option" p_${name}_$mac.p12
  done
done

# address_book: certificate files (DER, PEM, bare Base64), several per input.
$o x509 -in ca.pem -outform DER -out a_ca.der
sed '1d;$d' rsa.pem > a_rsa.b64
printf 'VORNFILE' > a_sep
plain_seed address_book der a_ca.der
plain_seed address_book pem gost_ca.pem
plain_seed address_book bare a_rsa.b64
plain_seed address_book two_in_one ca.pem rsa.pem
plain_seed address_book four_files a_ca.der a_sep gost256.pem a_sep a_rsa.b64 a_sep ec.pem

# crl_answer: the answers of HTTP and file URLs (DER, bare Base64) and of LDAP URLs (option 1).
sed '1d;$d' ca.crl.pem > c_crl.b64
seed crl_answer der 0 ca.crl
seed crl_answer base64 0 c_crl.b64
seed crl_answer gost_der 0 gost_ca.crl
{ printf 'DN: cn=Vorn Fuzz CA,o=Vorn Fuzz\n\tcertificateRevocationList;binary:: '; $o base64 -A -in ca.crl; printf '\n\n'; } > c_ldap_b64.txt
{ printf 'DN: cn=Vorn Fuzz CA\n\tcertificateRevocationList;binary: '; cat gost_ca.crl; printf '\n\n'; } > c_ldap_raw.txt
seed crl_answer ldap_base64 1 c_ldap_b64.txt
seed crl_answer ldap_raw 1 c_ldap_raw.txt

# develope: envelopes by SsfEnvelope for each recipient, and by openssl (CMS and S/MIME, AES and
# 3DES) for the RSA one. Option bits 0-1: the recipient whose PEM profile opens it (0 rsa,
# 1 gost256, 2 gost512, 3 gost2001).
mkdir -p e_pab
for spec in rsa:0 gost256:1 gost512:2 gost2001:3; do
  name=${spec%%:*} option=${spec#*:}
  rm -f e_pab/*
  cp $name.pem e_pab/
  "$make_seed" envelope "$PWD/e_pab" "$(cat $name.sha1)" content.txt e_$name.der
  seed develope $name "$option" e_$name.der
done
seed develope not_for_gost512 2 e_gost256.der
$o cms -encrypt -binary -aes256 -in content.txt -outform DER -out e_cms_aes.der rsa.pem
$o cms -encrypt -binary -aes128 -keyid -in content.txt -outform DER -out e_cms_keyid.der rsa.pem
$o smime -encrypt -binary -des3 -in content.txt -outform DER -out e_smime_3des.der rsa.pem
seed develope openssl_cms_aes 0 e_cms_aes.der
seed develope openssl_cms_keyid 0 e_cms_keyid.der
seed develope openssl_smime_3des 0 e_smime_3des.der

# gost_ber: key transports by the engine for 2012-256, 2012-512 and 2001 keys, and certtool's GOST
# private keys (PrivateKeyInfo, and encrypted with PBES2), and the engine's own writers' PBES2 bag
# and PrivateKeyInfo with an INTEGER key. Option bits 0-1: the key that decrypts
# (0 gost256, 1 gost512, 2 gost2001, 3 none).
for spec in gost256:0 gost512:1 gost2001:2; do
  name=${spec%%:*} option=${spec#*:}
  "$make_seed" transport $name.pem g_$name.der
  seed gost_ber transport_$name "$option" g_$name.der
done
seed gost_ber transport_wrong_key 1 g_gost256.der
for name in gost256 gost512; do
  [ -s k_$name.der ] && seed gost_ber private_$name 3 k_$name.der
  seed gost_ber bag_$name 3 k_${name}_enc.der
done
"$make_seed" ber g_bag.der g_private_integer.der
seed gost_ber engine_bag 3 g_bag.der
seed gost_ber private_integer 3 g_private_integer.der

# repository_answer: answers as the certificate repository writes them: a certificate as Base64
# lines ending in "&#13;" (plain and chunked), as PEM text, the fingerprints of an owner, none
# found, and a SOAP fault with status 500.
soap_head='<?xml version="1.0" ?><S:Envelope xmlns:S="http://schemas.xmlsoap.org/soap/envelope/"><S:Body>'
soap_tail='</S:Body></S:Envelope>'
{ printf '%s<ns2:getCertsByIdsResponse xmlns:ns2="x"><return><certs><pkcs>' "$soap_head"
  sed '1d;$d' gost256.pem | sed 's/$/\&#13;/'
  printf '</pkcs></certs><total>1</total></return></ns2:getCertsByIdsResponse>%s' "$soap_tail"; } > r_cert.xml
{ printf '%s<ns2:getCertsByIdsResponse xmlns:ns2="x"><return><certs><pkcs>' "$soap_head"
  sed 's/&/\&amp;/g' rsa.pem
  printf '</pkcs></certs><total>1</total></return></ns2:getCertsByIdsResponse>%s' "$soap_tail"; } > r_pem.xml
printf '%s<ns2:getCertsByOwnerResponse xmlns:ns2="x"><return><certs><fingerprint>%s</fingerprint><state>1</state></certs><certs><fingerprint>%s</fingerprint><state>1</state></certs><total>2</total></return></ns2:getCertsByOwnerResponse>%s' \
  "$soap_head" "$(cat gost256.sha1)" "$(cat rsa.sha1)" "$soap_tail" > r_owner.xml
printf '%s<ns2:getCertsByIdsResponse xmlns:ns2="x"><return><total>0</total></return></ns2:getCertsByIdsResponse>%s' \
  "$soap_head" "$soap_tail" > r_none.xml
printf '%s<S:Fault><faultcode>S:Server</faultcode><faultstring>denied</faultstring></S:Fault>%s' \
  "$soap_head" "$soap_tail" > r_fault.xml
# http_answer STATUS BODY OUT [chunked]: the answer with Content-Length, or chunks of 100 bytes.
http_answer() {
  if [ "${4:-}" = chunked ]; then
    { printf 'HTTP/1.1 %s\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n' "$1"
      /usr/bin/python3 -c 'import sys
d = open(sys.argv[1], "rb").read()
out = b"".join(b"%x\r\n" % len(d[i:i + 100]) + d[i:i + 100] + b"\r\n" for i in range(0, len(d), 100))
sys.stdout.buffer.write(out + b"0\r\n\r\n")' "$2"; } > "$3"
  else
    { printf 'HTTP/1.1 %s\r\nContent-Type: text/xml\r\nContent-Length: %d\r\nConnection: close\r\n\r\n' \
        "$1" "$(wc -c < "$2")"; cat "$2"; } > "$3"
  fi
}
http_answer '200 OK' r_cert.xml r_normal
http_answer '200 OK' r_cert.xml r_chunked chunked
http_answer '200 OK' r_pem.xml r_pem_answer
http_answer '200 OK' r_owner.xml r_owner_answer
http_answer '200 OK' r_none.xml r_none_answer
http_answer '500 Internal Server Error' r_fault.xml r_fault_answer
for name in normal chunked pem_answer owner_answer none_answer fault_answer; do
  plain_seed repository_answer ${name%_answer} r_$name
done

# ocsp_answer: answers of an OCSP responder of the RSA CA (its own responder certificate, or the
# CA itself by key id; good and revoked signers), and an unauthorized answer without a body.
# tsp_answer: time-stamp answers of a TSA of the RSA CA (with and without its certificate, SHA-1
# and SHA-256 imprints), and the rejection of a digest it does not take.
cat >> ca.cnf <<CNF
[ocsp_ext]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
extendedKeyUsage = OCSPSigning
[tsa_ext]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, nonRepudiation
extendedKeyUsage = critical, timeStamping
CNF
for name in ocsp tsa; do
  rsa_key $name.key
  $o req -new -key $name.key -subj "/C=RU/O=Vorn Fuzz/CN=Vorn Fuzz $name" -out $name.csr
  $o ca -batch -config ca.cnf -notext -in $name.csr -out $name.pem -days 3650 -extensions ${name}_ext 2>/dev/null
  rm -f $name.csr
done
$o ocsp -issuer ca.pem -cert rsa.pem -cert ec.pem -reqout o_two.req >/dev/null 2>&1
$o ocsp -issuer ca.pem -cert ec.pem -no_nonce -reqout o_one.req >/dev/null 2>&1
$o ocsp -index db/index.txt -rsigner ocsp.pem -rkey ocsp.key -CA ca.pem -ndays 30 -reqin o_two.req \
  -respout o_two.der >/dev/null 2>&1
$o ocsp -index db/index.txt -rsigner ca.pem -rkey ca.key -CA ca.pem -resp_key_id -reqin o_one.req \
  -respout o_ca_keyid.der >/dev/null 2>&1
$o ocsp -index db/index.txt -rsigner ocsp.pem -rkey ocsp.key -CA ca.pem -resp_no_certs -reqin o_one.req \
  -respout o_nocerts.der >/dev/null 2>&1
printf '\060\003\012\001\006' > o_unauthorized.der
plain_seed ocsp_answer two o_two.der
plain_seed ocsp_answer ca_keyid o_ca_keyid.der
plain_seed ocsp_answer no_certs o_nocerts.der
plain_seed ocsp_answer unauthorized o_unauthorized.der
cat > ts.cnf <<CNF
[tsa]
default_tsa = tsa_config
[tsa_config]
serial = t_serial
signer_cert = tsa.pem
signer_key = tsa.key
certs = ca.pem
default_policy = 1.2.3.4.1
signer_digest = sha256
digests = sha256, sha1
accuracy = secs:1, millisecs:500
ordering = yes
tsa_name = yes
ess_cert_id_alg = sha256
CNF
$o ts -query -data content.txt -sha256 -cert -out t_cert.tsq 2>/dev/null
$o ts -query -data content.txt -sha1 -no_nonce -out t_sha1.tsq 2>/dev/null
$o ts -query -data content.txt -sha512 -cert -out t_sha512.tsq 2>/dev/null
for name in cert sha1 sha512; do
  $o ts -reply -config ts.cnf -queryfile t_$name.tsq -out t_$name.tsr 2>/dev/null
  plain_seed tsp_answer $name t_$name.tsr
done
rm -f ts.cnf

# token: for each work the token answering truthfully (zero bytes), with the right PIN, a wrong
# one and none; the fuzzer makes it lie.
mkdir -p ../token
for option in 0 1 2 3 4 5 6 7 8 9 10 13 14 15 16 18 21; do
  { printf "\\$(printf %03o "$option")"; head -c 512 /dev/zero; } > ../token/truthful_$option
done

# The CAdES world of the enhance and verify_enhanced harnesses (fixtures/cades): an RSA root and
# intermediate CA, a time-stamp authority and an OCSP responder under the intermediate, and two
# signers, one whose status comes from the responder, one from the intermediate's CRL. Every URL
# names the host vorn-fuzz.test: the seed maker sends those transfers to the loopback server of
# tests/support (openssl ts -reply and openssl ocsp behind it), the harnesses answer them
# in-process. The seed maker enhances the CAdES-BES messages bes_*.der into xlt1_*.der, stamps
# xlt1_ocsp.der for the archive (archived.der), signs in the format CADES_XLT1, and keeps the
# answers it got as seeds.
mkdir -p cades/root cades/sub cades/docs cades/pab
(
  cd cades
  url=http://vorn-fuzz.test
  rsa_key root.key
  $o req -x509 -new -key root.key -subj "/C=RU/O=Vorn Fuzz/CN=Vorn Fuzz CAdES Root" -days 7300 -out root.pem
  rsa_key sub.key
  $o req -new -key sub.key -subj "/C=RU/O=Vorn Fuzz/CN=Vorn Fuzz CAdES Sub CA" -out sub.csr
  crl_lines="crlnumber = db/crlnumber
crl_extensions = crl_ext
default_crl_days = 3650"
  (cd root && ca_config 1000 "certificate = ../root.pem
private_key = ../root.key
$crl_lines" && echo 01 > db/crlnumber && cat >> ca.cnf <<CNF
[crl_ext]
authorityKeyIdentifier = keyid
[sub_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:$url/root.crl
CNF
  $o ca -batch -config ca.cnf -notext -in ../sub.csr -out ../sub.pem -days 7000 -extensions sub_ext 2>/dev/null)
  (cd sub && ca_config 2000 "certificate = ../sub.pem
private_key = ../sub.key
$crl_lines" && echo 01 > db/crlnumber && cat >> ca.cnf <<CNF
[crl_ext]
authorityKeyIdentifier = keyid
[tsa_ext]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, nonRepudiation
extendedKeyUsage = critical, timeStamping
crlDistributionPoints = URI:$url/sub.crl
[ocsp_ext]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
extendedKeyUsage = OCSPSigning
1.3.6.1.5.5.7.48.1.5 = DER:05:00
[signer_ocsp_ext]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, nonRepudiation
authorityInfoAccess = OCSP;URI:$url/ocsp
crlDistributionPoints = URI:$url/sub.crl
[signer_crl_ext]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, nonRepudiation
crlDistributionPoints = URI:$url/sub.crl
CNF
  )
  for name in tsa ocsp signer_ocsp signer_crl; do
    rsa_key $name.key
    $o req -new -key $name.key -subj "/C=RU/O=Vorn Fuzz/CN=Vorn Fuzz CAdES $name" -out $name.csr
    (cd sub && $o ca -batch -config ca.cnf -notext -in ../$name.csr -out ../$name.pem -days 3650 \
      -extensions ${name}_ext 2>/dev/null)
  done
  sha1_file signer_ocsp
  for ca in root sub; do
    (cd $ca && $o ca -config ca.cnf -gencrl -out ../$ca.crl.pem 2>/dev/null)
    $o crl -in $ca.crl.pem -outform DER -out $ca.crl
    cp $ca.crl docs/
  done
  cat sub.pem root.pem > chain.pem
  cp root.pem pab/
  echo 01 > tsa.serial
  cat > ts.cnf <<CNF
[tsa]
serial = $PWD/tsa.serial
signer_cert = $PWD/tsa.pem
signer_key = $PWD/tsa.key
certs = $PWD/chain.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha512
accuracy = secs:1
ess_cert_id_chain = no
ess_cert_id_alg = sha1
CNF
  cat > docs/responders.json <<JSON
{"tsa": {"kind": "tsp", "args": ["-config", "$PWD/ts.cnf", "-section", "tsa"]},
 "ocsp": {"kind": "ocsp", "args": ["-index", "$PWD/sub/db/index.txt", "-CA", "$PWD/sub.pem",
                                   "-rsigner", "$PWD/ocsp.pem", "-rkey", "$PWD/ocsp.key",
                                   "-ndays", "30"]}}
JSON
  sign="$o cms -sign -cades -binary -nodetach -md sha256 -in ../content.txt -outform DER"
  $sign -signer signer_ocsp.pem -inkey signer_ocsp.key -out bes_ocsp.der
  $sign -signer signer_crl.pem -inkey signer_crl.key -out bes_crl.der
  $sign -signer signer_ocsp.pem -inkey signer_ocsp.key -signer signer_crl.pem -inkey signer_crl.key \
    -out bes_two.der
  $o cms -sign -cades -binary -md sha256 -in ../content.txt -outform DER -signer signer_ocsp.pem \
    -inkey signer_ocsp.key -out bes_detached.der
  # Without the signer's certificate, which the address book holds.
  $sign -nocerts -signer signer_ocsp.pem -inkey signer_ocsp.key -out bes_nocerts.der
  cp signer_ocsp.pem pab/
  "$make_seed" cades "$PWD" "$out"
  rm -rf docs root sub ./*.csr ./*.crl.pem root.key sub.key tsa.key ocsp.key signer_crl.key ts.cnf \
    tsa.serial
)
# verify_enhanced also takes signers not enhanced yet: SsfEnhanceSignatures (option 3) finds the
# certificate in the message or in the address book and reaches for the time-stamp server.
seed verify_enhanced bes_ocsp_3 3 cades/bes_ocsp.der
seed verify_enhanced bes_nocerts_3 3 cades/bes_nocerts.der
seed verify_enhanced bes_nocerts_2 2 cades/bes_nocerts.der

rm -rf e_pab
rm -f a_* c_* d_* e_* g_* k_* o_* p_* r_* t_* v_*
