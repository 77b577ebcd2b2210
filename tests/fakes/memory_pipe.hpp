// An IPC pipe double over bytes in memory: reads come from a script of
// incoming bytes, writes are collected. No time passes: an empty input reads
// as the pipe's end.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/ipc_pipe.hpp"

namespace tarn::fakes {

class MemoryPipe final : public platform::IpcPipe {
 public:
  explicit MemoryPipe(std::string incoming) : incoming_(std::move(incoming)) {}

  std::optional<size_t> bytes_waiting() override { return incoming_.size() - read_; }
  Status read_exact(char* buffer, size_t size) override {
    if (incoming_.size() - read_ < size) {
      read_ = incoming_.size();
      return Status::failure("failed to fill whole buffer");
    }
    std::memcpy(buffer, incoming_.data() + read_, size);
    read_ += size;
    return Status::success();
  }
  Status write_all(std::string_view bytes) override {
    written_.append(bytes);
    return Status::success();
  }
  const std::string& written() const { return written_; }
  size_t consumed() const { return read_; }

 private:
  std::string incoming_;
  size_t read_ = 0;
  std::string written_;
};

}  // namespace tarn::fakes
