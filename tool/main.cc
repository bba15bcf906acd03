// Command line of signprobe: parses the options, loads and binds the provider, runs one operation.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "tool/signprobe.h"

namespace {

// The operation the command line selected. kNone means no operation option was seen, and main
// refuses to go on with it. kProperty has no entry in kOperations and is chosen only by -property,
// which also carries the property name.
enum class Operation {
  kNone,
  kVersion,
  kProperty,
  kSign,
  kAddSign,
  kVerify,
  kEncrypt,
  kDecrypt,
  kDigest,
  kEnhSigns,
  kEncode,
  kDecode,
};

// One line per operation, each naming what the operation requires and what it takes besides.
void print_usage() {
  std::fputs(
      "Usage:\n"
      "\n"
      "signprobe -library <SSF-library> -sign -id <signer-id> -profile <profile-file> "
      "-password <profile-password> -in_file <input-file> -out_file <signed-data-file> "
      "[ -format <signature-format> ] [ -inc_certs ] [ -detached ]\n"
      "\n"
      "signprobe -library <SSF-library> -verify -pab <certificate-directory> "
      "-password <pab-password> -in_file <signed-file> -out_file <output-data-file> "
      "[ -format <signature-format> ] [ -inc_certs ] [ -content_file <input-file> ]\n"
      "\n"
      "signprobe -library <SSF-library> -addsign -id <signer-id> -profile <profile-file> "
      "-password <profile-password> -in_file <signed-file> -out_file <signed-data-file> "
      "[ -format <signature-format> ] [ -inc_certs ] [ -content_file <input-file> ]\n"
      "\n"
      "signprobe -library <SSF-library> -enh_signs -pab <certificate-directory> "
      "-in_file <signed-file> -out_file <enhanced-data-file> [ -content_file <input-file> ]\n"
      "\n"
      "signprobe -library <SSF-library> -encrypt -id <recipient-id> "
      "-pab <certificate-directory> -password <pab-password> -in_file <input-file> "
      "-out_file <enveloped-data-file> [ -format <format> ]\n"
      "\n"
      "signprobe -library <SSF-library> -decrypt -id <recipient-id> -profile <profile-file> "
      "-password <profile-password> -in_file <enveloped-file> -out_file <output-data-file> "
      "[ -format <format> ]\n"
      "\n"
      "signprobe -library <SSF-library> -digest -in_file <input-file> "
      "-out_file <digested-data-file> [ -format <format> ] [ -hash_alg <hash-algorithm> ] "
      "[ -detached ]\n"
      "\n"
      "signprobe -library <SSF-library> -encode -in_file <input-file> -out_file <encoded-file> "
      "[ -format <format> ]\n"
      "\n"
      "signprobe -library <SSF-library> -decode -in_file <encoded-file> "
      "-out_file <output-data-file> [ -format <format> ]\n"
      "\n"
      "signprobe -library <SSF-library> -version\n"
      "\n"
      "signprobe -library <SSF-library> -property <property-name> [ -prop_param <argument> ]\n"
      "\n"
      "Supported formats: PKCS7, CADES_BES, CADES_XLT1\n"
      "\n",
      stderr);
}

// Prints the usage text, then FAILED, on standard error and gives -1. main returns that as its
// exit status, which is 255 once the low 8 bits are kept.
int usage_failure() {
  print_usage();
  std::fputs("FAILED\n", stderr);
  return -1;
}

// Pairs an option text with the operation it selects. parse searches kOperations by text, and
// operation_option searches it by operation.
struct OperationName {
  const char *option;
  Operation operation;
};

constexpr OperationName kOperations[] = {
    {"-version", Operation::kVersion}, {"-sign", Operation::kSign},
    {"-addsign", Operation::kAddSign}, {"-verify", Operation::kVerify},
    {"-encrypt", Operation::kEncrypt}, {"-decrypt", Operation::kDecrypt},
    {"-digest", Operation::kDigest},   {"-enh_signs", Operation::kEnhSigns},
    {"-encode", Operation::kEncode},   {"-decode", Operation::kDecode},
};

// Pairs an option text with a pointer to the Options member that takes the next argument, so one
// loop in parse stores every text option. missing_required searches the same table the other way
// round to name a field that was not given.
struct ValueOption {
  const char *option;
  const char *Options::*field;
};

constexpr ValueOption kValues[] = {
    {"-library", &Options::library},
    {"-property", &Options::property},
    {"-prop_param", &Options::prop_param},
    {"-format", &Options::format},
    {"-id", &Options::id},
    {"-profile", &Options::profile},
    {"-pab", &Options::pab},
    {"-password", &Options::password},
    {"-in_file", &Options::in_file},
    {"-out_file", &Options::out_file},
    {"-content_file", &Options::content_file},
    {"-hash_alg", &Options::hash_alg},
};

// A flag option only sets its member to true; nothing on the command line clears it again.
struct FlagOption {
  const char *option;
  bool Options::*field;
};

constexpr FlagOption kFlags[] = {
    {"-inc_certs", &Options::inc_certs},
    {"-detached", &Options::detached},
    {"-use_container_cert", &Options::use_container_cert},
};

// Reads the options from left to right; a later value or operation replaces an earlier one.
// Returns false after an unknown option or a value option without its value.
bool parse(int argc, char **argv, Options &o, Operation &op) {
  // Starts at 1 to skip the program name.
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    bool known = false;
    for (const auto &v : kValues) {
      if (std::strcmp(arg, v.option) != 0) continue;
      // A value option given as the last argument has no value, so parsing fails and main prints
      // the usage.
      if (i + 1 >= argc) return false;
      // Stores the argv pointer itself, not a copy. The increment consumes the value so it is
      // never read as an option: "-in_file -sign" sets in_file to the text "-sign" and selects no
      // operation.
      o.*v.field = argv[++i];
      // -property both records its name and selects the property operation. A later operation
      // option then overrides it, and a later -property selects it again.
      if (v.field == &Options::property) op = Operation::kProperty;
      known = true;
      break;
    }
    if (known) continue;
    for (const auto &n : kOperations) {
      if (std::strcmp(arg, n.option) == 0) {
        op = n.operation;
        known = true;
        break;
      }
    }
    if (known) continue;
    for (const auto &f : kFlags) {
      if (std::strcmp(arg, f.option) == 0) {
        o.*f.field = true;
        known = true;
        break;
      }
    }
    if (known) continue;
    // Any text not found in the three tables ends parsing. A value is accepted only right after
    // its option.
    std::fprintf(stderr, "Unrecognized parameter: '%s'\n", arg);
    return false;
  }
  return true;
}

