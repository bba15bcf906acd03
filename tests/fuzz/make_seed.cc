// Makes the seeds of the harnesses that need the provider's own writers, for
// scripts/make_fuzz_seeds.sh:
//   make_fuzz_seed envelope PAB ID CONTENT OUT  SsfEnvelope of the file CONTENT (as PKCS#7 data)
//                                               for the address-book certificate with SHA-1 id ID
//   make_fuzz_seed transport CERT OUT           the engine's key transport (EVP_PKEY_encrypt) of a
//                                               random 32-byte key for the PEM certificate's key
//   make_fuzz_seed ber BAG PRIVATE                 the engine's BER writers: a PBES2 private-key
//                                               bag (BAG) and a GOST PrivateKeyInfo whose key is
//                                               an INTEGER (PRIVATE)
//   make_fuzz_seed cades DIR SEEDS              enhanced signatures of the CAdES world in DIR
//                                               (see the seed script), made against the
//                                               loopback server of tests/support serving
//                                               DIR/docs, and the answers it gave, as seeds of
//                                               the enhance and verify_enhanced harnesses
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/owner.h"
#include "engines/gost/gost_ber.h"
#include "ssf/address_book/address_book.h"
#include "ssf/cades/enhance.h"
#include "ssf/config/config.h"
#include "ssf/pkcs7/pkcs7.h"
#include "ssf/ssf.h"
#include "tests/fuzz/loopback_transport.h"
#include "tests/support/loopback_servers.h"

