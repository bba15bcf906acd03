// Throughput of GOST R 34.11-94 (CryptoPro set) against nettle's gosthash94cp, and of GOST
// 28147-89 simple replacement against libgcrypt's ECB, on 8 KiB and 1 MiB messages.
#include <benchmark/benchmark.h>
#include <gcrypt.h>
#include <nettle/gosthash94.h>

#include <vector>

#include "bench/bench_data.h"
#include "core/gost28147.h"
#include "core/gost3411_94.h"

namespace {

using vorn_bench::Message;
using vorn_bench::Record;

// Each iteration hashes the whole message with a new context, so Init and Final are timed along
// with Update; Record is given the message length once the loop ends.
void BM_Hash94_Ours(benchmark::State &state) {
  const auto msg = Message(static_cast<size_t>(state.range(0)));
  uint8_t out[32];
  for (auto _ : state) {
    GOSTR3411_94_CTX ctx;
    GOSTR3411_94_Init(&ctx, MCC_PAR_HASH_1_OID, 9);
    // Update takes a 32-bit length; both sizes used here, 8192 and 1048576 bytes, fit.
    GOSTR3411_94_Update(&ctx, msg.data(), static_cast<uint32_t>(msg.size()));
    GOSTR3411_94_Final(&ctx, out);
    benchmark::DoNotOptimize(out);
  }
  Record(state, msg.size());
}

void BM_Hash94_Nettle(benchmark::State &state) {
  const auto msg = Message(static_cast<size_t>(state.range(0)));
  uint8_t out[32];
  for (auto _ : state) {
    gosthash94cp_ctx ctx;
    gosthash94cp_init(&ctx);
    gosthash94cp_update(&ctx, msg.size(), msg.data());
    gosthash94cp_digest(&ctx, 32, out);
    benchmark::DoNotOptimize(out);
  }
  Record(state, msg.size());
}

// The blob is both input and output, so the buffer is encrypted in place and each iteration works
// on the previous iteration's ciphertext; the work per byte stays the same.
void BM_Ecb_Ours(benchmark::State &state) {
  auto msg = Message(static_cast<size_t>(state.range(0)));
  const uint32_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    MccBlob blob = {static_cast<uint32_t>(msg.size()), msg.data()};
    MCC_Gost_SS_m(&TZ_28147_89[5], &blob, &blob, key, 1);
    benchmark::DoNotOptimize(msg.data());
  }
  Record(state, msg.size());
}

// The handle, the S-box and the key are set once, outside the timed loop. The key is {1, 2, 3}
// followed by 29 zero bytes, unlike the word key of BM_Ecb_Ours, so only the timings of the two
// can be compared.
void BM_Ecb_Libgcrypt(benchmark::State &state) {
  auto msg = Message(static_cast<size_t>(state.range(0)));
  gcry_check_version(nullptr);
  gcry_cipher_hd_t h;
  gcry_cipher_open(&h, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_ECB, 0);
  gcry_cipher_set_sbox(h, "1.2.643.7.1.2.5.1.1");
  const uint8_t key[32] = {1, 2, 3};
  gcry_cipher_setkey(h, key, sizeof key);
  for (auto _ : state) {
    gcry_cipher_encrypt(h, msg.data(), msg.size(), nullptr, 0);
    benchmark::DoNotOptimize(msg.data());
  }
  gcry_cipher_close(h);
  Record(state, msg.size());
}

BENCHMARK(BM_Hash94_Ours)->Arg(8 << 10)->Arg(1 << 20);
BENCHMARK(BM_Hash94_Nettle)->Arg(8 << 10)->Arg(1 << 20);
BENCHMARK(BM_Ecb_Ours)->Arg(8 << 10)->Arg(1 << 20);
BENCHMARK(BM_Ecb_Libgcrypt)->Arg(8 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
