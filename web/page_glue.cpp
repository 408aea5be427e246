// The page's way into the level code: a level's bytes and its name, both in the module's
// memory, converted and renamed in place. The page holds one conversion at a time, so the
// outcome stays here, for the accessors below, until the next one.
#include "level_description.h"
#include "level_format.h"
#include "output_name.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace {

std::int32_t records = 0;
const char* errorText = "";
std::string diagnosis;

} // namespace

extern "C" {

// Converts the size bytes at level in place and switches the extension of the zero-terminated
// name in place. Returns the layout the level held before: 0 External, 1 Internal, or -1 when
// it does not convert.
int tovrik_convert(std::byte* level, std::size_t size, char* name) {
    const std::span<std::byte> bytes(level, size);
    // One walk of the records, for the description and the conversion both.
    const LevelReport report = DescribeLevel(bytes);
    if (const auto* fault = std::get_if<LevelFault>(&report)) {
        errorText = ConvertErrorText(fault->error);
        diagnosis = DescribeFault(*fault);
        return -1;
    }
    const auto& description = std::get<LevelDescription>(report);
    records = description.records;
    errorText = "";
    diagnosis.clear();
    const LevelLayout nowHeld = ConvertDescribedLevel(bytes, description);
    SuggestOutputName(name, nowHeld);
    return nowHeld == LevelLayout::Internal ? 0 : 1;
}

// The number of records the last converted level holds.
std::int32_t tovrik_records() {
    return records;
}

// "Error: header" or "Error: size" after a failed conversion.
const char* tovrik_error() {
    return errorText;
}

// Where the last level that failed is broken, in words; empty when that is not known.
const char* tovrik_diagnosis() {
    return diagnosis.c_str();
}
}
