// The engine settings the key methods read: the private-key format and the default curve sets.
#include <openssl/err.h>

#include "engines/gost/gost_engine.h"
#include "engines/gost/gost_keys.h"

extern "C" int mcc_get_key_settings(ENGINE *e, mcc_key_settings *out) {
  *out = mcc_key_settings{};
  // A key made without an engine of its own reads the settings of the "gost" engine.
  const MCC2012_ENGINE_CTX *settings = e != nullptr ? mcc_engine_settings(e) : mcc_gost_settings();
  if (settings != nullptr) {
    out->have_settings = 1;
    out->private_key_format = settings->pk_format == MCC_PK_FORMAT_MASKED ? 1 : 0;
    out->default_params_2001 = static_cast<int>(settings->gost2001_paramset);
    out->default_params_2012_256 = static_cast<int>(settings->gost2012_256_paramset);
    out->default_params_2012_512 = static_cast<int>(settings->gost2012_512_paramset);
  }
  return out->have_settings;
}
