/*
 * Stereo chorus: each block is copied as dry, each channel runs through its own fully wet voice,
 * the wet top is shelved with both channels side by side in SIMD lanes, the right wet is blended
 * with a short micro-delayed copy of itself, and dry and wet are mixed with equal-power gains. The
 * wet amount is the product of three ramps (mix, enable and position fade), and a switch-on hold
 * and a position-switch sequence decide when those ramps move. prepare must come first, as it
 * sizes the buffers and brings every ramp to rest. applyPendingPosition runs before process each
 * block, and process counts both holds down by whole blocks.
 */
#include "dsp/rack/RackChorus.h"

#include "dsp/rack/RackHelpers.h"
#include "dsp/core/WideLanes.h"
#include "dsp/core/RingOut.h"

using namespace rackdsp;

namespace
{
constexpr float shelfHz = 14000.0f;

// Sets the ramp's glide length and jumps straight to the value, so the ramp starts at rest.
void setRamp (juce::SmoothedValue<float>& ramp, double fs, double seconds, float value)
{
    ramp.reset (fs, seconds);
    ramp.setCurrentAndTargetValue (value);
}
} // namespace

RackChorus::RackChorus() = default;

void RackChorus::prepare (const juce::dsp::ProcessSpec& spec)
{
    // process leaves any larger block untouched, because the dry and wet buffers hold only this
    // many samples.
    maximumBlockSize = spec.maximumBlockSize;
    sampleRate = spec.sampleRate;
    const auto fs = sampleRate;
    // Each voice works on one channel, so it is prepared as mono.
    const juce::dsp::ProcessSpec mono { fs, spec.maximumBlockSize, 1 };

    // Kept below Nyquist so that low sample rates still get a stable shelf.
    const auto corner = std::min (shelfHz, (float) (0.45 * fs));

    // A gain factor of 10^-0.15 ≈ 0.708 is a cut of about 3 dB above the corner.
    const auto shelfCoefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeHighShelf (fs, corner, 0.707f,
                                                                                            std::pow (10.0f, -0.15f));

    // Both shelves share the coefficients, and reset clears any state left from another rate.
    for (auto& shelf : wetShelf)
    {
        shelf.setCoefficients (shelfCoefficients);
        shelf.reset();
    }

    for (auto* voice : { &voiceLeft, &voiceRight })
        voice->prepare (mono);

    // These values only hold until the first processed block, because configureVoices sets all
    // four every block. The right centre comes to 25.9 ms.
    voiceLeft.setCentreDelay (juce::jlimit (1.0f, 100.0f, centreDelayMs));
    voiceLeft.setDepth (0.25f);
    voiceLeft.setRate (0.15f);
    voiceLeft.setFeedback (voiceFeedback);
    voiceRight.setCentreDelay (juce::jlimit (1.0f, 100.0f, centreDelayMs + rightCentreOffsetMs));
    voiceRight.setDepth (0.295f);
    voiceRight.setRate (0.15525f);
    voiceRight.setFeedback (voiceFeedback);

    // A voice glides its rate, depth, feedback and mix over 50 ms from wherever it was left
    // (its own defaults at first, the last session's values later), and the rate glide moves
    // its sweep phase for good. Reset after the values are in, so that the glides start there.
    for (auto* voice : { &voiceLeft, &voiceRight })
        voice->reset();

    // Room for 5 ms plus 8 samples: at 48 kHz that is 240 + 8 = 248.
    const auto microMax = (int) std::ceil (fs * 0.005) + 8;
    microDelay.setMaximumDelayInSamples (microMax);
    // At 48 kHz, 0.00045 s is lround(21.6) = 22 samples, clamped into the line's length.
    microPoint = microDelay.linearPoint ((float) juce::jlimit (0, microMax, (int) std::lround (fs * microDelaySeconds)));

    // Every prepare starts them at 0, as the first one does after construction: from an
    // earlier session's values the rate ramp would leave the sweep phase somewhere else.
    setRamp (rateRamp, fs, 0.023, 0.0f);
    // Rate, depth and mix glide over 23 ms, enable over 20 ms, and the position fade over 35 ms.
    // The fade starts at 1, so the unit begins fully in place.
    setRamp (depthRamp, fs, 0.023, 0.0f);
    setRamp (mixRamp, fs, 0.023, 0.0f);
    setRamp (enableRamp, fs, 0.020, 0.0f);
    setRamp (positionFadeRamp, fs, 0.035, 1.0f);
    setRamp (spreadRamp, fs, 0.023, 0.2f);

    // The buffers are always stereo: for mono blocks, process copies the left dry into the right.
    dryBuffer.setSize (2, (int) spec.maximumBlockSize, false, false, false);
    wetBuffer.setSize (2, (int) spec.maximumBlockSize, false, false, false);
    dryBuffer.clear();
    wetBuffer.clear();

    // positionKnown goes false, so the next setPosition snaps to the position instead of fading.
    post = positionPending = requestedPost = positionKnown = released = enabled = starting = false;
    switchHoldSamples = startHoldSamples = 0;
    switchHolding = false;
    mixValue = 0.5f;
}

