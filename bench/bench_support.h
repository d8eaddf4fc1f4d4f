#pragma once

#include "core/result.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace mq::bench {

// Set-up steps of a benchmark must succeed; a failure ends the program with the error.
template <typename T>
T must(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().to_debug_text());
  return *std::move(result);
}
inline void must(VoidResult result) {
  if (!result) throw std::runtime_error(result.error().to_debug_text());
}

// A scratch folder (the name with the process id, under the temporary folder), empty at the
// start and removed with everything in it at the end.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view name)
      : path_(std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  // MARROWQUILL_BENCH_KEEP_SCRATCH leaves the folder in place, to profile a pass over it afterwards.
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty() && std::getenv("MARROWQUILL_BENCH_KEEP_SCRATCH") == nullptr)
      std::filesystem::remove_all(path_, ignored);
  }
  // Moved, the folder goes with the new owner.
  ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchDir& operator=(ScratchDir&&) = delete;
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace mq::bench
