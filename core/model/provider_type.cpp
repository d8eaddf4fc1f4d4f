/*
 * Converts provider types to words and back. The written form and the command argument share one
 * name table indexed by the enum value, while stored text is matched against a separate, wider
 * table of spellings.
 */
#include "core/model/provider_type.h"

#include <fmt/format.h>

#include <array>

#include "core/util/unicode.h"

namespace mq::model {
namespace {

// The position of each word is the numeric value of its ProviderType, so both lists must change
// together: Dropbox is 3 and picks the fourth word.
const std::vector<std::string_view>& json_names() {
  static const std::vector<std::string_view> names{"github", "google_drive", "icloud_drive", "dropbox"};
  return names;
}

struct Spelling {
  std::string_view word;
  ProviderType type;
};

// Words here must be lower case, because the text is lower-cased before it is compared.
constexpr std::array<Spelling, 9> kStoredSpellings{{
    {"github", ProviderType::GitHub},
    {"git_hub", ProviderType::GitHub},
    {"google_drive", ProviderType::GoogleDrive},
    {"googledrive", ProviderType::GoogleDrive},
    {"gdrive", ProviderType::GoogleDrive},
    {"icloud_drive", ProviderType::ICloudDrive},
    {"iclouddrive", ProviderType::ICloudDrive},
    {"icloud", ProviderType::ICloudDrive},
    {"dropbox", ProviderType::Dropbox},
}};

}  // namespace

std::string_view to_string(ProviderType type) {
  return json_names().at(static_cast<size_t>(type));
}

json::Json to_json_value(ProviderType type) {
  return json::Json(std::string(to_string(type)));
}

json::ReadResult<ProviderType> provider_type_from_command_arg(const json::Json& value) {
  return json::read_unit_enum<ProviderType>(value, json_names());
}

// " GDrive " becomes "gdrive" and gives GoogleDrive. The error quotes the trimmed, lower-cased
// word, not the original text.
Result<ProviderType> parse_provider_type(std::string_view text) {
  const std::string word = util::to_lower_full(util::trim_white_space_view(text));
  for (const auto& spelling : kStoredSpellings) {
    if (spelling.word == word) return spelling.type;
  }
  return fail(AppError::validation(fmt::format("Unsupported storage provider type: '{}'", word)));
}

}  // namespace mq::model
