// The operation drivers: each reads its files, makes its SSF calls, writes its result file, prints
// its records, and releases every provider output through the provider's release functions.
#include <cstdio>
#include <cstring>

#include "base/owner.h"
#include "tool/signprobe.h"

namespace {

// Hash name that sign and addsign pass to the provider; the user's hash_alg option reaches only
// digest.
constexpr char kSignHash[] = "GOST-R-34.11-94";
// Cipher name passed only by envelope.
constexpr char kEnvelopeCipher[] = "GOST-28147-89";
// Every record made by new_record starts with this result code, which the provider may then
// replace per signer or recipient.
constexpr uint32_t kInitialResult = SSF_RES_INITIAL;

// Gives 0 for a null string, so an absent option reaches the provider as a (nullptr, 0) pair
// rather than a crash.
int32_t strlen_m(const char *s) { return s != nullptr ? static_cast<int32_t>(std::strlen(s)) : 0; }

// A file read whole into memory.
struct FileData {
  vorn::UniquePtr<vorn::Malloced<unsigned char>> data;
  int32_t length = 0;

  // Returns whether LoadFile gave a buffer; callers turn false into -1 and print nothing of their
  // own.
  bool load(const char *path) {
    data.reset(LoadFile(path, &length));
    return data != nullptr;
  }
};

// A byte string the provider returned; released with SsfDELSsfOctetstring.
struct Octets {
  // Held by reference, so an Octets must not outlive the SsfApi it was built with.
  const SsfApi &api;
  unsigned char *data = nullptr;
  int32_t length = 0;

  explicit Octets(const SsfApi &a) : api(a) {}
  Octets(const Octets &) = delete;
  Octets &operator=(const Octets &) = delete;
  // Only an Octets the provider filled is released; one left at nullptr, such as an absent content
  // encoding, makes no call.
  ~Octets() {
    if (data != nullptr) api.pf_SsfDELSsfOctetstring(&data, &length);
  }
};

// A record the tool holds itself; released with SsfDELSigRcpSsfInfo unless a list took it.
struct Record {
  const SsfApi &api;
  SigRcpSsfInformation *ptr = nullptr;

  explicit Record(const SsfApi &a) : api(a) {}
  Record(const Record &) = delete;
  Record &operator=(const Record &) = delete;
  // insert_record sets ptr to nullptr once a list owns the record, so the record is released by
  // exactly one of the two holders.
  ~Record() {
    if (ptr != nullptr) api.pf_SsfDELSigRcpSsfInfo(&ptr);
  }
};

// A list of records; released with SsfDELSigRcpSsfInfoList.
struct List {
  const SsfApi &api;
  SigRcpSsfInformationList head = nullptr;

  explicit List(const SsfApi &a) : api(a) {}
  List(const List &) = delete;
  List &operator=(const List &) = delete;
  // Releasing the head releases every record that insert_record moved into the list.
  ~List() {
    if (head != nullptr) api.pf_SsfDELSigRcpSsfInfoList(&head);
  }
};

// Says on stderr that |call| failed when |rc| is not 0; returns whether it did.
bool failed(int rc, const char *call) {
  // Prints only the call's name; callers wanting the code or its message print it themselves.
  if (rc != 0) std::fprintf(stderr, "%s() failed\n", call);
  return rc != 0;
}

// Creates a record with the initial result code and no reserved text.
int new_record(const SsfApi &api, const char *id, const char *profile, const char *password,
               Record &record) {
  // The nullptr, 0 pair is the reserved text; the password is passed with its own length.
  const int rc =
      api.pf_SsfNEWSigRcpSsfInfo(id, strlen_m(id), nullptr, 0, profile, strlen_m(profile), password,
                                 strlen_m(password), kInitialResult, &record.ptr);
  // Clears whatever the failed call left in ptr so that Record's destructor does not release it.
  if (failed(rc, "SsfNEWSigRcpSsfInfo")) record.ptr = nullptr;
  return rc;
}

// Moves the record into the list; on failure the record stays with its holder.
int insert_record(const SsfApi &api, Record &record, List &list) {
  // The head is passed by address because inserting can change which record the list starts at.
  const int rc = api.pf_SsfINSSigRcpSsfInfo(record.ptr, &list.head);
  // Ownership moves only on success; after a failure the Record still releases its record.
  if (!failed(rc, "SsfINSSigRcpSsfInfo")) record.ptr = nullptr;
  return rc;
}

// Makes a record and moves it into |list|.
int new_listed_record(const SsfApi &api, const char *id, const char *profile, const char *password,
                      List &list) {
  // If insertion fails, this local Record releases the new record on return.
  Record record(api);
  const int rc = new_record(api, id, profile, password, record);
  return rc != 0 ? rc : insert_record(api, record, list);
}

// Converts raw file bytes into |format| with SsfEncode, printing the call name on failure.
int encode_input(const SsfApi &api, const char *format, const FileData &in, Octets &out) {
  const int rc =
      api.pf_SsfEncode(format, strlen_m(format), in.data.get(), in.length, &out.data, &out.length);
  failed(rc, "SsfEncode");
  return rc;
}

// Maps SaveFile's -1 to -1 and any other result to 0.
int save(const char *path, const Octets &out) {
  return SaveFile(path, out.data, out.length) == -1 ? -1 : 0;
}

// Writes the output of |call| to |path| when the call returned 0; passes its code on otherwise.
int save_result(int rc, const char *call, const char *path, const Octets &out) {
  // For example rc 5 prints "SsfDecode() failed" and returns 5 without writing; rc 0 returns
  // save's result.
  return failed(rc, call) ? rc : save(path, out);
}

// Encodes the content file into |encoded| when one is named; leaves |encoded| empty otherwise.
int encode_content(const SsfApi &api, const Options &o, Octets &encoded) {
  // With no content file, |encoded| keeps nullptr and 0, which verify and addsign pass on as the
  // content.
  if (o.content_file == nullptr) return 0;
  FileData content;
  if (!content.load(o.content_file)) return -1;
  return encode_input(api, o.format, content, encoded);
}

// Writes a provider text up to its length or its first NUL, whichever comes first.
void put_answer(const Octets &out) {
  if (out.data != nullptr && out.length > 0) {
    // The search is bounded by length: with length 6 and a NUL at index 4, four bytes are written.
    const void *nul = std::memchr(out.data, '\0', static_cast<size_t>(out.length));
    const size_t n = nul != nullptr
                         ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - out.data)
                         : static_cast<size_t>(out.length);
    std::fwrite(out.data, 1, n, stdout);
  }
  // The newline is written even when the provider gave no text.
  std::fputs("\n", stdout);
}

}  // namespace

