/*
 * Starts a program as a child process in one of two ways and returns its exit status and output as
 * a ProgramResult. run_program points the child's standard output and error at two files in a
 * scratch directory, waits for the child, then reads the files back and deletes them.
 * run_on_terminal gives the child a new pseudo-terminal and reads it until the child side closes
 * or a deadline passes, killing the child at the deadline. Both build a null-terminated argv whose
 * first entry is the path, and both apply env only in the child.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

ProgramResult run_program(const std::string &path, const std::vector<std::string> &args,
                          const std::vector<std::pair<std::string, std::string>> &env,
                          const std::string &scratch_dir) {
  const std::string out_path = scratch_dir + "/.stdout";
  const std::string err_path = scratch_dir + "/.stderr";
  // The entries point into path and args, which stay alive until execv replaces the child; the
  // trailing nullptr ends the list as execv requires.
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(path.c_str()));
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Status 126 marks capture files that could not be created, and 127 below marks a failed
    // execv.
    if (out < 0 || err < 0) _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  int wstatus = 0;
  // Waiting before reading means the files hold everything the child wrote.
  while (waitpid(pid, &wstatus, 0) < 0) {
  }
  ProgramResult r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return r;
}

ProgramResult run_on_terminal(const std::string &path, const std::vector<std::string> &args,
                              const std::vector<std::pair<std::string, std::string>> &env,
                              int timeout_s) {
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(path.c_str()));
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);

  int terminal = -1;
  // terminal receives the parent's side; in the child, the other side becomes the controlling
  // terminal and standard input, output and error.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  ProgramResult r;
  // The deadline is fixed once and the remaining time is recomputed on each pass, so interrupted
  // polls and many small reads cannot stretch the total wait; 20 seconds allows at most a 20000 ms
  // poll.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  bool killed = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{terminal, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program and its children have closed the terminal
    r.out.append(buffer, static_cast<size_t>(n));
  }
  close(terminal);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // A timed-out run always reports -1.
  r.status = !killed && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return r;
}

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const std::string &data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string &path) { return std::filesystem::exists(path); }

ScratchDir::ScratchDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the created directory's
  // name.
  std::string pattern = std::filesystem::temp_directory_path().string() + "/signprobe-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}
