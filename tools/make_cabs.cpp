// Synthesises the factory cabinet impulse responses (assets/cabs/*.wav).
//
//     keltav-make-cabs <output folder> [--report]
//
// Each file is one microphone take of one cabinet. The cabinet is described physically:
// the speaker's low resonance with a closed or open back, the cone's break-up peaks and dips,
// the steep roll-off of the cone above 5-6 kHz. The take adds what the microphone sees: how far
// from the dust cap and how far off-axis it sits (darker the further out), the microphone type,
// and its distance (proximity lift when close; floor bounce, the other speakers of the baffle,
// room reflections and a short diffuse decay when further away).
//
// The steady-state response becomes a minimum-phase impulse response (folded cepstrum), and
// the arrivals (direct sound, other speakers, diffraction, floor, walls, diffuse tail) are
// convolved with it. Everything is deterministic: fixed seeds and no library randomness.
//
// Family characters (numbered variants are takes of the same cabinet):
//
// | Family | Cabinet                              | Character                                       |
// |--------|--------------------------------------|-------------------------------------------------|
// | AMBER  | vintage open-back 1x12, light cone   | bright chime, loose lean lows, 2.6 kHz sparkle  |
// | BRONZE | British open-back 2x12               | mid-forward chime, 0.9-1.8 kHz push             |
// | CHROME | modern closed-back 4x12              | tight, aggressive 2.3 kHz upper mids            |
// | CINDER | closed-back 4x12, low-power speakers | dark, thick low mids, early soft top            |
// | GOLD   | boutique closed-back 2x12            | smooth, round low mids, gentle 2.2 kHz lift     |
// | IVORY  | American open-back 2x12              | glassy, scooped 500 Hz, deep and clean          |
// | ONYX   | high-gain closed-back 4x12           | scooped 700 Hz, tight lows, biting 2.5/4.6 kHz  |
// | PEARL  | tweed-style open-back 1x12           | honky mid-forward 850 Hz, vintage early roll    |
// | SABLE  | oversized closed-back 2x12           | deep thump, full 400 Hz, smooth 2.4 kHz lift    |
// | SILVER | small closed-back 1x10               | boxy 320 Hz, nasal 1.4 kHz, lean lows           |
// | SMOKE  | open-back 1x15                       | dark, smooth, round 250 Hz, loose deep lows     |
// | VELVET | closed-back 4x12, vintage voicing    | warm broad 800 Hz scoop, polished steep top     |
//
// | Take        | Microphone and place                                  |
// |-------------|-------------------------------------------------------|
// | AMBER I     | dynamic, 2.5 cm, near the cap                         |
// | AMBER II    | dynamic, 3 cm, mid-cone, 30 degrees off-axis          |
// | AMBER III   | condenser, 1 m, room                                  |
// | BRONZE I    | dynamic, 3 cm, cap edge                               |
// | BRONZE II   | ribbon, 15 cm, mid-cone                               |
// | CHROME I    | dynamic, 2 cm, cap edge                               |
// | CINDER I    | dynamic, 3 cm, mid-cone                               |
// | CINDER II   | dynamic, 5 cm, outer cone, 40 degrees off-axis        |
// | GOLD I      | condenser, 30 cm, floor bounce                        |
// | GOLD II     | dynamic, 3 cm, mid-cone, 15 degrees off-axis          |
// | IVORY I     | dynamic, 2 cm, cap edge                               |
// | IVORY II    | condenser, 35 cm, 20 degrees off-axis, floor bounce   |
// | ONYX II     | dynamic, 3 cm, cap edge, 20 degrees off-axis          |
// | ONYX III    | condenser, 1.5 m, room                                |
// | PEARL I     | dynamic, 2.5 cm, near the cap                         |
// | PEARL II    | dynamic, 4 cm, outer cone, 45 degrees off-axis        |
// | PEARL III   | ribbon, 80 cm, room                                   |
// | SABLE I     | dynamic, 3 cm, mid-cone                               |
// | SABLE II    | ribbon, 10 cm, cap edge                               |
// | SABLE III   | condenser, 1.2 m, room                                |
// | SILVER II   | dynamic, 4 cm, outer cone, 30 degrees off-axis        |
// | SMOKE I     | dynamic, 2.5 cm, cap edge                             |
// | SMOKE II    | condenser, 50 cm, 25 degrees off-axis, floor and room |
// | VELVET I    | dynamic, 2.5 cm, cap edge                             |
// | VELVET II   | ribbon, 12 cm, 10 degrees off-axis, bass cut at 90 Hz |
// | VELVET III  | condenser, 1 m, room                                  |
//
// Heard through the amplifier (the guitar test signal through a high-gain and a clean preset,
// each take alone against the cabinets bypassed): no take stands more than about 5.5 dB out of
// its surrounding octave in a sixth-octave view (nothing whistles), the 60-150 Hz band stays
// within 5 dB of the 300 Hz-3 kHz mids (nothing booms; without its bass cut the ribbon take
// VELVET II stood 6.5 dB over them), the fine ripple of the room takes stays under 2 dB RMS and
// their tails ring in no narrow band (no comb that sweeps with the notes).
//
// No two takes sound alike: their third-octave shapes (80 Hz-10 kHz, level removed) differ by
// at least 2 dB RMS (`--report` lists each take's nearest neighbour). Cabinets of one size and
// back drift together easily; the families keep apart by where their weight sits (SMOKE's deep
// round 250 Hz against CINDER's thick 400 Hz, VELVET's warm 200 Hz against ONYX's tight lows)
// and by their tops (AMBER's chime and sparkle against GOLD's smooth lift).

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double speedOfSound = 343.0;
constexpr size_t fftSize = 65536;

