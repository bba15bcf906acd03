// Lazy start-up of the provider: configuration file, trace file, toolkit start, object
// identifiers and the process-wide settings.
#include <openssl/conf.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/owner.h"
#include "base/regular_file.h"
#include "ssf/config/config.h"
#include "ssf/config/trace.h"
#include "ssf/list/list.h"
#include "toolkit/toolkit.h"

namespace {

constexpr char kConfigName[] = "vorn-ssf-server.cfg";
constexpr char kLogName[] = "vorn-ssf-server.log";
constexpr char kAppName[] = "Vorn-SSF";
constexpr size_t kValueSize = 1024;

// The setting's value before start-up is a constant, not a copy of ours.
bool server_encoding_owned = false;
// The configuration object kept for the process; cdp_rules point into it.
CONF *kept_conf = nullptr;

bool is_yes(const char *value) { return value != nullptr && std::strcmp(value, "yes") == 0; }

// Libc-style number: leading blanks, optional sign, digits up to the first non-digit.
int32_t read_number(const char *value) {
  long long n = std::strtoll(value, nullptr, 10);
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(n);
}

// Replaces a text setting by a copy of value (null clears it).
void set_text(char **slot, const char *value) {
  if (slot == &server_encoding && !server_encoding_owned) {
    *slot = nullptr;
    server_encoding_owned = true;
  }
  OPENSSL_free(*slot);
  *slot = value ? OPENSSL_strdup(value) : nullptr;
}

const char *on_off(bool flag) { return flag ? "on" : "off"; }

// Reads a boolean key: absent writes the numbered entry and keeps the setting.
void read_flag(const char *config_file, const char *key, const char *step, bool *setting,
               const char *name) {
  static const char fn[] = "init_lib";
  const char *v = mor_get_parameter(config_file, key);
  if (v == nullptr)
    log_write("%s() %s : '%s' parameter not found", fn, step, key);
  else
    *setting = is_yes(v);
  log_write("%s() : %s is '%s'", fn, name, on_off(*setting));
}

int register_oid(const char *oid, const char *sn, int *slot, const char *slot_name,
                 const char *fail_text) {
  static const char fn[] = "SSF_register_additional_OIDS";
  ERR_set_mark();
  int nid = OBJ_txt2nid(oid);
  ERR_pop_to_mark();
  if (nid == NID_undef) {
    log_write("%s() registering OID %s ...", fn, oid);
    // The long name stays empty unless another object already took the empty name.
    ERR_set_mark();
    const char *ln = OBJ_ln2nid("") == NID_undef ? "" : sn;
    ERR_pop_to_mark();
    nid = OBJ_create(oid, sn, ln);
    if (nid == NID_undef) {
      log_write("%s() : OBJ_create( %s ) failed", fn, fail_text);
      print_veyssl_errors();
      return -1;
    }
    log_write("%s() : OK", fn);
  }
  *slot = nid;
  log_write("%s() : %s = %d", fn, slot_name, nid);
  return 0;
}

// Reads a text key into its setting: an absent key writes the numbered entry (followed by
// `absent_note`) and keeps the setting. Returns whether the key was there.
bool read_text(const char *config_file, const char *key, const char *step, char **setting,
               const char *absent_note = "") {
  static const char fn[] = "init_lib";
  const char *v = mor_get_parameter(config_file, key);
  if (v == nullptr) {
    log_write("%s() %s : '%s' parameter not found%s", fn, step, key, absent_note);
    return false;
  }
  set_text(setting, v);
  return true;
}

// Reads a number key into its setting: an absent key writes the numbered entry and keeps the
// setting. Returns whether the key was there.
bool read_count(const char *config_file, const char *key, const char *step, int32_t *setting) {
  static const char fn[] = "init_lib";
  const char *v = mor_get_parameter(config_file, key);
  if (v == nullptr) {
    log_write("%s() %s : '%s' parameter not found", fn, step, key);
    return false;
  }
  *setting = read_number(v);
  return true;
}

// The certificate checks: options, CA file and, with CRL checking, the CRL protocols.
void read_certificate_checks(const char *config_file) {
  static const char fn[] = "init_lib";
  const char *v = mor_get_parameter(config_file, "common:cert_check_options");
  if (v == nullptr) {
    log_write("%s() 5 : '%s' parameter not found", fn, "common:cert_check_options");
    check_chain = check_crl = false;
  } else {
    check_chain = std::strstr(v, "check_chain") != nullptr;
    check_crl = std::strstr(v, "check_crl") != nullptr;
  }
  log_write("%s() 6 : Certificate check options :", fn);
  log_write("%s() : \tEnd certificate validity", fn);
  if (check_chain) log_write("%s() : \tCertificate chain validity", fn);
  if (check_crl) log_write("%s() : \tCRL validity", fn);

  if (read_text(config_file, "common:ca_file", "7", &CA_FILE))
    log_write("%s() : CA file = '%s'", fn, CA_FILE);

  if (!check_crl) return;
  v = mor_get_parameter(config_file, "common:crl_protocols");
  if (v == nullptr) {
    log_write("%s(): '%s' parameter not found", fn, "common:crl_protocols");
    return;
  }
  if (proto_list == nullptr) proto_list = list_create();
  ParseProtocols(proto_list, v);
  log_write("%s(): supported CRL protocols:", fn);
  int i = 1;
  for (list_node *n = list_first_it(proto_list); n != nullptr; n = list_next_it(n))
    log_write("%s(): \t%d)\t'%s'", fn, i++, static_cast<const char *>(list_get_element(n)));
}

// The time-stamp and OCSP servers.
void read_servers(const char *config_file) {
  static const char fn[] = "init_lib";
  static const char kDefaultTsp[] = ", default TSP server will be used";
  if (read_text(config_file, "cades:tsp_server", "9", &tsp_server, kDefaultTsp))
    log_write("%s() : TSP server: '%s'", fn, url_for_trace(tsp_server).c_str());
  if (read_text(config_file, "cades:tsp_server_2012", "9.1", &tsp_server_2012, kDefaultTsp))
    log_write("%s() : TSP 2012 server: '%s'", fn, url_for_trace(tsp_server_2012).c_str());
  if (read_text(config_file, "cades:ocsp_server", "10", &ocsp_server,
                ", default OCSP server will be used"))
    log_write("%s() : OCSP server: '%s'", fn, url_for_trace(ocsp_server).c_str());
}

// The profile settings: time-stamp prefixes, the default password and the encodings.
void read_profile_settings(const char *config_file) {
  static const char fn[] = "init_lib";
  read_flag(config_file, "common:use_profile_timestamp", "12", &use_profile_timestamp,
            "use_profile_timestamp");
  read_text(config_file, "common:default_password", "14", &default_password);
  log_write("%s() : default_password %s", fn, default_password ? "used" : "NOT used");
  log_write("%s() : local encoding is '%s'", fn, local_encoding);
  if (!read_text(config_file, "common:server_encoding", "15", &server_encoding))
    set_text(&server_encoding, local_encoding);
  log_write("%s() : server_encoding is '%s'", fn, server_encoding);
}

// The heap-dump and debug switches, the default verify name, the TSP/OCSP difference and
// password caching.
void read_trace_and_verify_settings(const char *config_file) {
  static const char fn[] = "init_lib";
  read_flag(config_file, "common:use_heapdump", "17", &use_heapdump, "use_heapdump");
  // The toolkit's memory-debugging hooks of debug mode do not exist in this toolkit version:
  // the setting only switches the debug trace lines.
  read_flag(config_file, "common:debug_mode", "18", &debug_mode, "debug_mode");
  if (read_text(config_file, "common:default_verify_name", "20", &default_verify_name))
    log_write("%s() : default_verify_name is '%s'", fn, default_verify_name);
  else
    log_write("%s() : default_verify_name is NOT USED", fn);
  read_count(config_file, "cades:max_tsp_ocsp_diff", "21", &max_tsp_ocsp_diff);
  log_write("%s() : max_tsp_ocsp_diff = %d", fn, max_tsp_ocsp_diff);
  read_flag(config_file, "common:password_caching", "23", &password_caching, "password_caching");
}

// The proxy and its credentials (never written to the trace file).
void read_proxy(const char *config_file) {
  static const char fn[] = "init_lib";
  if (read_text(config_file, "proxy:proxy_url", "25", &proxy_url))
    log_write("%s() : '%s' is '%s'", fn, "proxy:proxy_url", url_for_trace(proxy_url).c_str());
  else
    log_write("%s() : proxy is NOT USED", fn);
  if (read_text(config_file, "proxy:proxy_login_pwd", "26", &proxy_login_pwd))
    log_write("%s() : proxy_login_pwd is used", fn);
  else
    log_write("%s() : proxy_login_pwd is NOT USED", fn);
}

// The certificate repository: its addresses, login, password (never written to the trace file)
// and the trust anchors of TLS connections to it (default: "common:ca_file").
void read_repository(const char *config_file) {
  static const char fn[] = "init_lib";
  if (read_text(config_file, "hok:hok_urls", "31", &hok_urls))
    log_write("%s() : hok_urls is '%s'", fn, url_for_trace(hok_urls).c_str());
  if (read_text(config_file, "hok:hok_login", "32", &hok_login))
    log_write("%s() : hok_login is '%s'", fn, hok_login);
  if (read_text(config_file, "hok:hok_password", "33", &hok_password))
    log_write("%s() : hok_password is used", fn);
  if (const char *v = mor_get_parameter(config_file, "hok:hok_ca_file")) {
    set_text(&hok_ca_file, v);
    log_write("%s() : hok_ca_file is '%s'", fn, hok_ca_file);
  }
}

void read_settings(const char *config_file) {
  static const char fn[] = "init_lib";
  read_certificate_checks(config_file);
  read_servers(config_file);
  read_profile_settings(config_file);
  read_trace_and_verify_settings(config_file);
  read_proxy(config_file);
  // CAdES and verification flags.
  read_flag(config_file, "cades:disable_ocsp_issuer_check", "27", &disable_ocsp_issuer_check,
            "disable_ocsp_issuer_check");
  read_flag(config_file, "common:verify_use_signing_time", "28", &verify_use_signing_time,
            "verify_use_signing_time");
  read_flag(config_file, "cades:disable_cades_crl_using", "29", &disable_cades_crl_using,
            "disable_cades_crl_using");
  read_repository(config_file);

  // SHA-1 ids are switched only by a key that is there.
  if (const char *v = mor_get_parameter(config_file, "common:verify_use_sha1_id")) {
    verify_use_sha1_id = is_yes(v);
    log_write("%s() : verify_use_sha1_id is '%s'", fn, on_off(verify_use_sha1_id));
  } else {
    log_write("%s() 34 : '%s' parameter not found", fn, "common:verify_use_sha1_id");
  }
  if (read_count(config_file, "cades:max_ocsp_age", "35", &max_ocsp_age))
    log_write("%s() : max_ocsp_age = %d", fn, max_ocsp_age);
  read_flag(config_file, "common:use_profile_password_encryption", "36",
            &use_profile_password_encryption, "use_profile_password_encryption");
  read_count(config_file, "common:timeout", "37", &timeout);
  log_write("%s() : timeout is %d", fn, timeout);
}

// NCONF_load through our own open: a FIFO or a device in place of the file is refused at once
// instead of holding up the call. `errline` receives the line a parse stopped at.
bool load_config(CONF *conf, const char *file, long *errline) {
  vorn::UniquePtr<BIO> in(vey_BIO_new_regular_file(file));
  return in && NCONF_load_bio(conf, in.get(), errline) > 0;
}

// A start-up error: the same line as an error entry of the trace and in syslog at LOG_ERR.
__attribute__((format(printf, 1, 2))) void startup_error(const char *format, ...) {
  char text[2 * kValueSize + 256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  log_err("%s", text);
  syslog(LOG_ERR, "%s", text);
}

// Whether the configuration file DIR_LIBRARY points at can be read: it is there, it is a regular
// file and it opens (the open the reader makes). Otherwise the default trace file is chosen and
// the trace and syslog say why.
bool configuration_readable(const char *config_file) {
  struct stat st;
  if (stat(config_file, &st) != 0) {
    const int e = errno;
    set_log(get_default_log_file(), kAppName, 0);
    startup_error("stat( '%s' ) failed, errno = %d (%s)", config_file, e, std::strerror(e));
    return false;
  }
  const int fd = vey_open_regular_file(config_file);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  const int e = errno;
  set_log(get_default_log_file(), kAppName, 0);
  if (!S_ISREG(st.st_mode))
    startup_error("'%s' is not a regular file", config_file);
  else
    startup_error("open( '%s' ) failed, errno = %d (%s)", config_file, e, std::strerror(e));
  return false;
}

// Records that the configuration file the host pointed at cannot be read: every key would read
// as absent, which switches the certificate checks off.
void refuse_unread_configuration(const char *config_file) {
  configuration_not_read = true;
  startup_error(
      "init_lib() : configuration file '%s' cannot be read: every certificate will be "
      "refused",
      config_file);
}

// Records that the configuration file exists but cannot be parsed; the first line found stays.
void refuse_certificates(const char *config_file, long line) {
  if (configuration_unparsable) return;
  configuration_unparsable = true;
  configuration_error_line = line;
  log_err(
      "init_lib() : configuration file '%s' cannot be parsed (line %ld): every certificate "
      "will be refused",
      config_file, line);
}

// Whether the whole file parses; `line` receives the line the parser stopped at.
bool configuration_parses(const char *config_file, long *line) {
  ERR_set_mark();
  vorn::UniquePtr<CONF> conf(NCONF_new(nullptr));
  bool ok = conf && load_config(conf.get(), config_file, line);
  ERR_pop_to_mark();
  return ok;
}

void load_cdp_rules(const char *config_file, bool config_found) {
  static const char fn[] = "init_lib";
  if (kept_conf != nullptr) return;  // loaded once per process
  CONF *conf = NCONF_new(nullptr);
  long errline = 0;
  ERR_set_mark();
  if (conf == nullptr || config_file[0] == '\0' || !load_config(conf, config_file, &errline)) {
    ERR_pop_to_mark();
    NCONF_free(conf);
    log_err("%s() : NCONF_load() failed, errline = %ld", fn, errline);
    // A file that was there but did not load (changed while being read) is refused as well.
    if (config_found) refuse_certificates(config_file, errline);
    return;
  }
  STACK_OF(CONF_VALUE) *section = NCONF_get_section(conf, "cdp_forwarding");
  ERR_pop_to_mark();
  kept_conf = conf;
  int n = section ? sk_CONF_VALUE_num(section) : 0;
  if (n <= 0) {
    log_write("%s() : no CDP forwarding rules", fn);
    return;
  }
  cdp_rules = static_cast<cdp_rule *>(OPENSSL_zalloc(sizeof(cdp_rule) * n));
  if (cdp_rules == nullptr) {
    log_err("%s() : OPENSSL_malloc( %d ) failed", fn, static_cast<int>(sizeof(cdp_rule) * n));
    return;
  }
  for (int i = 0; i < n; ++i) {
    CONF_VALUE *cv = sk_CONF_VALUE_value(section, i);
    cdp_rules[i] = {cv->name, cv->value};
    log_write("%s() : CDP [%02d] '%s' -> '%s'", fn, i, cv->name, cv->value);
  }
  cdp_rules_count = static_cast<size_t>(n);
}

}  // namespace

const char *mor_get_parameter(const char *file, const char *key) {
  static char value[kValueSize];
  if (file == nullptr || key == nullptr || file[0] == '\0') return nullptr;
  // A missing key raises a "no value" error that must not reach later toolkit calls.
  ERR_set_mark();
  vorn::UniquePtr<CONF> conf(NCONF_new(nullptr));
  long errline = 0;
  if (!conf || !load_config(conf.get(), file, &errline)) {
    ERR_pop_to_mark();
    return nullptr;
  }
  char name_buf[kValueSize];
  std::snprintf(name_buf, sizeof name_buf, "%s", key);
  const char *section = nullptr;
  const char *name = name_buf;
  if (char *colon = std::strchr(name_buf, ':')) {
    *colon = '\0';
    section = name_buf;
    name = colon + 1;
  }
  const char *found = NCONF_get_string(conf.get(), section, name);
  ERR_pop_to_mark();
  if (found == nullptr) return nullptr;
  // The buffer may still hold the tail of a longer earlier value, such as a password.
  OPENSSL_cleanse(value, sizeof value);
  std::snprintf(value, sizeof value, "%s", found);
  return value;
}

const char *mor_get_config_dir() {
  static char dir[kValueSize];
  const char *env = std::getenv("DIR_LIBRARY");
  // A value that does not fit is refused rather than cut to another directory's name.
  if (env == nullptr || std::strlen(env) >= sizeof dir) return nullptr;
  std::snprintf(dir, sizeof dir, "%s", env);
  return dir;
}

const char *mor_get_default_log_dir() {
  static char dir[] = "/tmp/";
  return dir;
}

const char *get_default_log_file() { return "/tmp/vorn-ssf-server.log"; }

const char *gost_get_rus_symbols_charset() { return "UTF-8"; }

const char *get_curl_svn_info() {
  return "Revision number: 32, Repository URL: curl/branches/7.18.1";
}

const char *get_libiconv_svn_info() {
  return "Revision number: 31, Repository URL: libiconv_cmake/trunk";
}

const char *get_ssf_svn_info() {
  static char buffer[1024];
  std::snprintf(buffer, sizeof buffer, "Revision number: %s Repository URL: %s", "685",
                "ssf/trunk");
  return buffer;
}

int ParseProtocols(list_t *list, const char *text) {
  if (list == nullptr || text == nullptr) return -1;
  // Blanks separate names; runs of blanks (and leading or trailing ones) give no empty name,
  // since an empty protocol would match nothing and only hide a configuration slip.
  int count = 0;
  const char *p = text;
  for (;;) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    const char *end = std::strchr(p, ' ');
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    char *token = static_cast<char *>(std::malloc(len + 1));
    if (token == nullptr) return count;
    std::memcpy(token, p, len);
    token[len] = '\0';
    list_node *node = list_node_create(token);
    if (node == nullptr) {
      std::free(token);
      return count;
    }
    list_push(list, node);
    ++count;
    p += len;
  }
  return count;
}

