#include "core/model/manifest_direct_reader.h"

#include "core/checks/validation.h"
#include "core/util/unicode.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <string>

namespace mq::model {
namespace {

// The kinds in the order of ContextResourceType::Kind, as the JSON form names them.
constexpr std::array<std::string_view, 6> kFixedKinds = {"file", "rule", "prompt", "skill", "session", "conversation"};

// One pass over the text. Every reader answers false as soon as the text leaves the plain form;
// the caller then gives up, and the full reader meets the text with its own words.
class PlainReader {
 public:
  explicit PlainReader(std::string_view text) : text_(text) {}

  bool manifest(CloudManifest& out) {
    Members<10> seen;
    const bool read = object([&](std::string_view key) {
      if (key == "schemaVersion") return seen.first(0) && u32(out.schema_version);
      if (key == "projectIdentity") return seen.first(1) && string(out.project_identity);
      if (key == "projectName") return seen.first(2) && optional_string(out.project_name);
      if (key == "createdAt") return seen.first(3) && timestamp(out.created_at);
      if (key == "updatedAt") return seen.first(4) && timestamp(out.updated_at);
      if (key == "lastDeviceId") return seen.first(5) && string(out.last_device_id);
      if (key == "trackedResources") return seen.first(6) && entries(out.tracked_resources);
      if (key == "metadata") return seen.first(7) && optional_text_map(out.metadata);
      if (key == "lineage") return seen.first(8) && lineage(out.lineage);
      if (key == "generation") return seen.first(9) && optional_u64(out.generation);
      return false;
    });
    // Every required member, the optional name, metadata, lineage and generation aside.
    return read && seen.all_of({0, 1, 3, 4, 5, 6}) && at_end_after_space();
  }

 private:
  // Which members of one object were met: a repeated key is the full reader's refusal.
  template <std::size_t Count>
  struct Members {
    std::array<bool, Count> met{};
    bool first(std::size_t index) { return !std::exchange(met[index], true); }
    [[nodiscard]] bool all_of(std::initializer_list<std::size_t> indexes) const {
      for (const auto index : indexes) {
        if (!met[index]) return false;
      }
      return true;
    }
  };

  void skip_space() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++at_;
    }
  }

