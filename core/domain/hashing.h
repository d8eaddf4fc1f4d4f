#pragma once

#include "core/model/result.h"

#include <filesystem>
#include <string>

namespace mq::domain {

// Lower-case hexadecimal SHA-256 of the file's bytes (64 characters, no prefix). Reads in
// fixed 16 KiB blocks, so memory use does not grow with the file.
[[nodiscard]] Result<std::string> compute_file_hash(const std::filesystem::path& path);

}  // namespace mq::domain
