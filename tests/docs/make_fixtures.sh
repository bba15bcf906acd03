#!/bin/sh
# Makes the files the guide's examples start from, with GnuTLS certtool: a GOST R 34.10-2012
# root CA (ca.pem, ca.key), two signers issued by it (signer: Ivan Petrov, second: Anna Smirnova)
# and a time-stamping authority (tsa), all naming the CRL at CRL_URL as their distribution point;
# the root's CRL (empty) and, when a TSA section file is named, the `openssl ts -reply` section
# of the authority.
#
# usage: make_fixtures.sh OUT_DIR CRL_URL CRL_FILE [TSA_CONFIG]
set -eu
out=$1
crl_url=$2
crl_file=$3
tsa_config=${4:-}
support=$(cd "$(dirname "$0")/../support" && pwd)
mkdir -p "$out"
cd "$out"
. "$support/fixtures.sh"

template() {  # NAME CN ORGANIZATION SERIAL EXTRA
  printf 'cn = "%s"\norganization = "%s"\ncountry = RU\nserial = %s\nexpiration_days = 365\n%b' \
    "$2" "$3" "$4" "$5" > "$1.tmpl"
}

gost_key ca gost12-256
template ca "Example Root CA" "Example" 1 'ca\ncert_signing_key\ncrl_signing_key\n'
certtool --generate-self-signed --load-privkey ca.key --template ca.tmpl --outfile ca.txt \
  >/dev/null 2>&1
pem_only ca.txt ca.pem

issue() {  # NAME CN ORGANIZATION SERIAL EXTRA
  gost_key "$1" gost12-256
  template "$1" "$2" "$3" "$4" "crl_dist_points = \"$crl_url\"\n$5"
  certtool --generate-certificate --load-privkey "$1.key" --load-ca-privkey ca.key \
    --load-ca-certificate ca.pem --template "$1.tmpl" --outfile "$1.txt" >/dev/null 2>&1
  pem_only "$1.txt" "$1.pem"
}
issue signer "Ivan Petrov" "Example Bank" 2 'signing_key\n'
issue second "Anna Smirnova" "Example Bank" 3 'signing_key\nencryption_key\n'
issue tsa "Example TSA" "Example" 4 \
  'signing_key\nadd_critical_extension = "2.5.29.37 0x300a06082b06010505070308"\n'

printf 'crl_number = 1\ncrl_next_update_date = "%s"\n' \
  "$(date -u -d '+7 days' '+%Y-%m-%d %H:%M:%S')" > crl.tmpl
certtool --generate-crl --load-ca-privkey ca.key --load-ca-certificate ca.pem \
  --template crl.tmpl --outder --outfile "$crl_file" >/dev/null 2>&1
rm -f ./*.tmpl

if [ -n "$tsa_config" ]; then
  echo 01 > tsa.serial
  cat > "$tsa_config" <<CNF
[tsa]
serial = $out/tsa.serial
signer_cert = $out/tsa.pem
signer_key = $out/tsa.key
certs = $out/ca.pem
signer_digest = md_gost12_256
default_policy = 1.2.3.4.1
digests = md_gost12_256, md_gost12_512, md_gost94
accuracy = secs:1
ess_cert_id_alg = sha256
CNF
fi