// Gives the option text of op for messages. kProperty is not in kOperations, so it falls through
// to "-property". kNone would too, but main stops before calling this with kNone.
const char *operation_option(Operation op) {
  for (const auto &n : kOperations) {
    if (n.operation == op) return n.option;
  }
  return "-property";
}

// The first option the operation requires that was not given, or null when all were.
const char *missing_required(Operation op, const Options &o) {
  using Required = std::initializer_list<const char * Options::*>;
  // Goes through the fields in the listed order, so that order decides which option is reported:
  // sign given only -id reports -profile. Each missing field is mapped back to its option text
  // through kValues.
  auto first_missing = [&o](Required fields) -> const char * {
    for (const auto field : fields) {
      if (o.*field != nullptr) continue;
      for (const auto &v : kValues) {
        if (v.field == field) return v.option;
      }
    }
    return nullptr;
  };
  switch (op) {
    // These need only -library, which main checks. For the property operation, -property already
    // supplied the name.
    case Operation::kVersion:
    case Operation::kProperty:
    case Operation::kNone:
      return nullptr;
    case Operation::kSign:
    case Operation::kAddSign:
    case Operation::kDecrypt:
      return first_missing({&Options::id, &Options::profile, &Options::password, &Options::in_file,
                            &Options::out_file});
    case Operation::kVerify:
      return first_missing(
          {&Options::pab, &Options::password, &Options::in_file, &Options::out_file});
    case Operation::kEncrypt:
      return first_missing(
          {&Options::id, &Options::pab, &Options::password, &Options::in_file, &Options::out_file});
    case Operation::kEnhSigns:
      return first_missing({&Options::pab, &Options::in_file, &Options::out_file});
    // These need only the input and output files; format and hash algorithm fall back to defaults.
    case Operation::kDigest:
    case Operation::kEncode:
    case Operation::kDecode:
      return first_missing({&Options::in_file, &Options::out_file});
  }
  // Reached only for a value outside the enumerators, since every enumerator returns inside the
  // switch.
  return nullptr;
}

