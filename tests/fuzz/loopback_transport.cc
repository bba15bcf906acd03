#include "tests/fuzz/loopback_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>

// libcurl's own functions, which the wrappers below stand in front of (-Wl,--wrap).
extern "C" {
CURL *__real_curl_easy_init(void);
CURLcode __real_curl_easy_setopt(CURL *curl, CURLoption option, ...);
CURLcode __real_curl_easy_perform(CURL *curl);
CURLcode __real_curl_easy_getinfo(CURL *curl, CURLINFO info, ...);
void __real_curl_easy_cleanup(CURL *curl);
}

namespace vorn_fuzz {
namespace {

enum class Mode { kThrough, kServe, kRecord };

// The provider's write functions take the bytes as void * (libcurl passes char *).
using WriteFn = size_t (*)(void *, size_t, size_t, void *);

// What the provider set up on one handle.
struct Handle {
  // Null when serving, so a null check tells serving handles from recording ones.
  CURL *real = nullptr;  // libcurl's handle while recording
  std::string url;
  std::string scheme;  // as libcurl names it ("HTTP")
  const char *post = nullptr;
  // -1 means no size was given, and transfer_of then uses strlen of the post data.
  curl_off_t post_size = -1;
  WriteFn write = nullptr;
  void *write_data = nullptr;
  long status = 0;
  // Set by deliver so getinfo answers from this Handle instead of asking libcurl.
  bool answered_here = false;
  std::string answer;  // recording: what the server sent
};

struct State {
  Mode mode = Mode::kThrough;
  Server server;  // serving: every answer; recording: the local ones
  int port = 0;
  std::map<CURL *, std::unique_ptr<Handle>> handles;  // by the pointer the provider holds
  std::vector<Exchange> recorded;
};

State &state() {
  static State *s = new State;  // kept to the end: handles may outlive static destruction
  return *s;
}

Handle *handle_of(CURL *curl) {
  auto it = state().handles.find(curl);
  return it == state().handles.end() ? nullptr : it->second.get();
}

// The part of a URL from the first slash after its authority ("/" when there is none).
std::string after_authority(const std::string &url) {
  const size_t sep = url.find("://");
  const size_t slash = url.find('/', sep == std::string::npos ? 0 : sep + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

std::string scheme_of(const std::string &url) {
  const size_t sep = url.find("://");
  // A URL without a scheme counts as "HTTP".
  std::string scheme = sep == std::string::npos ? "http" : url.substr(0, sep);
  for (char &c : scheme) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return scheme;
}

Transfer transfer_of(const Handle &h) {
  Transfer t;
  t.url = h.url;
  t.path = after_authority(h.url);
  // Drops the query and fragment: "/a/tsa?x" becomes "/a/tsa".
  t.path = t.path.substr(0, t.path.find_first_of("?#"));
  t.post = h.post != nullptr;
  if (h.post != nullptr)
    t.body.assign(h.post,
                  h.post_size >= 0 ? static_cast<size_t>(h.post_size) : std::strlen(h.post));
  return t;
}

// Hands an answer to the transfer's write function in pieces, as libcurl does.
CURLcode deliver(Handle &h, const std::string &answer) {
  constexpr size_t kPiece = 16384;
  // Every local answer reports status 200, even an empty one.
  h.status = 200;
  h.answered_here = true;
  // A 40000-byte answer goes out as 16384, 16384 and 7232 bytes; without a write function the
  // bytes are dropped and the call still succeeds.
  for (size_t at = 0; at < answer.size() && h.write != nullptr; at += kPiece) {
    const size_t n = std::min(kPiece, answer.size() - at);
    // A callback that takes fewer bytes than offered stops the transfer.
    if (h.write(const_cast<char *>(answer.data() + at), 1, n, h.write_data) != n)
      return CURLE_WRITE_ERROR;
  }
  return CURLE_OK;
}

// The write function of a recorded transfer: keeps each piece and passes it on.
size_t keep_piece(char *data, size_t size, size_t count, void *user) {
  auto *h = static_cast<Handle *>(user);
  // The piece is kept before the provider sees it, so the record holds it even if the callback
  // refuses it.
  h->answer.append(data, size * count);
  // Returning the callback's own count lets libcurl stop when the provider refuses a piece.
  return h->write != nullptr ? h->write(data, size, count, h->write_data) : size * count;
}

}  // namespace

// Only handles created after this call are registered.
void serve(Server server) {
  state().mode = Mode::kServe;
  state().server = std::move(server);
}

void record(int port, Server local) {
  state().mode = Mode::kRecord;
  state().port = port;
  state().server = std::move(local);
}

std::vector<Exchange> take_recorded() {
  std::vector<Exchange> out;
  // The swap leaves the recorded list empty for the next round.
  out.swap(state().recorded);
  return out;
}

std::string last_name(const std::string &path) {
  const size_t slash = path.rfind('/');
  // "/a/tsa" gives "tsa", "/a/" gives "" and a path without a slash is returned whole.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace vorn_fuzz

using vorn_fuzz::Handle;

extern "C" CURL *__wrap_curl_easy_init(void) {
  auto &s = vorn_fuzz::state();
  if (s.mode == vorn_fuzz::Mode::kThrough) return __real_curl_easy_init();
  auto h = std::make_unique<Handle>();
  // When serving, the Handle's address is the opaque CURL pointer and never reaches libcurl.
  CURL *key = reinterpret_cast<CURL *>(h.get());
  if (s.mode == vorn_fuzz::Mode::kRecord) {
    h->real = __real_curl_easy_init();
    // The unique_ptr destroys the Handle when libcurl cannot make a handle.
    if (h->real == nullptr) return nullptr;
    key = h->real;
    // Straight to the loopback server, whatever proxy the environment names.
    __real_curl_easy_setopt(h->real, CURLOPT_NOPROXY, "*");
    // These stay in force because the provider's own WRITEFUNCTION and WRITEDATA are caught in
    // setopt and never passed on.
    __real_curl_easy_setopt(h->real, CURLOPT_WRITEFUNCTION, vorn_fuzz::keep_piece);
    __real_curl_easy_setopt(h->real, CURLOPT_WRITEDATA, h.get());
  }
  s.handles[key] = std::move(h);
  return key;
}

extern "C" CURLcode __wrap_curl_easy_setopt(CURL *curl, CURLoption option, ...) {
  // The argument's type follows from the option's number.
  long number = 0;
  curl_off_t large = 0;
  void *pointer = nullptr;
  // libcurl numbers options by argument type, so the option's range says whether a long, a
  // curl_off_t or a pointer was passed.
  const bool is_number = option < CURLOPTTYPE_OBJECTPOINT;
  const bool is_large = option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB;
  va_list ap;
  va_start(ap, option);
  if (is_number)
    number = va_arg(ap, long);
  else if (is_large)
    large = va_arg(ap, curl_off_t);
  else
    pointer = va_arg(ap, void *);
  va_end(ap);
  Handle *h = vorn_fuzz::handle_of(curl);
  if (h != nullptr) {
    switch (option) {
      case CURLOPT_URL:
        // A null URL is stored as empty.
        h->url = pointer != nullptr ? static_cast<const char *>(pointer) : "";
        h->scheme = vorn_fuzz::scheme_of(h->url);
        if (h->real == nullptr) return CURLE_OK;
        return __real_curl_easy_setopt(
            h->real, CURLOPT_URL,
            ("http://127.0.0.1:" + std::to_string(vorn_fuzz::state().port) +
             vorn_fuzz::after_authority(h->url))
                .c_str());
      case CURLOPT_WRITEFUNCTION:
        h->write = reinterpret_cast<vorn_fuzz::WriteFn>(pointer);
        return CURLE_OK;
      case CURLOPT_WRITEDATA:
        h->write_data = pointer;
        return CURLE_OK;
      case CURLOPT_POSTFIELDS:
        h->post = static_cast<const char *>(pointer);
        // The post options fall through so that a recording handle also hands them to libcurl.
        break;
      case CURLOPT_POSTFIELDSIZE:
        h->post_size = number;
        break;
      case CURLOPT_POSTFIELDSIZE_LARGE:
        h->post_size = large;
        break;
      default:
        break;
    }
    // Serving handles only note options; nothing reaches libcurl.
    if (h->real == nullptr) return CURLE_OK;
    curl = h->real;
  }
  // The argument goes on with the type it was read as.
  if (is_number) return __real_curl_easy_setopt(curl, option, number);
  if (is_large) return __real_curl_easy_setopt(curl, option, large);
  return __real_curl_easy_setopt(curl, option, pointer);
}

extern "C" CURLcode __wrap_curl_easy_perform(CURL *curl) {
  Handle *h = vorn_fuzz::handle_of(curl);
  // Unregistered handles, from through mode or made before the switch, use libcurl unchanged.
  if (h == nullptr) return __real_curl_easy_perform(curl);
  auto &s = vorn_fuzz::state();
  const vorn_fuzz::Transfer transfer = vorn_fuzz::transfer_of(*h);
  // Reset so a reused handle does not report an earlier local answer.
  h->answered_here = false;
  h->answer.clear();
  // The Server is asked first in both modes; nullopt means the loopback server when recording, or
  // a connect failure when serving.
  std::optional<std::string> local = s.server ? s.server(transfer) : std::nullopt;
  CURLcode rc;
  if (local) {
    rc = vorn_fuzz::deliver(*h, *local);
    // Kept for the record even when the provider's callback rejected part of it.
    h->answer = *local;
  } else if (h->real == nullptr) {
    return CURLE_COULDNT_CONNECT;
  } else {
    rc = __real_curl_easy_perform(h->real);
  }
  // Only recording handles log exchanges.
  if (h->real != nullptr) s.recorded.push_back({transfer, h->answer});
  return rc;
}

extern "C" CURLcode __wrap_curl_easy_getinfo(CURL *curl, CURLINFO info, ...) {
  va_list ap;
  va_start(ap, info);
  // Every info is read as one pointer; the two answered here both take a pointer output.
  void *out = va_arg(ap, void *);
  va_end(ap);
  Handle *h = vorn_fuzz::handle_of(curl);
  if (h == nullptr) return __real_curl_easy_getinfo(curl, info, out);
  // Answers that came from the loopback server report libcurl's own info.
  if (h->real != nullptr && !h->answered_here) return __real_curl_easy_getinfo(h->real, info, out);
  switch (info) {
    case CURLINFO_RESPONSE_CODE:
      *static_cast<long *>(out) = h->status;
      return CURLE_OK;
    case CURLINFO_SCHEME:
      *static_cast<const char **>(out) = h->scheme.c_str();
      return CURLE_OK;
    default:
      // Other info is unsupported for locally answered transfers.
      return CURLE_UNKNOWN_OPTION;
  }
}

extern "C" void __wrap_curl_easy_cleanup(CURL *curl) {
  auto &handles = vorn_fuzz::state().handles;
  auto it = handles.find(curl);
  if (it == handles.end()) {
    __real_curl_easy_cleanup(curl);
    return;
  }
  // The real pointer is saved because erasing destroys the Handle.
  CURL *real = it->second->real;
  handles.erase(it);
  if (real != nullptr) __real_curl_easy_cleanup(real);
}