//==============================================================================
// Small deterministic generator (splitmix64) with a Gaussian from Box-Muller.
struct Random
{
    explicit Random (uint64_t seed) : state (seed) {}

    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    double uniform() { return (double) (next() >> 11) * (1.0 / 9007199254740992.0); }

    double gaussian()
    {
        const double u1 = std::max (uniform(), 1e-300);
        const double u2 = uniform();
        return std::sqrt (-2.0 * std::log (u1)) * std::cos (2.0 * pi * u2);
    }

    uint64_t state;
};

//==============================================================================
using Complex = std::complex<double>;

void fft (std::vector<Complex>& a, bool inverse)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }

    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double step = (inverse ? 2.0 : -2.0) * pi / (double) len;
        for (size_t k = 0; k < len / 2; ++k)
        {
            const Complex w = std::polar (1.0, step * (double) k);
            for (size_t i = k; i < n; i += len)
            {
                const Complex u = a[i];
                const Complex v = a[i + len / 2] * w;
                a[i] = u + v;
                a[i + len / 2] = u - v;
            }
        }
    }

    if (inverse)
        for (auto& x : a)
            x /= (double) n;
}

std::vector<double> convolve (const std::vector<double>& x, const std::vector<double>& y)
{
    std::vector<Complex> a (fftSize), b (fftSize);
    for (size_t i = 0; i < std::min (x.size(), fftSize); ++i) a[i] = x[i];
    for (size_t i = 0; i < std::min (y.size(), fftSize); ++i) b[i] = y[i];
    fft (a, false);
    fft (b, false);
    for (size_t i = 0; i < fftSize; ++i) a[i] *= b[i];
    fft (a, true);

    std::vector<double> out (std::min (x.size() + y.size() - 1, fftSize));
    for (size_t i = 0; i < out.size(); ++i) out[i] = a[i].real();
    return out;
}

//==============================================================================
// A broad peak or dip on a log-frequency axis; width is the Gaussian's sigma in octaves.
// Peaks stay wider than about a sixth of an octave so that nothing rings.
struct Bell
{
    double hz, db, widthOct;
};

double bellDb (const Bell& b, double f)
{
    const double x = std::log2 (f / b.hz) / b.widthOct;
    return b.db * std::exp (-0.5 * x * x);
}

double smoothStep (double x)
{
    x = std::clamp (x, 0.0, 1.0);
    return x * x * (3.0 - 2.0 * x);
}

struct Cabinet
{
    bool openBack;
    double resonanceHz, resonanceQ;
    double backHz;              // open back: cancellation below it; closed back: amp/box coupling roll
    std::vector<Bell> voicing;  // box, cone break-up and voicing
    double rollOffHz;
    int rollOffOrder;
    double rippleDb;            // irregularity of the break-up region
    int speakersX, speakersY;
    double speakerSpacing;      // metres between speaker centres
    double baffleHalfWidth;     // metres from the speaker to the nearest baffle edge
    double depth;               // cabinet depth in metres
    double speakerHeight;       // centre of the miked speaker above the floor
    double coneRadius;          // metres; sets how fast the highs narrow off-axis
    uint64_t seed;
};

enum class Mic { dynamic, ribbon, condenser };

struct Take
{
    const char* name;
    int cabinet;
    int sampleRate, bits, frames;
    Mic mic;
    double capOffset;   // 0 at the dust cap centre, 1 at the cone edge
    double offAxisDeg;
    double distance;    // metres from the grille cloth
    double roomDb;      // diffuse energy against the direct sound; below -90 means none
    double rt60;        // seconds
    uint64_t seed;
    double bassCutHz = 0.0;   // the microphone's bass-cut switch (second order), 0 when off
};

