#pragma once

// For tests of code that must reproduce another computation exactly.

#include <cstdint>
#include <cstring>

// Equal as bit patterns (tells -0 from +0 and compares NaNs by payload).
inline bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

inline bool sameDoubleBits (double a, double b)
{
    return std::memcmp (&a, &b, sizeof (double)) == 0;
}

inline float floatFromBits (uint32_t u)
{
    float f;
    std::memcpy (&f, &u, sizeof (f));
    return f;
}

inline uint32_t bitsOfFloat (float f)
{
    uint32_t u;
    std::memcpy (&u, &f, sizeof (u));
    return u;
}
