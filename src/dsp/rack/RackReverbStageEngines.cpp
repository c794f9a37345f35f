#include "dsp/rack/RackReverbStage.h"
#include "dsp/rack/RackHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

using namespace rackdsp;

namespace
{
constexpr float decayFeedbackCeiling = 0.9f;
// The decay engine's loop allpass gains at every setting longer than about a second.
constexpr float decayLoopAllpassGains[] = { -0.67f, 0.49f, -0.34f };

// The Decay knob behind a tapered decay (the inverse of reverbDecayTaper).
inline float untaperedDecay (float d) noexcept
{
    d = std::max (d, 0.0f);
    return d < 0.1f ? 0.1f * std::pow (d / 0.1f, 1.0f / 3.2f) : std::min (d, 1.0f);
}

// The decay engine's nominal time for the time a Decay label shows. The nominal time counts a
// trip round the loop as its delay plus its allpasses' lengths; the whole reverb's T30
// (Schroeder, both channels) reads longer, by a share that depends on the setting: the modes
// that last are those the allpasses delay most, and the voicing that follows the decay curve
// changes steeply near the top. Measured with keltav-reverb-decay at 48 and 96 kHz (the table
// lies between the two) and interpolated on a log scale of the label.
inline float decayEngineSeconds (float labelSeconds) noexcept
{
    struct Point { float label, nominalPerLabel; };
    static constexpr Point points[] = { { 0.1f, 0.726f },  { 0.5f, 0.72f },   { 0.906f, 0.665f }, { 1.23f, 0.733f },
                                        { 1.92f, 0.803f }, { 2.69f, 0.862f }, { 4.0f, 0.922f },   { 4.99f, 0.963f },
                                        { 6.67f, 0.996f }, { 8.58f, 0.989f }, { 9.28f, 0.937f },  { 9.71f, 0.867f },
                                        { 10.0f, 0.784f } };
    const float x = std::log (std::max (labelSeconds, 0.1f));
    const Point* p = points;
    while (p + 2 < std::end (points) && labelSeconds > p[1].label)
        ++p;
    const float x0 = std::log (p[0].label), x1 = std::log (p[1].label);
    const float t = std::clamp ((x - x0) / (x1 - x0), 0.0f, 1.0f);
    return labelSeconds * (p[0].nominalPerLabel + t * (p[1].nominalPerLabel - p[0].nominalPerLabel));
}

// The largest gain of an allpass of the given length whose own ring lasts no longer than
// `seconds`: at short settings the loop's diffusers would otherwise outlast the decay.
inline float allpassGainForRing (float lengthMs, float seconds) noexcept
{
    return std::pow (10.0f, -3.0f * 0.001f * lengthMs / std::max (seconds, 0.01f));
}
} // namespace

void RackReverbStage::applyDecayEngineProfile (RackReverbParams& p) noexcept
{
    p.damping = 0.3f;
    p.preDelayMs = 22.0f;
    p.width = 1.8f;
    p.inputDiffusion = 0.8f;
    p.modRate = 0.23f;
    p.modDepth = 0.6f;
    p.lowDecayScale = 1.1f;
    p.lowCrossover = 0.34f;
    p.inputBrightness = 0.62f;
    p.toneBalance = 0.54f;
    p.stereoSpread = 0.5f;
    p.seed = 0.37f;
    p.feedbackCeiling = decayFeedbackCeiling;
    p.loopDelayMs = 61.4f;
    p.tap1Ms = 61.0f;
    p.tap2Ms = 137.0f;
    p.tap3Ms = 93.0f;
    p.tap4Ms = 163.0f;
    p.loopAllpass1Ms = 37.57f;
    p.loopAllpass2Ms = 31.5f;
    p.loopAllpass1Gain = decayLoopAllpassGains[0];
    p.loopAllpass2Gain = decayLoopAllpassGains[1];
    p.loopAllpass3Ms = 76.5f;
    p.loopAllpass3Gain = decayLoopAllpassGains[2];
    p.spareValue = 1.5f;
    p.loopMod1Scale = 1.0555555f;
    p.loopMod3Scale = 0.6666666f;
    p.outputAllpass1Ms = 2.2f;
    p.earlyLevel = 0.22f;
    p.crossMix1 = 0.15f;
    p.crossMix2 = 0.09f;
    p.outputDamping = 0.33f;
    p.inputGain = 1.25f;
    p.loop2Send = 0.28f;
    p.loop2Level = 0.52f;
    p.loop2DecaySeconds = 3.0f;
    p.loop2Damping = 0.2f;
    p.loop2DelayMs = 104.0f;
    p.loop2Diffusion = 1.0f;
}

