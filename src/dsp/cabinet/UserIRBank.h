#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <memory>
#include <vector>

namespace ampcore
{

// The user's cabinet impulse responses: an immutable list that the message thread
// replaces as a whole. Readers take a counted reference through the atomic load, so
// a list is never freed while someone reads it; the generation tells a cabinet slot
// that the list it loaded from has been replaced.
struct UserIRBank
{
    struct IR
    {
        juce::AudioBuffer<float> buffer;   // one channel, the whole file mixed to mono
        double sampleRate = 44100.0;
        juce::String name;                 // file name without extension
        juce::String path;                 // normalised full path
    };

    using List = std::vector<IR>;

    UserIRBank() = default;
    UserIRBank (const UserIRBank&) = delete;
    UserIRBank& operator= (const UserIRBank&) = delete;

    std::shared_ptr<const List> load() const noexcept
    {
        return std::atomic_load (&irs);
    }

    void store (List entries)
    {
        std::shared_ptr<const List> next = std::make_shared<const List> (std::move (entries));
        std::atomic_store (&irs, std::move (next));
        generation.fetch_add (1);
    }

    juce::StringArray paths() const
    {
        juce::StringArray result;
        if (const auto list = load())
            for (const auto& ir : *list)
                result.add (ir.path);
        return result;
    }

    juce::StringArray names() const
    {
        juce::StringArray result;
        if (const auto list = load())
            for (const auto& ir : *list)
                result.add (ir.name);
        return result;
    }

    // Never null; read and replace only through load() and store().
    std::shared_ptr<const List> irs = std::make_shared<const List>();
    std::atomic<int> generation { 0 };
};

} // namespace ampcore
