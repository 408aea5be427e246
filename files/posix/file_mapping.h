// A file mapped for reading, safe from another program making it shorter meanwhile.
#pragma once

#include "files.h"

#include <cstdint>
#include <memory>

// fd's first size bytes; null when the system cannot map them, or while another file is mapped.
std::unique_ptr<MappedFile> MapFile(int fd, std::uint64_t size);
