/*
 * Reads a context selection from JSON in either of two forms, writes it back as an object, and
 * supplies the built-in default. read_context_selection picks the reader by the value's kind, and
 * both readers fill a fresh selection, so an error never hands back a half-read one. include_paths
 * takes no part in either direction: it comes out of a read empty, so a selection that had some
 * does not compare equal after a round trip.
 */
#include "core/model/context_selection.h"

#include <fmt/format.h>

namespace mq::model {
namespace {

constexpr size_t kFieldCount = 5;
// Every key but the last is required; the last has a default.
constexpr size_t kRequiredFieldCount = 4;

json::ReadResult<ContextSelection> read_object(const json::Json& value, const json::Location& where) {
  ContextSelection selection;
  auto read = json::ObjectReader(value, where)
                  .required("includePatterns", json::into(selection.include_patterns))
                  .required("excludePatterns", json::into(selection.exclude_patterns))
                  .required("includeDefaultSecretExclusions", json::into(selection.include_default_secret_exclusions))
                  .required("includeDefaultBuildExclusions", json::into(selection.include_default_build_exclusions))
                  .optional("maxFileSizeBytes", json::into(selection.max_file_size_bytes))
                  .run();
  if (!read) return std::unexpected(read.error());
  return selection;
}

// The sequence form: the values in key order, the last one optional.
json::ReadResult<ContextSelection> read_array(const json::Json& value, const json::Location& where) {
  // With 4 required values of 5, an array of 3 fails here, 4 passes and keeps the default size
  // limit, 5 sets every value, and 6 fails at the next check.
  if (value.size() < kRequiredFieldCount) {
    return std::unexpected(where.place(fmt::format(
        "invalid length {}, expected struct ContextSelection with {} elements", value.size(), kFieldCount)));
  }
  if (value.size() > kFieldCount) {
    return std::unexpected(
        where.place(fmt::format("invalid length {}, expected fewer elements in array", value.size())));
  }
  ContextSelection selection;
  // The order of these readers is the array form's format: the value at index 2 lands in
  // include_default_secret_exclusions. They write into `selection`, so it has to exist before
  // them.
  const json::ObjectReader::MemberReader readers[kFieldCount] = {
      json::into(selection.include_patterns), json::into(selection.exclude_patterns),
      json::into(selection.include_default_secret_exclusions), json::into(selection.include_default_build_exclusions),
      json::into(selection.max_file_size_bytes)};
  // The two length checks keep the index below kFieldCount, so it cannot run past the readers. The
  // first value that fails ends the read.
  for (size_t index = 0; index < value.size(); ++index) {
    auto read = readers[index](value[index], where.child(index));
    if (!read) return std::unexpected(read.error());
  }
  return selection;
}

}  // namespace

ContextSelection ContextSelection::default_selection() {
  ContextSelection selection;
  // Only the patterns are set; both default exclusion sets stay on and the limit stays at
  // 2,097,152 bytes, from the member initialisers.
  selection.include_patterns = {".agents/**/*",
                                "AGENTS.md",
                                ".cursor/rules/**/*",
                                ".cursorrules",
                                ".github/instructions/**/*",
                                ".github/copilot-instructions.md",
                                ".claude/**/*",
                                "CLAUDE.md",
                                "GEMINI.md"};
  return selection;
}

void to_json(json::Json& out, const ContextSelection& selection) {
  out = json::Json::object();
  out["includePatterns"] = selection.include_patterns;
  out["excludePatterns"] = selection.exclude_patterns;
  out["includeDefaultSecretExclusions"] = selection.include_default_secret_exclusions;
  out["includeDefaultBuildExclusions"] = selection.include_default_build_exclusions;
  out["maxFileSizeBytes"] = selection.max_file_size_bytes;
}

json::ReadResult<ContextSelection> read_context_selection(const json::Json& value, const json::Location& where) {
  if (value.is_object()) return read_object(value, where);
  if (value.is_array()) return read_array(value, where);
  return std::unexpected(where.place(json::invalid_type(value, "struct ContextSelection")));
}

}  // namespace mq::model
