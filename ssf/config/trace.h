// The trace file: one plain-text file the provider appends every line to, opened for each line
// and closed again. Nothing is written before set_log has chosen the file; debug lines only with
// "common:debug_mode". Formatted lines longer than kLogLineSize - 1 characters are cut.
#ifndef VORN_SSF_CONFIG_TRACE_H
#define VORN_SSF_CONFIG_TRACE_H

#include <cstddef>
#include <string>

#define SSF_PRINTF(f, a) __attribute__((format(printf, f, a)))
inline constexpr size_t kLogLineSize = 102400;

// Chooses the trace file (with "_<pid>" appended when pid_suffix is set) and the application name
// of framed entries, and writes the opening lines. 0; 1 when a file is already chosen; -1 for a
// null or too long path.
int set_log(const char *path, const char *app_name, int pid_suffix);
// The chosen trace path, null when none.
const char *get_log_file();
// One formatted line as it is (log_write_nomutex is the same for callers that hold no lock).
void log_write(const char *format, ...) SSF_PRINTF(1, 2);
void log_write_nomutex(const char *format, ...) SSF_PRINTF(1, 2);
// The delimiter lines of dashes and of equals signs.
void delim();
void delim_1();
// An entry framed by delimiters: "<application> <time>", the tag, the text. log_err and info
// frame a formatted text under "ERROR" and "INFO"; detail_log under "<tag> <file> line <line>".
void log_message(const char *tag, const char *text);
void log_err(const char *format, ...) SSF_PRINTF(1, 2);
void info(const char *format, ...) SSF_PRINTF(1, 2);
void detail_log(const char *tag, const char *file, long line, const char *text);
// Debug lines: a formatted line, "<name>='<text>'" of at most `length` characters, and a hex
// dump of up to 4096 bytes under a label.
void dbg(const char *format, ...) SSF_PRINTF(1, 2);
void dbg_print(const char *text, int length, const char *name);
void dbg_hex_dump(const unsigned char *data, int length, const char *label);
// "<time> > <label>:" and the bytes, printable ones as they are and others in hex. 0, or -1
// without a trace file or data.
int log_write_char_array(const unsigned char *data, int length, const char *label);
// Moves the toolkit's error queue into the trace between "VEYSSL ERRORS" lines (or clears it
// without a trace file).
void print_veyssl_errors();
void print_veyssl_leaks();
// The local time as ctime writes it without the line feed, in the C library's buffer.
const char *get_time_string();
// The process id as eight hex digits, in a process-wide buffer.
const char *get_pid_string();
// The part of a path after its last '/' or '\\'.
const char *strip_file_name(const char *path);
// A copy of a URL (or of a list of URLs) fit for the trace file: the user-information part of
// every "scheme://user:password@host" is replaced by "***". Empty for null.
std::string url_for_trace(const char *text);

#endif  // VORN_SSF_CONFIG_TRACE_H
