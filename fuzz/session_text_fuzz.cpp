// A session text from the page or another player through the data-only check.
#include <cstdint>
#include <string_view>

#include "launch/session_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarn::check_plain_session(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
