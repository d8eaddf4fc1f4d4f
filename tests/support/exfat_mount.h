#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace mq::testing {

// A real exFAT file system for a test, the one of a USB stick: an image on a loop device, mounted
// through FUSE by mount.exfat-fuse. It holds names that differ only in letter case as one entry,
// makes neither hard nor symbolic links, and answers the flags of renameat2 with EINVAL. Only
// root can mount one, and only where the machine has FUSE, loop devices and the exFAT tools:
// elsewhere `mount` says which is missing, in one line for GTEST_SKIP.
//
// Nothing stays behind, whatever becomes of the test process: the loop device detaches itself
// once the driver lets go of it; the driver runs in the foreground as a child of the thread that
// mounted, and is told to unmount (SIGTERM) when that thread dies, even by SIGKILL; a mount whose
// driver died too is swept away (unmounted, its folder and image removed) by the next mount of
// any test, which knows it by the dead process id in its folder's name.
class ExfatMount {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<ExfatMount>, std::string> mount();

  ExfatMount(const ExfatMount&) = delete;
  ExfatMount& operator=(const ExfatMount&) = delete;
  // Unmounts, waits for the driver and removes the image.
  ~ExfatMount();

  // The mounted file system's top folder.
  [[nodiscard]] const std::filesystem::path& path() const { return mount_point_; }

  // The stick pulled out: the file system goes at once (lazily, however busy) and the driver
  // ends; its top folder is an empty folder of this machine's own file system again.
  void unplug();
  // The same stick plugged in again, mounted at the same folder; or why it could not be.
  [[nodiscard]] std::expected<void, std::string> plug();
  // The file system mounted again read-only, as the kernel does after an error on the stick.
  [[nodiscard]] bool remount_read_only();

 private:
  ExfatMount(std::filesystem::path folder, std::filesystem::path mount_point, pid_t driver)
      : folder_(std::move(folder)), mount_point_(std::move(mount_point)), driver_(driver) {}

  // Holds the image and the mount point.
  std::filesystem::path folder_;
  std::filesystem::path mount_point_;
  pid_t driver_ = -1;
};

}  // namespace mq::testing
