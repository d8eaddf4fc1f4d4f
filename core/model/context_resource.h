#pragma once

#include "core/model/context_resource_type.h"
#include "core/result.h"
#include "core/util/time_format.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mq::model {

// One row of context_resources: a context file of a project, unique per project and path.
struct ContextResource {
  std::string id;
  std::string project_id;
  std::string relative_path;
  ContextResourceType resource_type;
  std::optional<std::string> content_hash;
  std::optional<std::int64_t> size_bytes;
  bool is_active = true;
  // Free metadata as JSON text, written and read back unchanged.
  std::optional<std::string> metadata_json;
  util::Timestamp created_at;
  util::Timestamp updated_at;

  // Fresh id, the normalised path, active, created and updated now. The hash is not checked.
  [[nodiscard]] static Result<ContextResource> create(std::string_view project_id, std::string_view relative_path,
                                                      ContextResourceType resource_type,
                                                      std::optional<std::string> content_hash,
                                                      std::optional<std::int64_t> size_bytes,
                                                      std::optional<std::string> metadata_json);
  // As create, of the kind file and without metadata.
  [[nodiscard]] static Result<ContextResource> create_unhashed(std::string_view project_id,
                                                               std::string_view relative_path,
                                                               std::optional<std::string> content_hash,
                                                               std::optional<std::int64_t> size_bytes);
  // Row check before a write; never changes the record.
  [[nodiscard]] VoidResult validate() const;

  bool operator==(const ContextResource&) const = default;
};

}  // namespace mq::model
