// Signer and recipient records and their lists, as the host creates and frees them.
#include <openssl/crypto.h>

#include <cstring>

#include "ssf/config/config.h"
#include "ssf/config/trace.h"
#include "ssf/entry_points/internal.h"
#include "ssf/ssf.h"

namespace {

// A NUL-terminated copy of length bytes, or null without memory.
char *copy_text(const char *text, uint32_t length) {
  // The size is widened to size_t before the 1 is added, so a length of 0xFFFFFFFF asks for 2^32
  // bytes instead of wrapping to 0. For length 5, 6 bytes are taken: the text goes into bytes 0 to
  // 4 and the NUL into byte 5. Embedded NULs are copied as they are.
  auto *copy = static_cast<char *>(OPENSSL_malloc(static_cast<size_t>(length) + 1));
  if (copy != nullptr) {
    std::memcpy(copy, text, length);
    copy[length] = '\0';
  }
  return copy;
}

// A secret is wiped over length + 1 bytes, the size copy_text allocated, so its NUL is cleared
// too. This holds only while the stored length matches the copy. A null text is skipped.
void free_text(char *text, uint32_t length, bool secret) {
  if (text == nullptr) return;
  if (secret)
    OPENSSL_clear_free(text, static_cast<size_t>(length) + 1);
  else
    OPENSSL_free(text);
}

// The end line of the record functions.
constexpr char kEndRc[] = "end %s, rc = %d";

}  // namespace