//==============================================================================
const std::vector<Cabinet>& cabinets()
{
    static const std::vector<Cabinet> list {
        // AMBER
        { true, 100.0, 0.95, 170.0,
          { { 400, -3.0, 0.50 }, { 1200, 3.0, 0.40 }, { 2600, 7.5, 0.24 }, { 3300, -4.0, 0.12 }, { 4200, 4.0, 0.18 } },
          6400.0, 5, 1.4, 1, 1, 0.0, 0.22, 0.24, 0.35, 0.13, 101 },
        // BRONZE
        { true, 95.0, 1.0, 150.0,
          { { 900, 3.0, 0.45 }, { 1800, 4.0, 0.30 }, { 2400, -3.0, 0.12 }, { 3000, 5.0, 0.20 }, { 3900, -4.0, 0.12 }, { 4600, 2.5, 0.15 } },
          5600.0, 5, 1.3, 2, 1, 0.33, 0.20, 0.27, 0.33, 0.13, 202 },
        // CHROME
        { false, 105.0, 1.1, 60.0,
          { { 250, -1.5, 0.50 }, { 1500, 4.0, 0.35 }, { 2300, 7.0, 0.25 }, { 3100, -5.0, 0.10 }, { 4400, 5.0, 0.15 } },
          5600.0, 6, 1.5, 2, 2, 0.36, 0.19, 0.36, 0.25, 0.13, 303 },
        // CINDER
        { false, 95.0, 1.1, 55.0,
          { { 420, 4.0, 0.55 }, { 850, 2.0, 0.45 }, { 1900, 3.0, 0.35 }, { 2900, -4.0, 0.15 }, { 3600, 1.0, 0.20 } },
          4200.0, 3, 1.2, 2, 2, 0.36, 0.19, 0.36, 0.25, 0.13, 404 },
        // GOLD
        { false, 90.0, 1.2, 50.0,
          { { 500, 1.5, 0.50 }, { 1100, 2.5, 0.50 }, { 2200, 4.0, 0.40 }, { 3400, -2.5, 0.15 }, { 4100, 2.0, 0.20 } },
          5200.0, 5, 1.0, 2, 1, 0.34, 0.19, 0.30, 0.33, 0.13, 505 },
        // IVORY
        { true, 80.0, 1.1, 120.0,
          { { 500, -5.0, 0.60 }, { 1600, -1.0, 0.30 }, { 3200, 5.0, 0.30 }, { 4100, -3.0, 0.12 }, { 5000, 3.0, 0.15 } },
          6200.0, 5, 1.2, 2, 1, 0.33, 0.20, 0.26, 0.40, 0.13, 606 },
        // ONYX
        { false, 110.0, 1.1, 75.0,
          { { 180, 1.0, 0.40 }, { 700, -7.0, 0.45 }, { 2500, 7.0, 0.25 }, { 3300, -4.0, 0.10 }, { 4600, 6.0, 0.15 } },
          5800.0, 6, 1.6, 2, 2, 0.36, 0.19, 0.36, 0.25, 0.13, 707 },
        // PEARL
        { true, 105.0, 0.9, 180.0,
          { { 850, 4.0, 0.45 }, { 1500, 2.0, 0.30 }, { 2200, -2.5, 0.15 }, { 2900, 3.0, 0.25 } },
          4700.0, 4, 1.3, 1, 1, 0.0, 0.21, 0.22, 0.40, 0.13, 808 },
        // SABLE
        { false, 82.0, 1.05, 55.0,
          { { 140, 2.5, 0.40 }, { 400, 2.5, 0.50 }, { 1200, -2.5, 0.40 }, { 2400, 4.0, 0.35 }, { 3500, -3.0, 0.12 }, { 4300, 1.5, 0.20 } },
          5300.0, 5, 1.1, 2, 1, 0.36, 0.22, 0.40, 0.36, 0.13, 909 },
        // SILVER
        { false, 120.0, 1.2, 80.0,
          { { 320, 3.0, 0.40 }, { 1400, 4.0, 0.35 }, { 2100, -2.0, 0.15 }, { 3000, 4.0, 0.25 } },
          5000.0, 5, 1.4, 1, 1, 0.0, 0.17, 0.22, 0.30, 0.11, 1010 },
        // SMOKE
        { true, 68.0, 1.2, 90.0,
          { { 250, 4.0, 0.50 }, { 1000, -1.5, 0.60 }, { 1700, 2.0, 0.35 }, { 2800, -4.0, 0.25 } },
          3700.0, 5, 0.8, 1, 1, 0.0, 0.25, 0.28, 0.40, 0.17, 1111 },
        // VELVET
        { false, 88.0, 1.15, 50.0,
          { { 200, 2.5, 0.50 }, { 800, -3.5, 0.80 }, { 2000, 2.5, 0.40 }, { 3000, 2.0, 0.30 }, { 3800, -2.5, 0.12 } },
          4600.0, 7, 0.9, 2, 2, 0.36, 0.19, 0.36, 0.25, 0.13, 1212 },
    };
    return list;
}

enum { amber, bronze, chrome, cinder, gold, ivory, onyx, pearl, sable, silver, smoke, velvet };

