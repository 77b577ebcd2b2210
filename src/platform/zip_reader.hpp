// Reading a zip archive in one pass, in-process, as a zip and nothing else:
// a tar, a compressed tar or any other archive named ".zip" is unreadable,
// and no compression around the whole archive is undone. Entry names, kinds
// and sizes come from the archive library, never from a tool's text.
//
// A zip is read as the file it is, by its central directory: one with no
// directory to be found is unreadable, and skipping an entry's data is a
// seek, never a read, so no data is inflated that the caller does not ask
// for block by block.
//
// Bounded: the reader holds one block of the archive at a time, and the
// directory, which the library reads whole before the first entry, is
// walked by the reader itself first: one with more entries than the caller
// takes is never handed to the library (or only its first records, when the
// caller reads no further than them). A decoder is set up only for memory
// its entry could need: what a method's header asks for is read before the
// library reads it, and a method whose memory can't be read in one place is
// refused (see kDecoderMemoryFloor), as is one the library has no decoder for.
//
// Kinds come from the mode an entry states, read from every place the
// library reads it (the directory's record and its extra field, then the
// entry's own header): a FIFO, which the library would give as a plain
// file, is "other". A zip whose end records or directory state an offset
// past the file is unreadable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tarn::platform {

enum class ZipEntryKind {
  file,
  folder,
  other,  // a symbolic or hard link, a device, a FIFO, a socket
};

struct ZipEntry {
  // The stored name: UTF-8 where the archive's bytes are valid UTF-8, the raw
  // bytes otherwise (never empty unless the archive stores an empty name).
  std::string name;
  ZipEntryKind kind = ZipEntryKind::other;
  // The uncompressed size the archive states, when it states one. Only a
  // claim: the data may be longer or shorter.
  std::optional<uint64_t> stated_size;
  bool executable = false;  // the archive gives it an execute permission
};

// What a failed read of an entry's data met.
enum class ZipDataFault {
  // The data isn't what the archive states of it: a check that fails, less
  // data than stated, a decoder that can't go on.
  damaged,
  // The decoder gave every byte the entry states and failed on what follows
  // them (LZMA's stops at the stated size itself): the entry holds more.
  past_stated_size,
  // The archive file couldn't be read: the system's error.
  unreadable_file,
  // The entry's compression asks for more memory than the launcher allows it
  // (an LZMA dictionary past what the entry could need): refused before its
  // decoder is set up.
  needs_too_much_memory,
  // The entry's method is one the library has no decoder for (Deflate64,
  // Implode, …), or one that sets up memory its data asks for in more than
  // one place (XZ: each block's header states a dictionary of up to 4 GiB).
  unsupported_method,
};

// What one zip reader does with a directory past the entries it takes.
enum class ZipOverCap {
  refuse,      // the first next() fails
  read_first,  // its first records are read as if the directory ended there
};

class ZipReader {
 public:
  // The most the reader takes from the file at once.
  static constexpr size_t kBlockBytes = size_t{64} << 10;

  // The memory an LZMA entry's decoder may set up: up to the entry's stated
  // size (a dictionary larger than the data it unpacks is of no use to it),
  // or this much where that is more, since a tool may choose its dictionary
  // by its level rather than by the file's size.
  static constexpr uint64_t kDecoderMemoryFloor = uint64_t{64} << 20;
  // Never more than this, whatever the stated size: the launcher holds one
  // decoder at a time, and a damaged or hostile size must not reserve gigabytes.
  static constexpr uint64_t kDecoderMemoryCeiling = uint64_t{1} << 30;
  // A PPMd entry's model may take the largest its format states, whatever the
  // entry's size: 7-Zip sizes the model by its level (about 16 times the
  // data, up to this), as zstd's decoder keeps to its own 128 MiB window.
  static constexpr uint64_t kPpmdModelMax = uint64_t{256} << 20;

  // Opens ZIP (links followed; it must be a regular file) for reading. When
  // the archive's directory holds more than MAX_ENTRIES entries, OVER_CAP
  // says what follows: the first next() fails (entry_cap_passed() then says
  // so), or the entries of its first MAX_ENTRIES records are given and the
  // rest never read (directory_cut() then says so).
  // Failure: the system's error text, "it is not a regular file", "the zip's
  // directory reaches past the end of the file", or the library's text
  // ("Unrecognized archive format" for anything but a zip).
  static Result<ZipReader> open(const std::filesystem::path& zip, size_t max_entries,
                                ZipOverCap over_cap = ZipOverCap::refuse);

  ZipReader(ZipReader&& other) noexcept;
  ZipReader& operator=(ZipReader&& other) noexcept;
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;
  ~ZipReader();

  // The next entry, its data skipped when it was not read to its end; absent
  // at the end of the archive. Failure: the library's text, "an entry is
  // encrypted", "an entry's header doesn't match the zip's directory", or,
  // for a link whose target the library would unpack with its header, "a
  // link target needs {size} of memory to unpack, more than the launcher
  // allows" and "a link target is compressed with {method}, which the
  // launcher doesn't unpack" (refused before the header is read). After a
  // failure the reader is of no further use.
  Result<std::optional<ZipEntry>> next();

  // The next piece of the current entry's data, absent at its end; valid
  // until the next call. A file stated empty is given empty without its
  // data read (a decoder may fail on an empty member), held to the check
  // its directory record states. Failure: the library's text, among them a
  // data check that fails or a size that differs from the stated one, which
  // the library finds only at the entry's end (the data it gave with such a
  // finding comes first, the failure on the next call), "an empty entry
  // states the check of other data", "needs {size} of memory to unpack, more
  // than the launcher allows" (past the decoder memory its method and stated
  // size allow, refused before anything is set up for it), or "compressed
  // with {method}, which the launcher doesn't unpack" ("XZ", "Deflate64", …,
  // "an unknown method (77)"); data_fault() says what it was. The last two
  // are clauses of the entry's, to follow its name.
  Result<std::optional<std::string_view>> read_block();

  // What the last failed read_block met.
  ZipDataFault data_fault() const;

  // How many bytes of the archive file were read so far.
  uint64_t bytes_read() const;
  // True once the directory was found to hold too many entries.
  bool entry_cap_passed() const;
  // True when the directory holds more entries than the reader gives (read
  // with ZipOverCap::read_first).
  bool directory_cut() const;

 private:
  struct State;
  explicit ZipReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tarn::platform
