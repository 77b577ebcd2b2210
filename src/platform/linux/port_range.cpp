#include "platform/port_range.hpp"

#include <algorithm>
#include <string_view>

#include "core/text.hpp"
#include "platform/read_file.hpp"

namespace tarn::platform {

// The file holds the first and the last port, separated by white space.
std::optional<PortRange> ephemeral_port_range() {
  constexpr uint64_t kTextCap = 64;
  auto read = read_regular_file("/proc/sys/net/ipv4/ip_local_port_range", kTextCap, ReadPart::head);
  if (!read.ok()) return std::nullopt;
  std::string_view text = read.bytes;
  constexpr std::string_view kBlank = " \t\n";
  auto next_number = [&]() -> std::optional<uint64_t> {
    const size_t start = text.find_first_not_of(kBlank);
    if (start == std::string_view::npos) return std::nullopt;
    text.remove_prefix(start);
    const size_t end = std::min(text.find_first_of(kBlank), text.size());
    auto value = parse_decimal_u64(text.substr(0, end));
    text.remove_prefix(end);
    return value;
  };
  const auto first = next_number();
  const auto last = next_number();
  if (!first || !last || *first == 0 || *first > *last || *last > 65535) return std::nullopt;
  return PortRange{static_cast<uint16_t>(*first), static_cast<uint16_t>(*last)};
}

}  // namespace tarn::platform
