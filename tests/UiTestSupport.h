#pragma once

// Support for interface tests: a real prepared processor, a counter of parameter gestures,
// a message pump, component snapshots at scale 1 and 2 with probes that compare one
// rectangle between two states, synthetic mouse events and a replaceable animation clock.
//
// Probes compare the same region in two renderings instead of fixed colours, so a test
// holds for placeholder and final artwork alike.

#include "ProcessorTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <memory>

namespace keltav::uitest
{
    //==============================================================================
    // The first component of a type below root, depth first.
    template <typename Type>
    Type* findDescendant (juce::Component& root)
    {
        for (auto* child : root.getChildren())
        {
            if (auto* found = dynamic_cast<Type*> (child))
                return found;
            if (auto* found = findDescendant<Type> (*child))
                return found;
        }
        return nullptr;
    }

    //==============================================================================
    // A processor as a host leaves it: stereo, prepared at 48 kHz / 512, its first timer
    // tick done (factory presets written, the default preset loaded).
    std::unique_ptr<KelTavAmpAudioProcessor> makeUiProcessor (int inputs = 2, int outputs = 2);

    class UiProcessorTest : public ::testing::Test
    {
    protected:
        void SetUp() override;
        void TearDown() override;

        KelTavAmpAudioProcessor& processor() { return *proc; }
        juce::AudioProcessorValueTreeState& parameters() { return proc->parameters; }
        juce::RangedAudioParameter& parameter (const juce::String& id);

        std::unique_ptr<KelTavAmpAudioProcessor> proc;
    };

    //==============================================================================
    // Counts change gestures and value changes of one parameter (a host's view of it).
    class GestureCounter : private juce::AudioProcessorParameter::Listener
    {
    public:
        explicit GestureCounter (juce::AudioProcessorParameter& parameter);
        GestureCounter (KelTavAmpAudioProcessor& processor, const juce::String& parameterId);
        ~GestureCounter() override;

        int begins() const noexcept       { return numBegins.load(); }
        int ends() const noexcept         { return numEnds.load(); }
        int valueChanges() const noexcept { return numValues.load(); }
        float lastValue() const noexcept  { return last.load(); }   // normalised
        bool balanced() const noexcept    { return begins() == ends(); }
        bool inGesture() const noexcept   { return begins() > ends(); }
        void reset();

    private:
        void parameterValueChanged (int, float newValue) override;
        void parameterGestureChanged (int, bool gestureIsStarting) override;

        juce::AudioProcessorParameter& param;
        std::atomic<int> numBegins { 0 }, numEnds { 0 }, numValues { 0 };
        std::atomic<float> last { 0.0f };
    };

    //==============================================================================
    // Runs the message loop (posted reactions, async updaters, timers).
    void pumpMessages (int milliseconds = 20);
    // Runs it until the condition holds or the time is up; the condition's final answer.
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

    //==============================================================================
    // The replaceable millisecond clock of the animation registries, for as long as this
    // object lives. Starts well away from 0 (a start time of 0 means "never").
    class TestClock
    {
    public:
        explicit TestClock (juce::uint32 startMs = 100000);
        ~TestClock();

        juce::uint32 now() const noexcept { return *ms; }
        void set (juce::uint32 value) noexcept { *ms = value; }
        void advance (int milliseconds) noexcept { *ms += (juce::uint32) milliseconds; }

        // Advances the clock by dt and ticks the three registries, as an editor timer does.
        void tick (float dtSeconds);

    private:
        std::shared_ptr<juce::uint32> ms;
    };

    //==============================================================================
    struct Snapshot
    {
        juce::Image image;      // ARGB
        float scale = 1.0f;     // pixels per logical pixel

        juce::Rectangle<int> toPixels (juce::Rectangle<int> logical) const;
        juce::Colour pixelAt (juce::Point<int> logical) const;
    };

    Snapshot snapshot (juce::Component& component, float scale = 1.0f);

    // Paints into a logical width × height area at the scale, on a cleared (transparent) or
    // filled background.
    Snapshot paintToImage (int width, int height, float scale, const std::function<void (juce::Graphics&)>& paint,
                           juce::Colour background = juce::Colours::transparentBlack);

    // Means over a logical area: colour channels of the stored (premultiplied) pixels.
    juce::Colour meanColour (const Snapshot&, juce::Rectangle<int> logicalArea);
    float meanAlpha (const Snapshot&, juce::Rectangle<int> logicalArea);        // 0 .. 255
    float meanBrightness (const Snapshot&, juce::Rectangle<int> logicalArea);   // 0 .. 255, (r + g + b) / 3

