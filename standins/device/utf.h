// UTF-8 and UTF-16, one code point at a time: the one codec of every stand-in and test. No
// platform calls, no heap.
#pragma once

#include <cstddef>

namespace utf {

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr char32_t LAST_POINT = 0x10FFFF;

inline bool is_surrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

// The code point of the UTF-8 sequence at text[*at], of the length bytes of text, and *at moved
// past it. A byte that does not begin a well-formed sequence (overlong, a surrogate, past
// U+10FFFF, cut short, a stray continuation byte) is U+FFFD on its own, and *at moves by one.
char32_t decode_utf8(const unsigned char* text, std::size_t length, std::size_t* at);

// Writes the UTF-8 form of c (at most LAST_POINT) to out and returns its length, 1 to 4. A
// surrogate gets the three-byte form it would have as a code point: callers for whom that is
// no UTF-8 refuse surrogates first.
std::size_t encode_utf8(char32_t c, char* out);

// The code point at units[*at] of length units, a high surrogate followed by a low one taken
// together, and *at moved past it. A lone or reversed surrogate is returned as it stands.
char32_t decode_utf16(const char16_t* units, std::size_t length, std::size_t* at);

// Writes the UTF-16 form of c (at most LAST_POINT) to out and returns its length, 1 or 2.
std::size_t encode_utf16(char32_t c, char16_t* out);

}  // namespace utf
