/*
 * Sorts the arguments into options and operands in one pass from left to right. Each argument is
 * tested in turn as the "--" terminator, an operand, a long option or a cluster of short ones, and
 * options are looked up in the caller's table. An option that needs a separate argument moves the
 * shared iterator on, so that the value is not read again as an operand. The first usage error
 * ends the pass, and the line returned still holds what was gathered before it.
 */
#include "command_line.h"

#include <algorithm>

namespace {

// The option named by the long name given, shortened or not; null with error set when none
// or several are.
const OptionSpec* FindLongOption(std::span<const OptionSpec> options, std::string_view given,
                                 std::string_view argument, std::string& error) {
    // An exact name wins at once, even after longer names were gathered: with "verb" and "verbose"
    // in the table, "--verb" is not ambiguous. An empty name, as in "--=x", is no shortening of
    // anything and ends as unrecognized.
    std::vector<const OptionSpec*> starting;
    for (const OptionSpec& option : options) {
        const std::string_view name = option.longName;
        if (name == given) {
            return &option;
        }
        if (!given.empty() && name.starts_with(given)) {
            starting.push_back(&option);
        }
    }
    if (starting.empty()) {
        error = "unrecognized option '" + std::string(argument) + "'";
        return nullptr;
    }
    if (starting.size() > 1) {
        error = "option '" + std::string(argument) + "' is ambiguous; possibilities:";
        for (const OptionSpec* option : starting) {
            error += std::string(" '--") + option->longName + "'";
        }
        return nullptr;
    }
    return starting.front();
}

} // namespace

CommandLine ReadCommandLine(std::span<const std::string_view> arguments,
                            std::span<const OptionSpec> options, bool stopAtOperand) {
    CommandLine line;
    // Room for every argument at once: a batch may name a hundred thousand files.
    line.operands.reserve(arguments.size());
    for (auto next = arguments.begin(); next != arguments.end(); ++next) {
        const std::string_view argument = *next;
        // Tested before the long options, which would take it for one with an empty name.
        if (argument == "--") {
            line.operands.insert(line.operands.end(), next + 1, arguments.end());
            break;
        }
        // The length test comes first, so that an empty argument is never indexed; it and "-"
        // alone are operands.
        if (argument.size() < 2 || argument[0] != '-') {
            if (stopAtOperand) {
                line.operands.insert(line.operands.end(), next, arguments.end());
                break;
            }
            line.operands.push_back(argument);
            continue;
        }
        const bool hasNext = next + 1 != arguments.end();
        if (argument[1] == '-') {
            // In "--output=OUT" the sign is at 8, so the name is the 6 characters from 2 on.
            // Without a sign, npos - 2 is still past any length, and substr takes the rest.
            const std::size_t equals = argument.find('=');
            const std::string_view given = argument.substr(2, equals - 2);
            const OptionSpec* option = FindLongOption(options, given, argument, line.error);
            if (option == nullptr) {
                return line;
            }
            const std::string name = std::string("--") + option->longName;
            if (equals != std::string::npos && !option->takesArgument) {
                line.error = "option '" + name + "' doesn't allow an argument";
                return line;
            }
            if (equals == std::string::npos && option->takesArgument && !hasNext) {
                line.error = "option '" + name + "' requires an argument";
                return line;
            }
            // The next argument is taken whatever it looks like, so "--output -f" gives the value
            // "-f". "--output=" gives an empty value and leaves the next argument alone.
            const std::string_view value = !option->takesArgument ? std::string_view()
                                           : equals != std::string::npos
                                               ? argument.substr(equals + 1)
                                               : *++next;
            line.options.push_back({option->longName, std::string(value)});
            continue;
        }
        // A cluster of short options, the last of which may take the rest as its argument.
        for (std::size_t at = 1; at < argument.size(); ++at) {
            const char letter = argument[at];
            const auto option =
                std::find_if(options.begin(), options.end(),
                             [letter](const OptionSpec& spec) { return spec.shortName == letter; });
            // Letters before the unknown one stay recorded: "-fx" with no option x returns f along
            // with the error.
            if (option == options.end()) {
                line.error = std::string("invalid option -- '") + letter + "'";
                return line;
            }
            if (!option->takesArgument) {
                line.options.push_back({option->longName, {}});
                continue;
            }
            if (at + 1 == argument.size() && !hasNext) {
                line.error = std::string("option requires an argument -- '") + letter + "'";
                return line;
            }
            // In "-fvoOUT", where o takes an argument, f and v are recorded first and o gets
            // "OUT". An equals sign is not special here: "-o=OUT" gives "=OUT". The break is
            // needed because the rest of the cluster has been used as the value.
            line.options.push_back(
                {option->longName,
                 std::string(at + 1 < argument.size() ? argument.substr(at + 1) : *++next)});
            break;
        }
    }
    return line;
}