namespace {

int fail(const char *what) {
  std::fprintf(stderr, "make_fuzz_seed: %s\n", what);
  ERR_print_errors_fp(stderr);
  return 1;
}

std::string read_file(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const char *path, const unsigned char *data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

// The provider with a configuration of its own (trace off unless the configuration given turns
// it on), in a folder removed at the end.
struct Provider {
  std::string dir;
  bool started = false;
  explicit Provider(const std::string &config) {
    char templ[] = "/tmp/vorn-fuzz-seed-XXXXXX";
    if (mkdtemp(templ) == nullptr) return;
    dir = templ;
    const std::string text = std::regex_replace(config, std::regex("@DIR@"), dir);
    write_file((dir + "/vorn-ssf-server.cfg").c_str(),
               reinterpret_cast<const unsigned char *>(text.data()), text.size());
    setenv("DIR_LIBRARY", dir.c_str(), 1);
    started = init_lib() == 0;
  }
  ~Provider() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

int envelope(const char *pab, const char *id, const char *content_path, const char *out_path) {
  const std::string content = read_file(content_path);
  unsigned char *data = nullptr, *env = nullptr;
  int32_t dataL = 0, envL = 0;
  if (SsfEncode("PKCS7", 5, reinterpret_cast<const unsigned char *>(content.data()),
                static_cast<int32_t>(content.size()), &data, &dataL) != SSF_API_OK)
    return fail("SsfEncode failed");
  SigRcpSsfInformationList list = nullptr;
  SigRcpSsfInformation *record = nullptr;
  const std::string rid(id);
  if (SsfNEWSigRcpSsfInfo(rid.data(), static_cast<uint32_t>(rid.size()), nullptr, 0, "", 0, nullptr,
                          0, SSF_RES_INITIAL, &record) != 0 ||
      SsfINSSigRcpSsfInfo(record, &list) != 0)
    return fail("cannot make the recipient record");
  const std::string pab_text(pab);
  const int rc = SsfEnvelope("PKCS7", 5, "GOST-28147-89", 13, data, dataL, pab_text.data(),
                             static_cast<int32_t>(pab_text.size()), "", 0, list, &env, &envL);
  SsfDELSsfOctetstring(&data, &dataL);
  SsfDELSigRcpSsfInfoList(&list);
  if (rc != SSF_API_OK) return fail("SsfEnvelope failed");
  const bool written = write_file(out_path, env, static_cast<size_t>(envL));
  SsfDELSsfOctetstring(&env, &envL);
  return written ? 0 : fail("cannot write the envelope");
}

int transport(const char *cert_path, const char *out_path) {
  BIO *bio = BIO_new_file(cert_path, "r");
  X509 *cert = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  EVP_PKEY *pub = cert != nullptr ? X509_get_pubkey(cert) : nullptr;
  X509_free(cert);
  if (pub == nullptr) return fail("cannot read the certificate's key");
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pub, nullptr);
  unsigned char key[32];
  std::vector<unsigned char> out;
  size_t size = 0;
  bool ok = ctx != nullptr && RAND_bytes(key, sizeof key) == 1 && EVP_PKEY_encrypt_init(ctx) == 1 &&
            EVP_PKEY_encrypt(ctx, nullptr, &size, key, sizeof key) == 1;
  if (ok) {
    out.resize(size);
    ok = EVP_PKEY_encrypt(ctx, out.data(), &size, key, sizeof key) == 1;
    out.resize(size);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pub);
  if (!ok) return fail("EVP_PKEY_encrypt failed");
  return write_file(out_path, out.data(), out.size()) ? 0 : fail("cannot write the transport");
}

// Concatenation of already encoded parts.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

using Writer = int (*)(int, uint8_t **, uint32_t *, const uint8_t *, uint32_t);
std::vector<uint8_t> wrap(Writer write, const std::vector<uint8_t> &content) {
  uint8_t *out = nullptr;
  uint32_t len = 0;
  if (write(0, &out, &len, content.data(), static_cast<uint32_t>(content.size())) != 1) return {};
  std::vector<uint8_t> bytes(out, out + len);
  free(out);
  return bytes;
}

int ber(const char *bag_path, const char *private_path) {
  const std::vector<uint8_t> alg = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x01};
  const std::vector<uint8_t> curve = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01};
  const std::vector<uint8_t> digest = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02};
  const std::vector<uint8_t> prf = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x04, 0x02};
  const std::vector<uint8_t> null = {0x05, 0x00};
  const std::vector<uint8_t> cipher = {0x06, 0x06, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x15};
  const std::vector<uint8_t> param_z = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07,
                                        0x01, 0x02, 0x05, 0x01, 0x01};
  const std::vector<uint8_t> iterations = {0x08, 0x00};
  std::vector<uint8_t> salt(16), iv(8), enc(64), key(32);
  if (RAND_bytes(salt.data(), 16) != 1 || RAND_bytes(iv.data(), 8) != 1 ||
      RAND_bytes(enc.data(), 64) != 1 || RAND_bytes(key.data(), 32) != 1)
    return fail("RAND_bytes failed");
  key[0] = 0x01;  // a positive INTEGER without a leading zero
  uint8_t *bag = nullptr;
  uint32_t bag_len = 0;
  if (ber_encode_PKCS8_PrivateKeyBag(0, &bag, &bag_len, salt.data(), 16, iterations.data(), 2,
                                     prf.data(), static_cast<uint32_t>(prf.size()), null.data(), 2,
                                     cipher.data(), static_cast<uint32_t>(cipher.size()), iv.data(),
                                     8, param_z.data(), static_cast<uint32_t>(param_z.size()),
                                     enc.data(), 64) != 1)
    return fail("ber_encode_PKCS8_PrivateKeyBag failed");
  const bool bag_written = write_file(bag_path, bag, bag_len);
  free(bag);
  const std::vector<uint8_t> version = {0x02, 0x01, 0x00};
  const std::vector<uint8_t> info = wrap(
      ber_encode_SEQUENCE,
      cat({version,
           wrap(ber_encode_SEQUENCE, cat({alg, wrap(ber_encode_SEQUENCE, cat({curve, digest}))})),
           wrap(ber_encode_OCTET_STRING, wrap(ber_encode_INTEGER, key))}));
  if (!bag_written || info.empty() || !write_file(private_path, info.data(), info.size()))
    return fail("cannot write the BER seeds");
  return 0;
}

