// Workers whose operations are not available in this build: each refuses with 13 and an error
// entry, so that the entry points run end to end.
#include "ssf/internal.h"

namespace {
int not_available(const char *fn) {
  log_err("%s() : not available", fn);
  return SSF_API_UNKNOWN_SECTK_ERROR;
}
}  // namespace

int ssf_sign_data(unsigned char **, int32_t *, const unsigned char *, int32_t, unsigned char,
                  unsigned char, SigRcpSsfInformationList, int) {
  return not_available("ssf_sign_data");
}

int add_sign_data(unsigned char **, int32_t *, const unsigned char *, int32_t,
                  const unsigned char *, int32_t, unsigned char, SigRcpSsfInformation *, int) {
  return not_available("add_sign_data");
}

int ssf_verify_data(unsigned char **, int32_t *, const unsigned char *, int32_t,
                    const unsigned char *, int32_t, unsigned char, const char *, int32_t,
                    const char *, int32_t, SigRcpSsfInformationList *, int) {
  return not_available("ssf_verify_data");
}

int envelope_data(unsigned char **, int32_t *, const unsigned char *, int32_t, const char *,
                  int32_t, const char *, int32_t, SigRcpSsfInformationList, int) {
  return not_available("envelope_data");
}

int develope_data(unsigned char **, int32_t *, const unsigned char *, int32_t,
                  SigRcpSsfInformation *, int) {
  return not_available("develope_data");
}

int ssf_enhance_signatures(const char *, int32_t, const unsigned char *, int32_t,
                           const unsigned char *, int32_t, SigRcpSsfInformationList *,
                           unsigned char **, int32_t *) {
  return not_available("ssf_enhance_signatures");
}
