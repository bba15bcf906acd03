// A stand-in SSF provider for testing hosts such as signprobe apart from the real provider.
//
// Every entry point appends one line naming the arguments it received to the file named by
// SSF_STUB_LOG. Return codes come from SSF_STUB_RC ("SsfSign=5,SsfEncode=2,SET=0"; 0 by default,
// 3 for the property "SET"); SSF_STUB_URESULT, when set, is written into every record handed to
// the signing and enveloping calls; SSF_STUB_RESULTS names the result records SsfVerify and
// SsfEnhanceSignatures append ("two" by default, "long", "odd", "none"). Byte-string outputs are
// the function's name, a colon and its main input, allocated to their exact length without a NUL.
// When the library is unloaded it logs whether that came from dlclose or from process exit, and how
// many outputs, records and list elements are still alive, so a test sees whether the host
// released everything through the release functions and closed the library.
// Built with SSF_STUB_NO_SIGNER_MESSAGE it lacks GetSignerErrorMessage; with
// SSF_STUB_NULL_SIGNER_MESSAGE as well, the name is there but its address is null.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ssf/ssf.h"

// Declared here so note_load can register an exit handler directly. Passing a null dso_handle ties
// the handler to no shared object, so dlclose of this library neither runs nor drops it, and it
// fires only at process exit.
extern "C" int __cxa_atexit(void (*function)(void *), void *argument, void *dso_handle);

namespace {

// Counts of outputs, records and list elements allocated by this library and not yet freed. Each
// allocation path increments them and each release path decrements them, and report_unload logs
// all three, so nonzero values at unload show what the host kept.
int g_live_buffers = 0;
int g_live_records = 0;
int g_live_elements = 0;

// Addresses of the outputs handed out and not yet released.
constexpr int kMaxBuffers = 64;
// Searched by SsfDELSsfOctetstring to tell its own outputs from foreign pointers; a null slot is
// free, and put_bytes fills the first free one.
void *g_buffers[kMaxBuffers];

// Opens, appends and closes for every line, so the log is complete even if the host crashes or
// unloads the library mid-test. Without SSF_STUB_LOG, or when the file cannot be opened, the line
// is dropped and the call carries on.
void log_line(const std::string &line) {
  const char *path = std::getenv("SSF_STUB_LOG");
  if (path == nullptr) return;
  FILE *f = std::fopen(path, "a");
  if (f == nullptr) return;
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
}

// Renders a byte range for the log. Printable ASCII is kept, and everything else, including quote
// and backslash, becomes \xNN, with the length after a slash. For example, the bytes a and NUL
// with length 2 give "a\x00"/2, and a null pointer with length 5 gives null/5, so a wrong length
// shows even when the bytes look right.
std::string quote(const void *p, long long length) {
  if (p == nullptr) return "null/" + std::to_string(length);
  std::string s = "\"";
  const auto *b = static_cast<const unsigned char *>(p);
  for (long long i = 0; i < length; ++i) {
    if (b[i] >= 0x20 && b[i] < 0x7f && b[i] != '"' && b[i] != '\\') {
      s += static_cast<char>(b[i]);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b[i]);
      s += hex;
    }
  }
  return s + "\"/" + std::to_string(length);
}

// One record on one line; the u field shows whether the host passed the uResult it meant to, or
// what mark_records wrote.
std::string record_text(const SigRcpSsfInformation *r) {
  if (r == nullptr) return "{null}";
  return "{id=" + quote(r->strSigRcpId, r->strSigRcpIdL) +
         " res=" + quote(r->strSigRcpReserved, r->strSigRcpReservedL) +
         " prof=" + quote(r->strSigRcpProfile, r->strSigRcpProfileL) +
         " pw=" + quote(r->strSigRcpPassword, r->strSigRcpPasswordL) +
         " u=" + std::to_string(r->uResult) + "}";
}

// Records in chain order, comma separated: an empty list gives [] and an element without a record
// gives {null}.
std::string list_text(const SigRcpSsfInformationListElement *e) {
  std::string s = "[";
  for (; e != nullptr; e = e->next) {
    s += record_text(e->ptrSigRcp);
    if (e->next != nullptr) s += ",";
  }
  return s + "]";
}

