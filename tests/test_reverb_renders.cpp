// Guards the reverb's sound: the reference renders of ReverbRenders.h compared with those kept
// in tests/data/reverb_renders.txt. That file is written only after a deliberate change of the
// sound, by hand:
//   build/tools/keltav-reverb-reference tests/data/reverb_renders.txt
#include <gtest/gtest.h>
#include "ReverbRenders.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace reverbrenders;

namespace
{
std::string referencePath() { return std::string (KELTAV_TEST_DATA_DIR) + "/reverb_renders.txt"; }

std::map<std::string, Envelope> readReference()
{
    std::map<std::string, Envelope> result;
    std::ifstream in (referencePath());
    std::string line, current;
    while (std::getline (in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields (line);
        if (line.rfind ("render ", 0) == 0)
        {
            std::string keyword;
            fields >> keyword >> current;
            continue;
        }
        Frame frame;
        if (fields >> frame[0] >> frame[1] >> frame[2] >> frame[3])
            result[current].push_back (frame);
    }
    return result;
}
} // namespace

TEST (RackReverbRenders, MatchTheReferenceEnvelopes)
{
    const auto reference = readReference();
    ASSERT_FALSE (reference.empty()) << "missing " << referencePath();

    for (const auto& r : renders)
    {
        SCOPED_TRACE (r.name);
        const auto it = reference.find (r.name);
        ASSERT_NE (it, reference.end());
        const auto& expected = it->second;
        const auto actual = renderEnvelope (r);
        ASSERT_EQ (actual.size(), expected.size());

        // Frames where either side is audible must agree within a quarter decibel.
        int mismatches = 0;
        for (size_t f = 0; f < actual.size(); ++f)
            for (size_t k = 0; k < 4; ++k)
            {
                const double now = actual[f][k], then = expected[f][k];
                if (std::max (now, then) > -80.0 && std::abs (now - then) > 0.25 && mismatches++ < 5)
                    ADD_FAILURE() << "frame " << f << " (" << f * 10 << " ms), value " << k << ": "
                                  << now << " dB, reference " << then << " dB";
            }
        EXPECT_EQ (mismatches, 0);
    }
}
