// Cabinet responses are prepared as JUCE's dsp::Convolution prepares them (trimmed,
// resampled, normalised; first channel only) and sound the same, up to the level where a
// response is resampled: each case plays noise through a juce::dsp::Convolution loaded the
// way the slots used to load it and through our preparation and engine, and compares the
// outputs.

#include <gtest/gtest.h>
#include "CabTestSupport.h"
#include "dsp/cabinet/CabResponse.h"
#include "dsp/cabinet/PartitionedConvolver.h"

using namespace cabtest;

namespace
{
    // Each source tests one branch of preparation. A plain user response is the baseline. A stereo
    // one must lose its second channel. A faint one must trim away to nothing. An empty buffer
    // must survive both loaders. An embedded factory file is decoded exactly as shipped. A single
    // unit sample needs neither resampling nor normalisation.
    enum class Source { user, userStereo, silent, empty, factoryData, unitAtProcessingRate };

    // One case of the comparison. The length field has two uses: for user sources it is the
    // response length, and for factoryData it holds the 1-based factory index found at the start
    // of the test.
    struct Case
    {
        const char* name;
        Source source;
        double sourceRate;      // user responses
        double processRate;
        int length;             // user responses; factory index for factoryData
    };

    // Builds the buffer that is handed both to cabresponse::prepare and to JUCE's loader. Its
    // sample count comes from what syntheticIr returns.
    juce::AudioBuffer<float> userResponse (const Case& c)
    {
        // A buffer with one channel and zero samples checks that both loaders accept an empty
        // response.
        if (c.source == Source::empty)
            return juce::AudioBuffer<float> (1, 0);

        const auto samples = syntheticIr (c.length, c.length);
        juce::AudioBuffer<float> b (c.source == Source::userStereo ? 2 : 1, (int) samples.size());
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            // The silent source is scaled by 5e-5, small enough that both preparations trim it
            // away entirely. The silent branch further down relies on both outputs being exactly
            // zero.
            const float v = c.source == Source::silent ? 5e-5f * (float) samples[(size_t) i] : (float) samples[(size_t) i];
            b.setSample (0, i, v);
            if (b.getNumChannels() > 1)
                b.setSample (1, i, -3.0f * v + 0.1f);
        }
        return b;
    }

    // Noise through an engine, block by block.
    template <typename Process>
    std::vector<float> play (int length, int block, Process&& process)
    {
        // Both engines receive the same noise, because the seed is fixed at 17. Their outputs can
        // therefore be compared sample by sample.
        auto signal = keltav::test::noise ((size_t) length, 1.0f, 17u);
        // The last block is shorter when the length is not a multiple of the block size. For
        // example, 72000 samples in blocks of 256 make 281 full blocks and a final one of 64.
        for (int done = 0; done < length; done += block)
            process (signal.data() + done, std::min (block, length - done));
        return signal;
    }

    // Returns the largest absolute difference relative to the reference's peak, in dB. The
    // reference must not be all zero, since the peak would then be zero. The silent case returns
    // before it gets here for that reason.
    double maxDifferenceDb (const std::vector<float>& reference, const std::vector<float>& other, int from = 0)
    {
        double worst = 0.0, peak = 0.0;
        for (size_t i = (size_t) from; i < reference.size(); ++i)
        {
            worst = std::max (worst, (double) std::abs (reference[i] - other[i]));
            peak = std::max (peak, (double) std::abs (reference[i]));
        }
        return toDb (worst / peak);
    }
}

