// The editor shell: layout, painting, timer, key and tab handling, parameter reactions, the
// tuner overlay and the preset-loaded blend rule, on a real processor.
#include "AllocationCounter.h"
#include "RepaintCounter.h"
#include "UiTestSupport.h"

#include "ui/AnimationRegistries.h"
#include "ui/ParameterBinding.h"
#include "editor/PluginEditor.h"
#include "pages/AmpView.h"
#include "pages/CabView.h"
#include "pages/EditorPage.h"
#include "pages/PedalsView.h"
#include "pages/SFXView.h"
#include "pages/TunerComponent.h"
#include "presets/PresetBar.h"
#include "presets/PresetDialogs.h"
#include "BinaryData.h"

#include <cstdlib>
#include <thread>
#include <utility>

using namespace keltav;

struct KelTavAmpAudioProcessorEditorProbe
{
    using E = KelTavAmpAudioProcessorEditor;
    static void tick (E& e)                               { e.timerCallback(); }
    static juce::Image& backgroundCache (E& e)            { return e.backgroundCache; }
    static juce::uint32 flashStart (E& e)                 { return e.presetFlashStartMs; }
    static void setPresetBar (E& e, juce::Component* bar) { e.presetBar = bar; }
    static std::uint32_t pendingReactions (E& e)          { return e.pendingReactions.load(); }
    static TabButton& tab (E& e, int i)                   { return *e.tabs[(size_t) i]; }
    static juce::TextButton& monoStereo (E& e)            { return e.monoStereoButton; }
    static juce::TextButton& tunerButton (E& e)           { return e.tunerButton; }
    static juce::Component* catcher (E& e)                { return e.tunerCatcher.get(); }
    static TunerComponent* tunerView (E& e)               { return e.tunerView.get(); }
    static AmpView& ampView (E& e)                        { return *e.ampView; }
    static CabView& cabView (E& e)                        { return *e.cabView; }
    static bool tunerMuteOn (E& e)                        { return e.tunerMuteOn; }
    static LevelBar& inputBar (E& e)                      { return e.inputBar; }
    static LevelBar& outputBar (E& e)                     { return e.outputBar; }

    static std::vector<std::pair<juce::String, juce::Component*>> namedChildren (E& e)
    {
        return { { "pedalsView", e.pedalsView }, { "ampView", e.ampView }, { "cabView", e.cabView }, { "sfxView", e.sfxView },
                 { "pedalsTab", e.pedalsTab }, { "ampsTab", e.ampsTab }, { "cabsTab", e.cabsTab }, { "sfxTab", e.sfxTab },
                 { "inputBar", &e.inputBar }, { "outputBar", &e.outputBar },
                 { "tunerButton", &e.tunerButton },
                 { "inputKnob", &e.inputKnob }, { "inputLabel", &e.inputLabel },
                 { "gateKnob", &e.gateKnob }, { "gateLabel", &e.gateLabel },
                 { "outputKnob", &e.outputKnob }, { "outputLabel", &e.outputLabel },
                 { "monoStereoButton", &e.monoStereoButton }, { "tooltipWindow", e.tooltipWindow.get() } };
    }
};

namespace
{
    using namespace keltav::test;
    using namespace keltav::uitest;
    using Editor = KelTavAmpAudioProcessorEditor;
    using EP = KelTavAmpAudioProcessorEditorProbe;

    juce::Point<float> inside() { return { 2.0f, 2.0f }; }

    // A processor that was never prepared: no tuner engine.
    std::unique_ptr<KelTavAmpAudioProcessor> makeUnpreparedProcessor()
    {
        auto p = makeProcessor (2, 2, 48000.0, 512, false);
        Probe::timerTick (*p);
        return p;
    }

    float brightness (const Snapshot& s, int x, int y) { return meanBrightness (s, { x, y, 1, 1 }) / 255.0f; }

    bool sameRegion (const Snapshot& a, const Snapshot& b, juce::Rectangle<int> r)
    {
        return maxRegionDifference (a, b, r) == 0;
    }
}

//==============================================================================
TEST (EditorLayout, ChildrenSitWhereTheyBelongInTheirOrder)
{
    auto p = makeUiProcessor();
    Editor editor (*p);
    ASSERT_EQ (editor.getWidth(), 992);
    ASSERT_EQ (editor.getHeight(), 720);

    // Each child at its place of the layout tables: the pages below the top bar, the tabs,
    // the knobs with their captions, the buttons, the bars a pixel around their meters.
    const auto& bar = Editor::topBarLayout();
    const auto tabs = Editor::tabAreas();
    const juce::Rectangle<int> pageArea (0, 144, 992, 576);
    const auto caption = [&bar] (Editor::TopBarPlace knob) { return Editor::captionArea (bar[(size_t) knob].area); };
    const std::map<juce::String, juce::Rectangle<int>> expected {
        { "pedalsView", pageArea }, { "ampView", pageArea }, { "cabView", pageArea }, { "sfxView", pageArea },
        { "pedalsTab", tabs[0] }, { "ampsTab", tabs[1] }, { "cabsTab", tabs[2] }, { "sfxTab", tabs[3] },
        { "inputBar", bar[Editor::inputMeterPlace].area.expanded (LevelBar::margin) },
        { "outputBar", bar[Editor::outputMeterPlace].area.expanded (LevelBar::margin) },
        { "tunerButton", bar[Editor::tunerButtonPlace].area },
        { "inputKnob", bar[Editor::inputKnobPlace].area }, { "inputLabel", caption (Editor::inputKnobPlace) },
        { "gateKnob", bar[Editor::gateKnobPlace].area }, { "gateLabel", caption (Editor::gateKnobPlace) },
        { "outputKnob", bar[Editor::outputKnobPlace].area }, { "outputLabel", caption (Editor::outputKnobPlace) },
        { "monoStereoButton", bar[Editor::monoStereoPlace].area },
    };

    // Back to front: the preset bar, the pages, the tabs, the level bars, TUNER, the knobs with their
    // labels, M/S, then the tooltip window in front of everything.
    const auto named = EP::namedChildren (editor);
    ASSERT_EQ (editor.getNumChildComponents(), (int) named.size() + 1);
    ASSERT_NE (editor.getPresetController(), nullptr);
    EXPECT_EQ (editor.getChildComponent (0), editor.getPresetController()->getBar());
    EXPECT_EQ (editor.getChildComponent (0)->getBounds(), bar[Editor::presetBarPlace].area);
    for (int i = 0; i < (int) named.size(); ++i)
    {
        const auto& [name, component] = named[(size_t) i];
        SCOPED_TRACE (name);
        EXPECT_EQ (editor.getChildComponent (i + 1), component);
        if (const auto it = expected.find (name); it != expected.end())
        {
            EXPECT_EQ (component->getBounds(), it->second);
        }
    }

    // The open tuner lies in front of every control, its catcher just behind it; only the
    // tooltip window (always on top) stays in front of it.
    editor.toggleTuner();
    const int n = editor.getNumChildComponents();
    ASSERT_NE (EP::catcher (editor), nullptr);
    EXPECT_EQ (editor.getChildComponent (n - 1), named.back().second);
    EXPECT_EQ (editor.getChildComponent (n - 2), EP::tunerView (editor));
    EXPECT_EQ (editor.getChildComponent (n - 3), EP::catcher (editor));
    EXPECT_EQ (EP::catcher (editor)->getBounds(), juce::Rectangle<int> (0, 0, 992, 720));
    EXPECT_EQ (EP::tunerView (editor)->getBounds(), juce::Rectangle<int> (192, 160, 608, 400));
    editor.toggleTuner();
}

