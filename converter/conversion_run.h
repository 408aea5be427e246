#pragma once

#include "converter_platform.h"
#include "files.h"

// One run of the converter: open dialog, size probe, read, conversion, save dialog, safe
// save. Shows at most one error and returns the exit status: 0 once the converted file has
// been written in full, 1 otherwise.
int RunConversion(ConverterPlatform& platform, Files& files);
