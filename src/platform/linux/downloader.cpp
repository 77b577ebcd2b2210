#include "platform/downloader.hpp"

namespace tarn::platform {

DownloadTool download_tool() { return {"curl", {}}; }

std::vector<std::string> download_arguments(const std::string& url, const std::filesystem::path& target,
                                            const DownloadBounds& bounds) {
  // "--proto" limits redirects as well, so an https address can never lead to
  // plain http or any other scheme. "--max-filesize" refuses an announced
  // size at once; a body that runs past it unannounced is cut by the file
  // size limit of run_download.
  return {"-L",
          "--max-redirs",
          "5",
          "--fail",
          "--silent",
          "--show-error",
          "--proto",
          "=https,file",
          "--connect-timeout",
          std::to_string(bounds.connect.count()),
          "--speed-limit",
          std::to_string(bounds.floor_rate),
          "--speed-time",
          std::to_string(bounds.floor_window.count()),
          "--max-filesize",
          std::to_string(bounds.max_bytes),
          "-o",
          target.string(),
          url};
}

RunResult run_download(const DownloadTool& tool, const std::string& url, const std::filesystem::path& target,
                       const DownloadBounds& bounds) {
  RunOptions options;
  options.capture_stderr = true;
  options.extra_env = tool.env;
  options.stop = bounds.stop;
  options.max_file_bytes = bounds.max_bytes;
  return run_quiet(tool.program, download_arguments(url, target, bounds), options);
}

}  // namespace tarn::platform