extern "C" {

// Frees the record's four texts and then the record. Both a null pointer and a null record give
// SSF_REC_NORECORD, so callers that hand in an unfilled record get a code back and nothing is
// freed.
VORN_EXPORT int SsfDELSigRcpSsfInfo(SigRcpSsfInformation **ptrSigRcpSsfInfo) {
  const EntryPoint entry{.name = "SsfDELSigRcpSsfInfo", .end_line = kEndRc};
  return run_entry_point(entry, [&](const char *fn) -> int {
    dbg("start SsfDELSigRcpSsfInfo, ptrSigRcpSsfInfo = %p", static_cast<void *>(ptrSigRcpSsfInfo));
    if (ptrSigRcpSsfInfo == nullptr) {
      log_err("%s() 1 : ptrSigRcpSsfInfo == NULL", fn);
      return SSF_REC_NORECORD;
    }
    if (*ptrSigRcpSsfInfo == nullptr) {
      log_err("%s() 2 : *ptrSigRcpSsfInfo == NULL", fn);
      return SSF_REC_NORECORD;
    }
    SigRcpSsfInformation *r = *ptrSigRcpSsfInfo;
    free_text(r->strSigRcpId, r->strSigRcpIdL, false);
    free_text(r->strSigRcpReserved, r->strSigRcpReservedL, false);
    free_text(r->strSigRcpProfile, r->strSigRcpProfileL, false);
    free_text(r->strSigRcpPassword, r->strSigRcpPasswordL, true);
    // The record is cleared, not just freed, so its text pointers and lengths do not stay in
    // released memory.
    OPENSSL_clear_free(r, sizeof *r);
    // The caller's pointer would dangle: clear it.
    *ptrSigRcpSsfInfo = nullptr;
    return SSF_API_OK;
  });
}

VORN_EXPORT int SsfNEWSigRcpSsfInfo(const char *strSigRcpId, uint32_t strSigRcpIdL,
                                    const char *strSigRcpReserved, uint32_t strSigRcpReservedL,
                                    const char *strSigRcpProfile, uint32_t strSigRcpProfileL,
                                    const char *strSigRcpPassword, uint32_t strSigRcpPasswordL,
                                    uint32_t uResult, SigRcpSsfInformation **ptrSigRcpSsfInfo) {
  // This entry point keeps the default end line, kEndRetcode, and passes no leak report.
  return run_entry_point({.name = "SsfNEWSigRcpSsfInfo"}, [&](const char *fn) -> Outcome {
    if (ptrSigRcpSsfInfo == nullptr) {
      log_err("%s() : ptrSigRcpSsfInfo == NULL", fn);
      // This leaves before the start line, so the frame writes no end line.
      return Outcome::without_end_line(SSF_API_NODATA);
    }
    *ptrSigRcpSsfInfo = nullptr;
    dbg("%s() started, strSigRcpId = %p, strSigRcpIdL = %d, strSigRcpReserved = %p, "
        "strSigRcpReservedL = %d, strSigRcpProfile = %p, strSigRcpProfileL = %d, "
        "strSigRcpPassword = %p, strSigRcpPasswordL = %d, uResult = %d, ptrSigRcpSsfInfo = %p",
        fn, static_cast<const void *>(strSigRcpId), static_cast<int>(strSigRcpIdL),
        static_cast<const void *>(strSigRcpReserved), static_cast<int>(strSigRcpReservedL),
        static_cast<const void *>(strSigRcpProfile), static_cast<int>(strSigRcpProfileL),
        static_cast<const void *>(strSigRcpPassword), static_cast<int>(strSigRcpPasswordL),
        static_cast<int>(uResult), static_cast<void *>(ptrSigRcpSsfInfo));
    // Only ids of 1 to 4096 bytes are dumped, which keeps the trace bounded.
    if (strSigRcpId != nullptr && strSigRcpIdL > 0 && strSigRcpIdL <= 4096)
      dbg_hex_dump(reinterpret_cast<const unsigned char *>(strSigRcpId),
                   static_cast<int>(strSigRcpIdL), "strSigRcpId");

    int rc = SSF_API_OK;
    SigRcpSsfInformation *rec = nullptr;
    // Lengths are signed 32-bit values at the host's side: one of 2^31 or more is a negative
    // length, an invalid argument, and never copied.
    const struct {
      const char *name;
      const char *text;
      uint32_t length;
    } optional_texts[] = {{"strSigRcpReserved", strSigRcpReserved, strSigRcpReservedL},
                          {"strSigRcpProfile", strSigRcpProfile, strSigRcpProfileL},
                          {"strSigRcpPassword", strSigRcpPassword, strSigRcpPasswordL}};
    const char *negative = nullptr;
    // There is no break, so when several texts are negative the last one (password) is the one
    // named. A length paired with a null pointer is never checked.
    for (const auto &t : optional_texts)
      if (t.text != nullptr && static_cast<int32_t>(t.length) < 0) negative = t.name;
    // The id is checked first. A length of 0x80000000 becomes negative as int32, so it gives
    // SSF_REC_NOID rather than the SSF_API_NODATA of the other texts.
    if (strSigRcpId == nullptr || static_cast<int32_t>(strSigRcpIdL) <= 0) {
      log_err("%s() 1 : strSigRcpId = %p, strSigRcpIdL = %d", fn,
              static_cast<const void *>(strSigRcpId), static_cast<int>(strSigRcpIdL));
      rc = SSF_REC_NOID;
    } else if (negative != nullptr) {
      log_err("%s() 1.1 : negative length of %s", fn, negative);
      rc = SSF_API_NODATA;
    } else if ((rec = static_cast<SigRcpSsfInformation *>(OPENSSL_zalloc(sizeof *rec))) ==
               nullptr) {
      log_err("%s() 2 : OPENSSL_malloc( %d ) failed", fn, static_cast<int>(sizeof *rec));
      print_veyssl_errors();
      rc = SSF_REC_NOMEMORY;
    } else {
      rec->uResult = uResult;
      // Copies go in the order id, reserved, password, profile. This is not the argument order,
      // and the step labels in the log follow it.
      struct Field {
        const char *text;
        uint32_t length;
        char **slot;
        uint32_t *slotL;
        const char *step;
        bool required;
      } fields[] = {
          {strSigRcpId, strSigRcpIdL, &rec->strSigRcpId, &rec->strSigRcpIdL, "3", true},
          {strSigRcpReserved, strSigRcpReservedL, &rec->strSigRcpReserved, &rec->strSigRcpReservedL,
           "4", false},
          {strSigRcpPassword, strSigRcpPasswordL, &rec->strSigRcpPassword, &rec->strSigRcpPasswordL,
           "5", false},
          {strSigRcpProfile, strSigRcpProfileL, &rec->strSigRcpProfile, &rec->strSigRcpProfileL,
           "6", false},
      };
      for (const Field &f : fields) {
        // An optional text that is null or empty stays null with length 0. The id is always
        // copied, because it was already checked to be non-null and positive.
        if (!f.required && (f.text == nullptr || f.length == 0)) continue;
        *f.slot = copy_text(f.text, f.length);
        // The loop stops at the first failed copy. Texts copied before it stay in rec and are
        // freed at the end. The length is stored only after a copy succeeds, so free_text never
        // clears more than was allocated.
        if (*f.slot == nullptr) {
          log_err("%s() %s : OPENSSL_malloc( %d ) failed", fn, f.step,
                  static_cast<int>(f.length + 1));
          print_veyssl_errors();
          rc = SSF_REC_NOMEMORY;
          break;
        }
        *f.slotL = f.length;
      }
    }
    // On any failure rec, which may be null or partly filled, goes to SsfDELSigRcpSsfInfo. Its
    // code is ignored, and the caller's pointer stays null.
    if (rc == SSF_API_OK)
      *ptrSigRcpSsfInfo = rec;
    else
      SsfDELSigRcpSsfInfo(&rec);
    return rc;
  });
}

// Appends the record's pointer itself, not a copy, at the tail of the list. The walk makes each
// insert linear in the list's length, and from then on SsfDELSigRcpSsfInfoList frees the record.
VORN_EXPORT int SsfINSSigRcpSsfInfo(SigRcpSsfInformation *ptrSigRcpSsfInfo,
                                    SigRcpSsfInformationList *sigRcpSsfInfoList) {
  const EntryPoint entry{.name = "SsfINSSigRcpSsfInfo", .end_line = kEndRc};
  return run_entry_point(entry, [&](const char *fn) -> int {
    dbg("start SsfINSSigRcpSsfInfo, ptrSigRcpSsfInfo = %p, sigRcpSsfInfoList = %p",
        static_cast<void *>(ptrSigRcpSsfInfo), static_cast<void *>(sigRcpSsfInfoList));
    if (ptrSigRcpSsfInfo == nullptr) {
      log_err("%s() 1 : ptrSigRcpSsfInfo == NULL", fn);
      return SSF_REC_NORECORD;
    }
    if (sigRcpSsfInfoList == nullptr) {
      log_err("%s() : sigRcpSsfInfoList == NULL", fn);
      return SSF_API_NODATA;
    }
    auto *element = static_cast<SigRcpSsfInformationListElement *>(
        OPENSSL_zalloc(sizeof(SigRcpSsfInformationListElement)));
    if (element == nullptr) {
      log_err("%s() 2 : can't alloc %d bytes for SigRcpSsfInformationListElement", fn,
              static_cast<int>(sizeof(SigRcpSsfInformationListElement)));
      return SSF_REC_NOMEMORY;
    }
    element->ptrSigRcp = ptrSigRcpSsfInfo;
    // An empty list takes the new element as its head.
    if (*sigRcpSsfInfoList == nullptr) {
      *sigRcpSsfInfoList = element;
      dbg("end SsfINSSigRcpSsfInfo, list == NULL");
    } else {
      SigRcpSsfInformationListElement *last = *sigRcpSsfInfoList;
      while (last->next != nullptr) last = last->next;
      last->next = element;
    }
    return SSF_API_OK;
  });
}

VORN_EXPORT int SsfDELSigRcpSsfInfoList(SigRcpSsfInformationList *sigRcpSsfInfoList) {
  const EntryPoint entry{.name = "SsfDELSigRcpSsfInfoList", .end_line = kEndRc};
  return run_entry_point(entry, [&](const char *fn) -> int {
    dbg("start SsfDELSigRcpSsfInfoList. sigRcpSsfInfoList = %p",
        static_cast<void *>(sigRcpSsfInfoList));
    if (sigRcpSsfInfoList == nullptr) {
      log_err("%s() 1 : sigRcpSsfInfoList = %p", fn, static_cast<void *>(sigRcpSsfInfoList));
      return SSF_REC_NOLIST;
    }
    // Every element and every record goes, also past an element without a record (reported
    // as -1), so that nothing leaks and the caller is left with no dangling pointer.
    int rc = SSF_API_OK;
    SigRcpSsfInformationListElement *cur = *sigRcpSsfInfoList;
    while (cur != nullptr) {
      SigRcpSsfInformationListElement *next = cur->next;
      if (cur->ptrSigRcp == nullptr) {
        log_err("######################## !cur->ptrSigRcp ############");
        rc = -1;
      } else {
        // This call also sets cur->ptrSigRcp to null before the element itself is cleared and
        // freed.
        SsfDELSigRcpSsfInfo(&cur->ptrSigRcp);
      }
      OPENSSL_clear_free(cur, sizeof *cur);
      cur = next;
    }
    *sigRcpSsfInfoList = nullptr;
    return rc;
  });
}

// This entry point writes no end line, and its body writes no start line. Null arguments are
// accepted, and it always returns SSF_API_OK.
VORN_EXPORT int SsfDELSsfOctetstring(unsigned char **ostr, int32_t *ostrL) {
  const EntryPoint entry{.name = "SsfDELSsfOctetstring", .end_line = nullptr};
  return run_entry_point(entry, [&](const char *) -> int {
    if (ostr != nullptr && *ostr != nullptr) {
      OPENSSL_free(*ostr);
      *ostr = nullptr;
    }
    // The length is reset even when ostr is null.
    if (ostrL != nullptr) *ostrL = 0;
    return SSF_API_OK;
  });
}

}  // extern "C"

// Elements without a record are skipped, and an empty list changes nothing.
void set_sig_rcp_res_code(SigRcpSsfInformationList list, uint32_t code) {
  for (SigRcpSsfInformationListElement *e = list; e != nullptr; e = e->next)
    if (e->ptrSigRcp != nullptr) e->ptrSigRcp->uResult = code;
}
