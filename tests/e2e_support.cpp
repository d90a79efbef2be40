/*
 * Starts programs as child processes with a chosen environment, collects what they print and ends
 * them at a time limit or on a caller's condition. Around that sit helpers that ask the X server
 * about windows and icons through xdotool and xprop, and helpers that lay out test folders and
 * read them back. Reading an icon nests one run in another: RunAndReadIcon gives RunProcess a stop
 * condition, and that condition calls WindowIcon, which runs a shell through RunProcess again. A
 * failed set-up step throws std::runtime_error, while the failure of a program that was run is
 * reported in ProcessResult.
 */
#include "e2e_support.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tcl.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tcl_compat.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

// "PATH=/bin" gives "PATH". An entry without "=" comes back whole, since find then returns npos.
std::string EnvName(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

// Inherited entries named in either list are left out before setEnv is appended, so a replaced
// variable occurs once: A=1 with setEnv A=2 leaves just A=2. A name in both lists ends up set,
// because unsetEnv is applied to inherited entries alone.
std::vector<std::string> BuildEnvironment(const ProcessOptions& options) {
  std::vector<std::string> result;
  for (char** p = environ; *p != nullptr; ++p) {
    std::string entry = *p;
    std::string name = EnvName(entry);
    bool dropped = false;
    for (const auto& unset : options.unsetEnv) dropped |= unset == name;
    for (const auto& set : options.setEnv) dropped |= EnvName(set) == name;
    if (!dropped) result.push_back(entry);
  }
  for (const auto& set : options.setEnv) result.push_back(set);
  return result;
}

// The pointers lead into `strings`, which must outlive the result and stay unchanged. The null at
// the end is how execve finds the end of the vector.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(&s[0]);
  result.push_back(nullptr);
  return result;
}

// Single quotes for the shell, safe for any byte but NUL.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // The quoted part closes, an escaped quote follows and a new quoted part opens: it's becomes
      // 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Seconds on the monotonic clock, so that setting the wall clock does not move a deadline.
double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

