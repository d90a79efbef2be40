#include "command_line.h"

#include <stdlib.h>
#include <string.h>

namespace {

bool IsSeparator(char byte) { return byte == ' ' || byte == '\t'; }

// Everything but the bytes the rules give a meaning to (and the NUL that
// ends the line) is copied as it stands, whatever its value.
bool IsOrdinary(char byte) {
  return byte != ' ' && byte != '\t' && byte != '"' && byte != '\\' &&
         byte != '\0';
}

// Eight bytes at a time, each in its own byte lane of a 64-bit word. The
// word is put together byte by byte so that lane 0 is the first byte on
// every machine; compilers turn this into one load where that is so.
typedef unsigned long long Word;
const Word kOnes = 0x0101010101010101ull;
const Word kHighBits = 0x8080808080808080ull;

Word Load(const char* p) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  return Word{b[0]} | Word{b[1]} << 8 | Word{b[2]} << 16 | Word{b[3]} << 24 |
         Word{b[4]} << 32 | Word{b[5]} << 40 | Word{b[6]} << 48 |
         Word{b[7]} << 56;
}

// Nonzero when some lane holds a byte below `limit` (at most 128). A borrow
// can set lanes above the first such one, so it answers only whether.
Word MaybeBelow(Word w, unsigned char limit) {
  return (w - kOnes * limit) & ~w & kHighBits;
}

// The high bit of exactly each lane that holds `byte`; the sums stay inside
// their lanes, so no lane disturbs its neighbour.
Word LanesEqual(Word w, unsigned char byte) {
  const Word x = w ^ (kOnes * byte);
  const Word low = kOnes * 0x7f;
  return ~(((x & low) + low) | x) & kHighBits;
}

// Whether any of the eight bytes could be one the splitter must look at:
// the blank, tab and quote all lie below 0x23, and the backslash is tested
// apart. Control bytes and '!' also answer yes; the byte-wise step sees that
// they are ordinary.
bool MaybeSpecial(Word w) {
  return (MaybeBelow(w, 0x23) | MaybeBelow(w ^ (kOnes * '\\'), 1)) != 0;
}

// The number of lanes whose high bit is set, when no other bit is.
int CountLanes(Word lanes) {
  return static_cast<int>(((lanes >> 7) * kOnes) >> 56);
}

// Counts the runs of blanks and tabs in [p, end). The words are read only
// where all eight bytes lie before `end`, never past the line's NUL.
int CountSeparatorRuns(const char* p, const char* end) {
  int runs = 0;
  Word previous = 0;  // the last lane's separator bit, moved to lane 0
  while (end - p >= 8) {
    // Long words are the common case: sixteen bytes pass at one test.
    if (end - p >= 16 &&
        (MaybeBelow(Load(p), ' ' + 1) | MaybeBelow(Load(p + 8), ' ' + 1)) == 0) {
      previous = 0;
      p += 16;
      continue;
    }
    const Word w = Load(p);
    p += 8;
    if (MaybeBelow(w, ' ' + 1) == 0) {
      previous = 0;
      continue;
    }
    const Word separators = LanesEqual(w, ' ') | LanesEqual(w, '\t');
    runs += CountLanes(separators & ~(separators << 8 | previous));
    previous = separators >> 56;
  }
  bool inRun = previous != 0;
  for (; p < end; ++p) {
    const bool separator = IsSeparator(*p);
    if (separator && !inRun) ++runs;
    inRun = separator;
  }
  return runs;
}

