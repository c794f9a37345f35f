// keltav-gallery: draws the shared interface pieces on one sheet, for a person to look at:
// the four typefaces, cards, ring knobs at 0, 0.5 and 1 (enabled, disabled, hovered), the
// buttons of each look-and-feel in each state, page tabs, a value popup and a knob overlay.
//
//   keltav-gallery [output folder]      (default: the current folder)
//
// Writes "gallery@1x.png" and "gallery@2x.png" (scale 1 and 2). Needs a display: run it
// under xvfb-run where there is none.

#include "ui/AnimationRegistries.h"
#include "ui/CardPainter.h"
#include "ui/EditorLookAndFeels.h"
#include "ui/InteractiveSlider.h"
#include "ui/TabButton.h"
#include "ui/Typefaces.h"
#include "ui/ValuePopups.h"
#include "processor/EmbeddedResources.h"

#include <cstdio>
#include <memory>
#include <vector>

using namespace keltav;

namespace
{
    // Sheet size in pixels at scale 1; the scale-2 snapshot in main doubles it to 2000 x 1520.
    constexpr int sheetWidth = 1000;
    constexpr int sheetHeight = 760;
    constexpr float pi = juce::MathConstants<float>::pi;

    // Looks up an embedded resource by name and decodes it. When no resource is found (null data),
    // it returns an invalid image instead of failing, so the tabs still get built.
    juce::Image embeddedImage (const char* name)
    {
        int size = 0;
        const auto* data = keltav::resources::getNamedResource (name, size);
        return data != nullptr ? juce::ImageCache::getFromMemory (data, size) : juce::Image();
    }

    class Gallery : public juce::Component
    {
    public:
        // Every child is placed at fixed sheet coordinates. The rows line up under the captions
        // drawn in paint: knobs from y 68, selector buttons at 408, RANDO at 494, toggles at 570
        // and tabs at 660.
        Gallery()
        {
            setSize (sheetWidth, sheetHeight);
            addKnobs();
            addButtons();
            addTabs();
            addPopups();
        }

        // Popups and overlays are destroyed first. The sliders and labels they were built on live
        // in owned, which is destroyed only after this body, so those still exist at that point.
        // Look-and-feels are then detached from every child before any component goes away.
        ~Gallery() override
        {
            popups.clear();
            overlays.clear();
            for (auto* c : getChildren())
                c->setLookAndFeel (nullptr);
        }

