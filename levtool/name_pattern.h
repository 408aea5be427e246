// The wildcards of a name's last part, as levtool.exe expands them itself: the command prompt
// passes "*" and "?" on as they are.
#pragma once

#include <string_view>

// Whether name matches pattern, in which '*' stands for any characters, none included, and '?'
// for exactly one; every other character stands for itself. Both are UTF-8, and a character
// is a code point (a stray byte counts as one). Case is compared as given: a caller that
// ignores it folds both first.
bool MatchesNamePattern(std::string_view pattern, std::string_view name);