// Clears the audio state and both hold machines and leaves enable at 0, so the unit comes back
// silent. The position and the rate, depth and mix ramps are kept.
void RackChorus::reset()
{
    // Any pending position request is dropped, and the current position stays.
    requestedPost = post;
    startHoldSamples = 0;
    snapRamp (enableRamp, 0.0f);
    positionPending = switchHolding = positionKnown = released = enabled = starting = false;
    switchHoldSamples = 0;
    snapRamp (positionFadeRamp, 1.0f);

    for (auto& shelf : wetShelf)
        shelf.reset();

    voiceLeft.reset();
    voiceRight.reset();
    microDelay.reset();
    dryBuffer.clear();
    wetBuffer.clear();
    snapRamp (spreadRamp, 0.2f);
}

// Rate is clamped to 0..10 Hz, and depth and mix to 0..1. The ramps reach these targets over the
// glide times set in prepare.
void RackChorus::setParameters (float rateHz, float depth, float mix)
{
    mixValue = juce::jlimit (0.0f, 1.0f, mix);
    rateRamp.setTargetValue (juce::jlimit (0.0f, 10.0f, rateHz));
    depthRamp.setTargetValue (juce::jlimit (0.0f, 1.0f, depth));
    mixRamp.setTargetValue (mixValue);
}

void RackChorus::setEnabled (bool shouldBeOn)
{
    if (shouldBeOn)
    {
        enabled = true;

        // During a startFade hold the enable ramp stays at 0, and process raises it once the hold
        // ends.
        if (! starting && startHoldSamples <= 0)
            enableRamp.setTargetValue (1.0f);
    }
    else
    {
        // Turning off cancels any start hold, so a later enable fades in at once.
        enabled = starting = false;
        startHoldSamples = 0;
        enableRamp.setTargetValue (0.0f);
    }
}

// Switches position with no fade, for when the unit is silent or the position is not yet known.
void RackChorus::setPositionNow (bool shouldBePost)
{
    post = requestedPost = shouldBePost;
    positionPending = false;
    switchHoldSamples = 0;
    switchHolding = false;
    snapRamp (positionFadeRamp, 1.0f);
}

void RackChorus::setPosition (bool shouldBePost)
{
    if (! positionKnown)
    {
        positionKnown = true;
        setPositionNow (shouldBePost);
    }
    else if (starting || startHoldSamples > 0)
    {
        // Still silent: nothing to fade.
        setPositionNow (shouldBePost);
    }
    else if (! positionPending)
    {
        // A request for the current position is ignored when nothing is pending.
        if (shouldBePost != post)
        {
            positionPending = true;
            requestedPost = shouldBePost;
            positionFadeRamp.setTargetValue (0.0f);
        }
    }
    else
    {
        // The running sequence completes and lands on the latest request.
        requestedPost = shouldBePost;
    }
}

