#include "base/files.hpp"

#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <system_error>

#include "base/file_memo.hpp"
#include "base/root_work.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folder_rights.hpp"
#include "platform/installer.hpp"
#include "platform/new_folders.hpp"
#include "platform/path_rules.hpp"
#include "platform/read_file.hpp"
#include "platform/tree_removal.hpp"

namespace tarn {
namespace fs = std::filesystem;

namespace {

constexpr size_t kHashBuffer = 1 << 20;

struct DigestContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

// A link standing where a copy will write is removed first, so the copy never
// writes through it into a file outside the destination.
void remove_link_at(const fs::path& target) {
  std::error_code ec;
  if (is_link(target)) fs::remove(target, ec);
}

Status copy_tree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  remove_link_at(destination);
  if (Status made = make_folders(destination); !made) return made;
  fs::directory_iterator it(source, ec);
  if (ec) return Status::failure(prefixed_error_text(source, ec));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& from = it->path();
    fs::path target = destination / from.filename();
    std::error_code kind_error;
    fs::file_status status = it->symlink_status(kind_error);
    if (kind_error || fs::is_symlink(status)) continue;  // links are never followed
    if (fs::is_directory(status)) {
      Status inner = copy_tree(from, target);
      if (!inner.ok()) return inner;
      continue;
    }
    remove_link_at(target);
    std::error_code copy_error;
    fs::copy_file(from, target, fs::copy_options::overwrite_existing, copy_error);
    if (copy_error) return Status::failure(prefixed_error_text(from, copy_error));
  }
  return Status::success();
}

// DESTINATION is SOURCE or lies inside it, by their real locations.
bool copies_into_itself(const fs::path& source, const fs::path& destination) {
  std::error_code ec1, ec2;
  fs::path real_source = fs::weakly_canonical(source, ec1);
  fs::path real_destination = fs::weakly_canonical(destination, ec2);
  if (ec1 || ec2) return false;
  auto s = real_source.begin(), d = real_destination.begin();
  for (; s != real_source.end(); ++s, ++d) {
    if (s->empty()) continue;  // a trailing separator
    if (d == real_destination.end() || *s != *d) return false;
  }
  return true;
}

}  // namespace

namespace {

using PieceSink = std::function<bool(std::string_view)>;

// SHA-256 as 64 lower-case hex digits of what FEED hands its sink, piece by
// piece; absent when FEED gives false (a failed read) or the digest fails.
std::optional<std::string> sha256_of(const std::function<bool(const PieceSink&)>& feed) {
  DigestContext digest;
  if (digest.ctx == nullptr || EVP_DigestInit_ex(digest.ctx, EVP_sha256(), nullptr) != 1) return std::nullopt;
  if (!feed([&](std::string_view piece) { return EVP_DigestUpdate(digest.ctx, piece.data(), piece.size()) == 1; })) {
    return std::nullopt;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest.ctx, out.data(), &length) != 1) return std::nullopt;
  return hex_lower(std::string_view(reinterpret_cast<const char*>(out.data()), length));
}

}  // namespace

std::optional<std::string> file_sha256(const fs::path& file) {
  // Only a regular file: opening a FIFO would wait for ever, a device never ends.
  if (!regular_file_at(file)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return sha256_of([&](const PieceSink& sink) {
    std::vector<char> buffer(kHashBuffer);
    while (true) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      if (in.bad()) return false;
      auto got = in.gcount();
      if (got > 0 && !sink(std::string_view(buffer.data(), static_cast<size_t>(got)))) return false;
      if (in.eof()) return true;
      if (in.fail()) return false;
    }
  });
}

std::optional<std::string> bytes_sha256(std::string_view bytes) {
  return sha256_of([&](const PieceSink& sink) { return sink(bytes); });
}

std::optional<std::string> program_sha256(const platform::SealedProgram& program) {
  return sha256_of([&](const PieceSink& sink) { return program.read(sink); });
}

std::string format_time_stamp(const platform::LocalTime& t) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

std::string local_time_stamp() { return format_time_stamp(platform::local_time(platform::now())); }

bool is_inside_folder(const fs::path& folder, const fs::path& path) {
  return platform::is_inside_folder_text(path_text(folder), path_text(path));
}

