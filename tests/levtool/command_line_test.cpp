// The command line read as GNU getopt_long reads it, against a table of what each line gives.
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each entry is the short letter, the long name and whether an argument follows. The '\0' marks an
// option without a short form. verbose and version both start with "ver" so that a shortened name
// can be ambiguous, and the message lists them in this table's order.
constexpr OptionSpec Options[] = {
    {'f', "force", false}, {'v', "verbose", false},  {'\0', "version", false},
    {'o', "output", true}, {'i', "in-place", false},
};

// One command line and all that reading it should give. The options read before an error are still
// expected, while the operands of a line with an error are not compared.
struct LineCase {
    const char* name;
    std::vector<std::string> arguments;
    bool stopAtOperand;
    // Each option as "name" or "name=argument", in the order read.
    std::vector<std::string> options;
    std::vector<std::string> operands;
    const char* error;
};

// A cluster such as -fo OUT reads f as a flag, then o, which takes the next argument whole, even
// one like -v. A shortened long name counts if one option alone starts with it, or if it is a full
// name: --verb gives verbose, --ver is ambiguous. After -- everything is an operand, a second --
// included.
const LineCase LineCases[] = {
    {"ShortOnesClustered", {"-fv", "a"}, false, {"force", "verbose"}, {"a"}, ""},
    {"ShortArgumentAttached", {"-oOUT", "a"}, false, {"output=OUT"}, {"a"}, ""},
    {"ShortArgumentNext", {"-o", "OUT", "a"}, false, {"output=OUT"}, {"a"}, ""},
    {"ShortArgumentEndsACluster", {"-fo", "OUT"}, false, {"force", "output=OUT"}, {}, ""},
    {"ShortArgumentThatLooksLikeAnOption", {"-o", "-v", "a"}, false, {"output=-v"}, {"a"}, ""},
    {"LongArgumentAfterEquals", {"--output=a=b"}, false, {"output=a=b"}, {}, ""},
    {"LongArgumentEmpty", {"--output="}, false, {"output="}, {}, ""},
    {"LongArgumentNext", {"--output", "-"}, false, {"output=-"}, {}, ""},
    {"LongShortenedWhereUnique",
     {"--verb", "--in", "--o=x"},
     false,
     {"verbose", "in-place", "output=x"},
     {},
     ""},
    {"LongGivenWholeWhereOthersShareItsStart", {"--version"}, false, {"version"}, {}, ""},
    {"OptionsAmongOperands",
     {"a", "-f", "b", "--verbose"},
     false,
     {"force", "verbose"},
     {"a", "b"},
     ""},
    {"DashAloneIsAnOperand", {"-", "-f"}, false, {"force"}, {"-"}, ""},
    {"DashesEndTheOptions",
     {"-f", "--", "-v", "--", "--force"},
     false,
     {"force"},
     {"-v", "--", "--force"},
     ""},
    {"OptionGivenTwiceIsReadTwice",
     {"-o", "a", "-o", "b"},
     false,
     {"output=a", "output=b"},
     {},
     ""},
    {"FirstOperandEndsTheOptionsWhenAsked",
     {"-v", "convert", "-f", "--", "x"},
     true,
     {"verbose"},
     {"convert", "-f", "--", "x"},
     ""},
    {"DashesBeforeTheFirstOperand", {"--", "-f", "x"}, true, {}, {"-f", "x"}, ""},
    {"NoArguments", {}, false, {}, {}, ""},

    {"UnknownLong", {"--foo", "a"}, false, {}, {}, "unrecognized option '--foo'"},
    {"UnknownLongWithArgument", {"--foo=1"}, false, {}, {}, "unrecognized option '--foo=1'"},
    {"EmptyLongName", {"--=x"}, false, {}, {}, "unrecognized option '--=x'"},
    {"UnknownShort", {"-V"}, false, {}, {}, "invalid option -- 'V'"},
    {"UnknownShortInACluster", {"-fx", "-v"}, false, {"force"}, {}, "invalid option -- 'x'"},
    {"ShortWithoutItsArgument", {"a", "-o"}, false, {}, {}, "option requires an argument -- 'o'"},
    {"LongWithoutItsArgument", {"--out"}, false, {}, {}, "option '--output' requires an argument"},
    {"LongWithAnArgumentItTakesNone",
     {"--forc=yes"},
     false,
     {},
     {},
     "option '--force' doesn't allow an argument"},
    {"LongShortenedToWhatOthersShare",
     {"-f", "--ver"},
     false,
     {"force"},
     {},
     "option '--ver' is ambiguous; possibilities: '--verbose' '--version'"},
    {"TheFirstErrorEndsTheLine", {"--foo", "--bar"}, false, {}, {}, "unrecognized option '--foo'"},
};

// GoogleTest finds this by the type's namespace and prints the name for a failed case; without it
// the case would be shown as raw bytes.
void PrintTo(const LineCase& row, std::ostream* out) {
    *out << row.name;
}

class CommandLines : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLines, ReadAsGetoptReadsThem) {
    const LineCase& row = GetParam();
    // These views point into the row's own strings, which stay alive for the whole test.
    const std::vector<std::string_view> arguments(row.arguments.begin(), row.arguments.end());
    const CommandLine line = ReadCommandLine(arguments, Options, row.stopAtOperand);
    std::vector<std::string> options;
    for (const GivenOption& option : line.options) {
        // output is the one entry of Options that takes an argument. The equals sign is added for
        // it even when the argument is empty, so --output= gives "output=".
        const bool takesArgument = option.name == "output";
        options.push_back(std::string(option.name) + (takesArgument ? "=" + option.argument : ""));
        EXPECT_TRUE(takesArgument || option.argument.empty()) << option.name;
    }
    EXPECT_EQ(options, row.options);
    EXPECT_EQ(line.error, row.error);
    // A failed line promises nothing about its operands, so they are compared for good lines
    // alone.
    if (line.error.empty()) {
        EXPECT_EQ(std::vector<std::string>(line.operands.begin(), line.operands.end()),
                  row.operands);
    }
}

INSTANTIATE_TEST_SUITE_P(Getopt, CommandLines, testing::ValuesIn(LineCases),
                         [](const testing::TestParamInfo<LineCase>& row) {
                             // GoogleTest needs test names that are unique and made of letters,
                             // digits or underscores, so a new row's name must keep to that.
                             return std::string(row.param.name);
                         });

} // namespace
