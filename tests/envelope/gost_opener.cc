// An independent opener and maker of GOST envelopes, for the tests only. It uses none of the
// provider's code: the stock toolkit parses PKCS#7 and certificates, nettle agrees the key
// (gostdsa_vko) and hashes, libgcrypt does GOST 28147-89 (ECB, CFB with key meshing, IMIT).
//
//   gost_opener open ENVELOPE.der CERT.pem KEY.pem      writes the content to standard output
//   gost_opener make CERT.pem CONTENT [cryptopro]        writes an envelope to standard output
//   gost_opener make-raw CERT.pem CONTENT EPHEMERAL AGREED UKM
//                                  the same with the ephemeral public key and the point agreed
//                                  with it given (X || Y little-endian, hexadecimal), so that a
//                                  test can send a point of its own choosing
//   gost_opener make-named CERT.pem CONTENT CURVE [elsewhere] [cryptopro]
//                                  an envelope whose ephemeral key's parameters name the curve
//                                  set CURVE (dotted identifier) in place of the recipient's; the
//                                  key lies on the recipient's curve, or with "elsewhere" on the
//                                  curve CURVE names. Keys and agreement by libgcrypt, which
//                                  finds the curves by their identifiers itself.
//
// open, make and make-raw support only the curves nettle has: CryptoPro-A (256-bit) and TC 26
// 512-bit A; make-named every curve libgcrypt knows by identifier.
#include <gcrypt.h>
#include <gmp.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/gostdsa.h>
#include <nettle/gosthash94.h>
#include <nettle/hmac.h>
#include <nettle/streebog.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using Bytes = std::string;

// Prints the reason with the program's prefix and exits with status 2. This is the same status
// main returns for bad usage, so a test sees one failure code for every error.
[[noreturn]] void Die(const std::string &why) {
  std::cerr << "gost_opener: " << why << "\n";
  std::exit(2);
}

// Reads the whole file in binary mode, so DER and content bytes pass through unchanged. A path
// that cannot be opened ends the program.
Bytes ReadFile(const char *path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Die(std::string("cannot read ") + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Views a byte string as unsigned octets for the C libraries. The pointer is valid only while the
// string is alive and unchanged.
const uint8_t *U(const Bytes &b) { return reinterpret_cast<const uint8_t *>(b.data()); }

// ---- a small DER reader and writer ----------------------------------------------------------

struct Tlv {
  int tag = 0;  // the identifier octet
  // The value octets, without the tag and length.
  Bytes content;
  // Tag, length and value together. OidText needs this form because d2i_ASN1_OBJECT parses the
  // header itself.
  Bytes whole;
};

// Takes one DER element off the front of |in|, so repeated calls walk sibling elements in order. A
// set 0x80 bit in ASN1_get_object's result means a bad header, for example a length that runs past
// the input; then |in| is left as it was and false is returned. The tag is the raw first octet, so
// a constructed context tag [0] reads as 0xA0, which is how callers name it.
bool Next(Bytes &in, Tlv &t) {
  if (in.size() < 2) return false;
  const unsigned char *p = U(in), *start = p;
  long len;
  int tag, cls;
  const int r = ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(in.size()));
  if (r & 0x80) return false;
  t.tag = static_cast<uint8_t>(in[0]);
  const size_t header = static_cast<size_t>(p - start);
  t.content = in.substr(header, static_cast<size_t>(len));
  t.whole = in.substr(0, header + static_cast<size_t>(len));
  in.erase(0, header + static_cast<size_t>(len));
  return true;
}

// Like Next, but any parse failure or a different tag ends the program, naming |what|. Successive
// calls on one content string consume a SEQUENCE's fields in order.
Tlv Expect(Bytes &in, int tag, const char *what) {
  Tlv t;
  if (!Next(in, t) || t.tag != tag) Die(std::string("bad ") + what);
  return t;
}

// Writes one element with a single-octet tag. Lengths under 128 use the short form; longer ones
// use 0x80 ORed with the count of length octets, then the length big-endian. Example: 300 bytes of
// content give the header 0x82 0x01 0x2C.
Bytes Der(int tag, const Bytes &content) {
  Bytes out(1, static_cast<char>(tag));
  const size_t n = content.size();
  if (n < 128) {
    out += static_cast<char>(n);
  } else {
    Bytes len;
    for (size_t v = n; v; v >>= 8) len.insert(len.begin(), static_cast<char>(v & 0xFF));
    out += static_cast<char>(0x80 | len.size());
    out += len;
  }
  return out + content;
}

// Flag 1 makes OBJ_txt2obj accept only numeric dotted text, never an object name.
Bytes OidDer(const char *dotted) {
  ASN1_OBJECT *o = OBJ_txt2obj(dotted, 1);
  Bytes out = Der(0x06, Bytes(reinterpret_cast<const char *>(OBJ_get0_data(o)), OBJ_length(o)));
  ASN1_OBJECT_free(o);
  return out;
}

// Flag 1 makes OBJ_obj2txt print the numeric dotted form. This lets callers compare results with
// literal identifier strings whatever names OpenSSL knows.
std::string OidText(const Bytes &der) {
  const unsigned char *p = U(der);
  ASN1_OBJECT *o = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(der.size()));
  if (o == nullptr) Die("bad object identifier");
  char buf[128];
  OBJ_obj2txt(buf, sizeof buf, o, 1);
  ASN1_OBJECT_free(o);
  return buf;
}

