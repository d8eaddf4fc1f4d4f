#include "support/exfat_mount.h"

#include "support/waiting.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace mq::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stick of this size formats in a moment and holds every test's files; the image is sparse.
constexpr off_t kImageBytes = 256LL * 1024 * 1024;

// Every mount's folder lives here, named "<pid>-<random>" after the process that made it.
fs::path mounts_parent() {
  return fs::temp_directory_path() / "marrowquill-exfat";
}

std::string system_text(int error) {
  return std::strerror(error);
}

// The tool on PATH, or where Debian keeps the administrator's tools (not on every user's PATH).
std::optional<fs::path> find_tool(const std::string& name) {
  std::string search = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  search += ":/usr/sbin:/sbin";
  std::stringstream folders(search);
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    const fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

bool process_runs(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The process id a mount's folder name begins with; none for any other name.
std::optional<pid_t> owner_of(const fs::path& folder) {
  const std::string name = folder.filename().string();
  const auto dash = name.find('-');
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  char* end = nullptr;
  const long pid = std::strtol(name.c_str(), &end, 10);
  if (end != name.c_str() + dash || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// The mount points below `parent` in this process's view of the mounts.
std::vector<fs::path> mount_points_below(const fs::path& parent) {
  std::vector<fs::path> found;
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent_id, device, root, point;
    fields >> id >> parent_id >> device >> root >> point;
    const fs::path mounted(point);
    if (mounted.parent_path().parent_path() == parent) found.push_back(mounted);
  }
  return found;
}

// What a test process that died left: its mounts go at once (lazily, even while a dead driver
// holds them), then its folders with their images.
void sweep_leftovers(const fs::path& parent) {
  for (const auto& point : mount_points_below(parent)) {
    const auto owner = owner_of(point.parent_path());
    if (owner && !process_runs(*owner)) (void)::umount2(point.c_str(), MNT_DETACH);
  }
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(parent, error)) {
    const auto owner = owner_of(entry.path());
    if (owner && !process_runs(*owner)) fs::remove_all(entry.path(), error);
  }
}

// Runs the program to its end with its output dropped: its exit status, or why it did not run.
std::expected<int, std::string> run(const fs::path& program, std::vector<std::string> arguments) {
  std::vector<char*> argv;
  arguments.insert(arguments.begin(), program.filename().string());
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int started = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return std::unexpected(fmt::format("{} cannot start: {}", program.string(), system_text(started)));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// An owned descriptor, closed when dropped.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int value) : fd(value) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// A free loop device set up over the image that detaches itself once its last user closes it:
// the open descriptor (its caller's use), or why none could be had. Another process may take the
// device found free first; the next free one is tried then.
std::expected<std::pair<int, std::string>, std::string> attach_loop_device(const fs::path& image) {
  const Descriptor control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (control.fd < 0)
    return std::unexpected(fmt::format("no loop devices (/dev/loop-control: {})", system_text(errno)));
  const Descriptor backing(::open(image.c_str(), O_RDWR | O_CLOEXEC));
  if (backing.fd < 0) return std::unexpected(fmt::format("cannot open the image: {}", system_text(errno)));
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int number = ::ioctl(control.fd, LOOP_CTL_GET_FREE);
    if (number < 0) return std::unexpected(fmt::format("no free loop device: {}", system_text(errno)));
    std::string device = fmt::format("/dev/loop{}", number);
    const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::unexpected(fmt::format("cannot open {}: {}", device, system_text(errno)));
    loop_config config{};
    config.fd = static_cast<unsigned>(backing.fd);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) return std::pair{fd, std::move(device)};
    const int error = errno;
    ::close(fd);
    if (error != EBUSY) return std::unexpected(fmt::format("cannot set up {}: {}", device, system_text(error)));
  }
  return std::unexpected(std::string("every free loop device was taken by another process meanwhile"));
}

// The driver in the foreground (-d, its log dropped), told to unmount when the mounting thread
// dies.
std::expected<pid_t, std::string> start_driver(const fs::path& driver, const std::string& device,
                                               const fs::path& mount_point) {
  const pid_t parent = ::getpid();
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::string name = driver.filename().string();
  std::string debug = "-d";
  std::string source = device;
  std::string target = mount_point.string();
  char* argv[] = {name.data(), debug.data(), source.data(), target.data(), nullptr};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(null);
    return std::unexpected(fmt::format("cannot start {}: {}", driver.string(), system_text(errno)));
  }
  if (child == 0) {
    // Only calls that are safe between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execv(driver.c_str(), argv);
    ::_exit(127);
  }
  ::close(null);
  return child;
}

bool is_mounted(const fs::path& mount_point) {
  struct stat point {};
  struct stat above {};
  return ::stat(mount_point.c_str(), &point) == 0 && ::stat(mount_point.parent_path().c_str(), &above) == 0 &&
         point.st_dev != above.st_dev;
}

