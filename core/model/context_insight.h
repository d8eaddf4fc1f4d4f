/*
 * Describes the findings about one context file: its type, scope, headings, counts and related
 * files. ContextFileInsight holds the other two records by value, so a copy stands alone, and the
 * to_json overloads write all three.
 */
#pragma once

#include "core/model/enum_words.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mq::model {

// The insight's words are camelCase, unlike the program's other enumeration words.
enum class ContextFileType { Rule, Instruction, Prompt, Skill, GenericContext };
// Words belong to enumerators by position, so a new enumerator needs its word at the same place in
// this list.
MQ_ENUM_WORDS(ContextFileType, "rule", "instruction", "prompt", "skill", "genericContext")

enum class ContextScope { ProjectLevel, FileScoped, Global, Unspecified };
MQ_ENUM_WORDS(ContextScope, "projectLevel", "fileScoped", "global", "unspecified")

struct ContextHeading {
  uint64_t level = 0;
  std::string title;
  uint64_t line_number = 0;
};
void to_json(json::Json& out, const ContextHeading& heading);

struct ContextStats {
  uint64_t line_count = 0;
  uint64_t char_count = 0;
  uint64_t word_count = 0;
  uint64_t heading_count = 0;
};
void to_json(json::Json& out, const ContextStats& stats);

// What a context file is for, where it applies and how it is built.
struct ContextFileInsight {
  std::string relative_path;
  // The defaults here and for scope are the least specific values, so an insight that nobody has
  // filled in claims no particular type or scope.
  ContextFileType file_type = ContextFileType::GenericContext;
  std::string convention;
  ContextScope scope = ContextScope::Unspecified;
  // Absent is distinct from an empty text.
  std::optional<std::string> purpose;
  std::vector<std::string> triggers;
  std::vector<std::string> globs;
  bool is_explicit_config = false;
  std::vector<std::string> heuristics;
  std::vector<ContextHeading> headings;
  ContextStats stats;
  std::vector<std::string> related_files;
};
void to_json(json::Json& out, const ContextFileInsight& insight);

}  // namespace mq::model
