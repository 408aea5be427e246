#pragma once

#include "converter_platform.h"

// The converter's dialogs on Linux: GTK 3's file choosers and message dialog. gtk_init must
// have been called.
class GtkPlatform final : public ConverterPlatform {
public:
    bool ChooseInputFile(std::span<char> fileName, std::size_t& nameOffset) override;
    bool ChooseOutputFile(std::span<char> fileName, int filterIndex) override;
    void ShowError(const char* text) override;
};
