// SsfEnvelope and SsfDevelope of 10 MiB for one GOST recipient, against GOST 28147-89 CFB with
// key meshing through the toolkit (EVP_gost28147, the envelope's own cipher) and libgcrypt. The
// ratios against the goals are printed after the run (medians with --benchmark_repetitions).
#include <benchmark/benchmark.h>
#include <gcrypt.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "engines/gost/gost_engine.h"
#include "ssf/ssf.h"

namespace {

// Size of the benchmarked document: 10 << 20 = 10,485,760 bytes. Every benchmark here reports
// iterations times this many bytes, so the encoding and envelope overhead never enters the rates
// that are compared.
constexpr size_t kSize = 10u << 20;

// Joins the SIGNING_FIXTURES directory macro with a fixture's file name.
std::string Fixture(const std::string &name) { return std::string(SIGNING_FIXTURES) + "/" + name; }

// Reads a whole file in binary mode, so bytes such as "\r\n" reach the string unchanged.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Strips only trailing line feeds and carriage returns, so "ab\r\n" becomes "ab" while spaces and
// leading characters stay.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The provider's configuration in a directory of its own, an address book with the recipient, and
// the recipient's id.
struct Setup {
  // dir is the temporary root. pab is the address-book directory under it, which holds the
  // recipient certificate. id is the recipient id read from the fixture. profile is the
  // certfile/keyfile pair that the decrypting side uses.
  std::string dir, pab, id, profile;
  // Creates the tree and copies the certificate into the address book, aborting if the shell
  // command fails. It then writes a configuration with logging off and points DIR_LIBRARY at dir.
  // The provider has to find this environment at its first call, which is why each benchmark
  // reaches TheSetup before any Ssf function.
  Setup() {
    // mkdtemp replaces the six X's in place, so the template must be a writable array rather than
    // a string literal.
    char tmpl[] = "/tmp/vorn-envelope-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    pab = dir + "/pab";
    std::string cmd = "mkdir -p " + pab + " && cp " + Fixture("gost256.pem") + " " + pab + "/";
    if (std::system(cmd.c_str()) != 0) std::abort();
    std::ofstream(dir + "/vorn-ssf-server.cfg")
        << "[common]\nlog_dir = " << dir << "\nwrite_log = no\n";
    // The final argument 1 overwrites any DIR_LIBRARY already in the environment.
    setenv("DIR_LIBRARY", dir.c_str(), 1);
    id = Trim(ReadFile(Fixture("gost256.sha1")));
    profile = "certfile=" + Fixture("gost256.pem") + ",keyfile=" + Fixture("gost256.key");
  }
  // Removes the whole temporary tree when the static instance is destroyed at program exit.
  ~Setup() { std::system(("rm -rf " + dir).c_str()); }
};

// Function-local static, built once on first use and shared by every benchmark. The setup
// therefore happens before whichever benchmark runs first, including when a filter selects only
// one.
Setup &TheSetup() {
  static Setup s;
  return s;
}

// Deterministic content: byte i is the low 8 bits of i*131+7. For example, i=0 gives 7, i=1 gives
// 138, and i=2 gives 269 mod 256 = 13.
std::string Document() {
  std::string d(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) d[i] = static_cast<char>(i * 131 + 7);
  return d;
}

// Wraps content with SsfEncode as "PKCS7" (length 5) and copies the result into a string. It then
// frees the provider's buffer with SsfDELSsfOctetstring, so the caller owns only the std::string.
// A non-zero result aborts.
std::string Encoded(const std::string &content) {
  unsigned char *out = nullptr;
  int32_t outL = 0;
  if (SsfEncode("PKCS7", 5, reinterpret_cast<const unsigned char *>(content.data()),
                static_cast<int32_t>(content.size()), &out, &outL) != 0)
    std::abort();
  std::string s(reinterpret_cast<char *>(out), outL);
  SsfDELSsfOctetstring(&out, &outL);
  return s;
}

// One SsfEnvelope call of the encoded document for the list; stops the run when it fails.
void EnvelopeInto(const std::string &encoded, SigRcpSsfInformationList list, unsigned char **out,
                  int32_t *outL) {
  Setup &s = TheSetup();
  // Each string argument travels with its length ("PKCS7" is 5, "GOST-28147-89" is 13), followed
  // by the address-book path, an empty string of length 0, and the recipient list. The output
  // buffer is left to the caller to free with SsfDELSsfOctetstring.
  if (SsfEnvelope("PKCS7", 5, "GOST-28147-89", 13,
                  reinterpret_cast<const unsigned char *>(encoded.data()),
                  static_cast<int32_t>(encoded.size()), s.pab.data(),
                  static_cast<int32_t>(s.pab.size()), "", 0, list, out, outL) != 0)
    std::abort();
}

// Same call as EnvelopeInto, but copies the result and frees the provider's buffer. The list stays
// with the caller.
std::string Envelope(const std::string &encoded, SigRcpSsfInformationList list) {
  unsigned char *out = nullptr;
  int32_t outL = 0;
  EnvelopeInto(encoded, list, &out, &outL);
  std::string e(reinterpret_cast<char *>(out), outL);
  SsfDELSsfOctetstring(&out, &outL);
  return e;
}

// Builds a recipient list holding one entry made from the fixture's id. The other pointer/length
// pairs are null and zero, so no key profile is attached; the caller frees the list with
// SsfDELSigRcpSsfInfoList.
SigRcpSsfInformationList Recipients() {
  Setup &s = TheSetup();
  SigRcpSsfInformation *rec = nullptr;
  SigRcpSsfInformationList list = nullptr;
  SsfNEWSigRcpSsfInfo(s.id.data(), static_cast<uint32_t>(s.id.size()), nullptr, 0, nullptr, 0,
                      nullptr, 0, 28, &rec);
  SsfINSSigRcpSsfInfo(rec, &list);
  return list;
}

void BM_SsfEnvelope(benchmark::State &state) {
  TheSetup();  // configures the provider before its first call
  // Encoding and the recipient list are built outside the timed loop, so each iteration times only
  // SsfEnvelope and the freeing of its output.
  const std::string encoded = Encoded(Document());
  SigRcpSsfInformationList list = Recipients();
  for (auto _ : state) {
    unsigned char *out = nullptr;
    int32_t outL = 0;
    EnvelopeInto(encoded, list, &out, &outL);
    benchmark::DoNotOptimize(out);
    SsfDELSsfOctetstring(&out, &outL);
  }
  SsfDELSigRcpSsfInfoList(&list);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// The envelope is made once with the plain recipient list, and that list is freed. A separate
// entry carrying the profile is then created for SsfDevelope, and the loop times only decryption
// of that same envelope.
void BM_SsfDevelope(benchmark::State &state) {
  Setup &s = TheSetup();
  SigRcpSsfInformationList list = Recipients();
  const std::string env = Envelope(Encoded(Document()), list);
  SsfDELSigRcpSsfInfoList(&list);
  SigRcpSsfInformation *rec = nullptr;
  // Same id as in Recipients, but with the profile pair filled in, which the envelope side leaves
  // null.
  SsfNEWSigRcpSsfInfo(s.id.data(), static_cast<uint32_t>(s.id.size()), nullptr, 0, s.profile.data(),
                      static_cast<uint32_t>(s.profile.size()), nullptr, 0, 28, &rec);
  for (auto _ : state) {
    unsigned char *out = nullptr;
    int32_t outL = 0;
    if (SsfDevelope("PKCS7", 5, reinterpret_cast<const unsigned char *>(env.data()),
                    static_cast<int32_t>(env.size()), rec, &out, &outL) != 0)
      std::abort();
    SsfDELSsfOctetstring(&out, &outL);
  }
  SsfDELSigRcpSsfInfo(&rec);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// The toolkit's GOST 28147-89 CFB encryption or decryption over the same 10 MiB (the provider is
// started first, so the cipher is registered).
void ToolkitCfb(benchmark::State &state, int encrypt) {
  TheSetup();
  Envelope(Encoded("x"), Recipients());  // starts the provider and its engine
  const std::string doc = Document();
  // Sixteen bytes of headroom beyond kSize, because EVP_CipherUpdate may write more than its input
  // length for block modes.
  std::vector<unsigned char> out(kSize + 16);
  // Only the first three bytes of the key and the IV are set; aggregate initialization zeroes the
  // rest.
  const unsigned char key[32] = {1, 2, 3}, iv[8] = {4, 5, 6};
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n = 0;
    // Re-initialized every iteration so each pass starts from the same key and IV. encrypt 1
    // selects encryption and 0 decryption.
    EVP_CipherInit_ex(ctx, EVP_gost28147(), nullptr, key, iv, encrypt);
    EVP_CipherUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char *>(doc.data()),
                     static_cast<int>(doc.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_ToolkitCfbEncrypt(benchmark::State &state) { ToolkitCfb(state, 1); }
void BM_ToolkitCfbDecrypt(benchmark::State &state) { ToolkitCfb(state, 0); }

void BM_LibgcryptCfb(benchmark::State &state) {
  // libgcrypt must have gcry_check_version called before its other functions.
  gcry_check_version(nullptr);
  const std::string doc = Document();
  std::vector<char> out(kSize);
  gcry_cipher_hd_t h;
  gcry_cipher_open(&h, GCRY_CIPHER_GOST28147_MESH, GCRY_CIPHER_MODE_CFB, 0);
  gcry_cipher_ctl(h, GCRYCTL_SET_SBOX, const_cast<char *>("1.2.643.7.1.2.5.1.1"), 0);
  const unsigned char key[32] = {1, 2, 3}, iv[8] = {4, 5, 6};
  gcry_cipher_setkey(h, key, 32);
  for (auto _ : state) {
    // The IV is reset each iteration so every pass encrypts from the start of the stream, as
    // ToolkitCfb does by re-initializing.
    gcry_cipher_setiv(h, iv, 8);
    gcry_cipher_encrypt(h, out.data(), kSize, doc.data(), kSize);
    benchmark::DoNotOptimize(out.data());
  }
  gcry_cipher_close(h);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// Throughput of each call against its bare cipher, with the goals.
class RatioReporter : public vorn_bench::KeepingReporter {
 public:
  // x = peer time / our time, so x above 1 means ours is faster. For example, ours at 12 ms and
  // peer at 10 ms gives 0.83x, which misses a 0.9 goal. A goal of 0 prints the ratio with no
  // verdict, and a zero time for ours yields 0 instead of dividing by zero.
  void print() const {
    struct Row {
      const char *what, *ours, *peer;
      double goal;
    };
    const Row rows[] = {
        {"SsfEnvelope 10 MiB vs toolkit GOST 28147-89 CFB encryption", "BM_SsfEnvelope",
         "BM_ToolkitCfbEncrypt", 0.9},
        {"SsfDevelope 10 MiB vs toolkit GOST 28147-89 CFB decryption", "BM_SsfDevelope",
         "BM_ToolkitCfbDecrypt", 0.9},
        {"toolkit GOST 28147-89 CFB encryption vs libgcrypt", "BM_ToolkitCfbEncrypt",
         "BM_LibgcryptCfb", 0},
    };
    std::printf("\nthroughput ratios (ours / peer, by CPU time per call; median when repeated):\n");
    for (const Row &r : rows) {
      const double a = seconds(r.ours), b = seconds(r.peer);
      const double x = a == 0 ? 0 : b / a;
      if (r.goal > 0)
        std::printf("  %-62s %5.2fx  (goal >= %.2fx: %s)\n", r.what, x, r.goal,
                    x >= r.goal ? "met" : "missed");
      else
        std::printf("  %-62s %5.2fx\n", r.what, x);
    }
  }
};

}  // namespace

BENCHMARK(BM_SsfEnvelope)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SsfDevelope)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolkitCfbEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolkitCfbDecrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibgcryptCfb)->Unit(benchmark::kMillisecond);
int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must run after RunSpecifiedBenchmarks, because it reads the times the reporter kept during the
  // run.
  reporter.print();
  benchmark::Shutdown();
  return 0;
}