TEST (EditorLayout, TopBarPlacesLieInTheBarApartAndInOrder)
{
    const auto& bar = Editor::topBarLayout();
    const auto tabs = Editor::tabAreas();
    const juce::Rectangle<int> topBar (0, 0, 992, 144);

    // Every place with the tabs and the knobs' captions: inside the bar, none over another
    // (a caption lies across its own knob's foot only).
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> places;
    for (const auto& row : bar)
        places.emplace_back (row.name, row.area);
    for (size_t i = 0; i < tabs.size(); ++i)
        places.emplace_back ("tab " + juce::String ((int) i), tabs[i]);
    for (const auto knob : { Editor::inputKnobPlace, Editor::gateKnobPlace, Editor::outputKnobPlace })
        places.emplace_back (juce::String (bar[(size_t) knob].name) + " caption", Editor::captionArea (bar[(size_t) knob].area));
    for (size_t i = 0; i < places.size(); ++i)
    {
        SCOPED_TRACE (places[i].first);
        EXPECT_FALSE (places[i].second.isEmpty());
        EXPECT_TRUE (topBar.contains (places[i].second));
        for (size_t j = i + 1; j < places.size(); ++j)
        {
            const bool ownCaption = places[j].first == places[i].first + " caption";
            if (! ownCaption)
            {
                EXPECT_FALSE (places[i].second.intersects (places[j].second)) << "overlaps " << places[j].first;
            }
        }
    }

    // Left to right: meter, INPUT, GATE, the tabs, OUTPUT, meter; below the tabs the preset
    // bar, TUNER, M/S.
    std::vector<juce::Rectangle<int>> upper { bar[Editor::inputMeterPlace].area, bar[Editor::inputKnobPlace].area,
                                              bar[Editor::gateKnobPlace].area };
    upper.insert (upper.end(), tabs.begin(), tabs.end());
    upper.push_back (bar[Editor::outputKnobPlace].area);
    upper.push_back (bar[Editor::outputMeterPlace].area);
    const std::vector<juce::Rectangle<int>> lower { bar[Editor::presetBarPlace].area, bar[Editor::tunerButtonPlace].area,
                                                    bar[Editor::monoStereoPlace].area };
    for (const auto* row : { &std::as_const (upper), &lower })
        for (size_t i = 1; i < row->size(); ++i)
            EXPECT_LE ((*row)[i - 1].getRight(), (*row)[i].getX()) << "place " << i;
    for (const auto& tab : tabs)
        EXPECT_LE (tab.getBottom(), bar[Editor::presetBarPlace].area.getY());
}

TEST (EditorLayout, StoredPageIsClampedAndWrittenBack)
{
    struct Case { juce::var stored; int page; };
    for (const auto& c : { Case { 7, 3 }, Case { -2, 0 }, Case { juce::var(), 1 }, Case { 2, 2 } })
    {
        SCOPED_TRACE (c.stored.toString());
        auto p = makeUiProcessor();
        auto& state = p->parameters.state;
        if (c.stored.isVoid())
            state.removeProperty ("uiLastTab", nullptr);
        else
            state.setProperty ("uiLastTab", c.stored, nullptr);

        Editor editor (*p);
        EXPECT_EQ (editor.getCurrentTab(), c.page);
        EXPECT_EQ ((int) state.getProperty ("uiLastTab"), c.page);
        const auto children = EP::namedChildren (editor);
        for (int page = 0; page < 4; ++page)
            EXPECT_EQ (children[(size_t) page].second->isVisible(), page == c.page) << page;
    }
}

TEST (EditorLayout, ShortcutSettingIsWrittenOnlyWhenAbsent)
{
    auto p = makeUiProcessor();
    auto& state = p->parameters.state;
    state.removeProperty ("uiShortcutsEnabled", nullptr);
    {
        Editor editor (*p);
        ASSERT_TRUE (state.hasProperty ("uiShortcutsEnabled"));
        EXPECT_TRUE ((bool) state.getProperty ("uiShortcutsEnabled"));
    }
    state.setProperty ("uiShortcutsEnabled", false, nullptr);
    {
        Editor editor (*p);
        EXPECT_FALSE ((bool) state.getProperty ("uiShortcutsEnabled"));
    }
}

