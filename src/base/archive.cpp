#include "base/archive.hpp"

#include <algorithm>
#include <system_error>

#include "base/files.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/archive_tool.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"

namespace tarn {
namespace fs = std::filesystem;

namespace {

// The quiet set-up every archive run gets: an argument list (never a shell),
// standard input from the null device, both outputs collected, no time-out.
platform::RunResult run_tool(const std::string& program, const std::vector<std::string>& args) {
  platform::RunOptions options;
  options.capture_stderr = true;
  options.extra_env = platform::archive_tool().env;
  return platform::run_quiet(program, args, options);
}

}  // namespace

std::vector<std::string> collect_zip_entries(std::string_view listing) {
  return collect_mod_folders(utf8_lossy(listing), [](std::string_view name) { return !name.empty(); });
}

Status unzip_with_tar(const fs::path& zip, const fs::path& destination, const std::string& program) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return Status::failure(prefixed_error_text(destination, ec));
  // Exactly these four arguments: the tool's safe defaults refuse entries
  // that would land outside the destination.
  auto result = run_tool(program, {"-xf", zip.string(), "-C", destination.string()});
  if (!result.started) return Status::failure(tar_error_text(result.start_error));
  if (result.exit_code != 0) {
    return Status::failure("The zip couldn't be unpacked: " + std::string(trim_white_space(utf8_lossy(result.err))));
  }
  return Status::success();
}

Status unzip_with_tar(const fs::path& zip, const fs::path& destination) {
  return unzip_with_tar(zip, destination, platform::archive_tool().program);
}

Status zip_folder_with_tar(const fs::path& zip, const fs::path& parent, const std::string& folder,
                           std::string_view failed_prefix) {
  // The name reaches the tool through a list of NUL-ended names, where nothing
  // is special: on its command line, even after "--", the tool still reads
  // "-C…" as a change of folder and "@…" as another archive to copy in.
  fs::path names = fs::path(zip) += ".names";
  if (Status listed = write_file_whole(names, folder + '\0', Durability::cache); !listed) {
    return Status::failure(std::string(failed_prefix) + listed.error());
  }
  auto result = run_tool(platform::archive_tool().program,
                         {"-a", "-c", "-f", zip.string(), "-C", parent.string(), "--null", "-T", names.string()});
  remove_tree_quietly(names);
  if (!result.started) return Status::failure(tar_error_text(result.start_error));
  if (result.exit_code != 0) {
    return Status::failure(std::string(failed_prefix) + std::string(trim_white_space(utf8_lossy(result.err))));
  }
  return Status::success();
}

Result<std::vector<std::string>> list_zip_with_tar(const fs::path& zip, const std::string& program) {
  auto result = run_tool(program, {"-tf", zip.string()});
  if (!result.started) return Result<std::vector<std::string>>::failure(tar_error_text(result.start_error));
  if (result.exit_code != 0) return Result<std::vector<std::string>>::failure(std::string(kZipUnreadable));
  return collect_zip_entries(result.out);
}

Result<std::vector<std::string>> list_zip_with_tar(const fs::path& zip) {
  return list_zip_with_tar(zip, platform::archive_tool().program);
}

std::string exact_member_pattern(std::string_view name) {
  std::string pattern;
  pattern.reserve(name.size());
  for (char c : name) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

Result<std::map<std::string, std::string>> read_zip_members(const fs::path& zip, const std::vector<std::string>& names,
                                                          uint64_t cap) {
  using Members = std::map<std::string, std::string>;
  auto folder = platform::make_private_temp_folder("tarn-members-");
  if (!folder) return Result<Members>::failure(std::string(kZipUnreadable));
  Members members;
  // Batches keep each argument list far below the system's limit.
  constexpr size_t kBatch = 1000;
  for (size_t start = 0; start < names.size(); start += kBatch) {
    std::vector<std::string> args = {"-xf", zip.string(), "-C", folder->string()};
    for (size_t i = start; i < std::min(names.size(), start + kBatch); ++i) args.push_back(exact_member_pattern(names[i]));
    // The tool's safe defaults keep every entry inside the folder; a missing member only sets the exit code.
    auto result = run_tool(platform::archive_tool().program, args);
    if (!result.started) {
      remove_tree_quietly(*folder);
      return Result<Members>::failure(tar_error_text(result.start_error));
    }
  }
  for (const auto& name : names) {
    // The tool unpacks "/a/b" as "a/b"; only names that stay inside the folder
    // are read back (the tool never unpacked the others).
    std::string_view unrooted = name;
    while (unrooted.starts_with('/')) unrooted.remove_prefix(1);
    fs::path relative{std::string(unrooted)};
    bool inside = !unrooted.empty() && relative.is_relative() &&
                  std::none_of(relative.begin(), relative.end(), [](const fs::path& part) { return part == ".."; });
    if (!inside) continue;
    fs::path file = *folder / relative;
    std::error_code ec;
    if (fs::symlink_status(file, ec).type() != fs::file_type::regular) continue;
    if (auto bytes = read_file_bounded(file, cap)) members.emplace(name, std::move(bytes).value());
  }
  remove_tree_quietly(*folder);
  return members;
}

}  // namespace tarn
