// A content's name: the SHA-256 of its bytes, in lower-case hexadecimal.
#ifndef LAUNCHER_CONTENT_HASH_H_
#define LAUNCHER_CONTENT_HASH_H_

#include <stddef.h>

enum { kContentHashText = 65 };  // 64 digits and the terminator

void ContentHash(const unsigned char* data, size_t size, char text[kContentHashText]);

#endif  // LAUNCHER_CONTENT_HASH_H_
