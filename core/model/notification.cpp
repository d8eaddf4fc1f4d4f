#include "core/model/notification.h"

#include "core/util/unicode.h"
#include "core/util/uuid.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>

namespace mq::model {
namespace {

constexpr std::string_view kRedacted = "[REDACTED]";

// Cheap substring markers checked first (on a lower-cased copy): only text holding one of
// them pays for the pattern matches. "token=" and the Dropbox short-lived prefix "sl." have
// no replacement rule of their own.
constexpr std::array<std::string_view, 5> kTokenMarkers{"bearer ", "token=", "ghp_", "gho_", "sl."};

bool has_token_marker(std::string_view text) {
  const std::string lowered = util::to_lower_full(text);
  for (const std::string_view marker : kTokenMarkers) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

// Applied after the bearer phrases, in this order, each to the output of the one before.
const std::array<const RE2*, 2>& token_patterns() {
  static const RE2 personal_token("ghp_[A-Za-z0-9_]{10,}");
  static const RE2 oauth_token("gho_[A-Za-z0-9_]{10,}");
  static const std::array<const RE2*, 2> patterns{&personal_token, &oauth_token};
  return patterns;
}

// "bearer" and a blank: the phrase a credential follows.
bool phrase_word_at(std::string_view text, size_t at) {
  constexpr std::string_view kWord = "bearer";
  if (at + kWord.size() >= text.size() || text[at + kWord.size()] != ' ') return false;
  return util::to_lower_full(text.substr(at, kWord.size())) == kWord;
}

// Masks "bearer {credential}" as a whole. The phrases go first: a token shape's alphabet holds
// the letters of "bearer" and would swallow the phrase's word. A credential that ends in the
// word of another phrase ends before it (what came before it is masked all the same), so that
// phrase's own credential is masked too.
void mask_bearer_phrases(std::string& text) {
  static const RE2 bearer_credential("(?i:bearer) ([A-Za-z0-9._-]{10,})");
  std::string masked;
  size_t copied = 0;
  size_t from = 0;
  re2::StringPiece groups[2];
  while (from < text.size() &&
         bearer_credential.Match(re2::StringPiece(text), from, text.size(), RE2::UNANCHORED, groups, 2)) {
    const auto start = static_cast<size_t>(groups[0].data() - text.data());
    const auto credential = static_cast<size_t>(groups[1].data() - text.data());
    size_t end = start + groups[0].size();
    if (end - credential > 6 && phrase_word_at(text, end - 6)) end -= 6;
    masked.append(text, copied, start - copied);
    masked.append(kRedacted);
    copied = from = end;
  }
  if (copied == 0) return;
  masked.append(text, copied, std::string::npos);
  text = std::move(masked);
}

}  // namespace

std::string sanitize_error_text(std::string_view text) {
  std::string result(text);
  if (!has_token_marker(text)) return result;
  mask_bearer_phrases(result);
  for (const RE2* pattern : token_patterns()) RE2::GlobalReplace(&result, *pattern, kRedacted);
  return result;
}

Notification Notification::create(std::uint8_t kind, std::string title, std::string_view body,
                                  std::optional<std::string> project_id, std::optional<std::string> project_name,
                                  std::uint8_t severity) {
  Notification notification;
  notification.body = sanitize_error_text(body);
  notification.id = util::new_uuid_v4();
  notification.created_at = util::now_utc();
  notification.title = std::move(title);
  notification.project_id = std::move(project_id);
  notification.project_name = std::move(project_name);
  notification.kind = kind;
  notification.severity = severity;
  return notification;
}

Notification Notification::sync_conflict(std::string project_id, std::string project_name,
                                         std::string_view first_conflict_path, std::uint64_t conflict_count) {
  std::string body = conflict_count < 2
                         ? fmt::format("Conflict detected in '{}'. Manual resolution required.", first_conflict_path)
                         : fmt::format("Conflict detected in '{}' and {} other file(s). Manual resolution required.",
                                       first_conflict_path, conflict_count - 1);
  std::string title = fmt::format("Sync Conflict: {}", project_name);
  return create(kNotificationKindSyncConflict, std::move(title), body, std::move(project_id), std::move(project_name),
                kNotificationSeveritySyncConflict);
}

}  // namespace mq::model
