/*
 * Converts the store-side identity of a file to and from JSON. The text functions wrap the value
 * functions, whose key names must stay the same on both sides, or a stored field would be lost on
 * the next read. Members left out on writing are optional on reading, so an empty record survives
 * the round trip.
 */
#include "core/model/provider_metadata.h"

namespace mq::model {

json::Json ProviderMetadata::to_json_value() const {
  json::Json out = json::Json::object();
  if (provider_type) out["providerType"] = *provider_type;
  if (remote_version_id) out["remoteVersionId"] = *remote_version_id;
  if (remote_etag) out["remoteEtag"] = *remote_etag;
  if (remote_node_id) out["remoteNodeId"] = *remote_node_id;
  if (!custom.empty()) out["custom"] = custom;
  return out;
}

std::string ProviderMetadata::to_json() const {
  return json::to_compact_text(to_json_value());
}

json::ReadResult<ProviderMetadata> ProviderMetadata::read(const json::Json& value, const json::Location& where) {
  if (!value.is_object()) return std::unexpected(where.place(json::invalid_type(value, "struct ProviderMetadata")));
  ProviderMetadata metadata;
  // The members fill a local record, so a failure part way drops it and the caller sees only the
  // error.
  auto read = json::ObjectReader(value, where)
                  .optional("providerType", json::into(metadata.provider_type))
                  .optional("remoteVersionId", json::into(metadata.remote_version_id))
                  .optional("remoteEtag", json::into(metadata.remote_etag))
                  .optional("remoteNodeId", json::into(metadata.remote_node_id))
                  .optional("custom", json::into(metadata.custom))
                  .run();
  if (!read) return std::unexpected(read.error());
  return metadata;
}

Result<ProviderMetadata> ProviderMetadata::from_json(std::string_view text) {
  auto read = json::read_text<ProviderMetadata>(text, &ProviderMetadata::read);
  // The reader's error becomes an AppError only here; read keeps the reader's own error type, with
  // the place in the text.
  if (!read) return fail(AppError::from_json_error(read.error()));
  return std::move(*read);
}

}  // namespace mq::model
