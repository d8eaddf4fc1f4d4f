#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/model/json_reader.h"

namespace mq::testing {

// A record reader seen only by its outcome: the reading error, or "" when the text read.
using ReadOutcome = std::function<std::string(std::string_view)>;

template <typename T>
ReadOutcome read_outcome(model::json::ReadResult<T> (*read)(std::string_view)) {
  return [read](std::string_view text) {
    const auto result = read(text);
    return result ? std::string() : result.error();
  };
}

}  // namespace mq::testing
