// Times whole processes in paired, rotated rounds: each round starts every
// program once, one after the other, in an order that changes from round to
// round, each pinned to the same core. Per round it records the wall time
// from just before fork to just after waitpid, so the timer's own cost is
// the same for every program, and the CPU time the process used. It then prints each program's
// median and, against the first program, the median of the per-round ratios
// with a 95 % bootstrap confidence interval. Figures only: it never judges
// a time.
//
// Usage: startup_timer [-r ROUNDS] [-w WARMUP] [-c CPU] [-p PAUSE_MS]
//                      [-o FILE] -- NAME PROGRAM [ARG...] -- NAME PROGRAM ...
// The first program is the one measured; the others are its yardsticks.
// FILE receives one line per timed round: the round, the order (programs
// numbered from 1 as given) and the times in nanoseconds, by program.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

struct Program {
  std::string name;
  std::vector<char*> argv;  // null-terminated
};

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// One start of PROGRAM, its output discarded; returns nanoseconds, or a
// negative value when it did not end with status 0.
double RunOnce(const Program& program, int cpu, double* cpuNs) {
  const double start = Now();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
    }
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp(program.argv[0], program.argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const double end = Now();
  *cpuNs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e9 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e3;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return end - start;
}

double Median(std::vector<double> values) {
  const size_t n = values.size();
  std::nth_element(values.begin(), values.begin() + n / 2, values.end());
  double upper = values[n / 2];
  if (n % 2 == 1) return upper;
  double lower = *std::max_element(values.begin(), values.begin() + n / 2);
  return (lower + upper) / 2;
}

// Percentile bootstrap of the median: resamples with replacement, a fixed
// seed so that a given set of rounds always gives the same interval.
void BootstrapMedian(const std::vector<double>& values, double* low,
                     double* high) {
  const int kResamples = 10000;
  std::mt19937_64 random(20261218);
  std::uniform_int_distribution<size_t> pick(0, values.size() - 1);
  std::vector<double> medians(kResamples);
  std::vector<double> sample(values.size());
  for (int b = 0; b < kResamples; ++b) {
    for (double& s : sample) s = values[pick(random)];
    medians[b] = Median(sample);
  }
  std::sort(medians.begin(), medians.end());
  *low = medians[static_cast<size_t>(kResamples * 0.025)];
  *high = medians[static_cast<size_t>(kResamples * 0.975) - 1];
}

