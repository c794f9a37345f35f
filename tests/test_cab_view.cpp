// The cabinet page and its equaliser card: layout, texts, the blend state, RANDO with a
// seeded generator, the EQ switch and its lit image, thumbs, section fades and switch-on,
// and the cabinet re-selection after a preset load.

#include "UiTestSupport.h"
#include "UserIRTestSupport.h"

#include "ui/EditorLookAndFeels.h"
#include "pages/CabView.h"
#include "presets/EditorPresetProvider.h"
#include "processor/EmbeddedResources.h"
#include "processor/PluginProcessor.h"
#include "processor/PresetFolder.h"
#include "processor/UserIRFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <set>

using namespace keltav;

using namespace keltav::uitest;

namespace
{
    using keltav::test::writeImpulse;

    // Entries named "IR 1" to "IR n".
    void installBank (KelTavAmpAudioProcessor& p, int entries)
    {
        juce::StringArray names;
        for (int i = 1; i <= entries; ++i)
            names.add ("IR " + juce::String (i));
        // Passes the names to the shared helper; with entries 0 the name list is empty and so is
        // the bank.
        keltav::test::installBank (p, names);
    }

    // Each test gets a fresh CabView on the test processor, sized to the 992 by 576 page that the
    // layout table and the pixel regions below are measured in.
    class CabViewTest : public UiProcessorTest
    {
    protected:
        void SetUp() override
        {
            UiProcessorTest::SetUp();
            // The page reads the processor's parameters, so it is built only after the base
            // fixture has set the processor up.
            makePage();
        }

        void TearDown() override
        {
            // The page goes first because it was built from the look-and-feel and the processor;
            // the base TearDown then releases the processor.
            page.reset();
            knobLnf.reset();
            UiProcessorTest::TearDown();
        }

        void makePage()
        {
            // The old page is dropped before the new one is built, so two pages never listen to
            // the same parameters at once; tests call this mid-way to rebuild from the current
            // parameter values.
            page.reset();
            page = std::make_unique<CabView> (processor(), knobLnf.get());
            // The layout checks compare child bounds with the table in page coordinates, so the
            // page must sit at the origin with exactly this size.
            page->setBounds (0, 0, 992, 576);
        }

        void setPlain (const juce::String& id, float value)
        {
            auto& p = parameter (id);
            // setValueNotifyingHost takes a normalised value, so the plain value goes through the
            // parameter's own range first, skew included.
            p.setValueNotifyingHost (p.convertTo0to1 (value));
        }

        // Reads the raw value the processor sees, in plain units, so checks do not depend on what
        // any control shows.
        float plain (const juce::String& id) { return parameters().getRawParameterValue (id)->load(); }

        // Declared before page, so even without TearDown the members would be destroyed page
        // first.
        std::unique_ptr<MasterKnobLookAndFeel> knobLnf = std::make_unique<MasterKnobLookAndFeel>();
        std::unique_ptr<CabView> page;
    };

    // Pixels of a button's text ink: red (#D90429-like) and near-white.
    struct Ink { int red = 0, white = 0; };
    Ink inkOf (juce::Component& c)
    {
        // Counts every pixel of the component drawn at scale 1; anything that is neither strong
        // red nor near-white, such as the background, counts as neither.
        const auto shot = snapshot (c, 1.0f);
        Ink ink;
        for (int y = 0; y < shot.image.getHeight(); ++y)
            for (int x = 0; x < shot.image.getWidth(); ++x)
            {
                const auto px = shot.image.getPixelAt (x, y);
                // Red is tested first, and its green limit of 60 rules out the white test, so no
                // pixel is counted twice.
                if (px.getRed() > 150 && px.getGreen() < 60 && px.getBlue() < 80)
                    ++ink.red;
                else if (px.getRed() > 200 && px.getGreen() > 200 && px.getBlue() > 200)
                    ++ink.white;
            }
        return ink;
    }
}

//==============================================================================
TEST_F (CabViewTest, LayoutTableIsKeptByEveryControl)
{
    auto& p = *page;
    using P = CabView::Place;
    struct Case { P place; juce::Component* c; };
    // One entry per Place, pairing it with the control that must sit there.
    const Case cases[] = {
        { P::eqCardPlace, &p.getEqCard() }, { P::eqSwitchPlace, &p.getEqSwitch() },
        { P::unmudSwitchPlace, &p.getUnmudSwitch() }, { P::cab1SelectorPlace, &p.getCabSelector (1) },
        { P::randoPlace, &p.getRandoButton() }, { P::cab2SelectorPlace, &p.getCabSelector (2) },
        { P::cab1VolPlace, &p.getKnob (0) }, { P::cab1OnPlace, &p.getOnButton (1) },
        { P::cab1PhasePlace, &p.getPhaseButton (1) }, { P::cab1DelayPlace, &p.getKnob (1) },
        { P::cab2VolPlace, &p.getKnob (2) }, { P::cab2OnPlace, &p.getOnButton (2) },
        { P::cab2PhasePlace, &p.getPhaseButton (2) }, { P::cab2DelayPlace, &p.getKnob (3) },
        { P::cab1VolLabelPlace, &p.getKnobLabel (0) }, { P::cab1DelayLabelPlace, &p.getKnobLabel (1) },
        { P::cab2VolLabelPlace, &p.getKnobLabel (2) }, { P::cab2DelayLabelPlace, &p.getKnobLabel (3) },
        { P::blendSliderPlace, &p.getBlendSlider() }, { P::blendLabelPlace, &p.getBlendLabel() },
        { P::roomSliderPlace, &p.getRoomSlider() }, { P::roomLabelPlace, &p.getRoomLabel() },
    };
    // numPlaces counts the enum, so a place added without a control here fails this check instead
    // of going unchecked.
    ASSERT_EQ (std::size (cases), (size_t) CabView::numPlaces);
    const auto& layout = CabView::layout();
    for (const auto& c : cases)
    {
        // The trace names the failing place by its table name, not by its enum value.
        SCOPED_TRACE (layout[(size_t) c.place].name);
        EXPECT_EQ (c.c->getParentComponent(), &p);
        // Each control is a direct child of the page and lies exactly on its table rectangle.
        EXPECT_EQ (c.c->getBounds(), layout[(size_t) c.place].area);
    }
}