int get_version(const SsfApi &api) {
  Octets out(api);
  const int rc = api.pf_SsfVersion(&out.data, &out.length);
  // Only the code is printed here, without GetSsfErrorMessage.
  if (rc != 0) {
    std::fprintf(stderr, "SsfVersion() returned %d\n", rc);
    return rc;
  }
  put_answer(out);
  return 0;
}

int query_properties(const SsfApi &api, const char *name, const char *argument) {
  Octets out(api);
  const int rc = api.pf_SsfQueryProperties(name, strlen_m(name), argument, strlen_m(argument),
                                           &out.data, &out.length);
  if (rc != 0) {
    std::fprintf(stderr, "SsfQueryProperties() returned %d (%s)\n", rc, GetSsfErrorMessage(rc));
    return rc;
  }
  put_answer(out);
  return 0;
}

int encode(const SsfApi &api, const Options &o) {
  FileData in;
  if (!in.load(o.in_file)) return -1;
  Octets out(api);
  const int rc = encode_input(api, o.format, in, out);
  if (rc != 0) return rc;
  return save(o.out_file, out);
}

int decode(const SsfApi &api, const Options &o) {
  FileData in;
  if (!in.load(o.in_file)) return -1;
  Octets out(api);
  const int rc = api.pf_SsfDecode(o.format, strlen_m(o.format), in.data.get(), in.length, &out.data,
                                  &out.length);
  return save_result(rc, "SsfDecode", o.out_file, out);
}

int digest(const SsfApi &api, const Options &o) {
  FileData in;
  if (!in.load(o.in_file)) return -1;
  Octets encoded(api);
  // The digest is taken over the encoded form of the input, not over the raw file bytes.
  int rc = encode_input(api, o.format, in, encoded);
  if (rc != 0) return rc;
  Octets out(api);
  rc = api.pf_SsfDigest(o.format, strlen_m(o.format), o.detached ? 1 : 0, encoded.data,
                        encoded.length, o.hash_alg, strlen_m(o.hash_alg), &out.data, &out.length);
  return save_result(rc, "SsfDigest", o.out_file, out);
}

int sign(const SsfApi &api, const Options &o) {
  List list(api);
  // The lambda lets every early return still reach PrintSigRcpList; the list lives outside it so
  // it can still be printed afterwards.
  const int rc = [&]() -> int {
    FileData in;
    if (!in.load(o.in_file)) return -1;
    // The signer record is made and listed before the input is encoded, so an encode failure still
    // prints that record.
    int code = new_listed_record(api, o.id, o.profile, o.password, list);
    if (code != 0) return code;
    Octets encoded(api);
    code = encode_input(api, o.format, in, encoded);
    if (code != 0) return code;
    Octets out(api);
    code = api.pf_SsfSign(o.format, strlen_m(o.format), kSignHash, strlen_m(kSignHash),
                          o.inc_certs ? 1 : 0, o.detached ? 1 : 0, encoded.data, encoded.length,
                          list.head, &out.data, &out.length);
    return save_result(code, "SsfSign", o.out_file, out);
  }();
  // Printed on failure too, with whatever records the list holds at that point.
  PrintSigRcpList(api, rc, list.head);
  return rc;
}

