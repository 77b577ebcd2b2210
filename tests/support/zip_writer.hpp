// Builds small zip archives in memory for tests: stored or deflated files,
// folder entries, symbolic-link entries and any entry name at all (hostile
// ones included: "/x", "C:/x", "a/../b", back slashes), so a test can make
// exactly the archive that shows a fault.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::testing {

class ZipWriter {
 public:
  enum class Method : uint16_t { Stored = 0, Deflated = 8, Bzip2 = 12, Lzma = 14, Zstd = 93, Xz = 95, Ppmd = 98 };

  // A regular file. DECLARED_SIZE, when given, is written as the uncompressed
  // size in place of the true one (an archive that lies about its size).
  ZipWriter& file(std::string name, std::string_view data, Method method = Method::Stored,
                  std::optional<uint32_t> declared_size = std::nullopt) {
    Entry e;
    e.name = std::move(name);
    e.method = method;
    e.crc = crc(data);
    e.size = declared_size.value_or(static_cast<uint32_t>(data.size()));
    e.data = method == Method::Deflated ? deflate_raw(data) : std::string(data);
    e.mode = 0100644;
    entries_.push_back(std::move(e));
    return *this;
  }

  // A regular file whose data is PACKED, already compressed by METHOD (see
  // zip_methods.hpp), stating CRC and STATED_SIZE as its check and size.
  ZipWriter& packed(std::string name, Method method, std::string packed, uint32_t crc, uint32_t stated_size) {
    Entry e;
    e.name = std::move(name);
    e.method = method;
    e.crc = crc;
    e.size = stated_size;
    e.data = std::move(packed);
    e.mode = 0100644;
    entries_.push_back(std::move(e));
    return *this;
  }

  // A folder entry; a "/" is added when NAME lacks one.
  ZipWriter& folder(std::string name) {
    Entry e;
    e.name = std::move(name);
    if (e.name.empty() || e.name.back() != '/') e.name += '/';
    e.mode = 040755;
    e.dos_attributes = 0x10;
    entries_.push_back(std::move(e));
    return *this;
  }

  // A symbolic link whose target is the entry's stored data.
  ZipWriter& symlink(std::string name, std::string_view target) {
    Entry e;
    e.name = std::move(name);
    e.crc = crc(target);
    e.size = static_cast<uint32_t>(target.size());
    e.data = std::string(target);
    e.mode = 0120777;
    entries_.push_back(std::move(e));
    return *this;
  }

  // A file of SIZE zero bytes, deflated as one block of 1 MiB of zeros made
  // once and repeated (each block stands alone), so even gigabytes cost
  // little time and memory to make. Past 4 GiB the sizes it states are
  // wrong (a zip of 32-bit sizes can't state it), as a hostile one's are.
  ZipWriter& zeros(std::string name, uint64_t size) {
    constexpr uint32_t kPiece = 1 << 20;
    Entry e;
    e.name = std::move(name);
    e.method = Method::Deflated;
    e.size = static_cast<uint32_t>(size);
    e.mode = 0100644;
    const std::string piece(kPiece, '\0');
    const uLong piece_crc = crc32(0, reinterpret_cast<const Bytef*>(piece.data()), kPiece);
    const std::string block = deflate_raw(piece, Z_FULL_FLUSH);
    uLong crc_so_far = crc32(0, nullptr, 0);
    uint64_t left = size;
    for (; left >= kPiece; left -= kPiece) {
      e.data += block;
      crc_so_far = crc32_combine(crc_so_far, piece_crc, kPiece);
    }
    const auto rest = static_cast<size_t>(left);
    e.data += deflate_raw(std::string_view(piece).substr(0, rest));  // the rest, and the final block
    e.crc = static_cast<uint32_t>(crc32_combine(crc_so_far, crc(piece.substr(0, rest)), static_cast<z_off_t>(rest)));
    entries_.push_back(std::move(e));
    return *this;
  }

  // Gives the last entry the Unix mode MODE (type bits and permissions).
  ZipWriter& mode(uint32_t mode) {
    entries_.back().mode = mode;
    return *this;
  }

  // Gives the last entry's central record the "made by" system SYSTEM (3,
  // Unix, unless told: the mode above counts; 0 is DOS).
  ZipWriter& made_by(uint8_t system) {
    entries_.back().made_by = system;
    return *this;
  }

  // Gives the last entry's local header the system byte SYSTEM (0 unless
  // told), which a reader may take as its "made by".
  ZipWriter& local_system(uint8_t system) {
    entries_.back().local_system = system;
    return *this;
  }

