/*
 * Spawns one program, waits for its end and turns the resource usage the kernel kept for that
 * child into seconds; when the spawn fails, the result keeps its default status of -1 and zero
 * times.
 */
#include "tsupport/child_cpu.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char **environ;

namespace tsupport {

ChildCpu run_cpu(const std::vector<std::string> &argv, const std::string &out_path) {
  ChildCpu r;
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Duplicating 1 rather than opening the path again makes both streams share one file offset, so
  // neither overwrites the other's output.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return r;
  int status = 0;
  struct rusage ru {};
  // wait4 gives the rusage of this one child (with the children it waited for).
  while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  // Exit code 3 gives 3, and an end by signal 9 gives -9.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  r.user_s = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6;
  r.system_s = ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  return r;
}

}  // namespace tsupport
