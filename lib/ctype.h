// lib/ctype.h: character classes (ISO 8859-1), one byte of class bits per character.
#pragma once

namespace velmora {

enum ctype_class : unsigned char {
  CTYPE_UPPER = 0x01,
  CTYPE_LOWER = 0x02,
  CTYPE_DIGIT = 0x04,
  CTYPE_CNTRL = 0x08,
  CTYPE_PUNCT = 0x10,
  CTYPE_SPACE = 0x20,
  CTYPE_XDIGIT = 0x40,
  // Set beside CTYPE_SPACE for 0x20 and 0xA0 only; tab and newline carry CTYPE_SPACE without it.
  CTYPE_HARD_SPACE = 0x80,
};

extern const unsigned char _ctype[256];

// The cast keeps the index within 0 to 255 for any int: a signed char of -28 reads entry 0xE4, a
// lower-case letter.
inline unsigned char ctype_of(int c) { return _ctype[static_cast<unsigned char>(c)]; }
inline bool isdigit(int c) { return ctype_of(c) & CTYPE_DIGIT; }
// Tests both bits because the table gives '7' CTYPE_DIGIT alone, while 'b' has CTYPE_XDIGIT.
inline bool isxdigit(int c) { return ctype_of(c) & (CTYPE_DIGIT | CTYPE_XDIGIT); }
inline bool isupper(int c) { return ctype_of(c) & CTYPE_UPPER; }
inline bool islower(int c) { return ctype_of(c) & CTYPE_LOWER; }
inline bool isalpha(int c) { return ctype_of(c) & (CTYPE_UPPER | CTYPE_LOWER); }
inline bool isalnum(int c) { return ctype_of(c) & (CTYPE_UPPER | CTYPE_LOWER | CTYPE_DIGIT); }
inline bool isspace(int c) { return ctype_of(c) & CTYPE_SPACE; }
inline bool ispunct(int c) { return ctype_of(c) & CTYPE_PUNCT; }
inline bool iscntrl(int c) { return ctype_of(c) & CTYPE_CNTRL; }

}  // namespace velmora
