// levtool's command line, read as GNU getopt_long reads one: short options clustered ("-fv")
// with an argument attached or next ("-oOUT", "-o OUT"), long ones with "=" or next
// ("--output=OUT", "--output OUT"), a long one shortened to any start that no other option
// shares ("--verb"), options among the operands, "--" ending the options and "-" alone an
// operand. A usage error is worded as getopt words it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

struct OptionSpec {
    char shortName; // '\0' for an option known by its long name alone
    const char* longName;
    bool takesArgument;
};

struct GivenOption {
    std::string_view name; // the option's long name, from its OptionSpec
    std::string argument;  // empty for an option that takes none
};

struct CommandLine {
    // The options in the order given, up to the first usage error.
    std::vector<GivenOption> options;
    // Views of the arguments given, which the caller keeps.
    std::vector<std::string_view> operands;
    // The usage error, without the program's name ("unrecognized option '--foo'"); empty when
    // the whole line was understood.
    std::string error;
};

// Reads arguments (the program's name not among them) against options. With stopAtOperand
// the first operand ends the options, and it and everything after it are operands as given.
CommandLine ReadCommandLine(std::span<const std::string_view> arguments,
                            std::span<const OptionSpec> options, bool stopAtOperand);
