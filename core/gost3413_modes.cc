// GOST R 34.13-2015 encryption modes of Kuznyechik and Magma: the exported inits and updates.
#include "core/gost3413_internal.h"

using namespace vorn::gost3413;

extern "C" {

// Every init first asks self_test about its own cipher and mode and returns kSelfTest on failure
// before touching the context. Only after that does the shared template for the mode fill the
// context from direction, key and the mode's parameters, so any failure code other than kSelfTest
// comes from the template.
int32_t mcc_kuznyechik_ecb_init(MccKuznyechikEcbCtx *ctx, uint8_t direction, const uint8_t *key) {
  if (!self_test<Kuznyechik>(Mode::kEcb)) return kSelfTest;
  return ecb_init<Kuznyechik>(ctx, direction, key);
}

// CBC takes iv and m but no s; cbc_init alone checks them.
int32_t mcc_kuznyechik_cbc_init(MccKuznyechikCbcCtx *ctx, uint8_t direction, const uint8_t *key,
                                const uint8_t *iv, uint32_t m) {
  if (!self_test<Kuznyechik>(Mode::kCbc)) return kSelfTest;
  return cbc_init<Kuznyechik>(ctx, direction, key, iv, m);
}

// CTR takes s and iv but no m, and ctr_init alone checks their values.
int32_t mcc_kuznyechik_ctr_init(MccKuznyechikCtrCtx *ctx, uint8_t direction, const uint8_t *key,
                                uint32_t s, const uint8_t *iv) {
  if (!self_test<Kuznyechik>(Mode::kCtr)) return kSelfTest;
  return ctr_init<Kuznyechik>(ctx, direction, key, s, iv);
}

// OFB and CFB both go through feedback_init with the same arguments. Only the context type, the
// mode given to the self-test and the update function called later tell the two modes apart.
int32_t mcc_kuznyechik_ofb_init(MccKuznyechikOfbCtx *ctx, uint8_t direction, const uint8_t *key,
                                uint32_t s, const uint8_t *iv, uint32_t m) {
  if (!self_test<Kuznyechik>(Mode::kOfb)) return kSelfTest;
  return feedback_init<Kuznyechik>(ctx, direction, key, s, iv, m);
}

int32_t mcc_kuznyechik_cfb_init(MccKuznyechikCfbCtx *ctx, uint8_t direction, const uint8_t *key,
                                uint32_t s, const uint8_t *iv, uint32_t m) {
  if (!self_test<Kuznyechik>(Mode::kCfb)) return kSelfTest;
  return feedback_init<Kuznyechik>(ctx, direction, key, s, iv, m);
}

// The Magma inits repeat the Kuznyechik ones above, changing only the cipher template argument and
// the context type.
int32_t mcc_magma_ecb_init(MccMagmaEcbCtx *ctx, uint8_t direction, const uint8_t *key) {
  if (!self_test<Magma>(Mode::kEcb)) return kSelfTest;
  return ecb_init<Magma>(ctx, direction, key);
}

int32_t mcc_magma_cbc_init(MccMagmaCbcCtx *ctx, uint8_t direction, const uint8_t *key,
                           const uint8_t *iv, uint32_t m) {
  if (!self_test<Magma>(Mode::kCbc)) return kSelfTest;
  return cbc_init<Magma>(ctx, direction, key, iv, m);
}

int32_t mcc_magma_ctr_init(MccMagmaCtrCtx *ctx, uint8_t direction, const uint8_t *key, uint32_t s,
                           const uint8_t *iv) {
  if (!self_test<Magma>(Mode::kCtr)) return kSelfTest;
  return ctr_init<Magma>(ctx, direction, key, s, iv);
}

int32_t mcc_magma_ofb_init(MccMagmaOfbCtx *ctx, uint8_t direction, const uint8_t *key, uint32_t s,
                           const uint8_t *iv, uint32_t m) {
  if (!self_test<Magma>(Mode::kOfb)) return kSelfTest;
  return feedback_init<Magma>(ctx, direction, key, s, iv, m);
}

int32_t mcc_magma_cfb_init(MccMagmaCfbCtx *ctx, uint8_t direction, const uint8_t *key, uint32_t s,
                           const uint8_t *iv, uint32_t m) {
  if (!self_test<Magma>(Mode::kCfb)) return kSelfTest;
  return feedback_init<Magma>(ctx, direction, key, s, iv, m);
}

// No update runs the self-test. Each passes its context, buffers and length straight to the mode's
// template, so it depends on the context having come from a successful init of the same cipher and
// mode.
int32_t mcc_kuznyechik_ecb_update(MccKuznyechikEcbCtx *ctx, const uint8_t *in, uint8_t *out,
                                  uint32_t length) {
  return ecb_update<Kuznyechik>(ctx, in, out, length);
}
int32_t mcc_kuznyechik_cbc_update(MccKuznyechikCbcCtx *ctx, const uint8_t *in, uint8_t *out,
                                  uint32_t length) {
  return cbc_update<Kuznyechik>(ctx, in, out, length);
}
int32_t mcc_kuznyechik_ctr_update(MccKuznyechikCtrCtx *ctx, const uint8_t *in, uint8_t *out,
                                  uint32_t length) {
  return ctr_update<Kuznyechik>(ctx, in, out, length);
}
// OFB and CFB keep separate update templates even though their contexts were built by the same
// feedback_init.
int32_t mcc_kuznyechik_ofb_update(MccKuznyechikOfbCtx *ctx, const uint8_t *in, uint8_t *out,
                                  uint32_t length) {
  return ofb_update<Kuznyechik>(ctx, in, out, length);
}
int32_t mcc_kuznyechik_cfb_update(MccKuznyechikCfbCtx *ctx, const uint8_t *in, uint8_t *out,
                                  uint32_t length) {
  return cfb_update<Kuznyechik>(ctx, in, out, length);
}
// The Magma updates forward in the same way, using the Magma template argument.
int32_t mcc_magma_ecb_update(MccMagmaEcbCtx *ctx, const uint8_t *in, uint8_t *out,
                             uint32_t length) {
  return ecb_update<Magma>(ctx, in, out, length);
}
int32_t mcc_magma_cbc_update(MccMagmaCbcCtx *ctx, const uint8_t *in, uint8_t *out,
                             uint32_t length) {
  return cbc_update<Magma>(ctx, in, out, length);
}
int32_t mcc_magma_ctr_update(MccMagmaCtrCtx *ctx, const uint8_t *in, uint8_t *out,
                             uint32_t length) {
  return ctr_update<Magma>(ctx, in, out, length);
}
int32_t mcc_magma_ofb_update(MccMagmaOfbCtx *ctx, const uint8_t *in, uint8_t *out,
                             uint32_t length) {
  return ofb_update<Magma>(ctx, in, out, length);
}
int32_t mcc_magma_cfb_update(MccMagmaCfbCtx *ctx, const uint8_t *in, uint8_t *out,
                             uint32_t length) {
  return cfb_update<Magma>(ctx, in, out, length);
}

}  // extern "C"