int verify(const SsfApi &api, const Options &o) {
  FileData in;
  if (!in.load(o.in_file)) return -1;
  Octets encoded(api);
  // Encodes detached content only when a content file is named.
  if (const int rc = encode_content(api, o, encoded); rc != 0) return rc;
  List results(api);
  Octets out(api);
  const int rc =
      api.pf_SsfVerify(o.format, strlen_m(o.format), o.inc_certs ? 1 : 0, in.data.get(), in.length,
                       encoded.data, encoded.length, o.pab, strlen_m(o.pab), o.password,
                       strlen_m(o.password), &results.head, &out.data, &out.length);
  if (failed(rc, "SsfVerify")) {
    // Negative codes skip printing the results list; non-negative failures still show the
    // per-signer results.
    if (rc >= 0) PrintSigRcpList(api, rc, results.head);
    return rc;
  }
  Octets decoded(api);
  // The verified content is decoded from |format| before it is saved.
  const int drc = api.pf_SsfDecode(o.format, strlen_m(o.format), out.data, out.length,
                                   &decoded.data, &decoded.length);
  if (failed(drc, "SsfDecode")) {
    // Records are printed with code 0, the verify result, even though the decode step failed.
    PrintSigRcpList(api, 0, results.head);
    return drc;
  }
  const int src = save(o.out_file, decoded);
  PrintSigRcpList(api, 0, results.head);
  return src;
}

int addsign(const SsfApi &api, const Options &o) {
  Record record(api);
  const int rc = [&]() -> int {
    FileData in;
    if (!in.load(o.in_file)) return -1;
    Octets encoded(api);
    int code = encode_content(api, o, encoded);
    if (code != 0) return code;
    // The record is passed to SsfAddSign directly rather than through a list, so Record's
    // destructor alone releases it.
    code = new_record(api, o.id, o.profile, o.password, record);
    if (code != 0) return code;
    Octets out(api);
    code = api.pf_SsfAddSign(o.format, strlen_m(o.format), kSignHash, strlen_m(kSignHash),
                             o.inc_certs ? 1 : 0, in.data.get(), in.length, encoded.data,
                             encoded.length, record.ptr, &out.data, &out.length);
    return save_result(code, "SsfAddSign", o.out_file, out);
  }();
  // Printed after the lambda because record outlives it; a record that failed to be created is
  // printed as nullptr.
  PrintSigRcpInfo(api, rc, record.ptr);
  return rc;
}

int envelope(const SsfApi &api, const Options &o) {
  FileData in;
  if (!in.load(o.in_file)) return -1;
  Octets encoded(api);
  int rc = encode_input(api, o.format, in, encoded);
  if (rc != 0) return rc;
  List list(api);
  // Encoding happens before this lambda, so an encode failure returns without printing the
  // recipient list.
  rc = [&]() -> int {
    // The recipient record gets no profile, only the id and password.
    int code = new_listed_record(api, o.id, nullptr, o.password, list);
    if (code != 0) return code;
    Octets out(api);
    code =
        api.pf_SsfEnvelope(o.format, strlen_m(o.format), kEnvelopeCipher, strlen_m(kEnvelopeCipher),
                           encoded.data, encoded.length, o.pab, strlen_m(o.pab), o.password,
                           strlen_m(o.password), list.head, &out.data, &out.length);
    return save_result(code, "SsfEnvelope", o.out_file, out);
  }();
  PrintSigRcpList(api, rc, list.head);
  return rc;
}

int develope(const SsfApi &api, const Options &o) {
  FileData in;
  if (!in.load(o.in_file)) return -1;
  Record record(api);
  const int rc = [&]() -> int {
    int code = new_record(api, o.id, o.profile, o.password, record);
    if (code != 0) return code;
    Octets opened(api);
    // Unwraps the envelope with the caller's record; the result is still in |format| and is
    // decoded next.
    code = api.pf_SsfDevelope(o.format, strlen_m(o.format), in.data.get(), in.length, record.ptr,
                              &opened.data, &opened.length);
    if (failed(code, "SsfDevelope")) return code;
    Octets out(api);
    code = api.pf_SsfDecode(o.format, strlen_m(o.format), opened.data, opened.length, &out.data,
                            &out.length);
    return save_result(code, "SsfDecode", o.out_file, out);
  }();
  PrintSigRcpInfo(api, rc, record.ptr);
  return rc;
}

int enhance_signatures(const SsfApi &api, const Options &o) {
  FileData in;
  if (!in.load(o.in_file)) return -1;
  FileData content;
  // An absent content file is passed as nullptr, 0; a named one that fails to load returns -1.
  if (o.content_file != nullptr && !content.load(o.content_file)) return -1;
  List results(api);
  Octets out(api);
  int rc = api.pf_SsfEnhanceSignatures(o.pab, strlen_m(o.pab), in.data.get(), in.length,
                                       content.data.get(), content.length, &results.head, &out.data,
                                       &out.length);
  // Unlike failed(), this prints the code and its message.
  if (rc != 0) {
    std::fprintf(stderr, "SsfEnhanceSignatures() failed, return code = %d (%s)\n", rc,
                 GetSsfErrorMessage(rc));
  } else {
    rc = save(o.out_file, out);
  }
  // Printed in both branches; on success the code shown is save's result.
  PrintSigRcpList(api, rc, results.head);
  return rc;
}