TEST (CabViewLayout, PlacesLieInsideThePageApartAndInTheirRowsOrder)
{
    const auto& layout = CabView::layout();
    const juce::Rectangle<int> pageArea (0, 0, 992, 576);
    // Every rectangle must be non-empty and inside the page; the inner loop starts at i + 1, so
    // each pair is checked once for overlap.
    for (size_t i = 0; i < layout.size(); ++i)
    {
        SCOPED_TRACE (layout[i].name);
        EXPECT_FALSE (layout[i].area.isEmpty());
        EXPECT_TRUE (pageArea.contains (layout[i].area));
        for (size_t j = i + 1; j < layout.size(); ++j)
            EXPECT_FALSE (layout[i].area.intersects (layout[j].area)) << "overlaps " << layout[j].name;
    }

    using P = CabView::Place;
    // Looks up a place's rectangle by its enum value.
    const auto area = [&layout] (P place) { return layout[(size_t) place].area; };
    // Top to bottom: the card, its two switches, the selector row, the knob row.
    for (const auto below : { P::eqSwitchPlace, P::unmudSwitchPlace })
        EXPECT_GE (area (below).getY(), area (P::eqCardPlace).getBottom());
    // Rows are ordered by comparing a top edge with the bottom edge of the row above; equal
    // values, edges touching, pass.
    for (const auto row : { P::cab1SelectorPlace, P::randoPlace, P::cab2SelectorPlace })
        EXPECT_GE (area (row).getY(), area (P::eqSwitchPlace).getBottom());
    // The knob row and the blend slider lie below the selector row; the ROOM slider is only placed
    // through its caption below.
    for (const auto knob : { P::cab1VolPlace, P::cab1DelayPlace, P::cab2VolPlace, P::cab2DelayPlace, P::blendSliderPlace })
        EXPECT_GE (area (knob).getY(), area (P::cab1SelectorPlace).getBottom());

    // Left to right within a row.
    const std::vector<std::vector<P>> rows {
        { P::cab1SelectorPlace, P::randoPlace, P::cab2SelectorPlace },
        { P::cab1VolPlace, P::cab1OnPlace, P::cab1PhasePlace, P::cab1DelayPlace, P::blendSliderPlace,
          P::cab2VolPlace, P::cab2OnPlace, P::cab2PhasePlace, P::cab2DelayPlace },
    };
    // A right edge may touch but not pass the next place's left edge, which also fixes the order:
    // the blend slider sits between the two cabinets' groups.
    for (const auto& row : rows)
        for (size_t i = 1; i < row.size(); ++i)
            EXPECT_LE (area (row[i - 1]).getRight(), area (row[i]).getX()) << layout[(size_t) row[i]].name;

    // Each knob's label right under it, centred; each slider's label right under the slider.
    const std::pair<P, P> captions[] = {
        { P::cab1VolPlace, P::cab1VolLabelPlace }, { P::cab1DelayPlace, P::cab1DelayLabelPlace },
        { P::cab2VolPlace, P::cab2VolLabelPlace }, { P::cab2DelayPlace, P::cab2DelayLabelPlace },
        { P::blendSliderPlace, P::blendLabelPlace }, { P::roomSliderPlace, P::roomLabelPlace },
    };
    // A caption starts exactly at its control's bottom edge and shares its integer centre x, so
    // even caption widths must match the control's parity.
    for (const auto& [control, label] : captions)
    {
        SCOPED_TRACE (layout[(size_t) label].name);
        EXPECT_EQ (area (label).getY(), area (control).getBottom());
        EXPECT_EQ (area (label).getCentreX(), area (control).getCentreX());
    }
}

