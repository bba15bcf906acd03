// The provider's libcurl transfers (time-stamp and OCSP requests, CRL downloads) answered inside
// the process. The harnesses and the seed maker are linked with -Wl,--wrap for the libcurl calls
// the provider makes, and this file decides where each transfer goes: by default out through
// libcurl unchanged; with serve() to a function of the harness, without any socket; with record()
// to a loopback server on 127.0.0.1 whatever host the URL names, each answer kept.
#ifndef VORN_TESTS_FUZZ_LOOPBACK_TRANSPORT_H
#define VORN_TESTS_FUZZ_LOOPBACK_TRANSPORT_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn_fuzz {

struct Transfer {
  std::string url;
  std::string path;  // the URL's path without its query ("/tsa")
  bool post = false;
  std::string body;  // what was posted
};

// The answer's bytes (status 200), or nullopt for a server that cannot be reached.
using Server = std::function<std::optional<std::string>(const Transfer &)>;

// Every transfer from now on is answered by `server`.
void serve(Server server);

// Every transfer from now on goes to http://127.0.0.1:port (the URL's path and query kept),
// unless `local` (optional) answers it itself; the answers are kept in order.
void record(int port, Server local = nullptr);
struct Exchange {
  Transfer transfer;
  std::string answer;
};
// The exchanges recorded since the last call.
std::vector<Exchange> take_recorded();

// The last element of a URL path ("tsa" of "/a/tsa").
std::string last_name(const std::string &path);

}  // namespace vorn_fuzz

#endif  // VORN_TESTS_FUZZ_LOOPBACK_TRANSPORT_H
