#include "desktop/app/data_folder_lock.h"
#include "support/spawned_program.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace mq::desktop {
namespace {

struct Finished {
  int status = -1;
  std::string error_output;
};

// The virtual display the test runs on: the display is checked first, so a start that is to
// fail later, on its data folder or database, needs one.
std::string display_entry() {
  const char* display = std::getenv("DISPLAY");
  return std::string("DISPLAY=") + (display != nullptr ? display : "");
}

// Starts the program with exactly this environment and waits for it, keeping its standard
// error.
Finished run_program(const std::vector<std::string>& environment) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = testing::spawn_program({.argv = {MARROWQUILL_APP_PROGRAM},
                                              .environment = environment,
                                              .stderr_fd = pipe_fds[1],
                                              .close_fds = {pipe_fds[0], pipe_fds[1]}});
  ::close(pipe_fds[1]);
  Finished finished;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof(buffer))) > 0;) finished.error_output.append(buffer, got);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return finished;
}

// A start-up that cannot go on ends with status 101 and its message, opening no window and
// writing nothing of it to the log.
TEST(StartupTest, FatalStartsEndWithStatus101AndTheirMessage) {
  testing::TempDir scratch;
  const auto file = scratch.write("plain-file", "x");
  const auto broken = scratch.path() / "broken";
  std::filesystem::create_directories(broken);
  scratch.write("broken/marrowquill.db", std::string(8192, '\x5a'));
  struct Case {
    const char* name;
    std::string data_dir;
    const char* message;
  };
  const Case cases[] = {
      {"data folder under a regular file", (file / "data").string(),
       "Failed to initialize Marrowquill configuration: "},
      {"database that is not one", broken.string(), "Failed to initialize Marrowquill core service container: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto finished = run_program({"MARROWQUILL_DATA_DIR=" + c.data_dir, "HOME=" + scratch.path().string(),
                                       "DBUS_SESSION_BUS_ADDRESS=disabled:", "PATH=/usr/bin:/bin", display_entry()});
    EXPECT_EQ(finished.status, 101) << finished.error_output;
    EXPECT_TRUE(finished.error_output.starts_with(c.message)) << finished.error_output;
  }
  for (const auto& entry : std::filesystem::directory_iterator(broken / "logs")) {
    const auto log = scratch.read("broken/logs/" + entry.path().filename().string());
    EXPECT_EQ(log.find("Failed to initialize"), std::string::npos) << "the fatal message stays out of the log";
  }
}

TEST(StartupTest, NoHomeAndNoDataFolderIsAConfigurationFailure) {
  const auto finished = run_program({"DBUS_SESSION_BUS_ADDRESS=disabled:", display_entry()});
  EXPECT_EQ(finished.status, 101);
  EXPECT_NE(finished.error_output.find("Could not determine user home directory for configuration"), std::string::npos)
      << finished.error_output;
}

// With no display the program says what is missing, in words that do not read as a failed
// build, and ends before it has created its data folder.
TEST(StartupTest, NoDisplayIsSaidPlainlyAndLeavesNoDataFolderBehind) {
  testing::TempDir scratch;
  const auto data_dir = scratch.path() / "data";
  const auto finished = run_program({"MARROWQUILL_DATA_DIR=" + data_dir.string(), "HOME=" + scratch.path().string(),
                                     "DBUS_SESSION_BUS_ADDRESS=disabled:", "PATH=/usr/bin:/bin"});
  EXPECT_EQ(finished.status, 101) << finished.error_output;
  EXPECT_TRUE(finished.error_output.starts_with("No display found (is DISPLAY or WAYLAND_DISPLAY set?)"))
      << finished.error_output;
  EXPECT_FALSE(std::filesystem::exists(data_dir));
}

// A start on a data folder another process holds (the running application where no session bus
// lets a start hand over to it, or a command of the headless runner) says so and ends before it
// opens the database.
TEST(StartupTest, ADataFolderAnotherProcessHoldsEndsTheStart) {
  testing::TempDir scratch;
  const auto data_dir = scratch.path() / "data";
  std::filesystem::create_directories(data_dir);
  auto held = lock_data_folder(data_dir);
  ASSERT_TRUE(held.has_value()) << held.error().to_text();
  const auto finished = run_program({"MARROWQUILL_DATA_DIR=" + data_dir.string(), "HOME=" + scratch.path().string(),
                                     "DBUS_SESSION_BUS_ADDRESS=disabled:", "PATH=/usr/bin:/bin", display_entry()});
  EXPECT_EQ(finished.status, 101) << finished.error_output;
  EXPECT_NE(finished.error_output.find("Marrowquill is already running on the data folder '" + data_dir.string() + "'"),
            std::string::npos)
      << finished.error_output;
  EXPECT_FALSE(std::filesystem::exists(data_dir / "marrowquill.db"));
}

}  // namespace
}  // namespace mq::desktop
