/*
 * Turns typed key combinations into one canonical text and applies the rules for binding them to
 * actions. The text is cut at its separators, each piece is lower-cased and looked up first as a
 * modifier and then as the key, and the result is rebuilt from flags and one key name. Row
 * creation, row validation and the conflict search share that parser, so different spellings of
 * one shortcut end up as the same text. No state is kept between calls, and a refusal comes back
 * as a failed result.
 */
#include "core/domain/shortcut.h"

#include <fmt/format.h>

#include <array>

#include "core/checks/validation.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

namespace mq::domain {
namespace {

using model::ShortcutScope;

// The values index kModifierNames and the flags in parse_key_combination, and their order is the
// order of the output. kModifierCount has to stay last because it sizes both arrays.
enum Modifier : size_t { kCommandOrControl, kAlt, kShift, kSuper, kModifierCount };

// Each name, lower-cased, is also a word in kModifierWords; without that, a stored normal form
// would not parse again.
constexpr std::array<std::string_view, kModifierCount> kModifierNames{"CommandOrControl", "Alt", "Shift", "Super"};

struct Word {
  std::string_view word;
  size_t modifier;
};

// Words are in lower case because modifier_of compares them exactly with an already lowered piece.
// The size is written out, so a new row needs a larger count.
constexpr std::array<Word, 16> kModifierWords{{
    {"cmd", kCommandOrControl},
    {"ctrl", kCommandOrControl},
    {"control", kCommandOrControl},
    {"command", kCommandOrControl},
    {"cmdorctrl", kCommandOrControl},
    {"cmdorcontrol", kCommandOrControl},
    {"commandorctrl", kCommandOrControl},
    {"commandorcontrol", kCommandOrControl},
    {"alt", kAlt},
    {"opt", kAlt},
    {"option", kAlt},
    {"shift", kShift},
    {"super", kSuper},
    {"win", kSuper},
    {"meta", kSuper},
    {"windows", kSuper},
}};

struct KeyName {
  std::string_view word;
  std::string_view name;
};

// The lower-case form of each output name is listed as a word too, which keeps parsing stable:
// without "arrowup", a stored "ArrowUp" would come back from key_name as "Arrowup".
constexpr std::array<KeyName, 18> kNamedKeys{{
    {"up", "ArrowUp"},
    {"arrowup", "ArrowUp"},
    {"down", "ArrowDown"},
    {"arrowdown", "ArrowDown"},
    {"left", "ArrowLeft"},
    {"arrowleft", "ArrowLeft"},
    {"right", "ArrowRight"},
    {"arrowright", "ArrowRight"},
    {"esc", "Escape"},
    {"escape", "Escape"},
    {"tab", "Tab"},
    {"del", "Delete"},
    {"delete", "Delete"},
    {"space", "Space"},
    {"spacebar", "Space"},
    {"enter", "Enter"},
    {"return", "Enter"},
    {"backspace", "Backspace"},
}};

// An empty result is no error: it tells the parser to treat the piece as the key.
std::optional<size_t> modifier_of(std::string_view lowered) {
  for (const auto& word : kModifierWords) {
    if (word.word == lowered) return word.modifier;
  }
  return std::nullopt;
}

// The minimum length of two leaves a lone "f" to be an ordinary letter key; "f5" passes, "fn" does
// not.
bool is_function_key(std::string_view lowered) {
  if (lowered.size() < 2 || lowered.front() != 'f') return false;
  return lowered.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

// Length in bytes of the UTF-8 sequence that starts the text.
size_t first_char_length(std::string_view text) {
  // Reads the first byte, so the text must not be empty; split_pieces guarantees that by dropping
  // empty pieces.
  const auto lead = static_cast<unsigned char>(text.front());
  size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  // A cut-off sequence may promise more bytes than there are. Without the limit, the
  // lowered.substr(first) in key_name would throw for a start past the end.
  return std::min(length, text.size());
}

// Tries the named keys first, then function keys, then single ASCII characters. Any other word
// keeps its text with only the first character raised, so "pageup" becomes "Pageup".
std::string key_name(const std::string& lowered) {
  for (const auto& key : kNamedKeys) {
    if (key.word == lowered) return std::string(key.name);
  }
  if (is_function_key(lowered)) return util::to_upper_full(lowered);
  if (lowered.size() == 1 && static_cast<unsigned char>(lowered[0]) < 0x80) {
    const char c = lowered[0];
    return std::string(1, c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  // Cuts after a whole UTF-8 character, not a byte, so that a key such as "é" reaches the
  // upper-casing intact.
  const size_t first = first_char_length(lowered);
  return util::to_upper_full(std::string_view(lowered).substr(0, first)) + lowered.substr(first);
}

// The pieces between "+" and "-" separators, each trimmed, empty ones dropped.
std::vector<std::string> split_pieces(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // When no separator is left, end is the text's size and start moves one past it, which ends the
  // loop. Since both separators are always cut, neither can be a key: "ctrl++" leaves only "ctrl".
  while (start <= text.size()) {
    const size_t end = std::min(text.find_first_of("+-", start), text.size());
    std::string piece = util::trim_white_space(text.substr(start, end - start));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    start = end + 1;
  }
  return pieces;
}

// Bytes outside A to Z must match exactly. The size check also keeps the index within b.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Shared by create and validate, so a row cannot pass one and fail the other on this rule. App
// scope is accepted for any action.
VoidResult check_destructive_scope(std::string_view action_id, ShortcutScope scope) {
  if (scope == ShortcutScope::Global && is_destructive_action(action_id)) {
    return fail(ErrorCode::SecurityViolation, "Destructive project file deletion cannot be bound to a global shortcut");
  }
  return {};
}

ShortcutActionDefinition action(std::string_view id, std::string_view name, std::string_view description,
                                std::optional<std::string> default_key, std::vector<ShortcutScope> scopes,
                                ShortcutScope default_scope) {
  return {std::string(id),        std::string(name), std::string(description),
          std::move(default_key), std::move(scopes), default_scope};
}

}  // namespace

// The default keys are not parsed here, so they must be typed in normal form. They also have to
// differ from one another, because find_shortcut_conflict does not look at scopes, and each
// default scope must be among the supported ones.
std::vector<ShortcutActionDefinition> default_shortcut_actions() {
  const std::vector<ShortcutScope> both{ShortcutScope::App, ShortcutScope::Global};
  const std::vector<ShortcutScope> app_only{ShortcutScope::App};
  const std::vector<ShortcutScope> global_only{ShortcutScope::Global};
  return {
      action("sync.now", "Sync Now", "Triggers immediate 3-way sync for active project", "CommandOrControl+Shift+S",
             both, ShortcutScope::Global),
      action("sync.push", "Sync to Remote", "Forces evaluation of Sync to Remote", "CommandOrControl+Shift+U", both,
             ShortcutScope::Global),
      action("sync.pull", "Sync from Remote", "Forces evaluation of Sync from Remote", "CommandOrControl+Shift+D", both,
             ShortcutScope::Global),
      action("app.open_explorer", "Open Context Explorer", "Brings Marrowquill window to foreground",
             "CommandOrControl+Shift+A", global_only, ShortcutScope::Global),
      action("sync.toggle_pause", "Toggle Sync Pause", "Pauses or resumes scheduled synchronization", std::nullopt,
             both, ShortcutScope::App),
      action("file.save", "Save Active Context File", "Saves active file with atomic write", "CommandOrControl+S",
             app_only, ShortcutScope::App),
      action("file.copy_full", "Copy Context File", "Copies entire active context file to clipboard",
             "CommandOrControl+Shift+C", app_only, ShortcutScope::App),
  };
}

Result<std::string> parse_key_combination(std::string_view text) {
  const std::string_view trimmed = util::trim_white_space_view(text);
  if (trimmed.empty()) return fail(AppError::validation("Key combination cannot be empty"));
  const std::vector<std::string> pieces = split_pieces(trimmed);
  // Reached by text made only of separators, such as "+ -", which is not blank but yields no
  // pieces.
  if (pieces.empty()) return fail(AppError::validation("Invalid key combination format"));

  // Flags make order and repetition irrelevant: "opt-cmd-ctrl-del" sets two flags and gives
  // "CommandOrControl+Alt+Delete".
  std::array<bool, kModifierCount> modifiers{};
  std::optional<std::string> key;
  for (const auto& piece : pieces) {
    const std::string lowered = util::to_lower_full(piece);
    if (const auto modifier = modifier_of(lowered)) {
      modifiers[*modifier] = true;
      continue;
    }
    // Even the same key twice is refused. The message shows the first key in normal form and the
    // second lowered, so "a+b" reports 'A' and 'b'.
    if (key) {
      return fail(
          AppError::validation(fmt::format("Multiple primary keys found in shortcut: '{}' and '{}'", *key, lowered)));
    }
    key = key_name(lowered);
  }
  if (!key) return fail(AppError::validation("Key combination must include at least one non-modifier key"));

  std::string normal;
  for (size_t i = 0; i < kModifierCount; ++i) {
    if (!modifiers[i]) continue;
    normal += kModifierNames[i];
    normal += '+';
  }
  return normal + *key;
}

bool is_destructive_action(std::string_view action_id) {
  const std::string id = util::to_lower_full(util::trim_white_space_view(action_id));
  // The first id must match as a whole, while the second phrase counts anywhere in the id, so a
  // prefix or suffix does not hide it.
  return id == "project.delete" || id.find("delete_from_project") != std::string::npos;
}

Result<ShortcutScope> parse_shortcut_scope(std::string_view text) {
  const std::string word = util::to_lower_full(util::trim_white_space_view(text));
  if (word == "app") return ShortcutScope::App;
  if (word == "global") return ShortcutScope::Global;
  return fail(AppError::validation(fmt::format("Invalid shortcut scope: '{}'", word)));
}

Result<ShortcutSettingRow> ShortcutSettingRow::create(std::string_view action_id, std::string_view key_combination,
                                                      ShortcutScope scope) {
  std::string action = util::trim_white_space(action_id);
  const std::string_view key = util::trim_white_space_view(key_combination);
  if (action.empty()) return fail(AppError::validation("Action ID cannot be empty"));
  MQ_TRY_VOID(check_destructive_scope(action, scope));
  std::string normal;
  // An empty key skips the parser, which would refuse it, and is stored as a cleared binding.
  if (!key.empty()) normal = MQ_TRY(parse_key_combination(key));

  ShortcutSettingRow row;
  row.id = util::new_uuid_v4();
  row.action_id = std::move(action);
  row.key_combination = std::move(normal);
  row.scope = scope;
  row.is_enabled = true;
  row.created_at = util::now_utc();
  // Copied rather than read from the clock again, so a new row has two equal times.
  row.updated_at = row.created_at;
  return row;
}

VoidResult ShortcutSettingRow::validate() const {
  MQ_TRY_VOID(checks::validate_uuid(id, checks::id_label::kShortcutSetting));
  if (util::is_blank(action_id)) return fail(AppError::validation("Action ID cannot be empty"));
  MQ_TRY_VOID(check_destructive_scope(action_id, scope));
  // Only checks that the combination parses; the normal form is discarded, so "ctrl+s" passes as
  // it stands. Code that compares stored rows must parse them itself.
  if (!util::is_blank(key_combination)) MQ_TRY_VOID(parse_key_combination(key_combination));
  return {};
}

VoidResult find_shortcut_conflict(std::span<const ShortcutSettingRow> rows, std::string_view action_id,
                                  std::string_view key_combination, bool is_enabled) {
  // A disabled or cleared binding takes no key, so it is accepted before any parsing.
  if (!is_enabled || util::is_blank(key_combination)) return {};
  const std::string requested = MQ_TRY(parse_key_combination(key_combination));
  for (const auto& row : rows) {
    // Skipping the action's own row lets it be saved again with the same key. The ids are compared
    // exactly, without trimming or folding case.
    if (row.action_id == action_id || !row.is_enabled || util::is_blank(row.key_combination)) continue;
    const auto stored = parse_key_combination(row.key_combination);
    if (!stored || !equal_ignoring_ascii_case(*stored, requested)) continue;
    return fail(AppError::conflict(
        fmt::format("Key combination '{}' is already assigned to action '{}'", requested, row.action_id)));
  }
  return {};
}

}  // namespace mq::domain
