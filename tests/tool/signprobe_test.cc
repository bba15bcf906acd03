// signprobe run as a subprocess against the stand-in provider: command-line handling, what each
// operation passes to the provider, the files it writes, what it prints, its exit status, and that
// every provider output is released through the provider before the library is closed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;
using Files = std::vector<std::pair<std::string, std::string>>;

// The complete usage text signprobe writes to standard error on a command-line error. Cases
// compare standard error as whole text, so any change to the program's usage must be copied here,
// down to the trailing blank line.
const std::string kUsage =
    "Usage:\n"
    "\n"
    "signprobe -library <SSF-library> -sign -id <signer-id> -profile <profile-file> -password "
    "<profile-password> -in_file <input-file> -out_file <signed-data-file> [ -format "
    "<signature-format> ] [ -inc_certs ] [ -detached ]\n"
    "\n"
    "signprobe -library <SSF-library> -verify -pab <certificate-directory> -password "
    "<pab-password> -in_file <signed-file> -out_file <output-data-file> [ -format "
    "<signature-format> ] [ -inc_certs ] [ -content_file <input-file> ]\n"
    "\n"
    "signprobe -library <SSF-library> -addsign -id <signer-id> -profile <profile-file> "
    "-password <profile-password> -in_file <signed-file> -out_file <signed-data-file> [ -format "
    "<signature-format> ] [ -inc_certs ] [ -content_file <input-file> ]\n"
    "\n"
    "signprobe -library <SSF-library> -enh_signs -pab <certificate-directory> -in_file "
    "<signed-file> -out_file <enhanced-data-file> [ -content_file <input-file> ]\n"
    "\n"
    "signprobe -library <SSF-library> -encrypt -id <recipient-id> -pab <certificate-directory> "
    "-password <pab-password> -in_file <input-file> -out_file <enveloped-data-file> [ -format "
    "<format> ]\n"
    "\n"
    "signprobe -library <SSF-library> -decrypt -id <recipient-id> -profile <profile-file> "
    "-password <profile-password> -in_file <enveloped-file> -out_file <output-data-file> [ "
    "-format <format> ]\n"
    "\n"
    "signprobe -library <SSF-library> -digest -in_file <input-file> -out_file "
    "<digested-data-file> [ -format <format> ] [ -hash_alg <hash-algorithm> ] [ -detached ]\n"
    "\n"
    "signprobe -library <SSF-library> -encode -in_file <input-file> -out_file <encoded-file> [ "
    "-format <format> ]\n"
    "\n"
    "signprobe -library <SSF-library> -decode -in_file <encoded-file> -out_file "
    "<output-data-file> [ -format <format> ]\n"
    "\n"
    "signprobe -library <SSF-library> -version\n"
    "\n"
    "signprobe -library <SSF-library> -property <property-name> [ -prop_param <argument> ]\n"
    "\n"
    "Supported formats: PKCS7, CADES_BES, CADES_XLT1\n"
    "\n";
// Every rejected command line ends with the usage followed by FAILED.
const std::string kUsageFailed = kUsage + "FAILED\n";
// The last line the stub logs, when signprobe closes the library with dlclose. The three zero
// counts mean no buffer, record or element handed out by the provider is still held, which is how
// the cases check that every output was released first.
const std::string kUnload = "unload via=dlclose buffers=0 records=0 elements=0";
// Logged each time signprobe frees an octet string through the provider. Cases expect one such
// line per string signprobe received, so a missing or extra release changes the log.
const std::string kDel = "SsfDELSsfOctetstring ok";

// The record the signing cases create, as the stub logs it, and as signprobe prints it.
const std::string kRecMe = R"({id="me"/2 res=null/0 prof="p.p12"/5 pw="secret"/6 u=28})";
// The stub logs each string field as its quoted value and its length, or null/0 when absent: "rcp"
// is 3 bytes and "pw" is 2. u=28 is the record's starting result, which signprobe prints as
// "Initial value on input (28)". This record comes from -encrypt, which takes no profile.
const std::string kRecRcp = R"({id="rcp"/3 res=null/0 prof=null/0 pw="pw"/2 u=28})";
// Each printed record is a tab-indented ID, the result text with its code, and the profile, closed
// by a blank line.
const std::string kBlockMe =
    "\tID: me\n\tResult: Initial value on input (28)\n\tProfile: p.p12\n\n";

// The two result records the stub hands back from verification and enhancement.
std::string results(const std::string &header) {
  // header is the operation's result line, such as "Operation ok (0)". The stub returns two
  // records: Alice is valid, and Bob is invalid with code 27, with his unknown fields printed as
  // <Unknown>. The final "\n" closes the list; cases append SUCCESS on success and nothing on
  // failure.
  return "Result:\n" + header + ":\n" +
         "\tID: CN=Alice\n\tResult: Signature is valid (0)\n\tProfile: SigningTime= Mon\n"
         "\t\tserialNumber=01 02\n\n"
         "\tID: CN=Bob\n\tResult: Signature is invalid (27)\n\tProfile: <Unknown>\n"
         "\t\tserialNumber=<Unknown>\n\n"
         "\n";
}

// The identity options shared by -sign, -addsign and -decrypt; they produce the record kRecMe.
const std::vector<std::string> kSignArgs = {"-id",   "me",        "-profile",
                                            "p.p12", "-password", "secret"};