const std::vector<Take>& takes()
{
    constexpr double none = -120.0;
    static const std::vector<Take> list {
        { "AMBER I",    amber,  44100, 24, 3000,  Mic::dynamic,   0.20,  0.0, 0.025, none,  0.0,  11 },
        { "AMBER II",   amber,  48000, 24, 4800,  Mic::dynamic,   0.50, 30.0, 0.030, none,  0.0,  12 },
        { "AMBER III",  amber,  48000, 24, 16384, Mic::condenser, 0.30,  0.0, 1.000, -14.0, 0.28, 13 },
        { "BRONZE I",   bronze, 48000, 24, 2400,  Mic::dynamic,   0.35,  0.0, 0.030, none,  0.0,  21 },
        { "BRONZE II",  bronze, 48000, 24, 6000,  Mic::ribbon,    0.40,  0.0, 0.150, -28.0, 0.15, 22 },
        { "CHROME I",   chrome, 44100, 16, 1962,  Mic::dynamic,   0.25,  0.0, 0.020, none,  0.0,  31 },
        { "CINDER I",   cinder, 48000, 24, 4096,  Mic::dynamic,   0.45,  0.0, 0.030, none,  0.0,  41 },
        { "CINDER II",  cinder, 48000, 24, 7200,  Mic::dynamic,   0.60, 40.0, 0.050, -30.0, 0.12, 42 },
        { "GOLD I",     gold,   44100, 16, 8820,  Mic::condenser, 0.30,  0.0, 0.300, -24.0, 0.16, 51 },
        { "GOLD II",    gold,   48000, 24, 3600,  Mic::dynamic,   0.40, 15.0, 0.030, none,  0.0,  52 },
        { "IVORY I",    ivory,  48000, 24, 2048,  Mic::dynamic,   0.30,  0.0, 0.020, none,  0.0,  61 },
        { "IVORY II",   ivory,  44100, 16, 5512,  Mic::condenser, 0.50, 20.0, 0.350, -28.0, 0.10, 62 },
        { "ONYX II",    onyx,   44100, 16, 4410,  Mic::dynamic,   0.35, 20.0, 0.030, none,  0.0,  72 },
        { "ONYX III",   onyx,   44100, 24, 22050, Mic::condenser, 0.30,  0.0, 1.500, -12.0, 0.36, 73 },
        { "PEARL I",    pearl,  48000, 24, 2880,  Mic::dynamic,   0.25,  0.0, 0.025, none,  0.0,  81 },
        { "PEARL II",   pearl,  48000, 24, 5000,  Mic::dynamic,   0.70, 45.0, 0.040, none,  0.0,  82 },
        { "PEARL III",  pearl,  48000, 24, 14400, Mic::ribbon,    0.30,  0.0, 0.800, -16.0, 0.25, 83 },
        { "SABLE I",    sable,  48000, 24, 3840,  Mic::dynamic,   0.40,  0.0, 0.030, none,  0.0,  91 },
        { "SABLE II",   sable,  48000, 24, 9600,  Mic::ribbon,    0.30,  0.0, 0.100, -26.0, 0.14, 92 },
        { "SABLE III",  sable,  48000, 24, 19200, Mic::condenser, 0.30,  0.0, 1.200, -13.0, 0.32, 93 },
        { "SILVER II",  silver, 44100, 16, 6615,  Mic::dynamic,   0.55, 30.0, 0.040, -26.0, 0.10, 102 },
        { "SMOKE I",    smoke,  48000, 24, 7680,  Mic::dynamic,   0.20,  0.0, 0.025, -27.0, 0.12, 111 },
        { "SMOKE II",   smoke,  48000, 24, 12000, Mic::condenser, 0.30, 25.0, 0.500, -18.0, 0.20, 112 },
        { "VELVET I",   velvet, 48000, 24, 2560,  Mic::dynamic,   0.35,  0.0, 0.025, none,  0.0,  121 },
        { "VELVET II",  velvet, 48000, 24, 8192,  Mic::ribbon,    0.35, 10.0, 0.120, -25.0, 0.14, 122, 90.0 },
        { "VELVET III", velvet, 48000, 24, 20000, Mic::condenser, 0.30,  0.0, 1.000, -15.0, 0.30, 123 },
    };
    return list;
}

//==============================================================================
// Smooth random wobble on a log-frequency grid (an eighth of an octave apart), too broad to ring.
struct Ripple
{
    Ripple (uint64_t seed, double sizeDb)
    {
        Random random (seed);
        for (auto& v : values)
            v = sizeDb * random.gaussian();
    }

    double at (double f) const
    {
        const double pos = std::clamp (std::log2 (std::max (f, 20.0) / 20.0) * 8.0, 0.0, 88.0);
        const auto i = (size_t) pos;
        const double t = 0.5 - 0.5 * std::cos (pi * (pos - (double) i));
        return values[i] * (1.0 - t) + values[i + 1] * t;
    }

    double values[90] {};
};

// How much the break-up irregularity shows: little in the piston range, most in 1-5 kHz.
double breakUpWeight (double f)
{
    return 0.25 + 0.75 * smoothStep (std::log2 (f / 500.0) / std::log2 (2500.0 / 500.0));
}

