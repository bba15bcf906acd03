// The trace file: one plain-text file, opened, appended to and closed for every line.
#include <fcntl.h>
#include <openssl/err.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "ssf/config/config.h"
#include "ssf/config/trace.h"

namespace {

char log_file[kLogLineSize];
char g_app_name[kLogLineSize];
const char *g_log_file = nullptr;

const char kDelim[] = "-------------------------------------------------------------";
const char kDelim1[] = "=============================================================";

// Opens the trace file for appending: never through a symbolic link, never anything but a regular
// file (a FIFO or a device would block or swallow the trace), created readable by the owner only.
// Null when it cannot be opened.
int open_trace_fd(const char *path) {
  if (path == nullptr) return -1;
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

FILE *open_trace(const char *path) {
  int fd = open_trace_fd(path);
  if (fd < 0) return nullptr;
  FILE *f = ::fdopen(fd, "a");
  if (f == nullptr) ::close(fd);
  return f;
}

// One line, opened, appended with a single write (no stream set-up) and closed.
void write_line(const char *text) {
  if (g_log_file == nullptr) return;
  int fd = open_trace_fd(g_log_file);
  if (fd < 0) return;
  std::string line(text);
  line += '\n';
  for (size_t done = 0; done < line.size();) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

void framed(const char *tag, const char *text) {
  if (text == nullptr) return;
  write_line(kDelim);
  // The header line is "<application> <time>".
  std::string_view app(g_app_name);
  std::string header(app);
  header += ' ';
  header += get_time_string();
  write_line(header.c_str());
  write_line(tag);
  write_line(text);
  write_line(kDelim);
}

// The kinds of formatted line; each has its own buffer, as they may be written from different
// threads.
enum class Line { kPlain, kPlainNoMutex, kError, kInfo, kDebug, kCount };

// Formats one line into its kind's buffer of kLogLineSize (longer lines are cut) and writes it:
// errors and information framed under their tag, the others as they are.
void vlog(Line kind, const char *format, va_list args) {
  if (format == nullptr) return;
  static char buffers[static_cast<int>(Line::kCount)][kLogLineSize];
  char *buffer = buffers[static_cast<int>(kind)];
  std::vsnprintf(buffer, kLogLineSize, format, args);
  if (kind == Line::kError)
    framed("ERROR", buffer);
  else if (kind == Line::kInfo)
    framed("INFO", buffer);
  else
    write_line(buffer);
}

}  // namespace

const char *get_time_string() {
  std::time_t now = std::time(nullptr);
  char *text = std::ctime(&now);
  if (text == nullptr) return "";
  size_t n = std::strlen(text);
  if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
  return text;
}

const char *get_pid_string() {
  static char buffer[255];
  std::snprintf(buffer, sizeof buffer, "%.8x", static_cast<unsigned>(getpid()));
  return buffer;
}

const char *strip_file_name(const char *path) {
  if (path == nullptr) return nullptr;
  if (const char *p = std::strrchr(path, '/')) return p + 1;
  if (const char *p = std::strrchr(path, '\\')) return p + 1;
  return path;
}

const char *get_log_file() { return g_log_file; }

std::string url_for_trace(const char *text) {
  if (text == nullptr) return {};
  std::string out(text);
  size_t from = 0;
  for (size_t scheme; (scheme = out.find("://", from)) != std::string::npos;) {
    const size_t start = scheme + 3;
    // The authority ends at the path, query, fragment or the next list separator.
    size_t end = out.find_first_of("/?#, \t", start);
    if (end == std::string::npos) end = out.size();
    const size_t at = out.rfind('@', end == 0 ? 0 : end - 1);
    if (at != std::string::npos && at >= start) {
      out.replace(start, at - start, "***");
      end = start + 3 + (end - at);
    }
    from = end;
  }
  return out;
}

int set_log(const char *path, const char *app_name, int pid_suffix) {
  if (path == nullptr) return -1;
  if (g_log_file != nullptr) return 1;
  size_t n = std::strlen(path);
  if (n >= kLogLineSize) return -1;
  std::memcpy(log_file, path, n + 1);
  if (pid_suffix) {
    const char *pid = get_pid_string();
    if (n + 1 + std::strlen(pid) >= kLogLineSize) return -1;
    std::strcat(log_file, "_");
    std::strcat(log_file, pid);
  }
  g_log_file = log_file;
  std::snprintf(g_app_name, sizeof g_app_name, "%s", app_name ? app_name : "UNKNOWNAPP");
  if (FILE *f = open_trace(g_log_file)) std::fclose(f);
  delim_1();
  log_write(" Trace file started on %s", get_time_string());
  delim_1();
  return 0;
}

void log_write(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vlog(Line::kPlain, format, args);
  va_end(args);
}

void log_write_nomutex(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vlog(Line::kPlainNoMutex, format, args);
  va_end(args);
}

void delim() { write_line(kDelim); }
void delim_1() { write_line(kDelim1); }

void log_message(const char *tag, const char *text) { framed(tag ? tag : "", text); }

void log_err(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vlog(Line::kError, format, args);
  va_end(args);
}

void info(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vlog(Line::kInfo, format, args);
  va_end(args);
}

void detail_log(const char *tag, const char *file, long line, const char *text) {
  if (text == nullptr) return;
  char head[4096];
  std::snprintf(head, sizeof head, "%s %s line %ld", tag ? tag : "",
                file ? strip_file_name(file) : "", line);
  framed(head, text);
}

void dbg(const char *format, ...) {
  if (!debug_mode) return;
  va_list args;
  va_start(args, format);
  vlog(Line::kDebug, format, args);
  va_end(args);
}

void dbg_print(const char *text, int length, const char *name) {
  if (!debug_mode) return;
  if (length < 0 || static_cast<size_t>(length) > kLogLineSize - 1) {
    dbg("dbg_print: ERROR! string is too long, len=%d", length);
    dbg("dbg_print: maximum allowed length=%d", static_cast<int>(kLogLineSize));
    return;
  }
  std::string copy;
  if (text != nullptr) copy.assign(text, strnlen(text, static_cast<size_t>(length)));
  log_write("%s='%s'", name ? name : "", copy.c_str());
}

void dbg_hex_dump(const unsigned char *data, int length, const char *label) {
  if (!debug_mode || data == nullptr || length < 1 || length > 4096 || g_log_file == nullptr)
    return;
  FILE *f = open_trace(g_log_file);
  if (f == nullptr) return;
  std::fprintf(f, "\n%s: size=%d:", label ? label : "", length);
  for (int i = 0; i < length; ++i) std::fprintf(f, " %02x", data[i]);
  std::fputc('\n', f);
  std::fclose(f);
}

int log_write_char_array(const unsigned char *data, int length, const char *label) {
  if (g_log_file == nullptr || length <= 0 || data == nullptr) return -1;
  FILE *f = open_trace(g_log_file);
  if (f == nullptr) return -1;
  std::fputs(get_time_string(), f);
  std::fputs(" > ", f);
  std::fflush(f);
  if (label != nullptr) {
    std::fputs(label, f);
    std::fputc(':', f);
    std::fflush(f);
  }
  for (int i = 0; i < length; ++i) {
    if (std::isprint(data[i]))
      std::fputc(data[i], f);
    else
      std::fprintf(f, "%x", data[i]);
    std::fflush(f);
  }
  std::fputc('\n', f);
  std::fclose(f);
  return 0;
}

void print_veyssl_errors() {
  if (g_log_file == nullptr) {
    ERR_clear_error();
    return;
  }
  write_line("------BEGIN VEYSSL ERRORS-----");
  FILE *f = open_trace(g_log_file);
  BIO *bio = f ? BIO_new_fp(f, BIO_CLOSE) : nullptr;
  if (bio != nullptr) {
    ERR_print_errors(bio);
    BIO_free(bio);
  } else {
    if (f != nullptr) std::fclose(f);
    ERR_clear_error();
  }
  write_line("-------END VEYSSL ERRORS------");
}

void print_veyssl_leaks() {}