// a is taken by value so each call yields a new vector, letting argument lists be built from fixed
// pieces; cat({"-library", "$LIB"}, {"-version"}) gives three words.
std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One table row: a whole signprobe run, compared on exit status, both output streams, the stub's
// call log and the files left behind.
struct Case {
  std::string name;
  std::vector<std::string> args;  // after the program name; $LIB, $NOMSG, $NULLSYM, $D expand
  Env env;
  Files files;  // created in $D before the run
  // The exit status as the parent sees it, which is only the low 8 bits of the program's code.
  int status;
  std::string out;  // "{*}" matches any text
  // Matched like out, "{*}" included, after the same expansion.
  std::string err;
  std::vector<std::string> log;  // lines the stub logged, in order; empty: the stub never loaded
  std::vector<std::pair<std::string, std::optional<std::string>>> outputs;  // nullopt: absent
};

// gtest uses this overload when it prints a parameter, so failure messages show the case name
// rather than the structure's bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Replaces every occurrence of each variable with its value. $D becomes the scratch directory, so
// "$D/in" with the directory /tmp/signprobe-ab12cd becomes /tmp/signprobe-ab12cd/in. The other
// three values are build definitions naming the stub libraries.
std::string expand(std::string s, const std::string &dir) {
  const std::pair<std::string, std::string> vars[] = {{"$LIB", STUB_PROVIDER},
                                                      {"$NOMSG", STUB_PROVIDER_NOMSG},
                                                      {"$NULLSYM", STUB_PROVIDER_NULLSYM},
                                                      {"$D", dir}};
  for (const auto &[name, value] : vars) {
    // The search resumes just past the inserted value, so a value that contains the variable's own
    // name is not expanded again.
    for (size_t at = s.find(name); at != std::string::npos; at = s.find(name, at + value.size())) {
      s.replace(at, name.size(), value);
    }
  }
  return s;
}

// Whole-text match where "{*}" stands for any run of characters.
bool matches(const std::string &pattern, const std::string &text) {
  // Splits the pattern at each {*}. The part before the first {*} must start the text, middle
  // parts are found left to right at their earliest position after the text already matched, and
  // the last part must end the text. For "a{*}b" against "axxb": the prefix "a" matches and t
  // becomes 1; the last piece "b" is a suffix and 4 >= 1 + 1, so the text matches.
  const std::string star = "{*}";
  size_t p = 0, t = 0;
  const size_t first = pattern.find(star);
  // Without any {*}, the pattern must equal the text exactly.
  if (first == std::string::npos) return pattern == text;
  if (text.compare(0, first, pattern, 0, first) != 0) return false;
  p = first + star.size();
  t = first;
  while (true) {
    const size_t next = pattern.find(star, p);
    const std::string piece = pattern.substr(p, next == std::string::npos ? next : next - p);
    if (next == std::string::npos) {
      // The length test keeps the last piece from overlapping text already consumed. For "ab{*}b"
      // against "ab", t is 2 and 3 characters are needed, so the match fails even though "ab" ends
      // with "b".
      return text.size() >= t + piece.size() &&
             text.compare(text.size() - piece.size(), piece.size(), piece) == 0;
    }
    // Taking the earliest occurrence leaves the most text for the later pieces.
    const size_t at = text.find(piece, t);
    if (at == std::string::npos) return false;
    t = at + piece.size();
    p = next + star.size();
  }
}