// The steady-state response in dB that the microphone sees at frequency f.
double responseDb (const Cabinet& cab, const Take& take, double f, const Ripple& cabRipple, const Ripple& takeRipple)
{
    f = std::max (f, 1.0);

    // Speaker resonance: second-order high-pass of the cone on its suspension and box air.
    const double x = f / cab.resonanceHz;
    const double hp2 = x * x / std::sqrt ((1.0 - x * x) * (1.0 - x * x) + (x / cab.resonanceQ) * (x / cab.resonanceQ));
    double db = 20.0 * std::log10 (hp2);

    // Open back: the rear wave cancels the front below backHz (6 dB/octave more).
    // Closed back: a gentle first-order roll from the amplifier coupling keeps the sub-bass out.
    db += -10.0 * std::log10 (1.0 + (cab.backHz / f) * (cab.backHz / f));

    // The far field of an open back loses more bass; a closed box loses less.
    const double farness = smoothStep ((take.distance - 0.1) / 1.0);
    db += -(cab.openBack ? 4.0 : 2.0) * farness / (1.0 + (f / 200.0) * (f / 200.0));

    // Voicing and break-up. Further from the cap the upper peaks are weaker.
    const double outerness = std::clamp (take.capOffset, 0.0, 1.0);
    for (const auto& b : cab.voicing)
    {
        Bell bell = b;
        if (bell.hz >= 2400.0 && bell.db > 0.0)
            bell.db *= 1.0 - 0.5 * outerness;
        db += bellDb (bell, f);
    }
    db += bellDb ({ 300.0, 1.5 * outerness, 0.6 }, f);
    db += breakUpWeight (f) * 1.3 * (cabRipple.at (f) + 0.5 * takeRipple.at (f));

    // Cone roll-off: the diaphragm stops moving as one piece; lower the further out and off-axis.
    const double offAxis = std::clamp (take.offAxisDeg / 45.0, 0.0, 1.5);
    const double rollHz = cab.rollOffHz * (1.0 - 0.25 * outerness) * (1.0 - 0.18 * offAxis);
    db += -10.0 * std::log10 (1.0 + std::pow (f / rollHz, 2.0 * cab.rollOffOrder));
    // Voice-coil inductance adds a gentle slope on top.
    db += -10.0 * std::log10 (1.0 + (f / 7000.0) * (f / 7000.0));

    // Off-axis: the high frequencies beam forward, so an angled mic hears them less.
    db += -7.0 * offAxis * smoothStep (std::log2 (f / 2000.0) / std::log2 (3.0));

    // Microphone.
    const double closeness = std::clamp (0.05 / std::max (take.distance, 0.01), 0.0, 1.0);
    switch (take.mic)
    {
        case Mic::dynamic:
            db += -10.0 * std::log10 (1.0 + (100.0 / f) * (100.0 / f));
            db += bellDb ({ 4500.0, 2.5, 0.35 }, f);
            db += 3.0 * closeness / (1.0 + (f / 200.0) * (f / 200.0));
            break;
        case Mic::ribbon:
            db += -10.0 * std::log10 (1.0 + std::pow (f / 6500.0, 4.0));
            db += 3.0 * std::clamp (0.1 / std::max (take.distance, 0.01), 0.0, 1.0) / (1.0 + (f / 180.0) * (f / 180.0));
            break;
        case Mic::condenser:
            db += bellDb ({ 7000.0, 1.5, 0.50 }, f);
            break;
    }
    if (take.bassCutHz > 0.0)
        db += -10.0 * std::log10 (1.0 + std::pow (take.bassCutHz / f, 4.0));

    // A noise floor keeps the cepstrum finite and is what a real capture would show.
    const double floorDb = -80.0;
    return 10.0 * std::log10 (std::pow (10.0, db / 10.0) + std::pow (10.0, floorDb / 10.0));
}

// Minimum-phase impulse response of a magnitude given in dB on fftSize/2 + 1 bins.
std::vector<double> minimumPhase (const std::vector<double>& magnitudeDb, size_t keep)
{
    const size_t n = fftSize;
    std::vector<Complex> c (n);
    for (size_t k = 0; k <= n / 2; ++k)
    {
        const double logMag = magnitudeDb[k] * std::log (10.0) / 20.0;
        c[k] = logMag;
        if (k > 0 && k < n / 2)
            c[n - k] = logMag;
    }
    fft (c, true);

    for (size_t i = 1; i < n / 2; ++i)
        c[i] *= 2.0;
    for (size_t i = n / 2 + 1; i < n; ++i)
        c[i] = 0.0;
    c[0] = c[0].real();
    c[n / 2] = c[n / 2].real();

    fft (c, false);
    for (auto& v : c)
        v = std::exp (v);
    fft (c, true);

    std::vector<double> h (keep);
    for (size_t i = 0; i < keep; ++i)
        h[i] = c[i].real();

    // The tail is far below audibility by then; a short fade avoids a step.
    const size_t fade = keep / 8;
    for (size_t i = 0; i < fade; ++i)
        h[keep - fade + i] *= 0.5 + 0.5 * std::cos (pi * (double) (i + 1) / (double) fade);
    return h;
}

