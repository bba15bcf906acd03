// The entry points as a host calls them, next to independent peers in the same process:
//   SsfSign ("CADES_BES") with the GOST R 34.10-2012 256-bit key of a PEM profile and of a PKCS#12
//   profile, SsfVerify of its result and SsfAddSign of one more signer on it (attached), on 1 KiB
//   and 10 MiB documents;
//   GnuTLS's gnutls_pkcs7_sign / gnutls_pkcs7_verify with the same certtool-made key, the key
//   loaded once (Preloaded) and read from its PEM file on every call (LoadEach), and the same
//   key read from the PKCS#12 file on every call (GnutlsSignP12: certtool writes three
//   600,000-iteration derivations into it, which dominate every PKCS#12 call, ours and GnuTLS's);
//   OpenSSL 3.0's CMS_sign / CMS_verify with ECDSA P-256;
//   our raw Streebog-256 and nettle's on the same 10 MiB.
// The ratios against the goals are printed after the run (medians with --benchmark_repetitions).
//
// The vector paths (AVX-512/GFNI Streebog, BMI2/ADX and AVX2 field code) are switched off when
// the environment variable VORN_PORTABLE is set to a non-empty value other than "0": run
//   VORN_PORTABLE=1 ./entry_points_bench
// to measure the code a processor without them runs.
#include <benchmark/benchmark.h>
#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/pkcs12.h>
#include <gnutls/pkcs7.h>
#include <gnutls/x509.h>
#include <nettle/streebog.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "core/streebog.h"
#include "ssf/ssf.h"

namespace {

// 1 << 10 is 1,024 bytes and 10 << 20 is 10,485,760 bytes. As the Arg values they also end the run
// names, such as "BM_SsfVerify/1024", that RatioReporter::print builds to look the runs up.
constexpr int64_t kSmall = 1 << 10;
constexpr int64_t kLarge = 10 << 20;

// Every key, certificate, PKCS#12 file and the address book is read from the directory that
// BENCH_FIXTURES names.
std::string fx(const std::string &name) { return std::string(BENCH_FIXTURES) + "/" + name; }

// Reads the whole file as bytes. A file that cannot be opened gives an empty string and no error,
// so a missing fixture shows up only later, as a failed set-up.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Strips trailing newlines and spaces only: "ab12 \n" becomes "ab12", so the identifier read from
// gost.sha1 reaches SsfNEWSigRcpSsfInfo without its line ending.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Byte i is (i * 131 + 17) mod 256, giving 17, 148 and 23 for i = 0, 1 and 2. Every benchmark
// therefore signs or hashes the same bytes for a given length.
std::string document(size_t n) {
  std::string m(n, '\0');
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<char>(i * 131 + 17);
  return m;
}

// The rate is the iteration count times the document length. It counts the input bytes and never
// the size of the signed output.
void record_bytes(benchmark::State &state, size_t len) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}

// The pointer views the string's own bytes and is valid only while the string lives and is not
// changed.
const unsigned char *u8(const std::string &s) {
  return reinterpret_cast<const unsigned char *>(s.data());
}

// ---------------------------------------------------------------------------------------------
// The provider.

// The configuration directory (trace written there, every check at its default), made once and
// removed when the run ends.
std::string g_config_dir;

// Only the first successful call does any work, because later calls return once g_config_dir is
// set. If mkdtemp fails, g_config_dir stays empty, so the next benchmark tries again and main
// removes nothing at exit.
void configure_provider() {
  if (!g_config_dir.empty()) return;
  char tmpl[] = "/tmp/vorn-bench-XXXXXX";
  const char *dir = mkdtemp(tmpl);
  if (dir == nullptr) return;
  g_config_dir = dir;
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before DIR_LIBRARY is set. setenv with 1 overwrites any DIR_LIBRARY already in the
  // environment.
  std::ofstream(g_config_dir + "/vorn-ssf-server.cfg")
      << "[common]\nlog_dir = " << g_config_dir << "\n";
  setenv("DIR_LIBRARY", dir, 1);
}

