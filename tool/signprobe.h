// signprobe: loads an SSF provider by path, binds its seventeen entry points by name and runs one
// operation against files. Shared declarations of the program's own files.
#ifndef VORN_TOOL_SIGNPROBE_H
#define VORN_TOOL_SIGNPROBE_H

#include <cstdint>

#include "ssf/ssf.h"

// Function pointer types of the entry points, taken from the interface header so that a change
// there cannot go unnoticed here. The program never links the provider.
using SsfVersion_fn = decltype(&SsfVersion);
using SsfQueryProperties_fn = decltype(&SsfQueryProperties);
using SsfEncode_fn = decltype(&SsfEncode);
using SsfDecode_fn = decltype(&SsfDecode);
using SsfSign_fn = decltype(&SsfSign);
using SsfAddSign_fn = decltype(&SsfAddSign);
using SsfVerify_fn = decltype(&SsfVerify);
using SsfEnvelope_fn = decltype(&SsfEnvelope);
using SsfDevelope_fn = decltype(&SsfDevelope);
using SsfDigest_fn = decltype(&SsfDigest);
using SsfDELSsfOctetstring_fn = decltype(&SsfDELSsfOctetstring);
using SsfNEWSigRcpSsfInfo_fn = decltype(&SsfNEWSigRcpSsfInfo);
using SsfDELSigRcpSsfInfo_fn = decltype(&SsfDELSigRcpSsfInfo);
using SsfINSSigRcpSsfInfo_fn = decltype(&SsfINSSigRcpSsfInfo);
using SsfDELSigRcpSsfInfoList_fn = decltype(&SsfDELSigRcpSsfInfoList);
using SsfEnhanceSignatures_fn = decltype(&SsfEnhanceSignatures);
using GetSignerErrorMessage_fn = decltype(&GetSignerErrorMessage);

// The bound entry points of the loaded provider.
struct SsfApi {
  SsfVersion_fn pf_SsfVersion = nullptr;
  SsfQueryProperties_fn pf_SsfQueryProperties = nullptr;
  SsfEncode_fn pf_SsfEncode = nullptr;
  SsfDecode_fn pf_SsfDecode = nullptr;
  SsfSign_fn pf_SsfSign = nullptr;
  SsfAddSign_fn pf_SsfAddSign = nullptr;
  SsfVerify_fn pf_SsfVerify = nullptr;
  SsfEnvelope_fn pf_SsfEnvelope = nullptr;
  SsfDevelope_fn pf_SsfDevelope = nullptr;
  SsfDigest_fn pf_SsfDigest = nullptr;
  SsfDELSsfOctetstring_fn pf_SsfDELSsfOctetstring = nullptr;
  SsfNEWSigRcpSsfInfo_fn pf_SsfNEWSigRcpSsfInfo = nullptr;
  SsfDELSigRcpSsfInfo_fn pf_SsfDELSigRcpSsfInfo = nullptr;
  SsfINSSigRcpSsfInfo_fn pf_SsfINSSigRcpSsfInfo = nullptr;
  SsfDELSigRcpSsfInfoList_fn pf_SsfDELSigRcpSsfInfoList = nullptr;
  SsfEnhanceSignatures_fn pf_SsfEnhanceSignatures = nullptr;
  GetSignerErrorMessage_fn pf_GetSignerErrorMessage = nullptr;
};

// Dynamic-loading wrappers: a null path, handle or name gives null (-1 for mdlclose) without
// calling the loader; mdlerror gives the loader's text, which may be null.
void *mdlopen(const char *path, int flags);
void *mdlsym(void *handle, const char *name);
int mdlclose(void *handle);
const char *mdlerror();

// Binds the seventeen names in their fixed order into api. The first name that cannot be found
// stops the binding with a message on standard error and gives -1; 0 when all are bound.
int LoadFunctions(void *handle, SsfApi &api);

// Reads a whole file into a new malloc buffer (freed by the caller) and its size. Files whose
// size does not fit the interface's signed 32-bit length are refused. Null on failure, with a
// message on standard output.
unsigned char *LoadFile(const char *path, int32_t *size);

// Creates or truncates the file and writes the bytes. Returns the length, or -1 with a message on
// standard output.
int SaveFile(const char *path, const unsigned char *data, int32_t length);

// The host's text of an SSF return code; "<Unknown error code>" for any other value.
const char *GetSsfErrorMessage(int code);

// Prints the result header for code and one block per record of the list.
void PrintSigRcpList(const SsfApi &api, int code, const SigRcpSsfInformationListElement *list);

// Prints the result header for code and the record's block, or a note that there is none.
void PrintSigRcpInfo(const SsfApi &api, int code, const SigRcpSsfInformation *record);

// What the command line asked for; a null text was not given.
struct Options {
  const char *library = nullptr;
  const char *property = nullptr;
  const char *prop_param = nullptr;
  const char *format = nullptr;
  const char *id = nullptr;
  const char *profile = nullptr;
  const char *pab = nullptr;
  const char *password = nullptr;
  const char *in_file = nullptr;
  const char *out_file = nullptr;
  const char *content_file = nullptr;
  const char *hash_alg = "GOST-R-34.11-94";
  bool inc_certs = false;
  bool detached = false;
  bool use_container_cert = false;
};

// The operation drivers. Each returns 0, the SSF code of the call that failed, or -1 for a file
// problem, and releases every provider output before it returns.
int get_version(const SsfApi &api);
int query_properties(const SsfApi &api, const char *name, const char *argument);
int encode(const SsfApi &api, const Options &o);
int decode(const SsfApi &api, const Options &o);
int digest(const SsfApi &api, const Options &o);
int sign(const SsfApi &api, const Options &o);
int verify(const SsfApi &api, const Options &o);
int addsign(const SsfApi &api, const Options &o);
int envelope(const SsfApi &api, const Options &o);
int develope(const SsfApi &api, const Options &o);
int enhance_signatures(const SsfApi &api, const Options &o);

#endif  // VORN_TOOL_SIGNPROBE_H