// ---- The CAdES world ----

std::string text_of(const unsigned char *p, size_t n) {
  return std::string(reinterpret_cast<const char *>(p), n);
}

bool write_text(const std::string &path, const std::string &bytes) {
  return write_file(path.c_str(), reinterpret_cast<const unsigned char *>(bytes.data()),
                    bytes.size());
}

// The configuration of the CAdES world: its CA file and time-stamp authority (every URL names
// vorn-fuzz.test), OCSP answers that may be a few seconds younger than their thisUpdate, and the
// trace in the provider's folder.
std::string cades_config(const std::string &dir) {
  return "[common]\nlog_dir = @DIR@\nca_file = " + dir +
         "/chain.pem\ntimeout = 20\n[cades]\ntsp_server = http://vorn-fuzz.test/tsa\n"
         "max_ocsp_age = 5\n";
}

// The time-stamp authority of archive stamps, whose imprints are GOST R 34.11-94 digests: the
// openssl command behind the loopback server knows that digest only through our engine, which it
// cannot load from a sanitizer build. This is OpenSSL's own responder inside this process, with
// the loopback authority's certificate, key and chain; other requests go to the loopback server.
class ArchiveTsa {
 public:
  explicit ArchiveTsa(const std::string &dir) : ctx_(TS_RESP_CTX_new()) {
    BIO *in = BIO_new_file((dir + "/tsa.pem").c_str(), "r");
    vorn::UniquePtr<X509> cert(in != nullptr ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr)
                                             : nullptr);
    BIO_free(in);
    in = BIO_new_file((dir + "/tsa.key").c_str(), "r");
    vorn::UniquePtr<EVP_PKEY> key(
        in != nullptr ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr);
    BIO_free(in);
    vorn::UniquePtr<STACK_OF(X509)> chain(sk_X509_new_null());
    in = BIO_new_file((dir + "/chain.pem").c_str(), "r");
    while (in != nullptr && chain) {
      X509 *x = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
      if (x == nullptr) break;
      if (!sk_X509_push(chain.get(), x)) X509_free(x);
    }
    BIO_free(in);
    ERR_clear_error();
    vorn::UniquePtr<ASN1_OBJECT> policy(OBJ_txt2obj("1.2.3.4.1", 1));
    ready_ =
        ctx_ != nullptr && cert && key && policy && TS_RESP_CTX_set_signer_cert(ctx_, cert.get()) &&
        TS_RESP_CTX_set_signer_key(ctx_, key.get()) && TS_RESP_CTX_set_certs(ctx_, chain.get()) &&
        TS_RESP_CTX_set_def_policy(ctx_, policy.get()) &&
        TS_RESP_CTX_add_md(ctx_, SSF_EVP_gosthash()) &&
        TS_RESP_CTX_set_signer_digest(ctx_, EVP_sha256()) &&
        // The archive token's signer is checked as an enhanced signer: ESSCertIDv2.
        TS_RESP_CTX_set_ess_cert_id_digest(ctx_, EVP_sha256()) &&
        TS_RESP_CTX_set_accuracy(ctx_, 1, 0, 0);
    if (ready_) TS_RESP_CTX_set_serial_cb(ctx_, next_serial, &serial_);
  }
  ~ArchiveTsa() { TS_RESP_CTX_free(ctx_); }
  ArchiveTsa(const ArchiveTsa &) = delete;
  ArchiveTsa &operator=(const ArchiveTsa &) = delete;
  bool ready() const { return ready_; }

  std::optional<std::string> answer(const vorn_fuzz::Transfer &t) {
    const auto *p = reinterpret_cast<const unsigned char *>(t.body.data());
    vorn::UniquePtr<TS_REQ> request(
        t.post ? d2i_TS_REQ(nullptr, &p, static_cast<long>(t.body.size())) : nullptr);
    const X509_ALGOR *algorithm =
        request ? TS_MSG_IMPRINT_get_algo(TS_REQ_get_msg_imprint(request.get())) : nullptr;
    if (algorithm == nullptr ||
        OBJ_obj2nid(algorithm->algorithm) != EVP_MD_type(SSF_EVP_gosthash())) {
      ERR_clear_error();
      return std::nullopt;
    }
    vorn::UniquePtr<BIO> in(BIO_new_mem_buf(t.body.data(), static_cast<int>(t.body.size())));
    vorn::UniquePtr<TS_RESP> response(in ? TS_RESP_create_response(ctx_, in.get()) : nullptr);
    unsigned char *der = nullptr;
    const int n = response ? i2d_TS_RESP(response.get(), &der) : -1;
    std::string out = n > 0 ? text_of(der, static_cast<size_t>(n)) : std::string();
    OPENSSL_free(der);
    return out;
  }

 private:
  static ASN1_INTEGER *next_serial(TS_RESP_CTX *, void *data) {
    ASN1_INTEGER *serial = ASN1_INTEGER_new();
    if (serial != nullptr) ASN1_INTEGER_set(serial, ++*static_cast<long *>(data));
    return serial;
  }
  TS_RESP_CTX *ctx_;
  long serial_ = 0;
  bool ready_ = false;
};