        // Draws only the static parts: the gradient, the title, the typeface and card panels, and
        // the captions. The child components paint themselves on top.
        void paint (juce::Graphics& g) override
        {
            // Vertical gradient, from the lighter colour at the top to the darker one at the
            // bottom edge.
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF202124), 0.0f, 0.0f,
                                                     juce::Colour (0xFF111113), 0.0f, (float) getHeight(), false));
            g.fillAll();

            g.setColour (juce::Colours::white);
            g.setFont (boldFont (22.0f));
            g.drawText ("kelTAV interface gallery", 24, 12, 600, 30, juce::Justification::centredLeft);

            paintTypefaces (g, { 24, 60, 460, 170 });
            paintCards (g, { 24, 262, 460, 210 });

            caption (g, "Value popup (resting, dragging) and knob overlay", { 24, 500, 460, 20 });
            caption (g, "Ring knobs: 0, 0.5, 1 and hovered; disabled below; 48 px", { 512, 44, 470, 20 });
            caption (g, "Selector buttons: rest, hover, down, on, on unmarked, disabled, square left", { 512, 384, 480, 20 });
            caption (g, "RANDO: rest, hover, down, disabled", { 512, 470, 470, 20 });
            caption (g, "Advanced toggles: off, off hovered, off white, on", { 512, 546, 470, 20 });
            caption (g, "Page tabs: on, bypassed, hovered (the editor marks the selected page)", { 512, 622, 470, 20 });
        }

    private:
        // Draws one line of grey light text. The final true shortens text that does not fit with
        // an ellipsis instead of wrapping it.
        static void caption (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area)
        {
            g.setColour (juce::Colour (0xFF9A9A9E));
            g.setFont (lightFont (14.0f));
            g.drawText (text, area, juce::Justification::centredLeft, true);
        }

        // Consumes area from the top: 20 px for the caption, then 36 px per typeface row, then 24
        // px for the sample line.
        void paintTypefaces (juce::Graphics& g, juce::Rectangle<int> area)
        {
            caption (g, "Typefaces", area.removeFromTop (20));

            struct Line { juce::Font font; const char* name; };
            const Line lines[] = {
                { mediumFont (22.0f),   "Montserrat Medium" },
                { lightFont (22.0f),    "Montserrat Light" },
                { boldFont (22.0f),     "Montserrat Bold" },
                { makeJostFont (22.0f), "Jost" },
            };

            for (const auto& line : lines)
            {
                auto row = area.removeFromTop (36);
                g.setColour (juce::Colours::white);
                g.setFont (line.font);
                // Each face gets the same sample string after its name, so glyphs and digits can
                // be compared row by row.
                g.drawText (juce::String (line.name) + "  INPUT 0123 -12.5 dB", row, juce::Justification::centredLeft, true);
            }

            g.setColour (juce::Colour (0xFFF2F0E9));
            g.setFont (mediumFont (15.0f));
            g.drawText ("Factory/Default  Clean Thick Chorus  ~!@#%&*()[]", area.removeFromTop (24),
                        juce::Justification::centredLeft, true);
        }

        // The caption takes the top 20 px. The stripe then takes the left 250 px, spanning x 24 to
        // 274.
        void paintCards (juce::Graphics& g, juce::Rectangle<int> area)
        {
            caption (g, "Cards (default style) on a grey stripe and on the dark sheet", area.removeFromTop (20));

            // A lighter stripe shows what the translucent cards let through.
            const auto stripe = area.removeFromLeft (250).toFloat();
            g.setColour (juce::Colour (0xFF6A6D72));
            g.fillRect (stripe);
            g.setColour (juce::Colour (0xFFD368AC));
            // A 40 px pink band at the stripe's left edge gives a coloured backdrop as well as the
            // grey one.
            g.fillRect (stripe.withWidth (40.0f));

            const auto style = defaultCardStyle();
            // These rectangles are in sheet coordinates, not relative to area. The first card (x
            // 24 to 234) lies on the stripe, while the other two start at x 290, on the dark
            // sheet.
            const juce::Rectangle<float> cards[] = { { 24.0f, 300.0f, 210.0f, 150.0f },
                                                     { 290.0f, 300.0f, 180.0f, 60.0f },
                                                     { 290.0f, 380.0f, 180.0f, 70.0f } };
            for (const auto& card : cards)
            {
                drawCard (g, card, style);
                g.setColour (juce::Colours::white);
                g.setFont (mediumFont (18.0f));
                g.drawText ("CARD", card, juce::Justification::centred);
            }
        }

        // Adds the component as a visible child and keeps it in owned, so it lives as long as the
        // Gallery. A null look-and-feel leaves the default one. The returned reference was taken
        // before the move and stays valid because the object itself stays on the heap.
        template <typename T>
        T& own (std::unique_ptr<T> c, juce::LookAndFeel* lnf, juce::Rectangle<int> bounds)
        {
            auto& ref = *c;
            if (lnf != nullptr)
                ref.setLookAndFeel (lnf);
            ref.setBounds (bounds);
            addAndMakeVisible (ref);
            owned.push_back (std::move (c));
            return ref;
        }

        InteractiveSlider& knob (juce::Rectangle<int> bounds, double value, bool enabled)
        {
            auto& k = own (std::make_unique<InteractiveSlider>(), &knobLnf, bounds);
            k.setSliderStyle (juce::Slider::RotaryVerticalDrag);
            k.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
            // Sweeps 1.5 pi, that is 270 degrees, from 1.25 pi to 2.75 pi. Value 0.5 therefore
            // lands at 2 pi, straight up.
            k.setRotaryParameters (1.25f * pi, 2.75f * pi, true);
            k.setRange (0.0, 1.0);
            // dontSendNotification sets the value without calling any listeners.
            k.setValue (value, juce::dontSendNotification);
            k.setEnabled (enabled);
            return k;
        }

        // Large knobs sit at 96 px pitch, enabled at y 68 and disabled at y 180. Small 48 px knobs
        // sit at 64 px pitch, enabled from x 512 and disabled from x 720. For i = 2 this gives x
        // 704, 640 and 848.
        void addKnobs()
        {
            const double values[] = { 0.0, 0.5, 1.0 };
            for (int i = 0; i < 3; ++i)
            {
                knob ({ 512 + i * 96, 68, 88, 88 }, values[i], true);
                knob ({ 512 + i * 96, 180, 88, 88 }, values[i], false);
                knob ({ 512 + i * 64, 292, 48, 48 }, values[i], true);
                knob ({ 720 + i * 64, 292, 48, 48 }, values[i], false);
            }

            // The fourth large knob, at x 800, is forced into its hovered look, since no mouse is
            // over anything in a snapshot.
            auto& hovered = knob ({ 800, 68, 88, 88 }, 0.5, true);
            setHoverForced (hovered, true);
        }

        juce::TextButton& button (juce::LookAndFeel& lnf, juce::Rectangle<int> bounds, const juce::String& text)
        {
            auto& b = own (std::make_unique<juce::TextButton> (text), &lnf, bounds);
            return b;
        }

        void addButtons()
        {
            auto& selector = getPresetSelectorButtonLookAndFeel();
            // Each entry matches the switch case of the same index and the order in the caption
            // above the row.
            const char* texts[] = { "M/S", "M/S", "M/S", "ST", "ST", "M/S", "TUNER" };
            for (int i = 0; i < 7; ++i)
            {
                // Buttons sit at 56 px pitch and are 48 px wide, except TUNER (i = 6), which is 96
                // px wide and spans x 848 to 944.
                auto& b = button (selector, { 512 + i * 56, 408, i == 6 ? 96 : 48, 48 }, texts[i]);
                switch (i)
                {
                    case 1: b.setState (juce::Button::buttonOver); break;
                    case 2: b.setState (juce::Button::buttonDown); break;
                    case 3: b.setToggleState (true, juce::dontSendNotification); break;
                    case 4: b.setToggleState (true, juce::dontSendNotification);
                            // Case 4 is toggled on but carries the "suppressToggleOverlay"
                            // property, which the caption calls "on unmarked".
                            b.getProperties().set ("suppressToggleOverlay", true); break;
                    case 5: b.setEnabled (false); break;
                    // Case 6 has its top-left and bottom-left rounding turned off, shown as
                    // "square left" in the caption.
                    case 6: b.getProperties().set ("roundTL", false);
                            b.getProperties().set ("roundBL", false); break;
                    default: break;
                }
            }

            auto& rando = getRandoButtonLookAndFeel();
            for (int i = 0; i < 4; ++i)
            {
                auto& b = button (rando, { 512 + i * 118, 494, 110, 40 }, "RANDO");
                if (i == 1) b.setState (juce::Button::buttonOver);
                if (i == 2) b.setState (juce::Button::buttonDown);
                // The disabled button is also put in the over state. The sheet then shows how a
                // disabled button paints while a mouse would be over it.
                if (i == 3) { b.setEnabled (false); b.setState (juce::Button::buttonOver); }
            }

            auto& advanced = getAdvancedAmpToggleButtonLookAndFeel();
            const char* words[] = { "BRIGHT", "DJENT", "SAG", "6L6" };
            for (int i = 0; i < 4; ++i)
            {
                auto& b = button (advanced, { 512 + i * 118, 570, 110, 36 }, words[i]);
                // The button is registered for a hover fade before being forced hovered. settle
                // then runs that fade forward, so the snapshot shows where the fade ends.
                if (i == 1) { registerHoverFade (b, false); setHoverForced (b, true); }
                if (i == 2) b.getProperties().set ("forceWhiteOffText", true);
                if (i == 3) b.setToggleState (true, juce::dontSendNotification);
            }
        }

        void addTabs()
        {
            // If a resource is missing, these are invalid images and the tabs are built with them
            // anyway.
            const auto off = embeddedImage ("MIR_ICON_AMP_OFF_png");
            const auto on = embeddedImage ("MIR_ICON_AMP_ON_png");
            for (int i = 0; i < 3; ++i)
            {
                auto& tab = own (std::make_unique<TabButton> ("amps"), nullptr, { 512 + i * 96, 660, 64, 32 });
                tab.setImages (off, on);
                // Tab 0 shows plain on, tab 1 is bypassed and tab 2 is forced hovered.
                tab.setBypassed (i == 1);
                if (i == 2)
                    setHoverForced (tab, true);
            }
        }

        void addPopups()
        {
            // Resting: the knob's name under the knob, as in the top bar.
            auto& resting = knob ({ 40, 530, 88, 88 }, 0.3, true);
            auto& restLabel = own (std::make_unique<juce::Label>(), nullptr, { 40, 606, 88, 24 });
            restLabel.setJustificationType (juce::Justification::centred);
            // The value text comes from a lambda that returns a fixed string, so the drawn value
            // does not depend on the knob's position.
            popups.push_back (std::make_unique<SliderValuePopup> (resting, restLabel, [] { return juce::String ("-3.5 dB"); },
                                                                   true, "INPUT", 1.5, 0.15));

            // Dragging: the value replaces the name.
            auto& dragged = knob ({ 150, 530, 88, 88 }, 0.65, true);
            auto& dragLabel = own (std::make_unique<juce::Label>(), nullptr, { 150, 606, 88, 24 });
            dragLabel.setJustificationType (juce::Justification::centred);
            popups.push_back (std::make_unique<SliderValuePopup> (dragged, dragLabel, [] { return juce::String ("+4.2 dB"); },
                                                                   true, "GATE", 1.5, 0.15));
            // Calling onDragStart directly puts this popup in its dragging state without any real
            // mouse input.
            dragged.onDragStart();
            setHoverForced (dragged, true);

            // A rack-sized knob with its value disc shown.
            auto& rack = knob ({ 290, 540, 64, 64 }, 0.4, true);
            // The overlay is not in owned; overlays holds it. Its bounds equal the rack knob's,
            // and it is added after the knob, so it sits on top of it.
            auto overlay = std::make_unique<rackKnobValueOverlay> (rack, [] { return juce::String ("250ms"); }, 1500, 50, 150);
            overlay->font = mediumFont (15.0f);
            overlay->setBounds (rack.getBounds());
            addAndMakeVisible (*overlay);
            // A synthetic left-button press at (32, 32), the centre of the 64 px knob, with rack
            // as both event and originating component. It is fed straight to the overlay's knob
            // listener so that the value disc opens.
            overlay->getKnobListener().mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 32.0f, 32.0f },
                                                                    juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                                                    &rack, &rack, juce::Time(), { 32.0f, 32.0f }, juce::Time(), 1, false));
            // Moved only after the last use of overlay through this pointer.
            overlays.push_back (std::move (overlay));

            // And one at rest beside it, for comparison.
            knob ({ 380, 540, 64, 64 }, 0.4, true);
        }

        // Members are destroyed in reverse order, so knobLnf outlives every knob in owned that
        // points to it.
        MasterKnobLookAndFeel knobLnf;   // declared before the components that use it
        std::vector<std::unique_ptr<juce::Component>> owned;
        std::vector<std::unique_ptr<SliderValuePopup>> popups;
        std::vector<std::unique_ptr<rackKnobValueOverlay>> overlays;

    public:
        // Brings every fade to its end, as a running editor's timer would, on the sheet's own
        // clock (installed before the sheet is built, so every fade starts on it).
        void settle (juce::uint32& now)
        {
            // 30 steps of 17 ms simulate 510 ms; a fade longer than that would still be unfinished
            // in the snapshot.
            for (int i = 0; i < 30; ++i)
            {
                // now is the same variable that the clock lambda in main returns, so stepping it
                // here advances the animation clock.
                now += 17;
                tickHoverFades (0.017f);
                // Overlays and popups are given the absolute time, cast to int32, instead of a
                // step.
                for (auto& o : overlays)
                    o->tick ((juce::int32) now);
                for (auto& p : popups)
                    p->tick ((juce::int32) now);
            }
        }
    };

    // The old file is deleted first so the stream writes a fresh file instead of adding to
    // existing bytes. Returns false if the stream cannot open or PNG encoding fails.
    bool writePng (const juce::Image& image, const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
    }
}

