/*
 * Backs the verification tests. It sets up the provider configuration, binds the API, resolves
 * fixture paths and runs one Verify call. verify() copies every output of that call into plain C++
 * values and then frees the provider's memory, so a Result stays valid after the call. configure()
 * has to run before the provider is used: loaded_api() does this itself, and the linked suite does
 * it in its set-up.
 */
#include "verify_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ssf_testing.h"

namespace verify_test {

const std::string &configure(const std::string &common_lines) {
  // Every configuration has debug_mode on, placed before the caller's common lines.
  return vorn_test::provider_config_dir("debug_mode = yes\n" + common_lines);
}

// Reads the whole trace file as it stands. The file grows across calls in one process, so callers
// search it with rfind or from a size they saved earlier.
std::string trace() { return vorn_test::read_file(configure() + "/vorn-ssf-server.log"); }

const Api &loaded_api() {
  configure();
  return vorn_test::loaded_ssf_api();
}

const Api &linked_api() { return vorn_test::linked_ssf_api(); }

// Gives an absolute path under VERIFY_FIXTURES. The file or directory need not exist; tests pass
// paths like no_such_dir on purpose.
std::string fx(const std::string &name) { return std::string(VERIFY_FIXTURES) + "/" + name; }
std::string fixture(const std::string &name) { return vorn_test::read_file(fx(name)); }
std::string signed_text() { return fixture("content.txt"); }

std::vector<uint32_t> Result::results() const {
  std::vector<uint32_t> out;
  for (const Record &r : records) out.push_back(r.result);
  return out;
}

Result verify(const Api &api, const Call &call) {
  SigRcpSsfInformationList list = nullptr;
  unsigned char *out = nullptr;
  int32_t outL = 0;
  Result r;
  // A disengaged content becomes a null pointer with length 0. An engaged but empty string still
  // passes a non-null pointer with length 0, which is how the table tells kNone and kEmpty apart.
  const auto *content =
      call.content ? reinterpret_cast<const unsigned char *>(call.content->data()) : nullptr;
  r.rc = api.Verify(call.format.data(), static_cast<int32_t>(call.format.size()), call.use_certs,
                    reinterpret_cast<const unsigned char *>(call.signed_data.data()),
                    static_cast<int32_t>(call.signed_data.size()), content,
                    call.content ? static_cast<int32_t>(call.content->size()) : 0,
                    call.pab ? call.pab->data() : nullptr,
                    call.pab ? static_cast<int32_t>(call.pab->size()) : 0, "unused", 6, &list, &out,
                    &outL);
  // output_null is kept apart from output, because an empty output string cannot show whether the
  // provider returned a buffer at all.
  r.output_null = out == nullptr;
  if (out != nullptr) r.output.assign(reinterpret_cast<char *>(out), static_cast<size_t>(outL));
  // Freed as soon as it is copied. outL gives the byte count, so the copy does not depend on a
  // terminator.
  api.DELSsfOctetstring(&out, &outL);
  for (auto *e = list; e != nullptr; e = e->next) {
    const SigRcpSsfInformation *s = e->ptrSigRcp;
    Record rec{};
    if (s->strSigRcpId != nullptr) {
      rec.id.assign(s->strSigRcpId, s->strSigRcpIdL);
      // Reads the byte just past the counted id to learn whether the provider NUL-terminates it.
      // The tests expect that terminator on every record.
      rec.id_terminated = s->strSigRcpId[s->strSigRcpIdL] == '\0';
    }
    if (s->strSigRcpProfile != nullptr) {
      rec.profile.assign(s->strSigRcpProfile, s->strSigRcpProfileL);
      rec.profile_terminated = s->strSigRcpProfile[s->strSigRcpProfileL] == '\0';
    }
    if (s->strSigRcpPassword != nullptr)
      rec.password.assign(s->strSigRcpPassword, s->strSigRcpPasswordL);
    // Counts as empty only when the pointer is null and the length is 0.
    rec.reserved_empty = s->strSigRcpReserved == nullptr && s->strSigRcpReservedL == 0;
    rec.result = s->uResult;
    r.records.push_back(rec);
  }
  // Deleted only after every record has been copied out of it.
  if (list != nullptr) api.DELSigRcpSsfInfoList(&list);
  return r;
}

std::string encode(const Api &api, const std::string &content) {
  return vorn_test::encode_pkcs7(api, content);
}

}  // namespace verify_test
