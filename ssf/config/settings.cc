// Process-wide settings of the provider; init_lib fills them once from the configuration file and
// the two server setters change their one setting later.
#include <openssl/crypto.h>

#include "ssf/config/config.h"
#include "ssf/config/trace.h"
#include "ssf/list/list.h"

bool library_is_inited = false;
const char *local_encoding = "UTF-8";
bool check_chain = false;
bool check_crl = false;
char *CA_FILE = nullptr;
list_t *proto_list = nullptr;
char *tsp_server = nullptr;
char *tsp_server_2012 = nullptr;
char *ocsp_server = nullptr;
bool use_profile_timestamp = false;
char *default_password = nullptr;
namespace {
char initial_server_encoding[] = "CP1251";
}  // namespace
char *server_encoding = initial_server_encoding;
bool use_heapdump = false;
bool debug_mode = false;
char *default_verify_name = nullptr;
int32_t max_tsp_ocsp_diff = 60;
bool password_caching = false;
char *proxy_url = nullptr;
char *proxy_login_pwd = nullptr;
bool disable_ocsp_issuer_check = false;
bool verify_use_signing_time = false;
bool disable_cades_crl_using = false;
char *hok_urls = nullptr;
char *hok_login = nullptr;
char *hok_password = nullptr;
char *hok_ca_file = nullptr;
bool verify_use_sha1_id = false;
int32_t max_ocsp_age = 0;
bool use_profile_password_encryption = false;
int32_t timeout = 30;
bool configuration_unparsable = false;
long configuration_error_line = 0;
bool configuration_not_read = false;
const char *configuration_path = nullptr;
cdp_rule *cdp_rules = nullptr;
size_t cdp_rules_count = 0;
int g_nNID_id_smime_aa_ets_SigCertV2 = 0;
int g_nNID_id_smime_aa_ets_ArchTsV2 = 0;

long transfer_timeout() {
  return timeout > 0 ? static_cast<long>(timeout) : kTransferFallbackTimeout;
}

namespace {

// Replaces a configured server address with a copy of |text| (none for null) and traces it.
void set_server(char *&server, const char *text, const char *fn, const char *name) {
  OPENSSL_free(server);
  server = text ? OPENSSL_strdup(text) : nullptr;
  log_write("%s() : %s is now '%s'", fn, name, url_for_trace(server).c_str());
}

}  // namespace

void set_tsp_server(const char *text) {
  set_server(tsp_server, text, "set_tsp_server", "tsp_server");
}

void set_ocsp_server(const char *text) {
  set_server(ocsp_server, text, "set_ocsp_server", "ocsp_server");
}
