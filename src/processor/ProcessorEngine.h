#pragma once

// The processor's signal-processing members. They live behind a pointer so that
// PluginProcessor.h does not pull the DSP headers into every file that includes it (the
// editor, the pages, the tests): only the processor's own sources include this header.

#include <juce_dsp/juce_dsp.h>
#include <array>

#include "dsp/amp/AmpChain.h"
#include "dsp/core/Biquad.h"
#include "dsp/core/EngineParams.h"
#include "dsp/rack/RackEffects.h"
#include "dsp/tuner/TunerEngine.h"
#include "dsp/tuner/TunerInputFifo.h"
#include "dsp/amp/UnmudProcessor.h"
#include "processor/EmbeddedResources.h"
#include "processor/EngineParamsBinding.h"
#include "processor/PluginProcessor.h"

struct KelTavAmpAudioProcessor::Engine
{
    Engine()
        : cabResponses (std::make_shared<CabResponseShare>()),
          ampChainL (keltav::factoryCabSource(), cabResponses),
          ampChainR (keltav::factoryCabSource(), cabResponses)
    {
    }

    // Both chains play the same cabinets: each response is loaded once for the pair.
    std::shared_ptr<CabResponseShare> cabResponses;
    AmpChain ampChainL, ampChainR;
    RackEffects rack;
    EngineParams engineParams;
    keltav::EngineParamsBinding engineParamsBinding;

    juce::dsp::Gain<float> outputGainStereo, outputGainMono;
    juce::dsp::ProcessSpec chainSpec { 0.0, 0, 1 };
    juce::dsp::ProcessSpec rackSpec { 0.0, 0, 2 };

    // Post-cabinet equaliser: a channel's ten sections (high-pass, low-pass, then the eight
    // bands) run together in one pass over the samples, in double (PreciseBiquad).
    using PostEqSections = std::array<PreciseBiquad, numPostEqFilters>;
    std::array<PostEqSections, 2> postEqStereo;   // per channel
    PostEqSections postEqMono;

    UnmudProcessor unmudL, unmudR;
};