TEST (EditorPaint, BackgroundIsCroppedAroundItsCentreToTheEditorsAspect)
{
    struct Case { int sw, sh, w, h; juce::Rectangle<int> area; };
    const Case cases[] = {
        { 1600, 900, 992, 720, { 180, 0, 1240, 900 } },   // wider than the editor
        { 1488, 1080, 992, 720, { 0, 0, 1488, 1080 } },   // same aspect: whole image
        { 1000, 1000, 992, 720, { 0, 137, 1000, 726 } },  // taller than the editor
        { 1488, 1080, 0, 720, {} },                       // no editor area: nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ (Editor::backgroundSourceArea (c.sw, c.sh, c.w, c.h), c.area) << c.sw << "x" << c.sh << " in " << c.w << "x" << c.h;

    auto p = makeUiProcessor();
    Editor editor (*p);
    EXPECT_EQ (EP::backgroundCache (editor).getWidth(), 992);

    // At twice the pixel density the cache follows, so the artwork stays sharp.
    snapshot (editor, 2.0f);
    EXPECT_EQ (EP::backgroundCache (editor).getWidth(), 1984);
    EXPECT_EQ (EP::backgroundCache (editor).getHeight(), 1440);

    editor.setSize (0, 720);
    EXPECT_FALSE (EP::backgroundCache (editor).isValid());
}

TEST (EditorPaint, LevelBarsRiseFromTheBottom)
{
    EXPECT_EQ (Editor::levelBarFill (88, 0.5f), 44);
    EXPECT_EQ (Editor::levelBarFill (88, 1.7f), 88);
    EXPECT_EQ (Editor::levelBarFill (88, -1.0f), 0);

    auto p = makeUiProcessor();
    Editor editor (*p);
    for (const auto& [level, whiteRows] : { std::pair { 0.5f, 44 }, std::pair { 1.7f, 88 }, std::pair { -1.0f, 0 } })
    {
        p->inputMeter.store (level);
        const auto image = snapshot (editor);
        // Rows of the input bar's middle column that are white, counted away from the rounded ends.
        int white = 0;
        for (int y = 40; y < 128; ++y)
            white += brightness (image, 52, y) > 0.9f ? 1 : 0;
        EXPECT_NEAR (white, whiteRows, 1) << level;
        if (whiteRows > 0)
        {
            EXPECT_GT (brightness (image, 52, 126), 0.9f) << "the white part starts at the bottom";
        }
    }
}

// At silence the bar alone hardly shows on the artwork's dark recess, so the empty groove
// gets a rim and a shade under its top; the lit part keeps the pixels of the plain bar (a
// #2D2D2D rounded groove with the white part over it, drawn here on the editor's art).
TEST (EditorPaint, EmptyGrooveShowsAndTheLitPartKeepsThePlainBar)
{
    auto p = makeUiProcessor();
    Editor editor (*p);
    const juce::Rectangle<int> bar (48, 40, 8, 88);

    const auto plainBar = [&] (float scale, float level) {
        const auto& art = EP::backgroundCache (editor);
        juce::Image image (juce::Image::ARGB, art.getWidth(), art.getHeight(), true);
        juce::Graphics g (image);
        g.drawImageAt (art, 0, 0);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.setColour (juce::Colour (0xFF2D2D2D));
        g.fillRoundedRectangle (bar.toFloat(), 3.0f);
        const int lit = Editor::levelBarFill (bar.getHeight(), level);
        g.setColour (juce::Colours::white);
        if (lit > 0)
            g.fillRoundedRectangle (bar.withTop (bar.getBottom() - lit).toFloat(), 3.0f);
        return Snapshot { image, scale };
    };

    for (const float scale : { 1.0f, 2.0f })
        for (const float level : { 0.0f, 0.3f, 0.5f, 1.0f })
        {
            SCOPED_TRACE ("scale " + juce::String (scale) + ", level " + juce::String (level));
            p->inputMeter.store (level);
            const auto drawn = snapshot (editor, scale);   // also brings the art cache to this scale
            const auto plain = plainBar (scale, level);
            const int lit = Editor::levelBarFill (bar.getHeight(), level);
            const auto litArea = bar.withTop (bar.getBottom() - lit);
            const auto emptyArea = bar.withBottom (litArea.getY());

            EXPECT_EQ (maxRegionDifference (drawn, plain, litArea), 0) << "lit part";
            for (const auto beside : { juce::Rectangle<int> (40, 34, 8, 100), juce::Rectangle<int> (56, 34, 12, 100),
                                       juce::Rectangle<int> (48, 34, 8, 6), juce::Rectangle<int> (48, 128, 8, 6) })
                EXPECT_EQ (maxRegionDifference (drawn, plain, beside), 0) << "beside the groove " << beside.toString();
            if (emptyArea.getHeight() < 24)
                continue;

            // The rim lifts the groove's edge off the recess around it, the shade darkens its top,
            // and its middle keeps the plain groove colour.
            const auto rimContrast = [&] (const Snapshot& s) {
                const juce::Rectangle<int> rows (0, emptyArea.getY() + 12, 1, emptyArea.getHeight() - 16);
                return meanBrightness (s, rows.withX (bar.getX())) - meanBrightness (s, rows.withX (bar.getX() - 2));
            };
            EXPECT_GT (rimContrast (drawn), rimContrast (plain) + 8.0f);
            const juce::Rectangle<int> top (bar.getX() + 2, bar.getY() + 1, 4, 3);
            EXPECT_LT (meanBrightness (drawn, top), meanBrightness (plain, top) - 5.0f);
            const juce::Rectangle<int> middle (bar.getX() + 2, emptyArea.getY() + 14, 4, emptyArea.getHeight() - 16);
            EXPECT_LE (maxRegionDifference (drawn, plain, middle), 1);
        }
}

TEST (EditorPaint, SelectedTabDotSitsAboveItsTab)
{
    auto p = makeUiProcessor();
    Editor editor (*p);
    editor.selectTab (1);
    const auto ampsSelected = snapshot (editor);
    editor.selectTab (0);
    const auto pedalsSelected = snapshot (editor);

    // The pedals dot is the 8 x 8 circle at (356, 24); the amps dot moved away from (444, 24).
    EXPECT_GT (brightness (pedalsSelected, 360, 28), 0.95f);
    EXPECT_FALSE (sameRegion (ampsSelected, pedalsSelected, { 356, 24, 8, 8 }));
    EXPECT_FALSE (sameRegion (ampsSelected, pedalsSelected, { 444, 24, 8, 8 }));
    EXPECT_TRUE (sameRegion (ampsSelected, pedalsSelected, { 356, 34, 8, 4 })) << "nothing below the dot changes";
}

// Whatever lies over the top bar covers all of it: the selected tab's dot, the TUNER icon and
// the preset bar's click flash are drawn with the bar, never over the editor's children.
TEST (EditorPaint, OverlaysCoverEverythingOfTheTopBar)
{
    auto p = makeUiProcessor();
    Editor editor (*p);
    editor.selectTab (1);
    auto* bar = editor.getPresetController()->getBar();
    editor.mouseDown (mouseEvent (*bar, inside()));   // a flash under way
    const auto open = snapshot (editor);

    // A dialog's dark layer darkens the dot, the icon and the flash as it darkens the rest.
    kelDSP::presets::showOk (editor, "Title", "Message", [] {});
    const auto dimmed = snapshot (editor);
    const juce::Rectangle<int> dot (444, 24, 8, 8), icon (744, 96, 24, 24), flashed (300, 92, 100, 32);
    for (const auto& area : { dot, icon, flashed })
    {
        SCOPED_TRACE (area.toString());
        EXPECT_LT (meanBrightness (dimmed, area), 0.6f * meanBrightness (open, area));
    }
    kelDSP::presets::closeOpenDialogs (editor);

    // The impulse-response browser over the top bar: where it covers the TUNER button, it is
    // all that shows there, exactly as it draws itself.
    editor.selectTab (2);
    EP::cabView (editor).getCabSelector (1).openIrChooser();
    auto* chooser = findDescendant<juce::FileChooserDialogBox> (editor);
    ASSERT_NE (chooser, nullptr);
    ASSERT_EQ (chooser->getParentComponent(), &editor);
    const auto covered = chooser->getBounds().getIntersection (EP::tunerButton (editor).getBounds());
    ASSERT_FALSE (covered.isEmpty()) << "the browser lies over the TUNER button";
    const auto withChooser = snapshot (editor);
    const auto own = snapshot (*chooser);
    const auto local = covered - chooser->getPosition();
    int compared = 0;
    for (int y = 0; y < covered.getHeight(); ++y)
        for (int x = 0; x < covered.getWidth(); ++x)
        {
            const auto mine = own.pixelAt (local.getTopLeft() + juce::Point<int> (x, y));
            if (mine.getAlpha() < 255)
                continue;   // its edge, where the editor shows through as it should
            ++compared;
            ASSERT_EQ (withChooser.pixelAt (covered.getTopLeft() + juce::Point<int> (x, y)), mine)
                << "at " << x << ", " << y << " inside the covered part";
        }
    EXPECT_GT (compared, covered.getWidth() * covered.getHeight() / 2);
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pumpMessages (30);
}

TEST (EditorPaint, PresetBarFlashesOnlyForClicksOnTheBarItself)
{
    auto p = makeUiProcessor();
    Editor editor (*p);
    EXPECT_EQ (EP::flashStart (editor), 0u);

    auto* bar = editor.getPresetController()->getBar();
    ASSERT_NE (bar, nullptr);
    EXPECT_EQ (bar->getParentComponent(), &editor);
    EXPECT_EQ (bar->getBounds(), juce::Rectangle<int> (272, 88, 448, 40));

    editor.mouseDown (mouseEvent (bar->getNextButton(), inside()));
    EXPECT_EQ (EP::flashStart (editor), 0u) << "a click on one of the bar's buttons";
    editor.mouseDown (mouseEvent (editor, inside()));
    EXPECT_EQ (EP::flashStart (editor), 0u) << "a click elsewhere in the editor";

    const auto before = snapshot (editor);
    editor.mouseDown (mouseEvent (*bar, inside()));
    EXPECT_NE (EP::flashStart (editor), 0u);
    EXPECT_FALSE (sameRegion (before, snapshot (editor), { 272, 88, 448, 40 }));
}

//==============================================================================
TEST (EditorTimer, IdleMetersDecayThroughTheEditorsTicks)
{
    auto p = makeUiProcessor();
    Editor editor (*p);
    Probe::inputPeak (*p).store (1.0f);
    Probe::outputPeak (*p).store (1.0f);
    p->inputMeter.store (1.0f);
    p->outputMeter.store (1.0f);

    EP::tick (editor);
    EXPECT_EQ (p->inputMeter.load(), 1.0f) << "the first idle tick leaves the meters";
    EP::tick (editor);
    EXPECT_NEAR (Probe::inputPeak (*p).load(), 0.8751733f, 1.0e-6f);
    EXPECT_NEAR (p->inputMeter.load(), 0.9807f, 1.0e-4f);
    EXPECT_NEAR (p->outputMeter.load(), 0.9807f, 1.0e-4f);
    for (int t = 3; t < 88; ++t)
        EP::tick (editor);
    EXPECT_GT (Probe::outputPeak (*p).load(), 0.0f) << "86 decays leave the peak just above 1e-5";
    EP::tick (editor);
    EXPECT_EQ (p->inputMeter.load(), 0.0f);
    EXPECT_EQ (p->outputMeter.load(), 0.0f);
    EXPECT_EQ (Probe::inputPeak (*p).load(), 0.0f);
}

// What a tick asks to repaint, seen by a parent of the editor: a bar only when the rows it
// fills change, and nothing else at all while nothing moves.
TEST (EditorTimer, ABarAsksToRepaintOnlyItselfAndOnlyWhenItsShownLevelMoves)
{
    // The 8 x 88 bars with a pixel of artwork around each.
    const juce::Rectangle<int> inputBar (47, 39, 10, 90), outputBar (935, 39, 10, 90);
    struct Case
    {
        const char* name;
        float inBefore, outBefore, inAfter, outAfter;
        std::vector<juce::Rectangle<int>> asked;
    };
    const Case cases[] = {
        { "silence stays", 0.0f, 0.0f, 0.0f, 0.0f, {} },
        { "a steady level", 0.5f, 0.25f, 0.5f, 0.25f, {} },
        { "a move within one row", 0.5f, 0.25f, 0.502f, 0.2505f, {} },
        { "the input moves", 0.5f, 0.25f, 0.6f, 0.25f, { inputBar } },
        { "the output falls silent", 0.5f, 0.25f, 0.5f, 0.0f, { outputBar } },
        { "both move", 0.5f, 0.25f, 0.25f, 0.5f, { inputBar, outputBar } },
    };

    auto p = makeUiProcessor();
    Editor editor (*p);
    juce::Component host;
    host.setSize (editor.getWidth(), editor.getHeight());
    host.addAndMakeVisible (editor);
    host.setVisible (true);
    auto& repaints = RepaintCounter::attach (host);

    // Blocks arrive between the ticks, so the meters keep what the "audio" wrote.
    const auto tickWithAudio = [&] {
        p->processedSamples.fetch_add (512);
        EP::tick (editor);
    };
    for (int i = 0; i < 3; ++i)
        tickWithAudio();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        p->inputMeter.store (c.inBefore);
        p->outputMeter.store (c.outBefore);
        snapshot (editor);   // what shows
        repaints.reset();

        p->inputMeter.store (c.inAfter);
        p->outputMeter.store (c.outAfter);
        tickWithAudio();
        std::vector<juce::Rectangle<int>> asked (repaints.getRequests().begin(), repaints.getRequests().end());
        EXPECT_EQ (asked, c.asked);

        snapshot (editor);
        repaints.reset();
        tickWithAudio();
        EXPECT_TRUE (repaints.getRequests().isEmpty()) << "once drawn, the same level asks nothing";
    }
}

