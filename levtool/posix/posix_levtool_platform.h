#pragma once

#include "levtool_platform.h"

#include <sched.h>

// levtool's platform on Linux: the standard streams as raw bytes, and a second thread with
// waits through the kernel's futex. The shell has expanded the wildcards.
class PosixLevtoolPlatform : public LevtoolPlatform {
public:
    bool RunTogether(const std::function<void()>& first,
                     const std::function<void()>& second) override;
    unsigned Processors() override;
    void WaitWhile(const std::atomic<std::uint64_t>& value, std::uint64_t old) override {
        value.wait(old, std::memory_order_acquire);
    }
    void Wake(std::atomic<std::uint64_t>& value) override { value.notify_all(); }
    void GiveWay() override { sched_yield(); }
    std::optional<std::size_t> ReadStandardInput(std::span<std::byte> bytes) override;
    bool WriteStandardOutput(std::span<const std::byte> bytes) override;
    bool StandardOutputIsTerminal() override;
    bool StandardErrorIsTerminal() override;
    std::vector<std::string_view> ExpandOperands(std::vector<std::string_view> operands) override {
        return operands;
    }
};
