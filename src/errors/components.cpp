// Component bases.
#include "errors/components.h"

namespace vantor {

void TDizBaseComponent::SetLoading(bool value) {
    const bool wasLoading = loading_.exchange(value, std::memory_order_acq_rel);
    // Loaded() runs only on a change from loading to not loading; setting true, or false twice,
    // never calls it.
    if (wasLoading && !value) {
        Loaded();
    }
}

}  // namespace vantor
