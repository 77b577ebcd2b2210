// Files the launcher writes itself while child programs may be started.
#pragma once

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace tarn::platform {

// Opens FILE for binary writing from its start (created, or emptied when it
// exists). The handle is never inherited by a child program started while it
// is open: an installer or game started meanwhile must not keep a download
// open, or running the finished file fails as busy. A file it makes has mode
// 0644 whatever the umask says: no one but its owner may write it. Null on
// failure, with errno telling why.
std::FILE* open_for_writing(const std::filesystem::path& file);

// The same, writing at the file's end (created when missing).
std::FILE* open_for_appending(const std::filesystem::path& file);

// Makes FILE new and empty with mode 0644, for a helper program to write:
// one writes over a file it finds with that file's mode kept, where a file
// it makes would take the umask's word alone. Nothing is made where anything
// stands at FILE (a link is never followed): std::errc::file_exists.
std::error_code make_empty_file(const std::filesystem::path& file);

}  // namespace tarn::platform
