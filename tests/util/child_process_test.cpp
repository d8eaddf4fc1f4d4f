#include "core/util/child_process.h"

#include "support/temp_dir.h"
#include "support/waiting.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

namespace mq::util {
namespace {

namespace fs = std::filesystem;

// Waits for a file the child renames into place once complete.
::testing::AssertionResult wait_for(const fs::path& path) {
  return testing::wait_until([&] { return fs::exists(path); }, path.filename().string());
}

// Lists the shell's own descriptors once its glob has closed the folder it read them from,
// then renames the list into place so the test never reads half of it.
constexpr const char* kListDescriptors =
    "fds=''; for f in /proc/$$/fd/*; do [ -L \"$f\" ] && fds=\"$fds ${f##*/}\"; done; "
    "printf '%s' \"$fds\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"";

// The app holds sockets (not close-on-exec by default) and files opened without O_CLOEXEC;
// a child that inherited them could keep a port bound or a file busy for as long as it runs.
TEST(ChildProcess, TheChildSeesOnlyTheStandardStreams) {
  testing::TempDir dir;
  const int leaked_socket = ::socket(AF_INET, SOCK_STREAM, 0);
  const int leaked_file = ::open(dir.write("held.txt", "x").c_str(), O_RDONLY);
  ASSERT_GE(leaked_socket, 3);
  ASSERT_GE(leaked_file, 3);
  const fs::path out = dir.path() / "fds.txt";
  const auto started = start_child_process({"/bin/sh", "-c", kListDescriptors, "sh", out.string()});
  ::close(leaked_socket);
  ::close(leaked_file);
  ASSERT_TRUE(started.has_value()) << started.error().message();
  ASSERT_TRUE(wait_for(out));
  EXPECT_EQ(dir.read("fds.txt"), " 0 1 2");
}

TEST(ChildProcess, ArgumentsArriveAsGivenWithoutAShell) {
  testing::TempDir dir;
  const fs::path out = dir.path() / "args.txt";
  const std::string tricky = "a b;$(touch pwned)'\"*";
  ASSERT_TRUE(start_child_process({"/bin/sh", "-c", "printf '%s|' \"$#\" \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"",
                                   out.string(), tricky, ""})
                  .has_value());
  ASSERT_TRUE(wait_for(out));
  EXPECT_EQ(dir.read("args.txt"), "2|" + tricky + "||");
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST(ChildProcess, AProgramThatCannotStartIsTheSystemError) {
  EXPECT_EQ(start_child_process({"/nonexistent/program"}).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(start_child_process({}).error(), std::errc::invalid_argument);
}

}  // namespace
}  // namespace mq::util
