#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "ui/TabView.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace keltav
{
// One page of the editor, behind one tab. The editor builds its pages from its page table
// (PluginEditor.cpp), shows one at a time and calls the hooks below; everything else a page
// does it does on its own, through its controls' bindings and its own reactions.
//
// Message thread only, but for the reactions' listeners: a reaction (reactTo) runs at once
// when its parameter changes on the message thread; when the host changes it on its audio
// thread the listener only raises an atomic flag, and the editor's tick runs the reaction
// (runPendingReactions). Nothing is allocated, locked or posted there.
class EditorPage : public TabView
{
public:
    // The page's background image, as TabView takes it.
    EditorPage (const void* imageData, int imageSize);
    ~EditorPage() override;

    // Brings what the page shows beyond its bound controls up to the parameters: when the
    // editor opens, and (by default) after a preset load.
    virtual void followParameters() {}
    // A preset was applied: the parameters hold the preset.
    virtual void presetLoaded() { followParameters(); }
    // The host's channel layout changed, or the editor was laid out again.
    virtual void hostLayoutChanged() {}
    // The editor's tick while the page shows.
    virtual void tick (juce::uint32 nowMs) { juce::ignoreUnused (nowMs); }
    // A letter key (upper case) this page answers while the editor has the focus, on any
    // page; keyAction runs it unless a popup is open.
    virtual bool ownsKey (int letter) const { juce::ignoreUnused (letter); return false; }
    virtual void keyAction (int letter) { juce::ignoreUnused (letter); }

    // The editor's tick: runs the reactions whose parameters another thread changed.
    void runPendingReactions();

protected:
    // Runs reaction after any of these parameters changed; missing ones are left out. It
    // listens to the tree (not to the parameter, whose own listeners JUCE calls before the
    // tree's value is updated), so the reaction reads the new values.
    void reactTo (juce::AudioProcessorValueTreeState& tree, std::initializer_list<const char*> parameterIds,
                  std::function<void()> reaction);

private:
    struct Reaction;
    std::vector<std::unique_ptr<Reaction>> reactions;
};
} // namespace keltav
