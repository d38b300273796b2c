// The device's case rules: Unicode simple case folding from the module's table, and names
// compared by it. How paths are split is the store contract's, run against both stand-ins.
#include "device_rules.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using device_rules::fold_case;

struct Fold {
    const char* what;
    char32_t letter;
    char32_t folded;
};

// Each row is a place where a table built or searched wrongly goes astray: the edges of a run,
// every other code point of an alternating run, a single entry, and the supplementary planes.
const Fold folds[] = {
    {"A, the start of the first run", U'A', U'a'},
    {"Z, its end", U'Z', U'z'},
    {"a small letter stays", U'a', U'a'},
    {"@ just before A stays", U'@', U'@'},
    {"[ just after Z stays", U'[', U'['},
    {"\u00C4 in Latin-1", U'\u00C4', U'\u00E4'},
    {"\u00D7, the sign inside the Latin-1 run, stays", U'\u00D7', U'\u00D7'},
    {"\u0100 starts a run of every other code point", U'\u0100', U'\u0101'},
    {"\u0101 between its steps stays", U'\u0101', U'\u0101'},
    {"\u012E near that run's end", U'\u012E', U'\u012F'},
    {"micro sign folds to Greek mu", U'\u00B5', U'\u03BC'},
    {"capital sigma", U'\u03A3', U'\u03C3'},
    {"final sigma", U'\u03C2', U'\u03C3'},
    {"Kelvin sign", U'\u212A', U'k'},
    {"capital sharp s folds to \u00DF, not to ss", U'\u1E9E', U'\u00DF'},
    {"\u00DF has no simple case partner of its own", U'\u00DF', U'\u00DF'},
    {"kra has no case partner", U'\u0138', U'\u0138'},
    {"capital I with dot has no simple folding", U'\u0130', U'\u0130'},
    {"Cyrillic capital", U'\u0416', U'\u0436'},
    {"Deseret, beyond the basic plane", U'\U00010400', U'\U00010428'},
    {"the last folding code point", U'\U0001E921', U'\U0001E943'},
    {"past the table", U'\U0010FFFF', U'\U0010FFFF'},
};

TEST(DeviceCase, FoldsByUnicodeSimpleCaseFolding)
{
    for (const Fold& fold : folds)
        EXPECT_EQ(static_cast<unsigned>(fold_case(fold.letter)), static_cast<unsigned>(fold.folded))
            << fold.what;
}

bool same(const std::u16string& a, const std::u16string& b)
{
    return device_rules::same_name({a.data(), a.size()}, {b.data(), b.size()});
}

TEST(DeviceCase, NamesAreTheSameInAnyCaseAndOnlyThen)
{
    EXPECT_TRUE(same(u"GR\u00DCSSE.TXT", u"gr\u00FCsse.txt"));
    EXPECT_TRUE(same(u"GR\u00DC\u00DFE.TXT", u"gr\u00FC\u00DFe.txt"));
    EXPECT_TRUE(same(u"\u0394\u03A3", u"\u03B4\u03C2"));
    EXPECT_TRUE(same(u"\U00010400x", u"\U00010428X")) << "a surrogate pair is one letter";
    EXPECT_FALSE(same(u"\u00DF", u"ss")) << "simple folding never makes one letter two";
    EXPECT_FALSE(same(u"abc", u"ab"));
    EXPECT_FALSE(same(u"ab", u"abc"));
    EXPECT_FALSE(same(u"\U00010400", u"\U00010401"));
    // A lone surrogate is a unit of its own, equal only to itself.
    EXPECT_TRUE(same(std::u16string(1, u'\xD800'), std::u16string(1, u'\xD800')));
    EXPECT_FALSE(same(std::u16string(1, u'\xD800'), std::u16string(1, u'\xD801')));
}

}  // namespace
