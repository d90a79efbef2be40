// Splits arbitrary command lines and checks what must hold for every one of
// them; then quotes arbitrary words and checks they split back unchanged.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "platform_posix.h"

namespace {

int allocations;
size_t allocatedSize;

// Exactly the bytes asked for, so that AddressSanitizer catches any write
// past the block.
char* ExactAllocate(unsigned int size) {
  ++allocations;
  allocatedSize = size;
  return static_cast<char*>(malloc(size));
}

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
  }
}

void CheckSplit(const std::string& line) {
  allocations = 0;
  int count = -1;
  char** vector = nullptr;
  SplitCommandLineText(line.c_str(), ExactAllocate, &count, &vector);
  const int slots = CountArgumentSlots(line.c_str());
  Check(allocations == 1, "one allocation per split");
  Check(allocatedSize == slots * sizeof(char*) + line.size() + 1, "block size");
  Check(count >= 0 && count <= slots - 1, "count within the slots");
  Check(vector[count] == nullptr, "vector closed by a null pointer");

  const char* block = reinterpret_cast<const char*>(vector);
  const char* blockEnd = block + allocatedSize;
  const char* expected = block + slots * sizeof(char*);
  for (int i = 0; i < count; ++i) {
    Check(vector[i] == expected, "texts one after another from the area's start");
    const void* nul = memchr(vector[i], '\0', blockEnd - vector[i]);
    Check(nul != nullptr, "text terminated inside the block");
    expected = static_cast<const char*>(nul) + 1;
  }
  Check(expected <= blockEnd, "texts within L + 1 bytes");
  // Only blank or tab-only lines have no words.
  Check((count == 0) == (strspn(line.c_str(), " \t") == line.size()),
        "no words exactly for blank lines");
  free(vector);
}

void CheckRoundTrip(const std::vector<std::string>& words) {
  std::vector<const char*> pointers;
  for (const auto& word : words) pointers.push_back(word.c_str());
  char* line =
      QuoteWordsAsCommandLine(static_cast<int>(pointers.size()), pointers.data());
  int count = -1;
  char** vector = nullptr;
  SplitCommandLineText(line, ExactAllocate, &count, &vector);
  Check(count == static_cast<int>(words.size()), "round trip keeps the count");
  for (int i = 0; i < count; ++i) {
    Check(words[i] == vector[i], "round trip keeps each word");
  }
  free(vector);
  free(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  CheckSplit(input.substr(0, input.find('\0')));

  // The same bytes as a list of words separated by NULs.
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size() || input[i] == '\0') {
      words.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  CheckRoundTrip(words);
  return 0;
}