// ---- keys -------------------------------------------------------------------------------------

struct Curve {
  const ecc_curve *curve;  // null for a curve nettle does not have
  // Octets in one coordinate and in a private scalar: 32 or 64. X || Y keys and points are twice
  // this length.
  size_t bytes;
  // Selects GOST R 34.11-94 in HashPoint and the older S-box set in Assemble.
  bool is2001;
};

struct PeerKey {
  // Worked out from alg_oid and params by CurveOf.
  Curve curve;
  Bytes alg_oid;          // DER
  Bytes params;           // DER of the key's parameter SEQUENCE
  std::string curve_oid;  // dotted
  Bytes pub;              // X || Y little-endian
};

// The curve set named first in a key's parameter SEQUENCE, dotted.
std::string CurveOid(const Bytes &params) {
  // A copy is needed because Expect consumes what it reads, and |params| is const. Only the first
  // identifier is read; the rest of the SEQUENCE is ignored here.
  Bytes p = params;
  Tlv seq = Expect(p, 0x30, "key parameters");
  return OidText(Expect(seq.content, 0x06, "curve").whole);
}

// The two curves nettle has get their nettle curve and size. The 512-bit one always has is2001
// false. Any other curve gets a null curve, with size 64 only for the algorithm
// "1.2.643.7.1.1.1.2", so make-named still knows its coordinate size.
Curve CurveOf(const Bytes &alg_oid, const Bytes &params) {
  const std::string c = CurveOid(params), a = OidText(alg_oid);
  const bool is2001 = a == "1.2.643.2.2.19";
  if (c == "1.2.643.2.2.35.1") return {nettle_get_gost_gc256b(), 32, is2001};
  if (c == "1.2.643.7.1.2.1.2.1") return {nettle_get_gost_gc512a(), 64, false};
  return {nullptr, a == "1.2.643.7.1.1.1.2" ? size_t{64} : size_t{32}, is2001};
}

// Every nettle call goes through this check, so open and make stop here on curves nettle lacks;
// make-named uses libgcrypt instead.
const ecc_curve *NettleCurve(const Curve &c) {
  if (c.curve == nullptr) Die("curve not supported by nettle");
  return c.curve;
}

// Reads the first PEM certificate of the file and takes from its SubjectPublicKeyInfo the
// algorithm identifier, re-encoded as DER, and the parameters. It also takes the key bits, a DER
// OCTET STRING holding X || Y, whose wrapper Expect strips.
PeerKey CertKey(const char *path) {
  FILE *f = std::fopen(path, "r");
  if (f == nullptr) Die("no certificate");
  X509 *x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (x == nullptr) Die("bad certificate");
  X509_PUBKEY *pk = X509_get_X509_PUBKEY(x);
  const unsigned char *bits;
  int bits_len;
  X509_ALGOR *alg;
  // These pointers point into the certificate, so everything is copied into |k| before X509_free.
  X509_PUBKEY_get0_param(nullptr, &bits, &bits_len, &alg, pk);
  const ASN1_OBJECT *obj;
  int ptype;
  const void *pval;
  X509_ALGOR_get0(&obj, &ptype, &pval, alg);
  PeerKey k;
  unsigned char *der = nullptr;
  int n = i2d_ASN1_OBJECT(obj, &der);
  k.alg_oid.assign(reinterpret_cast<char *>(der), n);
  OPENSSL_free(der);
  // The parameter value is read as a string holding the DER of the parameter SEQUENCE.
  const ASN1_STRING *ps = static_cast<const ASN1_STRING *>(pval);
  k.params.assign(reinterpret_cast<const char *>(ASN1_STRING_get0_data(ps)),
                  ASN1_STRING_length(ps));
  Bytes b(reinterpret_cast<const char *>(bits), bits_len);
  k.pub = Expect(b, 0x04, "public key").content;
  k.curve = CurveOf(k.alg_oid, k.params);
  k.curve_oid = CurveOid(k.params);
  X509_free(x);
  return k;
}

