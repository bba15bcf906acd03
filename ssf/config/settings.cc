// Process-wide settings of the provider; init_lib fills them once from the configuration file.
#include "ssf/internal.h"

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
const char *configuration_path = nullptr;
cdp_rule *cdp_rules = nullptr;
size_t cdp_rules_count = 0;
int g_nNID_id_smime_aa_ets_SigCertV2 = 0;
int g_nNID_id_smime_aa_ets_ArchTsV2 = 0;

long transfer_timeout() {
  return timeout > 0 ? static_cast<long>(timeout) : kTransferFallbackTimeout;
}
