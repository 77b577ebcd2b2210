// Archives that are not zips but are named and served as zips: what an
// attacker sends to a reader that takes any format. Made in the test itself.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/process.hpp"

namespace tarn::testing {

// A zstd-compressed pax tar of one file of FILE_BYTES zero bytes, made by
// the archive tool in SCRATCH (a few hundred bytes, whatever the size). Its group is named "0 1": the tool's long
// listing then shows the group as two words, and a reader of that text
// takes "1" for the file's size.
inline std::string zstd_pax_tar(const std::filesystem::path& scratch, uint64_t file_bytes) {
  std::filesystem::create_directories(scratch / "in");
  std::ofstream(scratch / "in/big.bin", std::ios::binary).flush();
  std::filesystem::resize_file(scratch / "in/big.bin", file_bytes);  // a file of holes: no disk taken
  const std::filesystem::path out = scratch / "tar.zst";
  auto made = platform::run_quiet("bsdtar", {"--format", "pax", "--zstd", "--gname", "0 1", "--uname", "x", "-cf",
                                             out.string(), "-C", (scratch / "in").string(), "big.bin"});
  if (!made.started || made.exit_code != 0) throw std::runtime_error("bsdtar failed: " + made.err);
  std::ifstream in(out, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A gzip-compressed pax tar of COUNT empty files, each named by a path of
// NAME_BYTES bytes: a few hundred kilobytes that a text listing turns into
// COUNT times NAME_BYTES bytes.
inline std::string gzip_tar_of_long_names(size_t count, size_t name_bytes) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out;
  auto feed = [&](const std::string& bytes, int flush) {
    std::string chunk(1 << 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(chunk.data());
      z.avail_out = static_cast<uInt>(chunk.size());
      rc = deflate(&z, flush);
      out.append(chunk.data(), chunk.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  };
  auto header = [](const std::string& name, uint64_t size, char type) {
    std::string block(512, '\0');
    block.replace(0, std::min<size_t>(name.size(), 99), name.substr(0, 99));
    auto octal = [&](size_t at, size_t width, uint64_t value) {
      std::string digits(width - 1, '0');
      for (size_t i = width - 1; i-- > 0; value >>= 3) digits[i] = static_cast<char>('0' + (value & 7));
      block.replace(at, width - 1, digits);
    };
    octal(100, 8, 0644);
    octal(108, 8, 0);
    octal(116, 8, 0);
    octal(124, 12, size);
    octal(136, 12, 0);
    block[156] = type;
    block.replace(257, 6, std::string("ustar\0", 6));
    block.replace(263, 2, "00");
    block.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char c : block) sum += c;
    octal(148, 7, sum);
    block[155] = ' ';
    return block;
  };
  for (size_t i = 0; i < count; ++i) {
    std::string index = std::to_string(i);
    std::string name = std::string(name_bytes - index.size() - 1, 'n') + "/" + index;
    std::string record = " path=" + name + "\n";
    size_t length = record.size();
    while (std::to_string(length).size() + record.size() != length) length = std::to_string(length).size() + record.size();
    record = std::to_string(length) + record;
    std::string entry = header("PaxHeader/" + index, record.size(), 'x') + record;
    entry.resize((entry.size() + 511) / 512 * 512, '\0');
    entry += header(name, 0, '0');
    feed(entry, Z_NO_FLUSH);
  }
  feed(std::string(1024, '\0'), Z_FINISH);
  deflateEnd(&z);
  return out;
}

}  // namespace tarn::testing
