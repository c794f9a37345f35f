// keltav-reverb-reference: writes the reverb stage's reference envelopes that the
// RackReverbRenders test compares with. Run it by hand after a deliberate change of the
// reverb's sound, and commit the file with the change:
//   build/tools/keltav-reverb-reference tests/data/reverb_renders.txt
#include "ReverbRenders.h"

#include <cstdio>
#include <fstream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: keltav-reverb-reference output.txt\n");
        return 2;
    }

    std::ofstream out (argv[1]);
    if (! out.good())
    {
        std::fprintf (stderr, "cannot write %s\n", argv[1]);
        return 1;
    }

    reverbrenders::writeReference (out);
    return out.good() ? 0 : 1;
}
