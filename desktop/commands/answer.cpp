#include "desktop/commands/answer.h"

#include <fmt/format.h>

namespace mq::desktop::commands {

Json app_error_to_invoke_error(const model::AppError& error) {
  return error.to_json_value();
}

Answer error_answer(const model::AppError& error) {
  return Answer::rejection(app_error_to_invoke_error(error));
}

Answer refusal_answer(std::string text) {
  return Answer::rejection(Json(std::move(text)));
}

Answer unknown_command_answer(std::string_view name) {
  return refusal_answer(fmt::format("Command {} not found", name));
}

std::string answer_text(const Answer& answer) {
  return model::json::to_compact_text(answer.value);
}

}  // namespace mq::desktop::commands
