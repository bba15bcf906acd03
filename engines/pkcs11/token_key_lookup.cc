// Finding a key on a token, for the "pkcs11" engine's private-key loader and the provider's
// "token=" profiles alike: the certificate (or the CKA_ID) the key is asked for by, the login, and
// the private-key object. Each caller tells the failures in its own words and codes.
#include <openssl/x509.h>

#include <cstring>
#include <utility>
#include <vector>

#include "engines/pkcs11/internal.h"

namespace {

// Tells the request's report of a failure or of an object passed over.
void tell(const P11FindRequest &request, P11FindStep step, CK_RV rv = CKR_OK, int call = 0) {
  if (request.report) request.report(P11FindFailure{step, rv, call});
}

// One search of the steps below: true with the objects found (perhaps none), or false with the
// failure told as `step`.
bool search(const P11FindRequest &request, P11FindStep step, CK_FUNCTION_LIST *f,
            CK_SESSION_HANDLE session, CK_ATTRIBUTE *tmpl, CK_ULONG count,
            std::vector<CK_OBJECT_HANDLE> *objects) {
  int call = 0;
  const CK_RV rv = p11_find_objects(f, session, tmpl, count, kP11MaxObjects, objects, &call);
  if (rv == CKR_OK) return true;
  tell(request, step, rv, call);
  return false;
}

// The first certificate object whose certificate the request accepts, and its CKA_ID.
bool find_certificate(const P11FindRequest &request, CK_FUNCTION_LIST *f, P11Found *found) {
  CK_OBJECT_CLASS cert_class = CKO_CERTIFICATE;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cert_class, sizeof cert_class}};
  std::vector<CK_OBJECT_HANDLE> objects;
  if (!search(request, P11FindStep::kCertificateSearch, f, found->session, tmpl, 1, &objects))
    return false;
  for (CK_OBJECT_HANDLE object : objects) {
    X509 *read = nullptr;
    const CK_RV rv = p11_read_certificate(f, found->session, object, &read);
    vorn::UniquePtr<X509> certificate(read);
    if (rv != CKR_OK || !certificate) {
      tell(request, rv != CKR_OK ? P11FindStep::kCertificateRead : P11FindStep::kCertificateDecode,
           rv);
      continue;
    }
    if (!request.matches(certificate.get())) continue;
    found->certificate = std::move(certificate);
    found->held = true;
    const CK_RV id_rv = p11_read_id(f, found->session, object, found->id, &found->id_len);
    if (id_rv == CKR_OK) return true;
    tell(request, P11FindStep::kReadId, id_rv);
    return false;
  }
  tell(request, P11FindStep::kNoCertificate);
  return false;
}

// The first object of the class with the key's CKA_ID; `none` is told when there is none.
bool find_key_object(const P11FindRequest &request, CK_FUNCTION_LIST *f, P11Found *found,
                     CK_OBJECT_CLASS key_class, P11FindStep failed, P11FindStep none,
                     CK_OBJECT_HANDLE *object) {
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &key_class, sizeof key_class},
                         {CKA_ID, found->id, found->id_len}};
  std::vector<CK_OBJECT_HANDLE> objects;
  if (!search(request, failed, f, found->session, tmpl, 2, &objects)) return false;
  if (objects.empty()) {
    tell(request, none);
    return false;
  }
  *object = objects[0];
  return true;
}

// The steps after the session opened, in their order.
bool find_on_session(PKCS11_MODULE *module, CK_SLOT_ID slot, const P11FindRequest &request,
                     P11Found *found) {
  CK_FUNCTION_LIST *f = module->funcs;
  if (request.matches) {
    if (!find_certificate(request, f, found)) return false;
  } else {
    found->id_len = request.id_len < kP11MaxIdLength ? request.id_len : kP11MaxIdLength;
    if (found->id_len > 0) std::memcpy(found->id, request.id, found->id_len);
  }
  if (request.public_key) {
    if (!find_key_object(request, f, found, CKO_PUBLIC_KEY, P11FindStep::kPublicKeySearch,
                         P11FindStep::kNoPublicKey, &found->public_key))
      return false;
    found->held = true;
  }
  if (request.pin == nullptr) {
    tell(request, P11FindStep::kNoPin);
    return false;
  }
  const CK_RV rv = p11_login(module, found->session, slot, request.pin);
  if (rv != CKR_OK) {
    tell(request, P11FindStep::kLogin, rv);
    return false;
  }
  return find_key_object(request, f, found, CKO_PRIVATE_KEY, P11FindStep::kPrivateKeySearch,
                         P11FindStep::kNoPrivateKey, &found->private_key);
}

}  // namespace

bool p11_find_key(PKCS11_MODULE *module, CK_SLOT_ID slot, const P11FindRequest &request,
                  P11Found *found) {
  *found = P11Found{};
  const CK_RV rv =
      module->funcs->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &found->session);
  if (rv != CKR_OK) {
    found->session = CK_INVALID_HANDLE;
    tell(request, P11FindStep::kOpenSession, rv);
    return false;
  }
  if (find_on_session(module, slot, request, found)) return true;
  p11_close_session(module, found->session, 0);
  found->session = CK_INVALID_HANDLE;
  found->certificate.reset();
  return false;
}
