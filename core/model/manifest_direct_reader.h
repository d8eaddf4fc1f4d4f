#pragma once

#include "core/model/cloud_manifest.h"

#include <optional>
#include <string_view>

namespace mq::model {

// Reads the text of a manifest.json straight into its record, without building a JSON value
// of it first: every pass and every discovery reads the whole manifest, some 340 bytes of
// text per file. Only text of the plain form is taken (the form this program writes, in any
// member order and spacing): members and values of the kinds a manifest holds, strings without
// escapes, whole numbers, every entry usable. Anything else gives none, and the full reader
// reads the text; for every text taken, the record is the one the full reader gives
// (CloudManifest::read), before the checks of validate_as_read.
[[nodiscard]] std::optional<CloudManifest> read_plain_manifest(std::string_view text);

}  // namespace mq::model