  bool take(char wanted) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != wanted) return false;
    ++at_;
    return true;
  }

  bool next_is(char wanted) {
    skip_space();
    return at_ < text_.size() && text_[at_] == wanted;
  }

  bool at_end_after_space() {
    skip_space();
    return at_ == text_.size();
  }

  // An object whose every member `member(key)` reads; false at the first it does not take.
  template <typename Member>
  bool object(Member&& member) {
    if (!take('{')) return false;
    if (take('}')) return true;
    for (;;) {
      std::string_view key;
      if (!raw_string(key) || !take(':') || !member(key)) return false;
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  // A string without escapes or control bytes, in valid UTF-8, as a view of the text.
  bool raw_string(std::string_view& out) {
    if (!take('"')) return false;
    const std::size_t start = at_;
    bool ascii = true;
    for (; at_ < text_.size(); ++at_) {
      const auto byte = static_cast<unsigned char>(text_[at_]);
      if (byte == '"') break;
      if (byte == '\\' || byte < 0x20) return false;
      ascii = ascii && byte < 0x80;
    }
    if (at_ >= text_.size()) return false;
    out = text_.substr(start, at_ - start);
    ++at_;
    return ascii || util::is_valid_utf8(out);
  }

  bool string(std::string& out) {
    std::string_view view;
    if (!raw_string(view)) return false;
    out.assign(view);
    return true;
  }

  bool null() {
    skip_space();
    if (text_.substr(at_, 4) != "null") return false;
    at_ += 4;
    return true;
  }

  bool optional_string(std::optional<std::string>& out) {
    if (null()) {
      out.reset();
      return true;
    }
    return string(out.emplace());
  }

  // A whole number without sign, fraction, exponent or leading zero, within 64 bits.
  bool u64(std::uint64_t& out) {
    skip_space();
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    const std::string_view digits = text_.substr(start, at_ - start);
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return false;
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
    return std::from_chars(digits.data(), digits.data() + digits.size(), out).ec == std::errc();
  }

  bool optional_u64(std::optional<std::uint64_t>& out) {
    if (null()) {
      out.reset();
      return true;
    }
    return u64(out.emplace());
  }

  bool u32(std::uint32_t& out) {
    std::uint64_t value = 0;
    if (!u64(value) || value > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
  }

  // The entries of one push share their time, so a text met just before is not parsed again.
  bool timestamp(util::Timestamp& out) {
    std::string_view text;
    if (!raw_string(text)) return false;
    if (!last_time_text_.empty() && text == last_time_text_) {
      out = last_time_;
      return true;
    }
    auto parsed = util::parse_rfc3339(text);
    if (!parsed) return false;
    out = *parsed;
    last_time_text_ = text;
    last_time_ = out;
    return true;
  }

  // A kind's word, or {"custom": text}.
  bool resource_type(ContextResourceType& out) {
    if (next_is('{')) {
      bool custom = false;
      const bool read = object([&](std::string_view key) {
        if (key != "custom" || std::exchange(custom, true)) return false;
        std::string text;
        if (!string(text)) return false;
        out = ContextResourceType::custom(std::move(text));
        return true;
      });
      return read && custom;
    }
    std::string_view word;
    if (!raw_string(word)) return false;
    for (std::size_t index = 0; index < kFixedKinds.size(); ++index) {
      if (kFixedKinds[index] == word) {
        out = ContextResourceType::of(static_cast<ContextResourceType::Kind>(index));
        return true;
      }
    }
    return false;
  }

  // Only an absent (null) entry metadata: any other value is kept as JSON by the full reader.
  bool no_metadata(std::optional<json::Json>& out) {
    out.reset();
    return null();
  }

  // Only a mark of true: any other value reads as no mark in the full reader.
  bool mark(bool& out) {
    skip_space();
    if (text_.substr(at_, 4) != "true") return false;
    at_ += 4;
    out = true;
    return true;
  }

  bool entry(ManifestResource& out) {
    Members<8> seen;
    const bool read = object([&](std::string_view key) {
      if (key == "relativePath") return seen.first(0) && string(out.relative_path);
      if (key == "resourceType") return seen.first(1) && resource_type(out.resource_type);
      if (key == "hash") return seen.first(2) && string(out.hash);
      if (key == "sizeBytes") return seen.first(3) && u64(out.size_bytes);
      if (key == "modifiedAt") return seen.first(4) && timestamp(out.modified_at);
      if (key == "metadata") return seen.first(5) && no_metadata(out.metadata);
      if (key == "basedOn") return seen.first(6) && optional_manifest_id(out.based_on);
      if (key == "missingFromStore") return seen.first(7) && mark(out.missing_from_store);
      return false;
    });
    // An entry a device cannot use is kept aside by the full reader.
    return read && seen.all_of({0, 1, 2, 3, 4}) && usable_path(out.relative_path) &&
           checks::validate_sha256_hash(out.hash);
  }

  // The usual path is plain, and needs no normalised copy to be told usable.
  static bool usable_path(std::string_view path) {
    return checks::is_plain_relative_path(path) || checks::validate_relative_path(path).has_value();
  }

  bool entries(std::vector<ManifestResource>& out) {
    if (!take('[')) return false;
    // About the text one entry takes, so the list is allocated once. Room set aside past the
    // entries' count is never touched, so the kernel never backs it; counting the entries first
    // would cost a second look at the whole text.
    out.reserve((text_.size() - at_) / kEntryTextBytes + 1);
    if (take(']')) return true;
    for (;;) {
      if (!entry(out.emplace_back())) return false;
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }

  // Only a manifest id (or null): any other value reads as absent in the full reader.
  bool optional_manifest_id(std::optional<std::string>& out) {
    if (null()) {
      out.reset();
      return true;
    }
    std::string_view id;
    if (!raw_string(id) || !is_manifest_id(id)) return false;
    out.emplace(id);
    return true;
  }

  // Only a list of manifest ids within the length the full reader keeps whole.
  bool lineage(std::vector<std::string>& out) {
    if (!take('[')) return false;
    if (take(']')) return true;
    for (;;) {
      std::string_view id;
      if (out.size() == kLineageLength || !raw_string(id) || !is_manifest_id(id)) return false;
      out.emplace_back(id);
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }

  bool optional_text_map(std::optional<std::map<std::string, std::string>>& out) {
    if (null()) {
      out.reset();
      return true;
    }
    auto& map = out.emplace();
    return object([&](std::string_view key) {
      std::string value;
      if (!string(value)) return false;
      return map.emplace(key, std::move(value)).second;
    });
  }

  static constexpr std::size_t kEntryTextBytes = 280;

  std::string_view text_;
  std::size_t at_ = 0;
  std::string_view last_time_text_;
  util::Timestamp last_time_{};
};

}  // namespace

std::optional<CloudManifest> read_plain_manifest(std::string_view text) {
  CloudManifest manifest;
  if (!PlainReader(text).manifest(manifest)) return std::nullopt;
  return manifest;
}

}  // namespace mq::model
