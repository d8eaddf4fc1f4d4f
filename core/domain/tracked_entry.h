#pragma once

#include <string>
#include <string_view>

namespace mq::domain {

// A row of tracked_contexts names one file by its relative path, or one folder with everything
// below it, written as the folder followed by "/**", "/**/*", "/*" or "/" (the form a workspace
// found in the store records). Either is spelled as it is and never read as a pattern: a file
// named "rules[v2].md" or "a*b.md" is that file alone, and a folder named "notes[1]" covers its
// own files only.

// The folder a folder entry names ("X" of "X/**"); the entry itself for a file's path.
[[nodiscard]] std::string_view tracked_entry_base(std::string_view entry);

// Whether the entry covers the path: the path is the entry, or lies below the folder it names
// (or below the file's path, should that have become a folder).
[[nodiscard]] bool tracked_entry_covers(std::string_view entry, std::string_view relative_path);

// The entry as a scan's include path (ContextSelection::include_paths): a file's path as it is, a
// folder followed by '/'.
[[nodiscard]] std::string tracked_include_path(std::string_view entry);

}  // namespace mq::domain
