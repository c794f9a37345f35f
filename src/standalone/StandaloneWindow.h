#pragma once

#include "standalone/RecordingsFolderChooser.h"
#include "standalone/ScopedAlert.h"
#include "standalone/StandalonePluginHolder.h"

#include <functional>
#include <memory>
#include <optional>

// The standalone program: the application object (settings file, preferred audio setup)
// and the main window that owns the plug-in holder and shows banner and editor.
// Message thread only.
namespace juce::keltav_standalone
{
    class KelStandaloneWindow;

    // Creates the X window-manager atoms a bare X server lacks (WindowManagerAtoms.cpp);
    // the window constructor calls it.
    void makeWindowManagerAtoms();

    // Tells the window manager that `size` (the peer's units) is the window's only size (minimum =
    // maximum, in the display's pixels), so that it neither stretches it nor maximises it
    // (WindowHints.cpp). Called whenever the window is shown, moved, resized or painted anew.
    void declareFixedWindowSize (ComponentPeer& peer, Rectangle<int> size);

    // Asks the window manager for the frame it will put around the window, before the window
    // is shown (_NET_REQUEST_FRAME_EXTENTS), and waits up to timeoutMs for the answer; empty
    // when the manager offers none. In the display's pixels (WindowHints.cpp).
    std::optional<BorderSize<int>> requestFrameExtents (ComponentPeer& peer, int timeoutMs);

    // Sends what the program asked of the X server so far (a painted frame) on its way.
    void flushWindowSystem();

    // Asks the window manager to take the window out of full screen and maximised states.
    void leaveWindowManagerStates (ComponentPeer& peer);

    // The current virtual desktop's work area (_NET_WORKAREA: the screen less the panels), in
    // the display's pixels; empty without a window manager that tells it. JUCE 7 takes a
    // display's whole area as its user area here.
    std::optional<Rectangle<int>> readWorkArea();

    // Makes dialog a dialog of owner for the window manager: kept above it, minimised and
    // restored with it (WM_TRANSIENT_FOR). Before the dialog is shown.
    void makeTransientFor (ComponentPeer& dialog, ComponentPeer& owner);

    // The window's constrainer: the editor's own limits apply to the area below the window
    // frame, the title bar and the banner.
    class DecoratorConstrainer : public ComponentBoundsConstrainer
    {
    public:
        explicit DecoratorConstrainer (KelStandaloneWindow& w) : window (w) {}

        ComponentBoundsConstrainer* getWrappedConstrainer() const;
        BorderSize<int> getAdditionalBorder() const;

        void checkBounds (Rectangle<int>& bounds, const Rectangle<int>& previousBounds,
                          const Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                          bool isStretchingBottom, bool isStretchingRight) override;

    private:
        KelStandaloneWindow& window;
    };