// The private key of a PKCS#8 PEM file, little-endian.
Bytes PrivateKey(const char *path) {
  FILE *f = std::fopen(path, "r");
  if (f == nullptr) Die("no key");
  PKCS8_PRIV_KEY_INFO *p8 = PEM_read_PKCS8_PRIV_KEY_INFO(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (p8 == nullptr) Die("bad key file");
  const unsigned char *pk;
  int pk_len;
  PKCS8_pkey_get0(nullptr, &pk, &pk_len, nullptr, p8);
  Bytes inner(reinterpret_cast<const char *>(pk), pk_len);
  PKCS8_PRIV_KEY_INFO_free(p8);
  Tlv t;
  if (!Next(inner, t)) Die("bad private key");
  if (t.tag == 0x04) return t.content;
  if (t.tag != 0x02) Die("bad private key form");
  Bytes v = t.content;
  while (!v.empty() && v[0] == 0) v.erase(0, 1);
  return Bytes(v.rbegin(), v.rend());
}

// Order -1 with one-byte words reads the least significant byte first, so 01 9A gives 0x9A01.
// Short input needs no padding.
void ToMpz(mpz_t z, const Bytes &le) { mpz_import(z, le.size(), -1, 1, 0, 0, le.data()); }

// The agreed point X || Y of a private key (little-endian) and a public key.
Bytes Vko(const Curve &c, const Bytes &priv, const Bytes &pub, const Bytes &ukm) {
  mpz_t d, x, y;
  mpz_inits(d, x, y, nullptr);
  ToMpz(d, priv);
  ToMpz(x, pub.substr(0, c.bytes));
  ToMpz(y, pub.substr(c.bytes));
  ecc_scalar key;
  ecc_point point;
  ecc_scalar_init(&key, NettleCurve(c));
  ecc_point_init(&point, NettleCurve(c));
  if (!ecc_scalar_set(&key, d) || !ecc_point_set(&point, x, y)) Die("bad key for nettle");
  Bytes out(2 * c.bytes, '\0');
  gostdsa_vko(&key, &point, ukm.size(), U(ukm), reinterpret_cast<uint8_t *>(out.data()));
  ecc_scalar_clear(&key);
  ecc_point_clear(&point);
  mpz_clears(d, x, y, nullptr);
  return out;
}

// The key-encryption key from the agreed point: GOST R 34.11-94 (CryptoPro) for 2001 keys,
// Streebog-256 otherwise.
Bytes HashPoint(const Curve &c, const Bytes &xy) {
  // The key-encryption key is always 32 bytes, the GOST 28147-89 key size.
  Bytes out(32, '\0');
  uint8_t *o = reinterpret_cast<uint8_t *>(out.data());
  if (c.is2001) {
    gosthash94cp_ctx h;
    gosthash94cp_init(&h);
    gosthash94cp_update(&h, xy.size(), U(xy));
    gosthash94cp_digest(&h, 32, o);
  } else {
    streebog256_ctx h;
    streebog256_init(&h);
    streebog256_update(&h, xy.size(), U(xy));
    streebog256_digest(&h, 32, o);
  }
  return out;
}

// ---- GOST 28147-89 through libgcrypt ----------------------------------------------------------

Bytes Gost(int mode, int algo, const std::string &sbox, const Bytes &key, const Bytes &iv,
           const Bytes &in, bool encrypt) {
  // One call encrypts or decrypts the whole input. |sbox| is a dotted identifier that libgcrypt's
  // GCRYCTL_SET_SBOX uses to pick its S-box table. An empty |iv| skips setiv, as ECB needs. The
  // _MESH algorithm adds CryptoPro key meshing; the 32-byte content key wrapped in ECB is four
  // 8-byte blocks.
  gcry_cipher_hd_t h;
  if (gcry_cipher_open(&h, algo, mode, 0) ||
      gcry_cipher_ctl(h, GCRYCTL_SET_SBOX, const_cast<char *>(sbox.c_str()), 0) ||
      gcry_cipher_setkey(h, key.data(), key.size()) ||
      (!iv.empty() && gcry_cipher_setiv(h, iv.data(), iv.size())))
    Die("libgcrypt GOST 28147-89 set-up failed");
  // The output is as long as the input, as both ECB and CFB require.
  Bytes out(in.size(), '\0');
  const gcry_error_t e = encrypt
                             ? gcry_cipher_encrypt(h, out.data(), out.size(), in.data(), in.size())
                             : gcry_cipher_decrypt(h, out.data(), out.size(), in.data(), in.size());
  gcry_cipher_close(h);
  if (e) Die("libgcrypt GOST 28147-89 failed");
  return out;
}

// Computes the 4-byte IMIT of |data|. Both callers pass the first 8 UKM bytes as the IV, so
// wrapping and unwrapping compute the same value.
Bytes Imit(const std::string &sbox, const Bytes &key, const Bytes &iv, const Bytes &data) {
  gcry_mac_hd_t h;
  if (gcry_mac_open(&h, GCRY_MAC_GOST28147_IMIT, 0, nullptr) ||
      gcry_mac_ctl(h, GCRYCTL_SET_SBOX, const_cast<char *>(sbox.c_str()), 0) ||
      gcry_mac_setkey(h, key.data(), key.size()) || gcry_mac_setiv(h, iv.data(), iv.size()) ||
      gcry_mac_write(h, data.data(), data.size()))
    Die("libgcrypt IMIT failed");
  char mac[4];
  size_t n = 4;
  gcry_mac_read(h, mac, &n);
  gcry_mac_close(h);
  return Bytes(mac, 4);
}

// Reads four bytes from |at| as little-endian. With a 32-byte key the largest offset used is 28,
// which reads bytes 28 to 31.
uint32_t Le32(const Bytes &b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// CryptoPro key diversification (RFC 4357, 6.5).
Bytes CryptoProKdf(const std::string &sbox, Bytes key, const Bytes &ukm) {
  // Runs eight rounds, one per UKM byte, so |ukm| needs at least 8 bytes. Bit j of the byte adds
  // key word j to s1 when set, or to s2 otherwise, modulo 2^32. Example: byte 0x05 gives s1 = K0 +
  // K2 and s2 as the sum of the other six words.
  for (int i = 0; i < 8; ++i) {
    uint32_t s1 = 0, s2 = 0;
    for (int j = 0; j < 8; ++j) {
      if ((static_cast<uint8_t>(ukm[i]) >> j) & 1)
        s1 += Le32(key, 4 * j);
      else
        s2 += Le32(key, 4 * j);
    }
    // The IV is s1 then s2, each little-endian.
    Bytes iv(8, '\0');
    for (int b = 0; b < 4; ++b) {
      iv[b] = static_cast<char>(s1 >> (8 * b));
      iv[4 + b] = static_cast<char>(s2 >> (8 * b));
    }
    // The key is encrypted under itself in plain CFB, without meshing, and becomes the next
    // round's key.
    key = Gost(GCRY_CIPHER_MODE_CFB, GCRY_CIPHER_GOST28147, sbox, key, iv, key, true);
  }
  return key;
}

// KDF_GOSTR3411_2012_256 with the key-transport label and the UKM as seed.
Bytes Kdf2012(const Bytes &key, const Bytes &ukm) {
  // The explicit lengths keep the zero octets inside the literals, which a C string would cut off.
  // The output is HMAC-Streebog-256 keyed by the raw key-encryption key.
  const Bytes msg = Bytes("\x01\x26\xbd\xb8\x78\x00", 6) + ukm + Bytes("\x01\x00", 2);
  hmac_streebog256_ctx h;
  hmac_streebog256_set_key(&h, key.size(), U(key));
  hmac_streebog256_update(&h, msg.size(), U(msg));
  Bytes out(32, '\0');
  hmac_streebog256_digest(&h, 32, reinterpret_cast<uint8_t *>(out.data()));
  return out;
}

// ---- opening ----------------------------------------------------------------------------------

int Open(const char *envelope_path, const char *cert_path, const char *key_path) {
  const Bytes der = ReadFile(envelope_path);
  const unsigned char *p = U(der);
  PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
  // Only envelopedData is accepted.
  if (p7 == nullptr || !PKCS7_type_is_enveloped(p7)) Die("not envelopedData");
  FILE *f = std::fopen(cert_path, "r");
  // Read here only to match issuer and serial; CertKey reads the same file again for the key.
  X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  PKCS7_RECIP_INFO *ri = nullptr;
  // Matches each RecipientInfo on issuer name and serial number; if several match, the last one is
  // kept.
  for (int i = 0; i < sk_PKCS7_RECIP_INFO_num(p7->d.enveloped->recipientinfo); ++i) {
    PKCS7_RECIP_INFO *c = sk_PKCS7_RECIP_INFO_value(p7->d.enveloped->recipientinfo, i);
    if (X509_NAME_cmp(c->issuer_and_serial->issuer, X509_get_issuer_name(cert)) == 0 &&
        ASN1_INTEGER_cmp(c->issuer_and_serial->serial, X509_get0_serialNumber(cert)) == 0)
      ri = c;
  }
  if (ri == nullptr) Die("no RecipientInfo for the certificate");
  const PeerKey me = CertKey(cert_path);
  X509_free(cert);
  // GostR3410-KeyTransport.
  Bytes kt(reinterpret_cast<const char *>(ri->enc_key->data), ri->enc_key->length);
  Tlv outer = Expect(kt, 0x30, "key transport");
  Tlv ek = Expect(outer.content, 0x30, "encrypted key");
  const Bytes enc = Expect(ek.content, 0x04, "encrypted key").content;
  const Bytes mac = Expect(ek.content, 0x04, "MAC").content;
  Tlv tp = Expect(outer.content, 0xA0, "transport parameters");
  const std::string sbox = OidText(Expect(tp.content, 0x06, "cipher set").whole);
  Tlv pki = Expect(tp.content, 0xA0, "ephemeral key");
  Tlv alg = Expect(pki.content, 0x30, "algorithm");
  const Bytes alg_oid = Expect(alg.content, 0x06, "algorithm identifier").whole;
  Tlv bits = Expect(pki.content, 0x03, "public key bits");
  // Drops the BIT STRING's unused-bits octet; an OCTET STRING of X || Y follows.
  Bytes bit_content = bits.content.substr(1);
  const Bytes eph = Expect(bit_content, 0x04, "ephemeral public key").content;
  const Bytes ukm = Expect(tp.content, 0x04, "UKM").content;
  (void)alg_oid;
  const Bytes priv = PrivateKey(key_path);
  // Agreement uses the recipient's curve from the certificate; the ephemeral key's own parameters
  // are not consulted.
  const Bytes kek_raw = HashPoint(me.curve, Vko(me.curve, priv, eph, ukm));
  Bytes cek;
  // The envelope does not say which KDF made the key, so both are tried. The candidate whose IMIT
  // matches the MAC becomes the content key; with "make ... cryptopro" only the second matches.
  for (const Bytes &kek : {Kdf2012(kek_raw, ukm), CryptoProKdf(sbox, kek_raw, ukm.substr(0, 8))}) {
    const Bytes candidate =
        Gost(GCRY_CIPHER_MODE_ECB, GCRY_CIPHER_GOST28147, sbox, kek, "", enc, false);
    if (Imit(sbox, kek, ukm.substr(0, 8), candidate) == mac) cek = candidate;
  }
  // An empty key means neither candidate matched.
  if (cek.empty()) Die("MAC of the wrapped key does not match");
  // Content: GOST 28147-89 CFB with CryptoPro key meshing; parameters SEQUENCE { iv, set }.
  const ASN1_TYPE *param = p7->d.enveloped->enc_data->algorithm->parameter;
  // The parameters must be a SEQUENCE { IV OCTET STRING, S-box identifier }, as Assemble writes
  // them.
  if (param == nullptr || param->type != V_ASN1_SEQUENCE) Die("no cipher parameters");
  Bytes cp(reinterpret_cast<const char *>(param->value.sequence->data),
           param->value.sequence->length);
  Tlv cps = Expect(cp, 0x30, "cipher parameters");
  const Bytes iv = Expect(cps.content, 0x04, "IV").content;
  // The content S-box is read on its own and may differ from the key-wrap set.
  const std::string content_sbox = OidText(Expect(cps.content, 0x06, "parameter set").whole);
  const ASN1_OCTET_STRING *data = p7->d.enveloped->enc_data->enc_data;
  const Bytes ciphertext =
      data ? Bytes(reinterpret_cast<const char *>(data->data), data->length) : "";
  const Bytes plain = Gost(GCRY_CIPHER_MODE_CFB, GCRY_CIPHER_GOST28147_MESH, content_sbox, cek, iv,
                           ciphertext, false);
  std::cout.write(plain.data(), static_cast<std::streamsize>(plain.size()));
  PKCS7_free(p7);
  return 0;
}

// ---- making -----------------------------------------------------------------------------------

Bytes FromHex(const std::string &hex) {
  // Two hexadecimal digits make one byte; for example "0aff" gives 0x0A 0xFF.
  if (hex.size() % 2 != 0) Die("odd hexadecimal text");
  Bytes out;
  for (size_t i = 0; i < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The envelope of |content| for the recipient certificate: the ephemeral public key |eph_pub| and
// the point |xy| agreed with it (both X || Y, little-endian) give the key-encryption key.
int Assemble(const char *cert_path, const Bytes &content, const Bytes &eph_pub, const Bytes &xy,
             const Bytes &ukm, bool cryptopro_kdf, const Bytes *eph_params = nullptr) {
  // Sizes come from the recipient's curve; for a 256-bit curve both points must be 64 bytes.
  const PeerKey rcpt = CertKey(cert_path);
  const Curve &c = rcpt.curve;
  if (eph_pub.size() != 2 * c.bytes || xy.size() != 2 * c.bytes) Die("point of the wrong size");
  Bytes cek(32, '\0'), iv(8, '\0');
  RAND_bytes(reinterpret_cast<unsigned char *>(cek.data()), 32);
  RAND_bytes(reinterpret_cast<unsigned char *>(iv.data()), 8);
  // One S-box set serves key wrap, IMIT and content, chosen by the key's generation.
  const std::string sbox = c.is2001 ? "1.2.643.2.2.31.1" : "1.2.643.7.1.2.5.1.1";
  const Bytes kek_raw = HashPoint(c, xy);
  const Bytes kek =
      cryptopro_kdf ? CryptoProKdf(sbox, kek_raw, ukm.substr(0, 8)) : Kdf2012(kek_raw, ukm);
  // Wraps the 32-byte content key in ECB, and takes the IMIT over the unwrapped key, which is what
  // Open checks.
  const Bytes enc = Gost(GCRY_CIPHER_MODE_ECB, GCRY_CIPHER_GOST28147, sbox, kek, "", cek, true);
  const Bytes mac = Imit(sbox, kek, ukm.substr(0, 8), cek);
  // GostR3410-KeyTransport with the ephemeral key's algorithm and parameters as the recipient's
  // (or the parameters given).
  const Bytes pki = Der(0xA0, Der(0x30, rcpt.alg_oid + (eph_params ? *eph_params : rcpt.params)) +
                                  Der(0x03, Bytes(1, '\0') + Der(0x04, eph_pub)));
  // The KeyTransport laid out as Open reads it, with the UKM written in full (8 or 16 bytes).
  const Bytes kt = Der(0x30, Der(0x30, Der(0x04, enc) + Der(0x04, mac)) +
                                 Der(0xA0, OidDer(sbox.c_str()) + pki + Der(0x04, ukm)));
  // envelopedData with one RecipientInfo.
  FILE *f = std::fopen(cert_path, "r");
  // Read again only for the issuer name and serial number, copied as DER into
  // issuerAndSerialNumber.
  X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  unsigned char *buf = nullptr;
  // With a null buffer, i2d allocates one, which is freed after copying.
  int n = i2d_X509_NAME(X509_get_issuer_name(cert), &buf);
  const Bytes issuer(reinterpret_cast<char *>(buf), n);
  OPENSSL_free(buf);
  buf = nullptr;
  n = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), &buf);
  const Bytes serial(reinterpret_cast<char *>(buf), n);
  OPENSSL_free(buf);
  X509_free(cert);
  // RecipientInfo version 0, whose key-encryption algorithm carries only the recipient's algorithm
  // identifier with no parameters.
  const Bytes ri = Der(0x30, Der(0x02, Bytes(1, '\0')) + Der(0x30, issuer + serial) +
                                 Der(0x30, rcpt.alg_oid) + Der(0x04, kt));
  const Bytes ciphertext =
      Gost(GCRY_CIPHER_MODE_CFB, GCRY_CIPHER_GOST28147_MESH, sbox, cek, iv, content, true);
  // EncryptedContentInfo of type data, with the content algorithm's parameters SEQUENCE { iv,
  // S-box }. The ciphertext goes in an implicit primitive [0].
  const Bytes eci = Der(0x30, OidDer("1.2.840.113549.1.7.1") +
                                  Der(0x30, OidDer("1.2.643.2.2.21") +
                                                Der(0x30, Der(0x04, iv) + OidDer(sbox.c_str()))) +
                                  Der(0x80, ciphertext));
  // EnvelopedData version 0 with a SET holding one RecipientInfo, wrapped in an envelopedData
  // ContentInfo under an explicit [0].
  const Bytes env = Der(0x30, Der(0x02, Bytes(1, '\0')) + Der(0x31, ri) + eci);
  const Bytes ci = Der(0x30, OidDer("1.2.840.113549.1.7.3") + Der(0xA0, env));
  std::cout.write(ci.data(), static_cast<std::streamsize>(ci.size()));
  return 0;
}

// An envelope with a fresh ephemeral key pair made by nettle.
int Make(const char *cert_path, const char *content_path, bool cryptopro_kdf) {
  const Bytes content = ReadFile(content_path);
  const PeerKey rcpt = CertKey(cert_path);
  const Curve &c = rcpt.curve;
  Bytes eph_priv(c.bytes, '\0');
  mpz_t d, x, y;
  mpz_inits(d, x, y, nullptr);
  ecc_scalar k;
  ecc_point q;
  ecc_scalar_init(&k, NettleCurve(c));
  ecc_point_init(&q, NettleCurve(c));
  // Random scalars are drawn until nettle accepts one as a valid scalar; zero, for instance, is
  // refused.
  do {
    RAND_bytes(reinterpret_cast<unsigned char *>(eph_priv.data()), static_cast<int>(c.bytes));
    eph_priv[c.bytes - 1] &= 0x3F;  // below every group order
    ToMpz(d, eph_priv);
  } while (!ecc_scalar_set(&k, d));
  // The public key is d times the generator. mpz_export writes only significant bytes, so the high
  // bytes of each half stay zero from initialization.
  ecc_point_mul_g(&q, &k);
  ecc_point_get(&q, x, y);
  Bytes eph_pub(2 * c.bytes, '\0');
  mpz_export(&eph_pub[0], nullptr, -1, 1, 0, 0, x);
  mpz_export(&eph_pub[c.bytes], nullptr, -1, 1, 0, 0, y);
  ecc_scalar_clear(&k);
  ecc_point_clear(&q);
  mpz_clears(d, x, y, nullptr);
  // The UKM is 16 bytes on 64-byte curves and 8 otherwise; CryptoProKdf and IMIT use its first 8.
  Bytes ukm(c.bytes == 64 ? 16 : 8, '\0');
  RAND_bytes(reinterpret_cast<unsigned char *>(ukm.data()), static_cast<int>(ukm.size()));
  return Assemble(cert_path, content, eph_pub, Vko(c, eph_priv, rcpt.pub, ukm), ukm, cryptopro_kdf);
}

// ---- any curve libgcrypt knows ----------------------------------------------------------------

struct GcryCurve {
  // Owned by this object and released in the destructor.
  gcry_ctx_t ctx = nullptr;
  explicit GcryCurve(const std::string &oid) {
    // With no key, libgcrypt builds the curve from its name, here the dotted identifier; an
    // unknown one ends the program.
    if (gcry_mpi_ec_new(&ctx, nullptr, oid.c_str())) Die("curve unknown to libgcrypt: " + oid);
  }
  ~GcryCurve() { gcry_ctx_release(ctx); }
  // Copy flag 1 returns a new value the caller must release; the result may be null, which is why
  // the cofactor is checked.
  gcry_mpi_t Get(const char *name) const { return gcry_mpi_ec_get_mpi(name, ctx, 1); }
};

// Reversed because GCRYMPI_FMT_USG is unsigned big-endian.
gcry_mpi_t MpiOfLe(const Bytes &le) {
  const Bytes be(le.rbegin(), le.rend());
  gcry_mpi_t m = nullptr;
  if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, be.data(), be.size(), nullptr)) Die("bad number");
  return m;
}

