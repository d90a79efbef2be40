#include "command_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Hands out exactly the bytes asked for, so that AddressSanitizer sees any
// write past the block, and remembers each request.
std::vector<unsigned int> requests;
std::vector<char*> blocks;

char* RecordingAllocate(unsigned int size) {
  requests.push_back(size);
  char* block = static_cast<char*>(malloc(size));
  memset(block, 0xA5, size);  // spare slots must not look like pointers
  blocks.push_back(block);
  return block;
}

struct Split {
  int count = -1;
  char** vector = nullptr;
  unsigned int blockSize = 0;
  std::vector<std::string> words;
};

Split SplitLine(const std::string& line) {
  requests.clear();
  Split split;
  SplitCommandLineText(line.c_str(), RecordingAllocate, &split.count,
                       &split.vector);
  EXPECT_EQ(requests.size(), 1u) << "one block per split";
  split.blockSize = requests.empty() ? 0 : requests[0];
  for (int i = 0; i < split.count; ++i) split.words.push_back(split.vector[i]);
  return split;
}

struct Row {
  const char* name;
  std::string line;
  int slots;
  std::vector<std::string> words;
};

class SplitCommandLineTextTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (char* block : blocks) free(block);
    blocks.clear();
  }
};

const Row kRows[] = {
    {"empty", "", 2, {}},
    {"one blank", " ", 3, {}},
    {"three blanks", "   ", 3, {}},
    {"blanks and tabs", " \t \t", 3, {}},
    {"one word", "prog", 2, {"prog"}},
    {"three words", "prog a b", 4, {"prog", "a", "b"}},
    {"runs of separators", "prog  a\t\tb", 4, {"prog", "a", "b"}},
    {"leading blanks", "  prog a", 4, {"prog", "a"}},
    {"trailing blanks", "prog a  ", 4, {"prog", "a"}},
    {"quoted blank", "\"a b\" x", 4, {"a b", "x"}},
    {"even backslashes before quote", "a\\\\\"b", 2, {"a\\b"}},
    {"odd backslashes before quote", "a\\\\\\\"b", 2, {"a\\\"b"}},
    {"backslashes before ordinary byte", "a\\\\b", 2, {"a\\\\b"}},
    {"backslash at the end", "a\\", 2, {"a\\"}},
    {"escaped quote", "\\\"", 2, {"\""}},
    {"backslash then quoted stretch", "\\\\\"a b\"", 3, {"\\a b"}},
    {"doubled quote inside quotes", "\"a\"\"b\"", 2, {"a\"b"}},
    {"escaped backslash then doubled quote", "\"a\\\\\"\"b\"", 2, {"a\\\"b"}},
    {"escaped quote between stretches", "\"a\"\\\"b\"", 2, {"a\"b"}},
    {"empty stretch outside quotes", "a\"\"b", 2, {"ab"}},
    {"empty word", "\"\"", 2, {""}},
    {"empty word between others", "prog \"\" x", 4, {"prog", "", "x"}},
    {"three quotes", "\"\"\"", 2, {"\""}},
    {"four quotes", "\"\"\"\"", 2, {"\""}},
    {"unclosed quote", "\"a b", 3, {"a b"}},
    {"stretch inside a word", "a\"b x\"d", 3, {"ab xd"}},
    {"mixed", "a \"b\"\"c d\" e", 5, {"a", "b\"c d", "e"}},
    {"quoted program path",
     "\"C:\\Program Files\\app.exe\" x y",
     5,
     {"C:\\Program Files\\app.exe", "x", "y"}},
    {"backslash before closing quote", "\"C:\\dir\\\" x", 3, {"C:\\dir\" x"}},
    {"carriage return and line feed", "x\r\ny", 2, {"x\r\ny"}},
    {"code page 932 trail byte", "\x95\\\"a b\"", 3, {"\x95\"a", "b"}},
    {"high bytes", "\xe9t\xe9 x", 3, {"\xe9t\xe9", "x"}},
};

TEST_F(SplitCommandLineTextTest, SplitsEachRowIntoOneBlock) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Split split = SplitLine(row.line);
    EXPECT_EQ(CountArgumentSlots(row.line.c_str()), row.slots);
    EXPECT_EQ(split.blockSize, row.slots * sizeof(char*) + row.line.size() + 1);
    EXPECT_EQ(split.blockSize, ArgumentBlockSize(row.line.c_str()));
    EXPECT_EQ(split.words, row.words);
    ASSERT_LT(split.count, row.slots);
    EXPECT_EQ(split.vector[split.count], nullptr);

    // The texts follow the slots one after another, inside the block.
    const char* block = reinterpret_cast<const char*>(split.vector);
    const char* expected = block + row.slots * sizeof(char*);
    for (int i = 0; i < split.count; ++i) {
      EXPECT_EQ(split.vector[i], expected) << "word " << i;
      expected += strlen(split.vector[i]) + 1;
    }
    EXPECT_LE(expected, block + split.blockSize);
  }
}

TEST_F(SplitCommandLineTextTest, LeavesTheLineUnchanged) {
  for (const Row& row : kRows) {
    std::string copy = row.line;
    SplitLine(copy);
    EXPECT_EQ(copy, row.line) << row.name;
  }
}

