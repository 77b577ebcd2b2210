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
#include <vector>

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

}  // namespace

struct ZipReader::State {
  int fd = -1;
  archive* reader = nullptr;
  archive_entry* entry = nullptr;
  std::vector<char> block = std::vector<char>(kBlockBytes);
  uint64_t bytes_read = 0;
  uint64_t position = 0;  // where the next read begins
  ZipDirectory directory;
  size_t given = 0;  // entries the library gave so far
  bool empty = false;  // a zip of no entries the library would not take

  // The current entry: what it states, what of its data was given, and a
  // failure the library found with the last data it gave, told next.
  ZipEntryKind entry_kind = ZipEntryKind::other;
  std::optional<uint64_t> entry_stated;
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
    ssize_t got;
    do {
      got = ::read(self.fd, self.block.data(), self.block.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      self.file_failed = true;
      archive_set_error(reader, errno, "%s", errno_text(errno).c_str());
      return -1;
    }
    if (self.counting && got > 0) {
      self.count_records(self.block.data(), static_cast<size_t>(got), self.position);
      if (self.records > self.record_cap) {
        self.cap_passed = true;
        archive_set_error(reader, E2BIG, "%s", kTooManyRecords);
        return -1;
      }
    }
    self.position += static_cast<uint64_t>(got);
    self.bytes_read += static_cast<uint64_t>(got);
    *buffer = self.block.data();
    return got;
  }

  static la_int64_t seek(archive* reader, void* client, la_int64_t offset, int whence) {
    auto& self = *static_cast<State*>(client);
    off_t at = lseek(self.fd, static_cast<off_t>(offset), whence);
    if (at < 0) {
      self.file_failed = true;
      archive_set_error(reader, errno, "%s", errno_text(errno).c_str());
      return ARCHIVE_FATAL;
    }
    self.position = static_cast<uint64_t>(at);
    return at;
  }

  // A skip is a seek: nothing is read, let alone inflated.
  static la_int64_t skip(archive*, void* client, la_int64_t request) {
    auto& self = *static_cast<State*>(client);
    off_t at = lseek(self.fd, static_cast<off_t>(request), SEEK_CUR);
    if (at < 0) return 0;  // the library reads instead
    self.position = static_cast<uint64_t>(at);
    return request;
  }

  // The kind of the entry the library gave as a plain file, the INDEX-th it
  // gave: other when its mode, taken as the library took it from the
  // directory and the local header just read, is a FIFO's. Fails when that
  // header is not the one the walk of the directory placed there.
  Result<ZipEntryKind> plain_file_kind(size_t index) const {
    using R = Result<ZipEntryKind>;
    const la_int64_t data_at = archive_filter_bytes(reader, 0);
    if (index >= directory.entries.size() || data_at < 0) return R::failure(kDisagree);
    const ZipDirectoryEntry& entry = directory.entries[index];
    const auto data = static_cast<uint64_t>(data_at);
    if (data < entry.header_offset || data - entry.header_offset > kLocalHeaderMaxBytes) return R::failure(kDisagree);
    std::string header;
    if (!read_at(entry.header_offset, static_cast<size_t>(data - entry.header_offset), header)) {
      return R::failure(errno_text(errno));
    }
    auto mode = entry_mode(entry, header);
    if (!mode) return R::failure(kDisagree);
    return is_fifo_mode(*mode) ? ZipEntryKind::other : ZipEntryKind::file;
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

Result<ZipReader> ZipReader::open(const std::filesystem::path& zip, size_t max_entries) {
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
  s.cap_passed = s.directory.cap_passed;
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
  archive_entry* entry = nullptr;
  int status = archive_read_next_header(s.reader, &entry);
  s.counting = false;
  if (status == ARCHIVE_EOF) return std::optional<ZipEntry>();
  const size_t index = s.given++;
  if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return R::failure(s.library_text());

  ZipEntry out;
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
    auto kind = s.plain_file_kind(index);
    if (!kind) return R::failure(kind.error());
    out.kind = kind.value();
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
  s.entry_given = 0;
  s.entry_failure.reset();
  return std::optional<ZipEntry>(std::move(out));
}

Result<std::optional<std::string_view>> ZipReader::read_block() {
  using R = Result<std::optional<std::string_view>>;
  State& s = *state_;
  if (s.empty) return std::optional<std::string_view>();
  if (s.entry_failure) {
    s.fault = ZipDataFault::damaged;
    return R::failure(*s.entry_failure);
  }
  // A file of no data is never handed to the decoder: LZMA's fails on one.
  // The check of no data is 0. (A link's data, its target, went with its
  // header.)
  if (s.entry_kind == ZipEntryKind::file && s.entry_stated == uint64_t{0}) {
    if (s.entry_crc == 0) return std::optional<std::string_view>();
    s.fault = ZipDataFault::damaged;
    return R::failure(kEmptyEntryCheck);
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

}  // namespace tarn::platform