// Copies a buffer that an entry point returned and then hands it to SsfDELSsfOctetstring, which
// takes the pointer and the length by reference. A null buffer gives an empty string but is still
// passed to the release.
std::string take(unsigned char *&data, int32_t &length) {
  std::string out;
  if (data != nullptr) out.assign(reinterpret_cast<char *>(data), static_cast<size_t>(length));
  SsfDELSsfOctetstring(&data, &length);
  return out;
}

std::string encode(const std::string &content) {
  unsigned char *out = nullptr;
  int32_t outL = 0;
  // The 5 here and the 9 and 19 further down are the lengths of the literal names passed just
  // before them.
  SsfEncode("PKCS7", 5, u8(content), static_cast<int32_t>(content.size()), &out, &outL);
  return take(out, outL);
}

// One signer list for the whole run.
struct SignerList {
  // list starts null and its address goes to SsfINSSigRcpSsfInfo, which puts the new record into
  // it. The destructor releases the whole list with every record in it.
  SigRcpSsfInformationList list = nullptr;
  SignerList(const std::string &profile, const std::string &password) {
    // The signer is named by the trimmed contents of gost.sha1. The profile is either the PKCS#12
    // path or a "certfile=...,keyfile=..." string, and it comes with its password.
    std::string id = trim(read_file(fx("gost.sha1")));
    SigRcpSsfInformation *rec = nullptr;
    SsfNEWSigRcpSsfInfo(id.data(), static_cast<uint32_t>(id.size()), nullptr, 0, profile.data(),
                        static_cast<uint32_t>(profile.size()), password.data(),
                        static_cast<uint32_t>(password.size()), 28, &rec);
    SsfINSSigRcpSsfInfo(rec, &list);
  }
  ~SignerList() { SsfDELSigRcpSsfInfoList(&list); }
};

// Signs as CAdES-BES with Streebog-256. When out is null, the result is released at once without
// being copied, so the timed loop measures the signing and the release only.
int ssf_sign(const std::string &input, SigRcpSsfInformationList signers, std::string *out) {
  unsigned char *der = nullptr;
  int32_t derL = 0;
  int rc = SsfSign("CADES_BES", 9, "GOST-R-34.11-12-256", 19, 1, 0, u8(input),
                   static_cast<int32_t>(input.size()), signers, &der, &derL);
  if (out != nullptr)
    *out = take(der, derL);
  else
    SsfDELSsfOctetstring(&der, &derL);
  return rc;
}

// Encoding the document and building the signer list happen before the loop, so each iteration
// times one SsfSign call. With p12, the profile is gost.p12 with the password "secret"; otherwise
// it is the PEM certificate and key with an empty password.
void BM_SsfSign(benchmark::State &state, bool p12) {
  configure_provider();
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string input = encode(document(n));
  SignerList signers(
      p12 ? fx("gost.p12") : "certfile=" + fx("gost.pem") + ",keyfile=" + fx("gost.key"),
      p12 ? "secret" : "");
  for (auto _ : state) {
    // A failure ends the run before record_bytes, so the run carries the error and KeepingReporter
    // leaves it out of the ratios.
    if (ssf_sign(input, signers.list, nullptr) != 0) {
      state.SkipWithError("SsfSign failed");
      return;
    }
  }
  record_bytes(state, n);
}