// Splits at newlines without keeping them. A final newline adds no empty line, and empty text
// gives no lines, which is what the log of a run that never loaded the stub reads as.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Builds the table. In the stub's log, each call is named with its arguments in value/length form.
// Each stub output is its operation's name prefixed to its input, so a file holding
// "SsfSign:SsfEncode:doc" shows that the document was encoded and the encoded bytes were signed.
std::vector<Case> cases() {
  // $LIB expands to the stub provider, which logs to the file named by SSF_STUB_LOG.
  const std::vector<std::string> lib = {"-library", "$LIB"};
  // Input and output both live in the scratch directory, so the test can check whether the output
  // file is there.
  const std::vector<std::string> io = {"-in_file", "$D/in", "-out_file", "$D/out"};
  // Content of the input file; the stub echoes it into its outputs.
  const Files doc = {{"in", "doc"}};
  // Input content for the operations that read an existing signed file.
  const Files sig = {{"in", "sig"}};
  // The log line for signprobe encoding the input before an operation. PKCS7 is the default
  // format, and /5 and /3 are the lengths of "PKCS7" and "doc".
  const std::string encode_doc = R"(SsfEncode format="PKCS7"/5 in="doc"/3)";
  const std::string new_me =
      R"(SsfNEWSigRcpSsfInfo id="me"/2 res=null/0 prof="p.p12"/5 pw="secret"/6 u=28)";
  // Logged when the record is inserted into the signer or recipient list; it carries the fields
  // the record was created with.
  const std::string ins_me = "SsfINSSigRcpSsfInfo record=" + kRecMe;
  // Signing is passed the encoded input, 13 bytes for "SsfEncode:doc", and a one-record list. The
  // hash sent is GOST-R-34.11-94, 15 bytes, even when -hash_alg names another, as
  // SignAlwaysPassesGostHash shows.
  const std::string sign_plain =
      R"(SsfSign format="PKCS7"/5 hash="GOST-R-34.11-94"/15 inc=0 det=0 in="SsfEncode:doc"/13 list=[)" +
      kRecMe + "]";
  // Without -content_file the content is null, and use=0 appears when -inc_certs is absent;
  // VerifyWithContent passes both and logs use=1 with the encoded content.
  const std::string verify_plain =
      R"(SsfVerify format="PKCS7"/5 use=0 signed="sig"/3 content=null/0 pab="pabdir"/6 pw="pw"/2)";
  // After verification signprobe decodes what the provider returned, so a verified file ends up as
  // "SsfDecode:SsfVerify:sig".
  const std::string decode_verified = R"(SsfDecode format="PKCS7"/5 in="SsfVerify:sig"/13)";
  // The options -verify requires besides input and output.
  const std::vector<std::string> verify_args = {"-verify", "-pab", "pabdir", "-password", "pw"};
  // Enhancement needs only the certificate directory besides input and output; it takes no
  // password.
  const std::vector<std::string> enh_args = {"-enh_signs", "-pab", "pabdir"};
  // Unlike verification, enhancement is given -content_file as it is, without encoding it first,
  // as EnhanceWithContentAsIs shows.
  const std::string enhance_plain =
      R"(SsfEnhanceSignatures pab="pabdir"/6 signed="sig"/3 content=null/0)";

  // The expected statuses follow the provider's return code cut to its low byte where that byte is
  // nonzero: -3 becomes 253, while 512, whose low byte is 0, gives 255, so a failure never reads
  // as success. Command-line and file errors give 255. Cases that fail before the library loads
  // expect an empty log, and cases that fail later still expect kUnload last.
  return {
      // Command line.
      {"NoArguments", {}, {}, {}, 255, "", kUsageFailed, {}, {}},
      {"LibraryWithoutValue", {"-library"}, {}, {}, 255, "", kUsageFailed, {}, {}},
      {"ValueOptionLast", cat(lib, {"-encode", "-in_file"}), {}, {}, 255, "", kUsageFailed, {}, {}},
      {"UnknownOption",
       cat(lib, {"-version", "-bogus"}),
       {},
       {},
       255,
       "",
       "Unrecognized parameter: '-bogus'\n" + kUsageFailed,
       {},
       {}},
      {"OptionsAreCaseSensitive",
       cat(lib, {"-Version"}),
       {},
       {},
       255,
       "",
       "Unrecognized parameter: '-Version'\n" + kUsageFailed,
       {},
       {}},
      {"NoOperation",
       cat(lib, {"-format", "PKCS7"}),
       {},
       {},
       255,
       "",
       "signprobe: an operation is required\n" + kUsageFailed,
       {},
       {}},
      {"NoLibrary",
       {"-version"},
       {},
       {},
       255,
       "",
       "signprobe: -library is required for -version\n" + kUsageFailed,
       {},
       {}},
      {"ValueOptionTakesNextWord",
       cat(lib, {"-encode", "-in_file", "-out_file", "-out_file", "$D/out"}),
       {},
       {},
       255,
       "\nLoadFile(): failed to stat( '-out_file' )\n",
       "FAILED\n",
       {kUnload},
       {{"out", std::nullopt}}},
      {"LaterValueWins",
       cat(cat(lib, {"-encode", "-format", "CADES_BES", "-format", "BASE64"}), io),
       {},
       doc,
       0,
       "SUCCESS\n",
       "",
       {R"(SsfEncode format="BASE64"/6 in="doc"/3)", kDel, kUnload},
       {{"out", "SsfEncode:doc"}}},
      {"LaterOperationWins",
       cat(cat(cat(lib, {"-sign"}), verify_args), io),
       {},
       sig,
       0,
       results("Operation ok (0)") + "SUCCESS\n",
       "",
       {verify_plain, decode_verified, kDel, kDel, "SsfDELSigRcpSsfInfoList", kUnload},
       {{"out", "SsfDecode:SsfVerify:sig"}}},

      // Loading and binding.
      {"LibraryNotLoadable",
       {"-library", "$D/missing.so", "-version"},
       {},
       {},
       255,
       "",
       "mdlopen( '$D/missing.so' ) failed, reason: '$D/missing.so: {*}No such file or directory'\n"
       "FAILED\n",
       {},
       {}},
      {"ProviderWithoutSignerMessage",
       {"-library", "$NOMSG", "-version"},
       {},
       {},
       255,
       "",
       "Function 'GetSignerErrorMessage' not found, reason: '$NOMSG: undefined symbol: "
       "GetSignerErrorMessage'\nLoadFunctions() failed\nFAILED\n",
       {kUnload},
       {}},
      {"NullSymbolWithoutLoaderText",
       {"-library", "$NULLSYM", "-version"},
       {},
       {},
       255,
       "",
       "Function 'GetSignerErrorMessage' not found, reason: ''\nLoadFunctions() failed\nFAILED\n",
       {kUnload},
       {}},
      {"ContainerCertRefused",
       cat(lib, {"-use_container_cert", "-version"}),
       {},
       {},
       0,
       "Stub SSF provider\nRevision: stub\nSUCCESS\n",
       "Setting USE_CONTAINER_CERT option... Failed ( rc = 3 )\n",
       {R"(SsfQueryProperties prop="SET"/3 arg="USE_CONTAINER_CERT=YES"/22)", "SsfVersion", kDel,
        kUnload},
       {}},
      {"ContainerCertAccepted",
       cat(lib, {"-use_container_cert", "-version"}),
       {{"SSF_STUB_RC", "SET=0"}},
       {},
       0,
       "Stub SSF provider\nRevision: stub\nSUCCESS\n",
       "Setting USE_CONTAINER_CERT option... OK\n",
       {R"(SsfQueryProperties prop="SET"/3 arg="USE_CONTAINER_CERT=YES"/22)", kDel, "SsfVersion",
        kDel, kUnload},
       {}},
      {"ContainerCertBeforeRequiredCheck",
       cat(lib, {"-use_container_cert", "-sign"}),
       {},
       {},
       255,
       "",
       "Setting USE_CONTAINER_CERT option... Failed ( rc = 3 )\nsignprobe: -id is required for "
       "-sign\n" +
           kUsageFailed,
       {R"(SsfQueryProperties prop="SET"/3 arg="USE_CONTAINER_CERT=YES"/22)", kUnload},
       {}},
      {"SeveralMissingNamesTheFirstInOrder",
       cat(lib, {"-sign", "-out_file", "$D/out", "-id", "me"}),
       {},
       {},
       255,
       "",
       "signprobe: -profile is required for -sign\n" + kUsageFailed,
       {kUnload},
       {{"out", std::nullopt}}},

      // Version and properties.
      {"VersionFails",
       cat(lib, {"-version"}),
       {{"SSF_STUB_RC", "SsfVersion=13"}},
       {},
       13,
       "",
       "SsfVersion() returned 13\nFAILED\n",
       {"SsfVersion", kUnload},
       {}},
      {"CodeWithZeroLowByteStillFails",
       cat(lib, {"-version"}),
       {{"SSF_STUB_RC", "SsfVersion=512"}},
       {},
       255,
       "",
       "SsfVersion() returned 512\nFAILED\n",
       {"SsfVersion", kUnload},
       {}},
      {"Property",
       cat(lib, {"-property", "FORMATS"}),
       {},
       {},
       0,
       "property:FORMATS\nSUCCESS\n",
       "",
       {R"(SsfQueryProperties prop="FORMATS"/7 arg=null/0)", kDel, kUnload},
       {}},
      {"PropertyWithArgument",
       cat(lib, {"-prop_param", "x=1", "-property", "SSF_POPUPS"}),
       {},
       {},
       0,
       "property:SSF_POPUPS\nSUCCESS\n",
       "",
       {R"(SsfQueryProperties prop="SSF_POPUPS"/10 arg="x=1"/3)", kDel, kUnload},
       {}},
      {"PropertyFails",
       cat(lib, {"-property", "NOPE"}),
       {{"SSF_STUB_RC", "SsfQueryProperties=3"}},
       {},
       3,
       "",
       "SsfQueryProperties() returned 3 (Input data length zero)\nFAILED\n",
       {R"(SsfQueryProperties prop="NOPE"/4 arg=null/0)", kUnload},
       {}},

      // Encode, decode, digest.
      {"Encode",
       cat(cat(lib, {"-encode"}), io),
       {},
       doc,
       0,
       "SUCCESS\n",
       "",
       {encode_doc, kDel, kUnload},
       {{"out", "SsfEncode:doc"}}},
      {"EncodeEmptyFile",
       cat(cat(lib, {"-encode"}), io),
       {},
       {{"in", ""}},
       0,
       "SUCCESS\n",
       "",
       {R"(SsfEncode format="PKCS7"/5 in=""/0)", kDel, kUnload},
       {{"out", "SsfEncode:"}}},
      {"EncodeFails",
       cat(cat(lib, {"-encode"}), io),
       {{"SSF_STUB_RC", "SsfEncode=2"}},
       doc,
       2,
       "",
       "SsfEncode() failed\nFAILED\n",
       {encode_doc, kUnload},
       {{"out", std::nullopt}}},
      {"EncodeUnreadableInput",
       cat(lib, {"-encode", "-in_file", "$D", "-out_file", "$D/out"}),
       {},
       {},
       255,
       "\nLoadFile(): failed to fread() file '$D'\n",
       "FAILED\n",
       {kUnload},
       {{"out", std::nullopt}}},
      {"EncodeUnwritableOutput",
       cat(lib, {"-encode", "-in_file", "$D/in", "-out_file", "$D/no/out"}),
       {},
       doc,
       255,
       "\nSaveFile() : failed to open file '$D/no/out' for writing\n",
       "FAILED\n",
       {encode_doc, kDel, kUnload},
       {}},
      {"Decode",
       cat(cat(lib, {"-decode", "-format", "BASE64"}), io),
       {},
       doc,
       0,
       "SUCCESS\n",
       "",
       {R"(SsfDecode format="BASE64"/6 in="doc"/3)", kDel, kUnload},
       {{"out", "SsfDecode:doc"}}},
      {"DecodeFails",
       cat(cat(lib, {"-decode"}), io),
       {{"SSF_STUB_RC", "SsfDecode=12"}},
       doc,
       12,
       "",
       "SsfDecode() failed\nFAILED\n",
       {R"(SsfDecode format="PKCS7"/5 in="doc"/3)", kUnload},
       {{"out", std::nullopt}}},
      {"DigestDefaults",
       cat(cat(lib, {"-digest"}), io),
       {},
       doc,
       0,
       "SUCCESS\n",
       "",
       {encode_doc,
        R"(SsfDigest format="PKCS7"/5 det=0 in="SsfEncode:doc"/13 hash="GOST-R-34.11-94"/15)", kDel,
        kDel, kUnload},
       {{"out", "SsfDigest:SsfEncode:doc"}}},
      {"DigestOptions",
       cat(cat(lib, {"-digest", "-detached", "-format", "CADES_BES", "-hash_alg",
                     "GOST-R-34.11-12-256"}),
           io),
       {},
       doc,
       0,
       "SUCCESS\n",
       "",
       {R"(SsfEncode format="CADES_BES"/9 in="doc"/3)",
        R"(SsfDigest format="CADES_BES"/9 det=1 in="SsfEncode:doc"/13 hash="GOST-R-34.11-12-256"/19)",
        kDel, kDel, kUnload},
       {{"out", "SsfDigest:SsfEncode:doc"}}},
      {"DigestFails",
       cat(cat(lib, {"-digest"}), io),
       {{"SSF_STUB_RC", "SsfDigest=10"}},
       doc,
       10,
       "",
       "SsfDigest() failed\nFAILED\n",
       {encode_doc,
        R"(SsfDigest format="PKCS7"/5 det=0 in="SsfEncode:doc"/13 hash="GOST-R-34.11-94"/15)", kDel,
        kUnload},
       {{"out", std::nullopt}}},

      // Signing.
      {"Sign",
       cat(cat(cat(lib, {"-sign"}), kSignArgs), io),
       {},
       doc,
       0,
       "Result:\nOperation ok (0):\n" + kBlockMe + "\nSUCCESS\n",
       "",
       {new_me, ins_me, encode_doc, sign_plain, kDel, kDel, "SsfDELSigRcpSsfInfoList", kUnload},
       {{"out", "SsfSign:SsfEncode:doc"}}},
      {"SignAlwaysPassesGostHash",
       cat(cat(cat(lib, {"-sign", "-inc_certs", "-detached", "-hash_alg", "MD5", "-format",
                         "CADES_BES"}),
               kSignArgs),
           io),
       {},
       doc,
       0,
       "Result:\nOperation ok (0):\n" + kBlockMe + "\nSUCCESS\n",
       "",
       {new_me, ins_me, R"(SsfEncode format="CADES_BES"/9 in="doc"/3)",
        R"(SsfSign format="CADES_BES"/9 hash="GOST-R-34.11-94"/15 inc=1 det=1 in="SsfEncode:doc"/13 list=[)" +
            kRecMe + "]",
        kDel, kDel, "SsfDELSigRcpSsfInfoList", kUnload},
       {{"out", "SsfSign:SsfEncode:doc"}}},
      {"SignerErrors",
       cat(cat(cat(lib, {"-sign"}), kSignArgs), io),
       {{"SSF_STUB_RC", "SsfSign=5"}, {"SSF_STUB_URESULT", "25"}},
       doc,
       5,
       "Result:\nThere are signer errors (5):\n\tID: me\n\tResult: Invalid password (25)\n"
       "\tProfile: p.p12\n\n\n",
       "SsfSign() failed\nFAILED\n",
       {new_me, ins_me, encode_doc, sign_plain, kDel, "SsfDELSigRcpSsfInfoList", kUnload},
       {{"out", std::nullopt}}},
      {"SignMissingInput",
       cat(cat(cat(lib, {"-sign"}), kSignArgs), io),
       {},
       {},
       255,
       "\nLoadFile(): failed to stat( '$D/in' )\nResult:\n<Unknown error code> (-1):\n\n",
       "FAILED\n",
       {kUnload},
       {{"out", std::nullopt}}},
      {"SignRecordRefused",
       cat(cat(cat(lib, {"-sign"}), kSignArgs), io),
       {{"SSF_STUB_RC", "SsfNEWSigRcpSsfInfo=51"}},
       doc,
       51,
       "Result:\n<Unknown error code> (51):\n\n",
       "SsfNEWSigRcpSsfInfo() failed\nFAILED\n",
       {new_me, kUnload},
       {{"out", std::nullopt}}},
      {"SignListRefused",
       cat(cat(cat(lib, {"-sign"}), kSignArgs), io),
       {{"SSF_STUB_RC", "SsfINSSigRcpSsfInfo=51"}},
       doc,
       51,
       "Result:\n<Unknown error code> (51):\n\n",
       "SsfINSSigRcpSsfInfo() failed\nFAILED\n",
       {new_me, ins_me, "SsfDELSigRcpSsfInfo", kUnload},
       {{"out", std::nullopt}}},
      {"SignUnwritableOutput",
       cat(cat(cat(lib, {"-sign"}), kSignArgs), {"-in_file", "$D/in", "-out_file", "$D/no/out"}),
       {},
       doc,
       255,
       "\nSaveFile() : failed to open file '$D/no/out' for writing\nResult:\n<Unknown error code> "
       "(-1):\n" +
           kBlockMe + "\n",
       "FAILED\n",
       {new_me, ins_me, encode_doc, sign_plain, kDel, kDel, "SsfDELSigRcpSsfInfoList", kUnload},
       {}},
      {"AddSignWithContent",
       cat(cat(cat(lib, {"-addsign", "-content_file", "$D/content"}), kSignArgs), io),
       {},
       {{"in", "sig"}, {"content", "doc"}},
       0,
       "Result:\nOperation ok (0):\n" + kBlockMe + "\n\nSUCCESS\n",
       "",
       {encode_doc, new_me,
        R"(SsfAddSign format="PKCS7"/5 hash="GOST-R-34.11-94"/15 inc=0 signed="sig"/3 content="SsfEncode:doc"/13 signer=)" +
            kRecMe,
        kDel, kDel, "SsfDELSigRcpSsfInfo", kUnload},
       {{"out", "SsfAddSign:sig"}}},
      {"AddSignWithoutContent",
       cat(cat(cat(lib, {"-addsign", "-inc_certs", "-hash_alg", "SHA1"}), kSignArgs), io),
       {},
       sig,
       0,
       "Result:\nOperation ok (0):\n" + kBlockMe + "\n\nSUCCESS\n",
       "",
       {new_me,
        R"(SsfAddSign format="PKCS7"/5 hash="GOST-R-34.11-94"/15 inc=1 signed="sig"/3 content=null/0 signer=)" +
            kRecMe,
        kDel, "SsfDELSigRcpSsfInfo", kUnload},
       {{"out", "SsfAddSign:sig"}}},
      {"AddSignMissingInput",
       cat(cat(cat(lib, {"-addsign"}), kSignArgs), io),
       {},
       {},
       255,
       "\nLoadFile(): failed to stat( '$D/in' )\nResult:\n<Unknown error code> (-1):\n"
       "<No signer/recipient list generated>\n\n",
       "FAILED\n",
       {kUnload},
       {}},
      {"AddSignFails",
       cat(cat(cat(lib, {"-addsign"}), kSignArgs), io),
       {{"SSF_STUB_RC", "SsfAddSign=5"}, {"SSF_STUB_URESULT", "22"}},
       sig,
       5,
       "Result:\nThere are signer errors (5):\n\tID: me\n\tResult: Unknown signer (22)\n"
       "\tProfile: p.p12\n\n\n\n",
       "SsfAddSign() failed\nFAILED\n",
       {new_me,
        R"(SsfAddSign format="PKCS7"/5 hash="GOST-R-34.11-94"/15 inc=0 signed="sig"/3 content=null/0 signer=)" +
            kRecMe,
        "SsfDELSigRcpSsfInfo", kUnload},
       {{"out", std::nullopt}}},

      // Verification.
      {"Verify",
       cat(cat(lib, verify_args), io),
       {},
       sig,
       0,
       results("Operation ok (0)") + "SUCCESS\n",
       "",
       {verify_plain, decode_verified, kDel, kDel, "SsfDELSigRcpSsfInfoList", kUnload},
       {{"out", "SsfDecode:SsfVerify:sig"}}},
      {"VerifyWithContent",
       cat(cat(cat(lib, verify_args), {"-inc_certs", "-content_file", "$D/content"}), io),
       {},
       {{"in", "sig"}, {"content", "doc"}},
       0,
       results("Operation ok (0)") + "SUCCESS\n",
       "",
       {encode_doc,
        R"(SsfVerify format="PKCS7"/5 use=1 signed="sig"/3 content="SsfEncode:doc"/13 pab="pabdir"/6 pw="pw"/2)",
        decode_verified, kDel, kDel, "SsfDELSigRcpSsfInfoList", kDel, kUnload},
       {{"out", "SsfDecode:SsfVerify:sig"}}},
      {"VerifySignerErrors",
       cat(cat(lib, verify_args), io),
       {{"SSF_STUB_RC", "SsfVerify=5"}},
       sig,
       5,
       results("There are signer errors (5)"),
       "SsfVerify() failed\nFAILED\n",
       {verify_plain, kDel, "SsfDELSigRcpSsfInfoList", kUnload},
       {{"out", std::nullopt}}},
      {"VerifyNegativeCodePrintsNoList",
       cat(cat(lib, verify_args), io),
       {{"SSF_STUB_RC", "SsfVerify=-3"}},
       sig,
       253,
       "",
       "SsfVerify() failed\nFAILED\n",
       {verify_plain, kDel, "SsfDELSigRcpSsfInfoList", kUnload},
       {{"out", std::nullopt}}},
      {"VerifyDecodeFails",
       cat(cat(lib, verify_args), io),
       {{"SSF_STUB_RC", "SsfDecode=12"}},
       sig,
       12,
       results("Operation ok (0)"),
       "SsfDecode() failed\nFAILED\n",
       {verify_plain, decode_verified, kDel, "SsfDELSigRcpSsfInfoList", kUnload},
       {{"out", std::nullopt}}},
      {"VerifyMissingContent",
       cat(cat(cat(lib, verify_args), {"-content_file", "$D/none"}), io),
       {},
       sig,
       255,
       "\nLoadFile(): failed to stat( '$D/none' )\n",
       "FAILED\n",
       {kUnload},
       {}},

      // Enveloping and opening.
      {"Encrypt",
       cat(cat(lib, {"-encrypt", "-id", "rcp", "-pab", "pabdir", "-password", "pw"}), io),
       {},
       doc,
       0,
       "Result:\nOperation ok (0):\n\tID: rcp\n\tResult: Initial value on input (28)\n"
       "\tProfile: \n\n\nSUCCESS\n",
       "",
       {encode_doc, R"(SsfNEWSigRcpSsfInfo id="rcp"/3 res=null/0 prof=null/0 pw="pw"/2 u=28)",
        "SsfINSSigRcpSsfInfo record=" + kRecRcp,
        R"(SsfEnvelope format="PKCS7"/5 cipher="GOST-28147-89"/13 in="SsfEncode:doc"/13 pab="pabdir"/6 pw="pw"/2 list=[)" +
            kRecRcp + "]",
        kDel, "SsfDELSigRcpSsfInfoList", kDel, kUnload},
       {{"out", "SsfEnvelope:SsfEncode:doc"}}},
      {"EncryptRecipientErrors",
       cat(cat(lib, {"-encrypt", "-id", "rcp", "-pab", "pabdir", "-password", "pw"}), io),
       {{"SSF_STUB_RC", "SsfEnvelope=9"}, {"SSF_STUB_URESULT", "26"}},
       doc,
       9,
       "Result:\nThere are recipient errors (9):\n\tID: rcp\n\tResult: <Unknown error code> (26)\n"
       "\tProfile: \n\n\n",
       "SsfEnvelope() failed\nFAILED\n",
       {encode_doc, R"(SsfNEWSigRcpSsfInfo id="rcp"/3 res=null/0 prof=null/0 pw="pw"/2 u=28)",
        "SsfINSSigRcpSsfInfo record=" + kRecRcp,
        R"(SsfEnvelope format="PKCS7"/5 cipher="GOST-28147-89"/13 in="SsfEncode:doc"/13 pab="pabdir"/6 pw="pw"/2 list=[)" +
            kRecRcp + "]",
        "SsfDELSigRcpSsfInfoList", kDel, kUnload},
       {{"out", std::nullopt}}},
      {"Decrypt",
       cat(cat(cat(lib, {"-decrypt"}), kSignArgs), io),
       {},
       {{"in", "env"}},
       0,
       "Result:\nOperation ok (0):\n" + kBlockMe + "\n\nSUCCESS\n",
       "",
       {new_me, R"(SsfDevelope format="PKCS7"/5 in="env"/3 recipient=)" + kRecMe,
        R"(SsfDecode format="PKCS7"/5 in="SsfDevelope:env"/15)", kDel, kDel, "SsfDELSigRcpSsfInfo",
        kUnload},
       {{"out", "SsfDecode:SsfDevelope:env"}}},
      {"DecryptFails",
       cat(cat(cat(lib, {"-decrypt"}), kSignArgs), io),
       {{"SSF_STUB_RC", "SsfDevelope=9"}, {"SSF_STUB_URESULT", "25"}},
       {{"in", "env"}},
       9,
       "Result:\nThere are recipient errors (9):\n\tID: me\n\tResult: Invalid password (25)\n"
       "\tProfile: p.p12\n\n\n\n",
       "SsfDevelope() failed\nFAILED\n",
       {new_me, R"(SsfDevelope format="PKCS7"/5 in="env"/3 recipient=)" + kRecMe,
        "SsfDELSigRcpSsfInfo", kUnload},
       {{"out", std::nullopt}}},

      // Enhancement.
      {"EnhanceWithoutContent",
       cat(cat(lib, enh_args), io),
       {},
       sig,
       0,
       results("Operation ok (0)") + "SUCCESS\n",
       "",
       {enhance_plain, kDel, "SsfDELSigRcpSsfInfoList", kUnload},
       {{"out", "SsfEnhanceSignatures:sig"}}},
      {"EnhanceWithContentAsIs",
       cat(cat(cat(lib, enh_args), {"-content_file", "$D/content"}), io),
       {},
       {{"in", "sig"}, {"content", "doc"}},
       0,
       results("Operation ok (0)") + "SUCCESS\n",
       "",
       {R"(SsfEnhanceSignatures pab="pabdir"/6 signed="sig"/3 content="doc"/3)", kDel,
        "SsfDELSigRcpSsfInfoList", kUnload},
       {{"out", "SsfEnhanceSignatures:sig"}}},
      {"EnhanceFails",
       cat(cat(lib, enh_args), io),
       {{"SSF_STUB_RC", "SsfEnhanceSignatures=7"}},
       sig,
       7,
       results("Private Address Book not found (7)"),
       "SsfEnhanceSignatures() failed, return code = 7 (Private Address Book not found)\nFAILED\n",
       {enhance_plain, "SsfDELSigRcpSsfInfoList", kUnload},
       {{"out", std::nullopt}}},

      // Record blocks.
      {"RecordBlockWithoutNulAndEmptyFields",
       cat(cat(lib, enh_args), io),
       {{"SSF_STUB_RESULTS", "odd"}},
       sig,
       0,
       "Result:\nOperation ok (0):\n"
       "\tID: \n\tResult:  (77)\n\tProfile: \n\n"
       "\tID: A\n\tResult: <Unknown error code> (999)\n\tProfile: abc\n\n"
       "\tID: B\n\tResult: Signature is valid (0)\n\tProfile: x\n\t\t\n\n"
       "\nSUCCESS\n",
       "",
       {enhance_plain, kDel, "SsfDELSigRcpSsfInfoList", kUnload},
       {{"out", "SsfEnhanceSignatures:sig"}}},
      {"EmptyResultList",
       cat(cat(lib, enh_args), io),
       {{"SSF_STUB_RESULTS", "none"}},
       sig,
       0,
       "Result:\nOperation ok (0):\n\nSUCCESS\n",
       "",
       {enhance_plain, kDel, kUnload},
       {{"out", "SsfEnhanceSignatures:sig"}}},
      {"RecordBlockLongerThanTenKilobytes",
       cat(cat(lib, enh_args), io),
       {{"SSF_STUB_RESULTS", "long"}},
       sig,
       0,
       "Result:\nOperation ok (0):\n\tID: " + std::string(20000, 'I') +
           "\n\tResult: Unknown signer (22)\n\tProfile: " + std::string(12000, 'P') + "\n\t\t" +
           std::string(12000, 'Q') + "\n\n\nSUCCESS\n",
       "",
       {enhance_plain, kDel, "SsfDELSigRcpSsfInfoList", kUnload},
       {{"out", "SsfEnhanceSignatures:sig"}}},
  };
}

