// Windows-style paths on Linux: the mount-table lookup on fixed texts, and the drive root of a real mount
// namespace of the test's own (a bind mount of a temp folder onto itself makes that folder a drive).
#include "host/platform/linux/paths.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/host/platform/linux/in_child.h"

namespace zok::platform {
namespace {

// A fresh temp folder by its real path, as drive_root() sees it.
std::string temp_folder(const char* prefix) {
  std::string templ = std::string("/tmp/") + prefix + "XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs the string's own buffer, and templ
  // holds the real name afterwards.
  if (mkdtemp(templ.data()) == nullptr) return "";
  char real[PATH_MAX];
  // Resolves links on the way, for instance where /tmp is one itself; otherwise the comparison
  // with the drive root would fail on spelling alone. An empty string means failure.
  return realpath(templ.c_str(), real) ? real : "";
}

using test_support::in_child;

// Lines in the format of /proc/self/mountinfo, where the fifth field is the mount point. A space
// in it is written as \\040 and a backslash as \\134, so the lookup has to decode names before
// comparing them.
constexpr const char* kMountinfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "30 22 0:25 / /work rw shared:2 - ext4 /dev/vdb rw\n"
    "31 30 0:26 / /work/main rw shared:3 - tmpfs tmpfs rw\n"
    "32 22 0:27 / /workspace rw shared:4 - tmpfs tmpfs rw\n"
    "33 22 0:28 / /mnt/my\\040disk rw shared:5 - vfat /dev/sdb1 rw\n"
    "34 22 0:29 /sub /mnt/back\\134slash rw - tmpfs tmpfs rw\n"
    "35 22 0:30 / /mnt/deep/er rw - tmpfs tmpfs rw";  // no newline after the last line

// /work/main/build/x lies below /, /work and /work/main, and the longest wins. /mnt/deep is only a
// parent of the mount /mnt/deep/er, so it belongs to the root.
TEST(MountPointFor, PicksTheLongestMountOnAComponentBoundary) {
  struct Case {
    const char* path;
    const char* mount;
  } cases[] = {
      {"/work/main/build/x", "/work/main"},
      {"/work/main", "/work/main"},
      {"/work/mainline", "/work"},  // a longer name is not a sub-folder
      {"/work", "/work"},
      {"/workspace/a", "/workspace"},
      {"/workx", "/"},
      {"/mnt/my disk/zoklog.txt", "/mnt/my disk"},
      {"/mnt/my", "/"},
      {"/mnt/back\\slash/f", "/mnt/back\\slash"},
      {"/mnt/deep/er/f", "/mnt/deep/er"},
      {"/mnt/deep", "/"},
      {"/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(mount_point_for(kMountinfo, c.path), c.mount) << c.path;
}

TEST(MountPointFor, FallsBackToTheRootWithoutAUsableTable) {
  EXPECT_EQ(mount_point_for("", "/work/main"), "/");
  EXPECT_EQ(mount_point_for("garbage without fields\n\n", "/work/main"), "/");
}

TEST(ToLinuxPath, ForwardsSlashesAndKeepsNonDriveForms) {
  struct Case {
    const char* text;
    const char* path;
  } cases[] = {
      {"a\\b.txt", "a/b.txt"},
      {"sub\\dir\\", "sub/dir/"},
      {"/opt/x\\Fonts\\cour.ttf", "/opt/x/Fonts/cour.ttf"},
      {"\\\\server\\share", "//server/share"},
      {"zoklog.txt", "zoklog.txt"},
      {"", ""},
  };
  // Only names without a single leading backslash are listed here, so no result depends on the
  // drive root or the working folder.
  for (const Case& c : cases) EXPECT_EQ(native_path(c.text), c.path) << c.text;
}

TEST(DriveRoot, ABindMountOfAFolderOntoItselfIsTheDrive) {
  const std::string folder = temp_folder("zok_drive_");
  ASSERT_FALSE(folder.empty());
  const std::string seen = in_child([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0) return "unshare failed";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private failed";
    // Binding the folder onto itself gives it an entry of its own in the mount table without
    // needing another file system.
    if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return "bind failed";
    const std::string inner = folder + "/deeper";
    // The folder is entered after the bind. A working directory taken earlier would stay on the
    // mount underneath.
    if (mkdir(inner.c_str(), 0755) != 0 || chdir(inner.c_str()) != 0) return "chdir failed";
    return drive_root() + "\n" + native_path("\\zoklog.txt") + "\n" + native_path("\\Fonts\\cour.ttf");
  });
  EXPECT_EQ(seen, folder + "\n" + folder + "/zoklog.txt\n" + folder + "/Fonts/cour.ttf");
  // The bind showed the same folder, so deeper was made on the real disk and outlives the child's
  // namespace. rmdir removes only empty folders, hence the inner one first.
  rmdir((folder + "/deeper").c_str());
  rmdir(folder.c_str());
}

TEST(DriveRoot, TheRootMountGivesNoDoubleSlash) {
  const std::string seen = in_child([]() -> std::string {
    if (chdir("/") != 0) return "chdir failed";
    // Joining the root \"/\" and \"/zoklog.txt\" as they stand would give \"//zoklog.txt\".
    return drive_root() + "\n" + native_path("\\zoklog.txt");
  });
  EXPECT_EQ(seen, "/\n/zoklog.txt");
}

TEST(DriveRoot, FollowsSymlinksToTheRealFolder) {
  // The working directory is reached through a link that lives on another mount than its target.
  const std::string folder = temp_folder("zok_link_");
  ASSERT_FALSE(folder.empty());
  const std::string seen = in_child([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0) return "unshare failed";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private failed";
    const std::string drive = folder + "/drive", other = folder + "/other";
    // Both folders are made before anything is mounted on them, so they are left on disk for the
    // parent to remove; the link lies in a tmpfs and goes with it.
    if (mkdir(drive.c_str(), 0755) != 0 || mkdir(other.c_str(), 0755) != 0) return "mkdir failed";
    if (mount("zokdrive", drive.c_str(), "tmpfs", 0, "size=64k") != 0) return "tmpfs failed";
    if (mount("zokother", other.c_str(), "tmpfs", 0, "size=64k") != 0) return "tmpfs failed";
    const std::string link = other + "/to_drive";
    if (symlink(drive.c_str(), link.c_str()) != 0 || chdir(link.c_str()) != 0) return "link failed";
    // The link is on the mount other, its target on the mount drive. The answer must be the one
    // the working directory is really on.
    return drive_root();
  });
  EXPECT_EQ(seen, folder + "/drive");
  rmdir((folder + "/drive").c_str());
  rmdir((folder + "/other").c_str());
  rmdir(folder.c_str());
}

}  // namespace
}  // namespace zok::platform
