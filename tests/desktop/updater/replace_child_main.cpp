// A program the replacement test kills in the middle of a write. It replaces the file named by
// its first argument with as many "N" bytes as its second argument says, through the
// updater's replacement, but the write stops half way: it then writes "w" to its standard
// output and waits on its standard input, which the test never writes to.
#include "desktop/updater/appimage_replacement.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

class StallingFileOps : public mq::util::FileOps {
 public:
  mq::util::SysResult<void> write_all(int fd, std::string_view bytes) override {
    if (auto first_half = FileOps::write_all(fd, bytes.substr(0, bytes.size() / 2)); !first_half) return first_half;
    if (::write(STDOUT_FILENO, "w", 1) != 1) return std::unexpected(mq::util::last_system_error());
    char ignored = 0;
    // Returns only if the test goes away without killing this process; the write then fails.
    (void)::read(STDIN_FILENO, &ignored, 1);
    return std::unexpected(std::make_error_code(std::errc::interrupted));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  StallingFileOps ops;
  const std::string content(std::strtoul(argv[2], nullptr, 10), 'N');
  return mq::desktop::updater::replace_executable(argv[1], content, ops) ? 0 : 1;
}
