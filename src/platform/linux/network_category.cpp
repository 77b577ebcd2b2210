#include "platform/network_category.hpp"

namespace tarn::platform {

// Linux gives its networks no trust category: nothing is asked, nothing started.
std::optional<std::string> network_category_output() { return std::nullopt; }

}  // namespace tarn::platform
