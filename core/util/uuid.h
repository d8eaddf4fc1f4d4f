#pragma once

#include <string>

namespace mq::util {

// A random (version 4) UUID in hyphenated lower-case form, from the OS random source.
[[nodiscard]] std::string new_uuid_v4();

}  // namespace mq::util
