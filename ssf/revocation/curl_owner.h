// Owners for libcurl's objects, for the modules that fetch over HTTP and LDAP (CRLs, time stamps,
// OCSP answers): UniquePtr<CurlEasy> holds an easy handle (libcurl's CURL is void, so a key names
// it) and UniquePtr<curl_slist> a header list.
#ifndef VORN_SSF_REVOCATION_CURL_OWNER_H
#define VORN_SSF_REVOCATION_CURL_OWNER_H

#include <curl/curl.h>

#include "base/owner.h"

VORN_DEFINE_KEYED_DELETER(CurlEasy, CURL, curl_easy_cleanup)
VORN_DEFINE_DELETER(curl_slist, curl_slist_free_all)

#endif  // VORN_SSF_REVOCATION_CURL_OWNER_H