void RackReverbStage::applyTailEngineProfile (RackReverbParams& p) noexcept
{
    p.decay = logSkewNormalise (1.2f, 1.2f, 4.6f, 6.0f);
    p.damping = 0.36f;
    p.preDelayMs = 0.0f;
    p.width = 1.98f;
    p.inputDiffusion = 0.9f;
    p.modRate = 0.21f;
    p.modDepth = 0.36f;
    p.lowDecayScale = 0.78f;
    p.lowCrossover = 0.24f;
    p.inputBrightness = 0.76f;
    p.toneBalance = 0.78f;
    p.stereoSpread = 0.3f;
    p.seed = 0.79f;
    p.decayMinSeconds = 1.2f;
    p.decayMidSeconds = 4.6f;
    p.decayMaxSeconds = 6.0f;
    p.feedbackCeiling = 0.9f;
    p.loopDelayMs = 84.0f;
    p.tap1Ms = 46.0f;
    p.tap2Ms = 71.0f;
    p.tap3Ms = 63.0f;
    p.tap4Ms = 101.0f;
    p.loopAllpass1Ms = 37.57f;
    p.loopAllpass2Ms = 31.5f;
    p.loopAllpass2Gain = 0.44f;
    p.loopAllpass3Ms = 76.0f;
    p.loopAllpass3Gain = -0.36f;
    p.spareValue = 1.1f;
    p.loopMod1Scale = 0.774074f;
    p.loopMod3Scale = 0.48888886f;
    p.outputAllpass1Ms = 2.2f;
    p.earlyLevel = 0.03f;
    p.crossMix1 = 0.17f;
    p.crossMix2 = 0.11f;
    p.outputDamping = 0.38f;
    p.inputGain = 1.08f;
    p.loop2Send = 0.3f;
    p.loop2Level = 0.3f;
    p.loop2DecaySeconds = 6.8f;
    p.loop2Damping = 0.12f;
    p.loop2DelayMs = 176.0f;
    p.loop2Diffusion = 1.0f;
}

float RackReverbStage::decayLabelSeconds (float decayNow) noexcept
{
    return RackReverb::decaySeconds (untaperedDecay (decayNow), 0.1f, 4.0f, 10.0f);
}

float RackReverbStage::tailDelaySeconds (float decayNow) noexcept
{
    // The tail rings on after the decay: its time is counted from the Decay label, so
    // that Tail lengthens every setting (from its own 1.2-6 s it was shorter than most).
    return RackReverb::decaySeconds (decayNow, lerp (0.005f, 0.1f, shortDecayWeight (decayNow)), 4.0f, 10.0f);
}

float RackReverbStage::tailEngineSeconds (float decayNow, float tailNow) noexcept
{
    return tailSeconds (tailNow) + tailDelaySeconds (decayNow);
}

void RackReverbStage::updateEngineParameters (float decayNow, const RampEnds& tail) noexcept
{
    // Short decays come from the decay engine's short range and a weaker second loop.
    const float shortWeight = shortDecayWeight (decayNow);
    decayParams.decay = decayNow;
    // The engine's time map (0.1, 4 and 10 s) scaled so that it gives the nominal time that
    // measures as the label: the taper below 0.1 shapes only the engine's voicing.
    const float labelSeconds = decayLabelSeconds (decayNow);
    const float engineSeconds = decayEngineSeconds (labelSeconds);
    const float scale = engineSeconds / RackReverb::decaySeconds (decayNow, 0.1f, 4.0f, 10.0f);
    decayParams.decayMinSeconds = 0.1f * scale;
    decayParams.decayMidSeconds = 4.0f * scale;
    decayParams.decayMaxSeconds = 10.0f * scale;
    decayParams.preDelayMs = 0.0f;
    // The loop allpasses ring no longer than the decay, and the second loop no longer than
    // the decay it thickens (at 3 s it outlasted every short setting).
    decayParams.feedbackCeiling = decayFeedbackCeiling;
    const auto limitRing = [engineSeconds] (float gain, float lengthMs)
    {
        return std::copysign (std::min (std::abs (gain), allpassGainForRing (lengthMs, engineSeconds)), gain);
    };
    decayParams.loopAllpass1Gain = limitRing (decayLoopAllpassGains[0], decayParams.loopAllpass1Ms);
    decayParams.loopAllpass2Gain = limitRing (decayLoopAllpassGains[1], decayParams.loopAllpass2Ms);
    decayParams.loopAllpass3Gain = limitRing (decayLoopAllpassGains[2], decayParams.loopAllpass3Ms);
    decayParams.loop2Send = 0.28f * std::pow (shortWeight, 1.7f);
    decayParams.loop2Level = 0.52f * std::pow (shortWeight, 1.85f);
    decayParams.loop2Damping = lerp (0.42f, 0.2f, shortWeight);
    decayParams.loop2DecaySeconds = std::min (lerp (0.2f, 3.0f, shortWeight),
                                              RackReverb::decaySeconds (decayNow, decayParams.decayMinSeconds,
                                                                        decayParams.decayMidSeconds, decayParams.decayMaxSeconds));
    decayEngine.setParameters (decayParams);

    const float tailNow = clampf ((tail.first + tail.last) * 0.5f, 0.0f, 1.0f);
    const float after = tailDelaySeconds (decayNow);
    tailParams.decayMinSeconds = 1.2f + after;
    tailParams.decayMidSeconds = 4.6f + after;
    tailParams.decayMaxSeconds = 6.0f + after;
    tailParams.decay = logSkewNormalise (tailEngineSeconds (decayNow, tailNow), tailParams.decayMinSeconds,
                                         tailParams.decayMidSeconds, tailParams.decayMaxSeconds);
    tailParams.preDelayMs = 0.0f;
    tailParams.feedbackCeiling = lerp (0.84f, 0.94f, tailNow);
    tailParams.inputDiffusion = lerp (0.86f, 0.96f, tailNow);
    tailParams.loop2Send = lerp (0.24f, 0.46f, tailNow);
    tailParams.loop2Level = lerp (0.18f, 0.34f, tailNow);
    tailParams.loop2DecaySeconds = lerp (5.0f, 9.5f, tailNow);
    tailParams.loop2Damping = lerp (0.14f, 0.18f, tailNow);
    tailParams.loop2Diffusion = lerp (0.99f, 1.0f, tailNow);
    tailEngine.setParameters (tailParams);
}