TEST_F(SplitCommandLineTextTest, TextsCanFillTheTextArea) {
  Split split = SplitLine("prog a b");
  const char* block = reinterpret_cast<const char*>(split.vector);
  const char* lastText = split.vector[2];
  EXPECT_EQ(lastText + strlen(lastText) + 1, block + split.blockSize);
}

TEST_F(SplitCommandLineTextTest, SpareSlotsAreLeftAsTheyWere) {
  Split split = SplitLine("\"a b\" x");
  ASSERT_EQ(split.count, 2);
  EXPECT_EQ(split.vector[2], nullptr);
  char spare[sizeof(char*)];
  memset(spare, 0xA5, sizeof spare);
  EXPECT_EQ(memcmp(&split.vector[3], spare, sizeof spare), 0);
}

// The bound of S − 1 words never cuts the last one off, even when quoted
// blanks use up slots that no word needs.
TEST_F(SplitCommandLineTextTest, QuotedBlanksDoNotCutTheLastWord) {
  Split split = SplitLine("\"a b c d\" \"e f\" g");
  EXPECT_EQ(split.words, (std::vector<std::string>{"a b c d", "e f", "g"}));
}

// A splitter that reads several bytes at a time goes wrong, if anywhere,
// where a special byte meets the edge of what it reads at once. Each piece
// goes between a run of k 'x' and a run of m 'y', for every k up to past
// the second 16-byte edge and m about the 8-byte one, so that it falls at
// every offset and the line ends at every offset too. In the words, A and
// B stand for the two runs.
struct BoundaryRow {
  const char* piece;
  int separatorRuns;
  std::vector<std::string> words;
};

const BoundaryRow kBoundaryRows[] = {
    {" ", 1, {"A", "B"}},
    {"\t", 1, {"A", "B"}},
    {" \t  ", 1, {"A", "B"}},
    {"\"", 0, {"AB"}},
    {"\" \"", 1, {"A B"}},
    {"\"\"", 0, {"AB"}},
    {"\\", 0, {"A\\B"}},
    {"\\\\", 0, {"A\\\\B"}},
    {"\\\"", 0, {"A\"B"}},
    {"\\\\\"", 0, {"A\\B"}},
    {"!", 0, {"A!B"}},
    {"\x1f", 0, {"A\x1f" "B"}},
    {"\x80\xff", 0, {"A\x80\xff" "B"}},
};

std::string Expand(const std::string& pattern, size_t k, size_t m) {
  std::string text;
  for (char c : pattern) {
    if (c == 'A') {
      text.append(k, 'x');
    } else if (c == 'B') {
      text.append(m, 'y');
    } else {
      text += c;
    }
  }
  return text;
}

TEST_F(SplitCommandLineTextTest, SpecialBytesAtEveryOffset) {
  for (const BoundaryRow& row : kBoundaryRows) {
    for (size_t k = 0; k <= 34; ++k) {
      for (size_t m : {0, 1, 7, 8, 9, 16, 17}) {
        const std::string line = Expand(std::string("A") + row.piece + "B", k, m);
        SCOPED_TRACE(testing::Message() << "piece \"" << row.piece << "\", k "
                                        << k << ", m " << m);
        std::vector<std::string> expected;
        for (const std::string& word : row.words) {
          std::string text = Expand(word, k, m);
          // An empty run alone is no word.
          if (!text.empty() || word.size() > 1) expected.push_back(text);
        }
        // An exact-size copy: AddressSanitizer sees any read past its NUL.
        char* text = static_cast<char*>(malloc(line.size() + 1));
        memcpy(text, line.c_str(), line.size() + 1);
        EXPECT_EQ(CountArgumentSlots(text), row.separatorRuns + 2);
        requests.clear();
        int count = -1;
        char** vector = nullptr;
        SplitCommandLineText(text, RecordingAllocate, &count, &vector);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0], (row.separatorRuns + 2) * sizeof(char*) +
                                   line.size() + 1);
        EXPECT_EQ(std::vector<std::string>(vector, vector + count), expected);
        EXPECT_EQ(vector[count], nullptr);
        EXPECT_EQ(std::string(text), line);
        free(text);
      }
    }
  }
}

// ---- QuoteWordsAsCommandLine, the split's inverse ----------------------------

char* MallocAllocate(unsigned int size) { return static_cast<char*>(malloc(size)); }

std::vector<std::string> RoundTrip(const std::vector<std::string>& words) {
  std::vector<const char*> pointers;
  for (const auto& w : words) pointers.push_back(w.c_str());
  char* line = QuoteWordsAsCommandLine(static_cast<int>(pointers.size()),
                                       pointers.data());
  int count = 0;
  char** vector = nullptr;
  SplitCommandLineText(line, MallocAllocate, &count, &vector);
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
  std::mt19937 random(20261218);
  for (int trial = 0; trial < 5000; ++trial) {
    std::vector<std::string> words(1 + random() % 5);
    for (auto& word : words) {
      size_t length = random() % 8;
      for (size_t i = 0; i < length; ++i) {
        word += alphabet[random() % sizeof alphabet];
      }
    }
    ASSERT_EQ(RoundTrip(words), words) << "trial " << trial;
  }
}

}  // namespace