void BM_SsfVerify(benchmark::State &state) {
  configure_provider();
  const size_t n = static_cast<size_t>(state.range(0));
  SignerList signers("certfile=" + fx("gost.pem") + ",keyfile=" + fx("gost.key"), "");
  std::string signed_data;
  // Signs once before timing with the PEM profile. Each iteration then verifies that same message
  // against the certificate directory.
  if (ssf_sign(encode(document(n)), signers.list, &signed_data) != 0) {
    state.SkipWithError("SsfSign failed");
    return;
  }
  // The address book: a directory holding the signer's certificate.
  const std::string pab = fx("pab");
  for (auto _ : state) {
    SigRcpSsfInformationList results = nullptr;
    unsigned char *out = nullptr;
    int32_t outL = 0;
    int rc = SsfVerify("CADES_BES", 9, 1, u8(signed_data), static_cast<int32_t>(signed_data.size()),
                       nullptr, 0, pab.data(), static_cast<int32_t>(pab.size()), nullptr, 0,
                       &results, &out, &outL);
    // The result counts as valid only when the call returns 0 and the first result record exists
    // with a uResult of 0. Both outputs are released before the check, so the iteration that fails
    // leaks neither.
    bool valid = rc == 0 && results != nullptr && results->ptrSigRcp != nullptr &&
                 results->ptrSigRcp->uResult == 0;
    SsfDELSsfOctetstring(&out, &outL);
    SsfDELSigRcpSsfInfoList(&results);
    if (!valid) {
      state.SkipWithError("SsfVerify failed");
      return;
    }
  }
  record_bytes(state, n);
}

// One more signer (the PEM profile's key) on attached signedData; the content is taken from the
// message.
void BM_SsfAddSign(benchmark::State &state) {
  configure_provider();
  const size_t n = static_cast<size_t>(state.range(0));
  SignerList first("certfile=" + fx("gost.pem") + ",keyfile=" + fx("gost.key"), "");
  std::string signed_data;
  if (ssf_sign(encode(document(n)), first.list, &signed_data) != 0) {
    state.SkipWithError("SsfSign failed");
    return;
  }
  // The second list is built from the same PEM profile, and only its first record is passed. Every
  // iteration adds to the original signed_data and never to the previous output, so each call gets
  // an input of the same size.
  SignerList second("certfile=" + fx("gost.pem") + ",keyfile=" + fx("gost.key"), "");
  for (auto _ : state) {
    unsigned char *out = nullptr;
    int32_t outL = 0;
    int rc = SsfAddSign("CADES_BES", 9, "GOST-R-34.11-12-256", 19, 1, u8(signed_data),
                        static_cast<int32_t>(signed_data.size()), nullptr, 0,
                        second.list->ptrSigRcp, &out, &outL);
    SsfDELSsfOctetstring(&out, &outL);
    if (rc != 0) {
      state.SkipWithError("SsfAddSign failed");
      return;
    }
  }
  record_bytes(state, n);
}

// ---------------------------------------------------------------------------------------------
// GnuTLS.

gnutls_datum_t datum(const std::string &s) {
  // gnutls_datum_t borrows the string's bytes; the const_cast is there because its data field is
  // not const. The size is narrowed to unsigned.
  return {const_cast<unsigned char *>(u8(s)), static_cast<unsigned>(s.size())};
}

// The constructor loads the certificate and a preloaded key. ok is false when any step fails, and
// the && chain stops at the first failure.
struct GnutlsSigner {
  gnutls_x509_crt_t cert = nullptr;
  gnutls_privkey_t key = nullptr;
  // Member initialisers run before the constructor body, so key_pem already holds the file when
  // the constructor calls load_key(). It is kept so that LoadEach can import the key again on
  // every call.
  std::string key_pem = read_file(fx("gost.key"));
  bool ok = false;
  GnutlsSigner() {
    std::string cert_pem = read_file(fx("gost.pem"));
    gnutls_datum_t c = datum(cert_pem);
    ok = gnutls_x509_crt_init(&cert) == 0 &&
         gnutls_x509_crt_import(cert, &c, GNUTLS_X509_FMT_PEM) == 0 &&
         (key = load_key()) != nullptr;
  }
  ~GnutlsSigner() {
    gnutls_privkey_deinit(key);
    gnutls_x509_crt_deinit(cert);
  }
  // Returns a newly imported key that the caller must deinit, or null on any failure, after
  // releasing what was partly made.
  gnutls_privkey_t load_key() const {
    gnutls_privkey_t k = nullptr;
    gnutls_datum_t d = datum(key_pem);
    if (gnutls_privkey_init(&k) != 0) return nullptr;
    if (gnutls_privkey_import_x509_raw(k, &d, GNUTLS_X509_FMT_PEM, nullptr, 0) != 0) {
      gnutls_privkey_deinit(k);
      return nullptr;
    }
    return k;
  }
  // DER signedData with the certificate and the signing time, as SsfSign makes it.
  bool sign(gnutls_privkey_t k, const std::string &content, std::string *out) const {
    gnutls_pkcs7_t p7 = nullptr;
    if (gnutls_pkcs7_init(&p7) != 0) return false;
    gnutls_datum_t d = datum(content);
    gnutls_datum_t der = {nullptr, 0};
    // GNUTLS_PKCS7_EMBED_DATA puts the content inside the message. The time and the certificate
    // are included so that the output has the same parts as SsfSign's.
    bool done = gnutls_pkcs7_sign(p7, cert, k, &d, nullptr, nullptr, GNUTLS_DIG_STREEBOG_256,
                                  GNUTLS_PKCS7_INCLUDE_TIME | GNUTLS_PKCS7_INCLUDE_CERT |
                                      GNUTLS_PKCS7_EMBED_DATA) == 0 &&
                gnutls_pkcs7_export2(p7, GNUTLS_X509_FMT_DER, &der) == 0;
    // The DER is copied only on success, but der.data and p7 are released on every path.
    if (done && out != nullptr) out->assign(reinterpret_cast<char *>(der.data), der.size);
    gnutls_free(der.data);
    gnutls_pkcs7_deinit(p7);
    return done;
  }
};

