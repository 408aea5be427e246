#pragma once

#include "converter_platform.h"

// The converter's dialogs on Windows: the common file dialogs and the message box, both through
// their 8-bit character (A) forms.
class Win32Platform final : public ConverterPlatform {
public:
    bool ChooseInputFile(std::span<char> fileName, std::size_t& nameOffset) override;
    bool ChooseOutputFile(std::span<char> fileName, int filterIndex) override;
    void ShowError(const char* text, const std::string& detail) override;
};
