// Runs a program and reports its wall time and peak resident memory.
//
//   bc_bench_rusage FD program [args...]
//
// Writes "<wall seconds> <peak RSS KiB> <CPU seconds>\n" to the open
// descriptor FD once the program ends (CPU is user plus system time, steadier
// than wall time on a shared machine), and exits with the program's status. A
// process's peak RSS includes what its parent held when it forked, so a program
// started straight from a large interpreter reports the interpreter's size;
// started from this small process it reports its own.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FD program [args...]\n", argv[0]);
    return 2;
  }
  const int reportFd = std::atoi(argv[1]);

  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return 2;
  }
  if (pid == 0) {
    close(reportFd);
    execv(argv[2], argv + 2);
    std::fprintf(stderr, "%s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      return 2;
    }
  }
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                         static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  FILE* report = fdopen(reportFd, "w");
  if (report == nullptr) {
    std::perror("report descriptor");
    return 2;
  }
  const double cpu =
      static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) /
          1e6;
  std::fprintf(report, "%.9f %ld %.6f\n", seconds, usage.ru_maxrss, cpu);
  std::fclose(report);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
