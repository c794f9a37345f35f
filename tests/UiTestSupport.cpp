/*
 * Provides the helpers that interface tests use: a prepared processor fixture, a listener that
 * tallies one parameter's gestures and value changes, message-loop pumping, scaled snapshots of
 * components with region statistics and comparisons, synthetic mouse events, and X tools run as
 * child processes. Snapshots come from snapshot or paintToImage, and toPixels turns a logical
 * rectangle into a clipped pixel rectangle that means and compareRegion then read. DesktopMouse
 * keeps the held buttons and a made-up event clock between calls and writes
 * juce::ModifierKeys::currentModifiers, which its destructor clears. TestClock makes a shared
 * counter the animation clock until it is destroyed.
 */
#include "UiTestSupport.h"

#include "ui/AnimationRegistries.h"

#include <cstdlib>
#include <cstring>

using namespace keltav;

namespace keltav::uitest
{
    //==============================================================================
    std::unique_ptr<KelTavAmpAudioProcessor> makeUiProcessor (int inputs, int outputs)
    {
        auto p = keltav::test::makeProcessor (inputs, outputs, 48000.0, 512, true);
        keltav::test::Probe::timerTick (*p);
        return p;
    }

    void UiProcessorTest::SetUp()
    {
        proc = makeUiProcessor();
    }

    // The null check covers a SetUp whose factory threw before proc was set.
    void UiProcessorTest::TearDown()
    {
        if (proc != nullptr)
            proc->releaseResources();
        proc.reset();
    }

    // Throws instead of returning null, so a misspelt id fails the test with the id in the message
    // instead of dereferencing null.
    juce::RangedAudioParameter& UiProcessorTest::parameter (const juce::String& id)
    {
        auto* p = proc->parameters.getParameter (id);
        if (p == nullptr)
            throw std::runtime_error (("no parameter " + id).toStdString());
        return *p;
    }

    //==============================================================================
    namespace
    {
        // Does the same lookup as the fixture, because GestureCounter's delegating constructor
        // needs a reference before any member exists.
        juce::AudioProcessorParameter& parameterOf (KelTavAmpAudioProcessor& processor, const juce::String& id)
        {
            auto* p = processor.parameters.getParameter (id);
            if (p == nullptr)
                throw std::runtime_error (("no parameter " + id).toStdString());
            return *p;
        }
    }

    GestureCounter::GestureCounter (juce::AudioProcessorParameter& parameter) : param (parameter)
    {
        // Seeding last with the current value makes lastValue meaningful before any change
        // arrives.
        last = param.getValue();
        param.addListener (this);
    }

    GestureCounter::GestureCounter (KelTavAmpAudioProcessor& processor, const juce::String& parameterId)
        : GestureCounter (parameterOf (processor, parameterId))
    {
    }

    GestureCounter::~GestureCounter()
    {
        // The parameter is held by reference, so it must outlive the counter; removing the
        // listener keeps it from calling a destroyed object.
        param.removeListener (this);
    }

    void GestureCounter::reset()
    {
        numBegins = 0;
        numEnds = 0;
        numValues = 0;
        // Rereads the parameter so lastValue restarts from its present value, not from the last
        // value that was heard.
        last = param.getValue();
    }

    void GestureCounter::parameterValueChanged (int, float newValue)
    {
        // The counters are std::atomic, so the test thread reads counts made from whichever thread
        // changed the parameter.
        ++numValues;
        last = newValue;
    }

    void GestureCounter::parameterGestureChanged (int, bool gestureIsStarting)
    {
        // A starting gesture bumps numBegins and an ending one bumps numEnds; balanced and
        // inGesture compare the two.
        ++(gestureIsStarting ? numBegins : numEnds);
    }

