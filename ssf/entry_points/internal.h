// What the entry points and the record functions share: the frame every entry point runs in, its
// hooks, and the result codes over a record list.
#ifndef VORN_SSF_ENTRY_POINTS_INTERNAL_H
#define VORN_SSF_ENTRY_POINTS_INTERNAL_H

#include <cstdint>

#include "ssf/config/config.h"
#include "ssf/config/trace.h"
#include "ssf/ssf.h"

// Sets uResult of every record of the list to `code`.
void set_sig_rcp_res_code(SigRcpSsfInformationList list, uint32_t code);
// The lock of the entry points' frame; both do nothing.
void lock_mutex();
void release_mutex();

// The end line of most entry points.
inline constexpr char kEndRetcode[] = "%s() end, retcode = %d";

// How an entry point's frame ends: the format of its end line, which takes the entry point's name
// and its code (none when null), and whether the leak report comes first (the entry points that
// drive the toolkit).
struct EntryPoint {
  const char *name;
  const char *end_line = kEndRetcode;
  bool reports_leaks = false;
};

// What a body hands its frame: the code, and whether the end line is written (not for a body that
// leaves before its start line).
struct Outcome {
  Outcome(int code) : code(code) {}  // NOLINT(google-explicit-constructor): bodies return codes
  static Outcome without_end_line(int code) {
    Outcome outcome(code);
    outcome.end_line = false;
    return outcome;
  }
  int code;
  bool end_line = true;
};

// The frame of every entry point: the entry hook and the start-up, the body (its start line, its
// argument checks in their order and its worker, given the entry point's name), the exit hook, the
// leak report and the end line. Returns the body's code.
template <typename Body>
int run_entry_point(const EntryPoint &entry, Body &&body) {
  lock_mutex();
  init_lib();
  const Outcome outcome = body(entry.name);
  release_mutex();
  if (entry.reports_leaks) print_veyssl_leaks();
  if (entry.end_line != nullptr && outcome.end_line) dbg(entry.end_line, entry.name, outcome.code);
  return outcome.code;
}

#endif  // VORN_SSF_ENTRY_POINTS_INTERNAL_H