TEST_F (CabViewTest, EqCardColumnsSitOnTheirCentres)
{
    auto& p = *page;
    // Slider centres of the card's columns in card coordinates; column 5 reads 1 kHz and column 10
    // carries the UNMUD threshold.
    const int centres[] = { 96, 176, 256, 328, 400, 480, 560, 632, 704, 784, 864 };
    auto& card = p.getEqCard();
    for (int i = 0; i < CabView::EqCard::numColumns; ++i)
    {
        // Sliders are 48 wide around their centre and run from y 16 to 240; column 0 at 96 spans x
        // 72 to 120.
        EXPECT_EQ (card.getSlider (i).getBounds(), juce::Rectangle<int> (centres[i] - 24, 16, 48, 224)) << "column " << i;
        // Labels are 112 wide and run from y 226 to 242, so they cover the bottom 14 pixels of
        // their slider and reach into the neighbouring columns.
        EXPECT_EQ (card.getLabel (i).getBounds(), juce::Rectangle<int> (centres[i] - 56, 226, 112, 16)) << "column " << i;
        // The wide labels overlap the sliders' feet: they must let the clicks through.
        bool self = true, children = true;
        // The call writes both flags; only the label's own flag must be false for clicks to pass
        // to the slider below.
        card.getLabel (i).getInterceptsMouseClicks (self, children);
        EXPECT_FALSE (self) << "column " << i;
        EXPECT_EQ (card.getSlider (i).getSliderStyle(), juce::Slider::LinearBarVertical);
    }
    EXPECT_EQ (card.getSlider (10).getTooltip(), juce::String (juce::CharPointer_UTF8 ("UNMUD threshold (0\xe2\x80\xa6-24 dB)")));
    // The escaped bytes must decode as UTF-8 into a single character: 18 characters before it and
    // 7 after make 26.
    EXPECT_EQ (card.getSlider (10).getTooltip().length(), 26);
    EXPECT_EQ (card.getLabel (5).getText(), "1 kHz");

    // A click on a slider's foot, under its label, reaches the slider.
    const auto foot = juce::Point<int> (centres[4], 236);
    // y 236 lies in both the slider (16 to 240) and its label (226 to 242), so the slider is found
    // only because the label ignores clicks.
    EXPECT_EQ (card.getComponentAt (foot), &card.getSlider (4));
}

//==============================================================================
TEST (CabViewText, BlendAndPopupTexts)
{
    struct Case { float v; const char* text; };
    // A blend v is cab 2's share: the text gives 1 - v, then v, in whole percent, and the two ends
    // name the single cabinet. 0.29f and 0.57f lie just below their decimal values, so truncating
    // would give 28 and 56 where rounding gives 29 and 57.
    const Case blends[] = {
        { 0.25f, "75% / 25%" }, { 0.3f, "70% / 30%" }, { 0.29f, "71% / 29%" }, { 0.57f, "43% / 57%" },
        { 0.0f, "100% CAB 1" }, { 1.0f, "100% CAB 2" }, { 0.5f, "50% / 50%" },
    };
    for (const auto& c : blends)
        EXPECT_EQ (cabtext::blend (c.v), c.text) << c.v;

    // Volume uses one decimal with dB attached; any value that rounds to 0.0, such as -0.04 or
    // -1e-7, must lose its minus sign.
    EXPECT_EQ (cabtext::volume (0.0f), "0.0dB");
    EXPECT_EQ (cabtext::volume (-3.5f), "-3.5dB");
    EXPECT_EQ (cabtext::volume (-0.04f), "0.0dB") << "no minus on a value that reads zero";
    EXPECT_EQ (cabtext::volume (-1.0e-7f), "0.0dB");
    EXPECT_EQ (cabtext::volume (-60.0f), "-60.0dB");
    // Delay uses three decimals in ms; a tiny negative reads as 0.000 with no minus.
    EXPECT_EQ (cabtext::delay (1.5f), "1.500ms");
    EXPECT_EQ (cabtext::delay (0.25f), "0.250ms");
    EXPECT_EQ (cabtext::delay (-0.0001f), "0.000ms");
    // Room is a rounded percentage kept within 0 to 100: 0.004 gives 0%, and 1.7 gives 100%, not
    // 170%.
    EXPECT_EQ (cabtext::room (0.004f), "0%");
    EXPECT_EQ (cabtext::room (0.25f), "25%");
    EXPECT_EQ (cabtext::room (1.7f), "100%");
    // The minus is removed only when the number reads as zero; -0.1 dB and -10 Hz keep it.
    EXPECT_EQ (cabtext::withoutNegativeZero ("-0.0 dB"), "0.0 dB");
    EXPECT_EQ (cabtext::withoutNegativeZero ("-0.1 dB"), "-0.1 dB");
    EXPECT_EQ (cabtext::withoutNegativeZero ("-10 Hz"), "-10 Hz");
}

TEST_F (CabViewTest, PopupsShowTheParameterValuesWhileDragged)
{
    setPlain ("cab1Delay", 1.5f);
    setPlain ("cab2Vol", 0.0f);
    setPlain ("shortRoomMix", 0.0f);
    // Only the slider moves, with no notification, so cabRoomMix stays 0; both values round to 0%.
    page->getRoomSlider().setValue (0.004, juce::dontSendNotification);   // between steps

    // Each row pairs a slider with its caption label, plus the caption shown at rest and the text
    // shown during a drag.
    struct Case { juce::Slider* s; juce::Label* l; const char* resting; const char* shown; };
    const Case cases[] = {
        { &page->getKnob (1), &page->getKnobLabel (1), "DELAY", "1.500ms" },
        { &page->getKnob (2), &page->getKnobLabel (2), "VOL", "0.0dB" },
        { &page->getRoomSlider(), &page->getRoomLabel(), "ROOM", "0%" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.l->getText(), c.resting);
        // Asserting first stops the case cleanly if no callback is set, instead of calling an
        // empty std::function.
        ASSERT_TRUE (c.s->onDragStart);
        // Calling the drag callbacks directly stands in for the mouse; the caption must switch to
        // the value and come back after onDragEnd for the next case.
        c.s->onDragStart();
        EXPECT_EQ (c.l->getText(), c.shown);
        c.s->onDragEnd();
    }

    // The card's popups read the parameter's own text, and never "-0.0".
    auto& card = page->getEqCard();
    setPlain ("eq1k", 3.0f);
    card.getSlider (5).onDragStart();
    // The expected text is built from the parameter's own text with the same minus filter, so the
    // check follows any change in its unit or format.
    EXPECT_EQ (card.getLabel (5).getText(), cabtext::withoutNegativeZero (parameter ("eq1k").getCurrentValueAsText()));
    EXPECT_TRUE (card.getLabel (5).getText().contains ("3")) << card.getLabel (5).getText();
    card.getSlider (5).onDragEnd();
}