void RackChorus::applyPendingPosition()
{
    // Waits until the fade-out has both reached about 0 and stopped gliding.
    if (! positionPending || positionFadeRamp.getCurrentValue() > 0.0001f || positionFadeRamp.isSmoothing())
        return;

    snapRamp (positionFadeRamp, 0.0f);
    post = requestedPost;
    positionPending = false;

    // Everything wet is cleared, so no audio from the old position carries into the new one.
    for (auto& shelf : wetShelf)
        shelf.reset();

    voiceLeft.reset();
    voiceRight.reset();
    microDelay.reset();
    wetBuffer.clear();
    // The hold lets the cleared voices refill before the fade-in. At 48 kHz, (25 + 24) ms gives
    // 0.049 × 48000 = 2352 samples.
    switchHoldSamples = (juce::int32) std::max (1LL, std::llround ((centreDelayMs + 24.0f) * 0.001 * sampleRate));
    switchHolding = true;
}

void RackChorus::startFade()
{
    enabled = true;
    starting = true;
    snapRamp (enableRamp, 0.0f);
    // At 48 kHz, (25 + 14) ms gives 1872 samples. The rate is floored at 1 so that the count is
    // never negative.
    startHoldSamples = (juce::int32) std::max (0LL, std::llround (std::max (sampleRate, 1.0) * (centreDelayMs + 14.0f) * 0.001));
}

bool RackChorus::isActive() const
{
    // True while anything could still change the output, so the host keeps calling process.
    return released || starting || enabled || startHoldSamples > 0
        || enableRamp.isSmoothing() || positionFadeRamp.isSmoothing() || mixRamp.isSmoothing()
        || enableRamp.getTargetValue() > 0.0001f;
}

RackChorus::VoiceDepths RackChorus::voiceDepths (float depth) noexcept
{
    // Example: depth 0.5 gives left 0.675 and right 0.7965. From about depth 0.74 up, both voices
    // sit at 1.
    const auto left = juce::jlimit (0.0f, 1.0f, 1.35f * depth);
    return { left, juce::jlimit (0.0f, 1.0f, 1.18f * left) };
}

double RackChorus::ringOutSeconds (float depth) noexcept
{
    // The right voice rings longest: more feedback, a longer centre and a deeper sweep. Its
    // micro-delayed copy comes out a little later still.
    const auto longestMs = RackChorusVoice::longestDelayMs (centreDelayMs + rightCentreOffsetMs, voiceDepths (depth).right);
    // The right voice's loop gain is 1.2 × 0.25 = 0.3.
    return loopRingOutSeconds (rightFeedbackScale * voiceFeedback, longestMs / 1000.0) + microDelaySeconds;
}

void RackChorus::configureVoices (float rateHz, float depth)
{
    // The 0.02 Hz floor keeps the sweep moving at rate 0. Example: 1 Hz gives left 1.1 Hz and
    // right 1.035 × 1.1 + 0.03 = 1.1685 Hz.
    const auto leftRate = juce::jlimit (0.02f, 10.0f, 1.1f * rateHz);
    const auto rightRate = juce::jlimit (0.02f, 10.0f, 1.035f * leftRate + 0.03f);
    const auto depths = voiceDepths (depth);

    voiceLeft.setRate (leftRate);
    voiceLeft.setDepth (depths.left);
    voiceLeft.setCentreDelay (juce::jlimit (1.0f, 100.0f, centreDelayMs));
    voiceLeft.setFeedback (voiceFeedback);

    voiceRight.setRate (rightRate);
    voiceRight.setDepth (depths.right);
    voiceRight.setCentreDelay (juce::jlimit (1.0f, 100.0f, centreDelayMs + rightCentreOffsetMs));
    voiceRight.setFeedback (rightFeedbackScale * voiceFeedback);
}

