#pragma once

#include "core/model/context_resource_type.h"
#include "core/model/json_reader.h"
#include "core/model/provider_metadata.h"
#include "core/result.h"
#include "core/util/time_format.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::model {

// Whether a store's manifest read failed because the stored manifest is damaged (rather than
// because the store could not be reached or answered what cannot be read): the errors of
// from_json and of a manifest text that is not UTF-8.
[[nodiscard]] bool is_damaged_manifest_error(const AppError& error);
// Why a damaged manifest cannot be used, in words a user reads: the file two of its entries
// name, or that its text is cut short or is no manifest. The reader's own text (a line and
// column, a key's name) stays in the error's details, for the log.
[[nodiscard]] std::string damaged_manifest_reason(const AppError& error);
// A damaged manifest's read error as a user reads it ("Remote manifest is damaged: " and the
// reason), still SERIALIZATION_ERROR, the reader's own text kept in the details; any other
// error as it was.
[[nodiscard]] AppError described_manifest_error(AppError error);

// The id a manifest goes by in the lineage of the manifests written after it: the first 16
// hexadecimal digits of the SHA-256 of its text exactly as the store holds it. The bytes, not a
// form of them: every device reads the same bytes, whatever version of this program wrote them
// and whatever members it knows.
inline constexpr std::size_t kManifestIdLength = 16;
[[nodiscard]] std::string manifest_text_id(std::string_view text);
// Whether the text has the shape of a manifest id (16 lower-case hexadecimal digits).
[[nodiscard]] bool is_manifest_id(std::string_view text);
// How many ids of the manifests before it a manifest keeps: enough that a device which missed
// that many writes of the others still finds the one it last knew among them.
inline constexpr std::size_t kLineageLength = 64;

// One context file as the remote store holds it.
struct ManifestResource {
  std::string relative_path;
  ContextResourceType resource_type;
  std::string hash;  // kept exactly as given, "sha256:" prefix included
  uint64_t size_bytes = 0;
  util::Timestamp modified_at{};
  std::optional<json::Json> metadata;  // any JSON, written back unchanged; left out when absent
  // "basedOn": the id of the manifest the writer of this version had read when it decided on
  // it; left out when absent (a version written by a program that keeps no lineage, or one of
  // a manifest rebuilt from the store's files). A value that is no manifest id reads as absent.
  std::optional<std::string> based_on;
  // "missingFromStore": true when a device found that the store does not hold these bytes (a
  // deletion that landed late, after another device had uploaded this version): a device whose
  // file has exactly this hash uploads it again, and one that does not have it writes nothing.
  // Left out when false; any value but true reads as false.
  bool missing_from_store = false;

  // Checks the path and the hash; the entry holds the normalised path and no metadata.
  [[nodiscard]] static Result<ManifestResource> create(std::string_view relative_path,
                                                       ContextResourceType resource_type, std::string hash,
                                                       uint64_t size_bytes, util::Timestamp modified_at);

  [[nodiscard]] json::Json to_json_value() const;
  [[nodiscard]] static json::ReadResult<ManifestResource> read(const json::Json& value, const json::Location& where);

  bool operator==(const ManifestResource&) const = default;
};

// The id of the stored text a manifest record was read from, or written as: the manifest a
// write of the record replaces. Not part of the record's value: two records of the same content
// are equal whatever text they came from.
struct StoredTextId {
  std::optional<std::string> id;
  bool operator==(const StoredTextId& /*other*/) const { return true; }
};

// The name of the manifest file in a project's remote folder.
inline constexpr std::string_view kManifestFile = "manifest.json";

// The store's own account of one project ("manifest.json" beside the project's files). Other
// devices read it, so its text form is fixed byte for byte.
struct CloudManifest {
  uint32_t schema_version = 1;
  std::string project_identity;
  std::optional<std::string> project_name;  // left out when absent
  util::Timestamp created_at{};
  util::Timestamp updated_at{};
  std::string last_device_id;
  std::vector<ManifestResource> tracked_resources;
  std::optional<std::map<std::string, std::string>> metadata;  // left out when absent
  // Entries of the stored text that this version cannot use (unreadable, a path that leaves the
  // project, a malformed hash): never synchronised, written back unchanged after the others so
  // a newer device's entries survive.
  std::vector<json::Json> unreadable_resources;
  // "lineage": the ids of the manifests this one replaced, the one it replaced first, at most
  // kLineageLength; left out when empty (written by a program that keeps none, or replacing no
  // manifest). A value that is not a list of manifest ids reads as empty.
  std::vector<std::string> lineage;
  // "generation": how many manifests of its lineage came before it, one more than the manifest it
  // replaced; left out when absent (as lineage). Tells a device that is more writes behind than a
  // lineage holds from one that meets a line it never knew. A value that is no whole number
  // reads as absent.
  std::optional<uint64_t> generation;
  // Set by from_json to the id of the text read.
  StoredTextId stored_id;

  // A new manifest of schema version 1 without entries; identity, name and device id are
  // trimmed, created and updated times are one reading of the clock.
  [[nodiscard]] static Result<CloudManifest> create(std::string_view project_identity,
                                                    std::optional<std::string_view> project_name,
                                                    std::string_view last_device_id);

  // Schema version, identity, device id, then each entry's path and hash; changes nothing.
  [[nodiscard]] VoidResult validate() const;

  // Reads and validates the text of a manifest.json. An entry that cannot be used goes to
  // `unreadable_resources` and the rest is read; text that is no manifest at all, or two entries
  // naming one file (two spellings or two Unicode forms of one path), fail the whole read with
  // SERIALIZATION_ERROR, the error of a damaged manifest.
  [[nodiscard]] static Result<CloudManifest> from_json(std::string_view text);
  // What from_json checks of the manifest it read besides the text itself: validate(), then no
  // two entries naming one file (SERIALIZATION_ERROR for either). A manifest that passes reads
  // back from its own text (to_json_pretty) as itself.
  [[nodiscard]] VoidResult validate_as_read() const;
  [[nodiscard]] static json::ReadResult<CloudManifest> read(const json::Json& value, const json::Location& where);

  [[nodiscard]] json::Json to_json_value() const;
  // Two-space indented text with no line break after the final "}".
  [[nodiscard]] Result<std::string> to_json_pretty() const;

  // Replaces the entry with exactly the same path in place, else appends; moves updatedAt.
  // A bad path or hash leaves the manifest unchanged. An entry without `based_on` is based on
  // the manifest this record was read from.
  [[nodiscard]] VoidResult upsert_resource(ManifestResource resource);
  // The same for many entries, in one walk over the manifest (a first sync adds every file at
  // once, and one lookup per entry would make it quadratic): each entry in order, as if
  // upserted one after another. A bad path or hash in any leaves the manifest unchanged.
  [[nodiscard]] VoidResult upsert_resources(std::vector<ManifestResource> resources);
  // Removes every entry under the (normalised, when valid) path; true when any was removed.
  bool remove_resource(std::string_view relative_path);
  // Makes the record the manifest that replaces the one it was read from: that manifest's id
  // goes first in the lineage (the oldest falls off past kLineageLength), its generation is one
  // more, and the record stands for no stored text until it is written. Nothing changes for a
  // record that was not read.
  void become_successor();

  bool operator==(const CloudManifest&) const = default;
};

// A store's manifest read with a damaged manifest's error described (described_manifest_error),
// for the readers whose failure the user is shown.
[[nodiscard]] Result<std::optional<CloudManifest>> described_manifest_read(Result<std::optional<CloudManifest>> read);

}  // namespace mq::model