// The code SSF_STUB_RC sets for name, or fallback.
int rc_for(std::string_view name, int fallback = 0) {
  // Scans comma-separated name=value items, and the first item whose name matches exactly wins;
  // items without '=' are skipped. With "SsfSign=5,SsfEncode=2" and name SsfEncode, the first item
  // fails, the prefix through the comma is dropped, and atoi of "2" gives 2. A value atoi cannot
  // read gives 0.
  const char *spec = std::getenv("SSF_STUB_RC");
  if (spec == nullptr) return fallback;
  std::string_view rest(spec);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    const size_t eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == name) {
      return std::atoi(std::string(item.substr(eq + 1)).c_str());
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return fallback;
}

void mark_records(SigRcpSsfInformationListElement *e) {
  // Makes the provider report per-record results in the caller's own records. Every record in the
  // list gets the same value and null records are skipped; without the variable, the records stay
  // as the host built them.
  const char *u = std::getenv("SSF_STUB_URESULT");
  if (u == nullptr) return;
  for (; e != nullptr; e = e->next) {
    if (e->ptrSigRcp != nullptr) e->ptrSigRcp->uResult = static_cast<uint32_t>(std::atoi(u));
  }
}

// Hands out a copy of the bytes, exactly as long as they are, without a NUL.
void put_bytes(const std::string &bytes, unsigned char **out, int32_t *out_length) {
  // At least one byte is allocated, so even an empty output is a distinct non-null pointer that
  // SsfDELSsfOctetstring can match in g_buffers.
  auto *p = static_cast<unsigned char *>(std::malloc(bytes.size() > 0 ? bytes.size() : 1));
  std::memcpy(p, bytes.data(), bytes.size());
  for (auto &slot : g_buffers) {
    if (slot == nullptr) {
      slot = p;
      break;
    }
  }
  ++g_live_buffers;
  *out = p;
  *out_length = static_cast<int32_t>(bytes.size());
}

// Hands out "<name>:<input>".
void put_output(const char *name, const void *in, int32_t in_length, unsigned char **out,
                int32_t *out_length) {
  // Name SsfSign with input "abc" of length 3 gives the 11 bytes "SsfSign:abc". A null input or a
  // length of zero or less leaves just "SsfSign:", so the output alone tells which entry point
  // made it and what it received.
  std::string bytes = std::string(name) + ":";
  if (in != nullptr && in_length > 0) bytes.append(static_cast<const char *>(in), in_length);
  put_bytes(bytes, out, out_length);
}

// A copy of exactly length bytes, without a terminating NUL.
char *exact_copy(const void *p, size_t length) {
  // Never asks malloc for zero bytes. Unlike nul_copy it adds no terminator, so only the length
  // field bounds these record fields.
  auto *c = static_cast<char *>(std::malloc(length > 0 ? length : 1));
  std::memcpy(c, p, length);
  return c;
}

// Builds one record the way a provider hands results back: allocated here, counted in
// g_live_records, and freed through free_record when the host calls SsfDELSigRcpSsfInfoList.
// calloc leaves the reserved field, and any empty id or profile, null with length 0.
SigRcpSsfInformation *result_record(std::string_view id, std::string_view profile, uint32_t code) {
  auto *r = static_cast<SigRcpSsfInformation *>(std::calloc(1, sizeof(SigRcpSsfInformation)));
  ++g_live_records;
  if (!id.empty()) {
    r->strSigRcpId = exact_copy(id.data(), id.size());
    r->strSigRcpIdL = static_cast<uint32_t>(id.size());
  }
  if (!profile.empty()) {
    r->strSigRcpProfile = exact_copy(profile.data(), profile.size());
    r->strSigRcpProfileL = static_cast<uint32_t>(profile.size());
  }
  // Fixed bytes for the password field of every result record, copied per record so each record
  // owns and frees its own.
  static const unsigned char kCert[] = {0x30, 0x03, 0x02, 0x01, 0x07};
  r->strSigRcpPassword = exact_copy(kCert, sizeof kCert);
  r->strSigRcpPasswordL = sizeof kCert;
  r->uResult = code;
  return r;
}

// Appends at the tail so results keep the order they were added; calloc leaves next null. A null
// record is accepted so the odd set can produce an element without one. The element counts in
// g_live_elements until SsfDELSigRcpSsfInfoList frees it.
void append(SigRcpSsfInformationList *list, SigRcpSsfInformation *r) {
  auto *e = static_cast<SigRcpSsfInformationListElement *>(
      std::calloc(1, sizeof(SigRcpSsfInformationListElement)));
  ++g_live_elements;
  e->ptrSigRcp = r;
  SigRcpSsfInformationListElement **tail = list;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = e;
}

