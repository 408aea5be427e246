// What levtool needs from the operating system beyond the file steps of files/: the standard
// streams as raw bytes, two tasks run at once and their waits for each other, and the
// wildcards a shell leaves unexpanded. The Linux and Windows programs implement it; the tests
// derive from the Linux one to script the streams.
#pragma once

#include "files.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A failed read or write of a standard stream leaves its reason in Reason().
class LevtoolPlatform : public Reasoned {
public:
    virtual ~LevtoolPlatform() = default;

    // Runs first on a second thread while second runs on this one, both to their end; false,
    // with neither run, when no second thread can be had.
    virtual bool RunTogether(const std::function<void()>& first,
                             const std::function<void()>& second) = 0;
    // How many processors this program may run on.
    virtual unsigned Processors() = 0;
    // Returns once value is no longer old: how one of two tasks run together waits for the
    // other's word, which the other gives by changing value and calling Wake.
    virtual void WaitWhile(const std::atomic<std::uint64_t>& value, std::uint64_t old) = 0;
    virtual void Wake(std::atomic<std::uint64_t>& value) = 0;
    // Lets another thread run on this processor, if one waits for it.
    virtual void GiveWay() = 0;

    // Standard input and output as raw bytes. A read fills the start of bytes with what comes
    // next and says how much, 0 at the end; nothing when the input cannot be read.
    virtual std::optional<std::size_t> ReadStandardInput(std::span<std::byte> bytes) = 0;
    virtual bool WriteStandardOutput(std::span<const std::byte> bytes) = 0;
    virtual bool StandardOutputIsTerminal() = 0;
    virtual bool StandardErrorIsTerminal() = 0;

    // The FILE operands as names, given once the options are parsed, so that what a pattern
    // matches is always a name, never an option. Where the shell expands wildcards (Linux)
    // they come back as they are. The names a pattern matches are kept by the platform.
    virtual std::vector<std::string_view>
    ExpandOperands(std::vector<std::string_view> operands) = 0;
};