// Each Case from cases() becomes one test named after it.
class SignprobeCase : public testing::TestWithParam<Case> {};

TEST_P(SignprobeCase, Runs) {
  const Case &c = GetParam();
  // A new scratch directory per case keeps one case's inputs, outputs and stub log out of the
  // next.
  ScratchDir dir;
  const std::string &d = dir.path();
  // Input files exist before signprobe starts, and their names are relative to the directory.
  for (const auto &[name, content] : c.files) write_file(d + "/" + name, content);
  std::vector<std::string> args;
  for (const auto &a : c.args) args.push_back(expand(a, d));
  Env env = c.env;
  // Added after the case's own variables, so every case logs into its own directory.
  env.emplace_back("SSF_STUB_LOG", d + "/stub.log");

  // The scratch directory also receives the captured output files, which run_program deletes
  // before the outputs below are checked.
  const ProgramResult r = run_program(SIGNPROBE, args, env, d);

  EXPECT_EQ(r.status, c.status);
  // Expected texts are expanded only here, once the directory is known.
  const std::string out = expand(c.out, d);
  const std::string err = expand(c.err, d);
  // matches only says yes or no, so the message prints both texts.
  EXPECT_TRUE(matches(out, r.out)) << "stdout:\n" << r.out << "\nexpected:\n" << out;
  EXPECT_TRUE(matches(err, r.err)) << "stderr:\n" << r.err << "\nexpected:\n" << err;
  std::vector<std::string> log;
  for (const auto &line : c.log) log.push_back(expand(line, d));
  // The log must match line for line and in order, so each provider call and each release is
  // pinned to its place.
  EXPECT_EQ(lines_of(read_file(d + "/stub.log")), log);
  // nullopt asserts that the file was never created, meaning a failed run left no partial output.
  for (const auto &[name, content] : c.outputs) {
    if (content.has_value()) {
      EXPECT_EQ(read_file(d + "/" + name), *content) << name;
    } else {
      EXPECT_FALSE(file_exists(d + "/" + name)) << name;
    }
  }
}

