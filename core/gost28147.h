// GOST 28147-89 block primitives: the expanded S-box table, the little-endian byte/word
// conversions of the core, the one-block workers, simple replacement over a buffer, the last-block
// splitter and CryptoPro key meshing (RFC 4357, section 2.3).
//
// Byte order: keys, blocks, IVs, counters and MAC values are byte strings read and written as
// little-endian 32-bit words. A block is (N1, N2) with N1 from bytes 0-3 and N2 from bytes 4-7; a
// key is K0 ... K7 with Ki from bytes 4i to 4i+3.
//
// Buffer functions return a signed 32-bit status, 0 on success; a failure writes one line to the
// core's diagnostic stream when a caller has set it, and writes no output.
#ifndef VORN_CORE_GOST28147_H
#define VORN_CORE_GOST28147_H

#include <stdint.h>

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Expanded S-box: words 0-1023 are four sub-tables T0..T3 of 256 words, each entry holding the
// substituted byte already moved to its position and rotated left by 11, so that the round
// function is T0[x & 0xff] ^ T1[(x >> 8) & 0xff] ^ T2[(x >> 16) & 0xff] ^ T3[x >> 24]. Word 1024 is
// the ready flag: nonzero means the table may be used. 4100 bytes, copied as plain memory.
#ifndef VORN_TZ_TABLE_DEFINED
#define VORN_TZ_TABLE_DEFINED
#define TZ_TABLE_WORDS 1025
#define TZ_TABLE_READY 1024
typedef struct TZ_TABLE {
  uint32_t w[TZ_TABLE_WORDS];
} TZ_TABLE;
#endif

// Input and output record of the buffer functions. For an output, |length| is the capacity on entry
// and the number of bytes written on return.
typedef struct MccBlob {
  uint32_t length;
  uint8_t *data;
} MccBlob;

// Block flags of the buffer functions.
#define MCC_FLAG_FIRST_BLOCK 0x01  // first block still to come
#define MCC_FLAG_FINAL_CALL 0x02   // final call: a partial last block is allowed

// Built-in expanded tables, constant: 0 test set (id-Gost28147-89-TestParamSet), 1 to 4
// CryptoPro-A to D, 5 TC26 Z (id-tc26-gost-28147-param-Z, the S-box of Magma).
VORN_EXPORT extern const TZ_TABLE TZ_28147_89[6];
// GOST R 34.11-94 tables: 0 id-GostR3411-94-TestParamSet, 1 id-GostR3411-94-CryptoProParamSet.
VORN_EXPORT extern const TZ_TABLE TZ_3411_94[2];

// The 4 or 8 bytes at |p| as a little-endian word, and back; no alignment required.
VORN_EXPORT uint32_t Uint8ToUint32(const uint8_t *p);
VORN_EXPORT void Uint32ToUint8(uint32_t w, uint8_t *p);
VORN_EXPORT uint64_t Uint8ToUint64(const uint8_t *p);
VORN_EXPORT void Uint64ToUint8(uint64_t w, uint8_t *p);

// One-block workers. They check nothing, ignore the ready flag and read words 0-1023 of |table|.
// |key| is K0 ... K7. Encrypt and decrypt accept |in| == |out|.
// out = E_K(in), 32 rounds.
VORN_EXPORT void mcc_gost_encr_64_m(const uint32_t *in, uint32_t *out, const uint32_t *key,
                                    const TZ_TABLE *table);
// out = D_K(in), 32 rounds.
VORN_EXPORT void mcc_gost_decr_64_m(const uint32_t *in, uint32_t *out, const uint32_t *key,
                                    const TZ_TABLE *table);
// state = 16-round MAC pass over (state XOR block) with K0 ... K7 twice.
VORN_EXPORT void mcc_gost_imito_64_m(const uint32_t *block, uint32_t *state, const uint32_t *key,
                                     const TZ_TABLE *table);
// Advances the counter (N3 += 0x01010101 mod 2^32, N4 += 0x01010104 mod 2^32 - 1), then
// out = in XOR E_K(counter).
VORN_EXPORT void mcc_gost_gamm_64_m(const uint32_t *in, uint32_t *out, uint32_t *counter,
                                    const uint32_t *key, const TZ_TABLE *table);
// out = in XOR E_K(reg); reg then takes the ciphertext block (out when encrypting, in otherwise).
VORN_EXPORT void mcc_gost_GFB_64_m(const uint32_t *in, uint32_t *out, uint32_t *reg,
                                   const uint32_t *key, const TZ_TABLE *table, uint8_t encrypt);
