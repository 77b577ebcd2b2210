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

namespace tarn::platform {
namespace {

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
// What the directory count may exceed the caller's entry cap by: a record
// read twice (the library looks at the archive's end before it reads the
// directory), or these bytes inside a file's data, never refuse a zip that
// holds no more entries than the cap.
constexpr size_t kDirectorySlack = 16'384;

}  // namespace

struct ZipReader::State {
  int fd = -1;
  archive* reader = nullptr;
  archive_entry* entry = nullptr;
  std::vector<char> block = std::vector<char>(kBlockBytes);
  uint64_t bytes_read = 0;

  // The directory count, kept until the first entry is out.
  bool counting = true;
  size_t records = 0;
  size_t record_cap = 0;
  bool cap_passed = false;
  char carry[3] = {};
  size_t carried = 0;  // bytes of the last block's end that may begin a record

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

  // Counts the directory records that begin in BYTES, and those that begin
  // in the last block's end and run on into BYTES.
  void count_records(const char* bytes, size_t size) {
    std::string seam(carry, carried);
    seam.append(bytes, std::min(size, sizeof kDirectoryRecord - 1));
    for (size_t i = 0; i < carried && i + sizeof kDirectoryRecord <= seam.size(); ++i) {
      if (std::memcmp(seam.data() + i, kDirectoryRecord, sizeof kDirectoryRecord) == 0) ++records;
    }
    for (size_t i = 0; i + sizeof kDirectoryRecord <= size; ++i) {
      if (bytes[i] == 'P' && std::memcmp(bytes + i, kDirectoryRecord, sizeof kDirectoryRecord) == 0) ++records;
    }
    seam.assign(carry, carried);
    seam.append(bytes + size - std::min(size, sizeof carry), std::min(size, sizeof carry));
    carried = std::min(seam.size(), sizeof carry);
    std::memcpy(carry, seam.data() + seam.size() - carried, carried);
  }

  static la_ssize_t read(archive* reader, void* client, const void** buffer) {
    auto& self = *static_cast<State*>(client);
    ssize_t got;
    do {
      got = ::read(self.fd, self.block.data(), self.block.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      archive_set_error(reader, errno, "%s", errno_text(errno).c_str());
      return -1;
    }
    if (self.counting && got > 0) {
      self.count_records(self.block.data(), static_cast<size_t>(got));
      if (self.records > self.record_cap) {
        self.cap_passed = true;
        archive_set_error(reader, E2BIG, "the zip's directory holds too many entries");
        return -1;
      }
    }
    self.bytes_read += static_cast<uint64_t>(got);
    *buffer = self.block.data();
    return got;
  }

  static la_int64_t seek(archive* reader, void* client, la_int64_t offset, int whence) {
    auto& self = *static_cast<State*>(client);
    self.carried = 0;  // what follows is not what came before
    off_t at = lseek(self.fd, static_cast<off_t>(offset), whence);
    if (at < 0) {
      archive_set_error(reader, errno, "%s", errno_text(errno).c_str());
      return ARCHIVE_FATAL;
    }
    return at;
  }

  static la_int64_t skip(archive*, void* client, la_int64_t request) {
    auto& self = *static_cast<State*>(client);
    self.carried = 0;
    if (lseek(self.fd, static_cast<off_t>(request), SEEK_CUR) < 0) return 0;  // the library reads instead
    return request;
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
  state->record_cap = max_entries > std::numeric_limits<size_t>::max() - kDirectorySlack
                          ? std::numeric_limits<size_t>::max()
                          : max_entries + kDirectorySlack;

  Utf8Names names;
  state->reader = archive_read_new();
  if (state->reader == nullptr) return R::failure(errno_text(ENOMEM));
  // The zip format alone, and no filter: nothing else is ever read as a zip.
  if (archive_read_support_format_zip(state->reader) != ARCHIVE_OK ||
      archive_read_set_callback_data(state->reader, state.get()) != ARCHIVE_OK ||
      archive_read_set_read_callback(state->reader, &State::read) != ARCHIVE_OK ||
      archive_read_set_seek_callback(state->reader, &State::seek) != ARCHIVE_OK ||
      archive_read_set_skip_callback(state->reader, &State::skip) != ARCHIVE_OK ||
      archive_read_open1(state->reader) != ARCHIVE_OK) {
    return R::failure(state->library_text());
  }
  return ZipReader(std::move(state));
}

Result<std::optional<ZipEntry>> ZipReader::next() {
  using R = Result<std::optional<ZipEntry>>;
  State& s = *state_;
  Utf8Names names;
  archive_entry* entry = nullptr;
  int status = archive_read_next_header(s.reader, &entry);
  s.counting = false;
  if (status == ARCHIVE_EOF) return std::optional<ZipEntry>();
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
    out.kind = ZipEntryKind::file;
  } else if (archive_entry_filetype(entry) == AE_IFDIR) {
    out.kind = ZipEntryKind::folder;
  }
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0) {
    out.stated_size = static_cast<uint64_t>(archive_entry_size(entry));
  }
  out.executable = (archive_entry_perm(entry) & 0111) != 0;
  s.entry = entry;
  return std::optional<ZipEntry>(std::move(out));
}

Result<std::optional<std::string_view>> ZipReader::read_block() {
  using R = Result<std::optional<std::string_view>>;
  State& s = *state_;
  Utf8Names names;
  const void* data = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  int status = archive_read_data_block(s.reader, &data, &size, &offset);
  if (status == ARCHIVE_EOF) return std::optional<std::string_view>();
  // A warning here is a failed data check or a size that differs from the
  // stated one: the data is not what the archive says it is.
  if (status != ARCHIVE_OK) return R::failure(s.library_text());
  return std::optional<std::string_view>(std::string_view(static_cast<const char*>(data), size));
}

uint64_t ZipReader::bytes_read() const { return state_->bytes_read; }

bool ZipReader::entry_cap_passed() const { return state_->cap_passed; }

}  // namespace tarn::platform
