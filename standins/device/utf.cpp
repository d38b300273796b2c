// UTF-8 and UTF-16 as Unicode defines them, with the replacement of ill-formed UTF-8.
#include "utf.h"

namespace utf {

char32_t decode_utf8(const unsigned char* text, std::size_t length, std::size_t* at)
{
    unsigned char lead = text[*at];
    std::size_t extra;
    char32_t point;
    char32_t least;
    if (lead < 0x80) {
        ++*at;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        point = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        point = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        point = lead & 0x07;
        least = 0x10000;
    } else {
        ++*at;
        return REPLACEMENT;
    }
    for (std::size_t i = 1; i <= extra; ++i) {
        if (*at + i >= length || (text[*at + i] & 0xC0) != 0x80) {
            ++*at;
            return REPLACEMENT;
        }
        point = (point << 6) | (text[*at + i] & 0x3F);
    }
    if (point < least || point > LAST_POINT || is_surrogate(point)) {
        ++*at;
        return REPLACEMENT;
    }
    *at += extra + 1;
    return point;
}

std::size_t encode_utf8(char32_t c, char* out)
{
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

char32_t decode_utf16(const char16_t* units, std::size_t length, std::size_t* at)
{
    char32_t c = units[(*at)++];
    if (c >= 0xD800 && c <= 0xDBFF && *at < length && units[*at] >= 0xDC00 && units[*at] <= 0xDFFF)
        c = 0x10000 + ((c - 0xD800) << 10) + (units[(*at)++] - 0xDC00);
    return c;
}

std::size_t encode_utf16(char32_t c, char16_t* out)
{
    if (c < 0x10000) {
        out[0] = static_cast<char16_t>(c);
        return 1;
    }
    c -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (c >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    return 2;
}

}  // namespace utf
