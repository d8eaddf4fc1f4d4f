/*
 * Checks that replacing a program file is all or nothing: the target holds the old bytes or the
 * new ones, whichever step stops the work. The replacement runs to its end, then with file
 * operations of which one fails, and finally in a child process killed halfway through its write.
 * Content and mode are read back after each, and folder listings reveal temporary files. A
 * separate test checks which APPIMAGE values name a file to restart.
 */
#include "desktop/updater/appimage_replacement.h"

#include "support/result_assertions.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// the test's environment.
extern char** environ;

namespace mq::testing {
namespace {

namespace fs = std::filesystem;
using desktop::updater::replace_executable;

constexpr std::string_view kProgramBefore = "program before";

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted to be comparable. Dot files are listed
  // too, and "." sorts before "M", which puts a temporary file ahead of the program.
  std::ranges::sort(names);
  return names;
}

TEST(ReplaceExecutable, WritesTheNewContentAndMakesItExecutable) {
  struct Case {
    fs::perms before;
    fs::perms after;
  };
  // Execute permission follows read permission for each class: in 0640 the owner's 6 becomes 7,
  // the group's 4 becomes 5 and the others' 0 stays 0, giving 0750.
  const std::vector<Case> cases = {
      {fs::perms(0755), fs::perms(0755)},
      {fs::perms(0644), fs::perms(0755)},
      {fs::perms(0600), fs::perms(0700)},
      {fs::perms(0640), fs::perms(0750)},
      // Set-id bits never travel to a downloaded program.
      {fs::perms(04755), fs::perms(0755)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.before));
    TempDir folder;
    const fs::path target = folder.write("Marrowquill.AppImage", kProgramBefore);
    // Set explicitly because the mode of a newly written file depends on the process's umask.
    fs::permissions(target, c.before);
    ASSERT_OK(replace_executable(target, "program after"));
    EXPECT_EQ(folder.read("Marrowquill.AppImage"), "program after");
    EXPECT_EQ(fs::status(target).permissions(), c.after);
    EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"Marrowquill.AppImage"});
  }
}

TEST(RunningAppImage, ARestartStartsTheFileAppImageNames) {
  TempDir folder;
  const fs::path file = folder.write("Marrowquill.AppImage", kProgramBefore);
  const fs::path link = folder.path() / "link.AppImage";
  fs::create_symlink(file, link);
  struct Case {
    // No value means the variable is unset, which is a different case from an empty string.
    std::optional<std::string> appimage;
    std::optional<fs::path> started;
  };
  // The link comes back as the link's own path, not resolved to its target. Unset, empty,
  // relative, missing and folder values all give no file.
  const std::vector<Case> cases = {
      {file.string(), file},
      // Behind a link it is still the program to start.
      {link.string(), link},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"Marrowquill.AppImage", std::nullopt},
      {(folder.path() / "gone.AppImage").string(), std::nullopt},
      {folder.path().string(), std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedEnvironment environment;
    environment.set("APPIMAGE", c.appimage);
    EXPECT_EQ(desktop::updater::running_appimage_file(), c.started) << c.appimage.value_or("(unset)");
  }
}

// File operations of which one fails.
class FailingStepOps : public util::FileOps {
 public:
  enum class Step { Write, Permissions, Flush, Rename };
  explicit FailingStepOps(Step step) : step_(step) {}

  // Calls the base class for the first half, so a real partial file exists when the error is
  // returned: 32 KiB of the 64 KiB used below. The caller then has something to remove.
  util::SysResult<void> write_all(int fd, std::string_view bytes) override {
    if (step_ == Step::Write) {
      // Half of it reaches the file first, as when the disk fills up.
      (void)FileOps::write_all(fd, bytes.substr(0, bytes.size() / 2));
      return failure(ENOSPC);
    }
    return FileOps::write_all(fd, bytes);
  }
  util::SysResult<void> set_permissions(int fd, fs::perms perms) override {
    return step_ == Step::Permissions ? failure(EPERM) : FileOps::set_permissions(fd, perms);
  }
  util::SysResult<void> sync(int fd) override { return step_ == Step::Flush ? failure(EIO) : FileOps::sync(fd); }
  util::SysResult<void> rename(const util::FolderEntry& from, const util::FolderEntry& to) override {
    // EXDEV is what rename reports when source and destination lie on different file systems.
    return step_ == Step::Rename ? failure(EXDEV) : FileOps::rename(from, to);
  }
  // Returns at once, so waits made through these operations cost the test no time.
  void sleep_for(std::chrono::milliseconds) override {}

