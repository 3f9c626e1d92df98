/*
 * Hands out one process-wide Cache, built on first call, never freed.
 */
#include "secrets/secret_cache.hpp"

namespace desktop_lib::secrets {

Cache& cache::CACHE() {
  static Cache* const cache = new Cache();
  return *cache;
}

}  // namespace desktop_lib::secrets
