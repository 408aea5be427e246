// The wildcard matcher that levtool.exe expands its patterns with, over a table of cases.
#include "name_pattern.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

struct Case {
    std::string_view pattern;
    std::string_view name;
    bool matches;
};

constexpr Case Cases[] = {
    {"a.leb", "a.leb", true},
    {"a.leb", "a.lev", false},
    {"*", "-f", true},
    {"*.leb", "a.leb", true},
    {"*.leb", ".leb", true},
    // A longer extension is no match, whatever a short name of the file would say.
    {"*.leb", "x.lebak", false},
    {"*.lev", "notes.levels", false},
    {"*.lev", "notes.levels.lev", true},
    {"a*", "a", true},
    {"*a", "ba", true},
    {"*a", "ab", false},
    // A '*' that first takes too little takes more.
    {"a*b*c", "aXbYbc", true},
    {"a*b*c", "aXbYbcd", false},
    {"*x*", "abc", false},
    {"**", "abc", true},
    {"?", "", false},
    {"?.lev", "a.lev", true},
    {"?.lev", ".lev", false},
    {"?.lev", "ab.lev", false},
    // '?' is one character, however many bytes it takes.
    {"?.lev", "л.lev", true},
    {"??.lev", "л.lev", false},
    {"?.lev", "洞.lev", true},
    {"?.lev", "\xF0\x9F\x99\x82.lev", true},
    {"л?г.lev", "луг.lev", true},
    {"*г.lev", "луг.lev", true},
    {"*у.lev", "луг.lev", false},
    // Case is compared as given: the caller folds it.
    {"A.LEB", "a.leb", false},
    // A stray byte, or a character cut at the end, is one character.
    {"?", "\xFF", true},
    {"a?", "a\xC3", true},
    {"a??", "a\xE6\xB4", false},
};

TEST(NamePatternTest, MatchesTheTable) {
    for (const Case& c : Cases) {
        EXPECT_EQ(MatchesNamePattern(c.pattern, c.name), c.matches)
            << "pattern \"" << c.pattern << "\", name \"" << c.name << '"';
    }
}

} // namespace
