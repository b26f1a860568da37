// nsrun: runs a program in private namespaces for tests.
//
//   nsrun [--net] [--bind SRC:DST]... [--tmpfs DST]... [--devlog SOCKET]
//         [--chdir DIR] -- PROGRAM [ARG]...
//
// --net gives the program its own network namespace with only loopback, up.
// Any --bind/--tmpfs/--devlog gives it a private mount namespace in which SRC
// is bound over DST (--devlog SOCKET is --bind SOCKET:/dev/log). A DST that
// does not exist is never created on the host: its parent is replaced, inside
// the namespace only, by a tmpfs holding bind mounts of the parent's entries,
// and DST is made there (for a DST right under "/", such as /factory, the
// whole root is rebuilt so). nsrun then executes PROGRAM in its own place, so the
// process id the caller sees is the program's.
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string &what) {
  std::fprintf(stderr, "nsrun: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(125);
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "Usage: nsrun [--net] [--bind SRC:DST]... [--tmpfs DST]... [--devlog SOCKET] "
               "[--chdir DIR] -- PROGRAM [ARG]...\n");
  std::exit(125);
}

std::string parent_of(const std::string &path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Replaces directory `dir` by a tmpfs that shows the same entries.
void shadow_directory(const std::string &dir);

void make_missing(const std::string &path, bool as_dir) {
  if (exists(path)) return;
  std::string parent = parent_of(path);
  if (!exists(parent)) make_missing(parent, true);
  shadow_directory(parent);
  if (as_dir) {
    if (mkdir(path.c_str(), 0755) != 0) die("mkdir " + path);
  } else {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0) die("create " + path);
    close(fd);
  }
}

struct Entry {
  std::string name;
  mode_t mode;
  std::string link;
};

std::vector<Entry> entries_of(int dfd) {
  std::string via = "/proc/self/fd/" + std::to_string(dfd);
  std::vector<Entry> entries;
  DIR *d = opendir(via.c_str());
  if (d == nullptr) die("opendir " + via);
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    Entry en{name, st.st_mode, {}};
    if (S_ISLNK(st.st_mode)) {
      char buf[4096];
      ssize_t n = readlinkat(dfd, name.c_str(), buf, sizeof buf - 1);
      if (n < 0) continue;
      en.link.assign(buf, size_t(n));
    }
    entries.push_back(en);
  }
  closedir(d);
  return entries;
}

// Makes in `into` (a fresh tmpfs) the entries of the directory open as `dfd`,
// each a bind mount of the original (symbolic links are copied).
void mirror_entries(int dfd, const std::string &into) {
  std::string via = "/proc/self/fd/" + std::to_string(dfd);
  for (const auto &e : entries_of(dfd)) {
    std::string target = into + (into == "/" ? "" : "/") + e.name;
    std::string source = via + "/" + e.name;
    if (S_ISLNK(e.mode)) {
      if (symlink(e.link.c_str(), target.c_str()) != 0) die("symlink " + target);
      continue;
    }
    if (S_ISDIR(e.mode)) {
      if (mkdir(target.c_str(), 0755) != 0) die("mkdir " + target);
    } else {
      int fd = open(target.c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd < 0) die("create " + target);
      close(fd);
    }
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      die("bind " + target);
    }
  }
}

std::string tmpfs_mode_of(const std::string &dir) {
  struct stat dst;
  if (stat(dir.c_str(), &dst) != 0) die("stat " + dir);
  char opts[32];
  std::snprintf(opts, sizeof opts, "mode=%o", unsigned(dst.st_mode & 07777));
  return opts;
}

// A tmpfs mounted over "/" cannot be reached through "/" by this process, so
// the new root is built in a staging directory, moved over "/" and entered
// with chroot. The staging directory (under /tmp, also seen through the new
// root) is removed again.
void shadow_root() {
  int dfd = open("/", O_PATH | O_DIRECTORY);
  if (dfd < 0) die("open /");
  char tmpl[] = "/tmp/nsrun-root.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) die("mkdtemp");
  std::string stage = tmpl;
  if (mount("tmpfs", stage.c_str(), "tmpfs", 0, tmpfs_mode_of("/").c_str()) != 0) die("tmpfs " + stage);
  mirror_entries(dfd, stage);
  close(dfd);
  if (chdir(stage.c_str()) != 0) die("chdir " + stage);
  if (mount(stage.c_str(), "/", nullptr, MS_MOVE, nullptr) != 0) die("move new root");
  if (chroot(".") != 0 || chdir("/") != 0) die("chroot");
  // The bound /tmp still shows a copy of the staging mount on the directory.
  umount2(stage.c_str(), MNT_DETACH);
  if (rmdir(stage.c_str()) != 0) die("rmdir " + stage);
}

void shadow_directory(const std::string &dir) {
  if (dir == "/") {
    shadow_root();
    return;
  }
  int dfd = open(dir.c_str(), O_PATH | O_DIRECTORY);
  if (dfd < 0) die("open " + dir);
  std::string opts = tmpfs_mode_of(dir);
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) != 0) die("tmpfs over " + dir);
  mirror_entries(dfd, dir);
  close(dfd);
}

void bind(const std::string &src, const std::string &dst) {
  struct stat st;
  if (stat(src.c_str(), &st) != 0) die("stat " + src);
  make_missing(dst, S_ISDIR(st.st_mode));
  if (mount(src.c_str(), dst.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    die("bind " + src + " over " + dst);
  }
}

void loopback_up() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) die("socket");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(s, SIOCGIFFLAGS, &ifr) != 0) die("SIOCGIFFLAGS lo");
  ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) die("SIOCSIFFLAGS lo");
  close(s);
}

}  // namespace

int main(int argc, char **argv) {
  bool net = false;
  std::vector<std::pair<std::string, std::string>> binds;
  std::vector<std::string> tmpfs;
  std::string chdir_to;
  int i = 1;
  for (; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--") {
      i++;
      break;
    }
    if (a == "--net") {
      net = true;
    } else if ((a == "--bind" || a == "--tmpfs" || a == "--devlog" || a == "--chdir") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--bind") {
        auto colon = v.find(':');
        if (colon == std::string::npos) usage();
        binds.emplace_back(v.substr(0, colon), v.substr(colon + 1));
      } else if (a == "--devlog") {
        binds.emplace_back(v, "/dev/log");
      } else if (a == "--tmpfs") {
        tmpfs.push_back(v);
      } else {
        chdir_to = v;
      }
    } else {
      usage();
    }
  }
  if (i >= argc) usage();

  if (net) {
    if (unshare(CLONE_NEWNET) != 0) die("unshare network namespace");
    loopback_up();
  }
  if (!binds.empty() || !tmpfs.empty()) {
    if (unshare(CLONE_NEWNS) != 0) die("unshare mount namespace");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die("make / private");
    for (const auto &t : tmpfs) {
      make_missing(t, true);
      if (mount("tmpfs", t.c_str(), "tmpfs", 0, "mode=0755") != 0) die("tmpfs " + t);
    }
    for (const auto &[src, dst] : binds) bind(src, dst);
  }
  if (!chdir_to.empty() && chdir(chdir_to.c_str()) != 0) die("chdir " + chdir_to);
  execvp(argv[i], argv + i);
  die(std::string("exec ") + argv[i]);
}