  // Gives the last entry the extra fields LOCAL in its local header and
  // CENTRAL in its central record (whole fields: id, size, data).
  ZipWriter& extra(std::string local, std::string central) {
    entries_.back().local_extra = std::move(local);
    entries_.back().central_extra = std::move(central);
    return *this;
  }

  // Writes the last entry as a streaming writer does: no sizes or check in
  // its header, a data descriptor after its data.
  ZipWriter& streamed() {
    entries_.back().flags |= 0x0008;
    return *this;
  }

  // Marks the last entry as encrypted (its data stays as it is).
  ZipWriter& marked_encrypted() {
    entries_.back().flags |= 0x0001;
    return *this;
  }

  // Names without the UTF-8 mark, as old tools wrote them (raw bytes in an
  // unnamed code page).
  ZipWriter& legacy_names() {
    utf8_names_ = false;
    return *this;
  }

  size_t entry_count() const { return entries_.size(); }

  // The archive; without its directory and end record when WITH_DIRECTORY
  // is false (a zip cut short, or one a stream was never finished on).
  std::string bytes(bool with_directory = true) const {
    std::string out;
    std::string central;
    for (const auto& e : entries_) {
      uint32_t offset = static_cast<uint32_t>(out.size());
      put32(out, 0x04034b50);
      put16(out, (e.local_system << 8) | 20);  // version needed
      put16(out, flags_of(e));
      put16(out, static_cast<uint16_t>(e.method));
      put16(out, 0);       // time
      put16(out, 0x21);    // date: 1980-01-01
      const bool streamed = (e.flags & 0x0008) != 0;
      put32(out, streamed ? 0 : e.crc);
      put32(out, streamed ? 0 : static_cast<uint32_t>(e.data.size()));
      put32(out, streamed ? 0 : e.size);
      put16(out, static_cast<uint16_t>(e.name.size()));
      put16(out, static_cast<uint16_t>(e.local_extra.size()));
      out += e.name;
      out += e.local_extra;
      out += e.data;
      if (streamed) {
        put32(out, 0x08074b50);
        put32(out, e.crc);
        put32(out, static_cast<uint32_t>(e.data.size()));
        put32(out, e.size);
      }

      put32(central, 0x02014b50);
      put16(central, (e.made_by << 8) | 20);
      put16(central, 20);
      put16(central, flags_of(e));
      put16(central, static_cast<uint16_t>(e.method));
      put16(central, 0);
      put16(central, 0x21);
      put32(central, e.crc);
      put32(central, static_cast<uint32_t>(e.data.size()));
      put32(central, e.size);
      put16(central, static_cast<uint16_t>(e.name.size()));
      put16(central, static_cast<uint16_t>(e.central_extra.size()));
      put16(central, 0);  // comment
      put16(central, 0);  // disk
      put16(central, 0);  // internal attributes
      put32(central, (e.mode << 16) | e.dos_attributes);
      put32(central, offset);
      central += e.name;
      central += e.central_extra;
    }
    if (!with_directory) return out;
    uint32_t central_offset = static_cast<uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint16_t>(entries_.size()));
    put16(out, static_cast<uint16_t>(entries_.size()));
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, 0);
    return out;
  }

  // Writes the archive to PATH (creating its folders) and returns PATH.
  std::filesystem::path write(const std::filesystem::path& path) const {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes();
    return path;
  }

 private:
  struct Entry {
    std::string name;
    Method method = Method::Stored;
    uint32_t crc = 0;
    uint32_t size = 0;
    std::string data;
    uint32_t mode = 0;
    uint32_t dos_attributes = 0;
    uint16_t flags = 0;
    uint8_t made_by = 3;
    uint8_t local_system = 0;
    std::string local_extra;
    std::string central_extra;
  };

  uint16_t flags_of(const Entry& e) const { return static_cast<uint16_t>(e.flags | (utf8_names_ ? 0x0800 : 0)); }

  static void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  }
  static void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
  }
  static uint32_t crc(std::string_view data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  }
  // DATA deflated; FLUSH Z_FULL_FLUSH leaves the stream open, ended on a
  // byte, with nothing in it that refers to what came before.
  static std::string deflate_raw(std::string_view data, int flush = Z_FINISH) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, flush);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != (flush == Z_FINISH ? Z_STREAM_END : Z_OK)) throw std::runtime_error("deflate failed");
    return out;
  }

  std::vector<Entry> entries_;
  bool utf8_names_ = true;
};

}  // namespace tarn::testing