// Prints big-endian, refuses anything longer than |n|, then reverses into |n| zero-padded bytes.
// Example: 0x0102 with n = 4 gives 02 01 00 00.
Bytes LeOfMpi(gcry_mpi_t m, size_t n) {
  unsigned char be[128] = {};
  size_t written = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, be, sizeof be, &written, m) || written > n)
    Die("number too long");
  Bytes out(n, '\0');
  for (size_t i = 0; i < written; ++i) out[i] = static_cast<char>(be[written - 1 - i]);
  return out;
}

// k * P as X || Y little-endian, n bytes each.
Bytes Multiply(const GcryCurve &c, gcry_mpi_t k, gcry_mpi_point_t p, size_t n) {
  gcry_mpi_point_t r = gcry_mpi_point_new(0);
  gcry_mpi_t x = gcry_mpi_new(0), y = gcry_mpi_new(0);
  gcry_mpi_ec_mul(r, k, p, c.ctx);
  // A product at infinity, for example when k is a multiple of the order, has no affine
  // coordinates.
  if (gcry_mpi_ec_get_affine(x, y, r, c.ctx)) Die("point at infinity");
  const Bytes out = LeOfMpi(x, n) + LeOfMpi(y, n);
  gcry_mpi_release(x);
  gcry_mpi_release(y);
  gcry_mpi_point_release(r);
  return out;
}

