// The password-based key derivations libcrypto runs in this program, counted where every one of
// them passes: EVP_KDF_derive (PBKDF2, the PKCS#12 KDF and scrypt, whether the provider or
// libcrypto itself asks for them). The provider's own PBKDF2 of PBES2 with AES over SHA-1/256/512
// does not pass there.
#ifndef VORN_TESTS_SIGN_DERIVATION_COUNT_H
#define VORN_TESTS_SIGN_DERIVATION_COUNT_H

namespace signing {

// The derivations run since the program started.
long key_derivations();

}  // namespace signing

#endif  // VORN_TESTS_SIGN_DERIVATION_COUNT_H
