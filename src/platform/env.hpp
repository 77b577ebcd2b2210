// Environment variables, read raw: a value need not be valid Unicode.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::platform {

std::optional<std::string> env_raw(const std::string& name);

// Sets NAME to VALUE for the launcher's own libraries, unless it is set
// already (a value the player set stays, and is passed on as before). The
// programs the launcher starts (the game, a browser xdg-open picks) never
// get a value set here. Call it before any thread starts.
void set_own_variable(const std::string& name, const std::string& value);

// Whether NAME holds a value set by set_own_variable.
bool is_own_variable(std::string_view name);

// Runs BODY with NAME set to VALUE in this process, then gives NAME back
// the value it had (or none). Nothing started during BODY may outlive it
// with the value: start no program there. Call it while no other thread of
// the launcher's runs.
void with_variable(const std::string& name, const std::string& value, const std::function<void()>& body);

}  // namespace tarn::platform
