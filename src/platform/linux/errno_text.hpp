// The system's error text for an errno value, as every Linux file of the
// platform layer reports a failed call.
#pragma once

#include <string>
#include <system_error>

#include "core/text.hpp"

namespace tarn::platform {

inline std::string errno_text(int code) { return os_error_text(std::error_code(code, std::system_category())); }

}  // namespace tarn::platform