// The answers to the time-stamp and OCSP requests of the exchanges, in order, as the enhance
// harness reads them after its option byte: each as a two-byte big-endian length and the bytes.
std::string posted_answers(const std::vector<vorn_fuzz::Exchange> &exchanges) {
  std::string out;
  for (const vorn_fuzz::Exchange &e : exchanges) {
    if (!e.transfer.post) continue;
    const size_t n = std::min<size_t>(e.answer.size(), 0xffff);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
    out += e.answer.substr(0, n);
  }
  return out;
}

std::string sha1_id(const std::string &pem_path) {
  BIO *in = BIO_new_file(pem_path.c_str(), "r");
  vorn::UniquePtr<X509> cert(in != nullptr ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr)
                                           : nullptr);
  BIO_free(in);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  std::string id;
  if (cert && X509_digest(cert.get(), EVP_sha1(), md, &n))
    for (unsigned int i = 0; i < n; ++i) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", md[i]);
      id += pair;
    }
  return id;
}

int cades_seeds(const std::string &dir, const std::string &seeds, const std::string &trace,
                int port) {
  auto trace_fail = [&](const std::string &what) {
    std::fprintf(stderr, "%s", read_file(trace.c_str()).c_str());
    return fail(what.c_str());
  };
  ArchiveTsa archive_tsa(dir);
  if (!archive_tsa.ready()) return fail("the archive time-stamp authority cannot start");
  vorn_fuzz::record(port, [&](const vorn_fuzz::Transfer &t) { return archive_tsa.answer(t); });
  std::filesystem::create_directories(seeds + "/enhance");
  std::filesystem::create_directories(seeds + "/verify_enhanced");
  const std::string pab = dir + "/pab";
  // The option bytes of the verify_enhanced harness: its format and whether the message's
  // certificates count (see the harness).
  auto verify_seeds = [&](const std::string &name, const std::string &der) {
    for (int option : {0, 4, 1, 2, 10, 3})
      write_text(seeds + "/verify_enhanced/" + name + "_" + std::to_string(option),
                 std::string(1, static_cast<char>(option)) + der);
  };

  // SsfEnhanceSignatures over the CAdES-BES messages (the detached one with its content).
  const std::string content = read_file((dir + "/../content.txt").c_str());
  const struct {
    const char *name;
    int option;
    bool detached;
  } messages[] = {{"ocsp", 0, false}, {"crl", 1, false}, {"two", 2, false}, {"detached", 4, true}};
  std::string ocsp_answers;
  for (const auto &m : messages) {
    const std::string bes = read_file((dir + "/bes_" + m.name + ".der").c_str());
    vorn_fuzz::take_recorded();
    SigRcpSsfInformationList results = nullptr;
    unsigned char *out = nullptr;
    int32_t outL = 0;
    const int rc = SsfEnhanceSignatures(
        pab.data(), static_cast<int32_t>(pab.size()),
        reinterpret_cast<const unsigned char *>(bes.data()), static_cast<int32_t>(bes.size()),
        m.detached ? reinterpret_cast<const unsigned char *>(content.data()) : nullptr,
        m.detached ? static_cast<int32_t>(content.size()) : 0, &results, &out, &outL);
    SsfDELSigRcpSsfInfoList(&results);
    if (rc != SSF_API_OK)
      return trace_fail(std::string("SsfEnhanceSignatures failed for ") + m.name);
    const std::string enhanced = text_of(out, static_cast<size_t>(outL));
    SsfDELSsfOctetstring(&out, &outL);
    write_text(dir + "/xlt1_" + m.name + ".der", enhanced);
    const std::string answers = posted_answers(vorn_fuzz::take_recorded());
    write_text(seeds + "/enhance/" + m.name, std::string(1, static_cast<char>(m.option)) + answers);
    if (!m.detached) verify_seeds(std::string("xlt1_") + m.name, enhanced);
    if (m.option == 0) ocsp_answers = answers;
  }
  // The first message again with its content given, and with servers that fail it: a time-stamp
  // authority that rejects the request (with a text and failure bits), an OCSP responder that
  // answers "unauthorized", and none after the first stamp.
  const std::string first =
      ocsp_answers.substr(0, 2 + (static_cast<unsigned char>(ocsp_answers[0]) << 8 |
                                  static_cast<unsigned char>(ocsp_answers[1])));
  static const char kRejection[] =
      "\x00\x16\x30\x14\x30\x12\x02\x01\x02\x30\x08\x0c\x06\x62\x75\x73\x79\x21\x21"
      "\x03\x03\x06\x20\x40";
  static const char kUnauthorized[] = "\x00\x05\x30\x03\x0a\x01\x06";
  write_text(seeds + "/enhance/ocsp_with_content", std::string(1, '\7') + ocsp_answers);
  write_text(seeds + "/enhance/tsa_rejects",
             std::string(1, '\0') + std::string(kRejection, sizeof kRejection - 1));
  write_text(seeds + "/enhance/ocsp_unauthorized",
             std::string(1, '\0') + first + std::string(kUnauthorized, sizeof kUnauthorized - 1));
  write_text(seeds + "/enhance/tsa_only", std::string(1, '\0') + first);

  // An archive time stamp on the first enhanced message and on the detached one.
  vorn::UniquePtr<STACK_OF(X509)> pab_certs(load_certs_from_pab_veyssl(pab.c_str()));
  for (const auto &m : {messages[0], messages[3]}) {
    const std::string enhanced = read_file((dir + "/xlt1_" + m.name + ".der").c_str());
    const auto *p = reinterpret_cast<const unsigned char *>(enhanced.data());
    vorn::UniquePtr<PKCS7> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(enhanced.size())));
    BIO *source =
        m.detached ? BIO_new_mem_buf(content.data(), static_cast<int>(content.size())) : nullptr;
    vorn::UniquePtr<BIO> chain(p7 ? PKCS7_dataInit(p7.get(), source) : nullptr);
    if (!chain) return fail("cannot read the enhanced message");
    unsigned char piece[1024];
    while (BIO_read(chain.get(), piece, sizeof piece) > 0) {
    }
    vorn_fuzz::take_recorded();
    const int rc = add_archival_timestamp(
        p7.get(), chain.get(), sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0),
        pab_certs.get());
    if (rc != 0) return trace_fail("add_archival_timestamp failed: " + std::to_string(rc));
    write_text(
        seeds + "/enhance/archive_" + m.name,
        std::string(1, m.detached ? '\5' : '\3') + posted_answers(vorn_fuzz::take_recorded()));
    if (m.detached) continue;
    unsigned char *der = nullptr;
    const int n = i2d_PKCS7(p7.get(), &der);
    if (n <= 0) return fail("cannot encode the archive-stamped message");
    const std::string stamped = text_of(der, static_cast<size_t>(n));
    OPENSSL_free(der);
    write_text(dir + "/archived.der", stamped);
    verify_seeds("archived", stamped);
  }

  // SsfSign in the format CADES_XLT1: signed and enhanced in one call. Its answers are a seed of
  // the enhance harness, whose own signature carries another signing time.
  {
    unsigned char *data = nullptr;
    int32_t dataL = 0;
    if (SsfEncode("PKCS7", 5, reinterpret_cast<const unsigned char *>(content.data()),
                  static_cast<int32_t>(content.size()), &data, &dataL) != SSF_API_OK)
      return fail("SsfEncode failed");
    const std::string id = sha1_id(dir + "/signer_ocsp.pem");
    const std::string profile =
        "certfile=" + dir + "/signer_ocsp.pem,keyfile=" + dir + "/signer_ocsp.key";
    SigRcpSsfInformationList list = nullptr;
    SigRcpSsfInformation *record = nullptr;
    if (SsfNEWSigRcpSsfInfo(id.data(), static_cast<uint32_t>(id.size()), nullptr, 0, profile.data(),
                            static_cast<uint32_t>(profile.size()), nullptr, 0, SSF_RES_INITIAL,
                            &record) != 0 ||
        SsfINSSigRcpSsfInfo(record, &list) != 0)
      return fail("cannot make the signer record");
    unsigned char *out = nullptr;
    int32_t outL = 0;
    vorn_fuzz::take_recorded();
    const int rc = SsfSign("CADES_XLT1", 10, "SHA1", 4, 1, 0, data, dataL, list, &out, &outL);
    SsfDELSsfOctetstring(&data, &dataL);
    SsfDELSigRcpSsfInfoList(&list);
    if (rc != SSF_API_OK) return trace_fail("SsfSign CADES_XLT1 failed");
    write_text(seeds + "/enhance/sign_xlt1",
               std::string(1, '\6') + posted_answers(vorn_fuzz::take_recorded()));
    verify_seeds("signed_xlt1", text_of(out, static_cast<size_t>(outL)));
    SsfDELSsfOctetstring(&out, &outL);
  }
  vorn_fuzz::take_recorded();
  return 0;
}

// The seeds made in a child process, so that the loopback server stops however the child ends.
int cades(const std::string &dir, const std::string &seeds, const std::string &trace) {
  vorn_test::HttpServer server(dir + "/docs", dir + "/docs/requests.log");
  if (!server.running()) return fail("the loopback server did not start");
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return fail("fork failed");
  if (child == 0) _exit(cades_seeds(dir, seeds, trace, server.port()));
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail("the enhanced signatures could not be made");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  Provider provider(what == "cades" && argc == 4 ? cades_config(argv[2])
                                                 : "[common]\nwrite_log = no\n");
  if (!provider.started) return fail("the provider did not start");
  if (what == "envelope" && argc == 6) return envelope(argv[2], argv[3], argv[4], argv[5]);
  if (what == "transport" && argc == 4) return transport(argv[2], argv[3]);
  if (what == "ber" && argc == 4) return ber(argv[2], argv[3]);
  if (what == "cades" && argc == 4)
    return cades(argv[2], argv[3], provider.dir + "/vorn-ssf-server.log");
  std::fprintf(
      stderr,
      "usage: make_fuzz_seed envelope PAB ID CONTENT OUT | transport CERT OUT | ber BAG PRIVATE | "
      "cades DIR SEEDS\n");
  return 2;
}