// The bars are opaque and paint the artwork behind them themselves: a repaint of a bar alone
// (which then does not reach the editor's own paint) shows what the whole editor shows there.
TEST (EditorPaint, ABarRepaintedAloneShowsWhatTheWholeEditorShows)
{
    auto p = makeUiProcessor();
    Editor editor (*p);
    for (auto* bar : { &EP::inputBar (editor), &EP::outputBar (editor) })
        EXPECT_TRUE (bar->isOpaque());

    for (const float scale : { 1.0f, 2.0f })
        for (const float level : { 0.0f, 0.3f, 1.0f })
        {
            SCOPED_TRACE ("scale " + juce::String (scale) + ", level " + juce::String (level));
            p->inputMeter.store (level);
            p->outputMeter.store (level);
            const auto whole = snapshot (editor, scale);
            for (const auto bar : { EP::inputBar (editor).getBounds(), EP::outputBar (editor).getBounds() })
            {
                const auto alone = paintToImage (editor.getWidth(), editor.getHeight(), scale, [&] (juce::Graphics& g) {
                    g.fillAll (juce::Colours::magenta);
                    g.reduceClipRegion (bar);
                    editor.paintEntireComponent (g, false);
                });
                EXPECT_EQ (maxRegionDifference (whole, alone, bar), 0) << bar.toString();
            }
        }
}

TEST (EditorTimer, HostSwitchingToMonoHidesTheMonoStereoButtonOnTheNextTick)
{
    auto p = makeUiProcessor (2, 2);
    Editor editor (*p);
    EP::tick (editor);
    ASSERT_TRUE (EP::monoStereo (editor).isVisible());

    p->releaseResources();
    KelTavAmpAudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (p->setBusesLayout (mono));
    p->prepareToPlay (48000.0, 512);

    EXPECT_TRUE (EP::monoStereo (editor).isVisible()) << "nothing before the tick";
    EP::tick (editor);
    EXPECT_FALSE (EP::monoStereo (editor).isVisible());
    EXPECT_EQ (EP::monoStereo (editor).getButtonText(), "M");
}

