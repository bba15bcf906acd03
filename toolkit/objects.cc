// The GOST objects and the Russian name-attribute rules that the system needs in the toolkit's
// tables, added at start-up on top of what stock OpenSSL 3.0 already knows.
#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include "base/owner.h"
#include "toolkit/internal.h"
#include "toolkit/toolkit.h"

namespace {

struct GostObject {
  const char *sn;
  const char *ln;
  const char *oid;  // dotted; null for an object without identifier
};

// Every object the system names, in the order of the toolkit's object table.
constexpr GostObject kGostObjects[] = {
    {"id-tc26", "id-tc26", "1.2.643.7.1"},
    {"gost89-cnt-12", "gost89-cnt-12", nullptr},
    {"gost89-cbc", "gost89-cbc", nullptr},
    {"gost89-ecb", "gost89-ecb", nullptr},
    {"gost89-ctr", "gost89-ctr", nullptr},
    {"gost-mac-12", "gost-mac-12", nullptr},
    {"id-tc26-algorithms", "id-tc26-algorithms", "1.2.643.7.1.1"},
    {"id-tc26-sign", "id-tc26-sign", "1.2.643.7.1.1.1"},
    {"gost2012_256", "GOST R 34.10-2012 with 256 bit modulus", "1.2.643.7.1.1.1.1"},
    {"gost2012_512", "GOST R 34.10-2012 with 512 bit modulus", "1.2.643.7.1.1.1.2"},
    {"id-tc26-digest", "id-tc26-digest", "1.2.643.7.1.1.2"},
    {"md_gost12_256", "GOST R 34.11-2012 with 256 bit hash", "1.2.643.7.1.1.2.2"},
    {"md_gost12_512", "GOST R 34.11-2012 with 512 bit hash", "1.2.643.7.1.1.2.3"},
    {"id-tc26-signwithdigest", "id-tc26-signwithdigest", "1.2.643.7.1.1.3"},
    {"id-tc26-signwithdigest-gost3410-2012-256",
     "GOST R 34.10-2012 with GOST R 34.11-2012 (256 bit)", "1.2.643.7.1.1.3.2"},
    {"id-tc26-signwithdigest-gost3410-2012-512",
     "GOST R 34.10-2012 with GOST R 34.11-2012 (512 bit)", "1.2.643.7.1.1.3.3"},
    {"id-tc26-mac", "id-tc26-mac", "1.2.643.7.1.1.4"},
    {"id-tc26-hmac-gost-3411-2012-256", "HMAC GOST 34.11-2012 256 bit", "1.2.643.7.1.1.4.1"},
    {"id-tc26-hmac-gost-3411-2012-512", "HMAC GOST 34.11-2012 512 bit", "1.2.643.7.1.1.4.2"},
    {"id-tc26-cipher", "id-tc26-cipher", "1.2.643.7.1.1.5"},
    {"id-tc26-agreement", "id-tc26-agreement", "1.2.643.7.1.1.6"},
    {"id-tc26-agreement-gost-3410-2012-256", "id-tc26-agreement-gost-3410-2012-256",
     "1.2.643.7.1.1.6.1"},
    {"id-tc26-agreement-gost-3410-2012-512", "id-tc26-agreement-gost-3410-2012-512",
     "1.2.643.7.1.1.6.2"},
    {"id-tc26-constants", "id-tc26-constants", "1.2.643.7.1.2"},
    {"id-tc26-sign-constants", "id-tc26-sign-constants", "1.2.643.7.1.2.1"},
    {"id-tc26-gost-3410-2012-512-constants", "id-tc26-gost-3410-2012-512-constants",
     "1.2.643.7.1.2.1.2"},
    {"id-tc26-gost-3410-2012-512-paramSetTest", "GOST R 34.10-2012 (512 bit) testing parameter set",
     "1.2.643.7.1.2.1.2.0"},
    {"id-tc26-gost-3410-2012-512-paramSetA", "GOST R 34.10-2012 (512 bit) ParamSet A",
     "1.2.643.7.1.2.1.2.1"},
    {"id-tc26-gost-3410-2012-512-paramSetB", "GOST R 34.10-2012 (512 bit) ParamSet B",
     "1.2.643.7.1.2.1.2.2"},
    {"id-tc26-digest-constants", "id-tc26-digest-constants", "1.2.643.7.1.2.2"},
    {"id-tc26-cipher-constants", "id-tc26-cipher-constants", "1.2.643.7.1.2.5"},
    {"id-tc26-gost-28147-constants", "id-tc26-gost-28147-constants", "1.2.643.7.1.2.5.1"},
    {"id-tc26-gost-28147-param-Z", "GOST 28147-89 TC26 parameter set", "1.2.643.7.1.2.5.1.1"},
    {"INN", "inn", "1.2.643.3.131.1.1"},
    {"OGRN", "ogrn", "1.2.643.100.1"},
    {"SNILS", "snils", "1.2.643.100.3"},
    {"OGRNIP", "ogrnip", "1.2.643.100.5"},
    {"RNS-FSS", "rns-fss", "1.2.643.3.141.1.1"},
    {"KP-FSS", "kp-fss", "1.2.643.3.141.1.2"},
    {"subjectSignTool", "Subject Sign Tool", "1.2.643.100.111"},
    {"issuerSignTool", "Issuer Sign Tool", "1.2.643.100.112"},
    {"KC1ClassSignTool", "KC1 Class Sign Tool", "1.2.643.100.113.1"},
    {"KC2ClassSignTool", "KC2 Class Sign Tool", "1.2.643.100.113.2"},
    {"KC3ClassSignTool", "KC3 Class Sign Tool", "1.2.643.100.113.3"},
    {"KB1ClassSignTool", "KB1 Class Sign Tool", "1.2.643.100.113.4"},
    {"KB2ClassSignTool", "KB2 Class Sign Tool", "1.2.643.100.113.5"},
    {"KA1ClassSignTool", "KA1 Class Sign Tool", "1.2.643.100.113.6"},
    {"magma", "magma", "1.2.643.7.1.1.5.1"},
    {"magma-ecb", "MAGMA ECB", "1.2.643.7.1.1.5.1.1"},
    {"magma-cbc", "MAGMA CBC", "1.2.643.7.1.1.5.1.2"},
    {"magma-ctr", "MAGMA CTR", "1.2.643.7.1.1.5.1.3"},
    {"magma-ofb", "MAGMA OFB", "1.2.643.7.1.1.5.1.4"},
    {"magma-cfb", "MAGMA CFB", "1.2.643.7.1.1.5.1.5"},
    {"magma-mac", "MAGMA MAC", "1.2.643.7.1.1.5.1.6"},
    {"kuznechik", "kuznechik", "1.2.643.7.1.1.5.2"},
    {"kuznechik-ecb", "KUZNECHIK ECB", "1.2.643.7.1.1.5.2.1"},
    {"kuznechik-cbc", "KUZNECHIK CBC", "1.2.643.7.1.1.5.2.2"},
    {"kuznechik-ctr", "KUZNECHIK CTR", "1.2.643.7.1.1.5.2.3"},
    {"kuznechik-ofb", "KUZNECHIK OFB", "1.2.643.7.1.1.5.2.4"},
    {"kuznechik-cfb", "KUZNECHIK CFB", "1.2.643.7.1.1.5.2.5"},
    {"kuznechik-mac", "KUZNECHIK MAC", "1.2.643.7.1.1.5.2.6"},
    {"id-Gost28147-89-CryptoPro-Simple-C-ParamSet", "id-Gost28147-89-CryptoPro-Simple-C-ParamSet",
     "1.2.643.2.2.31.8"},
    {"id-Gost28147-89-CryptoPro-Simple-D-ParamSet", "id-Gost28147-89-CryptoPro-Simple-D-ParamSet",
     "1.2.643.2.2.31.9"},
    {"id-tc26-gost-3410-2012-256-constants", "id-tc26-gost-3410-2012-256-constants",
     "1.2.643.7.1.2.1.1"},
    {"id-tc26-gost-3410-2012-256-paramSetA", "GOST R 34.10-2012 (256 bit) ParamSet A",
     "1.2.643.7.1.2.1.1.1"},
    {"id-tc26-gost-3410-2012-256-paramSetB", "GOST R 34.10-2012 (256 bit) ParamSet B",
     "1.2.643.7.1.2.1.1.2"},
    {"id-tc26-gost-3410-2012-256-paramSetC", "GOST R 34.10-2012 (256 bit) ParamSet C",
     "1.2.643.7.1.2.1.1.3"},
    {"id-tc26-gost-3410-2012-256-paramSetD", "GOST R 34.10-2012 (256 bit) ParamSet D",
     "1.2.643.7.1.2.1.1.4"},
    {"id-tc26-gost-3410-2012-512-paramSetC", "GOST R 34.10-2012 (512 bit) ParamSet C",
     "1.2.643.7.1.2.1.2.3"},
    {"gost89-cbcstrict", "gost89-cbcstrict", nullptr},
    {"INNLE", "innle", "1.2.643.100.4"},
    {"identificationKind", "Identification Kind", "1.2.643.100.114"},
};

// Name attributes that allow exactly one string type of one fixed length.
struct NameRule {
  const char *sn;
  long size;
  unsigned long type;
};
constexpr NameRule kNameRules[] = {
    {"INN", 12, B_ASN1_NUMERICSTRING},       {"OGRN", 13, B_ASN1_NUMERICSTRING},
    {"SNILS", 11, B_ASN1_NUMERICSTRING},     {"OGRNIP", 15, B_ASN1_NUMERICSTRING},
    {"RNS-FSS", 10, B_ASN1_PRINTABLESTRING}, {"KP-FSS", 4, B_ASN1_PRINTABLESTRING},
    {"INNLE", 10, B_ASN1_NUMERICSTRING},
};

// Adds an object record under |nid| with the given identifier content and names (each may be
// null). A record whose NID is already taken only makes its names find that object.
bool add_record(int nid, const unsigned char *der, int der_len, const char *sn, const char *ln) {
  vorn::UniquePtr<ASN1_OBJECT> obj(
      ASN1_OBJECT_create(nid, const_cast<unsigned char *>(der), der_len, sn, ln));
  return obj != nullptr && OBJ_add_object(obj.get()) != NID_undef;
}

// Makes |o| known by identifier and by short and long name:
//  - an identifier stock 3.0 does not know becomes a new object with the names;
//  - an identifier it knows keeps its object, and the names it does not know yet are made to
//    find that object (unless the short name already belongs to another object);
//  - an object without identifier is created when its short name is unknown.
bool add_gost_object(const GostObject &o) {
  int oid_nid = NID_undef;
  vorn::UniquePtr<ASN1_OBJECT> parsed;
  if (o.oid != nullptr) {
    parsed.reset(OBJ_txt2obj(o.oid, 1));
    if (parsed == nullptr) return false;
    oid_nid = OBJ_obj2nid(parsed.get());
  }
  int sn_nid = OBJ_sn2nid(o.sn);
  int ln_nid = OBJ_ln2nid(o.ln);
  if (o.oid != nullptr && oid_nid == NID_undef)
    return add_record(OBJ_new_nid(1), OBJ_get0_data(parsed.get()),
                      static_cast<int>(OBJ_length(parsed.get())), o.sn, o.ln);
  if (o.oid == nullptr && sn_nid == NID_undef)
    return add_record(OBJ_new_nid(1), nullptr, 0, o.sn, o.ln);
  int target = o.oid != nullptr ? oid_nid : sn_nid;
  bool sn_free = sn_nid == NID_undef;
  bool ln_free = ln_nid == NID_undef;
  if ((sn_free || sn_nid == target) && (sn_free || ln_free))
    return add_record(target, nullptr, 0, sn_free ? o.sn : nullptr, ln_free ? o.ln : nullptr);
  return true;
}

int g_objects_added = 0;

void add_all() {
  // Unknown names leave errors behind on their way; none of them is the caller's.
  ERR_set_mark();
  bool ok = true;
  for (const GostObject &o : kGostObjects) ok = add_gost_object(o) && ok;
  for (const NameRule &rule : kNameRules) {
    int nid = OBJ_sn2nid(rule.sn);
    ok = nid != NID_undef &&
         ASN1_STRING_TABLE_add(nid, rule.size, rule.size, rule.type, STABLE_NO_MASK) && ok;
  }
  ERR_pop_to_mark();
  g_objects_added = ok ? 1 : 0;
}

}  // namespace

int vey_add_gost_objects(void) {
  static CRYPTO_ONCE once = CRYPTO_ONCE_STATIC_INIT;
  if (!CRYPTO_THREAD_run_once(&once, add_all)) return 0;
  return g_objects_added;
}
