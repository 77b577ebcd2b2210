#include "shell/cache_scheme.hpp"

#include <memory>
#include <system_error>

#include "base/files.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "shell/origins.hpp"

namespace tarn::shell {
namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string_view> content_type_of(std::string_view path) {
  auto dot = path.rfind('.');
  std::string extension = ascii_lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
  if (extension == "js") return "text/javascript";
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "json") return "application/json";
  return std::nullopt;
}

// True when CANDIDATE (canonical) is FOLDER (canonical) or lies below it.
bool lies_within(const fs::path& candidate, const fs::path& folder) {
  auto c = candidate.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++c) {
    if (c == candidate.end() || *c != *f) return false;
  }
  return true;
}

}  // namespace

std::string percent_decode_once(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

SchemeResponse serve_cache_file(const std::optional<fs::path>& cache_folder, std::string_view request_path) {
  if (!cache_folder) return not_found();
  std::string path = utf8_lossy(percent_decode_once(request_path));
  path.erase(0, path.find_first_not_of('/'));
  if (path.empty()) return not_found();
  // No parent reference, no Windows separator or drive, and no NUL, which
  // would cut the name short where the system opens the file.
  if (path.find("..") != std::string::npos || path.find('\\') != std::string::npos ||
      path.find(':') != std::string::npos || path.find('\0') != std::string::npos) {
    return not_found();
  }
  auto content_type = content_type_of(path);
  if (!content_type) return not_found();

  // A symbolic link inside the cache may point anywhere: serve only what
  // really lies inside the cache folder.
  std::error_code ec;
  fs::path folder = fs::canonical(*cache_folder, ec);
  if (ec) return not_found();
  fs::path file = fs::canonical(*cache_folder / fs::path(path), ec);
  if (ec || !lies_within(file, folder) || !fs::is_regular_file(file, ec)) return not_found();

  auto body = read_file_whole(file, read_cap::kCache);
  if (!body) return not_found();

  SchemeResponse response;
  response.status = 200;
  response.headers = {{"Content-Type", std::string(*content_type)},
                      {"Cache-Control", "max-age=600"},
                      // The page's own origin may fetch() these, not only show them.
                      {"Access-Control-Allow-Origin", std::string(kPageOrigin)}};
  response.body = std::move(*body);
  return response;
}

void read_cache_file_async(std::optional<fs::path> cache_folder, std::string request_path,
                           std::function<void(SchemeResponse)> answer, TaskPool& pool) {
  pool.submit([folder = std::move(cache_folder), path = std::move(request_path), answer = std::move(answer)] {
    answer(serve_cache_file(folder, path));
  });
}

}  // namespace tarn::shell
