#pragma once

#include "core/model/json_reader.h"
#include "desktop/commands/answer.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::desktop::commands {

using Json = model::json::Json;

// What the shell delivers as a command's arguments: one JSON value (the page always sends
// an object), or a raw byte payload, from which no argument can be read.
struct Payload {
  Json value = Json::object();
  bool raw_bytes = false;

  [[nodiscard]] static Payload json(Json value) { return Payload{std::move(value), false}; }
  [[nodiscard]] static Payload bytes() { return Payload{Json(nullptr), true}; }
};

// The largest argument text accepted. The largest real payload is a context file's text (a
// few MiB once escaped).
inline constexpr std::size_t kMaxPayloadBytes = 64u * 1024u * 1024u;

// Parses the argument text the headless runner was given, as strictly as the bridge reads
// the page's messages: nested no deeper than 128 arrays or objects, no key given twice (the
// page's own JSON writer never produces one), in time linear in the text. Too long, too deep,
// repeated or malformed text gives the reader's reason with its position.
[[nodiscard]] std::expected<Json, std::string> parse_payload(std::string_view text);

// A decoded argument, or the refusal text that ends the command:
// "invalid args `{key}` for command `{name}`: {reason}".
template <typename T>
using Decoded = std::expected<T, std::string>;

// Reads a command's arguments from its payload by key. Keys nobody asks for are ignored; an
// optional argument that is null is the same as one left out. Each reader gives the JSON
// reader's own reason for a wrong value ("invalid type: unit value, expected a string").
class Arguments {
 public:
  template <typename T>
  using Reader = model::json::ReadResult<T> (*)(const Json&);

  Arguments(std::string_view command, const Payload& payload) : command_(command), payload_(payload) {}

  [[nodiscard]] std::string_view command() const { return command_; }

  [[nodiscard]] Decoded<std::string> text(std::string_view key) const;
  [[nodiscard]] Decoded<std::optional<std::string>> optional_text(std::string_view key) const;
  [[nodiscard]] Decoded<bool> boolean(std::string_view key) const;
  [[nodiscard]] Decoded<std::optional<bool>> optional_boolean(std::string_view key) const;
  [[nodiscard]] Decoded<std::uint32_t> u32(std::string_view key) const;
  [[nodiscard]] Decoded<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
  [[nodiscard]] Decoded<std::optional<std::uint16_t>> optional_u16(std::string_view key) const;
  [[nodiscard]] Decoded<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
  [[nodiscard]] Decoded<std::vector<std::string>> text_list(std::string_view key) const;
  [[nodiscard]] Decoded<std::optional<std::vector<std::string>>> optional_text_list(std::string_view key) const;

  // An enumeration or record through its command-argument reader.
  template <typename T>
  [[nodiscard]] Decoded<T> value(std::string_view key, Reader<T> reader) const {
    auto found = find_required(key);
    if (!found) return std::unexpected(std::move(found).error());
    return checked<T>(key, reader(**found));
  }
  template <typename T>
  [[nodiscard]] Decoded<std::optional<T>> optional_value(std::string_view key, Reader<T> reader) const {
    auto found = find_optional(key);
    if (!found) return std::unexpected(std::move(found).error());
    if (*found == nullptr) return std::optional<T>();
    auto read = checked<T>(key, reader(**found));
    if (!read) return std::unexpected(std::move(read).error());
    return std::optional<T>(std::move(*read));
  }

 private:
  // The value under the key; the missing-key or bytes-payload refusal otherwise.
  [[nodiscard]] Decoded<const Json*> find_required(std::string_view key) const;
  // A missing or null value is a null pointer (a non-object payload holds no keys).
  [[nodiscard]] Decoded<const Json*> find_optional(std::string_view key) const;
  [[nodiscard]] std::string refusal(std::string_view key, std::string_view reason) const;
  [[nodiscard]] std::string bytes_refusal(std::string_view key) const;

  template <typename T>
  [[nodiscard]] Decoded<T> checked(std::string_view key, model::json::ReadResult<T> read) const {
    if (!read) return std::unexpected(refusal(key, read.error()));
    return std::move(*read);
  }

  std::string_view command_;
  const Payload& payload_;
};

// The unsigned 16-bit reader the core's JSON reader lacks ("invalid value: integer `70000`,
// expected u16").
[[nodiscard]] model::json::ReadResult<std::uint16_t> read_u16(const Json& value);

}  // namespace mq::desktop::commands

// Inside a command handler returning Answer: yields the decoded argument, or ends the
// command with its refusal.
#define MQ_ARG(expr)                                                                      \
  ({                                                                                      \
    auto mq_arg_decoded_ = (expr);                                                        \
    if (!mq_arg_decoded_) {                                                               \
      return ::mq::desktop::commands::refusal_answer(std::move(mq_arg_decoded_).error()); \
    }                                                                                     \
    std::move(mq_arg_decoded_).value();                                                   \
  })