TEST (CabResponse, PlaysAsJuceConvolutionPlaysTheSameResponse)
{
    // The indices are 1-based, so 0 means "not found yet". The test needs the first factory
    // cabinet stored at each of the two rates, so that resampling is exercised both up and down.
    int factory44 = 0, factory48 = 0;
    for (int i = 1; i <= (int) keltav::getFactoryCabs().size(); ++i)
    {
        const auto rate = decodeFactoryCab (i).sampleRate;
        if (rate == 44100.0 && factory44 == 0) factory44 = i;
        if (rate == 48000.0 && factory48 == 0) factory48 = i;
    }
    ASSERT_GT (factory44, 0);
    ASSERT_GT (factory48, 0);

    const Case cases[] = {
        { "user 48k at 48k",               Source::user,        48000.0, 48000.0, 3000 },
        { "user 44.1k at 48k",             Source::user,        44100.0, 48000.0, 5000 },
        { "user 48k at 44.1k",             Source::user,        48000.0, 44100.0, 2500 },
        { "user 44.1k at 96k",             Source::user,        44100.0, 96000.0, 4000 },
        { "user 96k at 48k",               Source::user,        96000.0, 48000.0, 9000 },
        { "user 192k at 44.1k, long",      Source::user,        192000.0, 44100.0, 40000 },
        { "stereo user: first channel",    Source::userStereo,  48000.0, 96000.0, 1500 },
        { "below the trim threshold",      Source::silent,      48000.0, 48000.0, 800 },
        { "empty",                         Source::empty,       44100.0, 48000.0, 0 },
        { "factory 44.1k file at 48k",     Source::factoryData, 0.0,     48000.0, factory44 },
        { "factory 44.1k file at 96k",     Source::factoryData, 0.0,     96000.0, factory44 },
        { "factory 48k file at 44.1k",     Source::factoryData, 0.0,     44100.0, factory48 },
        { "unit impulse",                  Source::unitAtProcessingRate, 0.0, 96000.0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every case plays 1.5 seconds at its processing rate. At 48 kHz that is 72000 samples.
        const int block = 256, length = 3 * (int) c.processRate / 2;

        juce::dsp::Convolution juceEngine;
        std::vector<float> ours;
        // This starts as the source's own rate. Later it decides whether the outputs are compared
        // directly or only after matching their gain.
        double resampledRate = c.sourceRate;

        if (c.source == Source::factoryData)
        {
            const auto& cab = keltav::getFactoryCabs()[(size_t) c.length - 1];
            juceEngine.loadImpulseResponse (cab.data, cab.size, juce::dsp::Convolution::Stereo::no,
                                            juce::dsp::Convolution::Trim::yes, 0, juce::dsp::Convolution::Normalise::yes);
            juce::AudioBuffer<float> decoded;
            double rate = 0.0;
            ASSERT_TRUE (cabresponse::decode (cab.data, cab.size, decoded, rate));
            // Our preparation converts from the rate stored in the decoded file to the processing
            // rate. That same stored rate becomes resampledRate.
            ours = cabresponse::prepare (decoded, rate, c.processRate);
            resampledRate = rate;
        }
        else if (c.source == Source::unitAtProcessingRate)
        {
            juce::AudioBuffer<float> impulse (1, 1);
            impulse.setSample (0, 0, 1.0f);
            juceEngine.loadImpulseResponse (std::move (impulse), c.processRate, juce::dsp::Convolution::Stereo::no,
                                            juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
            // JUCE is told neither to trim nor to normalise, so the single 1.0 sample must come
            // out unchanged from both engines.
            ours = { 1.0f };
            resampledRate = c.processRate;
        }
        else
        {
            auto response = userResponse (c);
            // Our preparation reads the response before it is moved into JUCE's loader. Swapping
            // these two calls would hand prepare an emptied buffer.
            ours = cabresponse::prepare (response, c.sourceRate, c.processRate);
            juceEngine.loadImpulseResponse (std::move (response), c.sourceRate, juce::dsp::Convolution::Stereo::no,
                                            juce::dsp::Convolution::Trim::yes, juce::dsp::Convolution::Normalise::yes);
        }

        // Preparing runs the queued load at once.
        juceEngine.prepare ({ c.processRate, (juce::uint32) block, 1 });
        // Clears any state left from preparation, so that JUCE's output starts from silence as
        // ours does.
        juceEngine.reset();
        const auto expected = play (length, block, [&] (float* x, int n)
        {
            float* channels[] = { x };
            juce::dsp::AudioBlock<float> audio (channels, 1, (size_t) n);
            juceEngine.process (juce::dsp::ProcessContextReplacing<float> (audio));
        });

        PartitionedConvolver engine;
        // The partition size is derived from the response length and the block size, just as the
        // slots choose it. The engine under test is therefore the one that plays in the plugin.
        engine.load (ours.data(), (int) ours.size(), PartitionedConvolver::choosePartitionSize ((int) ours.size(), block), 1);
        const auto actual = play (length, block, [&] (float* x, int n)
        {
            float* channels[] = { x };
            engine.process (channels, 1, n);
        });

        if (c.source == Source::silent)
        {
            // Trimmed to one silent sample: nothing comes out of either.
            EXPECT_EQ (*std::max_element (expected.begin(), expected.end()), 0.0f);
            EXPECT_EQ (*std::max_element (actual.begin(), actual.end()), 0.0f);
            continue;
        }

        // Resampled, JUCE normalises the energy after resampling, so its level grows with the
        // processing rate; ours keeps the response's own level. Same response up to that gain.
        if (resampledRate != c.processRate)
        {
            // This is a least-squares gain: cross / power is the factor that best maps JUCE's
            // output onto ours. If ours were exactly half of JUCE's, cross would equal 0.5·power
            // and the gain would be 0.5.
            double cross = 0.0, power = 0.0;
            for (size_t i = 0; i < expected.size(); ++i)
            {
                cross += (double) expected[i] * actual[i];
                power += (double) expected[i] * expected[i];
            }
            const auto gain = (float) (cross / power);
            std::vector<float> scaled (expected);
            for (auto& v : scaled)
                v *= gain;
            // Once the level difference caused by resampling is removed, the two outputs must
            // still agree to within -90 dB of the reference peak.
            EXPECT_LT (maxDifferenceDb (scaled, actual), -90.0);
            continue;
        }

        EXPECT_LT (maxDifferenceDb (expected, actual), -90.0);
    }
}
