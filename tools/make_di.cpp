// Synthesises a dry electric-guitar test signal, as a direct box would record it:
//
//     keltav-make-di <output.wav>
//
// 48 kHz, mono, 16-bit, about 9 s: a single-note riff across the neck, palm-muted chugs on the
// low E string, three strummed open chords and a held note with vibrato.
//
// Each string is a plucked-string waveguide (extended Karplus-Strong): a delay line read with
// cubic Lagrange interpolation (fine tuning and vibrato), a one-pole loop filter designed from
// two decay times (at the fundamental and at 3 kHz), and a pick excitation: the string's shape
// when the pick lets go, rounded by the picking strength. The output is the string velocity seen at the bridge
// pickup (a second comb), through the pickup's resonance into the cable. Palm muting and
// finger release only change the loop filter's decay times. Deterministic: fixed seeds.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double sampleRate = 48000.0;
constexpr double lengthSeconds = 9.2;

struct Random
{
    explicit Random (uint64_t seed) : state (seed) {}

    double uniform()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        return (double) (z >> 11) * (1.0 / 9007199254740992.0);
    }

    double bipolar() { return 2.0 * uniform() - 1.0; }

    uint64_t state;
};

// Standard tuning, low E to high E.
constexpr double openStringHz[6] = { 82.4069, 110.0, 146.832, 195.998, 246.942, 329.628 };
// Ring time at the fundamental and at 3 kHz: wound strings lose their highs sooner.
constexpr double ringSeconds[6] = { 6.0, 5.0, 4.5, 4.0, 3.5, 3.0 };
constexpr double ringSecondsAt3k[6] = { 0.35, 0.40, 0.45, 0.60, 0.70, 0.80 };

struct Note
{
    double start;      // seconds
    int string;        // 0 = low E
    int fret;
    double strength;   // 0..1, how hard it is picked
    double length;     // seconds until the fretting hand lets go
    bool palmMuted = false;
    bool vibrato = false;
    double sustain = 1.0;  // ring-time factor: a lead note held against the amp rings on
};

std::vector<Note> score()
{
    std::vector<Note> notes;

    // A minor line up the neck, eighth notes at 120 bpm.
    const int riff[][2] = { { 1, 0 }, { 1, 3 }, { 2, 0 }, { 2, 2 }, { 2, 5 }, { 3, 2 },
                            { 3, 5 }, { 4, 3 }, { 5, 0 }, { 5, 3 }, { 5, 5 }, { 5, 12 } };
    for (int i = 0; i < 12; ++i)
        notes.push_back ({ 0.05 + 0.25 * i, riff[i][0], riff[i][1], i % 4 == 0 ? 0.9 : 0.7, i == 11 ? 0.2 : 0.24 });

    // Palm-muted sixteenths on the open low E, accents on the beat, then an open power chord.
    for (int i = 0; i < 12; ++i)
        notes.push_back ({ 3.0 + 0.125 * i, 0, 0, i % 4 == 0 ? 1.0 : 0.75, 0.12, true });
    for (int s = 0; s < 3; ++s)
        notes.push_back ({ 4.5 + 0.006 * s, s, s == 0 ? 0 : 2, 0.95, 0.45 });

    // Open chords, strummed down, a few milliseconds from string to string.
    struct Chord { double start; int frets[6]; };
    const Chord chords[] = {
        { 5.0, { 0, 2, 2, 1, 0, 0 } },    // E major
        { 5.8, { -1, 0, 2, 2, 2, 0 } },   // A major
        { 6.6, { 3, 2, 0, 0, 0, 3 } },    // G major
    };
    for (const auto& chord : chords)
    {
        double t = chord.start;
        for (int s = 0; s < 6; ++s)
        {
            if (chord.frets[s] < 0)
                continue;
            notes.push_back ({ t, s, chord.frets[s], 0.75 + 0.05 * (s % 2), chord.start + 0.78 - t });
            t += 0.009 + 0.002 * (s % 3);
        }
    }

    // A held E4 on the B string; vibrato comes in after half a second.
    notes.push_back ({ 7.45, 4, 5, 0.9, 1.55, false, true, 2.5 });
    return notes;
}

//==============================================================================
// One-pole low-pass loop filter H(z) = g (1 + a) / (1 + a z^-1) meeting two decay times.
struct LoopFilter
{
    double g = 0.99, a = -0.1;
};