// Copies the ordinary bytes from `in` on to `out` and stops at the first
// other one, or at `end`, where the line's NUL is. The output never runs
// ahead of the input, so an eight-byte store is inside the block whenever
// the eight-byte load before it was inside the line.
void CopyOrdinaryRun(const char*& in, const char* end, char*& out) {
  while (end - in >= 8) {
    if (end - in >= 16 && !MaybeSpecial(Load(in)) &&
        !MaybeSpecial(Load(in + 8))) {
      memcpy(out, in, 16);
      in += 16;
      out += 16;
      continue;
    }
    if (!MaybeSpecial(Load(in))) {
      memcpy(out, in, 8);
      in += 8;
      out += 8;
      continue;
    }
    for (const char* stop = in + 8; in < stop; ++in) {
      if (!IsOrdinary(*in)) return;
      *out++ = *in;
    }
  }
  while (IsOrdinary(*in)) *out++ = *in++;
}

int CountSlots(const char* line, const char* end) {
  return CountSeparatorRuns(line, end) + 2;
}

bool NeedsQuotes(const char* word) {
  return word[0] == '\0' || strpbrk(word, " \t\"") != nullptr;
}

}  // namespace

int CountArgumentSlots(const char* line) {
  return CountSlots(line, line + strlen(line));
}

size_t ArgumentBlockSize(const char* line) {
  return CountArgumentSlots(line) * sizeof(char*) + strlen(line) + 1;
}

void SplitCommandLineText(const char* line, BlockAllocator allocate,
                          int* argcPtr, char*** argvPtr) {
  const size_t length = strlen(line);
  const char* const end = line + length;
  const int slots = CountSlots(line, end);
  char** vector = reinterpret_cast<char**>(
      allocate(static_cast<unsigned int>(slots * sizeof(char*) + length + 1)));
  // No word yields more bytes than it consumes, and its NUL takes the place
  // of the separator or the end that closes it, so L + 1 bytes always do.
  char* out = reinterpret_cast<char*>(vector + slots);
  const char* in = line;
  int count = 0;

  while (count < slots - 1) {
    vector[count] = out;
    while (IsSeparator(*in)) ++in;
    if (*in == '\0') break;

    bool inQuotes = false;
    int backslashes = 0;
    for (;;) {
      CopyOrdinaryRun(in, end, out);
      bool copy = true;
      while (*in == '\\') {
        ++backslashes;
        ++in;
      }
      if (*in == '"') {
        if (backslashes % 2 == 0) {
          copy = false;
          if (inQuotes && in[1] == '"') {
            ++in;  // a doubled quote inside quotes is one literal quote
            copy = true;
          } else {
            inQuotes = !inQuotes;
          }
        }
        backslashes /= 2;
      }
      while (backslashes > 0) {
        *out++ = '\\';
        --backslashes;
      }
      if (*in == '\0' || (!inQuotes && IsSeparator(*in))) break;
      if (copy) *out++ = *in;
      ++in;
    }
    *out++ = '\0';
    ++count;
  }

  vector[count] = nullptr;
  *argcPtr = count;
  *argvPtr = vector;
}

char* QuoteWordsAsCommandLine(int count, const char* const* words) {
  // Worst case: every byte a backslash or a quote doubled plus one, two
  // quotes and a blank per word.
  size_t capacity = 1;
  for (int i = 0; i < count; ++i) capacity += 2 * strlen(words[i]) + 3;
  char* line = static_cast<char*>(malloc(capacity));
  char* out = line;
  for (int i = 0; i < count; ++i) {
    const char* word = words[i];
    if (i > 0) *out++ = ' ';
    if (!NeedsQuotes(word)) {
      size_t length = strlen(word);
      memcpy(out, word, length);
      out += length;
      continue;
    }
    *out++ = '"';
    for (const char* p = word;;) {
      size_t backslashes = 0;
      while (*p == '\\') {
        ++backslashes;
        ++p;
      }
      // A backslash run counts double before a quote, the closing one too.
      if (*p == '\0' || *p == '"') backslashes *= 2;
      if (*p == '"') ++backslashes;
      memset(out, '\\', backslashes);
      out += backslashes;
      if (*p == '\0') break;
      *out++ = *p++;
    }
    *out++ = '"';
  }
  *out = '\0';
  return line;
}
