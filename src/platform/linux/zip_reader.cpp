#include "platform/zip_reader.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "core/le_bytes.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/linux/errno_text.hpp"
#include "platform/zip_directory.hpp"

namespace tarn::platform {
namespace {

constexpr const char* kTooManyRecords = "the zip's directory holds too many entries";
constexpr const char* kDamaged = "the zip's directory reaches past the end of the file";
constexpr const char* kDisagree = "an entry's header doesn't match the zip's directory";
constexpr const char* kEmptyEntryCheck = "an empty entry states the check of other data";

// The methods whose decoders set up memory their data asks for. The library
// takes an entry's method from its local header, its low byte alone.
constexpr uint8_t kLzmaMethod = 14;  // a dictionary, stated in the data's first bytes
constexpr uint8_t kXzMethod = 95;    // a dictionary in each block's header, all over the data
constexpr uint8_t kPpmdMethod = 98;  // a model, stated in the data's first two bytes
// (Deflate's and bzip2's memory is fixed by their formats, a few megabytes at
// most; zstd's decoder refuses a frame whose window passes 128 MiB.)
constexpr size_t kLocalMethodAt = 8;
// LZMA's data: a version (2 bytes), the size of the properties (2 bytes,
// always 5), the properties: lc/lp/pb (1 byte), the dictionary's size (4).
constexpr size_t kLzmaHeadBytes = 9;
constexpr std::string_view kLzmaPropertiesSize("\x05\x00", 2);

// The memory the decoder of METHOD sets up for data beginning with HEAD (its
// first bytes, fewer at the file's end); absent when it sets up none that
// the data asks for, or when the library refuses the head before it does.
std::optional<uint64_t> decoder_memory(uint8_t method, LeBytes head) {
  if (method == kLzmaMethod) {
    if (!head.has(0, kLzmaHeadBytes) || !head.holds(2, kLzmaPropertiesSize)) return std::nullopt;
    return *head.u32(5);
  }
  if (method == kPpmdMethod) {
    auto parameters = head.u16(0);
    if (!parameters) return std::nullopt;
    return (uint64_t{((*parameters >> 4) & 0xFFu)} + 1) << 20;
  }
  return std::nullopt;
}

// The most memory the decoder of METHOD may set up for an entry that states
// STATED bytes. A PPMd model may be as large as its format allows whatever
// the entry's size: 7-Zip sizes it by the level (about 16 times the data, up
// to the largest), and a model larger than the data is honest there.
uint64_t decoder_memory_allowed(uint8_t method, std::optional<uint64_t> stated) {
  if (method == kPpmdMethod) return ZipReader::kPpmdModelMax;
  return std::min(std::max(stated.value_or(0), ZipReader::kDecoderMemoryFloor), ZipReader::kDecoderMemoryCeiling);
}

// BYTES in whole MiB, rounded up, in the program's wording ("4 GiB").
std::string memory_text(uint64_t bytes) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  return size_text((bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0)) * kMiB);
}

// The name of METHOD (its low byte, as the library takes it) when the library
// has no decoder for it or the launcher refuses it; absent for the methods
// it unpacks: stored, deflate, bzip2, LZMA, zstd and PPMd. (99, WinZip's AES,
// marks an encrypted entry, refused as that before its data is read.)
std::optional<std::string> method_not_unpacked(uint8_t method) {
  switch (method) {
    case 0: case 8: case 12: case kLzmaMethod: case 93: case kPpmdMethod: case 99:
      return std::nullopt;
    case kXzMethod: return "XZ";  // each block may ask for a dictionary of its own
    case 1: return "Shrink";
    case 2: case 3: case 4: case 5: return "Reduce";
    case 6: return "Implode";
    case 9: return "Deflate64";
    case 10: return "PKWARE DCL Implode";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77";
    case 94: return "MP3";
    case 96: return "JPEG";
    case 97: return "WavPack";
    default: return "an unknown method (" + std::to_string(method) + ")";
  }
}

