#include "level_format.h"

#include <gtest/gtest.h>

TEST(ClassifyLevel, Placeholder) { SUCCEED(); }
