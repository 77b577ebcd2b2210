// The category the system gives the connected network. Windows asks
// PowerShell's Get-NetConnectionProfile; other systems have no such category.
#pragma once

#include <optional>
#include <string>

namespace tarn::platform {

// The raw standard output of the system's query, or nothing when there is no
// query on this system or its program could not be started.
std::optional<std::string> network_category_output();

}  // namespace tarn::platform