TEST (EditorTimer, AnimationStepIsCappedAndNeverNegative)
{
    auto p = makeUiProcessor();
    TestClock clock (1000);
    tickHoverFades (0.0f);   // the registries' own guard starts from here
    Editor editor (*p);

    juce::Component hovered;
    editor.addAndMakeVisible (hovered);
    setHoverForced (hovered, true);

    // Construction took five seconds: the first tick still moves a fade by 0.1 s at most.
    clock.set (6000);
    EP::tick (editor);
    EXPECT_NEAR (getHoverLevel (hovered, false), 0.1f / 0.15f, 1.0e-4f);

    // A clock that steps back gives no time, not a full step.
    setHoverForced (hovered, false);
    clock.set (5000);
    EP::tick (editor);
    EXPECT_NEAR (getHoverLevel (hovered, false), 0.1f / 0.15f, 1.0e-4f);
    editor.removeChildComponent (&hovered);
}

//==============================================================================
TEST (EditorKeys, ShortcutsFollowTheSettingAndLeaveHostCombinationsAlone)
{
    const auto ctrl = juce::ModifierKeys::ctrlModifier;
    const auto alt = juce::ModifierKeys::altModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;

    struct Case
    {
        int key;
        int mods;
        bool shortcuts;
        bool consumed;
        int page;        // page shown afterwards (1 at start)
        bool channel;    // "channelSwitch" flipped
        bool tuner;      // tuner open afterwards
    };
    const Case cases[] = {
        { 'p', 0, true, true, 0, false, false },
        { 'A', shift, true, true, 1, false, false },
        { 'c', 0, true, true, 2, false, false },
        { 's', 0, true, true, 3, false, false },
        { 'S', shift, true, true, 3, false, false },
        { 'm', 0, true, true, 1, true, false },
        { 's', ctrl, true, false, 1, false, false },     // the host's save
        { 'c', alt, true, false, 1, false, false },
        { 'm', ctrl, true, false, 1, false, false },
        { 'p', 0, false, false, 1, false, false },
        { 'm', 0, false, false, 1, false, false },
        { 't', 0, false, true, 1, false, true },
        { 't', ctrl, true, true, 1, false, true },
        { 'i', 0, false, true, 1, false, false },
        { 'x', 0, true, false, 1, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::charToString ((juce::juce_wchar) c.key) + " mods " + juce::String (c.mods)
                      + (c.shortcuts ? " on" : " off"));
        auto p = makeUiProcessor();
        Editor editor (*p);
        Editor::setShortcutsEnabled (p->parameters.state, c.shortcuts);
        const bool channelBefore = rawParam (*p, "channelSwitch") > 0.5f;

        EXPECT_EQ (editor.keyPressed (juce::KeyPress (c.key, juce::ModifierKeys (c.mods), 0)), c.consumed);
        EXPECT_EQ (editor.getCurrentTab(), c.page);
        EXPECT_EQ (rawParam (*p, "channelSwitch") > 0.5f, channelBefore != c.channel);
        EXPECT_EQ (editor.isTunerOpen(), c.tuner);
    }
}

TEST (EditorKeys, KeysReachTheEditorOnScreenAfterAClickOnAButton)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";

    auto p = makeUiProcessor();
    Editor editor (*p);
    DesktopMouse mouse (editor);
    ASSERT_TRUE (mouse.isOnDesktop());
    editor.toFront (true);
    EXPECT_TRUE (pumpUntil ([&] { return editor.hasKeyboardFocus (true); })) << "the editor takes the focus when it opens";
    pumpMessages (200);   // the window settles on the display

    // A click on a button of a page, which takes the focus, then keys: they still reach the
    // editor's shortcuts. So does a click on the editor's own M/S button.
    juce::TextButton pageButton ("page button");
    EP::ampView (editor).addAndMakeVisible (pageButton);
    pageButton.setBounds (100, 100, 80, 40);
    mouse.click (pageButton.getLocalBounds().getCentre().toFloat(), leftButton(), &pageButton);
    EXPECT_TRUE (pumpUntil ([&] { return pageButton.hasKeyboardFocus (false); }, 1000)) << "the page's button took the focus";

    auto& monoStereo = EP::monoStereo (editor);
    mouse.click (monoStereo.getLocalBounds().getCentre().toFloat(), leftButton(), &monoStereo);
    pumpMessages (50);
    ASSERT_TRUE (monoStereo.getToggleState()) << "the click reached the button";

    auto* peer = editor.getPeer();
    ASSERT_NE (peer, nullptr);
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress ('c')));
    EXPECT_EQ (editor.getCurrentTab(), 2);
    EP::ampView (editor).removeChildComponent (&pageButton);
}

//==============================================================================
// The editor in a window of its own under a window manager, inside a parent component.
class EditorScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display";
        windowManager = std::make_unique<WindowManager>();
        if (! windowManager->isRunning())
            GTEST_SKIP() << "no window manager (openbox)";

        p = makeUiProcessor();
        editor = std::make_unique<Editor> (*p);
        host.setSize (editor->getWidth(), editor->getHeight());
        host.addAndMakeVisible (*editor);
        // Made once the window manager runs: JUCE reads the manager's atoms with the first window.
        windowOwner = std::make_unique<juce::DocumentWindow> ("kelTAV editor", juce::Colours::black,
                                                             juce::DocumentWindow::minimiseButton, false);
        auto& window = *windowOwner;
        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (&host, true);
        window.setTopLeftPosition (60, 60);
        window.addToDesktop();
        window.setVisible (true);
        ASSERT_TRUE (pumpUntil ([&] { return window.isShowing(); }, 5000));
        pumpMessages (300);   // the window manager takes the window
    }

    void TearDown() override
    {
        if (windowOwner != nullptr)
            windowOwner->clearContentComponent();
    }

    juce::DocumentWindow& window() { return *windowOwner; }

    std::unique_ptr<WindowManager> windowManager;
    std::unique_ptr<KelTavAmpAudioProcessor> p;
    std::unique_ptr<Editor> editor;
    juce::Component host;
    std::unique_ptr<juce::DocumentWindow> windowOwner;
};

