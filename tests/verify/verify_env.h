// Shared helpers of the verification tests: the entry points (bound from the built library or
// linked in), fixture paths, and one SsfVerify call with its result records copied out.
#ifndef VORN_TESTS_VERIFY_VERIFY_ENV_H
#define VORN_TESTS_VERIFY_VERIFY_ENV_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ssf/ssf.h"
#include "ssf_env.h"

namespace verify_test {

using Api = vorn_test::SsfApi;

// Writes the configuration file into a temporary directory once per process (extra lines go into
// section "common"), points DIR_LIBRARY at it and returns the directory; the trace is written
// there too.
const std::string &configure(const std::string &common_lines = {});
// The trace file written so far.
std::string trace();

// The provider loaded by path (once per process) or its linked-in copy.
const Api &loaded_api();
const Api &linked_api();

// Fixture files.
std::string fx(const std::string &name);
std::string fixture(const std::string &name);  // the file's bytes

// A result record as the host reads it.
struct Record {
  std::string id;       // strSigRcpIdL bytes
  bool id_terminated;   // a NUL follows the counted id
  std::string profile;  // strSigRcpProfileL bytes
  bool profile_terminated;
  std::string password;  // the certificate's DER
  bool reserved_empty;
  uint32_t result;
};

struct Result {
  int rc = -1;
  std::string output;  // the returned content
  bool output_null = true;
  std::vector<Record> records;
  std::vector<uint32_t> results() const;
};

struct Call {
  std::string format = "PKCS7";
  std::string signed_data;
  std::optional<std::string> content;  // passed as given (wrap it with encode() yourself)
  std::optional<std::string> pab;      // nullopt: a null address book
  bool use_certs = true;
};
Result verify(const Api &api, const Call &call);

// Wraps content as PKCS#7 data with SsfEncode.
std::string encode(const Api &api, const std::string &content);

// The raw content signed by the fixtures.
std::string signed_text();

}  // namespace verify_test

#endif  // VORN_TESTS_VERIFY_VERIFY_ENV_H
