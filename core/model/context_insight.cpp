/*
 * Writes what was found out about a context file as nested JSON: the insight's own fields, with
 * its headings and its counts converted by the two smaller overloads above it.
 */
#include "core/model/context_insight.h"

#include "core/model/json_writer.h"

namespace mq::model {

void to_json(json::Json& out, const ContextHeading& heading) {
  out = {{"level", heading.level}, {"title", heading.title}, {"lineNumber", heading.line_number}};
}

void to_json(json::Json& out, const ContextStats& stats) {
  out = {{"lineCount", stats.line_count},
         {"charCount", stats.char_count},
         {"wordCount", stats.word_count},
         {"headingCount", stats.heading_count}};
}

void to_json(json::Json& out, const ContextFileInsight& insight) {
  out = json::Json::object();
  out["relativePath"] = insight.relative_path;
  out["fileType"] = insight.file_type;
  out["convention"] = insight.convention;
  out["scope"] = insight.scope;
  // Purpose is the one optional field here; the lists show that nothing was found by being empty
  // arrays.
  out["purpose"] = json::nullable(insight.purpose);
  out["triggers"] = insight.triggers;
  out["globs"] = insight.globs;
  out["isExplicitConfig"] = insight.is_explicit_config;
  out["heuristics"] = insight.heuristics;
  // Each heading becomes an object with its level, title and line number.
  out["headings"] = json::Json(insight.headings);
  out["stats"] = insight.stats;
  out["relatedFiles"] = insight.related_files;
}

}  // namespace mq::model