// While the editor cannot be seen its tick does nothing of its own (here: the idle meters do
// not fall), and it ticks again once it shows.
TEST_F (EditorScreen, TheTickRestsWhileTheEditorCannotBeSeen)
{
    // Full meters with no audio arriving: a running tick lets them fall within a few ticks.
    const auto fill = [&] {
        for (auto* v : { &Probe::inputPeak (*p), &Probe::outputPeak (*p), &p->inputMeter, &p->outputMeter })
            v->store (1.0f);
    };
    const auto falling = [&] { return p->inputMeter.load() < 1.0f; };

    struct Case
    {
        const char* name;
        std::function<void()> hide, show;
    };
    const Case cases[] = {
        { "window minimised", [&] { window().setMinimised (true); }, [&] { window().toFront (true); } },
        { "window hidden", [&] { window().setVisible (false); }, [&] { window().setVisible (true); } },
        { "the editor's parent hidden", [&] { host.setVisible (false); }, [&] { host.setVisible (true); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fill();
        ASSERT_TRUE (pumpUntil (falling, 3000)) << "the tick runs while the editor shows";

        c.hide();
        pumpMessages (1000);   // a minimised window is noticed within half a second
        fill();
        pumpMessages (400);
        EXPECT_FALSE (falling()) << "no tick while it cannot be seen";

        c.show();
        EXPECT_TRUE (pumpUntil (falling, 3000)) << "ticking again once it shows";
        pumpMessages (200);
    }
}

// A click that an X round trip (a hover check's pointer query, say) read along with its
// answer waits in Xlib's queue, and the event loop, which waits on the X socket, does not see
// it until something else arrives there: on a busy machine a click sat for 30 s. The tick
// hands such events on.
TEST_F (EditorScreen, AClickReadByARoundTripIsHandledAtOnce)
{
    struct Clicks : juce::MouseListener
    {
        int downs = 0, ups = 0;
        void mouseDown (const juce::MouseEvent&) override { ++downs; }
        void mouseUp (const juce::MouseEvent&) override { ++ups; }
    } clicks;
    editor->addMouseListener (&clicks, true);

    // A spot of the frame that no control covers.
    ASSERT_TRUE (leaveClickInXlibsQueue (window(), { 3, editor->getHeight() - 3 }));
    EXPECT_TRUE (pumpUntil ([&] { return clicks.ups == 1; }, 1000))
        << "presses " << clicks.downs << ", releases " << clicks.ups << " a second after the click";
    EXPECT_EQ (clicks.downs, 1);
    editor->removeMouseListener (&clicks);
}

//==============================================================================
TEST (EditorTabs, RightClickAndDoubleClickFlipTheBypassInOneGesture)
{
    auto p = makeUiProcessor();
    Editor editor (*p);
    auto* cabBypass = p->parameters.getParameter ("tabBypassCab");
    auto* ampBypass = p->parameters.getParameter ("tabBypassAmp");

    {
        GestureCounter counter (*cabBypass);
        auto& cabs = EP::tab (editor, 2);
        click (cabs, inside(), rightButton());
        EXPECT_EQ (counter.begins(), 1);
        EXPECT_EQ (counter.ends(), 1);
        EXPECT_GT (rawParam (*p, "tabBypassCab"), 0.5f);
        EXPECT_EQ (editor.getCurrentTab(), 1) << "the shown page stays";
        EXPECT_TRUE (cabs.isBypassed()) << "a change on the message thread shows at once";

        click (cabs, inside(), leftButton (juce::ModifierKeys::ctrlModifier));
        EXPECT_EQ (counter.begins(), 2);
        EXPECT_LT (rawParam (*p, "tabBypassCab"), 0.5f);
        EXPECT_FALSE (cabs.isBypassed());
    }
    {
        editor.selectTab (0);
        GestureCounter counter (*ampBypass);
        auto& amps = EP::tab (editor, 1);
        doubleClick (amps, inside());
        EXPECT_EQ (editor.getCurrentTab(), 1);
        EXPECT_EQ (counter.begins(), 1);
        EXPECT_EQ (counter.ends(), 1);
        EXPECT_GT (rawParam (*p, "tabBypassAmp"), 0.5f);
    }
}

TEST (EditorReactions, ChangesFromAnotherThreadReachTheEditorAfterPumping)
{
    auto p = makeUiProcessor();
    Editor editor (*p);
    editor.selectTab (1);
    const auto channel1 = snapshot (EP::ampView (editor));

    onAudioThread ([&] {
        setParam (*p, "tabBypassCab", 1.0f);
        setParam (*p, "channelSwitch", 1.0f);
    });
    EXPECT_FALSE (EP::tab (editor, 2).isBypassed()) << "nothing runs on the audio thread";
    EXPECT_NE (EP::pendingReactions (editor), 0u);

    pumpMessages (100);
    EXPECT_TRUE (EP::tab (editor, 2).isBypassed());
    EXPECT_FALSE (sameRegion (channel1, snapshot (EP::ampView (editor)), EP::ampView (editor).getLocalBounds()))
        << "the amplifier page switched to the second channel";
    EXPECT_EQ (EP::pendingReactions (editor), 0u);
}

TEST (EditorReactions, AutomationOnTheAudioThreadDoesNotAllocate)
{
    auto p = makeUiProcessor();
    Editor editor (*p);
    const char* const ids[] = { "delayRackTime", "channelSwitch", "tabBypassSfx", "cabEqBypass",
                                "monoStereoMode", "vaderPedalType", "ampCh2PowerAmp6L6", "inputGain" };
    std::vector<juce::RangedAudioParameter*> params;
    for (auto* id : ids)
        params.push_back (p->parameters.getParameter (id));

    std::int64_t allocations = -1;
    onAudioThread ([&] {
        AllocationCounter::start();
        for (int step = 0; step < 200; ++step)
            for (auto* param : params)
                param->setValueNotifyingHost ((float) ((step * 37) % 101) / 100.0f);
        AllocationCounter::stop();
        allocations = AllocationCounter::count();
    });
    EXPECT_EQ (allocations, 0);
    pumpMessages (50);
}

// Every parameter automated on the audio thread with the whole editor open (all pages
// built): the bindings only store values; the controls follow once the poll has run.
TEST (EditorReactions, AutomatingEveryParameterPostsNothingAndControlsFollowThePoll)
{
    auto p = makeUiProcessor();
    Editor editor (*p);
    pumpMessages (50);

    juce::Slider* inputKnob = nullptr;
    for (auto& [name, child] : EP::namedChildren (editor))
        if (name == "inputKnob")
            inputKnob = dynamic_cast<juce::Slider*> (child);
    ASSERT_NE (inputKnob, nullptr);
    auto& input = *p->parameters.getParameter ("inputGain");
    const auto before = inputKnob->getValue();
    const auto target = input.getValue() > 0.5f ? 0.1f : 0.9f;

    std::int64_t allocations = -1;
    onAudioThread ([&] {
        AllocationCounter::start();
        for (int step = 0; step < 20; ++step)
            for (auto* param : p->getParameters())
                param->setValueNotifyingHost ((float) ((step * 37 + param->getParameterIndex()) % 101) / 100.0f);
        input.setValueNotifyingHost (target);
        AllocationCounter::stop();
        allocations = AllocationCounter::count();
    });
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (inputKnob->getValue(), before);

    ParameterBinding::applyAllPendingValues();
    EXPECT_NEAR (inputKnob->getValue(), input.convertFrom0to1 (target), 1e-3);
    pumpMessages (50);
}

TEST (EditorReactions, EditorDestroyedWithReactionsPendingLeavesNothingBehind)
{
    auto p = makeUiProcessor();
    for (int round = 0; round < 50; ++round)
    {
        auto editor = std::make_unique<Editor> (*p);
        onAudioThread ([&] {
            setParam (*p, "delayRackTime", (float) (100 + round));
            setParam (*p, "tabBypassPedals", (float) (round % 2));
        });
        ASSERT_NE (EP::pendingReactions (*editor), 0u);
        if (round % 3 == 0)
            editor->toggleTuner();
        editor.reset();
        pumpMessages (5);
    }
    EXPECT_FALSE (p->tunerMute.load());
}

TEST (EditorReactions, MonoStereoButtonFollowsTheLayoutAndSetsTheModeWithoutAGesture)
{
    struct Case { int ins, outs; float mode; bool visible; const char* text; };
    for (const auto& c : { Case { 2, 2, 1.0f, true, "S" }, Case { 2, 2, 0.0f, true, "M" },
                           Case { 1, 2, 1.0f, false, "M" }, Case { 1, 1, 1.0f, false, "M" } })
    {
        SCOPED_TRACE (juce::String (c.ins) + " in, " + juce::String (c.outs) + " out, mode " + juce::String (c.mode));
        auto p = makeUiProcessor (c.ins, c.outs);
        setParam (*p, "monoStereoMode", c.mode);
        Editor editor (*p);
        auto& button = EP::monoStereo (editor);
        EXPECT_EQ (button.isVisible(), c.visible);
        EXPECT_EQ (button.getButtonText(), c.text);
        EXPECT_EQ (button.getToggleState(), juce::String (c.text) == "S");
    }

    auto p = makeUiProcessor (2, 2);
    setParam (*p, "monoStereoMode", 0.0f);
    Editor editor (*p);
    GestureCounter counter (*p, "monoStereoMode");
    EP::monoStereo (editor).triggerClick();
    pumpMessages (50);
    EXPECT_EQ (rawParam (*p, "monoStereoMode"), 1.0f);
    EXPECT_EQ (EP::monoStereo (editor).getButtonText(), "S");
    EXPECT_EQ (counter.begins(), 0);
    EXPECT_EQ (counter.valueChanges(), 1);
}

//==============================================================================
TEST (EditorTuner, OpeningAndClosingRunTheTunerAndRememberMute)
{
    auto p = makeUiProcessor();
    Editor editor (*p);

    editor.toggleTuner();
    ASSERT_NE (EP::tunerView (editor), nullptr);
    EXPECT_TRUE (EP::tunerButton (editor).getToggleState());
    EXPECT_TRUE (p->tunerRunning.load());
    EXPECT_TRUE (p->tunerMute.load()) << "MUTE starts on";
    EXPECT_TRUE (EP::tunerView (editor)->muteToggle.getToggleState());

    // MUTE off in the view, then a click on the catcher closes the tuner.
    EP::tunerView (editor)->muteToggle.setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (p->tunerMute.load());
    // (mouseDown only: the catcher is gone once it has run)
    EP::catcher (editor)->mouseDown (mouseEvent (*EP::catcher (editor), inside(), rightButton()));
    EXPECT_EQ (EP::tunerView (editor), nullptr);
    EXPECT_EQ (EP::catcher (editor), nullptr);
    EXPECT_FALSE (p->tunerRunning.load());
    EXPECT_FALSE (p->tunerMute.load());
    EXPECT_FALSE (EP::tunerButton (editor).getToggleState());

    // Reopened, MUTE is still off and the output is not muted.
    editor.toggleTuner();
    EXPECT_FALSE (EP::tunerView (editor)->muteToggle.getToggleState());
    EXPECT_FALSE (p->tunerMute.load());
    EP::tunerView (editor)->muteToggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (p->tunerMute.load());
    editor.toggleTuner();
    EXPECT_TRUE (EP::tunerMuteOn (editor));
    EXPECT_FALSE (p->tunerMute.load()) << "closing always lifts the mute";
}

TEST (EditorTuner, ClosingTheEditorWithTheTunerOpenStopsItAndLiftsTheMute)
{
    auto p = makeUiProcessor();
    {
        Editor editor (*p);
        editor.toggleTuner();
        ASSERT_TRUE (p->tunerRunning.load());
        ASSERT_TRUE (p->tunerMute.load());
    }
    EXPECT_FALSE (p->tunerRunning.load());
    EXPECT_FALSE (p->tunerMute.load());

    // A processor that never ran: the view opens, nothing starts, the reference reads 440 Hz.
    auto unprepared = makeUnpreparedProcessor();
    Editor editor (*unprepared);
    editor.toggleTuner();
    ASSERT_NE (EP::tunerView (editor), nullptr);
    EXPECT_FALSE (unprepared->tunerRunning.load());
    EXPECT_EQ (EP::tunerView (editor)->getReference(), 440.0f);
}

//==============================================================================
TEST (EditorPresets, LoadedPresetKeepsItsOwnCabinetBlend)
{
    struct Case
    {
        bool bothBefore;   // both cabinets were on at the previous load
        bool cab1, cab2;   // after this load
        float stored;      // the blend this preset stored
        float blend;       // "cabBlend" afterwards
        bool bothAfter;
    };
    const Case cases[] = {
        { true, true, true, 0.3f, 0.3f, true },
        { false, true, true, 0.3f, 0.3f, true },    // not an earlier preset's blend
        { true, true, false, 0.7f, 0.0f, false },
        { true, false, true, 0.7f, 1.0f, false },
        { false, true, false, 0.6f, 0.0f, false },
        { true, false, false, 0.4f, 0.4f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.bothBefore) + " -> " + juce::String ((int) c.cab1) + juce::String ((int) c.cab2)
                      + " stored " + juce::String (c.stored));
        auto p = makeUiProcessor();
        Editor editor (*p);
        auto& page = EP::cabView (editor);
        page.bothCabsOn = c.bothBefore;
        page.rememberedBlend = 0.9f;

        // What a preset load leaves in the parameters.
        setParam (*p, "cab1On", c.cab1 ? 1.0f : 0.0f);
        setParam (*p, "cab2On", c.cab2 ? 1.0f : 0.0f);
        setParam (*p, "cabBlend", c.stored);
        GestureCounter counter (*p, "cabBlend");
        editor.presetApplied();

        EXPECT_NEAR (rawParam (*p, "cabBlend"), c.blend, 1.0e-6f);
        EXPECT_NEAR (page.rememberedBlend, c.stored, 1.0e-6f);
        EXPECT_EQ (page.bothCabsOn, c.bothAfter);
        EXPECT_EQ (counter.begins(), 0) << "the blend moves without a gesture";
    }
}

//==============================================================================
// A page's own reactions to its parameters: at once on the message thread, at the editor's
// next tick when the change came from another thread (the host's audio thread), never for
// parameters it does not follow; a reaction reads the new value from the tree.
namespace
{
    // The smallest page there is: it counts its reactions.
    class CountingPage : public EditorPage
    {
    public:
        CountingPage (juce::AudioProcessorValueTreeState& tree, const std::vector<const char*>& ids)
            : EditorPage (nullptr, 0)
        {
            for (const auto* id : ids)
                reactTo (tree, { id }, [this] { ++reactions; });
        }

        int reactions = 0;
    };

    // A page that reads the tree when it reacts, as the pages do.
    class ReadingPage : public EditorPage
    {
    public:
        explicit ReadingPage (juce::AudioProcessorValueTreeState& tree) : EditorPage (nullptr, 0)
        {
            reactTo (tree, { "channelSwitch" }, [this, &tree] { seen = tree.getRawParameterValue ("channelSwitch")->load(); });
        }

        float seen = -1.0f;
    };
}

TEST (EditorPageReactions, RunAtOnceOnTheMessageThreadAndAtTheTickFromAnotherThread)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> followed;
        const char* changed;
        bool fromAudioThread;
        int atOnce, afterPoll;
    };
    const Case cases[] = {
        { "followed, message thread", { "eq60", "eq125" }, "eq125", false, 1, 1 },
        { "followed, audio thread", { "eq60", "eq125" }, "eq60", true, 0, 1 },
        { "not followed", { "eq60" }, "eq250", false, 0, 0 },
        { "not followed, audio thread", { "eq60" }, "eq250", true, 0, 0 },
        { "a missing id is left out", { "noSuchParameter", "eq60" }, "eq60", true, 0, 1 },
    };
    auto p = makeUiProcessor();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CountingPage page (p->parameters, c.followed);
        auto& parameter = *p->parameters.getParameter (c.changed);
        const float value = parameter.getValue() > 0.5f ? 0.25f : 0.75f;
        if (c.fromAudioThread)
            onAudioThread ([&] { parameter.setValueNotifyingHost (value); });
        else
            parameter.setValueNotifyingHost (value);
        EXPECT_EQ (page.reactions, c.atOnce);
        page.runPendingReactions();
        EXPECT_EQ (page.reactions, c.afterPoll);
        page.runPendingReactions();
        EXPECT_EQ (page.reactions, c.afterPoll) << "a reaction runs once per change";
    }
}

