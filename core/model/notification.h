#pragma once

#include "core/util/time_format.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mq::model {

// What a notice is about, and how serious it is; only the sync-conflict notice is raised.
inline constexpr std::uint8_t kNotificationKindSyncConflict = 0;
inline constexpr std::uint8_t kNotificationSeveritySyncConflict = 2;

// A notice for the user. Plain owned data. Its body has passed `sanitize_error_text`, so an
// access token caught in a message never reaches the user; the title is kept as given.
struct Notification {
  std::string id;
  std::string title;
  std::string body;
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
  util::Timestamp created_at;
  std::uint8_t kind = 0;
  std::uint8_t severity = 0;

  // A fresh random id and the current time; the body is redacted.
  [[nodiscard]] static Notification create(std::uint8_t kind, std::string title, std::string_view body,
                                           std::optional<std::string> project_id,
                                           std::optional<std::string> project_name, std::uint8_t severity);

  // "Sync Conflict: {project name}", naming the first conflicting file and how many others.
  [[nodiscard]] static Notification sync_conflict(std::string project_id, std::string project_name,
                                                  std::string_view first_conflict_path, std::uint64_t conflict_count);
};

// Masks access-token shapes (GitHub personal and OAuth tokens, bearer credentials) with
// "[REDACTED]". Text without any token marker comes back unchanged.
[[nodiscard]] std::string sanitize_error_text(std::string_view text);

}  // namespace mq::model
