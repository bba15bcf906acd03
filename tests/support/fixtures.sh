# Shell functions that the fixture scripts of the signing and verification tests share: RSA keys
# and the openssl CA configuration, SHA-1 fingerprints as ids, and GOST keys and certificates made
# by GnuTLS certtool. Sourced (not run) from inside the fixture directory.

o=openssl

# rsa_key FILE: a 2048-bit RSA key in PEM.
rsa_key() { $o genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }

# ca_config FIRST_SERIAL [LINES]: the `openssl ca` database under db/ and ca.cnf with the CA
# section (LINES go into it), the permissive name policy and the end-entity extensions "ee".
# Callers append their own extension sections to ca.cnf.
ca_config() {
  mkdir -p db
  : > db/index.txt
  echo "$1" > db/serial
  cat > ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = db/index.txt
serial = db/serial
new_certs_dir = db
${2:-}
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
CNF
}

# sha1_file NAME: NAME.sha1 holds the SHA-1 fingerprint of NAME.pem as 40 lower-case digits.
sha1_file() {
  $o x509 -in "$1.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f' > "$1.sha1"
}

# pem_only IN OUT: the PEM block of certtool's output IN (which also holds a text dump) into OUT.
pem_only() { sed -n '/-----BEGIN/,/-----END/p' "$1" > "$2"; rm -f "$1"; }

# gost_key NAME TYPE: NAME.key, a certtool key of TYPE (gost12-256, gost12-512, gost01).
gost_key() {
  certtool --generate-privkey --key-type "$2" --outfile "$1.txt" >/dev/null 2>&1
  pem_only "$1.txt" "$1.key"
}

# gost_ca CN: gost_ca.key and the self-signed gost_ca.pem, a GOST R 34.10-2012 512-bit CA.
gost_ca() {
  gost_key gost_ca gost12-512
  cat > gost_ca.tmpl <<T
cn = "$1"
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
  rm -f gost_ca.tmpl
}

# gost_signers HOOK: one signer per GOST key type (gost256: 2012-256, gost512: 2012-512,
# gost2001: 2001), each NAME.key, NAME.pem issued by gost_ca and NAME.sha1; then HOOK NAME makes
# whatever else the caller needs of that signer.
gost_signers() {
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
    sha1_file "$name"
    rm -f "$name.tmpl"
    "$1" "$name"
  done
}