// With load_each, every iteration imports the PEM key again and deinitialises it, so the key
// parsing is timed too. Otherwise the key loaded by the constructor is reused, and it is not
// deinitialised here.
void BM_GnutlsSign(benchmark::State &state, bool load_each) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string content = document(n);
  GnutlsSigner signer;
  if (!signer.ok) {
    state.SkipWithError("GnuTLS set-up failed");
    return;
  }
  for (auto _ : state) {
    gnutls_privkey_t k = load_each ? signer.load_key() : signer.key;
    bool done = k != nullptr && signer.sign(k, content, nullptr);
    if (load_each) gnutls_privkey_deinit(k);
    if (!done) {
      state.SkipWithError("gnutls_pkcs7_sign failed");
      return;
    }
  }
  record_bytes(state, n);
}

// GnuTLS reading the same PKCS#12 file on every call (MAC checked, key bag decrypted), as a
// PKCS#12 profile makes SsfSign do.
void BM_GnutlsSignP12(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string content = document(n);
  const std::string p12_der = read_file(fx("gost.p12"));
  GnutlsSigner signer;
  if (!signer.ok) {
    state.SkipWithError("GnuTLS set-up failed");
    return;
  }
  for (auto _ : state) {
    gnutls_pkcs12_t p12 = nullptr;
    gnutls_x509_privkey_t x509_key = nullptr;
    gnutls_x509_crt_t *chain = nullptr;
    unsigned chain_size = 0;
    gnutls_privkey_t k = nullptr;
    gnutls_datum_t d = datum(p12_der);
    // Importing the container, checking its MAC, decrypting the key bag and wrapping the key all
    // happen inside the timed loop, as they do for a PKCS#12 profile.
    bool done = gnutls_pkcs12_init(&p12) == 0 &&
                gnutls_pkcs12_import(p12, &d, GNUTLS_X509_FMT_DER, 0) == 0 &&
                gnutls_pkcs12_verify_mac(p12, "secret") == 0 &&
                gnutls_pkcs12_simple_parse(p12, "secret", &x509_key, &chain, &chain_size, nullptr,
                                           nullptr, nullptr, 0) == 0 &&
                gnutls_privkey_init(&k) == 0 &&
                gnutls_privkey_import_x509(k, x509_key, GNUTLS_PRIVKEY_IMPORT_AUTO_RELEASE) == 0;
    // With GNUTLS_PRIVKEY_IMPORT_AUTO_RELEASE, k takes over x509_key. Setting it to null keeps the
    // deinit below from releasing it a second time.
    if (done) x509_key = nullptr;  // owned by k now
    done = done && signer.sign(k, content, nullptr);
    // The clean-up runs on every iteration whether or not the steps succeeded; each call releases
    // what its step made.
    gnutls_privkey_deinit(k);
    gnutls_x509_privkey_deinit(x509_key);
    for (unsigned i = 0; i < chain_size; ++i) gnutls_x509_crt_deinit(chain[i]);
    gnutls_free(chain);
    gnutls_pkcs12_deinit(p12);
    if (!done) {
      state.SkipWithError("GnuTLS PKCS#12 signing failed");
      return;
    }
  }
  record_bytes(state, n);
}

