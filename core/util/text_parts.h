#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace mq::util {

// Cuts a long text into consecutive parts at places its own bytes choose (a rolling hash of the
// last 64 bytes), not at fixed offsets: an edit changes only the part or two around it, and every
// other part comes out byte for byte as before, however much the edit moved what follows. So a
// text kept as its parts is kept again by writing only the parts that changed. Parts run from
// kMinTextPart to kMaxTextPart bytes (the last one may be shorter); joined in order they are the
// text. An empty text has no parts.
inline constexpr std::size_t kMinTextPart = 4 * 1024;
inline constexpr std::size_t kMaxTextPart = 64 * 1024;
[[nodiscard]] std::vector<std::string_view> text_parts(std::string_view text);

}  // namespace mq::util
