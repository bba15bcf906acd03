// Servers that tests start on 127.0.0.1 and stop again: the Python CRL web server and Debian's
// slapd with a temporary configuration.
#ifndef VORN_TESTS_SUPPORT_LOOPBACK_SERVERS_H
#define VORN_TESTS_SUPPORT_LOOPBACK_SERVERS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vorn_test {

// Runs a shell command; returns its exit status (output goes to `log` when given).
int run_command(const std::string &command, const std::string &log = {});

// A Python server of tests/support on 127.0.0.1 (by default crl_http_server.py, serving files of
// `document_dir`), started with `document_dir` and `request_log` as its arguments.
class HttpServer {
 public:
  HttpServer(const std::string &document_dir, const std::string &request_log,
             const std::string &script = "crl_http_server.py");
  ~HttpServer();
  HttpServer(const HttpServer &) = delete;
  HttpServer &operator=(const HttpServer &) = delete;
  bool running() const { return pid_ > 0 && port_ > 0; }
  int port() const { return port_; }
  std::string url(const std::string &path) const;  // http://127.0.0.1:PORT/path
  // The request lines logged since the server started ("GET /path user-agent").
  std::vector<std::string> requests() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string request_log_;
};

// slapd with an mdb database under `dir`, suffix "dc=vorn,dc=test", listening on 127.0.0.1.
class LdapServer {
 public:
  explicit LdapServer(const std::string &dir);
  ~LdapServer();
  LdapServer(const LdapServer &) = delete;
  LdapServer &operator=(const LdapServer &) = delete;
  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  const std::string &error() const { return error_; }
  // Adds an entry cn=<cn>,dc=vorn,dc=test holding the DER CRL file as its
  // certificateRevocationList;binary attribute (replacing an older one).
  bool put_crl(const std::string &cn, const std::string &der_file);
  // ldap://127.0.0.1:PORT/cn=<cn>,dc=vorn,dc=test?certificateRevocationList;binary?base
  std::string url(const std::string &cn) const;

 private:
  bool start_once(const std::string &dir);
  std::string password() const;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
  std::string error_;
};

// A port that was free a moment ago on 127.0.0.1 (nothing listens on it).
int unused_port();

}  // namespace vorn_test

#endif  // VORN_TESTS_SUPPORT_LOOPBACK_SERVERS_H