//==============================================================================
TEST (CabViewBlend, StateForTheCabinetsThatAreOn)
{
    // a and b: 1 means on, 0 off, -1 means the parameter pointer is missing; shown and enabled are
    // what the blend slider must show.
    struct Case { const char* name; int a, b; float blend; bool hasBlend; float shown; bool enabled; };
    // -1: the parameter is missing.
    const Case cases[] = {
        { "both on", 1, 1, 0.25f, true, 0.25f, true },
        { "only 1", 1, 0, 0.25f, true, 0.0f, false },
        { "only 2", 0, 1, 0.25f, true, 1.0f, false },
        { "none", 0, 0, 0.25f, true, 0.5f, false },
        { "missing blend", 1, 1, 0.0f, false, 0.5f, true },
        { "missing cab 1", -1, 1, 0.3f, true, 1.0f, false },
        { "missing both", -1, -1, 0.3f, true, 0.5f, false },
    };
    for (const auto& c : cases)
    {
        // Only values above zero count as on.
        std::atomic<float> a { c.a > 0 ? 1.0f : 0.0f }, b { c.b > 0 ? 1.0f : 0.0f }, blend { c.blend };
        // blendFor is static and takes the raw values, so a parameter that does not exist is
        // passed as a null pointer.
        const auto shown = CabView::blendFor (c.a < 0 ? nullptr : &a, c.b < 0 ? nullptr : &b, c.hasBlend ? &blend : nullptr);
        EXPECT_FLOAT_EQ (shown.value, c.shown) << c.name;
        EXPECT_EQ (shown.enabled, c.enabled) << c.name;
    }
}

TEST_F (CabViewTest, UpdateBlendStateShowsWithoutWriting)
{
    setPlain ("cabBlend", 0.25f);
    page->updateBlendState();
    EXPECT_EQ (page->getBlendLabel().getText(), "75% / 25%");
    EXPECT_TRUE (page->getBlendSlider().isEnabled());

    // Switching one off leaves the slider as it is until the next update (after a load).
    GestureCounter blend (processor(), "cabBlend");
    setPlain ("cab2On", 0.0f);
    // Switching a cabinet off does not move the slider by itself; it changes only when
    // updateBlendState runs.
    EXPECT_NEAR (page->getBlendSlider().getValue(), 0.25, 1.0e-6);
    page->updateBlendState();
    EXPECT_EQ (page->getBlendLabel().getText(), "100% CAB 1");
    EXPECT_FALSE (page->getBlendSlider().isEnabled());
    EXPECT_NEAR (plain ("cabBlend"), 0.25f, 1.0e-6f) << "the parameter is not written";
    EXPECT_EQ (blend.valueChanges(), 0);

    // With both cabinets off the label reads the neutral 50/50, whatever the stored blend.
    setPlain ("cab1On", 0.0f);
    page->updateBlendState();
    EXPECT_EQ (page->getBlendLabel().getText(), "50% / 50%");

    setPlain ("cab1On", 1.0f);
    setPlain ("cab2On", 1.0f);
    setPlain ("cabBlend", 0.3f);
    page->updateBlendState();
    EXPECT_EQ (page->getBlendLabel().getText(), "70% / 30%");

    // The disabled blend slider draws no white fill.
    const auto area = juce::Rectangle<int> (400, 470, 40, 10);
    // Both cabinets are on at 0.3 here, which gives the enabled reference shot.
    page->updateBlendState();
    const auto enabled = snapshot (*page);
    setPlain ("cab2On", 0.0f);
    page->updateBlendState();
    setPlain ("cabBlend", 0.3f);
    // The 40 by 10 region at (400, 470) must match the enabled shot within 8 at every pixel after
    // disabling and rewriting the blend, so no white fill appears there in either state.
    EXPECT_LT (maxRegionDifference (enabled, snapshot (*page), area), 8) << "the blend slider never fills";
}

//==============================================================================
TEST (CabViewRandom, PickRandomIndex)
{
    std::mt19937 g (7);
    // Indices run from 1 to count. The pick never equals the current index, the second argument,
    // and avoids the third unless nothing else is left; 0 excludes nothing. With no entries, or
    // only the current one, there is no pick.
    EXPECT_FALSE (pickRandomIndex (0, 1, 0, &g).has_value());
    EXPECT_FALSE (pickRandomIndex (1, 1, 0, &g).has_value());
    for (int i = 0; i < 20; ++i)
    {
        // Of 1 to 3, the current index 1 and the excluded 2 leave only 3.
        EXPECT_EQ (pickRandomIndex (3, 1, 2, &g), 3);
        EXPECT_EQ (pickRandomIndex (2, 1, 2, &g), 2) << "only the exclusion left: allowed again";
    }
    std::set<int> seen;
    // With seed 7, 100 draws from the two candidates must reach both, so neither is left out.
    for (int i = 0; i < 100; ++i)
        seen.insert (*pickRandomIndex (3, 1, 0, &g));
    EXPECT_EQ (seen, (std::set<int> { 2, 3 }));
}

