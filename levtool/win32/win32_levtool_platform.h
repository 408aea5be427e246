#pragma once

#include "levtool_platform.h"

// levtool's platform on Windows: the standard handles as raw bytes, and a second thread.
class Win32LevtoolPlatform final : public LevtoolPlatform {
public:
    void RunTogether(const std::function<void()>& first,
                     const std::function<void()>& second) override;
    std::optional<std::size_t> ReadStandardInput(std::span<std::byte> bytes) override;
    bool WriteStandardOutput(std::span<const std::byte> bytes) override;
    bool StandardOutputIsTerminal() override;
    bool StandardErrorIsTerminal() override;
};