void BM_GnutlsVerify(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  GnutlsSigner signer;
  std::string der;
  gnutls_x509_trust_list_t trust = nullptr;
  if (!signer.ok || !signer.sign(signer.key, document(n), &der) ||
      gnutls_x509_trust_list_init(&trust, 0) != 0 ||
      gnutls_x509_trust_list_add_cas(trust, &signer.cert, 1, 0) != 1) {
    state.SkipWithError("GnuTLS set-up failed");
    return;
  }
  for (auto _ : state) {
    gnutls_pkcs7_t p7 = nullptr;
    gnutls_datum_t d = datum(der);
    bool valid = gnutls_pkcs7_init(&p7) == 0 &&
                 gnutls_pkcs7_import(p7, &d, GNUTLS_X509_FMT_DER) == 0 &&
                 gnutls_pkcs7_verify(p7, trust, nullptr, 0, 0, nullptr, 0) == 0;
    gnutls_pkcs7_deinit(p7);
    if (!valid) {
      state.SkipWithError("gnutls_pkcs7_verify failed");
      // break and not return, so that the trust list below is still released after a failure.
      break;
    }
  }
  // The trust list owns the certificate given to it; the signer must not free it again.
  gnutls_x509_trust_list_deinit(trust, 1);
  signer.cert = nullptr;
  record_bytes(state, n);
}

// ---------------------------------------------------------------------------------------------
// OpenSSL CMS with ECDSA P-256.

struct CmsSigner {
  // Both stay null when their fixture file cannot be opened or read, and sign() then fails on its
  // first call.
  X509 *cert = nullptr;
  EVP_PKEY *key = nullptr;
  CmsSigner() {
    if (BIO *b = BIO_new_file(fx("p256.pem").c_str(), "r")) {
      cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
      BIO_free(b);
    }
    if (BIO *b = BIO_new_file(fx("p256.key").c_str(), "r")) {
      key = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
      BIO_free(b);
    }
  }
  ~CmsSigner() {
    EVP_PKEY_free(key);
    X509_free(cert);
  }
  // CMS_BINARY passes the content through unchanged, without converting line endings. len stays -1
  // when CMS_sign fails, so the method returns true only when DER bytes were produced.
  bool sign(const std::string &content, std::string *out) const {
    BIO *in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    CMS_ContentInfo *cms = CMS_sign(cert, key, nullptr, in, CMS_BINARY);
    unsigned char *der = nullptr;
    int len = cms != nullptr ? i2d_CMS_ContentInfo(cms, &der) : -1;
    if (len > 0 && out != nullptr) out->assign(reinterpret_cast<char *>(der), len);
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    return len > 0;
  }
};

void BM_CmsSign(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string content = document(n);
  CmsSigner signer;
  for (auto _ : state) {
    if (!signer.sign(content, nullptr)) {
      state.SkipWithError("CMS_sign failed");
      return;
    }
  }
  record_bytes(state, n);
}

