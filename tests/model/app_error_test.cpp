/*
 * Pins down the texts that errors turn into: wire names, JSON, display and debug forms, and the
 * fixed messages of the conversions from I/O, JSON and database errors. It also covers small
 * helpers that return optional or Result values, among them the macro that passes an error up to
 * the caller. The expected texts are written out in full, so a change of wording or member order
 * shows up here.
 */
#include "core/app_error.h"
#include "core/result.h"
#include "support/result_assertions.h"

#include <gtest/gtest.h>

namespace mq::model {
namespace {

// Each row is checked in both directions for the wire name, but the value name is checked only
// from code to text.
TEST(ErrorCodeTest, EveryCodeHasItsWireAndValueName) {
  struct Row {
    ErrorCode code;
    const char* wire;
    const char* value;
  };
  const Row rows[] = {
      {ErrorCode::DatabaseError, "DATABASE_ERROR", "DatabaseError"},
      {ErrorCode::MigrationError, "MIGRATION_ERROR", "MigrationError"},
      {ErrorCode::IoError, "IO_ERROR", "IoError"},
      {ErrorCode::SecurityViolation, "SECURITY_VIOLATION", "SecurityViolation"},
      {ErrorCode::ConfigError, "CONFIG_ERROR", "ConfigError"},
      {ErrorCode::ValidationError, "VALIDATION_ERROR", "ValidationError"},
      {ErrorCode::ProviderError, "PROVIDER_ERROR", "ProviderError"},
      {ErrorCode::NotFound, "NOT_FOUND", "NotFound"},
      {ErrorCode::ConflictError, "CONFLICT_ERROR", "ConflictError"},
      {ErrorCode::SerializationError, "SERIALIZATION_ERROR", "SerializationError"},
      {ErrorCode::InternalError, "INTERNAL_ERROR", "InternalError"},
      {ErrorCode::UnsupportedFormat, "UNSUPPORTED_FORMAT", "UnsupportedFormat"},
      {ErrorCode::StaleRemoteError, "STALE_REMOTE_ERROR", "StaleRemoteError"},
  };
  // Ties the table to the enum's count, so a code added without a row fails here instead of going
  // unchecked.
  ASSERT_EQ(std::size(rows), static_cast<size_t>(kErrorCodeCount));
  for (const auto& row : rows) {
    EXPECT_EQ(error_code_wire_name(row.code), row.wire);
    EXPECT_EQ(error_code_value_name(row.code), row.value);
    EXPECT_EQ(error_code_from_wire_name(row.wire), row.code);
  }
  // A value name is not accepted in place of a wire name; unknown text gives no code.
  EXPECT_EQ(error_code_from_wire_name("NotFound"), std::nullopt);
}

TEST(AppErrorTest, JsonLeavesDetailsOutWhenAbsent) {
  const auto without = AppError::validation("Project ID cannot be empty").to_json_value();
  // Absent details leave the member out altogether; it is not written as null.
  EXPECT_EQ(without.dump(), R"({"code":"VALIDATION_ERROR","message":"Project ID cannot be empty"})");

  const auto with = AppError::from_database_error("no such table: x").to_json_value();
  EXPECT_EQ(with.dump(),
            R"({"code":"DATABASE_ERROR","message":"SQLite operation failed","details":"no such table: x"})");
}

TEST(AppErrorTest, TextForms) {
  EXPECT_EQ(AppError::validation("bad").to_text(), "[ValidationError] bad");
  EXPECT_EQ(AppError::from_io_error_text("disk full").to_text(),
            "[IoError] Filesystem I/O operation failed (details: disk full)");
  EXPECT_EQ(AppError(ErrorCode::NotFound, "gone").to_debug_text(),
            R"(AppError { code: NotFound, message: "gone", details: None })");
  EXPECT_EQ(
      AppError::from_json_error("eof").to_debug_text(),
      R"(AppError { code: SerializationError, message: "JSON serialization / deserialization failed", details: Some("eof") })");
}

TEST(AppErrorTest, ConversionsCarryTheirFixedMessages) {
  // The expected text is taken from the error code itself, because its wording differs between
  // platforms. Here it goes into the details, under a fixed message.
  const auto io = AppError::from_io_error(std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(io.code, ErrorCode::IoError);
  EXPECT_EQ(io.message, "Filesystem I/O operation failed");
  EXPECT_EQ(io.details, std::make_error_code(std::errc::permission_denied).message());

  // The other conversion has no fixed message: the system's text becomes the message and the
  // details stay absent.
  const auto bare = io_error_to_app_error(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(bare.message, std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_EQ(bare.details, std::nullopt);

  EXPECT_EQ(database_lock_error(), AppError(ErrorCode::InternalError, "Failed to acquire database lock"));
  EXPECT_EQ(AppError::conflict("busy").code, ErrorCode::ConflictError);
}

TEST(ResultHelpersTest, StringOrDefaultKeepsAPresentEmptyText) {
  // Only an absent value takes the fallback. An empty string is a value and comes back empty.
  EXPECT_EQ(string_or_default(std::string(), "fallback"), "");
  EXPECT_EQ(string_or_default(std::nullopt, "fallback"), "fallback");
  EXPECT_EQ(string_or_default(std::string("text"), "fallback"), "text");
}

// The flag is found by its spelling, directly after the colon or after one blank. Other spacing
// that is equally valid JSON gives false, while absent metadata gives no answer at all, so there
// are three outcomes.
TEST(ResultHelpersTest, PreviewFlagIsSearchedNotParsed) {
  struct Row {
    const char* name;
    std::optional<std::string> metadata;
    std::optional<bool> expected;
  };
  const Row rows[] = {
      {"absent metadata", std::nullopt, std::nullopt},
      {"compact true", R"({"preview":true})", true},
      {"one blank after colon", R"({"preview": true})", true},
      {"after other members", R"({"a":1,"b":"x","preview":true})", true},
      {"false member", R"({"preview":false})", false},
      {"blank before colon", R"({"preview" :true})", false},
      {"two blanks after colon", R"({"preview":  true})", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(metadata_has_preview_flag(row.metadata), row.expected) << row.name;
  }
}

Result<int> half(int value) {
  if (value % 2 != 0) return fail(AppError::validation("odd"));
  return value / 2;
}

Result<int> quarter(int value) {
  // On an error MQ_TRY returns it from quarter() at once, so the second halving runs only with a
  // good value.
  const int halved = MQ_TRY(half(value));
  return MQ_TRY(half(halved));
}

TEST(ResultMacroTest, TryPropagatesTheFirstError) {
  // 8 becomes 4 and then 2. 6 becomes 3, which is odd, so that error comes from the second call of
  // half().
  EXPECT_EQ(ASSERT_OK(quarter(8)), 2);
  EXPECT_ERROR(quarter(6), ErrorCode::ValidationError, "odd");
}

}  // namespace
}  // namespace mq::model
