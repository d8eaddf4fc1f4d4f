#pragma once

#include "core/storage/db.h"

#include <optional>
#include <string>
#include <string_view>

namespace mq::storage {

// Per project, what this device knows of the lineage of the project's manifest in its store,
// kept in the key-value table app_metadata: the record (the JSON text of service::LineageRecord
// with the store it belongs to) under "manifest_lineage:{project id}", and the manifest it knows
// (its JSON text, in the form a push writes), read only when needed. Stateless: the caller holds
// the database lock.
//
// The known manifest's text (3 MB at 10,000 files) is kept as its parts (util::text_parts):
// each under "manifest_known_part:{project id}:{digest}" (the first 32 hexadecimal digits of the
// part's SHA-256), and their digests in order, one a line, under "manifest_known_parts:{project
// id}". A save writes only the parts the text did not have before, drops those it no longer has
// and rewrites the list, all in one unit: a one-file change writes a few dozen KiB, not the whole
// text, and a save cut short leaves the text before it whole. Earlier versions kept the text
// whole under "manifest_known:{project id}"; such a text is read as it is and removed by the next
// save, so that an earlier version run again finds none (it judges then as on a first pass,
// never against a text older than its record). A whole text beside parts was written by an
// earlier version after them, and is the one read.
struct ManifestLineageRepository {
  [[nodiscard]] static Result<std::optional<std::string>> find_record(Database& db, std::string_view project_id);
  [[nodiscard]] static VoidResult save_record(Database& db, std::string_view project_id, std::string_view text);
  // None when no text is kept, or when a part of it is missing.
  [[nodiscard]] static Result<std::optional<std::string>> find_known(Database& db, std::string_view project_id);
  [[nodiscard]] static VoidResult save_known(Database& db, std::string_view project_id, std::string_view text);
};

}  // namespace mq::storage
