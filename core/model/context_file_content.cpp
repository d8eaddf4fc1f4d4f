/*
 * Writes a context file's text and facts as one flat JSON object.
 */
#include "core/model/context_file_content.h"

namespace mq::model {

void to_json(json::Json& out, const ContextFileContent& content) {
  out = json::Json::object();
  out["relativePath"] = content.relative_path;
  out["canonicalPath"] = content.canonical_path;
  out["content"] = content.content;
  out["sizeBytes"] = content.size_bytes;
  out["contentHash"] = content.content_hash;
  // Not always a string: a fixed kind gives a word such as "rule", a custom kind an object such as
  // {"custom":"notes"}.
  out["resourceType"] = content.resource_type.to_json_value();
  out["isBinary"] = content.is_binary;
  out["isOversized"] = content.is_oversized;
  out["lineCount"] = content.line_count;
  out["charCount"] = content.char_count;
}

}  // namespace mq::model
