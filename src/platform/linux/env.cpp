#include "platform/env.hpp"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace tarn::platform {

namespace {

std::mutex own_mutex;
std::vector<std::string>& own_names() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

std::optional<std::string> env_raw(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_own_variable(const std::string& name, const std::string& value) {
  std::lock_guard lock(own_mutex);
  if (std::getenv(name.c_str()) != nullptr) return;
  if (setenv(name.c_str(), value.c_str(), 0) == 0) own_names().push_back(name);
}

bool is_own_variable(std::string_view name) {
  std::lock_guard lock(own_mutex);
  for (const std::string& own : own_names()) {
    if (own == name) return true;
  }
  return false;
}

void with_variable(const std::string& name, const std::string& value, const std::function<void()>& body) {
  const std::optional<std::string> before = env_raw(name);
  setenv(name.c_str(), value.c_str(), 1);
  // Given back however BODY ends.
  struct GiveBack {
    const std::string& name;
    const std::optional<std::string>& before;
    ~GiveBack() {
      if (before) {
        setenv(name.c_str(), before->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  } give_back{name, before};
  body();
}

}  // namespace tarn::platform