TEST (EditorPageReactions, SeeTheNewValueInTheTree)
{
    auto p = makeUiProcessor();
    for (const bool fromAudioThread : { false, true })
    {
        SCOPED_TRACE (fromAudioThread ? "audio thread" : "message thread");
        ReadingPage page (p->parameters);
        auto& channel = *p->parameters.getParameter ("channelSwitch");
        const float target = channel.getValue() > 0.5f ? 0.0f : 1.0f;
        if (fromAudioThread)
            onAudioThread ([&] { channel.setValueNotifyingHost (target); });
        else
            channel.setValueNotifyingHost (target);
        page.runPendingReactions();
        EXPECT_EQ (page.seen, target);
    }
}

//==============================================================================
// A page added as the architecture page says, one EditorPage class and one row of the page
// table, gets a tab whose bypass mark follows the row's bypass parameter however it moves:
// a click on the tab, the host's automation on its audio thread, a preset load.
namespace
{
    class AddedPage : public EditorPage
    {
    public:
        AddedPage() : EditorPage (nullptr, 0) {}
    };

    Editor::PageRow addedPageRow()
    {
        using namespace BinaryData;
        return { "added", { 672, 40, 64, 32 }, MIR_ICON_SFX_OFF_png, MIR_ICON_SFX_OFF_pngSize, MIR_ICON_SFX_ON_png, MIR_ICON_SFX_ON_pngSize,
                 "safeMode", 'X',
                 [] (KelTavAmpAudioProcessor&, juce::LookAndFeel*) -> std::unique_ptr<EditorPage> { return std::make_unique<AddedPage>(); } };
    }
}

