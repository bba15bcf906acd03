// What the provider needs of the cryptographic toolkit beyond stock OpenSSL: the GOST objects and
// name rules, our configuration file, our error strings and our engines.
#ifndef VORN_TOOLKIT_TOOLKIT_H
#define VORN_TOOLKIT_TOOLKIT_H

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Starts libcrypto without the system configuration, adds every GOST object, name rule and
// error string the system needs, loads the toolkit configuration file and then the engines
// (vey_load_builtin_engines). Safe to call more than once.
VORN_EXPORT void vey_add_all_algorithms_noconf(void);

// Loads, once per process, the engines in the order rdrand, dynamic, gost, rand, pkcs11 and
// registers every loaded engine for all the algorithms it offers.
VORN_EXPORT void vey_load_builtin_engines(void);

// The toolkit's build text, in a static buffer that every call rewrites.
VORN_EXPORT const char *get_veyssl_svn_info(void);

#ifdef __cplusplus
}
#endif

#endif  // VORN_TOOLKIT_TOOLKIT_H
