// One SsfSign call with a single signer record, for the credential harnesses.
#ifndef VORN_TESTS_FUZZ_SIGNER_CALL_H
#define VORN_TESTS_FUZZ_SIGNER_CALL_H

#include <string>

namespace vorn_fuzz {

// Signs a small document with one record: the SHA-1 id of fixture certificate `cert` (its .sha1
// file), `profile`, and the password "secret" when `with_password`. Checks the outcome's contract:
// code 0 with output and result 0, or 5 with no output and a result of 22 to 27.
void sign_with_profile(const std::string &cert, const std::string &profile, bool with_password);

}  // namespace vorn_fuzz

#endif  // VORN_TESTS_FUZZ_SIGNER_CALL_H
