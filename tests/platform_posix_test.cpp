/*
 * Checks quoting from two sides: a table pins the exact line for chosen words, and a seeded random
 * test quotes words, splits the line again and compares. Lines and split vectors are both released
 * with free, so the splitter is given a malloc-based allocator.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "command_line.h"
#include "platform_posix.h"

namespace {

char* MallocAllocate(unsigned int size) { return static_cast<char*>(malloc(size)); }

std::vector<std::string> RoundTrip(const std::vector<std::string>& words) {
  std::vector<const char*> pointers;
  for (const auto& w : words) pointers.push_back(w.c_str());
  char* line = QuoteWordsAsCommandLine(static_cast<int>(pointers.size()),
                                       pointers.data());
  int count = 0;
  char** vector = nullptr;
  SplitCommandLineText(line, MallocAllocate, &count, &vector);
  // Copies the words out before the vector they are reached through is freed.
  std::vector<std::string> result(vector, vector + count);
  free(vector);
  free(line);
  return result;
}

TEST(QuoteWordsAsCommandLine, QuotesOnlyWhereNeeded) {
  struct Case {
    std::vector<const char*> words;
    const char* line;
  };
  const Case cases[] = {
      {{}, ""},
      {{"prog", "a\\b"}, "prog a\\b"},
      {{""}, "\"\""},
      {{"a b"}, "\"a b\""},
      {{"a\"b"}, "\"a\\\"b\""},
      {{"a\\\"b"}, "\"a\\\\\\\"b\""},
      {{"dir\\ x\\"}, "\"dir\\ x\\\\\""},
      {{"tab\there"}, "\"tab\there\""},
  };
  for (const Case& c : cases) {
    char* line = QuoteWordsAsCommandLine(static_cast<int>(c.words.size()),
                                         c.words.data());
    EXPECT_STREQ(line, c.line);
    free(line);
  }
}

// Any words at all, built from the bytes that matter to the splitter, come
// back unchanged.
TEST(QuoteWordsAsCommandLine, SplitsBackIntoTheSameWords) {
  const char alphabet[] = {'a', ' ', '\t', '"', '\\', '\r', '\x95', '{', '$'};
  // The fixed seed repeats the same trials, so a reported trial number can be reproduced.
  std::mt19937 random(20261218);
  for (int trial = 0; trial < 5000; ++trial) {
    std::vector<std::string> words(1 + random() % 5);
    for (auto& word : words) {
      // Lengths run from 0 to 7, so empty words occur too.
      size_t length = random() % 8;
      for (size_t i = 0; i < length; ++i) {
        word += alphabet[random() % sizeof alphabet];
      }
    }
    ASSERT_EQ(RoundTrip(words), words) << "trial " << trial;
  }
}

}  // namespace