    //==============================================================================
    void pumpMessages (int milliseconds)
    {
        // jmax keeps zero or negative durations to a 1 ms run, so a call always gives the loop a
        // chance to dispatch.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (juce::jmax (1, milliseconds));
    }

    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        // The deadline is fixed once; a negative timeout is clamped to 0, so the condition is then
        // tested twice and the loop is never pumped.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() >= end)
                return condition();
            pumpMessages (5);
        }
        return true;
    }

    //==============================================================================
    TestClock::TestClock (juce::uint32 startMs) : ms (std::make_shared<juce::uint32> (startMs))
    {
        // The lambda holds its own copy of the shared pointer, so the clock function keeps the
        // counter alive, and set or advance on this object is seen by the animation code.
        auto shared = ms;
        keltav::animation::setClock ([shared] { return *shared; });
    }

    TestClock::~TestClock()
    {
        // Installs an empty function in place of the test clock.
        keltav::animation::setClock ({});
    }

    void TestClock::tick (float dtSeconds)
    {
        // The clock moves first so the registries tick against the new time; 1/60 s rounds to 17
        // ms, so sixty ticks advance 1020 ms, not 1000.
        advance (juce::roundToInt (dtSeconds * 1000.0f));
        tickHoverFades (dtSeconds);
        tickFlashes();
        tickTimedAnimations();
    }

    //==============================================================================
    juce::Rectangle<int> Snapshot::toPixels (juce::Rectangle<int> logical) const
    {
        // Each edge is scaled and rounded on its own: logical (3, 5, 10, 7) at scale 2 becomes
        // pixels (6, 10, 20, 14).
        const auto scaled = logical.toFloat() * scale;
        const juce::Rectangle<int> pixels (juce::roundToInt (scaled.getX()), juce::roundToInt (scaled.getY()),
                                           juce::roundToInt (scaled.getWidth()), juce::roundToInt (scaled.getHeight()));
        // Clipping to the image keeps every pixel loop inside the bitmap; an area wholly off the
        // image gives an empty rectangle.
        return pixels.getIntersection (image.getBounds());
    }

    juce::Colour Snapshot::pixelAt (juce::Point<int> logical) const
    {
        // Samples the centre of the logical pixel: (3, 4) at scale 2 reads pixel (7, 9). There is
        // no clipping, so the point must lie on the image.
        const auto x = (int) std::floor (((float) logical.x + 0.5f) * scale);
        const auto y = (int) std::floor (((float) logical.y + 0.5f) * scale);
        return image.getPixelAt (x, y);
    }

    Snapshot snapshot (juce::Component& component, float scale)
    {
        auto image = component.createComponentSnapshot (component.getLocalBounds(), true, scale);
        // Converted to ARGB because forEachPixel and compareRegion read each pixel as four-byte
        // PixelARGB data.
        return { image.convertedToFormat (juce::Image::ARGB), scale };
    }

    Snapshot paintToImage (int width, int height, float scale, const std::function<void (juce::Graphics&)>& paint,
                           juce::Colour background)
    {
        // jmax keeps the image at least 1×1 for zero sizes; the final true clears it to
        // transparent before the background fill.
        juce::Image image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt ((float) width * scale)),
                           juce::jmax (1, juce::roundToInt ((float) height * scale)), true);
        {
            juce::Graphics g (image);
            // The fill comes before the transform, so it covers the whole scaled image.
            g.fillAll (background);
            g.addTransform (juce::AffineTransform::scale (scale));
            // Black is the starting colour for callbacks that draw without setting one.
            g.setColour (juce::Colours::black);
            paint (g);
        }
        // The Graphics is destroyed by its scope before the image is returned.
        return { image, scale };
    }

    namespace
    {
        template <typename Fn>
        void forEachPixel (const juce::Image& image, juce::Rectangle<int> pixels, Fn&& fn)
        {
            const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
            for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
                for (int x = pixels.getX(); x < pixels.getRight(); ++x)
                    fn (*reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y)));
        }

        struct Means { double a = 0, r = 0, g = 0, b = 0; };

        Means means (const Snapshot& s, juce::Rectangle<int> logicalArea)
        {
            Means m;
            const auto pixels = s.toPixels (logicalArea);
            const auto count = (double) pixels.getWidth() * (double) pixels.getHeight();
            // An empty or off-image area returns all-zero means instead of dividing by zero.
            if (count <= 0.0)
                return m;

            forEachPixel (s.image, pixels, [&] (const juce::PixelARGB& p)
            {
                m.a += p.getAlpha();
                m.r += p.getRed();
                m.g += p.getGreen();
                m.b += p.getBlue();
            });
            m.a /= count; m.r /= count; m.g /= count; m.b /= count;
            return m;
        }

        bool sameGeometry (const Snapshot& a, const Snapshot& b)
        {
            const bool same = a.image.getBounds() == b.image.getBounds() && a.scale == b.scale;
            // A non-fatal expectation: the test is marked failed but keeps running.
            EXPECT_TRUE (same) << "snapshots differ in size or scale";
            return same;
        }
    }

    juce::Colour meanColour (const Snapshot& s, juce::Rectangle<int> logicalArea)
    {
        const auto m = means (s, logicalArea);
        // Each mean channel is rounded to a byte; the channels are premultiplied, as stored.
        return juce::Colour ((juce::uint8) juce::roundToInt (m.r), (juce::uint8) juce::roundToInt (m.g),
                             (juce::uint8) juce::roundToInt (m.b), (juce::uint8) juce::roundToInt (m.a));
    }

    float meanAlpha (const Snapshot& s, juce::Rectangle<int> logicalArea)
    {
        return (float) means (s, logicalArea).a;
    }

    float meanBrightness (const Snapshot& s, juce::Rectangle<int> logicalArea)
    {
        const auto m = means (s, logicalArea);
        // An unweighted average of the three channels, not a perceptual luminance.
        return (float) ((m.r + m.g + m.b) / 3.0);
    }

    RegionDifference compareRegion (const Snapshot& a, const Snapshot& b, juce::Rectangle<int> logicalArea)
    {
        if (! sameGeometry (a, b))
            return { 255.0f, 255 };

        const auto pixels = a.toPixels (logicalArea);
        // Counts channels, four per pixel. In a 10×10 area where one pixel differs by 40 in red
        // only, total is 40 and count is 400, so mean is 0.1 and largest is 40.
        const auto count = 4.0 * (double) pixels.getWidth() * (double) pixels.getHeight();
        if (count <= 0.0)
            return {};

        const juce::Image::BitmapData data (a.image, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData other (b.image, juce::Image::BitmapData::readOnly);
        juce::int64 total = 0;
        int largest = 0;
        // Most pixels match: runs of them are skipped with one block compare (byte by byte,
        // the sanitizer's checks made this loop the slowest part of the repaint tests).
        const bool packed = data.pixelStride == 4 && other.pixelStride == 4;
        constexpr int run = 16;
        for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
        {
            const auto* p = data.getPixelPointer (pixels.getX(), y);
            const auto* q = other.getPixelPointer (pixels.getX(), y);
            for (int x = 0; x < pixels.getWidth();)
            {
                // A run is at most 16 pixels: a 20-pixel row is checked as 16 and then 4.
                const auto n = juce::jmin (run, pixels.getWidth() - x);
                // A whole run is skipped when its bytes are identical; pointer steps of 4 are
                // valid only because both strides are 4.
                if (packed && std::memcmp (p, q, (size_t) n * 4) == 0)
                {
                    x += n;
                    p += n * 4;
                    q += n * 4;
                    continue;
                }
                // Otherwise every pixel of the run is compared channel by channel, each image
                // stepped by its own stride, and x advances here.
                for (const auto end = x + n; x < end; ++x, p += data.pixelStride, q += other.pixelStride)
                    for (int c = 0; c < 4; ++c)
                    {
                        // All four bytes are summed, alpha included, so their order in memory does
                        // not affect the result.
                        const int d = std::abs ((int) p[c] - (int) q[c]);
                        total += d;
                        largest = juce::jmax (largest, d);
                    }
            }
        }
        return { (float) ((double) total / count), largest };
    }

    float regionDifference (const Snapshot& a, const Snapshot& b, juce::Rectangle<int> logicalArea)
    {
        return compareRegion (a, b, logicalArea).mean;
    }

    int maxRegionDifference (const Snapshot& a, const Snapshot& b, juce::Rectangle<int> logicalArea)
    {
        return compareRegion (a, b, logicalArea).largest;
    }

    float differenceAfter (juce::Component& component, juce::Rectangle<int> logicalArea,
                           const std::function<void()>& change, float scale)
    {
        // Both renders use the same scale; if change resizes the component, sameGeometry fails and
        // the result is 255.
        const auto before = snapshot (component, scale);
        change();
        const auto after = snapshot (component, scale);
        return regionDifference (before, after, logicalArea);
    }

    juce::File snapshotFolder()
    {
        const auto fromEnv = juce::SystemStats::getEnvironmentVariable ("KELTAV_UI_SNAPSHOT_DIR", {});
        // An unset or empty variable falls back to the working directory.
        const auto folder = fromEnv.isNotEmpty()
                                ? juce::File (fromEnv)
                                : juce::File::getCurrentWorkingDirectory().getChildFile ("ui-snapshots");
        // If the folder can't be made, opening the file fails later and writePng returns File().
        folder.createDirectory();
        return folder;
    }

    juce::File writePng (const juce::Image& image, const juce::String& name)
    {
        // ".png" is appended unless present in any case: "knob" becomes "knob.png", "Knob.PNG" is
        // kept.
        auto file = snapshotFolder().getChildFile (name.endsWithIgnoreCase (".png") ? name : name + ".png");
        // FileOutputStream appends to an existing file, so the old one is deleted to write a fresh
        // PNG.
        file.deleteFile();
        juce::PNGImageFormat png;
        if (auto stream = file.createOutputStream())
            if (png.writeImageToStream (image, *stream))
                return file;
        // A stream that won't open or a failed write both return an empty File.
        return juce::File();
    }

    juce::File writePng (const Snapshot& s, const juce::String& name)
    {
        return writePng (s.image, name);
    }

    //==============================================================================
    juce::ModifierKeys leftButton (int extraModifiers)
    {
        return juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | extraModifiers);
    }

    juce::ModifierKeys rightButton (int extraModifiers)
    {
        return juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier | extraModifiers);
    }

    juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods,
                                 int numberOfClicks, bool wasDragged, juce::Point<float> mouseDownPosition)
    {
        // Both coordinates must be negative to mean "press where the event is"; a point with only
        // one negative coordinate is kept.
        if (mouseDownPosition.x < 0.0f && mouseDownPosition.y < 0.0f)
            mouseDownPosition = position;

        const auto now = juce::Time::getCurrentTime();
        // The component is both event and original component, so positions are in its local
        // coordinates; the event and press times are the same instant.
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &component, &component, now,
                                 mouseDownPosition, now, numberOfClicks, wasDragged);
    }

    void click (juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods)
    {
        component.mouseDown (mouseEvent (component, position, mods));
        component.mouseUp (mouseEvent (component, position, mods));
    }

    void doubleClick (juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods)
    {
        // The second pair carries a click count of 2 and is followed by mouseDoubleClick.
        component.mouseDown (mouseEvent (component, position, mods, 1));
        component.mouseUp (mouseEvent (component, position, mods, 1));
        component.mouseDown (mouseEvent (component, position, mods, 2));
        component.mouseUp (mouseEvent (component, position, mods, 2));
        component.mouseDoubleClick (mouseEvent (component, position, mods, 2));
    }

    void drag (juce::Component& component, juce::Point<float> from, juce::Point<float> to,
               juce::ModifierKeys mods, int steps)
    {
        // At least one drag step. From (0, 0) to (10, 20) with 2 steps sends drags at (5, 10) and
        // (10, 20), then a release at the end point.
        steps = juce::jmax (1, steps);
        component.mouseDown (mouseEvent (component, from, mods, 1, false, from));
        for (int i = 1; i <= steps; ++i)
        {
            const auto p = from + (to - from) * ((float) i / (float) steps);
            component.mouseDrag (mouseEvent (component, p, mods, 1, true, from));
        }
        component.mouseUp (mouseEvent (component, to, mods, 1, true, from));
    }

    //==============================================================================
    void makeWindowManagerAtoms();   // UiTestSupportX11.cpp
    void settleStaleMouseButtons (juce::Component& window, juce::Point<int> screenPosition);

    DesktopMouse::DesktopMouse (juce::Component& topLevel, juce::Point<int> screenPosition) : component (topLevel)
    {
        // Event times start at the current wall time in ms and grow by 10 for each event sent.
        eventTime = juce::Time::currentTimeMillis();

        // Only a component that is not yet on the desktop is added; addedHere lets the destructor
        // remove just the windows added here.
        if (! component.isOnDesktop())
        {
            makeWindowManagerAtoms();
            component.setTopLeftPosition (screenPosition);
            component.addToDesktop (0);
            component.setVisible (true);
            addedHere = true;
            // Gives the new window 50 ms of message handling before the first event.
            pumpMessages (50);
        }
    }

    DesktopMouse::~DesktopMouse()
    {
        // The exit is sent while the window still exists; clearing currentModifiers keeps a held
        // button from leaking into later tests.
        leave();
        juce::ModifierKeys::currentModifiers = {};
        if (addedHere && component.isOnDesktop())
            component.removeFromDesktop();
    }

    bool DesktopMouse::isOnDesktop() const
    {
        // Needs a window for the component and a primary display.
        return component.getPeer() != nullptr && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    }

    void DesktopMouse::send (juce::Point<float> position, juce::Component* target, juce::ModifierKeys mods)
    {
        auto* peer = component.getPeer();
        if (peer == nullptr)
        {
            // Without a window the event is dropped and a non-fatal failure recorded.
            ADD_FAILURE() << "DesktopMouse: the component has no window";
            return;
        }

        // The position is taken in target's coordinates, or the top-level's, and turned into a
        // screen point.
        const auto screen = (target != nullptr ? target : &component)->localPointToGlobal (position);

        // JUCE reads hover from the real pointer, so move it there; X's own motion events
        // for the move then agree with these. The buttons live in currentModifiers, which
        // X motion events keep.
        juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (screen);
        juce::ModifierKeys::currentModifiers = mods;

        // Each event is 10 ms after the previous one, so times strictly increase.
        eventTime += 10;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peer->globalToLocal (screen), mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                eventTime);
    }

    void DesktopMouse::move (juce::Point<float> position, juce::Component* target)
    {
        // Moves carry the keyboard modifiers that are held but no mouse buttons.
        send (position, target, buttons.withoutMouseButtons());
    }

    void DesktopMouse::down (juce::Point<float> position, juce::ModifierKeys mods, juce::Component* target)
    {
        // Moving first lets enter and hover happen at the point before the press.
        move (position, target);
        settleStaleMouseButtons (component, (target != nullptr ? target : &component)->localPointToGlobal (position).roundToInt());
        buttons = mods;
        send (position, target, buttons);
    }

    void DesktopMouse::dragTo (juce::Point<float> position, juce::Component* target)
    {
        // Keeps the buttons pressed in down, so the peer sees a drag.
        send (position, target, buttons);
    }

    void DesktopMouse::up (juce::Point<float> position, juce::Component* target)
    {
        send (position, target, buttons);   // at the release point with the button still held
        buttons = buttons.withoutMouseButtons();
        send (position, target, buttons);
        // Afterwards the global modifiers show the buttons released.
        juce::ModifierKeys::currentModifiers = buttons;
    }

    void DesktopMouse::click (juce::Point<float> position, juce::ModifierKeys mods, juce::Component* target)
    {
        eventTime += 1000;   // never a double-click with an earlier click
        down (position, mods, target);
        up (position, target);
        // up drops only the mouse buttons; this also clears keyboard modifiers such as shift
        // before later moves.
        buttons = {};
    }

    void DesktopMouse::doubleClick (juce::Point<float> position, juce::ModifierKeys mods, juce::Component* target)
    {
        eventTime += 1000;
        // Each down/up pair spends 40 ms of event time, so the second press comes 40 ms after the
        // first.
        down (position, mods, target);
        up (position, target);
        down (position, mods, target);
        up (position, target);
        buttons = {};
    }

    void DesktopMouse::leave()
    {
        if (auto* peer = component.getPeer())
        {
            juce::ignoreUnused (peer);
            // (-50, -50) in the top-level's coordinates lies outside its window, which gives a
            // mouse exit.
            send ({ -50.0f, -50.0f }, &component, juce::ModifierKeys());
        }
        // Buttons are cleared even when there is no window.
        buttons = {};
    }

    //==============================================================================
    namespace
    {
        bool runTool (const juce::String& command, int timeoutMs = 5000)
        {
            juce::ChildProcess tool;
            // A failed start, a timeout (the tool is then killed) or a non-zero exit code all give
            // false.
            if (! tool.start (command, 0))
                return false;
            if (! tool.waitForProcessToFinish (timeoutMs))
            {
                tool.kill();
                return false;
            }
            return tool.getExitCode() == 0;
        }

        juce::String toolOutput (const juce::String& command)
        {
            juce::ChildProcess tool;
            if (! tool.start (command, juce::ChildProcess::wantStdOut))
                return {};
            // Waits for the tool's output to end, with no timeout; a failed start gives an empty
            // string.
            return tool.readAllProcessOutput();
        }
    }

    WindowManager::WindowManager()
    {
        // --replace: one that an earlier test stopped may still be leaving the display, and a
        // plain start would then give up at once.
        if (std::getenv ("DISPLAY") == nullptr || ! process.start ("openbox --replace", 0))
            return;
        // Up once it has announced itself on the root window; a loaded machine can take
        // several seconds, and giving up early would skip the test instead of running it.
        running = pumpUntil ([this] {
            // xprop's output names a window id once the manager has set the root property.
            return process.isRunning() && toolOutput ("xprop -root _NET_SUPPORTING_WM_CHECK").contains ("window id");
        }, 20000);
    }

    WindowManager::~WindowManager()
    {
        if (process.isRunning())
        {
            process.kill();
            // Waits up to 3 s for the killed manager to exit.
            process.waitForProcessToFinish (3000);
        }
    }

    bool pressKeys (const juce::String& keys)
    {
        // Space-separated keys become separate xdotool arguments, so "ctrl+s Escape" presses both
        // in turn.
        return runTool ("xdotool key " + keys);
    }

    bool clickInWindow (juce::uint64 windowId, juce::Point<int> position)
    {
        // --sync makes xdotool wait until the pointer has reached the point, which is relative to
        // the window, before clicking.
        return runTool ("xdotool mousemove --sync --window " + juce::String (windowId) + " " + juce::String (position.x) + " "
                        + juce::String (position.y) + " click 1");
    }

    bool activateWindow (juce::uint64 windowId)
    {
        return runTool ("xdotool windowactivate " + juce::String (windowId));
    }

    juce::String describeXFocus()
    {
        const auto* display = std::getenv ("DISPLAY");
        // An unset DISPLAY is reported as "none"; the focused window's name is trimmed and quoted.
        return "display " + juce::String (display != nullptr ? display : "none") + ", X focus on "
             + toolOutput ("xdotool getwindowfocus getwindowname").trim().quoted();
    }

    juce::String windowProperty (juce::uint64 windowId, const juce::String& name)
    {
        return toolOutput ("xprop -id " + juce::String (windowId) + " " + name);
    }

    juce::String windowInfo (juce::uint64 windowId)
    {
        return toolOutput ("xwininfo -id " + juce::String (windowId));
    }

    juce::uint64 nativeWindowOf (juce::Component& component)
    {
        auto* peer = component.getPeer();
        // The native handle goes through a pointer-sized integer into the 64-bit id xdotool takes;
        // without a window the id is 0.
        return peer != nullptr ? (juce::uint64) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
    }
}
