// The provider's configuration: the process-wide settings, which init_lib reads once from the
// configuration file ("vorn-ssf-server.cfg" in the directory DIR_LIBRARY names), and the start-up
// that reads them, opens the trace file and starts the toolkit.
#ifndef VORN_SSF_CONFIG_CONFIG_H
#define VORN_SSF_CONFIG_CONFIG_H

#include <cstddef>
#include <cstdint>

#include "ssf/list/list.h"

// ---------------------------------------------------------------------------------------------
// Process-wide settings, written only by init_lib (and the two server setters). A setting without
// a note holds the key of its own name (in section "common", "cades", "proxy" or "hok"); texts
// are the provider's own copies, null when the key is absent.

// One "cdp_forwarding" entry: a distribution point URL (`name`) and the URL its CRL is fetched
// from instead (`value`).
struct cdp_rule {
  char *name;
  char *value;
};

extern bool library_is_inited;      // set when init_lib has run
extern const char *local_encoding;  // the encoding of the provider's own texts
extern bool check_chain;            // "check_chain" in "common:cert_check_options"
extern bool check_crl;              // "check_crl" in "common:cert_check_options"
extern char *CA_FILE;               // "common:ca_file"
extern list_t *proto_list;          // "common:crl_protocols": malloc'ed names in their order
extern char *tsp_server;
extern char *tsp_server_2012;
extern char *ocsp_server;
extern bool use_profile_timestamp;
extern char *default_password;
extern char *server_encoding;
extern bool use_heapdump;
extern bool debug_mode;
extern char *default_verify_name;
extern int32_t max_tsp_ocsp_diff;
extern bool password_caching;
extern char *proxy_url;
extern char *proxy_login_pwd;
extern bool disable_ocsp_issuer_check;
extern bool verify_use_signing_time;
extern bool disable_cades_crl_using;
extern char *hok_urls;
extern char *hok_login;
extern char *hok_password;
extern char *hok_ca_file;
extern bool verify_use_sha1_id;
extern int32_t max_ocsp_age;
extern bool use_profile_password_encryption;
extern int32_t timeout;
// The bound of one exchange with a server when "common:timeout" is 0 or negative.
inline constexpr long kTransferFallbackTimeout = 30;
// The bound in seconds of one exchange with a server (CRL download, time-stamp, OCSP or repository
// request): "common:timeout" when positive, otherwise kTransferFallbackTimeout, so that a server
// that never answers cannot hold a call for ever.
long transfer_timeout();
// Set by init_lib when the configuration file exists but cannot be parsed (at the line given),
// or when DIR_LIBRARY is set but its file cannot be read (missing, not a regular file, not
// readable): every key then reads as absent, so every certificate decision refuses for the whole
// process rather than run with the checks switched off. `configuration_path` names the file.
extern bool configuration_unparsable;
extern long configuration_error_line;
extern bool configuration_not_read;
extern const char *configuration_path;
// The entries of section "cdp_forwarding" in file order (owned by the kept configuration object).
extern cdp_rule *cdp_rules;
extern size_t cdp_rules_count;
// The object numbers start-up gives the signing-certificate-v2 and archive-time-stamp-v2
// attributes.
extern int g_nNID_id_smime_aa_ets_SigCertV2;
extern int g_nNID_id_smime_aa_ets_ArchTsV2;

// Replace the configured time-stamp or OCSP server address with a copy of `text` (none for
// null), with a trace line naming the new value.
void set_tsp_server(const char *text);
void set_ocsp_server(const char *text);

// ---------------------------------------------------------------------------------------------
// Start-up.

// Starts the provider once per process: opens the trace file, starts the toolkit, registers the
// additional object identifiers and reads the settings. 0, also when already started; -1 when
// the identifiers cannot be registered.
int init_lib();
// The value of "section:name" (or of a key outside any section) in the configuration file, in a
// process-wide buffer overwritten by the next call; null when the file or the key is missing.
const char *mor_get_parameter(const char *file, const char *key);
// The directory DIR_LIBRARY names (process-wide buffer), null when unset or too long.
const char *mor_get_config_dir();
// Where the trace goes without "common:log_dir", and without a configuration file.
const char *mor_get_default_log_dir();
const char *get_default_log_file();
// The encoding of texts the provider writes for itself ("UTF-8").
const char *gost_get_rus_symbols_charset();
// Appends the blank-separated names of |text| to |list| as new malloc strings, in order, and
// returns how many; empty names are skipped. -1 when list or text is null.
int ParseProtocols(list_t *list, const char *text);
// Registers the signing-certificate-v2 and archive-time-stamp-v2 attribute identifiers (once)
// and stores their numbers. 0, or -1.
int SSF_register_additional_OIDS();
// The revision texts start-up writes into the trace for the transfer and recoding libraries.
const char *get_curl_svn_info();
const char *get_libiconv_svn_info();
// The provider's own version texts, which SsfVersion answers and start-up writes into the trace:
// the product line, and the revision text (in a process-wide buffer).
inline constexpr const char kProductLine[] =
    "Vorn-SSF Server Linux Version 1.15.0.685"
    "; Used Russian cryptography standards: GOST R 34.11-2012, GOST R 34.10-2012, "
    "GOST R 34.11-94, GOST R 34.10-2001, GOST 28147-89";
const char *get_ssf_svn_info();

#endif  // VORN_SSF_CONFIG_CONFIG_H
