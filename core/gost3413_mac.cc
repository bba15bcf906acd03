// GOST R 34.13-2015 MAC (OMAC) of Kuznyechik and Magma: the exported functions.
#include "core/gost3413_internal.h"

using namespace vorn::gost3413;

namespace {

// Runs init, update and final on a context that lives only for this call, stopping at the first
// code that is not kOk, so one call yields the MAC of one whole buffer with the same rules as the
// three streaming entries.
template <class C, class Ctx>
int32_t OneShot(const uint8_t *key, uint32_t mac_len, const uint8_t *data, uint32_t length,
                uint8_t *out) {
  // The self-test runs before anything else, so on failure kSelfTest comes back and the local
  // context is never built.
  if (!self_test<C>(Mode::kMac)) return kSelfTest;
  Ctx ctx;
  int32_t rc = mac_init<C>(&ctx, key, mac_len);
  if (rc == kOk) rc = mac_update<C>(&ctx, data, length);
  if (rc == kOk) rc = mac_final<C>(&ctx, out);
  // The context is zeroed on every path, success or failure, so what mac_init derived from the key
  // does not stay on the stack after return.
  std::memset(&ctx, 0, sizeof ctx);
  return rc;
}

}  // namespace

extern "C" {

// Only init and the one-shot form run the self-test; update and final go straight to the shared
// templates.
int32_t mcc_kuznyechik_mac_init(MccKuznyechikMacCtx *ctx, const uint8_t *key, uint32_t mac_len) {
  if (!self_test<Kuznyechik>(Mode::kMac)) return kSelfTest;
  return mac_init<Kuznyechik>(ctx, key, mac_len);
}
int32_t mcc_kuznyechik_mac_update(MccKuznyechikMacCtx *ctx, const uint8_t *data, uint32_t length) {
  return mac_update<Kuznyechik>(ctx, data, length);
}
int32_t mcc_kuznyechik_mac_final(MccKuznyechikMacCtx *ctx, uint8_t *out) {
  return mac_final<Kuznyechik>(ctx, out);
}
int32_t mcc_kuznyechik_mac(const uint8_t *key, uint32_t mac_len, const uint8_t *data,
                           uint32_t length, uint8_t *out) {
  return OneShot<Kuznyechik, MccKuznyechikMacCtx>(key, mac_len, data, length, out);
}

int32_t mcc_magma_mac_init(MccMagmaMacCtx *ctx, const uint8_t *key, uint32_t mac_len) {
  if (!self_test<Magma>(Mode::kMac)) return kSelfTest;
  return mac_init<Magma>(ctx, key, mac_len);
}
int32_t mcc_magma_mac_update(MccMagmaMacCtx *ctx, const uint8_t *data, uint32_t length) {
  return mac_update<Magma>(ctx, data, length);
}
int32_t mcc_magma_mac_final(MccMagmaMacCtx *ctx, uint8_t *out) {
  return mac_final<Magma>(ctx, out);
}
int32_t mcc_magma_mac(const uint8_t *key, uint32_t mac_len, const uint8_t *data, uint32_t length,
                      uint8_t *out) {
  return OneShot<Magma, MccMagmaMacCtx>(key, mac_len, data, length, out);
}

}  // extern "C"
