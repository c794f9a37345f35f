// Every control a page binds to a parameter names one the processor has, and every page binds
// the parameters it shows: a control whose ID is missing from the layout stays unbound, which
// this finds by walking the editor's component tree for bound controls.
#include "UiTestSupport.h"

#include "editor/PluginEditor.h"
#include "pages/AmpView.h"
#include "pages/CabView.h"
#include "pages/PedalsView.h"
#include "pages/SFXView.h"
#include "ui/ParameterBinding.h"

#include <map>
#include <set>

using namespace keltav;

namespace
{
    using namespace keltav::uitest;
    namespace ids = keltav::paramIds;

    using IdSet = std::set<juce::String>;

    // The page a control sits on, or "editor" for the editor's own controls.
    juce::String pageOf (const juce::Component& control)
    {
        // Walks up from the control's parent, checking each ancestor against all four page views
        // in turn, so the nearest enclosing page decides; a control with no page view above it is
        // counted as the editor's.
        for (auto* c = control.getParentComponent(); c != nullptr; c = c->getParentComponent())
        {
            if (dynamic_cast<const AmpView*> (c) != nullptr)     return "amps";
            if (dynamic_cast<const PedalsView*> (c) != nullptr)  return "pedals";
            if (dynamic_cast<const CabView*> (c) != nullptr)     return "cabs";
            if (dynamic_cast<const SFXView*> (c) != nullptr)     return "sfx";
        }
        return "editor";
    }

    // The rack's image switches keep their bound toggle off the component tree.
    const juce::Component* hiddenToggleOf (juce::Component& c)
    {
        // Only the two rack image button types expose a bound toggle, through getToggle; any other
        // component yields null, and collectBound then checks just the component itself.
        if (auto* s = dynamic_cast<SFXView::ImageToggleButton*> (&c))
            return &s->getToggle();
        if (auto* s = dynamic_cast<SFXView::ImageStateButton*> (&c))
            return &s->getToggle();
        return nullptr;
    }

    // Depth-first walk below root (root itself is not checked) that files each marked parameter ID
    // under its control's page. IDs go into a vector, not a set, so a parameter bound twice shows
    // up twice and the test can catch it.
    void collectBound (juce::Component& root, std::map<juce::String, std::vector<juce::String>>& found)
    {
        for (auto* child : root.getChildren())
        {
            // Checks each child and its hidden toggle, if any. The toggle is filed under the page
            // of the child that holds it, because pageOf is given the child, not the toggle.
            for (auto* control : { static_cast<const juce::Component*> (child), hiddenToggleOf (*child) })
                if (control != nullptr)
                    if (const auto id = BoundParameterMark::of (*control); id.isNotEmpty())
                        found[pageOf (*child)].push_back (id);
            // Recurses after checking the child, so controls nested inside other controls are
            // found too.
            collectBound (*child, found);
        }
    }

    IdSet ampIds (int channel)
    {
        // Channel 1 gives the ampCh1 IDs and any other value the ampCh2 IDs. The two lists pair up
        // slot by slot (Vol1 with Gain, Vol2 with Bloom), and safeMode is expected on both
        // channels.
        const bool first = channel == 1;
        return { first ? ids::ampCh1Vol1 : ids::ampCh2Gain, first ? ids::ampCh1Vol2 : ids::ampCh2Bloom,
                 first ? ids::ampCh1Bass : ids::ampCh2Bass, first ? ids::ampCh1Mid : ids::ampCh2Mid,
                 first ? ids::ampCh1Treble : ids::ampCh2Treble, first ? ids::ampCh1Master : ids::ampCh2Master,
                 first ? ids::ampCh1Output : ids::ampCh2Output, first ? ids::ampCh1Presence : ids::ampCh2Presence,
                 first ? ids::ampCh1Depth : ids::ampCh2Depth, first ? ids::ampCh1HPF : ids::ampCh2HPF,
                 first ? ids::ampCh1Djent : ids::ampCh2Djent, first ? ids::ampCh1Bright : ids::ampCh2Bright,
                 first ? ids::ampCh1SagOn : ids::ampCh2SagOn,
                 first ? ids::ampCh1PowerAmp6L6 : ids::ampCh2PowerAmp6L6, ids::safeMode };
    }