TEST_F (CabViewTest, RandoWithOneCabinetChangesNothing)
{
    // With a single user response both selectors already hold index 1, so RANDO has nothing else
    // to pick.
    installBank (processor(), 1);
    page->getCabSelector (1).selectUserIr (1);
    page->getCabSelector (2).selectUserIr (1);
    std::mt19937 g (1);
    // The page draws from this seeded generator, so its picks can be predicted.
    page->randomGenerator = &g;
    TestClock clock;
    page->randomiseCabs();
    for (int slot : { 1, 2 })
    {
        EXPECT_EQ (page->getCabSelector (slot).getCurrentIndex(), 1);
        // A slot that kept its response must not flash.
        EXPECT_FALSE (page->getCabSelector (slot).isFlashing (clock.now())) << "slot " << slot;
    }
}

TEST_F (CabViewTest, RandoPicksTheAllowedPairs)
{
    installBank (processor(), 3);
    auto& one = page->getCabSelector (1);
    auto& two = page->getCabSelector (2);
    std::set<std::pair<int, int>> pairs;
    for (unsigned seed = 0; seed < 60; ++seed)
    {
        one.selectUserIr (1);
        two.selectUserIr (2);
        // replica starts from the same seed, so drawing the same two picks in the same order
        // predicts the page's picks exactly.
        std::mt19937 g (seed), replica (seed);
        page->randomGenerator = &g;
        TestClock clock;
        page->randomiseCabs();

        const auto a = one.getCurrentIndex(), b = two.getCurrentIndex();
        // Slot 1 avoids its current 1. Slot 2 avoids its current 2 and slot 1's new pick, because
        // both slots use the user bank.
        const auto expectA = *pickRandomIndex (3, 1, 0, &replica);
        const auto expectB = *pickRandomIndex (3, 2, expectA, &replica);
        EXPECT_EQ (a, expectA);
        EXPECT_EQ (b, expectB);
        EXPECT_NE (a, b) << "same mode: never the same response twice";
        EXPECT_TRUE (one.isFlashing (clock.now()));
        // Slot 1 always moves and so flashes; slot 2 flashes only when its pick differs from the 2
        // it held.
        EXPECT_EQ (two.isFlashing (clock.now()), b != 2);
        pairs.insert ({ a, b });
    }
    // From (1, 2), slot 1 goes to 2 or 3. A pick of 2 leaves slot 2 with 1 or 3; a pick of 3
    // leaves only 1. That gives exactly these three pairs, and the 60 seeds must reach all of
    // them.
    EXPECT_EQ (pairs, (std::set<std::pair<int, int>> { { 2, 1 }, { 2, 3 }, { 3, 1 } }));
}

TEST_F (CabViewTest, RandoInMixedModesExcludesNothing)
{
    installBank (processor(), 3);
    auto& one = page->getCabSelector (1);
    auto& two = page->getCabSelector (2);
    // The same lower bound of 1 the page applies to the factory count, so the expected pick uses
    // the same range.
    const int factory = std::max (1, (int) keltav::getFactoryCabs().size());
    int samePicks = 0;
    for (unsigned seed = 0; seed < 120; ++seed)
    {
        one.selectUserIr (1);
        two.selectFactoryCab (2);
        // The factory selection reaches cab2Index through messages, so the loop waits until the
        // parameter reads 2 before randomising.
        pumpUntil ([&] { return juce::roundToInt (plain ("cab2Index")) == 2; }, 500);
        std::mt19937 g (seed), replica (seed);
        page->randomGenerator = &g;
        page->randomiseCabs();
        pumpMessages (5);

        const auto expectA = *pickRandomIndex (3, 1, 0, &replica);
        // In mixed modes slot 2 excludes nothing: a user index and a factory index do not name the
        // same response.
        const auto expectB = *pickRandomIndex (factory, 2, 0, &replica);
        EXPECT_EQ (one.getCurrentIndex(), expectA);
        EXPECT_EQ (two.getCurrentIndex(), expectB);
        samePicks += expectA == expectB ? 1 : 0;
    }
    // Guards the test itself: only a seed with equal numbers on both slots shows that equal picks
    // are allowed here.
    EXPECT_GT (samePicks, 0) << "the seeds never gave equal picks: the test shows nothing";
}

