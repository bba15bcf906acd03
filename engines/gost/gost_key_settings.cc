// The engine settings the key methods read: the private-key format and the default curve sets.
#include <openssl/err.h>

#include "engines/gost/gost_engine.h"
#include "engines/gost/gost_keys.h"

extern "C" int mcc_get_key_settings(ENGINE *e, mcc_key_settings *out) {
  *out = mcc_key_settings{};
  ENGINE *found = nullptr;
  if (e == nullptr) {
    // A key made without an engine of its own reads the settings of the "gost" engine.
    ERR_set_mark();
    found = ENGINE_by_id("gost");
    ERR_pop_to_mark();
    e = found;
  }
  const MCC2012_ENGINE_CTX *settings = mcc_engine_settings(e);
  if (settings != nullptr) {
    out->have_settings = 1;
    out->private_key_format = settings->pk_format == MCC_PK_FORMAT_MASKED ? 1 : 0;
    out->default_params_2001 = static_cast<int>(settings->gost2001_paramset);
    out->default_params_2012_256 = static_cast<int>(settings->gost2012_256_paramset);
    out->default_params_2012_512 = static_cast<int>(settings->gost2012_512_paramset);
  }
  if (found != nullptr) ENGINE_free(found);
  return out->have_settings;
}
