#pragma once

#include "core/model/json_reader.h"
#include "core/result.h"

#include <concepts>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace mq::desktop::commands {

using Json = model::json::Json;

// What one invocation answers: a result that resolves the page's call, or a rejection. A
// rejection is either the JSON object of an AppError or a plain JSON string with a refusal
// of the command layer itself (unknown name, undecodable argument).
struct Answer {
  bool ok = true;
  Json value;

  [[nodiscard]] static Answer result(Json value) { return Answer{true, std::move(value)}; }
  [[nodiscard]] static Answer rejection(Json value) { return Answer{false, std::move(value)}; }

  bool operator==(const Answer&) const = default;
};

// The error record: {"code", "message", "details" (only when set)}.
[[nodiscard]] Json app_error_to_invoke_error(const AppError& error);
[[nodiscard]] Answer error_answer(const AppError& error);
// A plain-string rejection.
[[nodiscard]] Answer refusal_answer(std::string text);
// "Command {name} not found", the name exactly as sent.
[[nodiscard]] Answer unknown_command_answer(std::string_view name);
// The answer as compact JSON text (never fails: invalid UTF-8 is replaced).
[[nodiscard]] std::string answer_text(const Answer& answer);

namespace detail {

// A writer's failure, as the plain text the call is rejected with.
using Written = std::expected<Json, std::string>;

template <typename T>
concept HasMemberWriter = requires(const T& value) {
  { value.to_json_value() } -> std::convertible_to<Json>;
};
template <typename T>
concept HasFreeWriter = requires(const T& value) {
  to_json_value(value);
};

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The record writers of the core come in three shapes: a member to_json_value, a free
// to_json_value (some of which can fail) and nlohmann's to_json. Lists and optionals are
// written element by element so that every element goes through its own writer.
template <typename T>
Written write_json(const T& value) {
  if constexpr (IsVector<T>::value) {
    Json list = Json::array();
    list.get_ref<Json::array_t&>().reserve(value.size());
    for (const auto& element : value) {
      auto written = write_json(element);
      if (!written) return written;
      list.push_back(std::move(*written));
    }
    return list;
  } else if constexpr (IsOptional<T>::value) {
    if (!value) return Json(nullptr);
    return write_json(*value);
  } else if constexpr (HasMemberWriter<T>) {
    return value.to_json_value();
  } else if constexpr (HasFreeWriter<T>) {
    auto written = to_json_value(value);
    if constexpr (std::is_same_v<decltype(written), Result<Json>>) {
      if (!written) return std::unexpected(written.error().message);
      return std::move(*written);
    } else {
      return Json(std::move(written));
    }
  } else {
    return Json(value);
  }
}

}  // namespace detail

// A plain result; a writer's failure rejects the call with the writer's text.
template <typename T>
[[nodiscard]] Answer encode(const T& value) {
  auto written = detail::write_json(value);
  if (!written) return refusal_answer(std::move(written).error());
  return Answer::result(std::move(*written));
}

template <typename T>
[[nodiscard]] Answer encode(const Result<T>& result) {
  if (!result) return error_answer(result.error());
  if constexpr (std::is_void_v<T>) {
    return Answer::result(Json(nullptr));
  } else {
    return encode(*result);
  }
}

}  // namespace mq::desktop::commands
