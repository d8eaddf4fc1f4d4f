/*
 * Turns error codes into names and back, and builds and renders the errors that carry them. One
 * table, indexed by the enum's position, serves both directions: the name lookups index it and the
 * reverse lookup scans it. AppError's factories for database, JSON and I/O causes put a fixed
 * sentence in the message and the raw cause in the details. JSON output takes the wire name, the
 * two text forms take the value name, and none of the three shows answer_lost.
 */
#include "core/app_error.h"

#include <array>

namespace mq {
namespace {

struct CodeNames {
  std::string_view wire;
  std::string_view value;
};

// Rows must follow the order of ErrorCode, since a code's number is its row: NotFound is 7 and
// reads the eighth row. A surplus row fails to compile, but a missing one compiles and leaves
// empty names at the end.
constexpr std::array<CodeNames, kErrorCodeCount> kCodeNames{{
    {"DATABASE_ERROR", "DatabaseError"},
    {"MIGRATION_ERROR", "MigrationError"},
    {"IO_ERROR", "IoError"},
    {"SECURITY_VIOLATION", "SecurityViolation"},
    {"CONFIG_ERROR", "ConfigError"},
    {"VALIDATION_ERROR", "ValidationError"},
    {"PROVIDER_ERROR", "ProviderError"},
    {"NOT_FOUND", "NotFound"},
    {"CONFLICT_ERROR", "ConflictError"},
    {"SERIALIZATION_ERROR", "SerializationError"},
    {"INTERNAL_ERROR", "InternalError"},
    {"UNSUPPORTED_FORMAT", "UnsupportedFormat"},
    {"STALE_REMOTE_ERROR", "StaleRemoteError"},
}};

// Escapes only quotes and backslashes, so a"b becomes "a\"b"; line breaks and other control
// characters pass through unchanged.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string_view error_code_wire_name(ErrorCode code) {
  // at() throws std::out_of_range for a number cast to ErrorCode that has no row.
  return kCodeNames.at(static_cast<size_t>(code)).wire;
}

std::string_view error_code_value_name(ErrorCode code) {
  return kCodeNames.at(static_cast<size_t>(code)).value;
}

// The match is exact and case-sensitive; unknown text gives nullopt, leaving the fallback to the
// caller.
std::optional<ErrorCode> error_code_from_wire_name(std::string_view wire) {
  for (size_t i = 0; i < kCodeNames.size(); ++i) {
    if (kCodeNames[i].wire == wire) return static_cast<ErrorCode>(i);
  }
  return std::nullopt;
}

AppError AppError::validation(std::string message) {
  return {ErrorCode::ValidationError, std::move(message)};
}

AppError AppError::conflict(std::string message) {
  return {ErrorCode::ConflictError, std::move(message)};
}

AppError AppError::not_found(std::string message) {
  return {ErrorCode::NotFound, std::move(message)};
}

AppError AppError::internal(std::string message) {
  return {ErrorCode::InternalError, std::move(message)};
}

AppError AppError::from_database_error(std::string database_error_text) {
  return {ErrorCode::DatabaseError, "SQLite operation failed", std::move(database_error_text)};
}

AppError AppError::from_json_error(std::string json_error_text) {
  return {ErrorCode::SerializationError, "JSON serialization / deserialization failed", std::move(json_error_text)};
}

AppError AppError::from_io_error(const std::error_code& error) {
  return from_io_error_text(error.message());
}

AppError AppError::from_io_error_text(std::string io_error_text) {
  return {ErrorCode::IoError, "Filesystem I/O operation failed", std::move(io_error_text)};
}

nlohmann::ordered_json AppError::to_json_value() const {
  // ordered_json keeps insertion order, so the keys come out as code, message, details.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["code"] = std::string(error_code_wire_name(code));
  json["message"] = message;
  // Tests presence, not content: details that are present but empty are still written as "".
  if (details) json["details"] = *details;
  return json;
}

std::string AppError::to_text() const {
  std::string text = "[";
  text += error_code_value_name(code);
  text += "] ";
  text += message;
  if (details) {
    text += " (details: ";
    text += *details;
    text += ")";
  }
  return text;
}

std::string AppError::to_debug_text() const {
  std::string text = "AppError { code: ";
  text += error_code_value_name(code);
  text += ", message: " + debug_quoted(message) + ", details: ";
  text += details ? "Some(" + debug_quoted(*details) + ")" : std::string("None");
  text += " }";
  return text;
}

AppError io_error_to_app_error(const std::error_code& error) {
  return {ErrorCode::IoError, error.message()};
}

AppError database_lock_error() {
  return AppError::internal("Failed to acquire database lock");
}

std::string string_or_default(const std::optional<std::string>& text, std::string_view fallback) {
  return text ? *text : std::string(fallback);
}

// Absent metadata gives nullopt, distinct from false for text without the flag. Only the two
// spellings below count, at any nesting depth; a space before the colon gives false.
std::optional<bool> metadata_has_preview_flag(std::optional<std::string> metadata) {
  if (!metadata) return std::nullopt;
  const bool flagged = metadata->find("\"preview\":true") != std::string::npos ||
                       metadata->find("\"preview\": true") != std::string::npos;
  return flagged;
}

}  // namespace mq