void Pause(int milliseconds) {
  timespec t = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

int Usage() {
  fprintf(stderr,
          "usage: startup_timer [-r ROUNDS] [-w WARMUP] [-c CPU] [-p PAUSE_MS] "
          "[-o FILE] -- NAME PROGRAM [ARG...] -- NAME PROGRAM [ARG...] ...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 200;
  int warmup = 10;
  int cpu = -1;
  int pauseMs = 20;
  const char* outPath = nullptr;
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    switch (argv[i - 1][1]) {
      case 'r': rounds = atoi(value); break;
      case 'w': warmup = atoi(value); break;
      case 'c': cpu = atoi(value); break;
      case 'p': pauseMs = atoi(value); break;
      case 'o': outPath = value; break;
      default: return Usage();
    }
  }
  std::vector<Program> programs;
  while (i < argc) {  // at a "--"
    Program program;
    for (++i; i < argc && strcmp(argv[i], "--") != 0; ++i) {
      if (program.name.empty()) {
        program.name = argv[i];
      } else {
        program.argv.push_back(argv[i]);
      }
    }
    if (program.argv.empty()) return Usage();
    program.argv.push_back(nullptr);
    programs.push_back(program);
  }
  if (programs.size() < 2 || rounds < 1 || warmup < 0) return Usage();

  // The rotations of the programs' order and of its reverse, in turn, and
  // whole cycles of them: each program takes each place equally often, and
  // follows each other program as often as it precedes it. For three
  // programs these are all six orders.
  std::vector<std::vector<int>> orders;
  const int count = static_cast<int>(programs.size());
  for (int reverse = 0; reverse < 2; ++reverse) {
    for (int shift = 0; shift < count; ++shift) {
      std::vector<int> order(count);
      for (int p = 0; p < count; ++p) {
        int place = (p + shift) % count;
        order[p] = reverse ? count - 1 - place : place;
      }
      if (std::find(orders.begin(), orders.end(), order) == orders.end()) {
        orders.push_back(order);
      }
    }
  }
  const int cycle = static_cast<int>(orders.size());
  rounds = (rounds + cycle - 1) / cycle * cycle;

  FILE* out = outPath != nullptr ? fopen(outPath, "w") : nullptr;
  if (outPath != nullptr && out == nullptr) {
    perror(outPath);
    return 1;
  }
  if (out != nullptr) {
    fprintf(out, "round\torder");
    for (const Program& p : programs) fprintf(out, "\t%s_ns", p.name.c_str());
    for (const Program& p : programs) fprintf(out, "\t%s_cpu_ns", p.name.c_str());
    fprintf(out, "\n");
  }

  // [metric][program][round]: wall time, then the CPU time the process and
  // its children used (Wine's client side only: its server runs apart).
  std::vector<std::vector<double>> times[2];
  for (auto& metric : times) metric.resize(programs.size());
  for (int r = -warmup; r < rounds; ++r) {
    const std::vector<int>& now = orders[(r + warmup) % cycle];
    std::vector<double> wall(programs.size()), cpuTime(programs.size());
    for (int p : now) {
      Pause(pauseMs);
      wall[p] = RunOnce(programs[p], cpu, &cpuTime[p]);
      if (wall[p] < 0) {
        fprintf(stderr, "startup_timer: %s did not end with status 0\n",
                programs[p].name.c_str());
        return 1;
      }
    }
    if (r < 0) continue;
    for (size_t p = 0; p < programs.size(); ++p) {
      times[0][p].push_back(wall[p]);
      times[1][p].push_back(cpuTime[p]);
    }
    if (out != nullptr) {
      fprintf(out, "%d\t", r);
      for (int p : now) fprintf(out, "%d", p + 1);
      for (double t : wall) fprintf(out, "\t%.0f", t);
      for (double t : cpuTime) fprintf(out, "\t%.0f", t);
      fprintf(out, "\n");
    }
    if ((r + 1) % 50 == 0) fprintf(stderr, "  %d of %d rounds\n", r + 1, rounds);
  }
  if (out != nullptr) fclose(out);

  // One line per yardstick and metric: tab-separated, for the script.
  printf("metric\tmeasured\tyardstick\trounds\tmeasured_ms\tyardstick_ms\tratio\t"
         "ratio_low\tratio_high\tdifference_ms\tdifference_low\tdifference_high\n");
  const char* metricNames[2] = {"wall", "cpu"};
  for (int m = 0; m < 2; ++m) {
    const double measured = Median(times[m][0]) / 1e6;
    for (size_t p = 1; p < programs.size(); ++p) {
      std::vector<double> ratios(rounds), differences(rounds);
      for (int r = 0; r < rounds; ++r) {
        ratios[r] = times[m][0][r] / times[m][p][r];
        differences[r] = (times[m][0][r] - times[m][p][r]) / 1e6;
      }
      double low, high, dLow, dHigh;
      BootstrapMedian(ratios, &low, &high);
      BootstrapMedian(differences, &dLow, &dHigh);
      printf("%s\t%s\t%s\t%d\t%.2f\t%.2f\t%.4f\t%.4f\t%.4f\t%.2f\t%.2f\t%.2f\n",
             metricNames[m], programs[0].name.c_str(), programs[p].name.c_str(),
             rounds, measured, Median(times[m][p]) / 1e6, Median(ratios), low,
             high, Median(differences), dLow, dHigh);
    }
  }
  return 0;
}
