#pragma once

// For tests of code that must reproduce another computation exactly.

#include <cstring>

// Equal as bit patterns (tells -0 from +0 and compares NaNs by payload).
inline bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}
