/*
 * Each watched parameter gets its own tree listener. A change on the message thread runs the
 * reaction at once; a change on any other thread only sets a flag, which runPendingReactions
 * clears and acts on. Several changes between two ticks therefore run the reaction once.
 */
#include "pages/EditorPage.h"

#include <atomic>

namespace keltav
{
struct EditorPage::Reaction : private juce::AudioProcessorValueTreeState::Listener
{
    Reaction (juce::AudioProcessorValueTreeState& t, const juce::String& id, std::function<void()> fn)
        : tree (t), parameterId (id), reaction (std::move (fn))
    {
        tree.addParameterListener (parameterId, this);
    }

    ~Reaction() override { tree.removeParameterListener (parameterId, this); }

    void runIfPending()
    {
        // The exchange reads and clears the flag in one step, so a change flagged while the
        // reaction runs is kept for the next tick.
        if (pending.exchange (false, std::memory_order_acq_rel))
            reaction();
    }

private:
    // Any thread; off the message thread only a flag is raised.
    void parameterChanged (const juce::String&, float) override
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            reaction();
        else
            pending.store (true, std::memory_order_release);
    }

    juce::AudioProcessorValueTreeState& tree;
    const juce::String parameterId;
    const std::function<void()> reaction;
    std::atomic<bool> pending { false };
};

EditorPage::EditorPage (const void* imageData, int imageSize) : TabView (imageData, imageSize) {}

EditorPage::~EditorPage() = default;

void EditorPage::reactTo (juce::AudioProcessorValueTreeState& tree, std::initializer_list<const char*> parameterIds,
                          std::function<void()> reaction)
{
    // Builds one Reaction for each ID the tree has, and each holds its own copy of the reaction.
    for (const auto* id : parameterIds)
        if (tree.getParameter (id) != nullptr)
            reactions.push_back (std::make_unique<Reaction> (tree, id, reaction));
}

void EditorPage::runPendingReactions()
{
    for (auto& r : reactions)
        r->runIfPending();
}
} // namespace keltav
