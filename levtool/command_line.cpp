#include "command_line.h"

#include <algorithm>
#include <iterator>

namespace {

// The option named by the long name given, shortened or not; null with error set when none
// or several are.
const OptionSpec* FindLongOption(std::span<const OptionSpec> options, std::string_view given,
                                 const std::string& argument, std::string& error) {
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
        error = "unrecognized option '" + argument + "'";
        return nullptr;
    }
    if (starting.size() > 1) {
        error = "option '" + argument + "' is ambiguous; possibilities:";
        for (const OptionSpec* option : starting) {
            error += std::string(" '--") + option->longName + "'";
        }
        return nullptr;
    }
    return starting.front();
}

} // namespace

CommandLine ReadCommandLine(std::vector<std::string> arguments, std::span<const OptionSpec> options,
                            bool stopAtOperand) {
    CommandLine line;
    // Room for every argument at once: a batch may name a hundred thousand files.
    line.operands.reserve(arguments.size());
    for (auto next = arguments.begin(); next != arguments.end(); ++next) {
        std::string& argument = *next;
        if (argument == "--") {
            std::move(next + 1, arguments.end(), std::back_inserter(line.operands));
            break;
        }
        if (argument.size() < 2 || argument[0] != '-') {
            if (stopAtOperand) {
                std::move(next, arguments.end(), std::back_inserter(line.operands));
                break;
            }
            line.operands.push_back(std::move(argument));
            continue;
        }
        const bool hasNext = next + 1 != arguments.end();
        if (argument[1] == '-') {
            const std::size_t equals = argument.find('=');
            const std::string_view given = std::string_view(argument).substr(2, equals - 2);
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
            std::string value = !option->takesArgument        ? std::string()
                                : equals != std::string::npos ? argument.substr(equals + 1)
                                                              : std::move(*++next);
            line.options.push_back({option->longName, std::move(value)});
            continue;
        }
        // A cluster of short options, the last of which may take the rest as its argument.
        for (std::size_t at = 1; at < argument.size(); ++at) {
            const char letter = argument[at];
            const auto option =
                std::find_if(options.begin(), options.end(),
                             [letter](const OptionSpec& spec) { return spec.shortName == letter; });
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
            line.options.push_back({option->longName, at + 1 < argument.size()
                                                          ? argument.substr(at + 1)
                                                          : std::move(*++next)});
            break;
        }
    }
    return line;
}