    // What each page binds through the shared bindings. The delay Time knob, the VADER mode
    // switch, the equaliser's power, the channel and M/S buttons and the tab bypasses write
    // their parameters by hand and are tested with their pages.
    std::map<juce::String, IdSet> expectedBindings (int channel)
    {
        // Keys must match the names pageOf returns; found is checked against exactly these pages.
        return {
            { "editor", { ids::inputGain, ids::outputGain, ids::gateThreshold } },
            { "amps", ampIds (channel) },
            { "pedals", { ids::snapPedalSensitivity, ids::snapPedalOutput, ids::snapPedalSnap, ids::snapPedalOn,
                          ids::durudeziPedalDrive, ids::durudeziPedalTone, ids::durudeziPedalLevel,
                          ids::durudeziPedalBite, ids::durudeziPedalOn,
                          ids::vaderPedalDrive, ids::vaderPedalLevel, ids::vaderPedalOn } },
            { "cabs", { ids::cab1Index, ids::cab2Index, ids::cab1On, ids::cab2On, ids::cab1Vol, ids::cab2Vol,
                        ids::cab1Delay, ids::cab2Delay, ids::cab1PhaseFlip, ids::cab2PhaseFlip,
                        ids::cabBlend, ids::shortRoomMix, ids::unmudOn, ids::unmudThresh,
                        ids::cabEqHPF, ids::cabEqLPF, ids::eq60, ids::eq125, ids::eq250, ids::eq500,
                        ids::eq1k, ids::eq2k, ids::eq4k, ids::eq8k } },
            { "sfx", { ids::delayRackOn, ids::delayRackSync, ids::delayRackModMode, ids::delayRackStereoMode,
                       ids::delayRackFeedback, ids::delayRackModDepth, ids::delayRackMix, ids::delayRackLevel,
                       ids::reverbRackOn, ids::reverbRackPredelay, ids::reverbRackDecay, ids::reverbRackHpf,
                       ids::reverbRackLpf, ids::reverbRackMix, ids::reverbRackTail,
                       ids::chorusRackOn, ids::chorusRackPrePost, ids::chorusRackRate, ids::chorusRackDepth,
                       ids::chorusRackMix } },
        };
    }
}

TEST (BoundControls, EveryPageBindsItsParametersAndOnlyExistingOnes)
{
    // Runs once per amplifier channel because the amps page is expected to bind a different set of
    // IDs on each.
    for (const int channel : { 1, 2 })
    {
        SCOPED_TRACE ("amplifier channel " + juce::String (channel));
        auto p = makeUiProcessor();
        auto* channelSwitch = p->parameters.getParameter (ids::channelSwitch);
        ASSERT_NE (channelSwitch, nullptr);
        // Set before the editor is built: a normalised 0 stands for channel 1 and 1 for channel 2,
        // matching the ampIds set the amps page is checked against.
        channelSwitch->setValueNotifyingHost (channel == 2 ? 1.0f : 0.0f);

        IdSet layout;
        // Parameters without an ID are skipped, so the layout holds exactly the IDs a binding
        // could name.
        for (auto* parameter : p->getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                layout.insert (withId->getParameterID());

        KelTavAmpAudioProcessorEditor editor (*p);
        std::map<juce::String, std::vector<juce::String>> found;
        collectBound (editor, found);

        const auto expected = expectedBindings (channel);
        for (const auto& [page, expectedIds] : expected)
        {
            SCOPED_TRACE ("page " + page);
            // operator[] adds an empty list for an expected page that has no bound controls, so
            // each of that page's expected IDs is then reported as unbound.
            const auto& boundIds = found[page];
            for (const auto& id : boundIds)
                EXPECT_TRUE (layout.count (id) == 1) << id << " is not a parameter of the processor";

            // A set drops repeats. For example, IDs {a, b, a} give a set of 2 against a vector of
            // 3, and the check fails.
            const IdSet bound (boundIds.begin(), boundIds.end());
            EXPECT_EQ (bound.size(), boundIds.size()) << "a parameter is bound to two controls";
            for (const auto& id : expectedIds)
                EXPECT_TRUE (bound.count (id) == 1) << id << " has no bound control";
            for (const auto& id : bound)
                EXPECT_TRUE (expectedIds.count (id) == 1) << id << " is bound but not expected here";
        }
        // By now the lookups above have put every expected page into found. So found can only be
        // larger if some control was filed under a page name the map does not list.
        EXPECT_EQ (found.size(), expected.size()) << "controls are bound outside the known pages";
    }
}

// A binding marks its control for as long as it lives, and a control rebound to another
// parameter carries the new ID only.
TEST (BoundControls, MarkFollowsTheBindingsLife)
{
    auto p = makeUiProcessor();
    juce::Slider slider;
    juce::ToggleButton button;
    juce::ComboBox box;
    // The items get IDs 1 to 3, so the box has a valid selection to bind.
    box.addItemList ({ "1", "2", "3" }, 1);

    EXPECT_TRUE (BoundParameterMark::of (slider).isEmpty());
    {
        auto first = std::make_unique<SliderParameterBinding> (p->parameters, ids::cab1Vol, slider);
        EXPECT_EQ (BoundParameterMark::of (slider), ids::cab1Vol);
        // A second binding on the same slider replaces the mark. Destroying the first one
        // afterwards must not clear the mark the second one set, so the slider still carries
        // cab2Vol.
        auto second = std::make_unique<SliderParameterBinding> (p->parameters, ids::cab2Vol, slider);
        first.reset();
        EXPECT_EQ (BoundParameterMark::of (slider), ids::cab2Vol);
    }
    // Leaving the scope destroys the second binding, which takes its mark with it.
    EXPECT_TRUE (BoundParameterMark::of (slider).isEmpty());

    {
        // Button and combo box bindings mark their own control kinds the same way sliders do.
        ButtonParameterBinding b (p->parameters, ids::cab1On, button);
        ComboBoxParameterBinding c (p->parameters, ids::monoStereoMode, box);
        EXPECT_EQ (BoundParameterMark::of (button), ids::cab1On);
        EXPECT_EQ (BoundParameterMark::of (box), ids::monoStereoMode);
    }
    // Both marks are gone once the bindings' destructors have run at the end of the scope.
    EXPECT_TRUE (BoundParameterMark::of (button).isEmpty());
    EXPECT_TRUE (BoundParameterMark::of (box).isEmpty());
}
