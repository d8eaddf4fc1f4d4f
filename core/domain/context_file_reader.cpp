#include "core/domain/context_file_reader.h"

#include "core/checks/validation.h"
#include "core/domain/context_scan.h"
#include "core/domain/file_writer.h"
#include "core/domain/hashing.h"
#include "core/domain/path_safety.h"
#include "core/domain/text_lines.h"
#include "core/util/child_process.h"
#include "core/util/content_hash.h"
#include "core/util/file_read.h"
#include "core/util/unicode.h"

#include <fmt/format.h>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;

AppError read_failure(std::string_view relative, const util::FileReadError& failure) {
  if (failure.while_opening) {
    return {ErrorCode::IoError, fmt::format("Failed to open file '{}': {}", relative, failure.text())};
  }
  return {ErrorCode::IoError, fmt::format("Failed to read file '{}': {}", relative, failure.text())};
}

AppError whole_read_failure(std::string_view relative, const util::FileReadError& failure) {
  return {ErrorCode::IoError, fmt::format("Failed to read file '{}': {}", relative, failure.text())};
}

model::ContextFileContent describe(std::string relative, const fs::path& resolved, std::uint64_t size) {
  model::ContextFileContent file;
  file.relative_path = std::move(relative);
  file.canonical_path = util::lossy_utf8(resolved.native());
  file.size_bytes = size;
  file.resource_type = resource_type_for_path(file.relative_path);
  file.is_binary = false;
  return file;
}

}  // namespace

Result<model::ContextFileContent> read_context_file_text(const fs::path& root, std::string_view relative_path) {
  const fs::path resolved = MQ_TRY(safe_join_under_root(root, fs::path(std::string(relative_path))));
  std::error_code error;
  const auto status = fs::status(resolved, error);
  if (error || !fs::exists(status)) {
    return fail(AppError::not_found(fmt::format("Context file not found: '{}'", relative_path)));
  }
  if (!fs::is_regular_file(status)) {
    return fail(AppError::validation(fmt::format("Target path is not a regular file: '{}'", relative_path)));
  }
  std::string relative = MQ_TRY(checks::validate_relative_path(relative_path));
  // One open for the size, the content test and the text; it never waits and takes only a
  // regular file, whatever was put at the path since the check above.
  auto opened = util::ReadableFile::open(resolved);
  if (!opened) return fail(read_failure(relative, opened.error()));
  const std::uint64_t size = opened->size();
  model::ContextFileContent file = describe(std::move(relative), resolved, size);
  const std::string& name = file.relative_path;

  std::string head(static_cast<size_t>(std::min<std::uint64_t>(size, kContentSniffBytes)), '\0');
  auto head_read = opened->read(head);
  if (!head_read) return fail(read_failure(name, head_read.error()));
  head.resize(*head_read);
  if (is_binary_content(head)) {
    return fail(ErrorCode::UnsupportedFormat,
                fmt::format("File '{}' contains binary content and cannot be displayed in the text viewer", name));
  }
  if (size > kContextTextLimitBytes) {
    // Never loaded whole: hashed as a stream.
    file.content_hash = MQ_TRY(compute_file_hash(resolved));
    file.is_oversized = true;
    return file;
  }
  // Bounded by the limit rather than by the size seen at the open: a file that has grown
  // since (or that the kernel reports as empty) is never loaded past it.
  auto rest = opened->read_at_most(kContextTextLimitBytes - head.size() + 1);
  if (!rest) return fail(whole_read_failure(name, rest.error()));
  if (head.size() + rest->size() > kContextTextLimitBytes) {
    return fail(ErrorCode::IoError, fmt::format("Failed to read file '{}': it grew past {} bytes while being read",
                                                name, kContextTextLimitBytes));
  }
  std::string bytes = std::move(head);
  bytes += *rest;
  if (!util::is_valid_utf8(bytes)) {
    return fail(ErrorCode::UnsupportedFormat,
                fmt::format("File '{}' contains non-UTF8 encoding or binary characters", name));
  }
  file.content_hash = util::compute_content_hash(bytes);
  file.line_count = count_text_lines(bytes);
  file.char_count = util::count_code_points(bytes);
  file.content = std::move(bytes);
  file.is_oversized = false;
  return file;
}

Result<model::ContextFileContent> write_context_file(const fs::path& root, std::string_view relative_path,
                                                     std::string_view content) {
  return write_file_atomically(root, relative_path, content, [](const fs::path& at, const std::string& relative) {
    return read_context_file_text(at, relative);
  });
}

VoidResult launch_xdg_open(const fs::path& path) {
  if (auto started = util::start_child_process({"xdg-open", path.native()}); !started) {
    return fail(ErrorCode::IoError, fmt::format("Failed to launch xdg-open: {}", started.error().message()));
  }
  return {};
}

VoidResult reveal_path_in_file_manager(const fs::path& path, const PathOpener& open) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error || !fs::exists(status)) {
    return fail(
        AppError::not_found(fmt::format("Path to reveal does not exist: '{}'", util::lossy_utf8(path.native()))));
  }
  if (fs::is_regular_file(status) && path.has_parent_path()) return open(path.parent_path());
  return open(path);
}

}  // namespace mq::domain