// An envelope whose ephemeral key's parameters name |named_oid|; the key lies on the recipient's
// curve, or on the named one when |elsewhere| (no agreement is then possible: the point agreed is
// the ephemeral key itself).
int MakeNamed(const char *cert_path, const char *content_path, const std::string &named_oid,
              bool elsewhere, bool cryptopro_kdf) {
  const Bytes content = ReadFile(content_path);
  const PeerKey rcpt = CertKey(cert_path);
  // The size comes from the recipient's curve even with "elsewhere". A named curve with larger
  // coordinates therefore fails in LeOfMpi.
  const size_t n = rcpt.curve.bytes;
  Bytes p = rcpt.params;
  Tlv seq = Expect(p, 0x30, "key parameters");
  Expect(seq.content, 0x06, "curve");
  // Replaces only the leading curve identifier; the rest of the recipient's SEQUENCE, left in
  // seq.content after the curve was consumed, is kept.
  const Bytes params = Der(0x30, OidDer(named_oid.c_str()) + seq.content);
  const GcryCurve on(elsewhere ? named_oid : rcpt.curve_oid);
  // q is the group order and h the cofactor.
  gcry_mpi_t q = on.Get("n"), h = on.Get("h");
  gcry_mpi_point_t g = gcry_mpi_ec_get_point("g", on.ctx, 1);
  // The ephemeral private key, 0 < d < q.
  Bytes raw(n + 8, '\0');
  gcry_mpi_t d = gcry_mpi_new(0);
  // n + 8 random bytes are reduced mod q, and zero is drawn again, so 0 < d < q.
  do {
    RAND_bytes(reinterpret_cast<unsigned char *>(raw.data()), static_cast<int>(raw.size()));
    gcry_mpi_t r = MpiOfLe(raw);
    gcry_mpi_mod(d, r, q);
    gcry_mpi_release(r);
  } while (gcry_mpi_cmp_ui(d, 0) == 0);
  const Bytes eph_pub = Multiply(on, d, g, n);
  Bytes ukm(n == 64 ? 16 : 8, '\0');
  RAND_bytes(reinterpret_cast<unsigned char *>(ukm.data()), static_cast<int>(ukm.size()));
  Bytes xy = eph_pub;
  if (!elsewhere) {
    // VKO: (h * UKM * d mod q) times the recipient's point.
    gcry_mpi_t k = gcry_mpi_new(0), u = MpiOfLe(ukm), one = gcry_mpi_set_ui(nullptr, 1);
    // The UKM is taken as a little-endian integer; the cofactor factor is skipped when libgcrypt
    // gives none.
    gcry_mpi_mulm(k, u, d, q);
    if (h != nullptr) gcry_mpi_mulm(k, k, h, q);
    gcry_mpi_t x = MpiOfLe(rcpt.pub.substr(0, n)), y = MpiOfLe(rcpt.pub.substr(n));
    // The recipient's point is built affine, with z = 1.
    gcry_mpi_point_t r = gcry_mpi_point_set(nullptr, x, y, one);
    xy = Multiply(on, k, r, n);
    gcry_mpi_point_release(r);
    for (gcry_mpi_t m : {k, u, one, x, y}) gcry_mpi_release(m);
  }
  gcry_mpi_point_release(g);
  for (gcry_mpi_t m : {q, h, d}) gcry_mpi_release(m);
  // The rebuilt parameters replace the recipient's in the ephemeral key, so the envelope names
  // |named_oid|.
  return Assemble(cert_path, content, eph_pub, xy, ukm, cryptopro_kdf, &params);
}

}  // namespace

