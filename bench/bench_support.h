#pragma once

#include "core/model/result.h"

#include <stdexcept>
#include <utility>

namespace mq::bench {

// Set-up steps of a benchmark must succeed; a failure ends the program with the error.
template <typename T>
T must(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().to_debug_text());
  return *std::move(result);
}
inline void must(VoidResult result) {
  if (!result) throw std::runtime_error(result.error().to_debug_text());
}

}  // namespace mq::bench
