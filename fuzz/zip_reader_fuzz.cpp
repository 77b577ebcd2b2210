// A zip from outside: listed, then unpacked into a folder of its own under
// small limits. Whatever the bytes, the unpack leaves only files and folders
// below its folder, within its limits, and nothing beside it.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "base/archive.hpp"
#include "platform/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

constexpr tarn::ZipLimits kLimits{.max_entries = 8, .max_bytes = 16 << 10, .max_file_bytes = 4 << 10};

// A private folder for the whole run, removed when the run ends.
struct Scratch {
  fs::path folder = tarn::platform::make_private_temp_folder("tarn-fuzz-zip-").value();
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

const fs::path& scratch() {
  static const Scratch made;
  return made.folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path zip = scratch() / "in.zip";
  const fs::path out = scratch() / "out";
  std::ofstream(zip, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));
  auto names = tarn::list_zip_with_tar(zip, kLimits.max_entries);
  if (names && names->size() > kLimits.max_entries) __builtin_trap();
  tarn::ZipMembersCount counted;
  // Under the small entry cap, so a directory cut short is read too.
  (void)tarn::read_zip_members(zip, [](std::string_view name) { return name == "a" || name == "mod_info.lua"; }, 1024,
                               &counted, kLimits.max_entries);
  // What a read of members keeps stays within its total, whatever the bytes.
  if (counted.kept > tarn::kZipMembersKeptBytes) __builtin_trap();

  (void)tarn::unzip_with_tar(zip, out, kLimits);
  size_t entries = 0;
  size_t folders = 0;
  uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
    ++entries;
    auto status = it->symlink_status(ec);
    if (fs::is_regular_file(status)) {
      uint64_t bytes = it->file_size(ec);
      if (bytes > kLimits.max_file_bytes) __builtin_trap();
      total += bytes;
    } else if (fs::is_directory(status)) {
      ++folders;
    } else {
      __builtin_trap();  // a link or a special file was made
    }
  }
  // Every file and folder made counts against the entry cap, and each folder
  // takes 4096 bytes of the total.
  if (entries > kLimits.max_entries || total + folders * 4096 > kLimits.max_bytes) __builtin_trap();
  for (const auto& entry : fs::directory_iterator(scratch())) {
    if (entry.path() != zip && entry.path() != out) __builtin_trap();  // something landed beside the folder
  }
  fs::remove_all(out, ec);
  return 0;
}