 private:
  static std::unexpected<std::error_code> failure(int code) {
    return std::unexpected(std::error_code(code, std::system_category()));
  }
  Step step_;
};

TEST(ReplaceExecutable, AFailedStepKeepsTheOldProgramAndLeavesNoTemporaryFile) {
  // The expected text stops at the opening quote, because the path that follows lies in a
  // temporary folder and changes with each run.
  struct Case {
    FailingStepOps::Step step;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {FailingStepOps::Step::Write, "Could not write the update beside '"},
      {FailingStepOps::Step::Permissions, "Could not set the permissions of the update beside '"},
      {FailingStepOps::Step::Flush, "Could not flush the update beside '"},
      {FailingStepOps::Step::Rename, "Failed to atomically persist temporary file to '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_start);
    TempDir folder;
    const fs::path target = folder.write("Marrowquill.AppImage", kProgramBefore);
    fs::permissions(target, fs::perms(0755));
    FailingStepOps ops(c.step);
    const auto replaced = replace_executable(target, std::string(64 * 1024, 'N'), ops);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().code, ErrorCode::IoError);
    EXPECT_TRUE(replaced.error().message.starts_with(c.error_start)) << replaced.error().message;
    EXPECT_EQ(folder.read("Marrowquill.AppImage"), kProgramBefore);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0755));
    // The listing must hold the program alone for every step, including a failed rename, where the
    // temporary file was already complete.
    EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"Marrowquill.AppImage"});
  }
}

// Two ends of a pipe, closed when dropped.
struct ChildPipe {
  std::array<int, 2> ends{-1, -1};
  // Close-on-exec keeps the original descriptors out of the child. The copies that adddup2 makes
  // as stdin and stdout do not carry the flag, so those stay open there.
  ChildPipe() { EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0); }
  ~ChildPipe() {
    for (int end : ends) {
      if (end >= 0) ::close(end);
    }
  }
  void close_end(int index) {
    ::close(ends[index]);
    // Marks the end as closed. The destructor would otherwise close the same number again, which
    // may belong to another file by then.
    ends[index] = -1;
  }
};

TEST(ReplaceExecutable, AProcessKilledDuringTheWriteLeavesTheOldProgram) {
  TempDir folder;
  const fs::path target = folder.write("Marrowquill.AppImage", kProgramBefore);
  fs::permissions(target, fs::perms(0755));
  constexpr size_t kNewSize = 256 * 1024;

  ChildPipe to_child;
  ChildPipe from_child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child.ends[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child.ends[1], STDOUT_FILENO);
  const std::string program = MARROWQUILL_REPLACE_CHILD_PROGRAM;
  const std::string target_text = target.string();
  const std::string size_text = std::to_string(kNewSize);
  // posix_spawn wants pointers to non-const char. They point into the named strings above, which
  // must live until the call returns.
  std::array<char*, 4> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(target_text.c_str()),
                               const_cast<char*>(size_text.c_str()), nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  to_child.close_end(0);
  // While the parent held this write end, a child that died early would not produce end of file,
  // and the poll below would wait its full minute. The write end of the other pipe stays open and
  // unused, so a read from the child's stdin blocks.
  from_child.close_end(1);

  // The child says when half of the new program is in its temporary file.
  pollfd ready{from_child.ends[0], POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 60'000), 1) << "the child never reached the middle of its write";
  char signal_byte = 0;
  ASSERT_EQ(::read(from_child.ends[0], &signal_byte, 1), 1);
  EXPECT_EQ(signal_byte, 'w');

  const auto during = entries_of(folder.path());
  ASSERT_EQ(during.size(), 2u);
  EXPECT_TRUE(during[0].starts_with(".Marrowquill.AppImage.update-")) << during[0];
  // Half of 256 KiB is 131072 bytes, which confirms that the process is stopped within the write
  // and not before or after it.
  EXPECT_EQ(fs::file_size(folder.path() / during[0]), kNewSize / 2);
  EXPECT_EQ(folder.read("Marrowquill.AppImage"), kProgramBefore);

  // SIGKILL cannot be caught, so no cleanup code of the child runs.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  // Waits until the process is really gone before the files are read again; the status then proves
  // that the signal ended it and not an exit of its own.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  EXPECT_EQ(folder.read("Marrowquill.AppImage"), kProgramBefore);
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0755));
  // The half-written file the killed process left does not stand in the way of the next update.
  ASSERT_OK(replace_executable(target, "program after"));
  EXPECT_EQ(folder.read("Marrowquill.AppImage"), "program after");
}

}  // namespace
}  // namespace mq::testing
