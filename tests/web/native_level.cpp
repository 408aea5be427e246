// The native side of the page's tests: ConvertLevel on a file, built for this machine.
//   native_level convert IN OUT   writes the converted level to OUT, or prints the error text
//                                 and exits with 1
//   native_level time IN          converts IN there and back and prints the seconds of each
//                                 conversion, as "external_to_internal S" and
//                                 "internal_to_external S"
#include "level_format.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <variant>
#include <vector>

namespace {

std::vector<std::byte> ReadFile(const char* path) {
    std::ifstream input(path, std::ios::binary | std::ios::ate);
    std::vector<std::byte> level(static_cast<std::size_t>(input.tellg()));
    input.seekg(0);
    input.read(reinterpret_cast<char*>(level.data()), static_cast<std::streamsize>(level.size()));
    return level;
}

int Convert(const char* inputPath, const char* outputPath) {
    std::vector<std::byte> level = ReadFile(inputPath);
    const auto converted = ConvertLevel(level);
    if (const auto* error = std::get_if<ConvertError>(&converted)) {
        std::puts(ConvertErrorText(*error));
        return 1;
    }
    std::ofstream output(outputPath, std::ios::binary);
    output.write(reinterpret_cast<const char*>(level.data()),
                 static_cast<std::streamsize>(level.size()));
    return output.good() ? 0 : 1;
}

double Seconds(std::span<std::byte> level) {
    const auto start = std::chrono::steady_clock::now();
    const auto converted = ConvertLevel(level);
    const auto end = std::chrono::steady_clock::now();
    if (!std::holds_alternative<LevelLayout>(converted)) {
        std::puts("the level does not convert");
        std::exit(1);
    }
    return std::chrono::duration<double>(end - start).count();
}

int Time(const char* inputPath) {
    std::vector<std::byte> level = ReadFile(inputPath);
    const bool external = ClassifyLevel(level) == LevelLayout::External;
    const double there = Seconds(level);
    const double back = Seconds(level);
    std::printf("external_to_internal %.6f\ninternal_to_external %.6f\n", external ? there : back,
                external ? back : there);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "convert") == 0) {
        return Convert(argv[2], argv[3]);
    }
    if (argc == 3 && std::strcmp(argv[1], "time") == 0) {
        return Time(argv[2]);
    }
    std::fputs("usage: native_level convert IN OUT | native_level time IN\n", stderr);
    return 2;
}