void append_results(SigRcpSsfInformationList *list) {
  using namespace std::string_view_literals;
  // The sv literals keep embedded NULs, because the literal operator receives the whole array
  // length, so a profile such as "abc\0" reaches the host with its NUL inside the stated length. A
  // name matching no set, such as "none", appends nothing.
  const char *set = std::getenv("SSF_STUB_RESULTS");
  const std::string_view name = set != nullptr ? set : "two";
  if (name == "two") {
    append(list, result_record("CN=Alice"sv, "SigningTime= Mon\0serialNumber=01 02"sv, 0));
    append(list, result_record("CN=Bob"sv, "<Unknown>\0serialNumber=<Unknown>"sv, 27));
  } else if (name == "long") {
    // The long set: a 20000-byte id and a 24001-byte profile with one NUL between the P and Q
    // runs.
    const std::string id(20000, 'I');
    std::string profile(12000, 'P');
    profile += '\0';
    profile += std::string(12000, 'Q');
    append(list, result_record(id, profile, 22));
  } else if (name == "odd") {
    // The odd set: an element with no record, and a record with neither id nor profile whose code
    // 77 makes GetSignerErrorMessage return null. It also holds code 999, which maps to the
    // default text, and profiles that end in or contain NULs.
    append(list, nullptr);
    append(list, result_record({}, {}, 77));
    append(list, result_record("A"sv, "abc\0"sv, 999));
    append(list, result_record("B"sv, "x\0\0y"sv, 0));
  }
}

// free of a null pointer does nothing, so fields left null by calloc or nul_copy need no check.
void free_record(SigRcpSsfInformation *r) {
  std::free(r->strSigRcpId);
  std::free(r->strSigRcpReserved);
  std::free(r->strSigRcpProfile);
  std::free(r->strSigRcpPassword);
  std::free(r);
  --g_live_records;
}

// Records made by SsfNEWSigRcpSsfInfo get a terminating NUL one past their length. A null pointer
// or zero length yields null, which the caller then stores with length 0.
char *nul_copy(const char *p, uint32_t length) {
  if (p == nullptr || length == 0) return nullptr;
  auto *c = static_cast<char *>(std::malloc(length + 1));
  std::memcpy(c, p, length);
  c[length] = '\0';
  return c;
}

// Tells an unload through dlclose from one at process exit: the constructor sets a variable that
// an exit handler outside this library (libc's unsetenv, not bound to this library's lifetime)
// removes before the loader runs the destructors of libraries still loaded at exit.
constexpr char kLoadedVariable[] = "SSF_STUB_LOADED_NOW";

// Marks the library as loaded. The strdup copy, not kLoadedVariable itself, goes to the handler,
// because the handler can run after dlclose has unmapped this library's constants; unsetenv lives
// in libc and stays callable. The cast through void(*)() adapts unsetenv to the handler's type.
__attribute__((constructor)) void note_load() {
  setenv(kLoadedVariable, "1", 1);
  auto *name = strdup(kLoadedVariable);
  __cxa_atexit(reinterpret_cast<void (*)(void *)>(reinterpret_cast<void (*)()>(&unsetenv)), name,
               nullptr);
}

__attribute__((destructor)) void report_unload() {
  // A marker still set means no exit handler has run yet, so this unload comes from dlclose; at
  // exit, the handler registered in note_load has already cleared it.
  const bool closed = std::getenv(kLoadedVariable) != nullptr;
  // Clears the marker so it does not outlive the library in the environment; the exit handler's
  // later unsetenv then finds nothing to remove.
  unsetenv(kLoadedVariable);
  log_line(std::string("unload via=") + (closed ? "dlclose" : "exit") + " buffers=" +
           std::to_string(g_live_buffers) + " records=" + std::to_string(g_live_records) +
           " elements=" + std::to_string(g_live_elements));
}

}  // namespace

