// Runs the published GOST R 34.10 signature examples of tests/vectors/gost3410.txt.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/curve_traits.h"
#include "tests/core/test_util.h"

namespace {

using vorn::test::num;

// Splits the file into records at blank lines and skips lines starting with '#'. Each "key =
// value" line sets one field, a repeated key keeps its last value, and lines without " = " are
// ignored. A file that cannot be opened yields no records, which the test's size check catches.
std::vector<std::map<std::string, std::string>> load_vectors(const std::string &path) {
  std::vector<std::map<std::string, std::string>> out;
  std::ifstream in(path);
  std::map<std::string, std::string> cur;
  std::string line;
  auto flush = [&] {
    if (!cur.empty()) out.push_back(cur);
    cur.clear();
  };
  while (std::getline(in, line)) {
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') continue;
    auto eq = line.find(" = ");
    if (eq != std::string::npos) cur[line.substr(0, eq)] = line.substr(eq + 3);
  }
  flush();
  return out;
}

// The nonce bytes a random callback hands out next.
std::vector<uint8_t> g_nonce;
// Each call copies the same stored bytes. Any request whose length differs from them fails with 1.
int nonce_source(unsigned char *buf, uint32_t len) {
  if (len != g_nonce.size()) return 1;
  memcpy(buf, g_nonce.data(), len);
  return 0;
}

// Checks one record four ways: the public key, the signature with the given nonce, the same nonce
// drawn through the callback, and the byte form of the signature.
template <class Par>
void run_vector(std::map<std::string, std::string> &v, uint32_t index) {
  using F = vorn::core::CurveTraits<Par>;
  using Pt = typename F::Point;
  constexpr uint32_t D = F::kDigits;
  const Par *par = F::get_par(index);
  // An index with no built-in set stops only this record.
  ASSERT_NE(par, nullptr);
  auto d = num(v["d"], D), k = num(v["k"], D), e = num(v["e"], D);
  Pt want_q{}, want_sig{};
  mpConvFromHex(want_q.x, D, v["Qx"].c_str());
  mpConvFromHex(want_q.y, D, v["Qy"].c_str());
  mpConvFromHex(want_sig.x, D, v["r"].c_str());
  mpConvFromHex(want_sig.y, D, v["s"].c_str());

  Pt q{}, sig{};
  EXPECT_EQ(F::generate_public(par, d.data(), &q), 0);
  EXPECT_EQ(memcmp(&q, &want_q, sizeof q), 0) << "public key";
  EXPECT_EQ(F::sign_given(par, e.data(), k.data(), d.data(), &sig), 0);
  EXPECT_EQ(memcmp(&sig, &want_sig, sizeof sig), 0) << "signature with the given nonce";
  EXPECT_EQ(F::verify(par, e.data(), &want_q, &want_sig), 0);

  // The same nonce through the random callback: 4*D bytes, least significant first.
  g_nonce.assign(4 * D, 0);
  // Digit k[0] = 0x04030201 becomes bytes 01 02 03 04, so the callback sees k least significant
  // byte first.
  for (uint32_t i = 0; i < 4 * D; i++) g_nonce[i] = static_cast<uint8_t>(k[i / 4] >> (8 * (i % 4)));
  Pt sig2{};
  EXPECT_EQ(F::sign(par, e.data(), nonce_source, d.data(), &sig2), 0);
  EXPECT_EQ(memcmp(&sig2, &want_sig, sizeof sig2), 0)
      << "signature with the nonce from the callback";

  // The default signature form is s || r, big-endian.
  std::vector<uint8_t> out(8 * (D - 1));
  // The buffer holds two numbers of 4*(D-1) bytes each.
  EXPECT_EQ(F::unload_signature(&want_sig, out.data()), 0);
  const std::string hex_out = [&] {
    std::string s;
    char b[3];
    for (uint8_t c : out) {
      snprintf(b, sizeof b, "%02x", c);
      s += b;
    }
    return s;
  }();
  // The hex is lowercase and fully padded, so the file's r and s must be written the same way to
  // match.
  EXPECT_EQ(hex_out, v["s"] + v["r"]);

  // Any change of the digest or of r breaks the signature.
  e[0] ^= 1;
  EXPECT_EQ(F::verify(par, e.data(), &want_q, &want_sig), -1);
  // Restores e, so the next check fails only because of the change to r.
  e[0] ^= 1;
  want_sig.x[0] ^= 4;
  EXPECT_EQ(F::verify(par, e.data(), &want_q, &want_sig), -1);
}

TEST(Gost3410Vectors, PublishedExamples) {
  auto vectors = load_vectors(std::string(VORN_SOURCE_DIR) + "/tests/vectors/gost3410.txt");
  ASSERT_GE(vectors.size(), 2u);
  for (auto &v : vectors) {
    const std::string set = v["set"];
    SCOPED_TRACE(set);
    // A set such as "512:2" gives index 2 from the text after the colon; its prefix picks the
    // parameter type.
    uint32_t index = static_cast<uint32_t>(std::stoul(set.substr(set.find(':') + 1)));
    if (set.rfind("256:", 0) == 0)
      run_vector<EccPar>(v, index);
    else if (set.rfind("512:", 0) == 0)
      run_vector<DeccPar>(v, index);
    else
      ADD_FAILURE() << "unknown set " << set;
  }
}

}  // namespace
