// One timed start of a program, for the start-up benchmark
// (scripts/lib/startup_bench.py), which runs the rounds and does the
// statistics. Prints the wall time from just before fork to just after
// wait4, the CPU time the process used and its peak resident memory:
//
//   run_once CPU PROGRAM [ARG...]   ->   WALL_NS CPU_NS PEAK_KB
//
// The program runs on core CPU with its output discarded; status 1 when it
// does not end with status 0. A small program of its own, not the
// benchmark's: a child's peak memory starts from what its parent had when
// it forked, which for a Python process is more than a Tk program's.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: run_once CPU PROGRAM [ARG...]\n");
    return 2;
  }
  const int cpu = atoi(argv[1]);
  const long long start = Now();
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const long long end = Now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  const long long cpuNs =
      (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL +
      (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
  printf("%lld %lld %ld\n", end - start, cpuNs, usage.ru_maxrss);
  return 0;
}
