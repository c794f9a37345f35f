#pragma once

// User impulse responses for cabinet tests: in-memory bank entries and a short decaying
// impulse written as a 24-bit WAV.

#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <vector>

namespace keltav::test
{
    // A one-sample click named after the file it pretends to come from.
    inline ampcore::UserIRBank::IR makeIr (const juce::String& name)
    {
        ampcore::UserIRBank::IR ir;
        ir.buffer.setSize (1, 64);
        ir.buffer.clear();
        ir.buffer.setSample (0, 0, 1.0f);
        ir.sampleRate = 48000.0;
        ir.name = name;
        ir.path = "/nowhere/" + name + ".wav";
        return ir;
    }

    inline void installBank (KelTavAmpAudioProcessor& p, const juce::StringArray& names)
    {
        std::vector<ampcore::UserIRBank::IR> irs;
        for (const auto& n : names)
            irs.push_back (makeIr (n));
        p.setUserIRBank (std::move (irs));
    }

    inline bool writeImpulse (const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        juce::AudioBuffer<float> b (1, 256);
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (0, i, 0.5f * (float) std::exp (-i / 20.0));
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        if (! stream->openedOk())
            return false;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 1, 24, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release();
        return writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    }
}
