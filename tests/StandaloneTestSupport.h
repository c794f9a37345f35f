#pragma once

// Shared pieces of the standalone tests: a holder on the stand-in device types with
// settings in memory, a recordings folder of its own, the message loop and WAV read-back.

#include "processor/PluginProcessor.h"
#include "standalone/DevicePreferences.h"
#include "standalone/StandalonePluginHolder.h"
#include "standalone/TestDeviceTypes.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>
#include <array>
#include <cmath>
#include <functional>
#include <memory>

namespace keltav::test
{
    using juce::keltav_standalone::KelStandalonePluginHolder;
    using juce::keltav_standalone::TestAudioDevice;
    using juce::keltav_standalone::TestAudioDeviceType;
    using juce::keltav_standalone::TestDeviceSpec;

    // One message pump for every test.
    using keltav::uitest::pumpMessages;
    using keltav::uitest::pumpUntil;

    // A stand-in device with "In n" / "Out n" channels and the given buffer sizes (the
    // first is its default).
    inline TestDeviceSpec deviceSpec (const juce::String& name, int ins, int outs,
                                      juce::Array<int> sizes = { 64, 128, 256 })
    {
        TestDeviceSpec s;
        s.name = name;
        // Both lists are cleared first, so only the generated names remain whatever the spec held
        // before.
        s.inputNames.clear();
        s.outputNames.clear();
        for (int i = 1; i <= ins; ++i)
            s.inputNames.add ("In " + juce::String (i));
        for (int i = 1; i <= outs; ++i)
            s.outputNames.add ("Out " + juce::String (i));
        s.bufferSizes = sizes;
        // With an empty size list, getFirst gives 0 as the default buffer size.
        s.defaultBufferSize = sizes.getFirst();
        return s;
    }

    // The application's preferred setup: 128 samples, input 0 only, default outputs.
    inline juce::AudioDeviceManager::AudioDeviceSetup preferredSetup()
    {
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.bufferSize = 128;
        // A rate of 0 asks for no particular rate.
        setup.sampleRate = 0;
        setup.inputChannels.setBit (0);
        // Only bit 0 is set and the default inputs are turned off, so just the first input channel
        // is opened.
        setup.useDefaultInputChannels = false;
        setup.useDefaultOutputChannels = true;
        return setup;
    }

    struct WavContents
    {
        int channels = 0;
        juce::int64 length = 0;
        double sampleRate = 0;
        int bits = 0;
        juce::AudioBuffer<float> samples;
    };

    // A sine of its own frequency per channel, continuous across blocks.
    struct SineInput
    {
        explicit SineInput (float level = 0.5f, double rate = 48000.0) : amplitude (level), sampleRate (rate) {}

        void operator() (int channel, float* data, int samples)
        {
            // Phase is kept in cycles, one slot per channel; channels above 7 share slot 7 and
            // channels below 0 share slot 0.
            auto& p = phase[(size_t) juce::jlimit (0, 7, channel)];
            // Channel n plays 220 × (n + 1) Hz, so at 48000 Hz channel 1 advances 440 / 48000 ≈
            // 0.00917 cycles per sample.
            const auto step = (220.0 * (channel + 1)) / sampleRate;
            for (int i = 0; i < samples; ++i, p += step)
                data[i] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * p);
        }

        float amplitude;
        double sampleRate;
        std::array<double, 8> phase {};
    };

    inline float peakOf (const juce::AudioBuffer<float>& b)
    {
        float peak = 0.0f;
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            peak = std::max (peak, b.getMagnitude (ch, 0, b.getNumSamples()));
        return peak;
    }

    inline WavContents readWav (const juce::File& file)
    {
        WavContents result;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        // An unreadable or missing file gives a WavContents with every field zero and an empty
        // buffer.
        if (reader == nullptr)
            return result;
        result.channels = (int) reader->numChannels;
        result.length = reader->lengthInSamples;
        result.sampleRate = reader->sampleRate;
        result.bits = (int) reader->bitsPerSample;
        result.samples.setSize (result.channels, (int) result.length);
        // The whole file is read into the buffer in one call, so a take longer than the int range
        // will not fit.
        reader->read (&result.samples, 0, (int) result.length, 0, true, true);
        return result;
    }

    // A holder running on the stand-in types, its settings in memory and a fresh
    // recordings folder. The stand-in types are reachable through `types`.
    struct HolderRig
    {
        explicit HolderRig (std::function<juce::Array<TestAudioDeviceType*> (juce::AudioDeviceManager&)> makeTypes = {},
                            bool applyRules = true)
        {
            folder = juce::File::createTempFile ("keltav-takes");
            auto setup = preferredSetup();
            holder = std::make_unique<KelStandalonePluginHolder> (
                &settings, false, juce::String(), &setup, KelStandalonePluginHolder::guitarChannels(),
                false,
                [this, makeTypes] (juce::AudioDeviceManager& dm)
                {
                    types = makeTypes ? makeTypes (dm) : juce::keltav_standalone::addTestDeviceTypes (dm, false);
                });
            if (applyRules)
                juce::keltav_standalone::applyDevicePreferences (holder->deviceManager, &settings, 2);

            // Each saved take's number and each error message is appended here, in the order the
            // holder reports them.
            holder->onRecordingSaved = [this] (int n) { saved.add (n); };
            holder->onRecordingError = [this] (const juce::String& m) { errors.add (m); };
        }

        ~HolderRig()
        {
            // The holder is destroyed first, and only then is the recordings folder deleted.
            holder.reset();
            folder.deleteRecursively();
        }

        TestAudioDevice* device() const
        {
            return dynamic_cast<TestAudioDevice*> (holder->deviceManager.getCurrentAudioDevice());
        }

        KelTavAmpAudioProcessor& processor() const
        {
            return *dynamic_cast<KelTavAmpAudioProcessor*> (holder->processor.get());
        }

        juce::RangedAudioParameter& param (const char* id) const
        {
            // An unknown id gives a null parameter, and this dereferences it.
            return *processor().parameters.getParameter (id);
        }

        // Goes live (the mute flag follows on the message loop) and starts a take.
        juce::String start()
        {
            // The mute flag takes effect on the message loop, so messages are pumped before the
            // recording starts.
            holder->shouldMuteInput = false;
            pumpMessages (20);
            return holder->startRecording (folder);
        }

        int blockSize() const { return device()->getCurrentBufferSizeSamples(); }

        // The take's path comes from the holder's own naming rule; amp picks between the two files
        // of take n.
        juce::File take (int n, bool amp) const { return KelStandalonePluginHolder::recordingFile (folder, n, amp); }

        juce::PropertySet settings;
        juce::File folder;
        juce::Array<TestAudioDeviceType*> types;
        std::unique_ptr<KelStandalonePluginHolder> holder;
        juce::Array<int> saved;
        juce::StringArray errors;
    };

    inline juce::Array<TestAudioDeviceType*> singleType (juce::AudioDeviceManager& dm, const juce::String& typeName,
                                                         const juce::Array<TestDeviceSpec>& devices, bool separate = false)
    {
        auto* type = new TestAudioDeviceType (typeName, separate, devices);
        // The device manager takes ownership of the type; the returned pointer stays valid only
        // while that manager lives.
        dm.addAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> (type));
        return { type };
    }
}