    // Difference of one logical area between two snapshots of the same size and scale:
    // mean and largest absolute channel difference (0 .. 255, alpha included).
    float regionDifference (const Snapshot& a, const Snapshot& b, juce::Rectangle<int> logicalArea);
    int maxRegionDifference (const Snapshot& a, const Snapshot& b, juce::Rectangle<int> logicalArea);
    struct RegionDifference
    {
        float mean = 0.0f;
        int largest = 0;
    };
    RegionDifference compareRegion (const Snapshot& a, const Snapshot& b, juce::Rectangle<int> logicalArea);   // both at once

    // Renders the component, applies the change, renders again; the area's mean difference.
    float differenceAfter (juce::Component& component, juce::Rectangle<int> logicalArea,
                           const std::function<void()>& change, float scale = 1.0f);

    // Where tests leave PNGs for a person to look at: $KELTAV_UI_SNAPSHOT_DIR, else
    // "ui-snapshots" in the working directory (the build folder under ctest). writePng
    // returns the file written, or File() on failure.
    juce::File snapshotFolder();
    juce::File writePng (const Snapshot&, const juce::String& name);
    juce::File writePng (const juce::Image&, const juce::String& name);

    //==============================================================================
    // Synthetic mouse events.
    juce::ModifierKeys leftButton (int extraModifiers = 0);    // e.g. juce::ModifierKeys::shiftModifier
    juce::ModifierKeys rightButton (int extraModifiers = 0);

    // An event as JUCE hands it to a component, for calling its mouse methods directly.
    juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position,
                                 juce::ModifierKeys mods = leftButton(), int numberOfClicks = 1,
                                 bool wasDragged = false, juce::Point<float> mouseDownPosition = { -1.0f, -1.0f });

    // Calls the component's own handlers directly: no window, no hover state. Enough for
    // components that only read the event (sliders, custom mouseDown/mouseUp code).
    void click (juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods = leftButton());
    void doubleClick (juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods = leftButton());
    void drag (juce::Component& component, juce::Point<float> from, juce::Point<float> to,
               juce::ModifierKeys mods = leftButton(), int steps = 8);

    // Puts a component on the desktop in a window of its own and drives it through the real
    // mouse path (peer → mouse source → component), so hover, enter/exit, isMouseOver and
    // click counting behave as with a person's mouse. Needs a display (xvfb-run).
    class DesktopMouse
    {
    public:
        explicit DesktopMouse (juce::Component& topLevel, juce::Point<int> screenPosition = { 40, 40 });
        ~DesktopMouse();

        bool isOnDesktop() const;

        // Positions are in the coordinates of `target` (default: the top-level component).
        void move (juce::Point<float> position, juce::Component* target = nullptr);
        void down (juce::Point<float> position, juce::ModifierKeys mods = leftButton(), juce::Component* target = nullptr);
        void dragTo (juce::Point<float> position, juce::Component* target = nullptr);
        void up (juce::Point<float> position, juce::Component* target = nullptr);
        void click (juce::Point<float> position, juce::ModifierKeys mods = leftButton(), juce::Component* target = nullptr);
        void doubleClick (juce::Point<float> position, juce::ModifierKeys mods = leftButton(), juce::Component* target = nullptr);
        // Moves the pointer off the window (mouse exit).
        void leave();

    private:
        void send (juce::Point<float> position, juce::Component* target, juce::ModifierKeys mods);

        juce::Component& component;
        bool addedHere = false;
        juce::ModifierKeys buttons;
        juce::int64 eventTime = 0;     // event times the driver makes up, so separate clicks never pair
    };

    //==============================================================================
    // openbox on the test's display while this object lives: a new window gets the keyboard
    // focus and a click focuses the window under it, as on a person's desktop. Inert when
    // there is no display or no openbox (isRunning is then false).
    class WindowManager
    {
    public:
        WindowManager();
        ~WindowManager();

        bool isRunning() const noexcept { return running; }

    private:
        juce::ChildProcess process;
        bool running = false;
    };

    // Real input through the X server (xdotool, XTEST): it reaches whichever window the
    // server says has the focus, or lies under the pointer. Each returns once xdotool is done
    // (false when it could not run); the message loop is not pumped.
    bool pressKeys (const juce::String& keys);     // xdotool key syntax: "t", "ctrl+s", "Escape"
    bool clickInWindow (juce::uint64 windowId, juce::Point<int> position);
    bool activateWindow (juce::uint64 windowId);   // as a taskbar does, through the manager
    juce::String describeXFocus();                  // display and focused window, for failures
    juce::uint64 nativeWindowOf (juce::Component&);
    juce::String windowProperty (juce::uint64 windowId, const juce::String& name); // xprop's text
    juce::String windowInfo (juce::uint64 windowId);                                // xwininfo's text

    // A left click at a point of the window, sent to it through the X server and then read
    // back into Xlib's own queue by a round trip, as a timer's round trip reads an event that
    // arrives while it waits for its answer: the socket the event loop waits on is empty
    // again. False when there is no X display or the click is not waiting in that queue.
    bool leaveClickInXlibsQueue (juce::Component& window, juce::Point<int> position);
}