//==============================================================================
// One arrival: a fractionally delayed, optionally smeared and low-passed copy.
void addArrival (std::vector<double>& out, double sampleRate, double delaySeconds, double gain,
                 double lowPassHz, int smear, int poles = 1)
{
    const double delay = delaySeconds * sampleRate;
    std::vector<double> tap (out.size(), 0.0);

    const auto whole = (long) std::floor (delay);
    const double frac = delay - (double) whole;
    if (frac < 1e-9)
    {
        if (whole >= 0 && whole < (long) tap.size())
            tap[(size_t) whole] = 1.0;
    }
    else
    {
        // Windowed sinc, 6 taps either side.
        for (long i = -6; i <= 7; ++i)
        {
            const long at = whole + i;
            if (at < 0 || at >= (long) tap.size())
                continue;
            const double t = (double) i - frac;
            const double sinc = std::abs (t) < 1e-12 ? 1.0 : std::sin (pi * t) / (pi * t);
            const double window = 0.5 + 0.5 * std::cos (pi * t / 7.0);
            tap[(size_t) at] += sinc * window;
        }
    }

    if (smear > 1)
    {
        std::vector<double> kernel ((size_t) smear);
        double sum = 0.0;
        for (int i = 0; i < smear; ++i)
            sum += kernel[(size_t) i] = std::sin (pi * (i + 0.5) / smear);
        std::vector<double> smeared (tap.size(), 0.0);
        for (size_t i = 0; i < tap.size(); ++i)
            if (tap[i] != 0.0)
                for (int k = 0; k < smear && i + (size_t) k < tap.size(); ++k)
                    smeared[i + (size_t) k] += tap[i] * kernel[(size_t) k] / sum;
        tap.swap (smeared);
    }

    if (lowPassHz > 0.0)
    {
        const double a = std::exp (-2.0 * pi * lowPassHz / sampleRate);
        for (int pole = 0; pole < poles; ++pole)
        {
            double y = 0.0;
            for (auto& v : tap)
                v = y = (1.0 - a) * v + a * y;
        }
    }

    for (size_t i = 0; i < out.size(); ++i)
        out[i] += gain * tap[i];
}

// Everything that reaches the microphone as a train of arrivals, before the speaker's response.
// A cone seen at an angle is a low-pass: the highs narrow into a beam. For a piston of the
// cone's radius the response is 3 dB down where k a sin(angle) is about 1.6.
double offAxisCutoffHz (const Cabinet& cab, double angle)
{
    return 1.6 * speedOfSound / (2.0 * pi * cab.coneRadius * std::max (std::sin (angle), 0.02));
}

std::vector<double> arrivals (const Cabinet& cab, const Take& take, size_t length)
{
    const double fs = take.sampleRate;
    std::vector<double> out (length, 0.0);
    const double d = take.distance;
    const double start = 0.00025 * d;
    const int smear = 1 + (int) std::lround (fs * 0.00006 * std::min (d, 1.5));

    // Close mics face one speaker; the others are further, off-axis to the mic and so darker,
    // and only partly coherent with it (each cone breaks up its own way). Far mics face the
    // middle of the baffle and hear every speaker alike.
    const bool centred = d >= 0.5;
    const double midX = centred ? 0.5 * (cab.speakersX - 1) * cab.speakerSpacing : 0.0;
    const double midY = centred ? 0.5 * (cab.speakersY - 1) * cab.speakerSpacing : 0.0;
    double source = 0.0;
    for (int ix = 0; ix < cab.speakersX; ++ix)
        for (int iy = 0; iy < cab.speakersY; ++iy)
        {
            const double dx = ix * cab.speakerSpacing - midX, dy = iy * cab.speakerSpacing - midY;
            const double lateral = std::sqrt (dx * dx + dy * dy);
            const double r = std::sqrt (d * d + lateral * lateral);
            const double angle = std::atan2 (lateral, d);
            const bool miked = centred || (ix == 0 && iy == 0);
            const double gain = (miked ? 1.0 : 0.7) * std::max (d, 0.03) / std::max (r, 0.03);
            addArrival (out, fs, start + (r - d) / speedOfSound, gain,
                        lateral > 0.0 ? offAxisCutoffHz (cab, angle) : 0.0, smear);
            source += gain;
        }

    // Diffraction from the nearest baffle edge comes back inverted and soft.
    addArrival (out, fs, start + cab.baffleHalfWidth / speedOfSound, -0.12 * source / (1.0 + 2.0 * d), 3000.0, smear);

    if (cab.openBack)
    {
        // The back wave, inverted, via the wall behind the cabinet (40 cm away).
        const double path = cab.depth + 2.0 * 0.40;
        const double gain = 0.06 + 0.14 * smoothStep (d / 0.5);
        addArrival (out, fs, start + path / speedOfSound, -gain * source, 900.0, smear);
    }
    else
    {
        // Sound reflected inside the box leaks back through the cone: low and boxy.
        addArrival (out, fs, start + 2.0 * cab.depth / speedOfSound, 0.10 * source, 700.0, 1);
    }

    if (d >= 0.2)
    {
        // Floor bounce with the mic at speaker height: a comb whose first notch moves down with distance.
        const double h = cab.speakerHeight;
        const double reflected = std::sqrt (d * d + 4.0 * h * h);
        const double angle = std::atan2 (2.0 * h, d);
        addArrival (out, fs, start + (reflected - d) / speedOfSound, 0.8 * source * d / reflected,
                    offAxisCutoffHz (cab, angle), smear, 2);
    }

    Random random (take.seed * 7919u + 17u);

    if (d >= 0.5 && take.roomDb > -90.0)
    {
        // A handful of wall and ceiling reflections.
        for (int i = 0; i < 5; ++i)
        {
            const double wall = 1.2 + 3.0 * random.uniform();
            const double path = std::sqrt (d * d + 4.0 * wall * wall);
            addArrival (out, fs, start + (path - d) / speedOfSound, 0.5 * source * d / path,
                        offAxisCutoffHz (cab, 0.3 + 0.9 * random.uniform()), smear, 2);
        }
    }

    if (take.roomDb > -90.0 && take.rt60 > 0.0)
    {
        // Short diffuse decay: highs die twice as fast as lows.
        const double onset = 0.006 + 0.004 * std::min (d, 1.5);
        std::vector<double> tail (length, 0.0);
        const double split = std::exp (-2.0 * pi * 1200.0 / fs);
        double low = 0.0;
        double energy = 0.0;
        for (size_t i = 0; i < length; ++i)
        {
            const double t = (double) i / fs - onset;
            if (t < 0.0)
                continue;
            const double n = random.gaussian();
            low = (1.0 - split) * n + split * low;
            const double high = n - low;
            const double rise = 1.0 - std::exp (-t / 0.002);
            const double lowEnv = std::exp (-6.9 * t / take.rt60);
            const double highEnv = std::exp (-6.9 * t / (0.5 * take.rt60));
            tail[i] = rise * (low * lowEnv + 0.6 * high * highEnv);
            energy += tail[i] * tail[i];
        }
        const double scale = source * std::sqrt (std::pow (10.0, take.roomDb / 10.0) / std::max (energy, 1e-30));
        for (size_t i = 0; i < length; ++i)
            out[i] += scale * tail[i];
    }

    return out;
}

