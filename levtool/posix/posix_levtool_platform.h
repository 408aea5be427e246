#pragma once

#include "levtool_platform.h"

// levtool's platform on Linux: the standard streams as raw bytes, and a second thread. The
// shell has expanded the wildcards.
class PosixLevtoolPlatform : public LevtoolPlatform {
public:
    void RunTogether(const std::function<void()>& first,
                     const std::function<void()>& second) override;
    std::optional<std::size_t> ReadStandardInput(std::span<std::byte> bytes) override;
    bool WriteStandardOutput(std::span<const std::byte> bytes) override;
    bool StandardOutputIsTerminal() override;
    bool StandardErrorIsTerminal() override;
    std::vector<std::string_view> ExpandOperands(std::vector<std::string_view> operands) override {
        return operands;
    }
};
