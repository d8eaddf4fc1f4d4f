#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace mq::testing {

// A scratch folder under the system temp folder, removed with everything in it when dropped.
class TempDir {
 public:
  TempDir();
  // The same, inside another parent folder.
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Writes a file (creating parent folders) and returns its full path.
  std::filesystem::path write(std::string_view relative, std::string_view content) const;
  [[nodiscard]] std::string read(std::string_view relative) const;

 private:
  std::filesystem::path path_;
};

}  // namespace mq::testing