//==============================================================================
TEST_F (CabViewTest, EqSwitchIsOneGestureAndLightsExactlyWhileOn)
{
    // cabEqBypass at 1 means the EQ is off; the button and the card are refreshed by hand before
    // the reference shot.
    setPlain ("cabEqBypass", 1.0f);
    page->refreshEqButton();
    page->refreshEqState();
    const auto area = CabView::eqSwitchArea();
    const auto off = snapshot (*page);

    GestureCounter gestures (processor(), "cabEqBypass");
    // JUCE's triggerClick runs asynchronously, so messages are pumped before the result is read.
    page->getEqSwitch().triggerClick();
    pumpMessages (20);
    EXPECT_EQ (plain ("cabEqBypass"), 0.0f);
    // One click must make exactly one begin and one end, not a gesture per internal step.
    EXPECT_EQ (gestures.begins(), 1);
    EXPECT_EQ (gestures.ends(), 1);
    EXPECT_TRUE (page->getEqSwitch().getToggleState());
    EXPECT_TRUE (page->getEqCard().getEqTarget());
    const auto on = snapshot (*page);
    // The lit art changes the LED and lettering, not the whole switch.
    EXPECT_GT (regionDifference (off, on, area), 3.0f) << "the lit image is drawn while the EQ is on";
    // Beyond the region difference above 3, at least one pixel must change by more than 80, which
    // the lit LED and lettering give.
    EXPECT_GT (maxRegionDifference (off, on, area), 80);

    page->getEqSwitch().triggerClick();
    pumpMessages (20);
    EXPECT_EQ (plain ("cabEqBypass"), 1.0f);
    EXPECT_EQ (gestures.begins(), 2);
    EXPECT_TRUE (gestures.balanced());
    EXPECT_FALSE (page->getEqSwitch().getToggleState());
    const auto offAgain = snapshot (*page);
    // Switching off again must bring back the unlit switch pixel for pixel.
    EXPECT_EQ (maxRegionDifference (off, offAgain, area), 0) << "and not once it is off";

    // The same for UNMUD, which the switch writes through its attachment.
    const auto unmudArea = CabView::unmudSwitchArea();
    // No refresh call comes between setting the parameter and taking the shot: the switch follows
    // unmudOn through its attachment.
    setPlain ("unmudOn", 0.0f);
    const auto unmudOff = snapshot (*page);
    setPlain ("unmudOn", 1.0f);
    const auto unmudOn = snapshot (*page);
    EXPECT_GT (regionDifference (unmudOff, unmudOn, unmudArea), 3.0f);
    EXPECT_GT (maxRegionDifference (unmudOff, unmudOn, unmudArea), 80);
    // The EQ switch's region stays the same while UNMUD toggles.
    EXPECT_EQ (maxRegionDifference (unmudOff, unmudOn, area), 0) << "each switch lights only itself";
}

TEST_F (CabViewTest, OnAndPhaseButtonsShowTheParameters)
{
    struct Case { const char* id; float value; bool phase; bool red; };
    // An on button that is on shows white lettering and red when off; a phase button shows red
    // when flipped and white when not.
    const Case cases[] = {
        { "cab1On", 1.0f, false, false }, { "cab1On", 0.0f, false, true },
        { "cab2On", 0.0f, false, true },
        { "cab1PhaseFlip", 1.0f, true, true }, { "cab1PhaseFlip", 0.0f, true, false },
    };
    for (const auto& c : cases)
    {
        setPlain (c.id, c.value);
        // The slot comes from the parameter id's prefix: cab2 ids use slot 2, all others slot 1.
        const int slot = juce::String (c.id).startsWith ("cab2") ? 2 : 1;
        juce::Component& button = c.phase ? (juce::Component&) page->getPhaseButton (slot) : page->getOnButton (slot);
        const auto ink = inkOf (button);
        SCOPED_TRACE (juce::String (c.id) + " = " + juce::String (c.value));
        if (c.red)
        {
            // The expected ink must cover more than 10 pixels and the other fewer than 3, which
            // allows for a few edge pixels of either colour.
            EXPECT_GT (ink.red, 10);
            EXPECT_LT (ink.white, 3);
        }
        else
        {
            EXPECT_GT (ink.white, 10);
            EXPECT_LT (ink.red, 3);
        }
    }
}

//==============================================================================
TEST_F (CabViewTest, ThumbsFollowTheParameterRanges)
{
    auto& card = page->getEqCard();
    // The thumb centre maps the normalised value from y 216 at the bottom to 40 at the top, 176
    // pixels of travel. On the -12 to 12 dB range, 0 is half way: 216 - 88 = 128.
    setPlain ("eq1k", 0.0f);
    EXPECT_NEAR (card.thumbBounds (5).getCentreY(), 128.0f, 0.01f);
    EXPECT_NEAR (card.thumbBounds (5).getCentreX(), 480.0f, 0.01f);
    // The thumb is 96 wide, twice the slider, and centred on column 5's x of 480.
    EXPECT_EQ (card.thumbBounds (5).getWidth(), 96.0f);
    setPlain ("eq1k", 12.0f);
    EXPECT_NEAR (card.thumbBounds (5).getCentreY(), 40.0f, 0.01f);
    setPlain ("eq1k", -12.0f);
    EXPECT_NEAR (card.thumbBounds (5).getCentreY(), 216.0f, 0.01f);

    // The HPF default (80 Hz) on its skewed range.
    setPlain ("cabEqHPF", 80.0f);
    // On the skewed 20 to 400 Hz range, 80 Hz normalises to (60 / 380)^0.3, about 0.575, so the
    // centre sits near 216 - 101 = 115.
    const float p = std::pow ((80.0f - 20.0f) / 380.0f, 0.3f);
    EXPECT_NEAR (card.thumbBounds (0).getCentreY(), 216.0f - 176.0f * p, 0.05f);
    EXPECT_LT (card.thumbBounds (0).getCentreY(), 128.0f) << "80 Hz sits above the middle on the skew";
}

