#pragma once

#include "core/model/json_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace mq::model {

// When a project is synchronised. JSON: {"type":"manual"}, {"type":"interval","seconds":N},
// {"type":"immediate"}.
struct SyncPolicy {
  struct Manual {
    bool operator==(const Manual&) const = default;
  };
  struct Interval {
    uint64_t seconds = 0;
    bool operator==(const Interval&) const = default;
  };
  struct Immediate {
    bool operator==(const Immediate&) const = default;
  };

  std::variant<Manual, Interval, Immediate> value;

  [[nodiscard]] static SyncPolicy manual() { return {Manual{}}; }
  [[nodiscard]] static SyncPolicy interval(uint64_t seconds) { return {Interval{seconds}}; }
  [[nodiscard]] static SyncPolicy immediate() { return {Immediate{}}; }

  [[nodiscard]] bool is_manual() const { return std::holds_alternative<Manual>(value); }
  [[nodiscard]] bool is_immediate() const { return std::holds_alternative<Immediate>(value); }
  // The seconds between runs for an interval policy, else absent.
  [[nodiscard]] std::optional<uint64_t> interval_seconds() const;

  // "Manual", "Interval { seconds: 300 }", "Immediate": what project summaries show.
  [[nodiscard]] std::string summary_text() const;

  [[nodiscard]] json::Json to_json_value() const;

  // Stored text: errors end with " at line L column C".
  [[nodiscard]] static json::ReadResult<SyncPolicy> from_json(std::string_view text);
  // An already parsed command argument: errors carry no position.
  [[nodiscard]] static json::ReadResult<SyncPolicy> from_command_arg(const json::Json& value);
  // The reader behind both, for records that nest a policy.
  [[nodiscard]] static json::ReadResult<SyncPolicy> read(const json::Json& value, const json::Location& where);

  bool operator==(const SyncPolicy&) const = default;
};

}  // namespace mq::model