int SSF_register_additional_OIDS() {
  if (register_oid("1.2.840.113549.1.9.16.2.47", "id-smime-aa-ets-SigningCertificateV2",
                   &g_nNID_id_smime_aa_ets_SigCertV2, "g_nNID_id_smime_aa_ets_SigCertV2",
                   "SigningCertificateV2OID") != 0)
    return -1;
  if (register_oid("1.2.840.113549.1.9.16.2.48", "id-smime-aa-ets-archiveTimestampV2",
                   &g_nNID_id_smime_aa_ets_ArchTsV2, "g_nNID_id_smime_aa_ets_ArchTsV2",
                   "ArchiveTimestampV2OID") != 0)
    return -1;
  return 0;
}

int init_lib() {
  static const char fn[] = "init_lib";
  if (library_is_inited) return 0;
  local_encoding = gost_get_rus_symbols_charset();

  static char config_file[2048];
  static char log_path[2048];
  bool config_found = false;
  std::memset(config_file, 0, sizeof config_file);
  std::memset(log_path, 0, sizeof log_path);

  const char *config_dir = mor_get_config_dir();
  if (config_dir != nullptr) {
    syslog(LOG_INFO, "'DIR_LIBRARY' = '%s'", config_dir);
    std::snprintf(config_file, sizeof config_file, "%s/%s", config_dir, kConfigName);
    config_found = configuration_readable(config_file);
    if (!config_found) {
      refuse_unread_configuration(config_file);
    } else {
      syslog(LOG_INFO, "config file '%s' found", config_file);
      const char *write_log = mor_get_parameter(config_file, "common:write_log");
      if (write_log == nullptr || is_yes(write_log)) {
        const char *dir = mor_get_parameter(config_file, "common:log_dir");
        if (dir == nullptr) dir = mor_get_default_log_dir();
        std::snprintf(log_path, sizeof log_path, "%s/%s", dir, kLogName);
        syslog(LOG_INFO, "log file '%s'", log_path);
        bool server_mode = is_yes(mor_get_parameter(config_file, "common:server_mode"));
        set_log(log_path, kAppName, server_mode ? 1 : 0);
      } else {
        syslog(LOG_WARNING, "logging is disabled");
      }
    }
  } else if (const char *env = std::getenv("DIR_LIBRARY"); env != nullptr) {
    // Set, but too long for the path buffers: a directory the provider cannot read from.
    set_log(get_default_log_file(), kAppName, 0);
    startup_error("'DIR_LIBRARY' is too long: %zu characters, at most %zu", std::strlen(env),
                  kValueSize - 1);
    std::snprintf(config_file, sizeof config_file, "%s/%s", env, kConfigName);
    refuse_unread_configuration(config_file);
  } else {
    set_log(get_default_log_file(), kAppName, 0);
    log_err("'DIR_LIBRARY' environment variable not found");
    syslog(LOG_ERR, "'DIR_LIBRARY' environment variable not found");
  }
  log_write("%s(): Revision info: '%s'", fn, get_ssf_svn_info());
  log_write("%s(): Version info: '%s'", fn, kProductLine);
  log_write("config_dir = '%s'", config_dir ? config_dir : "<NULL>");
  log_write("config_file = '%s'", config_file);

  // Toolkit start; the system's OpenSSL configuration stays unread.
  vey_add_all_algorithms_noconf();
  OPENSSL_load_builtin_modules();
  vey_load_builtin_engines();
  ERR_load_crypto_strings();
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  tzset();

  log_write("%s(): VEYSSL revision info: '%s'", fn, get_veyssl_svn_info());
  log_write("%s(): libiconv revision info: '%s'", fn, get_libiconv_svn_info());
  log_write("%s(): curl revision info: '%s'", fn, get_curl_svn_info());

  if (SSF_register_additional_OIDS() != 0) {
    log_err("%s() 4.1 : SSF_register_additional_OIDS() failed", fn);
    return -1;
  }

  // The file is judged once, here: a file broken or repaired later changes nothing until the
  // next process, as every other setting.
  configuration_path = config_file;
  long errline = 0;
  if (config_found && !configuration_parses(config_file, &errline))
    refuse_certificates(config_file, errline);
  // A file judged unreadable is not read after all should it appear meanwhile.
  const char *settings_file = config_found ? config_file : "";
  read_settings(settings_file);
  load_cdp_rules(settings_file, config_found);

  library_is_inited = true;
  return 0;
}
