/*
 * Starts and stops loopback servers for tests as child processes: a Python HTTP server whose first
 * line of output gives its port, and slapd on a port found by binding to port zero. Both are
 * spawned with posix_spawn and the parent's environment, and their destructors end them through
 * stop_process. run_command wraps std::system for the set-up and LDAP client commands, and
 * can_connect probes a port to learn when slapd has begun listening.
 */
#include "tests/support/loopback_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char **environ;

namespace vorn_test {
namespace {

// Sends SIGTERM first and polls up to 100 times at 20 ms, about two seconds, before SIGKILL; pid
// ends at -1 either way, so a second call does nothing.
void stop_process(pid_t &pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// Opens a fresh socket for each probe; success means something accepted on the port, not that it
// is the expected server.
bool can_connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// An existing file is truncated; true when the whole text reached the stream.
bool write_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

// Output is appended rather than truncated, so several commands can share one log. Returns -1 when
// the shell could not start or the command ended by a signal.
int run_command(const std::string &command, const std::string &log) {
  std::string full = command;
  if (!log.empty()) full += " >>'" + log + "' 2>&1";
  int status = std::system(full.c_str());
  if (status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Binding to port 0 lets the kernel pick a free port, read back with getsockname. The socket is
// closed before returning, so another process can take the port before the caller binds it.
// Returns 0 on failure.
int unused_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

HttpServer::HttpServer(const std::string &document_dir, const std::string &request_log,
                       const std::string &script_name)
    : request_log_(request_log) {
  // Empties the request log so that requests() sees only this server's requests.
  write_file(request_log_, "");
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the pipe's write end, and both original ends are closed in the
  // child.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  const std::string script = std::string(VORN_SOURCE_DIR) + "/tests/support/" + script_name;
  std::vector<std::string> args = {"/usr/bin/python3", script, document_dir, request_log};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its own write end, or the read loop below would never see end of file if
  // the server exits without printing a line.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return;
  }
  pid_ = pid;
  // The first line of the server's output is its port.
  std::string line;
  char c;
  while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(pipe_fds[0]);
  // An empty or non-numeric line gives 0, which stops the server and leaves running() false.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) stop_process(pid_);
}

HttpServer::~HttpServer() { stop_process(pid_); }

std::string HttpServer::url(const std::string &path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::vector<std::string> HttpServer::requests() const {
  std::vector<std::string> lines;
  std::ifstream in(request_log_);
  // Reads the log anew on each call, so the result holds whatever has been logged so far.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

LdapServer::LdapServer(const std::string &dir) : dir_(dir) {
  // Up to three tries, since the chosen port can be taken between choosing it and listening on it;
  // a failed try leaves pid_ at -1.
  for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) start_once(dir);
}

bool LdapServer::start_once(const std::string &dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The database directory is emptied so that each try's slapadd starts from no entries.
  fs::remove_all(dir + "/db", ec);
  fs::create_directories(dir + "/db", ec);
  const std::string conf = dir + "/slapd.conf";
  write_file(conf,
             "include /etc/ldap/schema/core.schema\n"
             "pidfile " +
                 dir +
                 "/slapd.pid\n"
                 "argsfile " +
                 dir +
                 "/slapd.args\n"
                 "modulepath /usr/lib/ldap\n"
                 "moduleload back_mdb\n"
                 "database mdb\n"
                 "maxsize 16777216\n"
                 "suffix \"dc=vorn,dc=test\"\n"
                 "rootdn \"cn=admin,dc=vorn,dc=test\"\n"
                 "rootpw " +
                 password() +
                 "\n"
                 "directory " +
                 dir +
                 "/db\n"
                 "access to * by * read\n");
  write_file(dir + "/base.ldif",
             "dn: dc=vorn,dc=test\nobjectClass: dcObject\nobjectClass: organization\n"
             "o: vorn\ndc: vorn\n");
  const std::string log = dir + "/slapd.log";
  if (run_command("/usr/sbin/slapadd -f '" + conf + "' -l '" + dir + "/base.ldif'", log) != 0) {
    error_ = "slapadd failed, see " + log;
    return false;
  }
  port_ = unused_port();
  const std::string listen = "ldap://127.0.0.1:" + std::to_string(port_) + "/";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // With a debug level slapd stays in the foreground, so the pid is the server's.
  std::vector<std::string> args = {"/usr/sbin/slapd", "-f", conf, "-h", listen, "-d", "0"};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error_ = "cannot start /usr/sbin/slapd";
    return false;
  }
  pid_ = pid;
  // Polls up to 250 times at 20 ms, about five seconds, and stops as soon as the port answers or
  // slapd has exited.
  for (int i = 0; i < 250; ++i) {
    // Another process may have taken the port first: then slapd stops at once, so the server
    // that answers is ours only while it still runs a moment later.
    if (can_connect(port_)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
      pid_ = -1;
      error_ = "slapd could not listen on its port, see " + log;
      return false;
    }
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "slapd stopped at start, see " + log;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still not listening after the polls: the server is stopped and this try fails.
  stop_process(pid_);
  error_ = "slapd did not listen, see " + log;
  return false;
}

LdapServer::~LdapServer() { stop_process(pid_); }

bool LdapServer::put_crl(const std::string &cn, const std::string &der_file) {
  const std::string ldif = dir_ + "/" + cn + ".ldif";
  write_file(ldif, "dn: cn=" + cn +
                       ",dc=vorn,dc=test\nchangetype: add\n"
                       "objectClass: cRLDistributionPoint\ncn: " +
                       cn + "\ncertificateRevocationList;binary:< file://" + der_file + "\n");
  const std::string base = "/usr/bin/ldapmodify -x -H ldap://127.0.0.1:" + std::to_string(port_) +
                           "/ -D cn=admin,dc=vorn,dc=test -w " + password() + " ";
  // Deletes any earlier entry first and ignores the result, since the entry may not exist, so the
  // add below never meets an existing entry.
  run_command("/usr/bin/ldapdelete -x -H ldap://127.0.0.1:" + std::to_string(port_) +
                  "/ -D cn=admin,dc=vorn,dc=test -w " + password() + " 'cn=" + cn +
                  ",dc=vorn,dc=test'",
              dir_ + "/ldapmodify.log");
  return run_command(base + "-f '" + ldif + "'", dir_ + "/ldapmodify.log") == 0;
}

// Each server has its own password, so that a client never writes into another test's server.
std::string LdapServer::password() const { return "secret-" + std::to_string(getpid()); }

std::string LdapServer::url(const std::string &cn) const {
  return "ldap://127.0.0.1:" + std::to_string(port_) + "/cn=" + cn +
         ",dc=vorn,dc=test?certificateRevocationList;binary?base";
}

}  // namespace vorn_test
