// Console texts of the SSF codes and printing of signer and recipient records.
#include <cstdio>
#include <cstring>

#include "tool/signprobe.h"

const char *GetSsfErrorMessage(int code) {
#define SIGNPROBE_API_TEXT(name, value, text) \
  case name:                                  \
    return text;
  switch (code) { SSF_API_CODES(SIGNPROBE_API_TEXT) }
#undef SIGNPROBE_API_TEXT
  return "<Unknown error code>";
}

namespace {

// Writes the bytes of [data, data + length) up to the first NUL. Record fields are read only as
// far as their stored lengths, whether or not the provider terminated them.
void put_text(const char *data, size_t length) {
  if (data == nullptr || length == 0) return;
  const void *nul = std::memchr(data, '\0', length);
  const size_t n =
      nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - data) : length;
  std::fwrite(data, 1, n, stdout);
}

void print_header(int code) { std::printf("Result:\n%s (%d):\n", GetSsfErrorMessage(code), code); }

// One record: id, result with its text from the provider, and the profile field. A profile that
// holds two NUL-separated texts (as verification results do) shows the second on its own line.
void print_info(const SsfApi &api, const SigRcpSsfInformation &r) {
  std::fputs("\tID: ", stdout);
  put_text(r.strSigRcpId, r.strSigRcpIdL);
  const char *result_text = api.pf_GetSignerErrorMessage(r.uResult);
  std::printf("\n\tResult: %s (%d)\n\tProfile: ", result_text != nullptr ? result_text : "",
              static_cast<int>(r.uResult));
  if (r.strSigRcpProfile != nullptr && r.strSigRcpProfileL > 0) {
    const char *profile = r.strSigRcpProfile;
    const size_t length = r.strSigRcpProfileL;
    put_text(profile, length);
    const void *nul = std::memchr(profile, '\0', length);
    if (nul != nullptr) {
      const size_t rest = static_cast<size_t>(static_cast<const char *>(nul) - profile) + 1;
      if (length > rest) {
        std::fputs("\n\t\t", stdout);
        put_text(profile + rest, length - rest);
      }
    }
  }
  std::fputs("\n\n", stdout);
}

}  // namespace

void PrintSigRcpList(const SsfApi &api, int code, const SigRcpSsfInformationListElement *list) {
  print_header(code);
  for (const auto *e = list; e != nullptr; e = e->next) {
    if (e->ptrSigRcp != nullptr) print_info(api, *e->ptrSigRcp);
  }
  std::fputs("\n", stdout);
}

void PrintSigRcpInfo(const SsfApi &api, int code, const SigRcpSsfInformation *record) {
  print_header(code);
  if (record != nullptr) {
    print_info(api, *record);
  } else {
    std::fputs("<No signer/recipient list generated>", stdout);
  }
  std::fputs("\n", stdout);
  std::fputs("\n", stdout);
}