// The third argument names each instance after its case; gtest requires these names to be unique
// and made only of letters, digits and underscores, which the table's names keep.
INSTANTIATE_TEST_SUITE_P(Stub, SignprobeCase, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

// Each operation with all it requires runs; without any one of them it names the missing option,
// prints the usage, loads and closes the library without calling it, and fails with 255.
TEST(SignprobeRequiredOptions, MissingOneGivesUsage) {
  // An operation and the options it requires, each with its value.
  struct Operation {
    std::string option;
    std::vector<std::pair<std::string, std::string>> required;
  };
  // -sign, -addsign and -decrypt share the same five required options.
  const std::vector<std::pair<std::string, std::string>> signer = {{"-id", "me"},
                                                                   {"-profile", "p"},
                                                                   {"-password", "pw"},
                                                                   {"-in_file", "$D/in"},
                                                                   {"-out_file", "$D/out"}};
  const std::vector<Operation> operations = {
      {"-sign", signer},
      {"-addsign", signer},
      {"-decrypt", signer},
      {"-verify",
       {{"-pab", "pab"}, {"-password", "pw"}, {"-in_file", "$D/in"}, {"-out_file", "$D/out"}}},
      {"-encrypt",
       {{"-id", "r"},
        {"-pab", "pab"},
        {"-password", "pw"},
        {"-in_file", "$D/in"},
        {"-out_file", "$D/out"}}},
      {"-enh_signs", {{"-pab", "pab"}, {"-in_file", "$D/in"}, {"-out_file", "$D/out"}}},
      {"-digest", {{"-in_file", "$D/in"}, {"-out_file", "$D/out"}}},
      {"-encode", {{"-in_file", "$D/in"}, {"-out_file", "$D/out"}}},
      {"-decode", {{"-in_file", "$D/in"}, {"-out_file", "$D/out"}}},
  };
  for (const auto &op : operations) {
    // skip runs one past the last index. Each smaller value drops that option, and the final value
    // drops none, giving a complete run. -digest with two required options gives three runs:
    // without -in_file, without -out_file, and complete.
    for (size_t skip = 0; skip <= op.required.size(); ++skip) {
      ScratchDir dir;
      const std::string &d = dir.path();
      // The input exists so that the complete run can succeed.
      write_file(d + "/in", "x");
      // The library path is known here, so it is used directly instead of through $LIB.
      std::vector<std::string> args = {"-library", STUB_PROVIDER, op.option};
      for (size_t i = 0; i < op.required.size(); ++i) {
        if (i == skip) continue;
        args.push_back(op.required[i].first);
        // Only values contain $D; option names pass unchanged.
        args.push_back(expand(op.required[i].second, d));
      }
      const ProgramResult r = run_program(SIGNPROBE, args, {{"SSF_STUB_LOG", d + "/stub.log"}}, d);
      // Labels each failure with the operation and the option left out.
      const std::string what =
          op.option +
          (skip < op.required.size() ? " without " + op.required[skip].first : " complete");
      const std::vector<std::string> log = lines_of(read_file(d + "/stub.log"));
      // A non-empty log shows that the library was loaded even when the command line is refused.
      ASSERT_FALSE(log.empty()) << what;
      EXPECT_EQ(log.back(), kUnload) << what;
      if (skip < op.required.size()) {
        EXPECT_EQ(r.status, 255) << what;
        // The usage goes to standard error, so standard output stays empty.
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err, "signprobe: " + op.required[skip].first + " is required for " + op.option +
                             "\n" + kUsageFailed)
            << what;
        // kUnload being the only line means no provider function was called before the missing
        // option was reported.
        EXPECT_EQ(log.size(), 1u) << what;
      } else {
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        // A complete run must write its output file.
        EXPECT_TRUE(file_exists(d + "/out")) << what;
      }
    }
  }
}

