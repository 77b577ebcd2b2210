// Data compressed by a zip method once, for ZipWriter::packed to repeat in
// many members: deflate (8), bzip2 (12), LZMA (14) and XZ (95); and the
// heads of the others' data, which state what their decoders set up. A test
// that includes this links BZip2::BZip2 and PkgConfig::LZMA (see
// tests/CMakeLists.txt).
#pragma once

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarn::testing {

// DATA's CRC-32, as a zip entry states it.
inline uint32_t zip_crc(std::string_view data) {
  uLong crc = crc32(0, nullptr, 0);
  for (size_t at = 0; at < data.size();) {
    const auto piece = static_cast<uInt>(std::min<size_t>(data.size() - at, 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data() + at), piece);
    at += piece;
  }
  return static_cast<uint32_t>(crc);
}

// DATA as raw deflate, as a zip holds it.
inline std::string deflate_packed(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (done != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// DATA as one bzip2 stream.
inline std::string bzip2_packed(std::string_view data) {
  std::string out(data.size() + data.size() / 100 + 600, '\0');
  auto size = static_cast<unsigned int>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                               static_cast<unsigned int>(data.size()), 9, 0, 0) != BZ_OK) {
    throw std::runtime_error("bzip2 failed");
  }
  out.resize(size);
  return out;
}

// DATA as a zip's LZMA data: a version, the 5 bytes of properties and the
// LZMA stream with its end marker (the "lzma alone" form, less its size).
inline std::string lzma_packed(std::string_view data) {
  lzma_stream z = LZMA_STREAM_INIT;
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 1) || lzma_alone_encoder(&z, &options) != LZMA_OK) {
    throw std::runtime_error("lzma set-up failed");
  }
  std::string alone(data.size() + data.size() / 2 + 1024, '\0');
  z.next_in = reinterpret_cast<const uint8_t*>(data.data());
  z.avail_in = data.size();
  z.next_out = reinterpret_cast<uint8_t*>(alone.data());
  z.avail_out = alone.size();
  const lzma_ret done = lzma_code(&z, LZMA_FINISH);
  alone.resize(alone.size() - z.avail_out);
  lzma_end(&z);
  if (done != LZMA_STREAM_END) throw std::runtime_error("lzma failed");
  // The alone form: 5 bytes of properties, 8 of size, then the stream.
  return std::string("\x09\x14\x05\x00", 4) + alone.substr(0, 5) + alone.substr(13);
}

// PACKED, as lzma_packed makes it, stating a dictionary of DICTIONARY bytes
// (its data decodes with any dictionary at least as large as its encoder's).
inline std::string with_lzma_dictionary(std::string packed, uint32_t dictionary) {
  for (size_t i = 0; i < 4; ++i) packed[5 + i] = static_cast<char>((dictionary >> (8 * i)) & 0xFF);
  return packed;
}

// DATA as one XZ stream.
inline std::string xz_packed(std::string_view data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  size_t size = 0;
  if (lzma_easy_buffer_encode(1, LZMA_CHECK_CRC32, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                              reinterpret_cast<uint8_t*>(out.data()), &size, out.size()) != LZMA_OK) {
    throw std::runtime_error("xz failed");
  }
  out.resize(size);
  return out;
}

// The two bytes that begin PPMd data (method 98): order 6, a model of
// MEGABYTES MiB (1 to 256).
inline std::string ppmd_head(unsigned megabytes) {
  const unsigned parameters = (6 - 1) | ((megabytes - 1) << 4);
  return {static_cast<char>(parameters & 0xFF), static_cast<char>(parameters >> 8)};
}

// A zstd frame (method 93) with a window of 2^WINDOW_LOG bytes (10 to 41)
// and no stated content size, DATA (under 128 KiB) in one raw block.
inline std::string zstd_frame(unsigned window_log, std::string_view data) {
  std::string frame("\x28\xB5\x2F\xFD\x00", 5);  // the magic number, a descriptor of no options
  frame += static_cast<char>((window_log - 10) << 3);
  const uint32_t block = 1 | static_cast<uint32_t>(data.size()) << 3;  // the last block, raw
  for (int i = 0; i < 3; ++i) frame += static_cast<char>((block >> (8 * i)) & 0xFF);
  return frame + std::string(data);
}

}  // namespace tarn::testing