// The library turns names into the calling thread's character set: in the
// "C" locale every name that is not ASCII would come out empty. Each call
// into it runs in a UTF-8 locale of its own thread, whatever the process's.
class Utf8Names {
 public:
  Utf8Names() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 != static_cast<locale_t>(nullptr)) previous_ = uselocale(utf8);
  }
  ~Utf8Names() {
    if (previous_ != static_cast<locale_t>(nullptr)) uselocale(previous_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(nullptr);
};


// Each record of a zip's central directory begins with these four bytes;
// the library keeps one record in memory for each it meets there.
constexpr char kDirectoryRecord[4] = {'P', 'K', '\x01', '\x02'};
// What the library's count of records may exceed our own walk's by: records
// it met outside the directory we walked (after it, where the end records
// and the archive's comment lie, no more than a few thousand), never
// refusing a zip that holds no more entries than the cap.
constexpr size_t kDirectorySlack = 16'384;

void append_le(std::string& out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// End records that close DIRECTORY after its first RECORDS records, which
// end at CUT. The library looks for the first record where it looked in the
// whole file (from the end record's place less the directory's stated size,
// or from a zip64 end record's stated offset) and reckons every entry's
// offset as it did there, from the same stated offset.
std::string closing_records(const ZipDirectory& directory, uint64_t cut, size_t records) {
  constexpr uint64_t kNoValue = 0xFFFFFFFF;  // a 32-bit field given in the zip64 records instead
  std::string out;
  const uint64_t stated_size = cut - directory.search_from;
  if (directory.stated_offset < kNoValue && stated_size < kNoValue) {
    append_le(out, 0x06054b50, 4);
    append_le(out, 0, 4);  // this disk, the directory's disk
    append_le(out, records & 0xFFFF, 2);
    append_le(out, records & 0xFFFF, 2);
    append_le(out, stated_size, 4);
    append_le(out, directory.stated_offset, 4);
    append_le(out, 0, 2);  // no comment
    return out;
  }
  append_le(out, 0x06064b50, 4);  // the zip64 end record, at CUT
  append_le(out, 44, 8);          // its size past this field
  append_le(out, 45, 2);
  append_le(out, 45, 2);
  append_le(out, 0, 8);  // this disk, the directory's disk
  append_le(out, records, 8);
  append_le(out, records, 8);
  append_le(out, cut - directory.begin, 8);
  append_le(out, directory.stated_offset, 8);
  append_le(out, 0x07064b50, 4);  // its locator
  append_le(out, 0, 4);
  append_le(out, cut, 8);
  append_le(out, 1, 4);
  append_le(out, 0x06054b50, 4);
  append_le(out, 0, 4);
  append_le(out, 0xFFFF, 2);
  append_le(out, 0xFFFF, 2);
  append_le(out, kNoValue, 4);
  append_le(out, kNoValue, 4);
  append_le(out, 0, 2);
  return out;
}

}  // namespace

struct ZipReader::State {
  int fd = -1;
  archive* reader = nullptr;
  archive_entry* entry = nullptr;
  std::string block;
  uint64_t bytes_read = 0;
  // What the library is shown of the file: its first VISIBLE bytes, then
  // TAIL (end records of our own that close a directory cut short), nothing
  // past them.
  uint64_t visible = 0;
  std::string tail;
  bool directory_cut = false;
  uint64_t position = 0;  // where the library's next read begins
  ZipDirectory directory;
  size_t given = 0;  // entries the library gave so far
  std::string next_header;  // the local header of the entry the library reads next, as we read it first
  bool empty = false;  // a zip of no entries the library would not take

  // The current entry: what it states, what of its data was given, and a
  // failure the library found with the last data it gave, told next.
  ZipEntryKind entry_kind = ZipEntryKind::other;
  std::optional<uint64_t> entry_stated;
  // Where a plain file's data begins and the method the library decodes it
  // by, read from its local header; its decoder's memory is checked before
  // the first read of its data.
  std::optional<uint64_t> entry_data_at;
  uint8_t entry_method = 0;
  bool entry_decoder_checked = false;
  uint32_t entry_crc = 0;
  uint64_t entry_given = 0;
  std::optional<std::string> entry_failure;
  bool file_failed = false;  // the last failure was the file's, not the library's
  ZipDataFault fault = ZipDataFault::damaged;

  // The library's own count of directory records, kept while it reads the
  // directory: every record signature it reads outside the part we walked
  // (bytes before where the library starts looking for it are the entries',
  // not the directory's),
  // each offset once.
  bool counting = false;
  size_t records = 0;
  size_t record_cap = 0;
  bool cap_passed = false;
  uint64_t counted_up_to = 0;  // every offset below this was looked at
  char carry[3] = {};
  uint64_t carry_end = 0;  // the offset just past the carried bytes

  ~State() {
    if (reader != nullptr) {
      Utf8Names names;
      archive_read_free(reader);
    }
    if (fd >= 0) close(fd);
  }

  std::string library_text() const {
    const char* text = archive_error_string(reader);
    std::string_view trimmed = text != nullptr ? trim_white_space(text) : std::string_view();
    return trimmed.empty() ? std::string("the zip can't be read") : std::string(trimmed);
  }

  bool counts_at(uint64_t offset) const {
    return offset >= counted_up_to && offset >= directory.search_from &&
           (offset < directory.begin || offset >= directory.end);
  }

  // Counts the record signatures that begin in BYTES, read at OFFSET, and
  // those that begin in the carried bytes just before it and run on into it.
  void count_records(const char* bytes, size_t size, uint64_t offset) {
    std::string seam;
    if (carry_end == offset) seam.assign(carry, static_cast<size_t>(std::min<uint64_t>(offset, sizeof carry)));
    const uint64_t seam_at = offset - seam.size();
    seam.append(bytes, std::min(size, sizeof kDirectoryRecord - 1));
    for (size_t i = 0; i + sizeof kDirectoryRecord <= seam.size() && seam_at + i < offset; ++i) {
      if (std::memcmp(seam.data() + i, kDirectoryRecord, sizeof kDirectoryRecord) == 0 && counts_at(seam_at + i)) {
        ++records;
      }
    }
    for (size_t i = 0; i + sizeof kDirectoryRecord <= size; ++i) {
      if (bytes[i] == 'P' && std::memcmp(bytes + i, kDirectoryRecord, sizeof kDirectoryRecord) == 0 &&
          counts_at(offset + i)) {
        ++records;
      }
    }
    const size_t kept = std::min(size, sizeof carry);
    std::memcpy(carry, bytes + size - kept, kept);
    carry_end = offset + size;
    counted_up_to = std::max(counted_up_to, offset + size - kept);
  }

  static la_ssize_t read(archive* reader, void* client, const void** buffer) {
    auto& self = *static_cast<State*>(client);
    if (!self.read_shown(self.position, kBlockBytes, self.block)) {
      self.file_failed = true;
      archive_set_error(reader, errno, "%s", errno_text(errno).c_str());
      return -1;
    }
    if (self.counting && !self.block.empty()) {
      self.count_records(self.block.data(), self.block.size(), self.position);
      if (self.records > self.record_cap) {
        self.cap_passed = true;
        archive_set_error(reader, E2BIG, "%s", kTooManyRecords);
        return -1;
      }
    }
    self.position += self.block.size();
    *buffer = self.block.data();
    return static_cast<la_ssize_t>(self.block.size());
  }

  static la_int64_t seek(archive* reader, void* client, la_int64_t offset, int whence) {
    auto& self = *static_cast<State*>(client);
    const uint64_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? self.position : self.visible + self.tail.size();
    int64_t at = 0;
    if ((whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) ||
        from > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
        __builtin_add_overflow(static_cast<int64_t>(from), offset, &at) || at < 0) {
      self.file_failed = true;
      archive_set_error(reader, EINVAL, "%s", errno_text(EINVAL).c_str());
      return ARCHIVE_FATAL;
    }
    self.position = static_cast<uint64_t>(at);
    return at;
  }

  // A skip is a seek: nothing is read, let alone inflated.
  static la_int64_t skip(archive*, void* client, la_int64_t request) {
    auto& self = *static_cast<State*>(client);
    if (request < 0 || self.position > std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(request)) {
      return 0;  // the library reads instead
    }
    self.position += static_cast<uint64_t>(request);
    return request;
  }

  // Puts up to SIZE bytes of what the library is shown, from OFFSET, into
  // OUT (fewer at its end); false when the file can't be read.
  bool read_shown(uint64_t offset, size_t size, std::string& out) {
    out.clear();
    if (offset < visible) {
      if (!read_at(offset, static_cast<size_t>(std::min<uint64_t>(size, visible - offset)), out)) return false;
      bytes_read += out.size();
      if (offset + out.size() < visible) return true;  // the file is shorter now
    }
    const uint64_t in_tail = offset + out.size() - visible;
    if (out.size() < size && in_tail < tail.size()) {
      out.append(tail, static_cast<size_t>(in_tail), size - out.size());
    }
    return true;
  }

  // The entry the library gave as a plain file, the INDEX-th it gave, as its
  // local header just read states it: its kind (other when its mode, taken
  // as the library took it from the directory and that header, is a
  // FIFO's), where its data begins and the method the library decodes it
  // by. Fails when that header is not the one the walk of the directory
  // placed there. (Read as the library is shown the file, as is the data.)
  struct PlainFile {
    ZipEntryKind kind = ZipEntryKind::file;
    uint64_t data_at = 0;
    uint8_t method = 0;
  };
  Result<PlainFile> plain_file(size_t index) {
    using R = Result<PlainFile>;
    const la_int64_t data_at = archive_filter_bytes(reader, 0);
    if (index >= directory.entries.size() || data_at < 0) return R::failure(kDisagree);
    const ZipDirectoryEntry& entry = directory.entries[index];
    const auto data = static_cast<uint64_t>(data_at);
    if (data < entry.header_offset || data - entry.header_offset > kLocalHeaderMaxBytes) return R::failure(kDisagree);
    const auto header_size = static_cast<size_t>(data - entry.header_offset);
    std::string header = std::exchange(next_header, {});  // read before the library's read, when it was whole
    if (header.size() != header_size && !read_shown(entry.header_offset, header_size, header)) {
      return R::failure(errno_text(errno));
    }
    auto mode = entry_mode(entry, header);
    if (!mode) return R::failure(kDisagree);  // (a whole local header, its method within it)
    return PlainFile{is_fifo_mode(*mode) ? ZipEntryKind::other : ZipEntryKind::file, data,
                     static_cast<uint8_t>(header[kLocalMethodAt])};
  }

  // Why the decoder of METHOD must not be set up for an entry whose data
  // begins at DATA_AT and states STATED bytes, read from that data before
  // the library reads it: a method it has no decoder for or whose memory
  // can't be read in one place, or a dictionary past what the entry could
  // need. The words are a clause of the entry's ("{name} is …", "{name} …").
  std::optional<std::pair<ZipDataFault, std::string>> decoder_refusal(uint64_t data_at, uint8_t method,
                                                                      std::optional<uint64_t> stated) {
    if (auto unpacked_not = method_not_unpacked(method)) {
      return std::pair{ZipDataFault::unsupported_method,
                       "compressed with " + *unpacked_not + ", which the launcher doesn't unpack"};
    }
    std::string head;
    if (!read_shown(data_at, kLzmaHeadBytes, head)) return std::pair{ZipDataFault::unreadable_file, errno_text(errno)};
    const std::optional<uint64_t> memory = decoder_memory(method, std::string_view(head));
    if (!memory || *memory <= decoder_memory_allowed(method, stated)) return std::nullopt;
    return std::pair{ZipDataFault::needs_too_much_memory,
                     "needs " + memory_text(*memory) + " of memory to unpack, more than the launcher allows"};
  }

  // Why the INDEX-th entry's header must not be read: the library reads a
  // link's target with its header, through the decoder of the link's
  // method, so a link's decoder is checked before then, as a file's is
  // before its data. (Past the entries our walk found, the library finds
  // none either: it gives the end.)
  std::optional<std::string> header_refusal(size_t index) {
    next_header.clear();
    if (index >= directory.entries.size()) return std::nullopt;
    const ZipDirectoryEntry& entry = directory.entries[index];
    std::string& header = next_header;
    if (!read_shown(entry.header_offset, kLocalHeaderFixedBytes, header)) return errno_text(errno);
    const std::optional<size_t> header_size = local_header_size(header);
    if (!header_size) return std::nullopt;  // not a header: the library refuses it without decoding
    if (!read_shown(entry.header_offset, *header_size, header)) return errno_text(errno);
    const std::optional<uint16_t> mode = entry_mode(entry, header);
    if (!mode || !is_link_mode(*mode)) return std::nullopt;
    auto refused = decoder_refusal(entry.header_offset + *header_size, static_cast<uint8_t>(header[kLocalMethodAt]),
                                   std::nullopt);
    if (!refused) return std::nullopt;
    switch (refused->first) {
      case ZipDataFault::needs_too_much_memory: return "a link target " + refused->second;
      case ZipDataFault::unsupported_method: return "a link target is " + refused->second;
      default: return refused->second;
    }
  }

  // Shows the library the directory's first MAX_ENTRIES records alone (the
  // walk stopped just past them), closed by end records of our own. The
  // walk of what it is shown must find them and nothing else, as the
  // library will; else the directory stays refused.
  void cut_directory(size_t max_entries) {
    const uint64_t whole = visible;
    const uint64_t cut = directory.end;
    tail = closing_records(directory, cut, max_entries);
    visible = cut;
    auto shown = find_zip_directory(
        cut + tail.size(), [this](uint64_t offset, size_t size, std::string& out) { return read_shown(offset, size, out); },
        max_entries);
    if (!shown || !shown->found || shown->damaged || shown->cap_passed || shown->begin != directory.begin ||
        shown->end != cut || shown->records != max_entries) {
      visible = whole;
      tail.clear();
      return;
    }
    directory = std::move(*shown);
    cap_passed = false;
    directory_cut = true;
  }

  // Reads the file's bytes at OFFSET without moving the library's reading.
  bool read_at(uint64_t offset, size_t size, std::string& out) const {
    out.resize(size);
    size_t got = 0;
    while (got < size) {
      ssize_t n = ::pread(fd, out.data() + got, size - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    out.resize(got);
    return true;
  }
};

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipReader::ZipReader(ZipReader&& other) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&& other) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open(const std::filesystem::path& zip, size_t max_entries, ZipOverCap over_cap) {
  using R = Result<ZipReader>;
  auto state = std::make_unique<State>();
  // O_NONBLOCK: a FIFO at the path must not hold the caller until a writer comes.
  state->fd = ::open(zip.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (state->fd < 0) return R::failure(errno_text(errno));
  struct stat info {};
  if (fstat(state->fd, &info) != 0) return R::failure(errno_text(errno));
  if (S_ISDIR(info.st_mode)) return R::failure(errno_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return R::failure("it is not a regular file");
  // Our own walk of the directory first: one past the cap, and the library
  // never reads it at all.
  State& s = *state;
  auto directory = find_zip_directory(
      static_cast<uint64_t>(info.st_size),
      [&s](uint64_t offset, size_t size, std::string& out) {
        if (!s.read_at(offset, size, out)) return false;
        s.bytes_read += out.size();
        return true;
      },
      max_entries);
  if (directory) s.directory = std::move(*directory);
  if (s.directory.damaged) return R::failure(kDamaged);
  s.visible = static_cast<uint64_t>(info.st_size);
  s.cap_passed = s.directory.cap_passed;
  if (s.cap_passed && over_cap == ZipOverCap::read_first) s.cut_directory(max_entries);
  s.records = s.directory.records;
  s.record_cap = max_entries > std::numeric_limits<size_t>::max() - kDirectorySlack
                     ? std::numeric_limits<size_t>::max()
                     : max_entries + kDirectorySlack;

  Utf8Names names;
  s.reader = archive_read_new();
  if (s.reader == nullptr) return R::failure(errno_text(ENOMEM));
  // The zip format alone, read as the file it is: entries, kinds and sizes
  // come from its directory, and skipping an entry's data is a seek. (The
  // library's other zip reader takes entries from their own headers, and to
  // skip a deflated entry whose size comes after its data, inflates it all.)
  if (archive_read_support_format_zip_seekable(s.reader) != ARCHIVE_OK ||
      archive_read_set_callback_data(s.reader, &s) != ARCHIVE_OK ||
      archive_read_set_read_callback(s.reader, &State::read) != ARCHIVE_OK ||
      archive_read_set_seek_callback(s.reader, &State::seek) != ARCHIVE_OK ||
      archive_read_set_skip_callback(s.reader, &State::skip) != ARCHIVE_OK ||
      archive_read_open1(s.reader) != ARCHIVE_OK) {
    // The library misses an end record at the file's very start: a zip of
    // no entries, which reads as one.
    if (s.directory.found && s.directory.records == 0) {
      s.empty = true;
      return ZipReader(std::move(state));
    }
    return R::failure(s.library_text());
  }
  s.counting = true;  // the library reads the directory as the first entry is asked for
  return ZipReader(std::move(state));
}

Result<std::optional<ZipEntry>> ZipReader::next() {
  using R = Result<std::optional<ZipEntry>>;
  State& s = *state_;
  Utf8Names names;
  if (s.cap_passed) return R::failure(kTooManyRecords);
  if (s.empty) return std::optional<ZipEntry>();
  if (auto refused = s.header_refusal(s.given)) return R::failure(*refused);
  archive_entry* entry = nullptr;
  int status = archive_read_next_header(s.reader, &entry);
  s.counting = false;
  if (status == ARCHIVE_EOF) return std::optional<ZipEntry>();
  const size_t index = s.given++;
  if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return R::failure(s.library_text());

  ZipEntry out;
  std::optional<uint64_t> data_at;  // a plain file's, whose data the library decodes
  uint8_t method = 0;
  const char* utf8 = archive_entry_pathname_utf8(entry);
  const char* raw = archive_entry_pathname(entry);
  if (utf8 != nullptr && *utf8 != '\0') {
    out.name = utf8;
  } else if (raw != nullptr) {
    out.name = raw;
  }
  // A warning of the header is taken when it costs nothing that is used
  // here: a name the library could not turn into text is a failure.
  if (status == ARCHIVE_WARN && out.name.empty()) return R::failure(s.library_text());
  if (archive_entry_is_encrypted(entry)) return R::failure("an entry is encrypted");

  if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr) {
    out.kind = ZipEntryKind::other;
  } else if (archive_entry_filetype(entry) == AE_IFREG) {
    // The library makes a FIFO a plain file; the modes it read say what it is.
    auto plain = s.plain_file(index);
    if (!plain) return R::failure(plain.error());
    out.kind = plain->kind;
    data_at = plain->data_at;
    method = plain->method;
  } else if (archive_entry_filetype(entry) == AE_IFDIR) {
    out.kind = ZipEntryKind::folder;
  }
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0) {
    out.stated_size = static_cast<uint64_t>(archive_entry_size(entry));
  }
  out.executable = (archive_entry_perm(entry) & 0111) != 0;
  s.entry = entry;
  s.entry_kind = out.kind;
  s.entry_stated = out.stated_size;
  s.entry_crc = index < s.directory.entries.size() ? s.directory.entries[index].crc : 0;
  s.entry_data_at = data_at;
  s.entry_method = method;
  s.entry_decoder_checked = false;
  s.entry_given = 0;
  s.entry_failure.reset();
  return std::optional<ZipEntry>(std::move(out));
}

Result<std::optional<std::string_view>> ZipReader::read_block() {
  using R = Result<std::optional<std::string_view>>;
  State& s = *state_;
  if (s.empty) return std::optional<std::string_view>();
  if (s.entry_failure) return R::failure(*s.entry_failure);  // told with its fault again
  // A file of no data is never handed to the decoder: LZMA's fails on one.
  // The check of no data is 0. (A link's data, its target, went with its
  // header.)
  if (s.entry_kind == ZipEntryKind::file && s.entry_stated == uint64_t{0}) {
    if (s.entry_crc == 0) return std::optional<std::string_view>();
    s.fault = ZipDataFault::damaged;
    return R::failure(kEmptyEntryCheck);
  }
  if (!s.entry_decoder_checked && s.entry_data_at) {
    s.entry_decoder_checked = true;
    if (auto refused = s.decoder_refusal(*s.entry_data_at, s.entry_method, s.entry_stated)) {
      s.fault = refused->first;
      s.entry_failure = refused->second;
      return R::failure(*s.entry_failure);
    }
  }
  Utf8Names names;
  const void* data = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  s.file_failed = false;
  int status = archive_read_data_block(s.reader, &data, &size, &offset);
  if (status == ARCHIVE_EOF) return std::optional<std::string_view>();
  const bool gave = status == ARCHIVE_OK || status == ARCHIVE_WARN;
  const std::string_view block(static_cast<const char*>(data), gave ? size : 0);
  s.entry_given += block.size();
  if (status == ARCHIVE_OK) return std::optional<std::string_view>(block);
  if (s.file_failed) {
    s.fault = ZipDataFault::unreadable_file;
  } else if (status == ARCHIVE_WARN) {
    // A failed data check or a size that differs from the stated one: the
    // data is not what the archive says it is. The data that came with it
    // first, so the caller sees it when it runs past the stated size.
    s.fault = ZipDataFault::damaged;
    if (!block.empty()) {
      s.entry_failure = s.library_text();
      return std::optional<std::string_view>(block);
    }
  } else {
    s.fault = s.entry_stated && s.entry_given == *s.entry_stated ? ZipDataFault::past_stated_size
                                                                 : ZipDataFault::damaged;
  }
  return R::failure(s.library_text());
}

ZipDataFault ZipReader::data_fault() const { return state_->fault; }

uint64_t ZipReader::bytes_read() const { return state_->bytes_read; }

bool ZipReader::entry_cap_passed() const { return state_->cap_passed; }

bool ZipReader::directory_cut() const { return state_->directory_cut; }

}  // namespace tarn::platform
