#pragma once

#include "core/util/time_format.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mq::storage {

// Stored times are read leniently: the program's own encoding may have been damaged or
// written by another version, and one bad cell must not make a whole table unreadable.

// A required time: text that is not RFC 3339 reads as the current time.
[[nodiscard]] util::Timestamp time_or_now(std::string_view stored);
// An optional time: absent, or text that is not RFC 3339, reads as absent.
[[nodiscard]] std::optional<util::Timestamp> time_or_absent(const std::optional<std::string>& stored);
// Times are bound as RFC 3339 text with the +00:00 offset.
[[nodiscard]] std::optional<std::string> optional_db_time(const std::optional<util::Timestamp>& time);

// Stored counters and versions: an optional leading "+", then decimal digits only, within
// 64 bits. Anything else (white space, a "-", an empty text) gives absent.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace mq::storage
