// Splits arbitrary command lines, checks what must hold for every one of
// them and compares the words with those of a plain byte-at-a-time splitter;
// then quotes arbitrary words and checks they split back unchanged.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "command_line.h"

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

bool IsBlankOrTab(char byte) { return byte == ' ' || byte == '\t'; }

// The rules written out for clarity, one byte at a time, with no regard for
// speed: the yardstick for the splitter's words.
std::vector<std::string> ReferenceSplit(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  const size_t n = line.size();
  for (;;) {
    while (i < n && IsBlankOrTab(line[i])) ++i;
    if (i == n) return words;
    std::string word;
    bool quoted = false;
    while (i < n) {
      const char byte = line[i];
      if (byte == '\\') {
        size_t run = 0;
        while (i < n && line[i] == '\\') {
          ++run;
          ++i;
        }
        if (i < n && line[i] == '"') {
          // Each pair is one backslash; an odd one out escapes the quote,
          // else the quote is left to act as a quote.
          word.append(run / 2, '\\');
          if (run % 2 == 1) {
            word += '"';
            ++i;
          }
        } else {
          word.append(run, '\\');
        }
      } else if (byte == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          word += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else if (!quoted && IsBlankOrTab(byte)) {
        break;
      } else {
        word += byte;
        ++i;
      }
    }
    words.push_back(word);
  }
}

// Two plus the number of runs of blanks and tabs.
int ReferenceSlots(const std::string& line) {
  int runs = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (IsBlankOrTab(line[i]) && (i == 0 || !IsBlankOrTab(line[i - 1]))) ++runs;
  }
  return runs + 2;
}

void CheckSplit(const std::string& line) {
  // An exact-size copy, so that AddressSanitizer catches any read past the
  // line's NUL.
  char* text = static_cast<char*>(malloc(line.size() + 1));
  memcpy(text, line.c_str(), line.size() + 1);
  allocations = 0;
  int count = -1;
  char** vector = nullptr;
  SplitCommandLineText(text, ExactAllocate, &count, &vector);
  const int slots = CountArgumentSlots(text);
  Check(slots == ReferenceSlots(line), "slots as the reference's count");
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

  const std::vector<std::string> expectedWords = ReferenceSplit(line);
  Check(count == static_cast<int>(expectedWords.size()),
        "as many words as the reference splitter");
  for (int i = 0; i < count; ++i) {
    Check(expectedWords[i] == vector[i], "each word as the reference's");
  }
  Check(memcmp(text, line.c_str(), line.size() + 1) == 0, "line left unchanged");
  free(vector);
  free(text);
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
