#pragma once

#include "core/model/json_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::model::json {

// Two-space indented JSON text written value by value: byte for byte what Json::dump(2) with
// the text left as UTF-8 writes for the same value, without building that value first (a
// manifest of ten thousand entries is a tree of some hundred thousand values). Members are
// written in the order given. A string that is not UTF-8 spoils the text: `take` then gives
// none, and the caller words the refusal (dump refuses such text).
class PrettyJsonText {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The name of the next member of the open object; its value follows.
  void key(std::string_view name);
  void string(std::string_view text);
  void number(std::uint64_t value);
  // Room for this many bytes of text.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  // Any value, as dump writes it at this depth. A value dump refuses throws its exception.
  void value(const Json& value);

  // The text; none when a string was not UTF-8.
  [[nodiscard]] std::optional<std::string> take();

 private:
  // An object or array begun or ended with its bracket.
  void open(char bracket);
  void close(char bracket);
  void before_value();
  void new_line();
  void quoted(std::string_view text);

  std::string out_;
  // Per open object or array, whether it holds a member yet.
  std::vector<bool> filled_;
  bool after_key_ = false;
  bool spoiled_ = false;
};

}  // namespace mq::model::json
