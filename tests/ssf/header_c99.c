/* ssf/ssf.h as a C host includes it: strict C99 with every warning an error. Its code tables
   expand in C as in C++: one enumerator and one text a row, no value twice. */
#include <stdio.h>

#include "ssf/ssf.h"

struct row {
  long code;
  const char *text;
};

#define ROW(name, value, text) {name, text},
#define CADES_ROW(name, value, text) {value, text},
static const struct row kApi[] = {SSF_API_CODES(ROW)};
static const struct row kResults[] = {SSF_RES_CODES(ROW, CADES_ROW)};

/* 0 when no two rows of the table share a value. */
static int repeats(const struct row *rows, size_t n) {
  size_t i, j;
  for (i = 0; i < n; ++i)
    for (j = i + 1; j < n; ++j)
      if (rows[i].code == rows[j].code) {
        printf("code %ld has two rows\n", rows[i].code);
        return 1;
      }
  return 0;
}

int main(void) {
  const size_t api = sizeof kApi / sizeof kApi[0];
  const size_t results = sizeof kResults / sizeof kResults[0];
  if (api != 15 || results != 35) {
    printf("%u return codes, %u result codes\n", (unsigned)api, (unsigned)results);
    return 1;
  }
  if (kApi[api - 1].code != SSF_API_UNKNOWN_ENCR || SSF_REC_NOLIST != 54 ||
      kResults[7].code != SSF_RES_INITIAL) {
    printf("rows out of order\n");
    return 1;
  }
  return repeats(kApi, api) || repeats(kResults, results);
}
