// Objects on a token: attribute reads with checked lengths, object searches, and the certificate
// and CKA_ID of an object.
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <vector>

#include "engines/pkcs11/internal.h"

// Reads an attribute in two calls: the first, with no buffer, learns its length; the second fills
// a buffer of exactly that length. An unavailable length or one above max_len is refused, and a
// zero length returns CKR_OK with *value null. The caller frees *value.
CK_RV p11_get_attribute(CK_FUNCTION_LIST *funcs, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        CK_ATTRIBUTE_TYPE type, unsigned char **value, CK_ULONG *length,
                        CK_ULONG max_len) {
  *value = nullptr;
  *length = 0;
  CK_ATTRIBUTE a{type, nullptr, 0};
  CK_RV rv = funcs->C_GetAttributeValue(session, object, &a, 1);
  if (rv != CKR_OK) return rv;
  if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION || a.ulValueLen > max_len)
    return CKR_ATTRIBUTE_VALUE_INVALID;
  const CK_ULONG room = a.ulValueLen;
  if (room == 0) return CKR_OK;
  auto *buffer = static_cast<unsigned char *>(OPENSSL_malloc(room));
  if (buffer == nullptr) return CKR_HOST_MEMORY;
  a.pValue = buffer;
  rv = funcs->C_GetAttributeValue(session, object, &a, 1);
  // The second call may report a length other than the first; one larger than the buffer would
  // claim more bytes than were written, so it is refused.
  if (rv == CKR_OK && (a.ulValueLen == CK_UNAVAILABLE_INFORMATION || a.ulValueLen > room))
    rv = CKR_ATTRIBUTE_VALUE_INVALID;
  if (rv != CKR_OK) {
    // Zeroes whatever the module wrote before freeing it.
    OPENSSL_clear_free(buffer, room);
    return rv;
  }
  *value = buffer;
  *length = a.ulValueLen;
  return CKR_OK;
}

// stage reports how far the search got: 0 if C_FindObjectsInit failed, 1 once it succeeded, 2 if
// only C_FindObjectsFinal failed. One C_FindObjects call is made, so at most max handles come
// back.
CK_RV p11_find_objects(CK_FUNCTION_LIST *funcs, CK_SESSION_HANDLE session, CK_ATTRIBUTE *tmpl,
                       CK_ULONG count, CK_ULONG max, std::vector<CK_OBJECT_HANDLE> *found,
                       int *stage) {
  int at = 0;
  found->assign(max, CK_INVALID_HANDLE);
  CK_RV rv = funcs->C_FindObjectsInit(session, tmpl, count);
  CK_ULONG n = 0;
  if (rv == CKR_OK) {
    at = 1;
    rv = funcs->C_FindObjects(session, found->data(), max, &n);
    // Runs even when C_FindObjects failed, so the search is closed on the session; its own error
    // is kept only when the search itself succeeded.
    const CK_RV final_rv = funcs->C_FindObjectsFinal(session);
    if (rv == CKR_OK && final_rv != CKR_OK) {
      at = 2;
      rv = final_rv;
    }
  }
  if (stage != nullptr) *stage = at;
  // n is clamped to max in case the module reports more than fit, and found is left empty on any
  // failure.
  found->resize(rv == CKR_OK ? (n < max ? n : max) : 0);
  return rv;
}

CK_RV p11_read_certificate(CK_FUNCTION_LIST *funcs, CK_SESSION_HANDLE session,
                           CK_OBJECT_HANDLE object, X509 **cert) {
  *cert = nullptr;
  unsigned char *der = nullptr;
  CK_ULONG len = 0;
  CK_RV rv =
      p11_get_attribute(funcs, session, object, CKA_VALUE, &der, &len, kP11MaxCertificateLength);
  if (rv != CKR_OK) return rv;
  const unsigned char *p = der;
  *cert = der != nullptr ? d2i_X509(nullptr, &p, static_cast<long>(len)) : nullptr;
  OPENSSL_free(der);
  return CKR_OK;
}

CK_RV p11_read_id(CK_FUNCTION_LIST *funcs, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                  unsigned char id[kP11MaxIdLength], CK_ULONG *length) {
  // One call straight into the caller's fixed array; *length is set only on success.
  CK_ATTRIBUTE a{CKA_ID, id, kP11MaxIdLength};
  CK_RV rv = funcs->C_GetAttributeValue(session, object, &a, 1);
  if (rv == CKR_OK &&
      (a.ulValueLen == CK_UNAVAILABLE_INFORMATION || a.ulValueLen > kP11MaxIdLength))
    rv = CKR_ATTRIBUTE_VALUE_INVALID;
  if (rv == CKR_OK) *length = a.ulValueLen;
  return rv;
}