void BM_CmsVerify(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  CmsSigner signer;
  std::string der;
  X509_STORE *store = X509_STORE_new();
  if (!signer.sign(document(n), &der) || store == nullptr ||
      X509_STORE_add_cert(store, signer.cert) != 1) {
    X509_STORE_free(store);
    state.SkipWithError("CMS set-up failed");
    return;
  }
  for (auto _ : state) {
    // d2i moves p past the bytes it parsed, so p is set back to the start of der on every
    // iteration. The verified content goes into a memory BIO that is thrown away.
    const unsigned char *p = u8(der);
    CMS_ContentInfo *cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
    BIO *out = BIO_new(BIO_s_mem());
    bool valid = cms != nullptr && CMS_verify(cms, nullptr, store, nullptr, out, CMS_BINARY) == 1;
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    if (!valid) {
      state.SkipWithError("CMS_verify failed");
      // break rather than return, so that the store is freed below.
      break;
    }
  }
  X509_STORE_free(store);
  record_bytes(state, n);
}

// ---------------------------------------------------------------------------------------------
// Raw Streebog-256.

void BM_StreebogOurs(benchmark::State &state) {
  const std::string m = document(static_cast<size_t>(state.range(0)));
  uint8_t out[32];
  for (auto _ : state) {
    GOSTR3411_2012_CTX ctx;
    // The 32 matches the 32-byte out buffer, the 256-bit digest. The length is passed as uint32_t,
    // and 10 MiB fits in it.
    GOSTR3411_2012_Init(&ctx, 32);
    GOSTR3411_2012_Update(&ctx, u8(m), static_cast<uint32_t>(m.size()));
    GOSTR3411_2012_Final(&ctx, out);
    // Keeps the digest live, so the compiler cannot drop the hashing as unused.
    benchmark::DoNotOptimize(out);
  }
  record_bytes(state, m.size());
}

void BM_StreebogNettle(benchmark::State &state) {
  const std::string m = document(static_cast<size_t>(state.range(0)));
  uint8_t out[32];
  for (auto _ : state) {
    streebog256_ctx ctx;
    streebog256_init(&ctx);
    // nettle takes the length before the data, the reverse of the Update call above.
    streebog256_update(&ctx, m.size(), u8(m));
    streebog256_digest(&ctx, 32, out);
    benchmark::DoNotOptimize(out);
  }
  record_bytes(state, m.size());
}

// BENCHMARK_CAPTURE appends its name to the function's, giving run names such as
// "BM_SsfSign/pem/1024" that print() builds in the same way. The raw hashes run at 10 MiB only.
BENCHMARK_CAPTURE(BM_SsfSign, pem, false)->Arg(kSmall)->Arg(kLarge);
BENCHMARK_CAPTURE(BM_SsfSign, p12, true)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_SsfVerify)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_SsfAddSign)->Arg(kSmall)->Arg(kLarge);
BENCHMARK_CAPTURE(BM_GnutlsSign, preloaded, false)->Arg(kSmall)->Arg(kLarge);
BENCHMARK_CAPTURE(BM_GnutlsSign, load_each, true)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_GnutlsSignP12)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_GnutlsVerify)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_CmsSign)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_CmsVerify)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_StreebogOurs)->Arg(kLarge);
BENCHMARK(BM_StreebogNettle)->Arg(kLarge);

// Collects the processor time per call of every run (the median when repeated) for the ratios.
// By CPU time (the trace file's system calls included): on a shared machine the wall clock also
// counts the time the process waits for a processor.
class RatioReporter : public vorn_bench::KeepingReporter {
 public:
  // How many times faster `ours` is than `peer` (time ratio), 0 when either is missing.
  double ratio(const std::string &ours, const std::string &peer) const {
    // Example: ours at 2 ms and the peer at 3 ms give 1.5. A missing ours gives 0; a missing peer
    // makes b 0 and so also gives 0, and print() skips both.
    const double a = seconds(ours), b = seconds(peer);
    return a == 0 ? 0 : b / a;
  }

