// The one UTF-8 and UTF-16 codec of the stand-ins and tests: well-formed forms round-trip at
// every boundary of their lengths, and every ill-formed form is caught where it starts.
#include "utf.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct Form {
    char32_t point;
    std::string utf8;
    std::u16string utf16;
};

// Each boundary is where a wrong length or a wrong lead byte would first show.
const Form forms[] = {
    {0x0000, std::string(1, '\0'), std::u16string(1, u'\0')},
    {0x007F, "\x7F", u"\x007F"},
    {0x0080, "\xC2\x80", u"\x0080"},
    {0x07FF, "\xDF\xBF", u"\x07FF"},
    {0x0800, "\xE0\xA0\x80", u"\x0800"},
    {0xD7FF, "\xED\x9F\xBF", u"\xD7FF"},
    {0xE000, "\xEE\x80\x80", u"\xE000"},
    {0xFFFF, "\xEF\xBF\xBF", u"\xFFFF"},
    {0x10000, "\xF0\x90\x80\x80", u"\xD800\xDC00"},
    {0x1F600, "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
    {0x10FFFF, "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
};

TEST(Utf, EveryBoundaryRoundTripsInBothForms)
{
    for (const Form& form : forms) {
        char bytes[4];
        std::size_t length = utf::encode_utf8(form.point, bytes);
        EXPECT_EQ(std::string(bytes, length), form.utf8)
            << std::hex << static_cast<unsigned>(form.point);
        std::size_t at = 0;
        EXPECT_EQ(
            static_cast<unsigned>(utf::decode_utf8(
                reinterpret_cast<const unsigned char*>(form.utf8.data()), form.utf8.size(), &at)),
            static_cast<unsigned>(form.point));
        EXPECT_EQ(at, form.utf8.size()) << std::hex << static_cast<unsigned>(form.point);

        char16_t units[2];
        length = utf::encode_utf16(form.point, units);
        EXPECT_EQ(std::u16string(units, length), form.utf16)
            << std::hex << static_cast<unsigned>(form.point);
        at = 0;
        EXPECT_EQ(
            static_cast<unsigned>(utf::decode_utf16(form.utf16.data(), form.utf16.size(), &at)),
            static_cast<unsigned>(form.point));
        EXPECT_EQ(at, form.utf16.size()) << std::hex << static_cast<unsigned>(form.point);
    }
}

TEST(Utf, IllFormedUtf8IsOneReplacementForItsFirstByte)
{
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"an overlong NUL", "\xC0\x80"},
        {"an overlong U+007F", "\xC1\xBF"},
        {"an overlong U+07FF in three bytes", "\xE0\x9F\xBF"},
        {"an overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF"},
        {"a high surrogate", "\xED\xA0\x80"},
        {"a low surrogate", "\xED\xBF\xBF"},
        {"U+110000, past the last code point", "\xF4\x90\x80\x80"},
        {"a lead byte of no sequence", "\xF5\x80\x80\x80"},
        {"a stray continuation byte", "\x80"},
        {"a sequence cut short by the end", "\xE2\x82"},
        {"a sequence cut short by an ASCII byte", "\xE2\x82"
                                                  "A"},
    };
    for (const auto& c : cases) {
        std::size_t at = 0;
        EXPECT_EQ(static_cast<unsigned>(utf::decode_utf8(
                      reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), &at)),
                  static_cast<unsigned>(utf::REPLACEMENT))
            << c.what;
        EXPECT_EQ(at, 1u) << c.what;
    }
}

TEST(Utf, OnlyAHighSurrogateBeforeALowOneIsAPair)
{
    const struct {
        const char* what;
        std::u16string units;
        char32_t first;
        std::size_t taken;
    } cases[] = {
        {"a lone high surrogate stands for itself",
         u"\xD800"
         u"a",
         0xD800, 1},
        {"a lone low surrogate stands for itself",
         u"\xDFFF"
         u"a",
         0xDFFF, 1},
        {"a low surrogate before a high one is no pair", u"\xDC00\xD800", 0xDC00, 1},
        {"a high surrogate at the end of the name is no pair", u"\xDBFF", 0xDBFF, 1},
        {"two high surrogates are no pair", u"\xD800\xDBFF", 0xD800, 1},
        {"two low surrogates are no pair", u"\xDFFF\xDC00", 0xDFFF, 1},
    };
    for (const auto& c : cases) {
        std::size_t at = 0;
        EXPECT_EQ(static_cast<unsigned>(utf::decode_utf16(c.units.data(), c.units.size(), &at)),
                  static_cast<unsigned>(c.first))
            << c.what;
        EXPECT_EQ(at, c.taken) << c.what;
    }
}

}  // namespace
