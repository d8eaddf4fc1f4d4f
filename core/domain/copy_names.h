#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mq::domain {

// The names under which this program keeps a user's text beside the file it replaced: the
// backups a restore or a conflict resolution makes ("AGENTS.md.bak.1766500000", with a device's
// tag "AGENTS.md.bak.1766500000-3f2a9c1e") and the conflict copies of a save met during a write
// ("AGENTS.conflict-20261216-101500.md"). Such a copy belongs with its file: a device takes it
// wherever it takes the file.

// The file that a killed write's leftover holding bytes found nowhere else is kept as a conflict
// copy of, at the project's top, when nothing tells which file the write was for:
// "recovered-save.conflict-20261216-101500". Every device takes such a copy as it takes the copies
// of its own files.
inline constexpr std::string_view kUnplacedLeftoverName = "recovered-save";

// The tag a device puts into the backups it makes: eight lower-case hexadecimal digits of the
// hash of its id, so that two devices resolving the same file in the same second never make
// one name; empty for an empty id.
[[nodiscard]] std::string device_backup_tag(std::string_view device_id);

// The backup a conflict resolution keeps this device's text under: the file the path is a copy
// of (a backup of a backup would only pile tails onto one name), with ".bak.", the seconds and
// the device's tag, and for a later attempt in the same second "." and the attempt. A long name
// gives up the end of its own part, never the tail.
[[nodiscard]] std::string resolution_backup_name(std::string_view relative_path, int64_t unix_seconds,
                                                 std::string_view device_tag, int attempt);

// The path a backup or conflict copy was made of, as the name tells it, each copy tail taken
// off ("AGENTS.md.bak.1766500000.bak.1766500001" -> "AGENTS.md"); none for any other name.
[[nodiscard]] std::optional<std::string> copied_from(std::string_view relative_path);

}  // namespace mq::domain