std::vector<double> synthesise (const Take& take)
{
    const auto& cab = cabinets()[(size_t) take.cabinet];
    const Ripple cabRipple (cab.seed, cab.rippleDb);
    const Ripple takeRipple (take.seed, cab.rippleDb);

    std::vector<double> magnitude (fftSize / 2 + 1);
    for (size_t k = 0; k <= fftSize / 2; ++k)
        magnitude[k] = responseDb (cab, take, (double) k * take.sampleRate / (double) fftSize, cabRipple, takeRipple);

    const auto speaker = minimumPhase (magnitude, 8192);
    auto ir = convolve (arrivals (cab, take, (size_t) take.frames), speaker);
    ir.resize ((size_t) take.frames);

    // Fade the last fifth so the file ends in silence.
    const size_t fade = ir.size() / 5;
    for (size_t i = 0; i < fade; ++i)
        ir[ir.size() - fade + i] *= 0.5 + 0.5 * std::cos (pi * (double) (i + 1) / (double) fade);

    double peak = 0.0;
    for (auto v : ir)
        peak = std::max (peak, std::abs (v));
    const double target = std::pow (10.0, -1.0 / 20.0);
    for (auto& v : ir)
        v *= target / peak;
    return ir;
}

//==============================================================================
void put16 (std::vector<uint8_t>& b, uint32_t v) { b.push_back ((uint8_t) v); b.push_back ((uint8_t) (v >> 8)); }
void put32 (std::vector<uint8_t>& b, uint32_t v) { put16 (b, v & 0xffff); put16 (b, v >> 16); }

std::vector<int32_t> quantise (const std::vector<double>& x, int bits)
{
    const double full = bits == 16 ? 32767.0 : 8388607.0;
    std::vector<int32_t> out;
    for (auto v : x)
        out.push_back ((int32_t) std::lround (std::clamp (v * full, -full - 1.0, full)));
    return out;
}

