#pragma once

#include "core/model/context_resource_type.h"
#include "core/model/json_reader.h"

#include <cstdint>
#include <string>

namespace mq::model {

// A context file as the text viewer and the write read-back see it: its text and its facts.
struct ContextFileContent {
  std::string relative_path;
  std::string canonical_path;
  // Empty for an oversized file, which is only hashed.
  std::string content;
  uint64_t size_bytes = 0;
  std::string content_hash;
  ContextResourceType resource_type;
  bool is_binary = false;
  bool is_oversized = false;
  uint64_t line_count = 0;
  uint64_t char_count = 0;

  bool operator==(const ContextFileContent&) const = default;
};
void to_json(json::Json& out, const ContextFileContent& content);

}  // namespace mq::model
