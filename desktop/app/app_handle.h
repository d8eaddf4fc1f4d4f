#pragma once

#include "core/model/json_reader.h"

#include <string_view>

namespace mq::desktop {

namespace json = model::json;

// What the background parts of the desktop need of the running application: sending an
// event to every web view. Safe to call from any thread; delivery happens on the main loop,
// in the order of the calls.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual void emit(std::string_view event, const json::Json& payload) = 0;
};

}  // namespace mq::desktop
