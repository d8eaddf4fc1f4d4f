#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mq::util {

// The longest file name a Linux file system takes, in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;
// Numbered names tried before a unique one is made up: a folder holding this many copies of
// one file is not searched further.
inline constexpr int kNumberedNameLimit = 1000;

// The file name `name` with `suffix` before its extension ("report.json", " (2)" ->
// "report (2).json"; a name with only a leading dot has no extension), its stem shortened on a
// whole UTF-8 character so the whole fits kMaxFileNameBytes. An extension that leaves no room
// for a stem counts as part of the stem.
[[nodiscard]] std::string file_name_with_suffix(std::string_view name, std::string_view suffix);

// The name itself for number 0, else the name with " (number)" before its extension: the names
// under which a copy is written beside files it must not replace.
[[nodiscard]] std::string numbered_file_name(std::string_view name, int number);

}  // namespace mq::util
