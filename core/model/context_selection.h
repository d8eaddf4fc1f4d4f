#pragma once

#include "core/model/json_reader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mq::model {

// What a context scan takes in: glob patterns in and out, the built-in exclusion sets, and the
// largest file that is still read.
struct ContextSelection {
  static constexpr uint64_t kDefaultMaxFileSizeBytes = 2'097'152;

  std::vector<std::string> include_patterns;
  // Relative paths the program itself knows (tracked files, synchronised files, queued
  // changes), each naming the one file or folder it spells: never read as a pattern, so a name
  // holding '*', '?' or '[' finds itself and nothing else. One ending in '/' names a folder and
  // everything below it. Not part of the JSON form: the page names patterns only.
  std::vector<std::string> include_paths;
  std::vector<std::string> exclude_patterns;
  bool include_default_secret_exclusions = true;
  bool include_default_build_exclusions = true;
  uint64_t max_file_size_bytes = kDefaultMaxFileSizeBytes;

  // The selection a scan uses when it is given none: the files of the supported assistants.
  [[nodiscard]] static ContextSelection default_selection();

  bool operator==(const ContextSelection&) const = default;
};

// Keys in order: "includePatterns", "excludePatterns", "includeDefaultSecretExclusions",
// "includeDefaultBuildExclusions", "maxFileSizeBytes" (always written).
void to_json(json::Json& out, const ContextSelection& selection);

// Reads an object (unknown keys ignored; "maxFileSizeBytes" may be left out and then takes the
// default, every other key is required) or an array of the values in key order.
[[nodiscard]] json::ReadResult<ContextSelection> read_context_selection(const json::Json& value,
                                                                        const json::Location& where = {});

}  // namespace mq::model
