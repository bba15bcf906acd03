// Stand-in for the engine settings the key methods read, used until the engine binding provides
// mcc_get_key_settings: no settings, keys written in the legacy form, no default parameter sets.
#include "engines/gost/gost_keys.h"

extern "C" __attribute__((weak)) int mcc_get_key_settings(ENGINE *, mcc_key_settings *out) {
  *out = mcc_key_settings{};
  return 0;
}