int main(int argc, char **argv) {
  // Initializes libgcrypt, which must happen before any of its calls.
  if (!gcry_check_version(nullptr)) Die("libgcrypt");
  const std::string mode = argc > 1 ? argv[1] : "";
  // Each mode needs an exact argument count; anything else prints the usage and returns 2.
  if (mode == "open" && argc == 5) return Open(argv[2], argv[3], argv[4]);
  if (mode == "make" && (argc == 4 || argc == 5))
    return Make(argv[2], argv[3], argc == 5 && std::string(argv[4]) == "cryptopro");
  // make-raw always uses the 2012 KDF and takes the UKM in hexadecimal.
  if (mode == "make-raw" && argc == 7)
    return Assemble(argv[2], ReadFile(argv[3]), FromHex(argv[4]), FromHex(argv[5]),
                    FromHex(argv[6]), false);
  if (mode == "make-named" && argc >= 5 && argc <= 7) {
    bool elsewhere = false, cryptopro = false;
    // Flags may come in either order; any other word ends the program.
    for (int i = 5; i < argc; ++i) {
      const std::string flag = argv[i];
      if (flag == "elsewhere")
        elsewhere = true;
      else if (flag == "cryptopro")
        cryptopro = true;
      else
        Die("unknown flag " + flag);
    }
    return MakeNamed(argv[2], argv[3], argv[4], elsewhere, cryptopro);
  }
  std::cerr << "usage: gost_opener open ENVELOPE CERT KEY | make CERT CONTENT [cryptopro] |\n"
               "       make-raw CERT CONTENT EPHEMERAL AGREED UKM |\n"
               "       make-named CERT CONTENT CURVE [elsewhere] [cryptopro]\n";
  return 2;
}