void RackChorus::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    auto& block = context.getOutputBlock();
    const auto n = (int) block.getNumSamples();
    const auto numChannels = (int) std::min<size_t> (2, block.getNumChannels());

    // Empty blocks and blocks longer than the prepared size pass through unchanged.
    if (n <= 0 || numChannels <= 0 || (juce::uint32) n > maximumBlockSize)
        return;

    const juce::ScopedNoDenormals noDenormals;

    if (switchHolding)
    {
        // The hold counts down by whole blocks, so the fade-in starts on the first block after the
        // count reaches 0.
        switchHoldSamples = std::max (switchHoldSamples - n, 0);

        if (switchHoldSamples == 0)
        {
            positionFadeRamp.setTargetValue (1.0f);
            switchHolding = false;
        }
    }

    if (starting && startHoldSamples <= 0)
    {
        starting = false;

        if (enabled)
            enableRamp.setTargetValue (1.0f);
    }

    float* channels[2] = { block.getChannelPointer (0),
                           numChannels > 1 ? block.getChannelPointer (1) : nullptr };

    dryBuffer.copyFrom (0, 0, channels[0], n);
    // Mono input: the right dry is the left, so both voices hear the same signal.
    dryBuffer.copyFrom (1, 0, numChannels > 1 ? channels[1] : channels[0], n);

    const auto enable = rampEnds (enableRamp, n);
    const auto mix = rampEnds (mixRamp, n);
    const auto fade = rampEnds (positionFadeRamp, n);
    const auto rate = rampEnds (rateRamp, n);
    const auto depth = rampEnds (depthRamp, n);
    const auto spread = rampEnds (spreadRamp, n);

    // A block-wide estimate of how much wet is heard, taken from the averages of the three gain
    // ramps.
    const auto audible = juce::jlimit (0.0f, 1.0f, ((mix.first + mix.last) * 0.5f)
                                                       * ((enable.first + enable.last) * 0.5f)
                                                       * ((fade.first + fade.last) * 0.5f));
    const bool rampsAtRest = ! enableRamp.isSmoothing() && ! positionFadeRamp.isSmoothing() && ! mixRamp.isSmoothing();

    // A released unit resets itself once it is silent and its ramps are still. It then clears
    // released, so it does not reset again.
    if (released && ! starting && audible <= 1e-6f && rampsAtRest)
    {
        reset();
        released = false;
        return;
    }

    // When the unit is idle and silent, the voices are skipped and the block keeps its dry input.
    if (! enabled && ! starting && ! positionPending && ! switchHolding && audible <= 1e-6f && rampsAtRest)
        return;

    {
        const auto* left = dryBuffer.getReadPointer (0);
        const auto* right = dryBuffer.getReadPointer (1);
        double diff = 0.0, sum = 0.0;

        // Compares the first 32 samples at most. A source that is almost mono (ratio below 0.0001)
        // gets a spread of 0.05, any other source 0.2.
        for (int i = 0, count = std::min (32, n); i < count; ++i)
        {
            const auto l = (double) finiteOr (left[i], 0.0f);
            const auto r = (double) finiteOr (right[i], 0.0f);
            diff += std::abs (l - r);
            sum += std::abs (l) + std::abs (r);
        }

        const auto ratio = sum > 1e-9 ? diff / sum : 0.0;
        spreadRamp.setTargetValue (ratio < 0.0001 ? 0.05f : 0.2f);
    }

    // The voices get the average rate and depth over this block.
    configureVoices (juce::jlimit (0.0f, 10.0f, (rate.first + rate.last) * 0.5f),
                     juce::jlimit (0.0f, 1.0f, (depth.first + depth.last) * 0.5f));

    for (int c = 0; c < 2; ++c)
        wetBuffer.copyFrom (c, 0, dryBuffer, c, 0, n);

    auto* wetLeft = wetBuffer.getWritePointer (0);
    auto* wetRight = wetBuffer.getWritePointer (1);
    voiceLeft.process (wetLeft, n);
    voiceRight.process (wetRight, n);

    const bool spreadPerBlock = spread.first == spread.last;
    const auto blockSpread = juce::jlimit (0.0f, 1.0f, spread.at (0, n));

    // The two shelves side by side in lanes 0 and 1 (2 and 3 repeat them), each lane doing
    // the section's arithmetic in its order; states in locals, as stores to the wet could
    // alias members.
    using L = FloatLanes<4>;
    using F = L::F;
    const auto pair = [] (float l, float r) { return L::interleavedLow (L::splat (l), L::splat (r)); };
    const auto& shelfLeft = wetShelf[0];
    const auto& shelfRight = wetShelf[1];
    const F b0 = pair (shelfLeft.b0, shelfRight.b0), b1 = pair (shelfLeft.b1, shelfRight.b1);
    const F b2 = pair (shelfLeft.b2, shelfRight.b2), a1 = pair (shelfLeft.a1, shelfRight.a1);
    const F a2 = pair (shelfLeft.a2, shelfRight.a2);
    F s1 = pair (shelfLeft.s1, shelfRight.s1), s2 = pair (shelfLeft.s2, shelfRight.s2);

    for (int i = 0; i < n; ++i)
    {
        const F x = pair (wetLeft[i], wetRight[i]);
        // Transposed direct form II, with each lane holding one channel's state.
        const F y = (x * b0) + s1;
        s1 = (x * b1) - (y * a1) + s2;
        s2 = (x * b2) - (y * a2);
        // Non-finite output lanes are written as 0.
        const F shelved = L::finiteOrZero (y);
        wetLeft[i] = L::firstLane (shelved);
        const auto r = L::firstLane (L::laneOf<1> (shelved));

        microDelay.push (r);
        const auto m = finiteOr (microDelay.readLinear (microPoint), r);
        microDelay.advanceRead();
        const auto s = spreadPerBlock ? blockSpread : juce::jlimit (0.0f, 1.0f, spread.at (i, n));
        // With s = 0.2 the right wet is 0.8 of itself plus 0.2 of the copy 22 samples back at 48
        // kHz.
        wetRight[i] = (1.0f - s) * r + s * m;
    }

    // The lane states are written back so the filter carries on in the next block.
    wetShelf[0].s1 = L::firstLane (s1);
    wetShelf[0].s2 = L::firstLane (s2);
    wetShelf[1].s1 = L::firstLane (L::laneOf<1> (s1));
    wetShelf[1].s2 = L::firstLane (L::laneOf<1> (s2));

    if (starting && startHoldSamples > 0)
    {
        // The voices have filled their lines; the block itself stays dry.
        startHoldSamples = std::max (startHoldSamples - n, 0);

        // The hold has run out: the fade-in starts only if the unit is still enabled.
        if (startHoldSamples == 0 && enabled)
        {
            starting = false;
            enableRamp.setTargetValue (1.0f);
        }

        return;
    }

    const auto* dryLeft = dryBuffer.getReadPointer (0);
    const auto* dryRight = dryBuffer.getReadPointer (1);

    // With the three ramps standing still every sample gets the gains of the first.
    const bool gainsPerBlock = mix.first == mix.last && enable.first == enable.last && fade.first == fade.last;
    // The wet amount is the product of mix, enable and fade, and equalPowerGains turns it into a
    // dry gain and a wet gain.
    const auto blockGains = equalPowerGains (mix.at (0, n) * enable.at (0, n) * fade.at (0, n));

    for (int i = 0; i < n; ++i)
    {
        const auto gains = gainsPerBlock ? blockGains : equalPowerGains (mix.at (i, n) * enable.at (i, n) * fade.at (i, n));
        const auto dl = finiteOr (dryLeft[i], 0.0f);
        const auto wl = finiteOr (wetLeft[i], 0.0f);
        channels[0][i] = gains.dry * dl + gains.wet * wl;

        if (numChannels > 1)
        {
            // A non-finite right dry falls back to the left dry, and a non-finite right wet to the
            // left wet.
            const auto dr = finiteOr (dryRight[i], dl);
            const auto wr = finiteOr (wetRight[i], wl);
            channels[1][i] = gains.dry * dr + gains.wet * wr;
        }
    }
}