TEST_F (CabViewTest, SectionsJumpBeforeTheFirstTickThenFade)
{
    setPlain ("cabEqBypass", 1.0f);
    setPlain ("unmudOn", 0.0f);
    makePage();
    auto& card = page->getEqCard();
    // A page built with both sections off starts at level 0 and with transparent labels, with no
    // fade in from 1.
    EXPECT_EQ (card.getEqLevel(), 0.0f) << "no fade at construction";
    EXPECT_EQ (card.getUnmudLevel(), 0.0f);
    EXPECT_EQ (card.getLabel (0).getAlpha(), 0.0f);
    EXPECT_EQ (card.getLabel (10).getAlpha(), 0.0f);

    // The first tick only sets the card's reference time; the EQ is still off, so its level stays
    // 0.
    card.tick (5000);
    EXPECT_EQ (card.getEqLevel(), 0.0f);
    setPlain ("cabEqBypass", 0.0f);
    page->refreshEqState();
    // After the first tick, a refresh only sets the target; the level moves on the next tick.
    EXPECT_EQ (card.getEqLevel(), 0.0f) << "after the first tick a change fades";
    card.tick (5500);
    // 5000 to 5500 is 500 ms, counted as 100 ms: the level rises to 100/150, about 0.667, and the
    // EQ labels' alpha follows it.
    EXPECT_NEAR (card.getEqLevel(), 100.0f / 150.0f, 1.0e-5f) << "a long gap counts as 100 ms";
    EXPECT_NEAR (card.getLabel (3).getAlpha(), 100.0f / 150.0f, 1.0e-3f);
    // The UNMUD section is still off and does not move with the EQ.
    EXPECT_EQ (card.getUnmudLevel(), 0.0f);
    card.tick (5400);   // the clock went backwards: 100 ms
    // A backwards step counts as 100 ms, so 0.667 + 0.667 goes past 1 and stops at 1.
    EXPECT_EQ (card.getEqLevel(), 1.0f);

    setPlain ("cabEqBypass", 1.0f);
    page->refreshEqState();
    // 5400 to 5416 is 16 ms, so the level falls from 1 by 16/150.
    card.tick (5416);
    EXPECT_NEAR (card.getEqLevel(), 1.0f - 16.0f / 150.0f, 1.0e-5f);
}

TEST_F (CabViewTest, TouchingAColumnOfASectionThatIsOffSwitchesItOn)
{
    enum Action { dragIt, altClick, doubleClickIt };
    struct Case { int column; Action action; bool sectionOn; };
    // Column 10 belongs to UNMUD, whose switch is on at 1; every other column belongs to the EQ,
    // whose bypass switch is on at 0.
    const Case cases[] = {
        { 5, dragIt, false }, { 0, altClick, false }, { 9, doubleClickIt, false },
        { 10, dragIt, false }, { 10, doubleClickIt, false }, { 10, altClick, false },
        { 5, dragIt, true }, { 10, doubleClickIt, true }, { 3, altClick, true },
    };
    for (const auto& c : cases)
    {
        const bool unmud = c.column == CabView::EqCard::unmudColumn;
        const char* switchId = unmud ? "unmudOn" : "cabEqBypass";
        const float offValue = unmud ? 0.0f : 1.0f, onValue = 1.0f - offValue;
        // Sets the section's switch before each case and refreshes the card, so the card knows
        // whether the section is off.
        setPlain (switchId, c.sectionOn ? onValue : offValue);
        page->refreshEqState();
        SCOPED_TRACE ("column " + juce::String (c.column) + " action " + juce::String ((int) c.action)
                      + (c.sectionOn ? " on" : " off"));

        // A new counter per case, so each case's counts start at zero.
        GestureCounter gestures (processor(), switchId);
        auto& slider = page->getEqCard().getSlider (c.column);
        const auto centre = slider.getLocalBounds().getCentre().toFloat();
        switch (c.action)
        {
            case dragIt:        drag (slider, centre, centre.translated (0.0f, -30.0f)); break;
            case altClick:      click (slider, centre, leftButton (juce::ModifierKeys::altModifier)); break;
            case doubleClickIt: doubleClick (slider, centre); break;
        }
        pumpMessages (5);

        EXPECT_EQ (plain (switchId), onValue);
        // Touching a column of a section that is off turns it on with one balanced gesture and one
        // value change; a section that is already on is not written at all.
        EXPECT_EQ (gestures.begins(), c.sectionOn ? 0 : 1);
        EXPECT_TRUE (gestures.balanced());
        EXPECT_EQ (gestures.valueChanges(), c.sectionOn ? 0 : 1);
    }
}

