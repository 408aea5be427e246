#pragma once

#include "levtool_platform.h"

#include <deque>
#include <string>
#include <string_view>
#include <vector>

// The system's wide text as UTF-8.
std::string Utf8(const std::wstring& wide);

// levtool's platform on Windows: the standard handles as raw bytes, a second thread, and the
// wildcards that the command prompt passes on unexpanded.
class Win32LevtoolPlatform final : public LevtoolPlatform {
public:
    bool RunTogether(const std::function<void()>& first,
                     const std::function<void()>& second) override;
    unsigned Processors() override;
    void WaitWhile(const std::atomic<std::uint64_t>& value, std::uint64_t old) override;
    void Wake(std::atomic<std::uint64_t>& value) override;
    void GiveWay() override;
    std::optional<std::size_t> ReadStandardInput(std::span<std::byte> bytes) override;
    bool WriteStandardOutput(std::span<const std::byte> bytes) override;
    bool StandardOutputIsTerminal() override;
    bool StandardErrorIsTerminal() override;
    // "*" and "?" in an operand's last part, matched against the long names of the files in
    // its folder, ignoring case as Windows does; the names in order, each with the operand's
    // folder before it. A pattern that matches nothing stays as it is, a name that no file
    // can have, and is reported when it is opened.
    std::vector<std::string_view> ExpandOperands(std::vector<std::string_view> operands) override;

private:
    // The names the patterns matched, for the run's views; a deque, so none moves as it grows.
    std::deque<std::string> matched_;
};
