// Code pages on Linux: the ANSI and OEM pages are both the locale's bytes, taken as UTF-8.
#include "win32.h"

#include <cstring>

BOOL CharToOemA(LPCSTR source, LPSTR dest)
{
    if (source != dest)
        std::memmove(dest, source, std::strlen(source) + 1);
    return TRUE;
}

namespace {

const char32_t REPLACEMENT = 0xFFFD;

// Decodes one UTF-8 sequence at text[*at]; a byte that does not begin a well-formed
// sequence (overlong, a surrogate, past U+10FFFF, cut short) becomes U+FFFD on its own.
char32_t decode(const unsigned char* text, std::size_t length, std::size_t* at)
{
    unsigned char lead = text[*at];
    std::size_t extra;
    char32_t point;
    char32_t least;
    if (lead < 0x80) {
        ++*at;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1; point = lead & 0x1F; least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2; point = lead & 0x0F; least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3; point = lead & 0x07; least = 0x10000;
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
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        ++*at;
        return REPLACEMENT;
    }
    *at += extra + 1;
    return point;
}

} // namespace

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR source, int source_length,
                        LPWSTR dest, int dest_length)
{
    if (code_page != CP_ACP || flags != 0 || source == nullptr || dest_length < 0 ||
        (dest_length > 0 && dest == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A length of -1 takes the terminating NUL in as well.
    std::size_t length = source_length < 0 ? std::strlen(source) + 1
                                           : static_cast<std::size_t>(source_length);
    const unsigned char* text = reinterpret_cast<const unsigned char*>(source);
    std::size_t at = 0;
    int units = 0;
    while (at < length) {
        char32_t point = decode(text, length, &at);
        int needed = point > 0xFFFF ? 2 : 1;
        if (dest_length > 0) {
            if (units + needed > dest_length) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            if (needed == 2) {
                point -= 0x10000;
                dest[units] = static_cast<WCHAR>(0xD800 + (point >> 10));
                dest[units + 1] = static_cast<WCHAR>(0xDC00 + (point & 0x3FF));
            } else {
                dest[units] = static_cast<WCHAR>(point);
            }
        }
        units += needed;
    }
    return units;
}
