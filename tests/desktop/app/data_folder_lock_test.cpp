#include "desktop/app/data_folder_lock.h"

#include "support/result_assertions.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>

namespace mq::desktop {
namespace {

namespace fs = std::filesystem;

TEST(DataFolderLock, OneHolderAtATimeAndFreedWhenDropped) {
  testing::TempDir scratch;
  const fs::path folder = scratch.path();
  {
    auto first = lock_data_folder(folder);
    ASSERT_TRUE(first.has_value()) << first.error().to_text();
    EXPECT_ERROR(lock_data_folder(folder), ErrorCode::ConfigError,
                 "Marrowquill is already running on the data folder '" + folder.string() +
                     "'; quit it (or wait for the command that uses it to end) and try again");
  }
  EXPECT_TRUE(lock_data_folder(folder).has_value());
  EXPECT_TRUE(fs::is_regular_file(folder / kDataFolderLockFileName));
}

// A link in the lock file's place is refused, never followed.
TEST(DataFolderLock, SomethingElseInTheLockFilesPlaceIsRefused) {
  testing::TempDir scratch;
  const fs::path folder = scratch.path();
  fs::create_symlink(folder / "elsewhere", folder / kDataFolderLockFileName);
  const auto refused = lock_data_folder(folder);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, ErrorCode::ConfigError);
  EXPECT_EQ(refused.error().message, "Could not lock the data folder '" + folder.string() + "'");
  EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}

// A process that holds the data folder until the test lets it end, as an application that is
// restarting holds it until its very end. Between fork and exit it makes system calls only.
class FolderHolder {
 public:
  explicit FolderHolder(const fs::path& folder) {
    EXPECT_EQ(::pipe(holding_), 0);
    EXPECT_EQ(::pipe(go_), 0);
    const std::string lock_file = (folder / kDataFolderLockFileName).string();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only the ends it uses stay open, so the test's closing its end of `go` is seen.
      ::close(holding_[0]);
      ::close(go_[1]);
      const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      char byte = 'x';
      (void)!::write(holding_[1], &byte, 1);
      (void)!::read(go_[0], &byte, 1);
      ::_exit(0);
    }
    char byte = 0;
    EXPECT_EQ(::read(holding_[0], &byte, 1), 1) << "the holder took the folder";
  }
  ~FolderHolder() {
    let_end();
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    for (const int fd : {holding_[0], holding_[1], go_[0], go_[1]}) ::close(fd);
  }
  FolderHolder(const FolderHolder&) = delete;
  FolderHolder& operator=(const FolderHolder&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  void let_end() {
    if (go_[1] >= 0) ::close(go_[1]);
    go_[1] = -1;
  }
  // Whether it has ended, without collecting it.
  [[nodiscard]] bool has_ended() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  }

 private:
  int holding_[2] = {-1, -1};
  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// Whether this process has a process descriptor open: the wait for another process's end.
bool waits_on_a_process() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    // "anon_inode:[pidfd]", or "pidfd:[…]" where the kernel keeps them in a file system of their own.
    if (fs::read_symlink(entry.path(), unreadable).string().find("pidfd") != std::string::npos) return true;
  }
  return false;
}

// The process a restart started waits while the process it replaces holds the folder, and
// takes it once that one has ended, never before.
TEST(DataFolderLock, ARestartedProcessTakesTheFolderOnceTheProcessItReplacesHasEnded) {
  testing::TempDir scratch;
  const fs::path folder = scratch.path();
  FolderHolder previous(folder);
  auto taking = std::async(std::launch::async,
                           [&] { return lock_data_folder_after(folder, previous.pid(), testing::failure_deadline()); });
  ASSERT_TRUE(testing::wait_until(waits_on_a_process, "the wait for the previous process"));
  EXPECT_FALSE(previous.has_ended());
  previous.let_end();
  auto taken = taking.get();
  EXPECT_TRUE(previous.has_ended());
  ASSERT_TRUE(taken.has_value()) << taken.error().to_text();
  EXPECT_ERROR_CODE(lock_data_folder(folder), ErrorCode::ConfigError);
}

// Still held when the wait runs out: refused in the words of a second start.
TEST(DataFolderLock, ARestartedProcessThatCannotTakeTheFolderInTimeSaysItIsInUse) {
  testing::TempDir scratch;
  const fs::path folder = scratch.path();
  FolderHolder previous(folder);
  EXPECT_ERROR(lock_data_folder_after(folder, previous.pid(), std::chrono::milliseconds(0)), ErrorCode::ConfigError,
               "Marrowquill is already running on the data folder '" + folder.string() +
                   "'; quit it (or wait for the command that uses it to end) and try again");
}

TEST(DataFolderLock, TheProcessARestartNamesIsAPositiveDecimalNumber) {
  EXPECT_EQ(parse_restarted_from("4242"), 4242);
  for (const char* refused : {"", "0", "-7", "+7", " 7", "7 ", "7x", "0x10", "99999999999999999999"}) {
    EXPECT_EQ(parse_restarted_from(refused), std::nullopt) << refused;
  }
}

}  // namespace
}  // namespace mq::desktop