extern "C" {

VORN_EXPORT int SsfVersion(unsigned char **outputData, int32_t *outputDataL) {
  // Logged before SSF_STUB_RC is consulted, so a failing call still leaves its line.
  log_line("SsfVersion");
  const int rc = rc_for("SsfVersion");
  if (rc != 0) return rc;
  put_bytes("Stub SSF provider\nRevision: stub", outputData, outputDataL);
  return 0;
}

VORN_EXPORT int SsfQueryProperties(const char *strProperty, int32_t strPropertyL,
                                   const char *strArgument, int32_t strArgumentL,
                                   unsigned char **outputData, int32_t *outputDataL) {
  log_line("SsfQueryProperties prop=" + quote(strProperty, strPropertyL) +
           " arg=" + quote(strArgument, strArgumentL));
  *outputData = nullptr;
  *outputDataL = 0;
  // Only the exact three bytes SET count, so a NUL-terminated "SET" passed with length 4 falls
  // through to the SsfQueryProperties code. SET defaults to 3 unless SSF_STUB_RC names it, so a
  // host probing that property sees a failure by default.
  const bool set = strPropertyL == 3 && std::memcmp(strProperty, "SET", 3) == 0;
  const int rc = set ? rc_for("SET", 3) : rc_for("SsfQueryProperties");
  if (rc != 0) return rc;
  // On success the output is "property:" followed by the property bytes.
  put_output("property", strProperty, strPropertyL, outputData, outputDataL);
  return 0;
}

VORN_EXPORT int SsfEncode(const char *strFormat, int32_t strFormatL,
                          const unsigned char *ostrInputData, int32_t ostrInputDataL,
                          unsigned char **ostrEncodedData, int32_t *ostrEncodedDataL) {
  log_line("SsfEncode format=" + quote(strFormat, strFormatL) +
           " in=" + quote(ostrInputData, ostrInputDataL));
  *ostrEncodedData = nullptr;
  *ostrEncodedDataL = 0;
  // The outputs were cleared before this check, so on failure the host holds a null pointer and
  // length 0.
  const int rc = rc_for("SsfEncode");
  if (rc != 0) return rc;
  put_output("SsfEncode", ostrInputData, ostrInputDataL, ostrEncodedData, ostrEncodedDataL);
  return 0;
}

VORN_EXPORT int SsfDecode(const char *strFormat, int32_t strFormatL,
                          const unsigned char *ostrEncodedData, int32_t ostrEncodedDataL,
                          unsigned char **ostrOutputData, int32_t *ostrOutputDataL) {
  log_line("SsfDecode format=" + quote(strFormat, strFormatL) +
           " in=" + quote(ostrEncodedData, ostrEncodedDataL));
  const int rc = rc_for("SsfDecode");
  if (rc != 0) return rc;
  put_output("SsfDecode", ostrEncodedData, ostrEncodedDataL, ostrOutputData, ostrOutputDataL);
  return 0;
}

VORN_EXPORT int SsfSign(const char *strFormat, int32_t strFormatL, const char *strHashalg,
                        int32_t strHashalgL, int bIncCerts, int bDetached,
                        const unsigned char *ostrInputData, int32_t ostrInputDataL,
                        SigRcpSsfInformationList signerList, unsigned char **ostrSignedData,
                        int32_t *ostrSignedDataL) {
  log_line("SsfSign format=" + quote(strFormat, strFormatL) +
           " hash=" + quote(strHashalg, strHashalgL) + " inc=" + std::to_string(bIncCerts) +
           " det=" + std::to_string(bDetached) + " in=" + quote(ostrInputData, ostrInputDataL) +
           " list=" + list_text(signerList));
  *ostrSignedData = nullptr;
  *ostrSignedDataL = 0;
  // Records are marked before the code is checked, so uResult is set even when SsfSign fails.
  mark_records(signerList);
  const int rc = rc_for("SsfSign");
  if (rc != 0) return rc;
  put_output("SsfSign", ostrInputData, ostrInputDataL, ostrSignedData, ostrSignedDataL);
  return 0;
}

VORN_EXPORT int SsfAddSign(const char *strFormat, int32_t strFormatL, const char *strHashalg,
                           int32_t strHashalgL, int bIncCerts, const unsigned char *ostrSignedData,
                           int32_t ostrSignedDataL, const unsigned char *ostrInputData,
                           int32_t ostrInputDataL, SigRcpSsfInformation *signer,
                           unsigned char **ostrUpdatedSignedData, int32_t *ostrUpdatedSignedDataL) {
  log_line("SsfAddSign format=" + quote(strFormat, strFormatL) +
           " hash=" + quote(strHashalg, strHashalgL) + " inc=" + std::to_string(bIncCerts) +
           " signed=" + quote(ostrSignedData, ostrSignedDataL) +
           " content=" + quote(ostrInputData, ostrInputDataL) + " signer=" + record_text(signer));
  *ostrUpdatedSignedData = nullptr;
  *ostrUpdatedSignedDataL = 0;
  // The same marking as mark_records, for the single signer record, done before the code check so
  // it also happens on failure.
  if (signer != nullptr && std::getenv("SSF_STUB_URESULT") != nullptr) {
    signer->uResult = static_cast<uint32_t>(std::atoi(std::getenv("SSF_STUB_URESULT")));
  }
  const int rc = rc_for("SsfAddSign");
  if (rc != 0) return rc;
  // The updated data echoes the signed input, not the content.
  put_output("SsfAddSign", ostrSignedData, ostrSignedDataL, ostrUpdatedSignedData,
             ostrUpdatedSignedDataL);
  return 0;
}

VORN_EXPORT int SsfVerify(const char *strFormat, int32_t strFormatL, int bUseCerts,
                          const unsigned char *ostrSignedData, int32_t ostrSignedDataL,
                          const unsigned char *ostrInputData, int32_t ostrInputDataL,
                          const char *strPab, int32_t strPabL, const char *strPabPassword,
                          int32_t strPabPasswordL, SigRcpSsfInformationList *signerResultList,
                          unsigned char **ostrOutputData, int32_t *ostrOutputDataL) {
  log_line("SsfVerify format=" + quote(strFormat, strFormatL) + " use=" +
           std::to_string(bUseCerts) + " signed=" + quote(ostrSignedData, ostrSignedDataL) +
           " content=" + quote(ostrInputData, ostrInputDataL) + " pab=" + quote(strPab, strPabL) +
           " pw=" + quote(strPabPassword, strPabPasswordL));
  // The output and the result list are handed over whatever the code, as the real provider may.
  append_results(signerResultList);
  put_output("SsfVerify", ostrSignedData, ostrSignedDataL, ostrOutputData, ostrOutputDataL);
  // The configured code comes only after the output and the results exist, so with SsfVerify=N in
  // SSF_STUB_RC a host must still release both.
  return rc_for("SsfVerify");
}

VORN_EXPORT int SsfEnvelope(const char *strFormat, int32_t strFormatL, const char *strSymEncr,
                            int32_t strSymEncrL, const unsigned char *ostrInputData,
                            int32_t ostrInputDataL, const char *strPab, int32_t strPabL,
                            const char *strPabPassword, int32_t strPabPasswordL,
                            SigRcpSsfInformationList recipientList,
                            unsigned char **ostrEnvelopedData, int32_t *ostrEnvelopedDataL) {
  log_line("SsfEnvelope format=" + quote(strFormat, strFormatL) +
           " cipher=" + quote(strSymEncr, strSymEncrL) +
           " in=" + quote(ostrInputData, ostrInputDataL) + " pab=" + quote(strPab, strPabL) +
           " pw=" + quote(strPabPassword, strPabPasswordL) + " list=" + list_text(recipientList));
  *ostrEnvelopedData = nullptr;
  *ostrEnvelopedDataL = 0;
  // Marked before the code check, as in SsfSign.
  mark_records(recipientList);
  const int rc = rc_for("SsfEnvelope");
  if (rc != 0) return rc;
  put_output("SsfEnvelope", ostrInputData, ostrInputDataL, ostrEnvelopedData, ostrEnvelopedDataL);
  return 0;
}

VORN_EXPORT int SsfDevelope(const char *strFormat, int32_t strFormatL,
                            const unsigned char *ostrEnvelopedData, int32_t ostrEnvelopedDataL,
                            SigRcpSsfInformation *ptrRecipient, unsigned char **ostrOutputData,
                            int32_t *ostrOutputDataL) {
  log_line("SsfDevelope format=" + quote(strFormat, strFormatL) +
           " in=" + quote(ostrEnvelopedData, ostrEnvelopedDataL) +
           " recipient=" + record_text(ptrRecipient));
  *ostrOutputData = nullptr;
  *ostrOutputDataL = 0;
  // Marked before the code check, as in SsfAddSign.
  if (ptrRecipient != nullptr && std::getenv("SSF_STUB_URESULT") != nullptr) {
    ptrRecipient->uResult = static_cast<uint32_t>(std::atoi(std::getenv("SSF_STUB_URESULT")));
  }
  const int rc = rc_for("SsfDevelope");
  if (rc != 0) return rc;
  put_output("SsfDevelope", ostrEnvelopedData, ostrEnvelopedDataL, ostrOutputData, ostrOutputDataL);
  return 0;
}

VORN_EXPORT int SsfDigest(const char *strFormat, int32_t strFormatL, int bDetached,
                          const unsigned char *ostrInputData, int32_t ostrInputDataL,
                          const char *strHashalg, int32_t strHashalgL,
                          unsigned char **ostrDigestedData, int32_t *ostrDigestedDataL) {
  log_line("SsfDigest format=" + quote(strFormat, strFormatL) +
           " det=" + std::to_string(bDetached) + " in=" + quote(ostrInputData, ostrInputDataL) +
           " hash=" + quote(strHashalg, strHashalgL));
  *ostrDigestedData = nullptr;
  *ostrDigestedDataL = 0;
  const int rc = rc_for("SsfDigest");
  if (rc != 0) return rc;
  put_output("SsfDigest", ostrInputData, ostrInputDataL, ostrDigestedData, ostrDigestedDataL);
  return 0;
}

VORN_EXPORT int SsfDELSsfOctetstring(unsigned char **ostr, int32_t *ostrL) {
  bool ours = false;
  // Only pointers recorded by put_bytes are freed. Any other, including null, is logged as foreign
  // and left alone, so a second release of the same output logs foreign instead of freeing twice.
  // The caller's pointer and length are zeroed and 0 is returned in every case.
  for (auto &slot : g_buffers) {
    if (slot != nullptr && slot == *ostr) {
      slot = nullptr;
      ours = true;
      break;
    }
  }
  log_line(std::string("SsfDELSsfOctetstring ") + (ours ? "ok" : "foreign"));
  if (ours) {
    std::free(*ostr);
    --g_live_buffers;
  }
  *ostr = nullptr;
  *ostrL = 0;
  return 0;
}

VORN_EXPORT int SsfNEWSigRcpSsfInfo(const char *strSigRcpId, uint32_t strSigRcpIdL,
                                    const char *strSigRcpReserved, uint32_t strSigRcpReservedL,
                                    const char *strSigRcpProfile, uint32_t strSigRcpProfileL,
                                    const char *strSigRcpPassword, uint32_t strSigRcpPasswordL,
                                    uint32_t uResult, SigRcpSsfInformation **ptrSigRcpSsfInfo) {
  log_line("SsfNEWSigRcpSsfInfo id=" + quote(strSigRcpId, strSigRcpIdL) +
           " res=" + quote(strSigRcpReserved, strSigRcpReservedL) +
           " prof=" + quote(strSigRcpProfile, strSigRcpProfileL) +
           " pw=" + quote(strSigRcpPassword, strSigRcpPasswordL) + " u=" + std::to_string(uResult));
  *ptrSigRcpSsfInfo = nullptr;
  // A missing id fails with SSF_REC_NOID before SSF_STUB_RC is consulted, so no configured code
  // can mask it.
  if (strSigRcpId == nullptr || strSigRcpIdL == 0) return SSF_REC_NOID;
  const int rc = rc_for("SsfNEWSigRcpSsfInfo");
  if (rc != 0) return rc;
  auto *r = static_cast<SigRcpSsfInformation *>(std::calloc(1, sizeof(SigRcpSsfInformation)));
  ++g_live_records;
  // The id length is kept as given, while the optional fields get length 0 whenever their copy is
  // null. A non-null field passed with length 0 therefore ends up as null/0.
  r->strSigRcpId = nul_copy(strSigRcpId, strSigRcpIdL);
  r->strSigRcpIdL = strSigRcpIdL;
  r->strSigRcpReserved = nul_copy(strSigRcpReserved, strSigRcpReservedL);
  r->strSigRcpReservedL = r->strSigRcpReserved != nullptr ? strSigRcpReservedL : 0;
  r->strSigRcpProfile = nul_copy(strSigRcpProfile, strSigRcpProfileL);
  r->strSigRcpProfileL = r->strSigRcpProfile != nullptr ? strSigRcpProfileL : 0;
  r->strSigRcpPassword = nul_copy(strSigRcpPassword, strSigRcpPasswordL);
  r->strSigRcpPasswordL = r->strSigRcpPassword != nullptr ? strSigRcpPasswordL : 0;
  r->uResult = uResult;
  *ptrSigRcpSsfInfo = r;
  return 0;
}

VORN_EXPORT int SsfDELSigRcpSsfInfo(SigRcpSsfInformation **ptrSigRcpSsfInfo) {
  log_line("SsfDELSigRcpSsfInfo");
  // A null handle or a null record fails with SSF_REC_NORECORD and frees nothing.
  if (ptrSigRcpSsfInfo == nullptr || *ptrSigRcpSsfInfo == nullptr) return SSF_REC_NORECORD;
  free_record(*ptrSigRcpSsfInfo);
  return 0;
}

VORN_EXPORT int SsfINSSigRcpSsfInfo(SigRcpSsfInformation *ptrSigRcpSsfInfo,
                                    SigRcpSsfInformationList *sigRcpSsfInfoList) {
  log_line("SsfINSSigRcpSsfInfo record=" + record_text(ptrSigRcpSsfInfo));
  if (ptrSigRcpSsfInfo == nullptr) return SSF_REC_NORECORD;
  const int rc = rc_for("SsfINSSigRcpSsfInfo");
  if (rc != 0) return rc;
  // From here the list owns the record: SsfDELSigRcpSsfInfoList frees it together with its
  // element.
  append(sigRcpSsfInfoList, ptrSigRcpSsfInfo);
  return 0;
}

VORN_EXPORT int SsfDELSigRcpSsfInfoList(SigRcpSsfInformationList *sigRcpSsfInfoList) {
  log_line("SsfDELSigRcpSsfInfoList");
  if (sigRcpSsfInfoList == nullptr) return SSF_REC_NOLIST;
  // Unlike a strict provider this stub also frees elements without a record, so that its
  // unload report counts only what the host failed to release.
  for (auto *e = *sigRcpSsfInfoList; e != nullptr;) {
    auto *next = e->next;
    // Each element is freed and counted down, and its record goes through free_record when there
    // is one.
    if (e->ptrSigRcp != nullptr) free_record(e->ptrSigRcp);
    std::free(e);
    --g_live_elements;
    e = next;
  }
  return 0;
}

VORN_EXPORT int SsfEnhanceSignatures(const char *strPab, int32_t strPabL,
                                     const unsigned char *strSignedData, int32_t strSignedDataL,
                                     const unsigned char *strInputData, int32_t strInputDataL,
                                     SigRcpSsfInformationList *signerResultList,
                                     unsigned char **ostrEnhancedSignData,
                                     int32_t *ostrEnhancedSignDataL) {
  log_line("SsfEnhanceSignatures pab=" + quote(strPab, strPabL) + " signed=" +
           quote(strSignedData, strSignedDataL) + " content=" + quote(strInputData, strInputDataL));
  // Results are appended before the code check, so the list is filled even when the call fails and
  // no output is produced.
  append_results(signerResultList);
  const int rc = rc_for("SsfEnhanceSignatures");
  if (rc != 0) return rc;
  put_output("SsfEnhanceSignatures", strSignedData, strSignedDataL, ostrEnhancedSignData,
             ostrEnhancedSignDataL);
  return 0;
}

#ifndef SSF_STUB_NO_SIGNER_MESSAGE
VORN_EXPORT const char *GetSignerErrorMessage(uint32_t code) {
  // Text for the codes the result sets use: 0 and 27 from two, 22 from long, and 77 from odd; 999
  // from odd gets the default text.
  switch (code) {
    case 0:
      return "Signature is valid";
    case 22:
      return "Unknown signer";
    case 25:
      return "Invalid password";
    case 27:
      return "Signature is invalid";
    case 28:
      return "Initial value on input";
    case 77:
      return nullptr;  // a provider bug the host must survive
    default:
      return "<Unknown error code>";
  }
}
#endif

}  // extern "C"

#ifdef SSF_STUB_NULL_SIGNER_MESSAGE
// Defines GetSignerErrorMessage as a global function symbol whose value is 0, so dlsym finds the
// name yet returns a null address.
asm(".globl GetSignerErrorMessage\n"
    ".type GetSignerErrorMessage, @function\n"
    ".set GetSignerErrorMessage, 0\n");
#endif
