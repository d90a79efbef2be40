/*
 * Prepares Windows programs to run under Wine for the tests, and runs one beside a helper that
 * closes its message box. WineOptions gives the base command and environment, which a caller may
 * adjust through SetEnvironment before the options reach RunProcess. HexArgument and
 * FromHexArgument are inverses that carry exact bytes as plain ASCII words.
 */
#include "wine_support.h"

#include <stdlib.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

const char kHexDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string EntryName(const std::string& entry) {
  // Without a '=' the find gives npos, so the whole entry counts as the name.
  return entry.substr(0, entry.find('='));
}

}  // namespace

std::string WindowsFolder() { return LAUNCHER_WINDOWS_FOLDER; }

std::string WindowsTool(const std::string& fileName) {
  return std::string(LAUNCHER_WINDOWS_TOOLS) + "/" + fileName;
}

std::string WindowsPath(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

void CopyWindowsFolder(const std::string& destination) {
  CopyApplicationFolder(destination, WindowsFolder());
}

std::map<std::string, std::string> ReadWindowsRecord(const std::string& folder) {
  return ReadRecord(folder, true);
}

// Drops every earlier entry of the same name before appending, so "LANG=ja_JP.UTF-8" replaces the
// "LANG=C.UTF-8" of WineOptions instead of standing beside it.
void SetEnvironment(ProcessOptions* options, const std::string& entry) {
  std::vector<std::string> kept;
  for (const auto& old : options->setEnv) {
    if (EntryName(old) != EntryName(entry)) kept.push_back(old);
  }
  kept.push_back(entry);
  options->setEnv = kept;
}

ProcessOptions WineOptions(const std::vector<std::string>& arguments) {
  ProcessOptions options;
  options.executable = LAUNCHER_WINE;
  options.argv = {"wine"};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.setEnv = {"WINEPREFIX=" LAUNCHER_WINE_PREFIX, "WINEDEBUG=-all",
                    "WINEDLLOVERRIDES=mscoree,mshtml=", "LANG=C.UTF-8"};
  // Wine takes the ANSI code page from the locale.
  options.unsetEnv = {"LC_ALL", "LC_CTYPE", "LANGUAGE"};
  // Generous: a first run in a fresh session also starts Wine's services.
  options.timeoutSeconds = 60;
  // start.exe's words when the loader could not start the program.
  options.notStartedWhen = "ShellExecuteEx failed";
  return options;
}

std::string HexArgument(const std::string& bytes) {
  std::string text = "x";
  // Unsigned, because a negative char from 0x80 up would index before the digit table; 0x80 gives
  // "80".
  for (unsigned char byte : bytes) {
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 15];
  }
  return text;
}

std::string FromHexArgument(const std::string& text) {
  // The "x" and two digits a byte make a valid length odd, so text[i + 1] below stays in range;
  // "x" alone decodes to an empty string.
  if (text.empty() || text[0] != 'x' || text.size() % 2 != 1) {
    throw std::runtime_error("not a hex argument: " + text);
  }
  std::string bytes;
  for (size_t i = 1; i < text.size(); i += 2) {
    int high = HexValue(text[i]);
    int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) throw std::runtime_error("not a hex argument: " + text);
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

MessageBoxRun RunClosingMessageBox(const ProcessOptions& program,
                                   const std::string& windowsExecutable) {
  MessageBoxRun run;
  // Atomic because the runner thread sets it while the closer's stopWhen reads it.
  std::atomic<bool> ended(false);
  std::thread runner([&] {
    run.program = RunProcess(program);
    ended = true;
  });
  ProcessOptions closer = WineOptions(
      {WindowsTool("close_message_box.exe"), windowsExecutable, "45"});
  closer.timeoutSeconds = 70;
  // A program that ends without a box has nothing left to wait for.
  closer.stopWhen = [&] { return ended.load(); };
  ProcessResult closed = RunProcess(closer);
  // The runner writes run.program by reference, so it must finish before run is read or returned.
  runner.join();
  // The closer prints before it clicks, so it may be stopped only after
  // everything was said.
  run.shown = !closed.timedOut &&
              (closed.status == 0 || (closed.stopped && !closed.output.empty()));
  if (run.shown) {
    // The first line is the caption and the rest, later line ends included, is the text; with no
    // line end the text stays empty.
    size_t end = closed.output.find('\n');
    run.caption = closed.output.substr(0, end);
    if (end != std::string::npos) run.text = closed.output.substr(end + 1);
  }
  return run;
}
