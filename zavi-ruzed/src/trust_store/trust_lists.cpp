/*
 * Changes its own copy of the record and returns it, other lists untouched.
 */
#include "trust_store/trust_lists.h"

#include <utility>

namespace dravik_zozo_derez::trust_store {

TrustLists set_third_list(TrustLists lists, std::vector<dravik_qes_core::trust::Der> third) {
  lists.third = std::move(third);
  return lists;
}

}  // namespace dravik_zozo_derez::trust_store
