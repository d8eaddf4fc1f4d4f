#pragma once

#include "core/model/json_reader.h"
#include "core/result.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mq::model {

// The store-side identity of one stored file, kept per file as JSON text. Every key is left
// out when absent (and "custom" when empty), so nothing set is written as {}.
struct ProviderMetadata {
  std::optional<std::string> provider_type;  // free text, not the ProviderType enumeration
  std::optional<std::string> remote_version_id;
  std::optional<std::string> remote_etag;
  std::optional<std::string> remote_node_id;
  std::map<std::string, std::string> custom;

  [[nodiscard]] json::Json to_json_value() const;
  [[nodiscard]] std::string to_json() const;

  // Stored text; any failure is a SERIALIZATION_ERROR with the reader's text as details.
  [[nodiscard]] static Result<ProviderMetadata> from_json(std::string_view text);
  [[nodiscard]] static json::ReadResult<ProviderMetadata> read(const json::Json& value, const json::Location& where);

  bool operator==(const ProviderMetadata&) const = default;
};

}  // namespace mq::model
