#pragma once

#include "converter_platform.h"

// The converter's dialogs on Linux: GTK 3's file choosers and message dialog. gtk_init must
// have been called. Given a file, the open dialog is not shown: the file is taken as though it
// had been chosen there.
class GtkPlatform final : public ConverterPlatform {
public:
    explicit GtkPlatform(const char* givenFile = nullptr) : givenFile_(givenFile) {}
    bool ChooseInputFile(std::span<char> fileName, std::size_t& nameOffset) override;
    bool ChooseOutputFile(std::span<char> fileName, int filterIndex) override;
    void ShowError(const char* text, const std::string& detail) override;

private:
    const char* givenFile_;
};