// Hands the options to the driver of op and gives back its result: 0 on success, otherwise the
// driver's failure code. kNone has no driver and gives -1.
int run(Operation op, const SsfApi &api, const Options &o) {
  switch (op) {
    case Operation::kVersion:
      return get_version(api);
    case Operation::kProperty:
      return query_properties(api, o.property, o.prop_param);
    case Operation::kSign:
      return sign(api, o);
    case Operation::kAddSign:
      return addsign(api, o);
    case Operation::kVerify:
      return verify(api, o);
    case Operation::kEncrypt:
      return envelope(api, o);
    case Operation::kDecrypt:
      return develope(api, o);
    case Operation::kDigest:
      return digest(api, o);
    case Operation::kEnhSigns:
      return enhance_signatures(api, o);
    case Operation::kEncode:
      return encode(api, o);
    case Operation::kDecode:
      return decode(api, o);
    case Operation::kNone:
      break;
  }
  return -1;
}

// Asks the provider to set an option through its property query, ahead of any operation.
void set_container_cert(const SsfApi &api) {
  static constexpr char kProperty[] = "SET";
  static constexpr char kArgument[] = "USE_CONTAINER_CERT=YES";
  std::fputs("Setting USE_CONTAINER_CERT option... ", stderr);
  unsigned char *answer = nullptr;
  int32_t answer_length = 0;
  // Lengths are passed explicitly; sizeof minus one leaves out the terminating NUL of each text. A
  // failing call is only reported here and does not stop main.
  const int rc = api.pf_SsfQueryProperties(kProperty, sizeof kProperty - 1, kArgument,
                                           sizeof kArgument - 1, &answer, &answer_length);
  if (rc != 0) {
    std::fprintf(stderr, "Failed ( rc = %d )\n", rc);
  } else {
    std::fputs("OK\n", stderr);
  }
  // The answer buffer comes from the provider and is released through the provider's own release
  // entry, whether or not the call succeeded.
  if (answer != nullptr) api.pf_SsfDELSsfOctetstring(&answer, &answer_length);
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  Operation op = Operation::kNone;
  // With no arguments at all there is nothing to run, so the usage is shown at once.
  if (argc < 2 || !parse(argc, argv, o, op)) return usage_failure();
  if (op == Operation::kNone) {
    std::fputs("signprobe: an operation is required\n", stderr);
    return usage_failure();
  }
  if (o.library == nullptr) {
    std::fprintf(stderr, "signprobe: -library is required for %s\n", operation_option(op));
    return usage_failure();
  }
  // Set after parsing, so a given -format always wins over PKCS7.
  if (o.format == nullptr) o.format = "PKCS7";

  // RTLD_NOW resolves all of the library's symbols at load time, so an unresolved dependency fails
  // here rather than in the middle of an operation.
  void *library = mdlopen(o.library, RTLD_NOW);
  if (library == nullptr) {
    const char *reason = mdlerror();
    std::fprintf(stderr, "mdlopen( '%s' ) failed, reason: '%s'\n", o.library,
                 reason != nullptr ? reason : "");
    std::fputs("FAILED\n", stderr);
    return -1;
  }

  // LoadFunctions either binds every entry point or fails, so run is reached only with a fully
  // bound api.
  SsfApi api;
  if (LoadFunctions(library, api) != 0) {
    std::fputs("LoadFunctions() failed\n", stderr);
    mdlclose(library);
    std::fputs("FAILED\n", stderr);
    return -1;
  }

  // Applied right after binding, ahead of both the required-option check and the operation.
  if (o.use_container_cert) set_container_cert(api);

  // Required options are checked only once the provider is loaded, so a bad library path is
  // reported before a missing option.
  if (const char *missing = missing_required(op, o)) {
    std::fprintf(stderr, "signprobe: %s is required for %s\n", missing, operation_option(op));
    print_usage();
    // Every exit after a successful open closes the library first.
    mdlclose(library);
    std::fputs("FAILED\n", stderr);
    return -1;
  }

  // The library is closed only after the driver has returned, and each driver releases its
  // provider outputs before returning.
  const int rc = run(op, api, o);
  mdlclose(library);
  // SUCCESS goes to standard output, FAILED to standard error.
  if (rc == 0) {
    std::fputs("SUCCESS\n", stdout);
  } else {
    std::fputs("FAILED\n", stderr);
  }
  // The exit status keeps the low 8 bits of the code; a failure whose low 8 bits are all zero
  // must not reach the shell as success.
  if (rc != 0 && (rc & 0xff) == 0) return -1;
  // For example, rc 256 would reach the shell as status 0, so it became -1 above; rc 3 is returned
  // as it is.
  return rc;
}