std::vector<fs::path> collect_map_files(const fs::path& root) {
  std::vector<fs::path> found;
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code kind_error;
      fs::file_status status = it->symlink_status(kind_error);
      if (kind_error || fs::is_symlink(status)) continue;  // a link cycle must not hang the walk
      fs::path path = folder / it->path().filename();
      if (fs::is_directory(status)) {
        stack.push_back(std::move(path));
      } else if (has_extension_ignoring_case(path.filename().string(), "vlmap")) {
        found.push_back(std::move(path));
      }
    }
  }
  return found;
}

Status copy_folder_recursive(const fs::path& source, const fs::path& destination) {
  if (copies_into_itself(source, destination)) {
    return Status::failure(path_text(destination) + ": a folder can't be copied into itself");
  }
  return copy_tree(source, destination);
}

std::vector<fs::path> list_subfolders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code kind_error;
    bool is_folder = it->is_directory(kind_error);  // a link to a folder counts
    if (!kind_error && is_folder) out.push_back(folder / it->path().filename());
  }
  return out;
}

bool anything_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Root working for itself removes a tree only where no one else could have
// changed any of it: what it holds is root's work, or was put there by
// whoever could.
void remove_tree_quietly(const fs::path& folder) {
  if (check_roots_own_tree(folder)) platform::remove_tree_quietly(folder);
}

Status remove_tree(const fs::path& folder) {
  if (Status checked = check_roots_own_tree(folder); !checked) return checked;
  if (std::error_code ec = platform::remove_tree(folder)) {
    return Status::failure("Could not remove " + path_text(folder) + ": " + os_error_text(ec));
  }
  return Status::success();
}

Status create_folders(const fs::path& folder) {
  // Every writer that makes its folder first (downloads, unpacks, caches,
  // copies) is checked here for root's own work.
  if (Status checked = check_roots_own_path(folder); !checked) return checked;
  platform::FoldersMade made = platform::make_folder_path(folder);
  if (!made.error) return Status::success();
  if (std::optional<std::string> refused = rights_refusal_text(made.error, {folder})) return Status::failure(*refused);
  if (!made.in_the_way.empty()) {
    return Status::failure(path_text(made.in_the_way) + " is in the way: " +
                           (made.link ? "it is a link that doesn't lead to a folder" : "it isn't a folder"));
  }
  return Status::failure(os_error_text(made.error));
}

Status make_folders(const fs::path& folder) {
  if (Status checked = check_roots_own_path(folder); !checked) return checked;  // its own words
  Status made = create_folders(folder);
  if (!made) return Status::failure("Could not make " + path_text(folder) + ": " + made.error());
  return made;
}

std::error_code create_folder(const fs::path& folder) { return platform::make_one_folder(folder); }

std::string cant_write_text(const fs::path& refused) { return path_text(refused) + ": you can't write to it"; }

namespace {

bool is_permission_refusal(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
         error == std::errc::read_only_file_system;
}

// FOLDER, or when it isn't there, its nearest ancestor that is: the folder a
// new entry on the way to FOLDER is made in.
fs::path nearest_folder(const fs::path& folder) {
  fs::path at = folder;
  std::error_code ec;
  while (at.has_relative_path() && !fs::is_directory(at, ec)) at = at.parent_path();
  return at;
}

}  // namespace

std::optional<std::string> rights_refusal_text(const std::error_code& error, std::initializer_list<fs::path> folders) {
  if (!is_permission_refusal(error) || folders.size() == 0) return std::nullopt;
  for (const fs::path& folder : folders) {
    fs::path there = nearest_folder(folder);
    if (platform::folder_write_refusal(there)) return cant_write_text(there);
  }
  return cant_write_text(nearest_folder(*folders.begin()));
}

std::string folder_error_text(const fs::path& folder, const std::error_code& error) {
  return rights_refusal_text(error, {folder}).value_or(prefixed_error_text(folder, error));
}

std::string remove_file_pass_error(const fs::path& file, std::string message) {
  std::error_code ec;
  fs::remove(file, ec);
  return message;
}