// Encrypt: out = E_K(in XOR chain); decrypt: out = D_K(in) XOR chain; chain = the ciphertext.
VORN_EXPORT void mcc_gost_cbc_64_m(const uint32_t *in, uint32_t *out, uint32_t *chain,
                                   const uint32_t *key, const TZ_TABLE *table, uint8_t encrypt);

// Simple replacement (ECB) of all of |in| into |out| (which may be the same buffer), encrypting
// when |encrypt| is nonzero. Returns 0 and sets out->length to in->length; -1 for a null record,
// table, key or data pointer; -4 for an empty input or one longer than the output capacity; -2 for
// a table that is not ready; -6 for a length that is not a multiple of 8.
VORN_EXPORT int32_t MCC_Gost_SS_m(const TZ_TABLE *table, const MccBlob *in, MccBlob *out,
                                  const uint32_t *key, uint8_t encrypt);

// Splits |data_len| bytes into whole 8-byte blocks (*block_count, always written) and a last
// partial block, copied zero-padded to |last_block| with its length in *last_len. A partial block
// needs MCC_FLAG_FINAL_CALL in |flags|, else -6. *last_len is not written when there is no partial
// block.
VORN_EXPORT int32_t make_last_block(const uint8_t *data, uint32_t data_len, uint8_t *last_block,
                                    uint32_t *last_len, uint32_t *block_count, uint8_t flags);

// CryptoPro key meshing: key = D_K(C), then iv = E_key(iv), both in place. Returns 0, or the
// status of the failing simple-replacement call with key and IV unchanged (-1 for null arguments).
VORN_EXPORT int32_t GOST28147_89_crypto_pro_key_meshing_engine(const TZ_TABLE *table, uint32_t *iv,
                                                               uint32_t *key);

// Key-meshing record: |table| holds a TZ_TABLE (at least 4100 bytes), |key| the eight key words
// (at least 32 bytes); both are read as host-order words. |reserved| is not read.
typedef struct MccKeyMeshing {
  void *reserved;
  const MccBlob *table;
  MccBlob *key;
  uint32_t iv[2];
} MccKeyMeshing;

// Key meshing of the key words and the IV words of |rec|, in place. Same results as the engine
// above; -1 for a null record or a table or key record that is null or too short.
VORN_EXPORT int32_t GOST28147_89_crypto_pro_key_meshing(MccKeyMeshing *rec);

// Modes of the contexts below.
#define GOST28147_MODE_ECB 1         // simple replacement
#define GOST28147_MODE_CFB 2         // gamma with feedback
#define GOST28147_MODE_CNT 3         // counter (gamma)
#define GOST28147_MODE_CBC 4         // CBC; key meshing re-encrypts the chaining value
#define GOST28147_MODE_MAC 5         // the 4-byte GOST 28147-89 MAC
#define GOST28147_MODE_CBC_STRICT 6  // CBC whose chaining value key meshing leaves alone

// A GOST 28147-89 context, allocated by the caller and copied as plain memory. It carries its own
// copy of the table and of the key, and owns nothing on the heap. After GOST28147_89_Final in MAC
// mode the first four bytes of |mac| are the MAC.
typedef struct Gost28147Ctx {
  TZ_TABLE sbox;         // private copy of the table, ready flag included
  uint32_t mode;         // GOST28147_MODE_*; any other value fails at the first block
  uint32_t reserved1;    // stored, read by no operation
  uint32_t key_meshing;  // 1: CryptoPro key meshing after every 1024 bytes
  uint32_t reserved2;    // stored, read by no operation
  uint32_t key[8];       // current key words, replaced by every meshing
  uint32_t iv[2];        // CFB register, counter (N3, N4) or CBC chaining value
  uint32_t mesh_count;   // bytes processed under the current key, 0 to 1024
  uint8_t block[8];      // pending input (ECB, CBC, MAC) or the last gamma block (CFB, counter)
  uint32_t mac[2];       // MAC state; after Final the MAC bytes (N1 then N2, little-endian)
  uint32_t block_len;    // pending bytes (ECB, CBC, MAC) or unused gamma bytes (CFB, counter)
  uint8_t initialised;   // 1 from Init or Reset until Final finishes
  uint8_t encrypt;       // nonzero: encrypt
  uint8_t flags;         // MCC_FLAG_*
} Gost28147Ctx;