std::vector<uint8_t> wavFile (const std::vector<int32_t>& samples, int sampleRate, int bits)
{
    const uint32_t bytesPerSample = (uint32_t) bits / 8;
    const uint32_t dataSize = (uint32_t) samples.size() * bytesPerSample;
    const uint32_t pad = dataSize & 1u;

    std::vector<uint8_t> b;
    b.insert (b.end(), { 'R', 'I', 'F', 'F' });
    put32 (b, 4 + 8 + 16 + 8 + dataSize + pad);
    b.insert (b.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    put32 (b, 16);
    put16 (b, 1);  // integer PCM
    put16 (b, 1);  // mono
    put32 (b, (uint32_t) sampleRate);
    put32 (b, (uint32_t) sampleRate * bytesPerSample);
    put16 (b, bytesPerSample);
    put16 (b, (uint32_t) bits);
    b.insert (b.end(), { 'd', 'a', 't', 'a' });
    put32 (b, dataSize);
    for (auto s : samples)
        for (uint32_t i = 0; i < bytesPerSample; ++i)
            b.push_back ((uint8_t) ((uint32_t) s >> (8 * i)));
    if (pad != 0)
        b.push_back (0);
    return b;
}

// Band energy share and high-frequency fall, as a quick check of what was written.
void report (const Take& take, const std::vector<int32_t>& samples)
{
    std::vector<Complex> x (fftSize);
    for (size_t i = 0; i < samples.size(); ++i)
        x[i] = (double) samples[i];
    fft (x, false);

    const double binHz = (double) take.sampleRate / (double) fftSize;
    double total = 0.0, inBand = 0.0;
    for (size_t k = 0; k <= fftSize / 2; ++k)
    {
        const double e = std::norm (x[k]);
        total += e;
        const double f = (double) k * binHz;
        if (f >= 70.0 && f <= 6000.0)
            inBand += e;
    }

    auto bandDb = [&] (double centre)
    {
        double sum = 0.0;
        int count = 0;
        for (size_t k = 1; k <= fftSize / 2; ++k)
        {
            const double f = (double) k * binHz;
            if (f >= centre * std::pow (2.0, -1.0 / 6.0) && f < centre * std::pow (2.0, 1.0 / 6.0))
            {
                sum += std::norm (x[k]);
                ++count;
            }
        }
        return 10.0 * std::log10 (sum / std::max (count, 1) + 1e-30);
    };

    double peakDb = -1e9, peakHz = 0.0, highDb = -1e9;
    for (double c = 50.0; c < take.sampleRate / 2 / std::pow (2.0, 1.0 / 6.0); c *= std::pow (2.0, 1.0 / 3.0))
    {
        const double level = bandDb (c);
        if (level > peakDb) { peakDb = level; peakHz = c; }
        if (c >= 10000.0 / std::pow (2.0, 1.0 / 6.0)) highDb = std::max (highDb, level);
    }

    std::printf ("%-11s %5d Hz %2d bit %5d frames  70 Hz-6 kHz %5.1f %%  peak band %5.0f Hz  >=10 kHz %6.1f dB\n",
                 take.name, take.sampleRate, take.bits, take.frames, 100.0 * inBand / total, peakHz, highDb - peakDb);

    std::printf ("    ");
    for (double c = 63.0; c < 16001.0; c *= std::pow (2.0, 1.0 / 3.0))
        std::printf ("%4.0f ", bandDb (c) - peakDb);
    std::printf ("\n");
}

// Third-octave levels from 80 Hz to 10 kHz less their mean: the shape two takes are told
// apart by, whatever their level and rate.
std::vector<double> thirdOctaveShape (const Take& take, const std::vector<int32_t>& samples)
{
    std::vector<Complex> x (fftSize);
    for (size_t i = 0; i < std::min (samples.size(), fftSize); ++i)
        x[i] = (double) samples[i];
    fft (x, false);

    const double binHz = (double) take.sampleRate / (double) fftSize;
    std::vector<double> shape;
    for (int n = -11; n <= 10; ++n)
    {
        const double centre = 1000.0 * std::pow (2.0, n / 3.0);
        const double lo = centre * std::pow (2.0, -1.0 / 6.0), hi = centre * std::pow (2.0, 1.0 / 6.0);
        double sum = 0.0;
        int count = 0;
        for (auto k = (size_t) std::ceil (lo / binHz); k <= fftSize / 2 && (double) k * binHz < hi; ++k)
        {
            sum += std::norm (x[k]);
            ++count;
        }
        shape.push_back (10.0 * std::log10 (sum / std::max (count, 1) + 1e-30));
    }

    double mean = 0.0;
    for (auto v : shape)
        mean += v / (double) shape.size();
    for (auto& v : shape)
        v -= mean;
    return shape;
}

double shapeDistanceDb (const std::vector<double>& a, const std::vector<double>& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt (sum / (double) a.size());
}

// Each take's nearest other take, so that no two sound alike.
void reportNeighbours (const std::vector<std::vector<double>>& shapes)
{
    std::printf ("nearest other take (third octaves 80 Hz-10 kHz, dB rms):\n");
    for (size_t a = 0; a < shapes.size(); ++a)
    {
        double nearest = 1e9;
        size_t which = a;
        for (size_t b = 0; b < shapes.size(); ++b)
            if (b != a && shapeDistanceDb (shapes[a], shapes[b]) < nearest)
            {
                nearest = shapeDistanceDb (shapes[a], shapes[b]);
                which = b;
            }
        std::printf ("    %-11s %-11s %5.2f\n", takes()[a].name, takes()[which].name, nearest);
    }
}
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <output folder> [--report]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const bool wantReport = argc > 2 && std::strcmp (argv[2], "--report") == 0;
    std::vector<std::vector<double>> shapes;

    for (const auto& take : takes())
    {
        const auto samples = quantise (synthesise (take), take.bits);
        const auto bytes = wavFile (samples, take.sampleRate, take.bits);
        const std::string path = folder + "/" + take.name + ".wav";

        FILE* file = std::fopen (path.c_str(), "wb");
        if (file == nullptr || std::fwrite (bytes.data(), 1, bytes.size(), file) != bytes.size())
        {
            std::fprintf (stderr, "cannot write %s\n", path.c_str());
            if (file != nullptr)
                std::fclose (file);
            return 1;
        }
        std::fclose (file);

        if (wantReport)
        {
            report (take, samples);
            shapes.push_back (thirdOctaveShape (take, samples));
        }
    }

    if (wantReport)
        reportNeighbours (shapes);
    return 0;
}