// A file too large for the interface's 32-bit lengths is refused before anything is read or
// passed on; the file is sparse, so the test writes nothing of that size.
TEST(SignprobeLoadFile, RefusesFileBeyondThirtyTwoBitLength) {
  ScratchDir dir;
  const std::string &d = dir.path();
  const std::string big = d + "/big";
  // Creates the file empty before it is extended.
  write_file(big, "");
  // 0x80000000 is 2147483648 bytes, one more than the largest signed 32-bit value, 2147483647.
  std::filesystem::resize_file(big, 0x80000000ull);
  const ProgramResult r = run_program(
      SIGNPROBE, {"-library", STUB_PROVIDER, "-encode", "-in_file", big, "-out_file", d + "/out"},
      {{"SSF_STUB_LOG", d + "/stub.log"}}, d);
  EXPECT_EQ(r.status, 255);
  // The message with the full size goes to standard output, while standard error carries only
  // FAILED.
  EXPECT_EQ(r.out, "\nLoadFile(): file '" + big + "' is too large ( 2147483648 bytes )\n");
  EXPECT_EQ(r.err, "FAILED\n");
  // Only the unload line appears: the library was opened and closed, but nothing was read or
  // passed to it.
  EXPECT_EQ(lines_of(read_file(d + "/stub.log")), std::vector<std::string>{kUnload});
  EXPECT_FALSE(file_exists(d + "/out"));
}

}  // namespace
