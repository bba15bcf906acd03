// Throughput of GOST 28147-89 gamma with feedback (encryption and decryption), counter mode and
// the MAC through the core's streaming contexts, against libgcrypt's GOST 28147-89 in the same
// run, on 16 KiB and 1 MiB messages. Both sides use id-tc26-gost-28147-param-Z; CFB and the MAC
// run with CryptoPro key meshing on our side and CFB with it on libgcrypt's (its MAC has none).
// libgcrypt has no GOST counter mode: its CTR mode, one block encryption per 8 bytes as well, is
// the peer there.
#include <benchmark/benchmark.h>
#include <gcrypt.h>

#include <vector>

#include "bench/bench_data.h"
#include "core/gost28147.h"

namespace {

char kParamZ[] = "1.2.643.7.1.2.5.1.1";
const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t kIv[8] = {8, 7, 6, 5, 4, 3, 2, 1};

using vorn_bench::Message;
using vorn_bench::Record;

void Ours(benchmark::State &state, uint32_t mode, bool encrypt) {
  auto msg = Message(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(msg.size());
  Gost28147Ctx ctx;
  for (auto _ : state) {
    GOST28147_89_Init(&ctx, encrypt, &TZ_28147_89[5], mode, 0, 1, 0, kIv, kKey);
    MccBlob in = {static_cast<uint32_t>(msg.size()), msg.data()};
    MccBlob o = {static_cast<uint32_t>(out.size()), out.data()};
    GOST28147_89_Update(&ctx, &in, mode == GOST28147_MODE_MAC ? nullptr : &o);
    GOST28147_89_Final(&ctx);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(ctx.mac);
  }
  Record(state, msg.size());
}

void Libgcrypt(benchmark::State &state, int algo, int mode, bool encrypt) {
  auto msg = Message(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(msg.size());
  gcry_check_version(nullptr);
  gcry_cipher_hd_t h;
  gcry_cipher_open(&h, algo, mode, 0);
  gcry_cipher_ctl(h, GCRYCTL_SET_SBOX, kParamZ, 0);
  gcry_cipher_setkey(h, kKey, sizeof kKey);
  for (auto _ : state) {
    if (mode == GCRY_CIPHER_MODE_CTR)
      gcry_cipher_setctr(h, kIv, sizeof kIv);
    else
      gcry_cipher_setiv(h, kIv, sizeof kIv);
    if (encrypt)
      gcry_cipher_encrypt(h, out.data(), out.size(), msg.data(), msg.size());
    else
      gcry_cipher_decrypt(h, out.data(), out.size(), msg.data(), msg.size());
    benchmark::DoNotOptimize(out.data());
  }
  gcry_cipher_close(h);
  Record(state, msg.size());
}

void BM_CfbEncrypt_Ours(benchmark::State &s) { Ours(s, GOST28147_MODE_CFB, true); }
void BM_CfbEncrypt_Libgcrypt(benchmark::State &s) {
  Libgcrypt(s, GCRY_CIPHER_GOST28147_MESH, GCRY_CIPHER_MODE_CFB, true);
}
void BM_CfbDecrypt_Ours(benchmark::State &s) { Ours(s, GOST28147_MODE_CFB, false); }
void BM_CfbDecrypt_Libgcrypt(benchmark::State &s) {
  Libgcrypt(s, GCRY_CIPHER_GOST28147_MESH, GCRY_CIPHER_MODE_CFB, false);
}
void BM_Counter_Ours(benchmark::State &s) { Ours(s, GOST28147_MODE_CNT, true); }
void BM_Counter_Libgcrypt(benchmark::State &s) {
  Libgcrypt(s, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_CTR, true);
}
void BM_Mac_Ours(benchmark::State &s) { Ours(s, GOST28147_MODE_MAC, true); }
void BM_Mac_Libgcrypt(benchmark::State &state) {
  auto msg = Message(static_cast<size_t>(state.range(0)));
  gcry_check_version(nullptr);
  gcry_mac_hd_t h;
  gcry_mac_open(&h, GCRY_MAC_GOST28147_IMIT, 0, nullptr);
  gcry_mac_ctl(h, GCRYCTL_SET_SBOX, kParamZ, 0);
  gcry_mac_setkey(h, kKey, sizeof kKey);
  uint8_t mac[4];
  for (auto _ : state) {
    gcry_mac_reset(h);
    gcry_mac_write(h, msg.data(), msg.size());
    size_t len = sizeof mac;
    gcry_mac_read(h, mac, &len);
    benchmark::DoNotOptimize(mac);
  }
  gcry_mac_close(h);
  Record(state, msg.size());
}

#define SIZES ->Arg(16 << 10)->Arg(1 << 20)
BENCHMARK(BM_CfbEncrypt_Ours) SIZES;
BENCHMARK(BM_CfbEncrypt_Libgcrypt) SIZES;
BENCHMARK(BM_CfbDecrypt_Ours) SIZES;
BENCHMARK(BM_CfbDecrypt_Libgcrypt) SIZES;
BENCHMARK(BM_Counter_Ours) SIZES;
BENCHMARK(BM_Counter_Libgcrypt) SIZES;
BENCHMARK(BM_Mac_Ours) SIZES;
BENCHMARK(BM_Mac_Libgcrypt) SIZES;

}  // namespace

BENCHMARK_MAIN();