TEST (EditorPageTable, AnAddedRowsTabMarkFollowsItsBypassParameter)
{
    auto p = makeUiProcessor();
    auto rows = Editor::pageTable();
    rows.push_back (addedPageRow());
    Editor editor (*p, rows);
    pumpMessages (30);
    editor.timerCallback();   // the factory presets exist: the list is read again

    ASSERT_EQ (editor.getNumPages(), 5);
    auto& tab = EP::tab (editor, 4);
    auto& page = editor.getPage (4);
    EXPECT_NE (dynamic_cast<AddedPage*> (&page), nullptr);
    EXPECT_EQ (tab.getBounds(), rows.back().tabArea);
    EXPECT_EQ (page.getBounds(), juce::Rectangle<int> (0, 144, 992, 576));
    click (tab, inside());
    EXPECT_EQ (editor.getCurrentTab(), 4);
    EXPECT_TRUE (page.isVisible());

    // The two marks as the tab draws them.
    tab.setBypassed (true);
    const auto bypassedMark = snapshot (tab);
    tab.setBypassed (false);
    const auto runningMark = snapshot (tab);
    ASSERT_GT (maxRegionDifference (bypassedMark, runningMark, tab.getLocalBounds()), 0);

    // A preset that holds the parameter on, saved while it is on.
    auto& bypass = *p->parameters.getParameter ("safeMode");
    auto* presets = editor.getPresetController();
    ASSERT_NE (presets, nullptr);
    bypass.setValueNotifyingHost (1.0f);
    ASSERT_TRUE (editor.getPresetProvider()->savePreset ("User/Added Page Bypassed", true));
    bypass.setValueNotifyingHost (0.0f);
    ASSERT_FALSE (tab.isBypassed());

    const auto fromTheHost = [&] (float value) {
        onAudioThread ([&] { bypass.setValueNotifyingHost (value); });
        EXPECT_EQ (tab.isBypassed(), value < 0.5f) << "nothing runs on the audio thread";
        EP::tick (editor);
    };
    struct Case
    {
        const char* name;
        std::function<void()> change;
        bool bypassed;
    };
    const Case cases[] = {
        { "right click on the tab", [&] { click (tab, inside(), rightButton()); }, true },
        { "double click on the tab", [&] { doubleClick (tab, inside()); }, false },
        { "the host on its audio thread", [&] { fromTheHost (1.0f); }, true },
        { "the host again", [&] { fromTheHost (0.0f); }, false },
        { "a preset load", [&] { ASSERT_TRUE (presets->loadPickedPreset ("User/Added Page Bypassed")); }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.change();
        EXPECT_EQ (bypass.getValue() > 0.5f, c.bypassed);
        EXPECT_EQ (tab.isBypassed(), c.bypassed);
        EXPECT_TRUE (sameRegion (snapshot (tab), c.bypassed ? bypassedMark : runningMark, tab.getLocalBounds()));
    }
}
