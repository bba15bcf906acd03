// Reading what an enhanced SignerInfo carries for its result record: the archive time stamps in
// order of their generation time, and serial numbers as text.
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/owner.h"
#include "ssf/cades/cades.h"
#include "ssf/config/config.h"
#include "ssf/config/trace.h"
#include "ssf/list/list.h"

namespace {

void free_token(void *token) { PKCS7_free(static_cast<PKCS7 *>(token)); }

// The generation time of a time-stamp token as its raw GeneralizedTime text; false when the token
// holds no readable TSTInfo.
bool token_time(PKCS7 *token, std::string *text) {
  TS_TST_INFO *tst = PKCS7_to_TS_TST_INFO(token);
  if (tst == nullptr) return false;
  const ASN1_GENERALIZEDTIME *gen = TS_TST_INFO_get_time(tst);
  bool ok = gen != nullptr && gen->data != nullptr && gen->length >= 0;
  if (ok) text->assign(reinterpret_cast<const char *>(gen->data), static_cast<size_t>(gen->length));
  TS_TST_INFO_free(tst);
  return ok;
}

// Generation times compare as instants (fractions included), not as texts: "20261212101010Z"
// and "20261212101010.5Z" differ. A text that is not a time sorts by its characters.
int compare_times(const std::string &a, const std::string &b) {
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> ta(ASN1_GENERALIZEDTIME_new()),
      tb(ASN1_GENERALIZEDTIME_new());
  bool ok = false;
  int order = 0;
  if (ta && tb && ASN1_STRING_set(ta.get(), a.data(), static_cast<int>(a.size())) &&
      ASN1_STRING_set(tb.get(), b.data(), static_cast<int>(b.size())))
    order = compare_asn1_times(ta.get(), tb.get(), &ok);
  if (ok) return order;
  size_t n = a.size() < b.size() ? a.size() : b.size();
  return std::strncmp(a.c_str(), b.c_str(), n);
}

}  // namespace

void free_arch_timestamps(list_t *list) {
  if (list != nullptr) list_destroy(list, free_token);
}

list_t *get_arch_timestamps(PKCS7_SIGNER_INFO *si) {
  static const char fn[] = "get_arch_timestamps";
  list_t *list = list_create();
  if (list == nullptr) {
    log_err("%s() 1 : list_create() failed", fn);
    return nullptr;
  }
  STACK_OF(X509_ATTRIBUTE) *attrs = si != nullptr ? si->unauth_attr : nullptr;
  if (attrs == nullptr || g_nNID_id_smime_aa_ets_ArchTsV2 == NID_undef) return list;
  // Sorted by insertion: each token goes before the first listed one whose time is not smaller.
  std::vector<std::string> times;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
    X509_ATTRIBUTE *attr = sk_X509_ATTRIBUTE_value(attrs, i);
    if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attr)) != g_nNID_id_smime_aa_ets_ArchTsV2) continue;
    ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(attr, 0);
    PKCS7 *token = nullptr;
    if (value != nullptr && value->type == V_ASN1_SEQUENCE && value->value.sequence != nullptr) {
      const unsigned char *p = value->value.sequence->data;
      token = d2i_PKCS7(nullptr, &p, value->value.sequence->length);
    }
    std::string time;
    if (token == nullptr || !token_time(token, &time)) {
      log_err("AddArchiveTsToStack() 3 : PKCS7_to_TS_TST_INFO() failed for stamp #%d", i);
      log_err("%s() 4 : AddArchiveTsToStack() failed", fn);
      print_veyssl_errors();
      PKCS7_free(token);
      free_arch_timestamps(list);
      return nullptr;
    }
    size_t at = 0;
    list_node *position = list_first_it(list);
    while (position != nullptr && compare_times(times[at], time) < 0) {
      position = list_next_it(position);
      ++at;
    }
    list_node *node = list_node_create(token);
    if (node == nullptr || (position != nullptr ? list_add_before(list, position, node)
                                                : list_push(list, node)) != 1) {
      log_err("%s() 2 : no memory for the list", fn);
      PKCS7_free(token);
      std::free(node);
      free_arch_timestamps(list);
      return nullptr;
    }
    times.insert(times.begin() + static_cast<std::ptrdiff_t>(at), time);
  }
  return list;
}

std::string ASN1_INTEGER_to_string(const ASN1_INTEGER *value) {
  std::string text;
  if (value == nullptr || value->data == nullptr || value->length <= 0) return text;
  static const char kDigits[] = "0123456789abcdef";
  text.reserve(static_cast<size_t>(value->length) * 3);
  for (int i = 0; i < value->length; ++i) {
    if (i > 0) text += ' ';
    text += kDigits[value->data[i] >> 4];
    text += kDigits[value->data[i] & 0x0f];
  }
  return text;
}
