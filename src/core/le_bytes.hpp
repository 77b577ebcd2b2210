// Little-endian numbers and pieces read out of bytes from outside (a file, a
// peer, a datagram). Every read names an offset and a size and is checked
// against the bytes there are, with arithmetic that can't wrap, so a length
// or offset taken from the bytes themselves can never reach past their end:
// a read that doesn't fit gives nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarn {

class LeBytes {
 public:
  LeBytes() = default;
  LeBytes(const void* data, size_t size) : bytes_(static_cast<const unsigned char*>(data), size) {}
  LeBytes(std::string_view bytes) : LeBytes(bytes.data(), bytes.size()) {}  // NOLINT: a view converts
  LeBytes(std::span<const unsigned char> bytes) : bytes_(bytes) {}          // NOLINT: a span converts

  size_t size() const { return bytes_.size(); }
  const unsigned char* data() const { return bytes_.data(); }

  // True when SIZE bytes stand at OFFSET (any 64-bit offset, so one read from
  // the bytes needs no check of its own before it is asked about).
  bool has(uint64_t offset, uint64_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }

  std::optional<uint8_t> u8(uint64_t offset) const { return number<uint8_t>(offset); }
  std::optional<uint16_t> u16(uint64_t offset) const { return number<uint16_t>(offset); }
  std::optional<uint32_t> u32(uint64_t offset) const { return number<uint32_t>(offset); }
  std::optional<uint64_t> u64(uint64_t offset) const { return number<uint64_t>(offset); }

  // The SIZE bytes at OFFSET as bytes of their own (offsets start again at 0).
  std::optional<LeBytes> sub(uint64_t offset, uint64_t size) const {
    if (!has(offset, size)) return std::nullopt;
    return LeBytes(bytes_.data() + offset, static_cast<size_t>(size));
  }
  // Everything from OFFSET on; absent when OFFSET is past the end.
  std::optional<LeBytes> from(uint64_t offset) const {
    if (offset > bytes_.size()) return std::nullopt;
    return sub(offset, bytes_.size() - offset);
  }

  // True when the bytes at OFFSET are TEXT.
  bool holds(uint64_t offset, std::string_view text) const {
    if (!has(offset, text.size())) return false;
    return std::string_view(reinterpret_cast<const char*>(bytes_.data() + offset), text.size()) == text;
  }

  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

 private:
  template <class T>
  std::optional<T> number(uint64_t offset) const {
    if (!has(offset, sizeof(T))) return std::nullopt;
    T value = 0;
    for (size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | bytes_[static_cast<size_t>(offset) + i]);
    return value;
  }

  std::span<const unsigned char> bytes_;
};

}  // namespace tarn
