#include "verify_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ssf_testing.h"

namespace verify_test {

const std::string &configure(const std::string &common_lines) {
  static vorn_test::TempDir dir;
  static std::string path;
  if (path.empty()) {
    path = dir.str();
    vorn_test::write_file(dir.file("vorn-ssf-server.cfg"), "[common]\nlog_dir = " + path +
                                                               "\ndebug_mode = yes\n" +
                                                               common_lines + "\n");
    setenv("DIR_LIBRARY", path.c_str(), 1);
  }
  return path;
}

std::string trace() { return vorn_test::read_file(configure() + "/vorn-ssf-server.log"); }

const Api &loaded_api() {
  static vorn_test::Provider provider;
  static Api api{};
  static bool loaded = false;
  if (!loaded) {
    configure();
    if (!provider.load()) ADD_FAILURE() << "cannot load the provider: " << dlerror();
    api = Api{provider.Encode,           provider.Sign,
              provider.AddSign,          provider.Verify,
              provider.DELSsfOctetstring, provider.NEWSigRcpSsfInfo,
              provider.INSSigRcpSsfInfo,  provider.DELSigRcpSsfInfoList};
    loaded = true;
  }
  return api;
}

const Api &linked_api() {
  static const Api api{SsfEncode,           SsfSign,           SsfAddSign,
                       SsfVerify,           SsfDELSsfOctetstring, SsfNEWSigRcpSsfInfo,
                       SsfINSSigRcpSsfInfo, SsfDELSigRcpSsfInfoList};
  return api;
}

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
  const auto *content =
      call.content ? reinterpret_cast<const unsigned char *>(call.content->data()) : nullptr;
  r.rc = api.Verify(call.format.data(), static_cast<int32_t>(call.format.size()), call.use_certs,
                    reinterpret_cast<const unsigned char *>(call.signed_data.data()),
                    static_cast<int32_t>(call.signed_data.size()), content,
                    call.content ? static_cast<int32_t>(call.content->size()) : 0,
                    call.pab ? call.pab->data() : nullptr,
                    call.pab ? static_cast<int32_t>(call.pab->size()) : 0, "unused", 6, &list,
                    &out, &outL);
  r.output_null = out == nullptr;
  if (out != nullptr) r.output.assign(reinterpret_cast<char *>(out), static_cast<size_t>(outL));
  api.DELSsfOctetstring(&out, &outL);
  for (auto *e = list; e != nullptr; e = e->next) {
    const SigRcpSsfInformation *s = e->ptrSigRcp;
    Record rec{};
    if (s->strSigRcpId != nullptr) {
      rec.id.assign(s->strSigRcpId, s->strSigRcpIdL);
      rec.id_terminated = s->strSigRcpId[s->strSigRcpIdL] == '\0';
    }
    if (s->strSigRcpProfile != nullptr) {
      rec.profile.assign(s->strSigRcpProfile, s->strSigRcpProfileL);
      rec.profile_terminated = s->strSigRcpProfile[s->strSigRcpProfileL] == '\0';
    }
    if (s->strSigRcpPassword != nullptr)
      rec.password.assign(s->strSigRcpPassword, s->strSigRcpPasswordL);
    rec.reserved_empty = s->strSigRcpReserved == nullptr && s->strSigRcpReservedL == 0;
    rec.result = s->uResult;
    r.records.push_back(rec);
  }
  if (list != nullptr) api.DELSigRcpSsfInfoList(&list);
  return r;
}

std::string encode(const Api &api, const std::string &content) {
  unsigned char *out = nullptr;
  int32_t outL = 0;
  EXPECT_EQ(api.Encode("PKCS7", 5, reinterpret_cast<const unsigned char *>(content.data()),
                       static_cast<int32_t>(content.size()), &out, &outL),
            0);
  std::string der(reinterpret_cast<char *>(out), static_cast<size_t>(outL));
  api.DELSsfOctetstring(&out, &outL);
  return der;
}

}  // namespace verify_test