  void print() const {
    const std::string s = "/" + std::to_string(kSmall), l = "/" + std::to_string(kLarge);
    struct Row {
      const char *what;
      std::string ours, peer;
      double goal;
    };
    // A goal of 0 prints the ratio alone, with no verdict; a positive goal adds "met" or "NOT
    // met".
    const Row rows[] = {
        {"SsfSign 1 KiB PEM vs GnuTLS sign, key preloaded", "BM_SsfSign/pem" + s,
         "BM_GnutlsSign/preloaded" + s, 1.0},
        {"SsfSign 1 KiB PEM vs GnuTLS sign, key loaded each call", "BM_SsfSign/pem" + s,
         "BM_GnutlsSign/load_each" + s, 0},
        {"SsfSign 1 KiB PKCS#12 vs GnuTLS sign, key preloaded", "BM_SsfSign/p12" + s,
         "BM_GnutlsSign/preloaded" + s, 0},
        {"SsfSign 1 KiB PKCS#12 vs GnuTLS sign, PKCS#12 read each call", "BM_SsfSign/p12" + s,
         "BM_GnutlsSignP12" + s, 0},
        {"SsfSign 10 MiB PKCS#12 vs GnuTLS sign, PKCS#12 read each call", "BM_SsfSign/p12" + l,
         "BM_GnutlsSignP12" + l, 0},
        {"SsfSign 1 KiB PEM vs OpenSSL CMS_sign P-256", "BM_SsfSign/pem" + s, "BM_CmsSign" + s, 0},
        {"SsfVerify 1 KiB vs GnuTLS verify", "BM_SsfVerify" + s, "BM_GnutlsVerify" + s, 2.0},
        {"SsfVerify 1 KiB vs OpenSSL CMS_verify P-256", "BM_SsfVerify" + s, "BM_CmsVerify" + s, 0},
        {"SsfSign 10 MiB PEM vs raw Streebog-256 (ours)", "BM_SsfSign/pem" + l,
         "BM_StreebogOurs" + l, 0.9},
        {"SsfSign 10 MiB PKCS#12 vs raw Streebog-256 (ours)", "BM_SsfSign/p12" + l,
         "BM_StreebogOurs" + l, 0.9},
        {"SsfVerify 10 MiB vs raw Streebog-256 (ours)", "BM_SsfVerify" + l, "BM_StreebogOurs" + l,
         0.9},
        {"SsfAddSign 10 MiB attached vs raw Streebog-256 (ours)", "BM_SsfAddSign" + l,
         "BM_StreebogOurs" + l, 0.9},
        {"SsfSign 10 MiB PEM vs GnuTLS sign 10 MiB", "BM_SsfSign/pem" + l,
         "BM_GnutlsSign/preloaded" + l, 0},
        {"SsfVerify 10 MiB vs GnuTLS verify 10 MiB", "BM_SsfVerify" + l, "BM_GnutlsVerify" + l, 0},
        {"raw Streebog-256 10 MiB, ours vs nettle", "BM_StreebogOurs" + l, "BM_StreebogNettle" + l,
         0},
    };
    // The variable counts as set when it is present, non-empty and not "0". Here it changes only
    // the heading line.
    const char *portable = std::getenv("VORN_PORTABLE");
    std::printf(
        "\nspeed ratios (times faster than the peer, by CPU time per call; median when "
        "repeated; %s):\n",
        portable != nullptr && *portable != '\0' && std::strcmp(portable, "0") != 0
            ? "VORN_PORTABLE: vector paths off"
            : "vector paths as the processor allows");
    for (const Row &r : rows) {
      double x = ratio(r.ours, r.peer);
      // A row is left out when either of its runs is absent, for example one filtered out by
      // --benchmark_filter or one that failed.
      if (x == 0) continue;
      if (r.goal > 0)
        std::printf("  %-58s %6.2fx  goal >= %.1fx %s\n", r.what, x, r.goal,
                    x >= r.goal ? "met" : "NOT met");
      else
        std::printf("  %-58s %6.2fx\n", r.what, x);
    }
  }
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  // Unknown arguments end the process before GnuTLS is initialised or any directory is made, so
  // there is nothing to clean up.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // GnuTLS is set up before any run and shut down only after the reporter has printed.
  gnutls_global_init();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print();
  benchmark::Shutdown();
  gnutls_global_deinit();
  // The temporary directory, with its configuration file and trace, is removed only if
  // configure_provider actually made it.
  if (!g_config_dir.empty()) std::filesystem::remove_all(g_config_dir);
  return 0;
}