TEST_F (CabViewTest, ValueChangesMarkTheEqualiserDirty)
{
    using Probe = KelTavAmpAudioProcessorProbe;
    auto& card = page->getEqCard();
    // A drag on the card's slider reaches the parameter, whose listener in the processor
    // marks the equaliser.
    Probe::clearDirty (processor());
    auto& slider = card.getSlider (2);
    const auto centre = slider.getLocalBounds().getCentre().toFloat();
    const auto before = plain ("eq125");
    drag (slider, centre, centre.translated (0.0f, -30.0f));
    EXPECT_NE (plain ("eq125"), before);
    // The drag moved eq125, and the processor's parameter listener must have marked the equaliser.
    EXPECT_TRUE (Probe::dirty (processor(), Probe::eq).load()) << "the card's own change";

    // A host (or preset) change reaches the slider through its attachment.
    Probe::clearDirty (processor());
    setPlain ("eq125", 6.0f);
    pumpMessages (5);
    // The slider took the new 6 dB through its attachment after the messages ran, and the same
    // change marks the equaliser again.
    EXPECT_NEAR (card.getSlider (2).getValue(), 6.0, 1.0e-6);
    EXPECT_TRUE (Probe::dirty (processor(), Probe::eq).load());
}

//==============================================================================
TEST_F (CabViewTest, SelectCabFromPreset)
{
    struct Case { int bank; int slot; bool user; int index; bool fallBack; int mode; int current; };
    // Rows give the number of user responses installed, slot, whether the preset named a user
    // response, its index and fallBack, then the expected mode and index. A user index of 5 on a
    // bank of 3 gives 3 and 0 gives 1. An empty bank or fallBack gives factory cabinet 1. A
    // factory index of 500 gives the last factory cabinet.
    const Case cases[] = {
        { 3, 1, true, 5, false, CabSelector::userMode, 3 },
        { 3, 2, true, 0, false, CabSelector::userMode, 1 },
        { 0, 1, true, 5, false, CabSelector::factoryMode, 1 },
        { 3, 2, true, 2, true, CabSelector::factoryMode, 1 },
        { 0, 2, false, 5, false, CabSelector::factoryMode, 5 },
        { 0, 1, false, 500, false, CabSelector::factoryMode, std::max (1, (int) keltav::getFactoryCabs().size()) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("bank " + juce::String (c.bank) + " slot " + juce::String (c.slot) + " index " + juce::String (c.index));
        installBank (processor(), c.bank);
        // Each case starts slot c.slot on factory cabinet 9 with a new bank, so earlier cases
        // leave nothing behind.
        page->getCabSelector (c.slot).selectFactoryCab (9);
        pumpMessages (10);
        page->selectCabFromPreset (c.slot, c.user, c.index, c.fallBack);
        pumpMessages (10);
        EXPECT_EQ (page->isUserSelected (c.slot), c.mode == CabSelector::userMode);
        EXPECT_EQ (page->getCurrentIndex (c.slot), c.current);
        if (c.mode == CabSelector::factoryMode)
        {
            // A factory pick must also reach cab1Index or cab2Index, which can take several
            // message rounds, so the test polls it.
            EXPECT_TRUE (pumpUntil ([&] { return juce::roundToInt (plain (c.slot == 2 ? "cab2Index" : "cab1Index")) == c.current; }, 1000));
        }
    }
}

TEST_F (CabViewTest, PresetLoadsReselectTheCabinets)
{
    // The preset root must exist, since the response file and the saved preset both live under it.
    const auto root = keltav::getPresetsRootFolder();
    ASSERT_NE (root, juce::File());
    const auto wav = root.getChildFile ("irs-for-page/Room.wav");
    ASSERT_TRUE (writeImpulse (wav));

    // The provider asks this callback for the page, so a preset load can reselect its cabinets.
    keltav::EditorPresetProvider provider (processor(), [this] { return page.get(); });

    // Slot 1 on the user response, slot 2 on factory cabinet 4.
    processor().setUserIRBank (keltav::loadUserIRFiles ({ wav.getFullPathName() }).irs);
    page->getCabSelector (1).selectUserIr (1);
    page->getCabSelector (2).selectFactoryCab (4);
    // The factory pick on slot 2 must reach cab2Index before saving, or the preset could store the
    // old index.
    ASSERT_TRUE (pumpUntil ([&] { return juce::roundToInt (plain ("cab2Index")) == 4; }));
    ASSERT_TRUE (provider.savePreset ("User/PageWithIR", true));

    // Elsewhere, then back: the page follows the preset.
    page->getCabSelector (1).selectFactoryCab (2);
    page->getCabSelector (2).selectFactoryCab (6);
    pumpMessages (20);
    // Both slots were moved elsewhere, so matching values after the load come from the preset.
    ASSERT_TRUE (provider.loadPreset ("User/PageWithIR"));
    pumpMessages (20);
    EXPECT_TRUE (page->isUserSelected (1));
    EXPECT_EQ (page->getCurrentIndex (1), 1);
    EXPECT_EQ (processor().getUserIRIndex (1), 1);
    EXPECT_FALSE (page->isUserSelected (2));
    EXPECT_EQ (page->getCurrentIndex (2), 4);

    // The response file is gone: factory cabinet 1.
    ASSERT_TRUE (wav.deleteFile());
    processor().setUserIRBank ({});
    page->getCabSelector (1).selectFactoryCab (3);
    pumpMessages (20);
    ASSERT_TRUE (provider.loadPreset ("User/PageWithIR"));
    pumpMessages (20);
    EXPECT_FALSE (page->isUserSelected (1));
    EXPECT_EQ (page->getCurrentIndex (1), 1);
    EXPECT_TRUE (pumpUntil ([&] { return juce::roundToInt (plain ("cab1Index")) == 1; }));
}