Status write_file_whole(const fs::path& file, std::string_view bytes, fs::perms mode, Durability durability) {
  // The file and every folder on its way, links followed: where root works
  // for itself, what it writes lands only where no one else can lead it.
  if (Status checked = check_roots_own_path(file); !checked) return checked;
  std::error_code ec = platform::replace_file_atomically(file, bytes, mode, durability == Durability::durable);
  if (!ec) return Status::success();
  // A refusal for the player's own permissions is said in the launcher's
  // words, naming what can't be written: the file (the one FILE links to,
  // when it is a link), or else its folder.
  const fs::path written = platform::linked_file(file);
  if (ec.category() == platform::file_refusal_category()) return Status::failure(path_text(written) + ": " + ec.message());
  if (is_permission_refusal(ec)) {
    // The file's own refusal when it has one (a mark refuses the rename in
    // the folder, however writable the folder is), else its folder's.
    const std::error_code why = platform::write_refusal(file);
    if (why.category() == platform::file_refusal_category()) return Status::failure(path_text(written) + ": " + why.message());
    return Status::failure(cant_write_text(why ? written : written.parent_path()));
  }
  if (ec == std::errc::no_such_file_or_directory && written != file) {
    return Status::failure(path_text(file) + ": it links to " + path_text(written) + ", whose folder isn't there");
  }
  return Status::failure(os_error_text(ec));
}

Status write_file_whole(const fs::path& file, std::string_view bytes, Durability durability) {
  return write_file_whole(file, bytes, kPlainFileMode, durability);
}

std::unique_lock<std::mutex> lock_file(const fs::path& file) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::error_code ec;
  fs::path key = fs::absolute(file, ec);
  if (ec) key = file;
  std::mutex* mutex;
  {
    std::lock_guard<std::mutex> guard(registry_mutex);
    auto& slot = locks[key.lexically_normal().native()];
    if (!slot) slot = std::make_unique<std::mutex>();
    mutex = slot.get();
  }
  return std::unique_lock<std::mutex>(*mutex);
}

namespace {

std::string refusal_text(const platform::BoundedRead& read, uint64_t cap) {
  switch (read.refusal) {
    case platform::ReadRefusal::not_regular:
      return "it is not a regular file";
    case platform::ReadRefusal::too_large:
      return "it is larger than " + size_text(cap);
    default:
      return os_error_text(read.error);
  }
}

}  // namespace

Result<std::optional<std::string>> read_file_present(const fs::path& file, uint64_t cap) {
  platform::BoundedRead read = platform::read_regular_file(file, cap);
  if (read.ok()) return std::optional<std::string>(std::move(read.bytes));
  if (read.refusal == platform::ReadRefusal::system && read.error == std::errc::no_such_file_or_directory) {
    return std::optional<std::string>();
  }
  return Result<std::optional<std::string>>::failure(refusal_text(read, cap));
}

namespace {

Result<std::string> read_file_part(const fs::path& file, uint64_t limit, platform::ReadPart part) {
  platform::BoundedRead read = platform::read_regular_file(file, limit, part);
  if (!read.ok()) return Result<std::string>::failure(refusal_text(read, limit));
  return std::move(read.bytes);
}

}  // namespace

Result<std::string> read_file_bounded(const fs::path& file, uint64_t cap) {
  return read_file_part(file, cap, platform::ReadPart::whole);
}

Result<std::string> read_file_end(const fs::path& file, uint64_t limit) {
  return read_file_part(file, limit, platform::ReadPart::tail);
}

Result<std::string> read_file_start(const fs::path& file, uint64_t limit) {
  return read_file_part(file, limit, platform::ReadPart::head);
}

std::optional<std::string> read_file_whole(const fs::path& file, uint64_t cap) {
  auto read = read_file_bounded(file, cap);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

std::optional<std::string> read_text_file(const fs::path& file, uint64_t cap) {
  auto text = read_file_whole(file, cap);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
  auto facts = platform::regular_file_facts(path);
  if (!facts) return std::nullopt;
  return FileStamp{facts->size, facts->modified_ns};
}

bool recently_modified(const FileStamp& stamp) {
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return now.count() - stamp.modified < 50'000'000;
}

}  // namespace tarn
