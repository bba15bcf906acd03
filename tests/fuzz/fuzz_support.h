// What the fuzzing harnesses share: the provider started once with its trace file off, the
// fixture files the seed script made (certificates, keys, the address book), a scratch directory
// for inputs that must be files, and small readers of the harness input.
#ifndef VORN_TESTS_FUZZ_FUZZ_SUPPORT_H
#define VORN_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <openssl/x509.h>

#include <optional>

#include "ssf/ssf.h"
#include "tests/fuzz/loopback_transport.h"

// Every harness defines these two; libFuzzer or the replay driver calls them.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace vorn_fuzz {

// Starts the provider once: a configuration directory of its own with the trace file switched
// off and no certificate checks that would reach the network. `more` goes after the first lines
// of the "[common]" section (further keys, further sections).
void start_provider(const std::string &more = {});

// A fixture file made by scripts/make_fuzz_seeds.sh (VORN_FUZZ_FIXTURES overrides the folder).
std::string fixture(const std::string &name);
// Its bytes, read once.
const std::string &fixture_bytes(const std::string &name);

// The seeds' CAdES world (fixtures/cades, see the seed script): the provider started with its CA
// file, time-stamp authority and a proxy (and no pause between OCSP requests), and the answer of
// the world's CRL server to a transfer (nullopt for any other URL).
void start_cades_provider();
std::optional<std::string> cades_crl(const Transfer &transfer);

// A private scratch directory of this process, removed at exit.
const std::string &scratch();
// Writes bytes to a file (replacing it); false when it cannot.
bool write_file(const std::string &path, const uint8_t *data, size_t size);

// Stops the harness with a message when an invariant of a result does not hold: the fuzzer
// reports it as a crash with the input that broke it.
[[noreturn]] void fail(const char *what);
inline void check(bool condition, const char *what) {
  if (!condition) fail(what);
}

// Releases a provider octet string, checking the output pair's contract first: both empty or
// both set.
void release(unsigned char *&out, int32_t &outL);

// A PEM certificate of the fixtures; stops the harness when it is missing.
X509 *read_cert(const std::string &name);

// The fixtures' content.txt wrapped as PKCS#7 data, as the entry points take detached content.
const std::string &wrapped_content();

// The number of SignerInfos of DER signedData, -1 for anything else; the toolkit's errors of a
// failed parse are cleared.
int signers_of(const unsigned char *der, size_t size);
inline int signers_of(const std::string &der) {
  return signers_of(reinterpret_cast<const unsigned char *>(der.data()), der.size());
}

// Checks every record of a result list: present, with a terminated id and a profile, and with
// `all_valid` the valid result.
void check_records(SigRcpSsfInformationList results, bool all_valid);
// Checks what SsfVerify answered: a code of the table, the records, and no content on failure
// (the content comes back also when signers failed, or the supplied content differs).
void check_verify_result(int rc, SigRcpSsfInformationList results, const unsigned char *out);
// The number of records of a result list.
int count_records(SigRcpSsfInformationList results);

// An entry point's format (or hash) name as the host passes it.
inline int32_t length_of(std::string_view text) { return static_cast<int32_t>(text.size()); }

}  // namespace vorn_fuzz

#endif  // VORN_TESTS_FUZZ_FUZZ_SUPPORT_H
