// Initialisers of exported constant arrays from constexpr data: TABLE_EXPAND_n(F) lists F(0),
// F(1), ..., F(n-1), so that `const T t[n] = {TABLE_EXPAND_n(F)};` is filled at compile time.
#ifndef VORN_CORE_TABLE_EXPAND_H
#define VORN_CORE_TABLE_EXPAND_H

// Items are pasted side by side with no commas between them, so F must end each item with its own
// comma, and it receives its index as an unevaluated sum expression.
#define TABLE_EXPAND_4_(F, b) F((b)) F((b) + 1) F((b) + 2) F((b) + 3)
// Each level pastes four copies of the level below it, at base offsets b, b + n/4, b + n/2 and b +
// 3n/4 of its own width n.
#define TABLE_EXPAND_16_(F, b) \
  TABLE_EXPAND_4_(F, b)        \
  TABLE_EXPAND_4_(F, (b) + 4)  \
  TABLE_EXPAND_4_(F, (b) + 8)  \
  TABLE_EXPAND_4_(F, (b) + 12)
#define TABLE_EXPAND_64_(F, b)  \
  TABLE_EXPAND_16_(F, b)        \
  TABLE_EXPAND_16_(F, (b) + 16) \
  TABLE_EXPAND_16_(F, (b) + 32) \
  TABLE_EXPAND_16_(F, (b) + 48)
#define TABLE_EXPAND_256_(F, b)  \
  TABLE_EXPAND_64_(F, b)         \
  TABLE_EXPAND_64_(F, (b) + 64)  \
  TABLE_EXPAND_64_(F, (b) + 128) \
  TABLE_EXPAND_64_(F, (b) + 192)
#define TABLE_EXPAND_1024_(F, b)  \
  TABLE_EXPAND_256_(F, b)         \
  TABLE_EXPAND_256_(F, (b) + 256) \
  TABLE_EXPAND_256_(F, (b) + 512) \
  TABLE_EXPAND_256_(F, (b) + 768)
#define TABLE_EXPAND_4096_(F, b)    \
  TABLE_EXPAND_1024_(F, b)          \
  TABLE_EXPAND_1024_(F, (b) + 1024) \
  TABLE_EXPAND_1024_(F, (b) + 2048) \
  TABLE_EXPAND_1024_(F, (b) + 3072)

// There is no 32-wide level, so two 16-wide runs are joined; the last item is F(((16) + 12) + 3),
// which is index 31.
#define TABLE_EXPAND_32(F) TABLE_EXPAND_16_(F, 0) TABLE_EXPAND_16_(F, 16)
#define TABLE_EXPAND_256(F) TABLE_EXPAND_256_(F, 0)
#define TABLE_EXPAND_1024(F) TABLE_EXPAND_1024_(F, 0)
#define TABLE_EXPAND_4096(F) TABLE_EXPAND_4096_(F, 0)

#endif  // VORN_CORE_TABLE_EXPAND_H