int main (int argc, char** argv)
{
    // A relative argument is resolved against the working directory.
    const juce::File folder = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                       : juce::File::getCurrentWorkingDirectory();
    // createDirectory also succeeds when the folder already exists, so rerunning into the same
    // folder works.
    if (! folder.createDirectory())
    {
        std::fprintf (stderr, "keltav-gallery: cannot create %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    // Set to 1 if either write fails; the other scale is still attempted.
    int result = 0;
    {
        // The initialiser lives inside this block, so JUCE is shut down before the clock is
        // cleared below.
        juce::ScopedJuceInitialiser_GUI juceInit;
        juce::uint32 now = 1000;
        // The clock is installed before the Gallery is built, so every fade starts timing from
        // 1000 on this clock.
        keltav::animation::setClock ([&now] { return now; });

        Gallery gallery;
        // Settling must happen before the snapshots, or they would catch fades mid-way.
        gallery.settle (now);

        for (const int scale : { 1, 2 })
        {
            // The snapshot is clipped to the sheet and rendered at the given scale, so scale 2
            // yields 2000 x 1520 pixels.
            const auto image = gallery.createComponentSnapshot (gallery.getLocalBounds(), true, (float) scale);
            const auto file = folder.getChildFile ("gallery@" + juce::String (scale) + "x.png");
            if (writePng (image, file))
            {
                std::printf ("%s (%d x %d)\n", file.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight());
            }
            else
            {
                std::fprintf (stderr, "keltav-gallery: cannot write %s\n", file.getFullPathName().toRawUTF8());
                result = 1;
            }
        }
    }
    // Clears the clock, whose lambda referred to now, a variable of the block that has just
    // closed.
    keltav::animation::setClock ({});
    return result;
}