LoopFilter designLoopFilter (double f0, double ringAtF0, double ringAt3k)
{
    LoopFilter lf;
    lf.g = std::pow (10.0, -3.0 / (ringAtF0 * f0));
    const double wanted = std::pow (10.0, -3.0 / (ringAt3k * f0)) / lf.g;
    const double w = 2.0 * pi * 3000.0 / sampleRate;

    double lo = -0.999, hi = 0.0;
    for (int i = 0; i < 60; ++i)
    {
        const double a = 0.5 * (lo + hi);
        const double gain = (1.0 + a) / std::sqrt (1.0 + a * a + 2.0 * a * std::cos (w));
        (gain > wanted ? hi : lo) = a;
    }
    lf.a = 0.5 * (lo + hi);
    return lf;
}

// Phase delay in samples of the loop filter at angular frequency w.
double loopFilterDelay (double a, double w)
{
    return std::atan2 (-a * std::sin (w), 1.0 + a * std::cos (w)) / w;
}

struct GuitarString
{
    static constexpr size_t size = 8192;

    explicit GuitarString (int stringIndex) : index (stringIndex), random (1000u + (uint64_t) stringIndex) {}

    void pluck (const Note& note)
    {
        f0 = openStringHz[index] * std::pow (2.0, note.fret / 12.0);
        period = sampleRate / f0;
        palmMuted = note.palmMuted;
        vibrato = note.vibrato;
        noteTime = 0.0;
        releaseAt = note.length;
        target = palmMuted ? designLoopFilter (f0, 0.35, 0.04)
                           : designLoopFilter (f0, note.sustain * ringSeconds[index], note.sustain * ringSecondsAt3k[index]);
        released = designLoopFilter (f0, 0.06, 0.01);

        // Pick: the string pulled aside at the pick into a triangle (10-18 % of the string from
        // the bridge), its corner rounded the more the softer it is picked, with a little noise
        // from the pick's scrape.
        const auto n = (size_t) std::lround (period);
        const double beta = palmMuted ? 0.09 : 0.10 + 0.08 * random.uniform();
        const double cutoff = 1500.0 + 5000.0 * note.strength * note.strength;
        const double p = std::exp (-2.0 * pi * cutoff / sampleRate);

        // Its mean stays: the pickup does not see it, and taking it out would start with a step.
        excitation.assign (n, 0.0);
        for (size_t i = 0; i < n; ++i)
        {
            const double x = (double) i / (double) n;
            excitation[i] = (x < beta ? x / beta : (1.0 - x) / (1.0 - beta)) + 0.05 * random.bipolar();
        }
        double lp = 0.0;
        for (int pass = 0; pass < 2; ++pass)
            for (auto& v : excitation)
                v = lp = (1.0 - p) * v + p * lp;
        // Chugs are dug in hard: the thick string swings wide even though the palm stops it soon.
        const double swing = note.strength * (palmMuted ? 2.5 : 1.0);
        for (auto& v : excitation)
            v *= swing;
        excitationPos = 0;
    }

    double process (double time)
    {
        noteTime += 1.0 / sampleRate;

        // Letting go of the fret stops the string within a few tens of milliseconds.
        const auto& wanted = noteTime >= releaseAt ? released : target;
        const double k = 1.0 - std::exp (-1.0 / (0.005 * sampleRate));
        filter.g += k * (wanted.g - filter.g);
        filter.a += k * (wanted.a - filter.a);

        double hz = f0;
        if (vibrato && noteTime > 0.45)
        {
            const double depthCents = 28.0 * std::min (1.0, (noteTime - 0.45) / 0.4);
            hz *= std::pow (2.0, depthCents * std::sin (2.0 * pi * 5.5 * time) / 1200.0);
        }
        const double w = 2.0 * pi * hz / sampleRate;
        const double delay = sampleRate / hz - loopFilterDelay (filter.a, w);

        const double y = read (delay);
        state = filter.g * (1.0 + filter.a) * y - filter.a * state;

        double in = state;
        if (excitationPos < excitation.size())
        {
            // The pick stops what the string was doing while it sets it going again.
            in = in * 0.2 + excitation[excitationPos++];
        }
        line[write] = in;
        write = (write + 1) % size;

        // Bridge pickup: the string's velocity at 8 % of its length (a comb), seen as an EMF.
        history[historyPos] = y;
        const auto back = (size_t) std::lround (0.08 * period);
        const double atPickup = y - history[(historyPos + size - back) % size];
        historyPos = (historyPos + 1) % size;
        const double velocity = atPickup - lastPickup;
        lastPickup = atPickup;
        return velocity;
    }

    // Cubic Lagrange interpolation at `delay` samples behind the write position.
    double read (double delay) const
    {
        const double pos = (double) write - delay;
        const double base = std::floor (pos);
        const double d = pos - base;
        auto at = [this, base] (int k) { return line[(size_t) (((long) base + k + (long) size * 4) % (long) size)]; };
        const double ym1 = at (-1), y0 = at (0), y1 = at (1), y2 = at (2);
        return ym1 * (-d * (d - 1.0) * (d - 2.0) / 6.0)
             + y0 * ((d + 1.0) * (d - 1.0) * (d - 2.0) / 2.0)
             + y1 * (-(d + 1.0) * d * (d - 2.0) / 2.0)
             + y2 * ((d + 1.0) * d * (d - 1.0) / 6.0);
    }

