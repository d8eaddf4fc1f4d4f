#pragma once

#include <filesystem>
#include <optional>

namespace mq::util {

// The home folder of the user this process runs as: HOME when it names an absolute path, else
// the user's entry in the password database; none when neither says.
[[nodiscard]] std::optional<std::filesystem::path> user_home_folder();

}  // namespace mq::util