// Waits for the driver to end, then makes sure it has.
void reap(pid_t driver) {
  const auto deadline = std::chrono::steady_clock::now() + failure_deadline();
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t done = ::waitpid(driver, &status, WNOHANG);
    if (done == driver || (done < 0 && errno == ECHILD)) return;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "mount.exfat-fuse did not end after its file system was unmounted";
  ::kill(driver, SIGKILL);
  (void)::waitpid(driver, &status, 0);
}

}  // namespace

std::expected<std::unique_ptr<ExfatMount>, std::string> ExfatMount::mount() {
  if (::geteuid() != 0)
    return std::unexpected(std::string("exFAT cannot be mounted here: the tests do not run as root"));
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    return std::unexpected(fmt::format("exFAT cannot be mounted here: /dev/fuse: {}", system_text(errno)));
  }
  const auto mkfs = find_tool("mkfs.exfat");
  const auto driver = find_tool("mount.exfat-fuse");
  if (!mkfs || !driver) {
    return std::unexpected(
        std::string("exFAT cannot be mounted here: mkfs.exfat or mount.exfat-fuse is missing "
                    "(apt-get install exfatprogs exfat-fuse)"));
  }
  const fs::path parent = mounts_parent();
  std::error_code error;
  fs::create_directories(parent, error);
  sweep_leftovers(parent);
  std::string pattern = (parent / fmt::format("{}-XXXXXX", ::getpid())).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(fmt::format("exFAT cannot be mounted here: no folder for it: {}", system_text(errno)));
  }
  const fs::path folder(pattern);
  const auto give_up = [&](std::string why) {
    fs::remove_all(folder, error);
    return std::unexpected(fmt::format("exFAT cannot be mounted here: {}", why));
  };
  const fs::path image = folder / "stick.img";
  const fs::path mount_point = folder / "stick";
  fs::create_directory(mount_point, error);
  {
    const Descriptor made(::open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (made.fd < 0 || ::ftruncate(made.fd, kImageBytes) != 0) return give_up("cannot make the image");
  }
  const auto formatted = run(*mkfs, {image.string()});
  if (!formatted) return give_up(formatted.error());
  if (*formatted != 0) return give_up(fmt::format("mkfs.exfat ended with {}", *formatted));
  std::unique_ptr<ExfatMount> mounted(new ExfatMount(folder, mount_point, -1));
  if (auto plugged = mounted->plug(); !plugged)
    return std::unexpected(fmt::format("exFAT cannot be mounted here: {}", plugged.error()));
  return mounted;
}

std::expected<void, std::string> ExfatMount::plug() {
  const auto driver = find_tool("mount.exfat-fuse");
  if (!driver) return std::unexpected(std::string("mount.exfat-fuse is missing"));
  auto loop = attach_loop_device(folder_ / "stick.img");
  if (!loop) return std::unexpected(loop.error());
  const Descriptor loop_device(loop->first);
  const auto started = start_driver(*driver, loop->second, mount_point_);
  if (!started) return std::unexpected(started.error());
  // Up once the folder is another file system's top; a driver that ends first could not mount.
  const auto deadline = std::chrono::steady_clock::now() + failure_deadline();
  while (!is_mounted(mount_point_)) {
    int status = 0;
    if (::waitpid(*started, &status, WNOHANG) == *started) {
      return std::unexpected(fmt::format("mount.exfat-fuse ended with {} before it mounted the file system",
                                         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      driver_ = *started;
      return std::unexpected(std::string("mount.exfat-fuse never mounted it"));
    }
    std::this_thread::sleep_for(5ms);
  }
  // The driver holds the device now: once it lets go, the device detaches itself.
  driver_ = *started;
  return {};
}

void ExfatMount::unplug() {
  if (driver_ <= 0) return;
  // Detached at once, however busy, as a stick pulled out is, and the driver told to end: a file
  // or folder of the stick still held open answers every call with an error from then on, and
  // the mount point is an empty folder again.
  (void)::umount2(mount_point_.c_str(), MNT_DETACH);
  ::kill(driver_, SIGTERM);
  reap(driver_);
  driver_ = -1;
}

bool ExfatMount::remount_read_only() {
  return ::mount(nullptr, mount_point_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

ExfatMount::~ExfatMount() {
  if (driver_ > 0) {
    // A file still open in the file system (a test that failed half way) makes a plain unmount
    // busy: detached then, the driver ends once the last user lets go.
    if (::umount2(mount_point_.c_str(), 0) != 0) (void)::umount2(mount_point_.c_str(), MNT_DETACH);
    reap(driver_);
  }
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

}  // namespace mq::testing