    int index;
    Random random;
    std::vector<double> line = std::vector<double> (size, 0.0);
    std::vector<double> history = std::vector<double> (size, 0.0);
    std::vector<double> excitation;
    size_t write = 0, historyPos = 0, excitationPos = 0;
    double f0 = 82.4, period = 582.0, noteTime = 0.0, releaseAt = 1e9;
    double state = 0.0, lastPickup = 0.0;
    bool palmMuted = false, vibrato = false;
    LoopFilter target, released, filter;
};

// RBJ low-pass: the pickup's inductance against the cable's capacitance.
struct Biquad
{
    Biquad (double fc, double q)
    {
        const double w = 2.0 * pi * fc / sampleRate, alpha = std::sin (w) / (2.0 * q), c = std::cos (w);
        const double a0 = 1.0 + alpha;
        b0 = (1.0 - c) / 2.0 / a0;
        b1 = (1.0 - c) / a0;
        b2 = b0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    }

    double process (double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    double b0, b1, b2, a1, a2, z1 = 0.0, z2 = 0.0;
};

void put16 (std::vector<uint8_t>& b, uint32_t v) { b.push_back ((uint8_t) v); b.push_back ((uint8_t) (v >> 8)); }
void put32 (std::vector<uint8_t>& b, uint32_t v) { put16 (b, v & 0xffff); put16 (b, v >> 16); }
}

int main (int argc, char** argv)
{
    // An option is not a file name: "--help" would otherwise become the output.
    if (argc != 2 || argv[1][0] == '-')
    {
        std::fprintf (stderr, "usage: %s <output.wav>\n", argv[0]);
        return 2;
    }

    auto notes = score();
    std::sort (notes.begin(), notes.end(), [] (const Note& a, const Note& b) { return a.start < b.start; });

    std::vector<GuitarString> strings;
    for (int s = 0; s < 6; ++s)
        strings.emplace_back (s);

    const auto total = (size_t) (lengthSeconds * sampleRate);
    std::vector<double> out (total);
    Biquad pickup (3400.0, 1.6);
    const double dcPole = std::exp (-2.0 * pi * 30.0 / sampleRate);
    double dcIn = 0.0, dcOut = 0.0;
    size_t next = 0;

    for (size_t i = 0; i < total; ++i)
    {
        const double t = (double) i / sampleRate;
        while (next < notes.size() && notes[next].start <= t)
        {
            strings[(size_t) notes[next].string].pluck (notes[next]);
            ++next;
        }

        double sum = 0.0;
        for (auto& s : strings)
            sum += s.process (t);

        const double y = pickup.process (sum);
        dcOut = y - dcIn + dcPole * dcOut;
        dcIn = y;
        out[i] = dcOut;
    }

    // Level like a passive pickup into an interface: peaks a few dB below full scale, over a
    // faint noise floor.
    double peak = 0.0;
    for (auto v : out)
        peak = std::max (peak, std::abs (v));
    const double gain = std::pow (10.0, -4.0 / 20.0) / peak;
    Random noise (77);

    std::vector<uint8_t> b;
    const auto dataSize = (uint32_t) (total * 2);
    b.insert (b.end(), { 'R', 'I', 'F', 'F' });
    put32 (b, 36 + dataSize);
    b.insert (b.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    put32 (b, 16);
    put16 (b, 1);
    put16 (b, 1);
    put32 (b, (uint32_t) sampleRate);
    put32 (b, (uint32_t) sampleRate * 2);
    put16 (b, 2);
    put16 (b, 16);
    b.insert (b.end(), { 'd', 'a', 't', 'a' });
    put32 (b, dataSize);
    for (auto v : out)
    {
        const double floorNoise = 2.0 * (noise.uniform() + noise.uniform() - 1.0);  // about -90 dBFS
        const auto s = (int32_t) std::lround (std::clamp (v * gain * 32767.0 + floorNoise, -32768.0, 32767.0));
        put16 (b, (uint32_t) (uint16_t) (int16_t) s);
    }

    FILE* file = std::fopen (argv[1], "wb");
    if (file == nullptr || std::fwrite (b.data(), 1, b.size(), file) != b.size())
    {
        std::fprintf (stderr, "cannot write %s\n", argv[1]);
        if (file != nullptr)
            std::fclose (file);
        return 1;
    }
    std::fclose (file);
    return 0;
}
