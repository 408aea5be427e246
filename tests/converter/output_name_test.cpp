#include "output_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
    const char* name;
    LevelLayout layoutNowHeld;
    const char* expectedName;
    int expectedFilterIndex;
};

constexpr NameCase NameCases[] = {
    {"level1.lev", LevelLayout::Internal, "level1.leb", 3},
    {"LEVEL1.LEV", LevelLayout::Internal, "LEVEL1.LEB", 3},
    {"Level1.LeV", LevelLayout::Internal, "Level1.LeB", 3},
    {"level1.leb", LevelLayout::External, "level1.lev", 2},
    {"MAP.LEB", LevelLayout::External, "MAP.LEV", 2},
    {"a.lev", LevelLayout::Internal, "a.leb", 3},
    {".lev", LevelLayout::Internal, ".lev", 0},
    {".leb", LevelLayout::External, ".leb", 0},
    {"", LevelLayout::Internal, "", 0},
    {"", LevelLayout::External, "", 0},
    {"a", LevelLayout::Internal, "a", 0},
    {"lev", LevelLayout::External, "lev", 0},
    // An External file already named with the Internal extension keeps its name.
    {"level1.leb", LevelLayout::Internal, "level1.leb", 3},
    {"level1.lev", LevelLayout::External, "level1.lev", 2},
    {"level1.txt", LevelLayout::Internal, "level1.txt", 3},
    {"level1", LevelLayout::External, "level1", 2},
    {"my_lev", LevelLayout::Internal, "my_lev", 3},
    {"x.lex", LevelLayout::Internal, "x.lex", 3},
    {"a.lev.lev", LevelLayout::Internal, "a.lev.leb", 3},
    // Only bit 0x20 of the letters is ignored: '.' is compared exactly, and letters that
    // differ from L, E, V or B in another bit do not match.
    {"level1\x0elev", LevelLayout::Internal, "level1\x0elev", 3},
    {"level1.l\x05v", LevelLayout::Internal, "level1.l\x05v", 3},
};

TEST(SuggestOutputName, SwitchesTheExtensionAndPicksTheFilter) {
    for (const NameCase& c : NameCases) {
        std::string name = c.name;
        const int filterIndex = SuggestOutputName(name.data(), c.layoutNowHeld);
        const char* layout = c.layoutNowHeld == LevelLayout::Internal ? "Internal" : "External";
        EXPECT_EQ(name, c.expectedName) << "\"" << c.name << "\" now " << layout;
        EXPECT_EQ(filterIndex, c.expectedFilterIndex) << "\"" << c.name << "\" now " << layout;
    }
}

} // namespace