    //==============================================================================
    class KelStandaloneWindow : public DocumentWindow,
                                private Timer
    {
    public:
        // fitScaleToScreen: the interface scale is lowered, if need be, until the whole window
        // fits the work area of its display (the program's own window; tests build theirs at
        // the scale they set).
        KelStandaloneWindow (const String& title, Colour backgroundColour,
                             std::unique_ptr<KelStandalonePluginHolder> holder, bool fitScaleToScreen = false);
        ~KelStandaloneWindow() override;

        // Shows the window with the keyboard focus in the plug-in's editor, as the program starts.
        void showWithEditorFocused();

        void closeButtonPressed() override;
        void visibilityChanged() override;
        void resized() override;
        void moved() override;
        void paintOverChildren (Graphics&) override;

        File getRecordingsFolder() const;
        bool hasRecordingsFolder() const;
        void chooseRecordingsFolder (std::function<void (bool)> callback, bool firstRun);
        // The folder chooser is on the screen, waiting for its answer.
        bool isChoosingRecordingsFolder() const;
        void beginRecording (bool proceed);
        void showAlert (const String& title, const String& message, std::function<void()> onDismissed = {});

        // Where a stored position (x, y; -100 when unset) puts a window of w x h: clamped into
        // the user area userAreaFor gives for it, or centred on mainArea when either is unset.
        static Rectangle<int> initialBoundsFor (int x, int y, int w, int h, Rectangle<int> mainArea,
                                                const std::function<Rectangle<int> (Rectangle<int>)>& userAreaFor);
        Rectangle<int> getInitialWindowBounds() const;

        // The size the banner and the editor need with the window's own border; empty while
        // there is no editor.
        Rectangle<int> getFixedSize();
        void declareFixedSize (ComponentPeer&);

        // The largest interface scale, in hundredths, not above asked and not below 0.5, at which
        // a window of size (its own units at scale 1; pixelsPerUnit display pixels to the unit)
        // with the window manager's frame (pixels) fits an area of areaSize pixels.
        static float fittingScale (float asked, Point<int> size, BorderSize<int> frame, Point<int> areaSize,
                                   double pixelsPerUnit);

        // The area windows may cover on the display the toolkit assigns to r: its user area less
        // the panels of the work area the window manager tells. In the windows' units.
        static Rectangle<int> userAreaFor (Rectangle<int> r);

        // The window's own rectangle moved so that, with the window manager's frame around it,
        // it lies in the user area userAreaFor gives for it: whole where it fits, otherwise
        // with its top left corner, the title bar's start, inside.
        static Rectangle<int> framedOnScreen (Rectangle<int> bounds, BorderSize<int> frame,
                                              const std::function<Rectangle<int> (Rectangle<int>)>& userAreaFor);

        // Opens a folder chooser at start and reports the chosen folder (empty on cancel).
        // Runs once, after the window's first paint has gone to the screen.
        std::function<void()> afterFirstPaint;

        using FolderChooserLauncher = std::function<void (const File& start, std::function<void (const File&)> result)>;
        FolderChooserLauncher launchFolderChooser;

        // The folder chooser last opened (it may have been answered already), or null.
        RecordingsFolderChooser* getFolderChooser() const noexcept { return recordingsFolderChooser.get(); }
        KelStandalonePluginHolder& getPluginHolder() noexcept { return *pluginHolder; }
        PropertySet* getSettings() const;
        ScopedAlert& getAlert() noexcept { return alertBox; }

    private:
        void addToDesktopAtFinalPlace();
        // Lowers the interface scale until the window with this frame fits its display's work
        // area, and says so; true when it did (the window is then on the desktop anew).
        bool fitScaleToWorkArea (BorderSize<int> frame);
        void applyIcon();
        // The frame is known only once the window manager has framed the shown window: until
        // then a short timer waits for it, to bring a title bar that lies off every display
        // back onto one.
        void timerCallback() override;
        int framePolls = 0;
        // Where framedOnScreen puts the window with a frame of the given size, pixelsPerUnit
        // of the frame's units to one of the window's.
        Rectangle<int> placedOnScreen (BorderSize<int> frame, double pixelsPerUnit) const;

        bool fitsScaleToScreen = false;
        Image appIcon;
        void* iconedWindow = nullptr;
        std::unique_ptr<KelStandalonePluginHolder> pluginHolder;
        DecoratorConstrainer decoratorConstrainer { *this };
        std::unique_ptr<RecordingsFolderChooser> recordingsFolderChooser;
        ScopedAlert alertBox;
        ComponentPeer* peerSizedAfterPaint = nullptr;
        uint32 lastPaintMs = 0, lastSizeRestoreMs = 0;
        int sizeRestoresInBurst = 0;
        bool sizeRestorePending = false;
        void restoreFixedSize();

        JUCE_DECLARE_WEAK_REFERENCEABLE (KelStandaloneWindow)
        JUCE_DECLARE_NON_COPYABLE (KelStandaloneWindow)
    };

    //==============================================================================
    // Scale of the whole interface asked for in the environment ("KELTAV_UI_SCALE", e.g. "2"),
    // for displays whose own scale the system does not report; 1 when unset or not a number
    // between 0.5 and 4.
    float uiScaleFromText (const String& text);

    //==============================================================================
    class KelStandaloneApplication : public JUCEApplication,
                                     private Timer
    {
    public:
        KelStandaloneApplication();
        ~KelStandaloneApplication() override;

        const String getApplicationName() override { return "kelTAV"; }
        const String getApplicationVersion() override { return "1.2.0"; }
        bool moreThanOneInstanceAllowed() override { return true; }
        void initialise (const String& commandLine) override;
        void shutdown() override;
        void systemRequestedQuit() override;

        // openDevice false: the audio device waits for openAudioDevice.
        std::unique_ptr<KelStandalonePluginHolder> createPluginHolder (bool openDevice = true);
        void openAudioDevice (KelStandalonePluginHolder&);

        // The settings file's options: ~/.config/kelTAV/kelTAV.settings on Linux.
        static PropertiesFile::Options settingsOptions();
        static AudioDeviceManager::AudioDeviceSetup makePreferredSetup();

        // A settings file that cannot be read (not a settings file, cut short, far too large)
        // is moved aside before the program writes new settings over it. What to tell the
        // user, or empty when the file was fine (or absent, or empty). Before anything else
        // reads the settings of properties.
        static String keepUnreadableSettings (ApplicationProperties& properties);
        static constexpr int64 maxSettingsBytes = 4 * 1024 * 1024;
        static constexpr const char* settingsResetTitle = "Settings reset";

    private:
        void timerCallback() override;

        ApplicationProperties appProperties;
        AudioDeviceManager::AudioDeviceSetup preferredSetup;
        std::unique_ptr<KelStandaloneWindow> mainWindow;
        std::unique_ptr<KelStandalonePluginHolder> pluginHolder;
    };
}
