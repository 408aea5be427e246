#pragma once

#include "converter_platform.h"

// The converter's platform on Linux: GTK 3's file choosers and message dialog, and the POSIX
// file steps. gtk_init must have been called.
class GtkPlatform final : public ConverterPlatform {
public:
    bool ChooseInputFile(std::span<char> fileName, std::size_t& nameOffset) override;
    SizeProbe ProbeFileSize(const char* name) override;
    bool ChooseOutputFile(std::span<char> fileName, int filterIndex) override;
    void ShowError(const char* text) override;
    bool CreateTemporaryFile(const std::string& folder, std::string& path) override;
    bool FlushFileToDisk(const std::string& path) override;
    bool MoveOver(const std::string& source, const std::string& target) override;
};