// Sets up |ctx| with a copy of |sbox|, the mode, the key-meshing switch, the 8-byte IV (or none)
// and the 32-byte key. In MAC mode an IV is the initial MAC state. Returns 0; -1 for a null
// context, table or key.
VORN_EXPORT int32_t GOST28147_89_Init(Gost28147Ctx *ctx, uint8_t encrypt, const TZ_TABLE *sbox,
                                      uint32_t mode, uint32_t reserved1, uint32_t key_meshing,
                                      uint32_t reserved2, const uint8_t *iv, const uint8_t *key);
// Processes |in| into |out| (null in MAC mode). ECB and CBC write whole blocks only and keep up to
// 7 bytes; a null out->data asks for the size only. Sets out->length to the count written.
// Returns 0 or a negative status (-1 null argument, -2 table not ready, -4 bad length or capacity,
// -6 partial block, -152 not initialised, -1102 mode without block function).
VORN_EXPORT int32_t GOST28147_89_Update(Gost28147Ctx *ctx, const MccBlob *in, MccBlob *out);
// Finishes the operation: the MAC goes to |mac|; a partial ECB or CBC block fails with -6.
// -153 when nothing at all was processed.
VORN_EXPORT int32_t GOST28147_89_Final(Gost28147Ctx *ctx);
// Restarts with the context's current key, register and MAC state; 0 or -1.
VORN_EXPORT int32_t GOST28147_89_Reset(Gost28147Ctx *ctx);
// CryptoPro key diversification (RFC 4357, 6.5) of the 32-byte |key| by the 8-byte |ukm| into
// |out| (which may be |key|). Returns 0 or the failing status.
VORN_EXPORT int32_t GOST28147_89_KDF(const TZ_TABLE *sbox, const uint8_t *key, const uint8_t *ukm,
                                     uint8_t *out);

// One-call mode functions over a whole buffer, without key meshing; the register words are
// updated in place. Statuses as above.
VORN_EXPORT int32_t mcc_crpt_crypto_engine(uint32_t mode, const TZ_TABLE *sbox, const MccBlob *in,
                                           MccBlob *out, uint32_t *iv, const uint32_t *key,
                                           uint8_t encrypt, uint8_t flags);
VORN_EXPORT int32_t MCC_Gost_CBC_m(const TZ_TABLE *sbox, const MccBlob *in, MccBlob *out,
                                   uint32_t *iv, const uint32_t *key, uint8_t encrypt);
VORN_EXPORT int32_t MCC_Gost_Gamm_m(const TZ_TABLE *sbox, const MccBlob *in, MccBlob *out,
                                    uint32_t *counter, const uint32_t *key, uint8_t flags);
VORN_EXPORT int32_t MCC_Gost_GFB_m(const TZ_TABLE *sbox, const MccBlob *in, MccBlob *out,
                                   uint32_t *reg, const uint32_t *key, uint8_t encrypt,
                                   uint8_t flags);
// MAC over the whole zero-padded input; |out| has capacity 8 and carries the state between calls
// (cleared first with MCC_FLAG_FIRST_BLOCK); its first four bytes are the MAC.
VORN_EXPORT int32_t MCC_Gost_Imito_m(const TZ_TABLE *sbox, const MccBlob *in, MccBlob *out,
                                     const uint32_t *key, uint8_t flags);

// Streaming workers behind Update and Final.
VORN_EXPORT int32_t GOST28147_89_context_engine(Gost28147Ctx *ctx, const MccBlob *in, MccBlob *out);
VORN_EXPORT int32_t GOST28147_89_CFB_ctx(Gost28147Ctx *ctx, const MccBlob *in, MccBlob *out);
VORN_EXPORT int32_t GOST28147_89_CNT_ctx(Gost28147Ctx *ctx, const MccBlob *in, MccBlob *out);
// The MAC worker finishes the message when ctx->flags carries MCC_FLAG_FINAL_CALL; |out| is not
// used.
VORN_EXPORT int32_t GOST28147_89_IMITO_ctx(Gost28147Ctx *ctx, const MccBlob *in, MccBlob *out);
// Per-block key-meshing trigger of the CFB, counter and MAC workers: 0 or the meshing status.
VORN_EXPORT int32_t GOST28147_89_make_key_meshing(Gost28147Ctx *ctx);

#ifdef __cplusplus
}
#endif

#endif  // VORN_CORE_GOST28147_H
