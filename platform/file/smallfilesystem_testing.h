// Tests' small file system: a tmpfs of a few pages mounted on a folder in a mount namespace of the test's own, filled
// up and emptied again.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

// Mounts a tmpfs of sizeBytes and at most inodes files on folder, private to
// the user (mode 0700) as the private temporary folder must be. The first one
// moves this process into a mount namespace of its own, whose mounts never
// reach the machine's; the programs it starts inherit it. Where the system
// refuses (no privilege, a process with threads), Mounted() is false and the
// test is to be skipped. Destroying the object unmounts the file system.
class SmallFileSystem {
 public:
  SmallFileSystem(std::string folder, size_t sizeBytes, size_t inodes) : m_folder(std::move(folder)) {
    if (!PrivateNamespace())
      return;
    const std::string options = "size=" + std::to_string(sizeBytes) + ",nr_inodes=" + std::to_string(inodes) +
                                ",mode=0700,uid=" + std::to_string(geteuid()) + ",gid=" + std::to_string(getegid());
    m_mounted = mount("zqtest", m_folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (m_mounted)
      umount2(m_folder.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const { return m_mounted; }

  // Takes all free space but about leaveBytes (whole pages), in one file named
  // name at the file system's root; true when it is full so.
  bool Fill(const std::string& name, size_t leaveBytes) {
    const std::string path = m_folder + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
      return false;
    m_fillers.push_back(path);
    const std::vector<char> page(4096, 'f');
    off_t size = 0;
    for (ssize_t written = 0; (written = write(fd, page.data(), page.size())) > 0;)
      size += written;
    const bool full = errno == ENOSPC;
    const bool cut = ftruncate(fd, size > static_cast<off_t>(leaveBytes) ? size - leaveBytes : 0) == 0;
    close(fd);
    return full && cut;
  }

  // Takes the inodes left but about leaveInodes, in empty files named
  // name0, name1 ... at the root; true when they are used up so.
  bool TakeInodes(const std::string& name, size_t leaveInodes) {
    struct statvfs info {};
    if (statvfs(m_folder.c_str(), &info) != 0 || info.f_favail < leaveInodes)
      return false;
    for (size_t i = 0, count = info.f_favail - leaveInodes; i < count; ++i) {
      const std::string path = m_folder + "/" + name + std::to_string(i);
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0)
        return false;
      close(fd);
      m_fillers.push_back(path);
    }
    return true;
  }

  // Removes what Fill and TakeInodes made.
  void Empty() {
    for (const std::string& path : m_fillers)
      unlink(path.c_str());
    m_fillers.clear();
  }

 private:
  static bool PrivateNamespace() {
    static const bool made =
        unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
  }

  std::string m_folder;
  bool m_mounted = false;
  std::vector<std::string> m_fillers;
};
