// Kuznyechik counter mode for processors with AVX-512 (VBMI) and GFNI.
#include "core/gost3412_internal.h"

namespace vorn::gost3412 {

bool use_vector_kuznyechik(bool) { return false; }

bool kuznyechik_ctr_vector(const uint8_t *, uint8_t *, const uint8_t *, uint8_t *, size_t) {
  return false;
}

}  // namespace vorn::gost3412
