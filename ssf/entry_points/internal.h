// What the entry points and the record functions share: the hooks of their frame and the result
// codes over a record list.
#ifndef VORN_SSF_ENTRY_POINTS_INTERNAL_H
#define VORN_SSF_ENTRY_POINTS_INTERNAL_H

#include <cstdint>

#include "ssf/ssf.h"

// Sets uResult of every record of the list to `code`.
void set_sig_rcp_res_code(SigRcpSsfInformationList list, uint32_t code);
// The lock of the entry points' frame; both do nothing.
void lock_mutex();
void release_mutex();

#endif  // VORN_SSF_ENTRY_POINTS_INTERNAL_H
