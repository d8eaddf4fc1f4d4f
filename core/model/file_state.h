#pragma once

#include "core/result.h"
#include "core/util/time_format.h"

#include <optional>
#include <string>
#include <string_view>

namespace mq::model {

// One row of file_states: the synchronisation snapshot of one file of a project.
struct FileState {
  std::string id;
  std::string project_id;
  std::string relative_path;
  std::optional<std::string> current_local_hash;
  std::optional<std::string> base_hash;
  std::optional<std::string> remote_version_id;
  std::optional<util::Timestamp> last_sync_timestamp;
  util::Timestamp updated_at;
  // The store-side metadata as JSON text, kept unchanged.
  std::optional<std::string> provider_metadata_json;

  // Fresh id, the normalised path, no provider metadata, updated now.
  [[nodiscard]] static Result<FileState> create(std::string_view project_id, std::string_view relative_path,
                                                std::optional<std::string> current_local_hash,
                                                std::optional<std::string> base_hash,
                                                std::optional<std::string> remote_version_id,
                                                std::optional<util::Timestamp> last_sync_timestamp);
  // Row check before a write; never changes the record.
  [[nodiscard]] VoidResult validate() const;

  bool operator==(const FileState&) const = default;
};

}  // namespace mq::model
