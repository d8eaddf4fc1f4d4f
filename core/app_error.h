#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace mq {

// Position matters only inside the process; the wire form is what leaves it.
enum class ErrorCode {
  DatabaseError,
  MigrationError,
  IoError,
  SecurityViolation,
  ConfigError,
  ValidationError,
  ProviderError,
  NotFound,
  ConflictError,
  SerializationError,
  InternalError,
  UnsupportedFormat,
  StaleRemoteError,
};

inline constexpr int kErrorCodeCount = 13;

// "DATABASE_ERROR", "NOT_FOUND", ...: the only form written into JSON.
[[nodiscard]] std::string_view error_code_wire_name(ErrorCode code);
// "DatabaseError", "NotFound", ...: the form used in log lines and scan warnings.
[[nodiscard]] std::string_view error_code_value_name(ErrorCode code);
[[nodiscard]] std::optional<ErrorCode> error_code_from_wire_name(std::string_view wire);

// The one error value of the core. Plain owned data: copyable, movable, thread-safe to send.
struct AppError {
  ErrorCode code = ErrorCode::InternalError;
  std::string message;
  std::optional<std::string> details;
  // A request went out and no whole answer came back (it timed out, the connection was cut, the
  // answer stopped halfway): a write may have been carried out all the same, or may still be.
  // Set where the HTTP layer meets such an answer, and kept by a store's client only for the
  // requests that write (a read's changed nothing); it stays inside the process, out of the
  // JSON form.
  bool answer_lost = false;

  AppError() = default;
  AppError(ErrorCode code, std::string message, std::optional<std::string> details = std::nullopt)
      : code(code), message(std::move(message)), details(std::move(details)) {}

  [[nodiscard]] static AppError validation(std::string message);
  [[nodiscard]] static AppError conflict(std::string message);
  [[nodiscard]] static AppError not_found(std::string message);
  [[nodiscard]] static AppError internal(std::string message);
  [[nodiscard]] static AppError from_database_error(std::string database_error_text);
  [[nodiscard]] static AppError from_json_error(std::string json_error_text);
  [[nodiscard]] static AppError from_io_error(const std::error_code& error);
  [[nodiscard]] static AppError from_io_error_text(std::string io_error_text);

  // {"code": wire form, "message": ..., "details": ...}; "details" left out when absent.
  [[nodiscard]] nlohmann::ordered_json to_json_value() const;
  // "[ValidationError] message" or "[IoError] message (details: text)".
  [[nodiscard]] std::string to_text() const;
  // "AppError { code: IoError, message: \"...\", details: Some(\"...\") }" for start-up reports.
  [[nodiscard]] std::string to_debug_text() const;

  bool operator==(const AppError&) const = default;
};

// The bare system text as the message, no details (used by the change watcher).
[[nodiscard]] AppError io_error_to_app_error(const std::error_code& error);
// INTERNAL_ERROR "Failed to acquire database lock", no details.
[[nodiscard]] AppError database_lock_error();

// The text when present (also when empty), else a copy of the fallback.
[[nodiscard]] std::string string_or_default(const std::optional<std::string>& text, std::string_view fallback);
// Searches the text (never parses it) for "\"preview\":true" or "\"preview\": true".
[[nodiscard]] std::optional<bool> metadata_has_preview_flag(std::optional<std::string> metadata);

}  // namespace mq
