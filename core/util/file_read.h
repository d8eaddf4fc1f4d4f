#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace mq::util {

// Why a read failed: the raw system error and whether opening (rather than reading) failed,
// so that each caller can word its own message around the system's text.
struct FileReadError {
  std::error_code error;
  bool while_opening = false;

  [[nodiscard]] std::string text() const { return error.message(); }
};

template <typename T>
using FileReadResult = std::expected<T, FileReadError>;

[[nodiscard]] FileReadResult<std::string> read_whole_file(const std::filesystem::path& path);

// One read call of at most `max_bytes` from the start of the file (a short read is kept
// as it is, like a single read(2)).
[[nodiscard]] FileReadResult<std::string> read_file_start(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace mq::util