namespace {

ProcessResult RunProcessOnce(const ProcessOptions& options) {
  // Both vectors are ready before the fork, so the child allocates no memory between fork and
  // execve.
  std::vector<std::string> argvStrings = options.argv;
  std::vector<std::string> envStrings = BuildEnvironment(options);
  std::vector<char*> argv = CStrings(argvStrings);
  std::vector<char*> envp = CStrings(envStrings);

  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // so that a time-out can end the whole group
    int output = options.discardOutput ? open("/dev/null", O_WRONLY) : pipeFds[1];
    // Both channels share one pipe, which keeps their text in the order it was written.
    dup2(output, 1);
    dup2(output, 2);
    close(pipeFds[0]);
    close(pipeFds[1]);
    // The group has to change first: once setuid has given up root, setgid would be refused. The
    // user's number serves as the group's too.
    if (options.runAsUser != 0 && getuid() == 0) {
      if (setgid(options.runAsUser) != 0 || setuid(options.runAsUser) != 0) {
        // 125, 126 and 127 tell apart a failed change of user, a failed chdir and a failed execve.
        // _exit leaves out the exit handlers and stdio buffers that the child copied from the
        // tests.
        _exit(125);
      }
    }
    // A program that reads standard input gets end of file at once instead of waiting on the
    // tests' terminal.
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    // This happens before execve, so a relative `executable` is looked up from the new directory.
    if (!options.workingDirectory.empty() &&
        chdir(options.workingDirectory.c_str()) != 0) {
      _exit(126);
    }
    execve(options.executable.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held a writing end of its own, read could not report end of file.
  close(pipeFds[1]);

  ProcessResult result;
  // On an empty pipe read now returns -1 instead of blocking, which is what ends the read loops
  // below.
  fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  const double deadline = Now() + options.timeoutSeconds;
  char buffer[4096];
  int status = 0;
  bool exited = false;
  // Read until the process itself ends: helpers it leaves behind (Wine's
  // server, say) may keep the pipe open much longer.
  while (!exited) {
    if (Now() > deadline) {
      result.timedOut = true;
      // A negative number addresses the whole process group that the child opened with setpgid.
      // The waitpid after it collects the killed child, so that no zombie remains.
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    // The condition runs inside this loop: until it returns, neither the output nor the time limit
    // is looked at.
    if (options.stopWhen && options.stopWhen()) {
      result.stopped = true;
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    pollfd pfd = {pipeFds[0], POLLIN, 0};
    // Waits 50 ms at most, so that the deadline, the stop condition and the child's exit are
    // checked again even when nothing is printed.
    poll(&pfd, 1, 50);
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
      result.output.append(buffer, n);
    }
    if (n == 0) usleep(20000);  // the pipe is closed: poll no longer waits
    // With WNOHANG waitpid returns 0 while the child still runs, and its number once it has ended.
    exited = waitpid(pid, &status, WNOHANG) == pid;
  }
  // Takes what the child wrote between the last read and its end. A helper that still holds the
  // pipe cannot stall this, as the reads do not block.
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    result.output.append(buffer, n);
  }
  close(pipeFds[0]);
  if (!result.timedOut && !result.stopped) {
    // A run that was timed out or stopped keeps the initial -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return result;
}

}  // namespace

ProcessResult RunProcess(const ProcessOptions& options) {
  ProcessResult result = RunProcessOnce(options);
  // An empty text would be found in any output, hence the first test. The second run's result
  // replaces the first one's, whatever it is; there is no third. With discardOutput the output
  // stays empty and nothing is repeated.
  if (!options.notStartedWhen.empty() && result.status != 0 &&
      result.output.find(options.notStartedWhen) != std::string::npos) {
    result = RunProcessOnce(options);
  }
  return result;
}

bool WindowExists(const std::string& name) {
  // xdotool searches by regular expression, and the anchors keep "app" from also finding "app2".
  // Its exit status tells whether a window matched.
  std::string command =
      "xdotool search --name '^" + name + "$' >/dev/null 2>&1";
  return system(command.c_str()) == 0;
}

bool WindowOfClassExists(const std::string& windowClass,
                         const std::string& name) {
  // xdotool takes one pattern a search: the title is compared afterwards.
  std::string command = "for w in $(xdotool search --class '^" + windowClass +
                        "$' 2>/dev/null); do ";
  // Without a title the first window of the class ends the loop with success. With one, each
  // window's title is compared as plain text. If no window matches, the script gets to its exit 1.
  command += name.empty() ? "exit 0; "
                          : "[ \"$(xdotool getwindowname $w 2>/dev/null)\" = " +
                                Quote(name) + " ] && exit 0; ";
  command += "done; exit 1";
  return system(command.c_str()) == 0;
}

std::string InstalledFolder() {
  // The environment variable wins over the macro of the same name that was set at build time.
  const char* folder = getenv("LAUNCHER_TEST_FOLDER");
  return folder != nullptr ? folder : LAUNCHER_TEST_FOLDER;
}

std::string MakeScratchDirectory(const std::string& name) {
  const char* scratch = getenv("LAUNCHER_TEST_SCRATCH");
  std::string base = scratch != nullptr ? scratch : LAUNCHER_TEST_SCRATCH;
  // The result is not looked at, since the directory usually exists; if it could not be made, the
  // mkdir -p below fails and throws.
  mkdir(base.c_str(), 0755);
  std::string path = base + "/" + name;
  // Removing the old directory first keeps files of an earlier run from passing for this one's.
  std::string command = "rm -rf " + Quote(path) + " && mkdir -p " + Quote(path);
  if (system(command.c_str()) != 0) throw std::runtime_error(command);
  return path;
}

void CopyApplicationFolder(const std::string& destination,
                           const std::string& source) {
  // The "/." copies what the folder holds, hidden files included, rather than the folder itself.
  // The fixture is copied last, so it replaces a test.tcl that came with the folder.
  std::string command = "mkdir -p " + Quote(destination) + " && cp -a " +
                        Quote(source + "/.") + " " +
                        Quote(destination + "/") + " && cp " +
                        Quote(std::string(LAUNCHER_TEST_FIXTURES) + "/record.tcl") +
                        " " + Quote(destination + "/test.tcl");
  if (system(command.c_str()) != 0) throw std::runtime_error(command);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  // A file that could not be opened also leaves the stream failed, so this check covers opening
  // too.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Directories count as well, and a symbolic link counts if its target exists.
bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A missing file reads as an empty string; callers that must tell the two apart ask FileExists
// first, as ReadRecord does.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> SplitTclList(const std::string& list) {
  Tcl_Size count = 0;
  const char** elements = nullptr;
  if (Tcl_SplitList(nullptr, list.c_str(), &count, &elements) != TCL_OK) {
    throw std::runtime_error("not a Tcl list: " + list);
  }
  // Tcl_SplitList puts the pointers and the words into one block, so the words are copied before a
  // single Tcl_Free releases both.
  std::vector<std::string> result(elements, elements + count);
  Tcl_Free(reinterpret_cast<char*>(elements));
  return result;
}

std::map<std::string, std::string> SplitTclDict(const std::string& dict) {
  std::vector<std::string> items = SplitTclList(dict);
  std::map<std::string, std::string> result;
  // A last key without a value is dropped, and of equal keys the last one wins.
  for (size_t i = 0; i + 1 < items.size(); i += 2) result[items[i]] = items[i + 1];
  return result;
}

std::string FixturePath(const std::string& fileName) {
  return std::string(LAUNCHER_TEST_FIXTURES) + "/" + fileName;
}

std::map<std::string, std::string> ReadRecord(const std::string& folder,
                                              bool crLineEnds) {
  std::map<std::string, std::string> record;
  std::string path = folder + "/seen.txt";
  if (!FileExists(path)) return record;
  std::string content = ReadFile(path);
  if (crLineEnds) {
    std::string text;
    for (size_t i = 0; i < content.size(); ++i) {
      // Only a CR right before an LF goes: "a\r\r\nb" becomes "a\r\nb".
      if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') {
        continue;
      }
      text += content[i];
    }
    content = text;
  }
  std::vector<std::string> items = SplitTclList(content);
  for (size_t i = 0; i + 1 < items.size(); i += 2) record[items[i]] = items[i + 1];
  return record;
}

std::vector<IconImage> WindowIcon(const std::string& title) {
  ProcessOptions options;
  options.executable = "/bin/sh";
  // The word after the script becomes $0 and the title $1, so the shell does not parse the title
  // as code.
  options.argv = {"sh", "-c",
                  "for w in $(xdotool search --name \"^$1$\"); do "
                  "xprop -id $w -notype 32c _NET_WM_ICON; done",
                  "sh", title};
  ProcessResult result = RunProcess(options);
  std::vector<IconImage> images;
  size_t equals = result.output.find("_NET_WM_ICON = ");
  if (equals == std::string::npos) return images;
  std::vector<unsigned long> numbers;
  // 15 is the length of "_NET_WM_ICON = ". If several windows match, the numbers end at the text
  // that follows the first icon.
  const char* p = result.output.c_str() + equals + 15;
  for (;;) {
    char* end = nullptr;
    unsigned long value = strtoul(p, &end, 10);
    // strtoul leaves `end` at the start when it finds no digits, which marks the end of the list.
    if (end == p) break;
    numbers.push_back(value);
    p = end;
    while (*p == ',' || *p == ' ') ++p;
  }
  // Each image is its width, its height and then width times height pixels: a 1 x 2 image takes
  // four numbers, and the next one starts at index 4. An image whose pixels are cut short is
  // dropped.
  for (size_t i = 0; i + 2 <= numbers.size();) {
    IconImage image;
    image.width = static_cast<int>(numbers[i]);
    image.height = static_cast<int>(numbers[i + 1]);
    size_t count = static_cast<size_t>(image.width) * image.height;
    if (i + 2 + count > numbers.size()) break;
    image.pixels.assign(numbers.begin() + i + 2, numbers.begin() + i + 2 + count);
    images.push_back(image);
    i += 2 + count;
  }
  return images;
}

std::vector<IconImage> RunAndReadIcon(
    ProcessOptions options, const std::string& title, ProcessResult* result,
    const std::function<bool(const std::vector<IconImage>&)>& complete) {
  std::vector<IconImage> icon;
  // Replaces a condition the caller may have set in its options. If no such window appears, the
  // process runs to its own end or the time limit and the icon stays empty.
  options.stopWhen = [&] {
    if (!WindowExists(title)) return false;
    usleep(500000);  // the icon may follow the window
    icon = WindowIcon(title);
    // 45 waits of 0.1 s and the 0.5 s above make the 5 s, not counting the reads themselves. After
    // the last try the run stops all the same, with the last icon read.
    for (int tries = 0; tries < 45; ++tries) {
      if (complete ? complete(icon) : !icon.empty()) break;
      usleep(100000);
      icon = WindowIcon(title);
    }
    return true;
  };
  ProcessResult ran = RunProcess(options);
  if (result != nullptr) *result = ran;
  return icon;
}

bool IsFilledWith(const IconImage& image, unsigned long argb) {
  // Without this the loop would accept an image with no pixels.
  if (image.pixels.empty()) return false;
  for (unsigned long pixel : image.pixels) {
    if (pixel != argb) return false;
  }
  return true;
}

bool HasFilledImage(const std::vector<IconImage>& icon, int size,
                    unsigned long argb) {
  for (const IconImage& image : icon) {
    if (image.width == size && image.height == size && IsFilledWith(image, argb)) {
      return true;
    }
  }
  return false;
}

void PlantOutsideCode(const std::string& scratch, const std::string& folder,
                      const std::string& markInTcl, bool plantMsgcat) {
  // DIR/app gives DIR, whose lib folder is filled below.
  const std::string outside = folder.substr(0, folder.rfind('/'));
  std::string command = "mkdir -p " + Quote(folder + "/mypkg") + " " +
                        Quote(folder + "/" LAUNCHER_TCL_MODULES_DIR "/" LAUNCHER_TCL_LINE) + " " +
                        Quote(outside + "/lib/" LAUNCHER_TCL_MODULES_DIR "/" LAUNCHER_TCL_LINE) + " " +
                        Quote(scratch + "/env-lib/mypkg") + " " +
                        Quote(scratch + "/env-tm");
  if (system(command.c_str()) != 0) throw std::runtime_error(command);
  // Whichever interpreter runs it, Tk's console's too.
  const std::string plant = "close [open {" + markInTcl + "} w]\n";
  WriteFile(folder + "/mypkg/pkgIndex.tcl",
            "package ifneeded mypkg 1.0 {package provide mypkg 1.0}\n");
  WriteFile(folder + "/" LAUNCHER_TCL_MODULES_DIR "/" LAUNCHER_TCL_LINE "/mymod-1.0.tm", "package provide mymod 1.0\n");
  WriteFile(outside + "/lib/pkgIndex.tcl", plant);
  if (plantMsgcat) {
    WriteFile(outside + "/lib/" LAUNCHER_TCL_MODULES_DIR "/" LAUNCHER_TCL_LINE "/msgcat-9.9.tm",
              plant + "package provide msgcat 9.9\n");
  }
  // A plain `package require` prefers the highest version, so getting 99.0 instead of 1.0 shows
  // that a script searched outside its folder.
  WriteFile(scratch + "/env-lib/mypkg/pkgIndex.tcl",
            "package ifneeded mypkg 99.0 {package provide mypkg 99.0}\n");
  WriteFile(scratch + "/env-tm/mymod-99.0.tm", "package provide mymod 99.0\n");
}
