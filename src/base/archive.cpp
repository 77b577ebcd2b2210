#include "base/archive.hpp"

#include <algorithm>
#include <functional>
#include <system_error>
#include <unordered_map>

#include "base/files.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/archive_tool.hpp"
#include "platform/open_file.hpp"
#include "platform/process.hpp"
#include "platform/tree_writer.hpp"

namespace tarn {
namespace fs = std::filesystem;
using platform::ZipEntryKind;
using platform::ZipReader;

namespace {

// The most of an entry's name a failure quotes, in bytes.
constexpr size_t kQuotedEntryNameMax = 120;

// The room a folder takes on disk, counted against an unpack's total.
constexpr uint64_t kFolderBytes = 4096;

// What an unpack has counted so far against its limits: its entries with the
// folders it made, and the bytes it wrote with the room of those folders.
struct UnpackCount {
  size_t entries = 0;
  uint64_t bytes = 0;

  // Counts MADE new folders, an entry each (but for a folder entry's own
  // folder, which is the entry itself: OWN_ENTRY) and the room of each,
  // refused before they are made when they would pass LIMITS.
  Status add_folders(size_t made, bool own_entry, const ZipLimits& limits) {
    const size_t more = own_entry ? made - 1 : made;
    if (more > limits.max_entries - std::min(entries, limits.max_entries)) {
      return Status::failure(std::string(kZipTooManyEntries));
    }
    if (made > (limits.max_bytes - std::min(bytes, limits.max_bytes)) / kFolderBytes) {
      return Status::failure(std::string(kZipTooLarge));
    }
    entries += more;
    bytes += made * kFolderBytes;
    return Status::success();
  }
};

std::string not_unpacked(std::string_view reason) { return std::string(kZipNotUnpacked) + std::string(reason); }

// The failure of a reader's step: the entry cap, or the caller's UNREADABLE text.
std::string read_failure(const ZipReader& reader, std::string unreadable) {
  return reader.entry_cap_passed() ? std::string(kZipTooManyEntries) : std::move(unreadable);
}

std::string past_stated_size_text(const std::string& name, uint64_t stated) {
  return quoted_excerpt(name) + " holds more than the " + std::to_string(stated) + " bytes it states";
}

// What a failed read of the data of the entry NAME (stating STATED bytes)
// met, told by the entry's name in words of our own, whatever the method and
// however the library puts it: "{name} is damaged", "{name} needs 4 GiB of
// memory to unpack, more than the launcher allows", "{name} is compressed
// with Deflate64, which the launcher doesn't unpack", …; a file that can't be
// read is told by the system's words alone. READER_TEXT is the reader's.
std::string entry_data_failure(platform::ZipDataFault fault, const std::string& reader_text, const std::string& name,
                               std::optional<uint64_t> stated) {
  switch (fault) {
    // Some decoders (LZMA's) stop at the stated size themselves and fail on
    // the data left: the same fault as data past it, told in the same words.
    case platform::ZipDataFault::past_stated_size:
      if (stated) return past_stated_size_text(name, *stated);
      break;
    case platform::ZipDataFault::damaged: return quoted_excerpt(name) + std::string(kZipEntryDamaged);
    case platform::ZipDataFault::needs_too_much_memory: return quoted_excerpt(name) + " " + reader_text;
    case platform::ZipDataFault::unsupported_method: return quoted_excerpt(name) + " is " + reader_text;
    case platform::ZipDataFault::unreadable_file: break;
  }
  return reader_text;
}

// Writes the data of the current entry, a file, into FILE, within what is
// left of LIMITS (TOTAL counts every byte this unpack wrote).
Status write_entry_data(ZipReader& reader, const platform::ZipEntry& entry, const std::string& name,
                        platform::NewFile& file, const ZipLimits& limits, uint64_t& total, const StopFlag& stop) {
  uint64_t written = 0;
  for (;;) {
    if (stop_raised(stop)) return Status::failure(std::string(kZipStopped));
    auto block = reader.read_block();
    if (!block) {
      return Status::failure(not_unpacked(entry_data_failure(reader.data_fault(), block.error(), name, entry.stated_size)));
    }
    if (!block.value()) return Status::success();
    std::string_view bytes = **block;
    // Counted before a byte is written: the stated size is a claim to hold
    // the data to, never the bound itself.
    if (entry.stated_size && written + bytes.size() > *entry.stated_size) {
      return Status::failure(not_unpacked(past_stated_size_text(name, *entry.stated_size)));
    }
    if (written + bytes.size() > limits.max_file_bytes || total + bytes.size() > limits.max_bytes) {
      return Status::failure(std::string(kZipTooLarge));
    }
    if (Status wrote = file.write(bytes); !wrote) return wrote;
    written += bytes.size();
    total += bytes.size();
  }
}

platform::RunResult run_tool(const std::vector<std::string>& args, const StopFlag& stop) {
  platform::RunOptions options;
  options.capture_stderr = true;
  options.extra_env = platform::archive_tool().env;
  options.stop = stop.get();
  return platform::run_quiet(platform::archive_tool().program, args, options);
}

}  // namespace

std::optional<std::vector<std::string_view>> zip_entry_pieces(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> pieces;
  for (size_t start = 0; start <= name.size();) {
    size_t end = std::min(name.find('/', start), name.size());
    std::string_view piece = name.substr(start, end - start);
    if (piece == "..") return std::nullopt;
    if (!piece.empty() && piece != ".") pieces.push_back(piece);
    start = end + 1;
  }
  return pieces;
}

std::string zip_entry_name(std::string_view stored) {
  std::string name(trim_white_space(utf8_lossy(stored)));
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

Result<std::vector<ZipListedEntry>> list_zip_entries(const fs::path& zip, size_t max_entries, const StopFlag& stop,
                                                     std::string* unreadable_reason) {
  using R = Result<std::vector<ZipListedEntry>>;
  auto unreadable = [&](const std::string& reason) {
    if (unreadable_reason != nullptr) *unreadable_reason = reason;
    return R::failure(std::string(kZipUnreadable));
  };
  auto opened = ZipReader::open(zip, max_entries);
  if (!opened) return unreadable(opened.error());
  ZipReader& reader = opened.value();
  std::vector<ZipListedEntry> entries;
  size_t count = 0;
  uint64_t name_bytes = 0;
  for (;;) {
    if (stop_raised(stop)) return R::failure(std::string(kZipStopped));
    auto entry = reader.next();
    if (!entry && reader.entry_cap_passed()) return R::failure(std::string(kZipTooManyEntries));
    if (!entry) return unreadable(entry.error());
    if (!entry.value()) return entries;
    // Stops at the cap: what lies past it is never read.
    if (++count > max_entries) return R::failure(std::string(kZipTooManyEntries));
    std::string name = zip_entry_name((*entry)->name);
    if (name.empty()) continue;
    name_bytes += name.size();
    if (name_bytes > kZipListingNameBytes) return R::failure(std::string(kZipTooManyEntries));
    entries.push_back(ZipListedEntry{std::move(name), (*entry)->kind, (*entry)->stated_size});
  }
}

Result<std::vector<std::string>> list_zip_with_tar(const fs::path& zip, size_t max_entries) {
  auto entries = list_zip_entries(zip, max_entries);
  if (!entries) return Result<std::vector<std::string>>::failure(entries.error());
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (auto& entry : entries.value()) names.push_back(std::move(entry.name));
  return names;
}

Status check_zip_folders(const std::vector<ZipListedEntry>& entries, const ZipLimits& limits) {
  // A folder is known by its parent's number (the destination is 0) and its
  // own name, so no path is ever hashed whole; only folders the count let
  // through are kept, so there are never more than the entry cap.
  struct Folder {
    size_t parent;
    std::string_view name;
    bool operator==(const Folder&) const = default;
  };
  struct FolderHash {
    size_t operator()(const Folder& folder) const {
      return std::hash<std::string_view>{}(folder.name) ^ (folder.parent * 0x9E3779B97F4A7C15u);
    }
  };
  std::unordered_map<Folder, size_t, FolderHash> known;
  UnpackCount counted;
  for (const ZipListedEntry& entry : entries) {
    ++counted.entries;
    auto pieces = zip_entry_pieces(entry.name);
    if (!pieces) continue;  // refused for its path
    const bool is_folder = entry.kind == ZipEntryKind::folder;
    const size_t depth = is_folder || pieces->empty() ? pieces->size() : pieces->size() - 1;
    size_t at = 0;
    size_t reached = 0;
    for (; reached < depth; ++reached) {
      auto found = known.find(Folder{at, (*pieces)[reached]});
      if (found == known.end()) break;
      at = found->second;
    }
    if (reached < depth) {
      if (Status allowed = counted.add_folders(depth - reached, is_folder, limits); !allowed) return allowed;
      for (; reached < depth; ++reached) {
        const size_t made = known.size() + 1;
        known.emplace(Folder{at, (*pieces)[reached]}, made);
        at = made;
      }
    }
    if (!is_folder) {
      const uint64_t stated = std::min(entry.stated_size.value_or(0), limits.max_bytes + 1);
      counted.bytes = std::min(counted.bytes + stated, limits.max_bytes + 1);
    }
  }
  return Status::success();
}

Status unzip_with_tar(const fs::path& zip, const fs::path& destination, const ZipLimits& limits,
                      const StopFlag& stop) {
  if (Status made = make_folders(destination); !made) return made;
  auto opened_tree = platform::TreeWriter::open(destination);
  if (!opened_tree) return Status::failure(opened_tree.error());
  platform::TreeWriter& tree = opened_tree.value();
  auto opened = ZipReader::open(zip, limits.max_entries);
  if (!opened) return Status::failure(not_unpacked(opened.error()));
  ZipReader& reader = opened.value();

  UnpackCount counted;
  for (;;) {
    if (stop_raised(stop)) return Status::failure(std::string(kZipStopped));
    auto next = reader.next();
    if (!next) return Status::failure(read_failure(reader, not_unpacked(next.error())));
    // A folder moved away meanwhile took the files written into it along.
    if (!next.value()) return tree.check_folders_in_place();
    const platform::ZipEntry& entry = **next;
    if (++counted.entries > limits.max_entries) return Status::failure(std::string(kZipTooManyEntries));

    std::string name = zip_entry_name(entry.name);
    auto pieces = zip_entry_pieces(name);
    if (!pieces || (pieces->empty() && entry.kind != ZipEntryKind::folder)) {
      return Status::failure(std::string(kUnsafeZipPath));
    }
    if (entry.kind == ZipEntryKind::other) return Status::failure(std::string(kZipHoldsLink));
    // Each folder an entry makes counts as an entry (a folder entry's own
    // folder is the entry itself) and takes its room of the total, refused
    // before any of them is made: a short zip of deep names makes thousands.
    auto folders_allowed = [&](size_t made) {
      return counted.add_folders(made, entry.kind == ZipEntryKind::folder, limits);
    };
    // A name the system refuses is told as the zip names it: the path it
    // would have had below the destination means nothing to the player.
    auto writing_failure = [&](const std::string& error) {
      if (!tree.name_too_long()) return Status::failure(error);
      return Status::failure(not_unpacked(quoted_excerpt(name, kQuotedEntryNameMax) +
                                          " is a name too long for this computer's files"));
    };
    if (entry.kind == ZipEntryKind::folder) {
      if (Status made = tree.make_folder(*pieces, folders_allowed); !made) return writing_failure(made.error());
      continue;
    }
    // A size already stated past the limits is refused before the file is begun.
    if (entry.stated_size &&
        (*entry.stated_size > limits.max_file_bytes ||
         *entry.stated_size > limits.max_bytes - std::min(counted.bytes, limits.max_bytes))) {
      return Status::failure(std::string(kZipTooLarge));
    }
    auto created = tree.create_file(*pieces, entry.executable, folders_allowed);
    if (!created) return writing_failure(created.error());
    platform::NewFile& file = created.value();
    if (Status wrote = write_entry_data(reader, entry, name, file, limits, counted.bytes, stop); !wrote) return wrote;
    if (Status closed = file.close(); !closed) return closed;
  }
}

std::string zip_unreadable_text(std::string_view reason) {
  std::string_view why = trim_white_space(reason);
  while (why.ends_with('.')) why.remove_suffix(1);
  if (why.empty()) return std::string(kZipUnreadable);
  std::string text(why);
  // The library's and the system's words begin a sentence of their own
  // ("Unrecognized archive format"); here they follow a colon. A name in
  // capitals ("ZIP") stays as it is.
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') text[0] += 'a' - 'A';
  return "That zip can't be read: " + text + ".";
}

Result<std::map<std::string, std::string>> read_zip_members(const fs::path& zip,
                                                          const std::function<bool(std::string_view)>& wanted,
                                                          uint64_t cap, ZipMembersCount* counted, size_t max_entries) {
  using Members = std::map<std::string, std::string>;
  ZipMembersCount own;
  ZipMembersCount& count_of = counted != nullptr ? *counted : own;
  count_of = {};
  auto unreadable = [&](const std::string& reason) {
    count_of.unreadable_reason = reason;
    return Result<Members>::failure(std::string(kZipUnreadable));
  };
  // A directory past the entry bound is read up to it, as the other totals cut.
  auto opened = ZipReader::open(zip, max_entries, platform::ZipOverCap::read_first);
  if (!opened) return unreadable(opened.error());
  ZipReader& reader = opened.value();
  // Every wanted member's stated size counts against the kept total, so the
  // members kept can never pass it whatever their data holds.
  uint64_t stated_total = 0;
  size_t read = 0;  // members whose data was read
  Members members;
  // At a total: the members read so far are kept, the rest left unread.
  auto cut = [&](ZipMembersCut where) {
    count_of.cut = where;
    return Result<Members>(std::move(members));
  };
  // A wanted member that isn't kept is told, by its name, unless a later
  // member of that name is.
  auto leave_out = [&](const std::string& name, std::string why) {
    count_of.left_out.emplace_back(name, std::move(why));
  };
  for (;;) {
    auto entry = reader.next();
    if (!entry) {
      if (reader.entry_cap_passed()) return Result<Members>::failure(std::string(kZipTooManyEntries));
      return unreadable(entry.error());
    }
    if (!entry.value()) return reader.directory_cut() ? cut(ZipMembersCut::entries) : Result<Members>(std::move(members));
    std::string name = zip_entry_name((*entry)->name);
    if ((*entry)->kind != ZipEntryKind::file || !wanted(name)) continue;
    // A later member of the name counts, or none when it can't be read whole.
    if (auto earlier = members.find(name); earlier != members.end()) {
      count_of.kept -= earlier->second.size();
      members.erase(earlier);
    }
    std::erase_if(count_of.left_out, [&](const auto& left) { return left.first == name; });
    const uint64_t stated = (*entry)->stated_size.value_or(cap);
    if (stated > cap) {
      leave_out(name, quoted_excerpt(name) + " states " + std::to_string(stated) + " bytes, more than the " +
                          std::to_string(cap) + " it may hold");
      continue;
    }
    stated_total += stated;
    if (stated_total > kZipMembersKeptBytes) return cut(ZipMembersCut::kept_bytes);
    if (++read > kZipMembersRead) return cut(ZipMembersCut::members);
    std::string bytes;
    for (;;) {
      // A damaged member is left out; a damaged archive fails at the next entry.
      auto block = reader.read_block();
      if (!block) {
        leave_out(name, entry_data_failure(reader.data_fault(), block.error(), name, (*entry)->stated_size));
        break;
      }
      if (!block.value()) {
        count_of.kept += bytes.size();
        members.emplace(std::move(name), std::move(bytes));
        break;
      }
      const size_t size = (*block)->size();
      count_of.inflated += size;
      if (count_of.inflated > kZipMembersInflatedBytes) return cut(ZipMembersCut::inflated_bytes);
      // Data past the stated size: damaged, and read no further.
      if (bytes.size() + size > stated) {
        leave_out(name, past_stated_size_text(name, stated));
        break;
      }
      bytes.append(**block);
    }
  }
}

Status zip_folder_with_tar(const fs::path& zip, const fs::path& parent, const std::string& folder,
                           std::string_view failed_prefix, const StopFlag& stop) {
  // The name reaches the tool through a list of NUL-ended names, where nothing
  // is special: on its command line, even after "--", the tool still reads
  // "-C…" as a change of folder and "@…" as another archive to copy in.
  fs::path names = fs::path(zip) += ".names";
  if (Status listed = write_file_whole(names, folder + '\0', Durability::cache); !listed) {
    return Status::failure(std::string(failed_prefix) + listed.error());
  }
  // Made here, empty, with a mode of its own: the tool keeps the mode of a
  // file it writes over, where one it makes takes the umask's word alone.
  (void)platform::make_empty_file(zip);
  auto result = run_tool({"-a", "-c", "-f", zip.string(), "-C", parent.string(), "--null", "-T", names.string()}, stop);
  remove_tree_quietly(names);
  if (!result.started) {
    remove_tree_quietly(zip);  // the empty file made for it
    return Status::failure(tar_error_text(result.start_error));
  }
  if (result.exit_code != 0) {
    return Status::failure(std::string(failed_prefix) + std::string(trim_white_space(utf8_lossy(result.err))));
  }
  return Status::success();
}

}  // namespace tarn
