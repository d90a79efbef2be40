// The launcher's own work before Tcl takes over: splitting the command line
// and finding its folder. Figures only; nothing here judges a time.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "install_paths.h"
#include "launcher.h"

namespace {

// The allocator hands out one reused block, so the figures are those of the
// splitting alone (the launcher takes its block from Tcl_Alloc once), and it
// counts the calls, since the one-block promise is part of the cost.
std::vector<char> arena;
long allocations = 0;

char* CountingAllocator(unsigned int size) {
  ++allocations;
  if (arena.size() < size) arena.resize(size);
  return arena.data();
}

// CreateProcess takes at most 32,767 characters with the terminator, so this
// is the longest command line a Windows process can be given.
constexpr size_t kLongestWindowsLine = 32767 - 1;

// Fills `line` up to exactly `target` bytes from the words of `pattern`,
// taken round, then closes it with a plain word that takes up the rest.
std::string FillLine(size_t target, const std::vector<std::string>& pattern) {
  std::string line = "\"C:\\Program Files\\My App\\launch.exe\"";
  for (size_t i = 0;; ++i) {
    const std::string& word = pattern[i % pattern.size()];
    if (line.size() + 1 + word.size() + 2 > target) break;
    line += ' ';
    line += word;
  }
  line += ' ';
  line.append(target - line.size(), 'z');
  return line;
}

// A handful of words whatever the size: long file names and option values,
// one of them quoted around blanks.
std::string FewLongWords(size_t target) {
  const size_t wordLength = target / 6;
  std::string plain(wordLength, 'a');
  std::string quoted = "\"" + std::string(wordLength / 2, 'b') + " " +
                       std::string(wordLength / 2 - 3, 'c') + "\"";
  std::string path = "C:\\" + std::string(wordLength - 3, 'd');
  return FillLine(target, {plain, quoted, path});
}

// Many words of a few bytes, with quotes, escaped quotes and backslash runs
// in some, so every branch of the splitter is taken.
std::string ManyShortWords(size_t target) {
  return FillLine(
      target, {"-v", "abc", "\"a b\"", "x\\\"y", "C:\\dir\\", "\\\\\"q r\\\\\"",
               "-name", "\"\"", "k=v", "a\"\"b", "w\\\\\\\"z"});
}

void RunSplit(benchmark::State& state, const std::string& line) {
  allocations = 0;
  int argc = 0;
  char** argv = nullptr;
  for (auto _ : state) {
    SplitCommandLineText(line.c_str(), CountingAllocator, &argc, &argv);
    benchmark::DoNotOptimize(argv);
    benchmark::ClobberMemory();
  }
  const double calls = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(line.size()));
  state.counters["bytes"] = static_cast<double>(line.size());
  state.counters["words"] = argc;
  state.counters["allocs_per_call"] = allocations / calls;
  if (allocations != state.iterations()) {
    state.SkipWithError("SplitCommandLineText did not take exactly one block");
  }
}

void BM_SplitFewLongWords(benchmark::State& state) {
  RunSplit(state, FewLongWords(static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_SplitFewLongWords)
    ->ArgName("bytes")
    ->Arg(1024)
    ->Arg(8 * 1024)
    ->Arg(kLongestWindowsLine);

void BM_SplitManyShortWords(benchmark::State& state) {
  RunSplit(state, ManyShortWords(static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_SplitManyShortWords)
    ->ArgName("bytes")
    ->Arg(1024)
    ->Arg(8 * 1024)
    ->Arg(kLongestWindowsLine);

// What a desktop shortcut or a double-clicked file usually hands over.
void BM_SplitTypical(benchmark::State& state) {
  RunSplit(state,
           "\"C:\\Program Files\\My App\\launch.exe\" -geometry 800x600 "
           "\"C:\\Users\\someone\\Documents\\a file.txt\"");
}
BENCHMARK(BM_SplitTypical);

bool NoLeadBytes(unsigned char) { return false; }

// Shift-JIS lead bytes, so the character-wise walk is measured too.
bool ShiftJisLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9f) || (byte >= 0xe0 && byte <= 0xfc);
}

void RunBuild(benchmark::State& state, const char* path, LeadByteTest test) {
  InstallPaths paths;
  for (auto _ : state) {
    benchmark::DoNotOptimize(BuildInstallPaths(path, test, &paths));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(strlen(path)));
  state.counters["bytes"] = static_cast<double>(strlen(path));
}

void BM_BuildInstallPaths(benchmark::State& state) {
  RunBuild(state, "C:\\Program Files\\My App\\launch.exe", NoLeadBytes);
}
BENCHMARK(BM_BuildInstallPaths);

void BM_BuildInstallPathsDoubleByte(benchmark::State& state) {
  RunBuild(state,
           "C:\\\x83\x76\x83\x8d\x83\x4f\x83\x89\x83\x80\\\x83\x5c\x83\x74"
           "\x83\x67\\launch.exe",
           ShiftJisLeadByte);
}
BENCHMARK(BM_BuildInstallPathsDoubleByte);

// A directory part of the full 255 bytes the launcher keeps, in nested
// folders.
void BM_BuildInstallPathsLongest(benchmark::State& state) {
  std::string directory = "\\";
  while (directory.size() + 16 <= kPathPartLimit) {
    directory += std::string(15, 'p') + "\\";
  }
  directory.append(kPathPartLimit - directory.size() - 1, 'q');
  directory += "\\";
  const std::string path = "C:" + directory + "launch.exe";
  RunBuild(state, path.c_str(), NoLeadBytes);
}
BENCHMARK(BM_BuildInstallPathsLongest);

// The real thing: asks the system for the executable's path first.
void BM_ComputeInstallPaths(benchmark::State& state) {
  InstallPaths paths;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ComputeInstallPaths(&paths));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ComputeInstallPaths);

}  // namespace

BENCHMARK_MAIN();
