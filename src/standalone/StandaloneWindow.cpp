#include "standalone/StandaloneWindow.h"

#include "processor/EmbeddedResources.h"
#include "standalone/DevicePreferences.h"
#include "standalone/ImagePrefetch.h"
#include "standalone/StandaloneContent.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <iostream>
#include <utility>

#if JUCE_LINUX || JUCE_BSD
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace juce::keltav_standalone
{
    //==============================================================================
    ComponentBoundsConstrainer* DecoratorConstrainer::getWrappedConstrainer() const
    {
        if (auto* content = dynamic_cast<StandaloneContent*> (window.getContentComponent()))
            if (auto* editor = content->getEditor())
                return editor->getConstrainer();
        return nullptr;
    }

    BorderSize<int> DecoratorConstrainer::getAdditionalBorder() const
    {
        BorderSize<int> border;
        if (auto* peer = window.getPeer())
            if (auto frame = peer->getFrameSizeIfPresent())
                border = *frame;

        const auto content = window.getContentComponentBorder();
        border = BorderSize<int> (border.getTop() + content.getTop() + StandaloneContent::bannerHeight,
                                  border.getLeft() + content.getLeft(),
                                  border.getBottom() + content.getBottom(),
                                  border.getRight() + content.getRight());
        return border;
    }

    void DecoratorConstrainer::checkBounds (Rectangle<int>& bounds, const Rectangle<int>& previousBounds,
                                            const Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                                            bool isStretchingBottom, bool isStretchingRight)
    {
        auto* wrapped = getWrappedConstrainer();
        if (wrapped == nullptr)
        {
            ComponentBoundsConstrainer::checkBounds (bounds, previousBounds, limits, isStretchingTop,
                                                     isStretchingLeft, isStretchingBottom, isStretchingRight);
            return;
        }

        const auto border = getAdditionalBorder();
        auto inner = border.subtractedFrom (bounds);
        wrapped->checkBounds (inner, border.subtractedFrom (previousBounds),
                              limits.isEmpty() ? limits : border.subtractedFrom (limits),
                              isStretchingTop, isStretchingLeft, isStretchingBottom, isStretchingRight);
        bounds = border.addedTo (inner);
    }

    //==============================================================================
    namespace
    {
        // JUCE's displays convert between the display's pixels and the peers' units, which are
        // the components' units times the interface scale.
        Rectangle<int> toPixels (Rectangle<int> r, const Displays::Display& display)
        {
            const auto scale = Desktop::getInstance().getGlobalScaleFactor();
            return Desktop::getInstance().getDisplays().logicalToPhysical (r.toFloat() * scale, &display).toNearestInt();
        }

        // The whole units inside the pixels: a window placed in them stays in the pixels.
        Rectangle<int> toUnits (Rectangle<int> pixels, const Displays::Display& display)
        {
            const auto scale = Desktop::getInstance().getGlobalScaleFactor();
            const auto r = Desktop::getInstance().getDisplays().physicalToLogical (pixels.toFloat(), &display) / scale;
            return Rectangle<int>::leftTopRightBottom ((int) std::ceil (r.getX() - 1.0e-3f), (int) std::ceil (r.getY() - 1.0e-3f),
                                                       (int) std::floor (r.getRight() + 1.0e-3f),
                                                       (int) std::floor (r.getBottom() + 1.0e-3f));
        }
    }

    //==============================================================================
    KelStandaloneWindow::KelStandaloneWindow (const String& title, Colour backgroundColour,
                                              std::unique_ptr<KelStandalonePluginHolder> holder, bool fitScaleToScreen)
        // Not on the desktop yet: JUCE would map the window at a placeholder size on each of
        // the native title bar and the resizability below (each recreates a window that is on
        // the desktop, and brings it to the front).
        : DocumentWindow ((makeWindowManagerAtoms(), title), backgroundColour,
                          DocumentWindow::minimiseButton | DocumentWindow::closeButton, false),
          fitsScaleToScreen (fitScaleToScreen),
          pluginHolder (std::move (holder))
    {
        // From the image cache, where the start-up's prefetch decoded it; at 256 pixels, since
        // JUCE hands the window manager every pixel of it, one by one, for each new window.
        int iconSize = 0;
        if (const char* data = keltav::resources::getNamedResource ("KELTAV_ICON_png", iconSize))
            if (const auto icon = ImageCache::getFromMemory (data, iconSize); icon.isValid())
                appIcon = icon.getWidth() > 256 ? icon.rescaled (256, 256 * icon.getHeight() / icon.getWidth(),
                                                                 Graphics::highResamplingQuality)
                                                : icon;

        setConstrainer (&decoratorConstrainer);
        setUsingNativeTitleBar (true);

        auto* content = new StandaloneContent (*this);
        setContentOwned (content, true);

        if (auto* editor = pluginHolder->processor->getActiveEditor())
            setResizable (editor->isResizable(), false);

        setBoundsConstrained (getInitialWindowBounds());
        addToDesktopAtFinalPlace();

        Component::SafePointer<KelStandaloneWindow> safe (this);
        pluginHolder->onRecordingError = [safe] (const String& message)
        {
            if (auto* w = safe.getComponent())
                w->showAlert ("Recording error", message);
        };
        pluginHolder->onRecordingSaved = [safe] (int take)
        {
            if (auto* w = safe.getComponent())
                if (auto* c = dynamic_cast<StandaloneContent*> (w->getContentComponent()))
                    c->getBanner().showRecordingSaved (take);
        };

        applyIcon();

        launchFolderChooser = [this] (const File& start, std::function<void (const File&)> result)
        {
            recordingsFolderChooser.reset();
            recordingsFolderChooser = std::make_unique<RecordingsFolderChooser> (*this, start, std::move (result));
        };
    }

    KelStandaloneWindow::~KelStandaloneWindow()
    {
        if (auto* s = getSettings())
        {
            s->setValue ("windowX", getX());
            s->setValue ("windowY", getY());
        }
        if (auto* c = dynamic_cast<StandaloneContent*> (getContentComponent()))
            c->closeSettings();
        alertBox.close();
        pluginHolder->stopPlaying();
        clearContentComponent();
        pluginHolder.reset();
    }

    // The window goes onto the desktop once, with its size and place final before it is
    // shown, so that it maps once as it will stay. A window manager that tells its frame in
    // advance has the title bar placed on the display and the stored position kept: JUCE places
    // a window of known frame so that its content lands where asked, and one of unknown frame
    // with the frame there, the content shifted by the title bar.
    void KelStandaloneWindow::addToDesktopAtFinalPlace()
    {
        addToDesktop();
        auto* peer = getPeer();
        if (peer == nullptr)
            return;

        auto frame = requestFrameExtents (*peer, 250);
        if (fitsScaleToScreen && fitScaleToWorkArea (frame.value_or (BorderSize<int>())))
        {
            peer = getPeer();
            if (peer == nullptr)
                return;
            frame = requestFrameExtents (*peer, 250);
        }

        if (frame)
        {
            const auto placed = placedOnScreen (*frame, getDesktopScaleFactor() * peer->getPlatformScaleFactor());
            // JUCE reads the frame only after a move of its own: a first move elsewhere (neither
            // where the window is nor where it goes) teaches it the frame, the second one places
            // the window with it.
            const auto elsewhere = placed.translated (0, placed.translated (0, 1) == getBounds() ? 2 : 1);
            setBounds (elsewhere);
            setBounds (placed);
        }
        declareFixedSize (*peer);
        applyIcon();
    }

    bool KelStandaloneWindow::fitScaleToWorkArea (BorderSize<int> frame)
    {
        const auto& displays = Desktop::getInstance().getDisplays();
        const auto* display = displays.getDisplayForRect (getBounds());
        if (display == nullptr)
            return false;

        const auto asked = Desktop::getInstance().getGlobalScaleFactor();
        const auto area = toPixels (userAreaFor (getBounds()), *display);
        const auto fitted = fittingScale (asked, { getWidth(), getHeight() }, frame, { area.getWidth(), area.getHeight() },
                                          display->scale / asked);
        if (fitted >= asked)
            return false;

        const auto framed = frame.addedTo (toPixels (getBounds(), *display));
        std::cerr << "kelTAV: at scale " << asked << " the window (" << framed.getWidth() << "x" << framed.getHeight()
                  << " with its frame) does not fit the screen's work area (" << area.getWidth() << "x"
                  << area.getHeight() << "); scale " << fitted << " instead." << std::endl;

        // Not shown yet: the window goes onto the desktop again at the new scale.
        removeFromDesktop();
        Desktop::getInstance().setGlobalScaleFactor (fitted);
        setBoundsConstrained (getInitialWindowBounds());
        addToDesktop();
        return true;
    }

    float KelStandaloneWindow::fittingScale (float asked, Point<int> size, BorderSize<int> frame, Point<int> areaSize,
                                             double pixelsPerUnit)
    {
        const auto fits = [&] (double scale)
        {
            return roundToInt (size.x * scale * pixelsPerUnit) + frame.getLeftAndRight() <= areaSize.x
                && roundToInt (size.y * scale * pixelsPerUnit) + frame.getTopAndBottom() <= areaSize.y;
        };
        if (fits (asked))
            return asked;
        for (auto hundredths = (int) std::floor (asked * 100.0f); hundredths > 50; --hundredths)
            if (fits (hundredths / 100.0))
                return (float) hundredths / 100.0f;
        return 0.5f;
    }

    Rectangle<int> KelStandaloneWindow::userAreaFor (Rectangle<int> r)
    {
        const auto& displays = Desktop::getInstance().getDisplays();
        const auto* display = displays.getDisplayForRect (r);
        if (display == nullptr)
            display = displays.getPrimaryDisplay();
        if (display == nullptr)
            return r;

        if (const auto work = readWorkArea())
        {
            const auto onDisplay = toPixels (display->totalArea, *display).getIntersection (*work);
            if (! onDisplay.isEmpty())
                return toUnits (onDisplay, *display).getIntersection (display->userArea);
        }
        return display->userArea;
    }

    void KelStandaloneWindow::applyIcon()
    {
        // The native window's icon (task bar, title bar): each new peer needs it again, and
        // only once.
        if (auto* peer = getPeer(); peer != nullptr && appIcon.isValid() && peer->getNativeHandle() != iconedWindow)
        {
            peer->setIcon (appIcon);
            iconedWindow = peer->getNativeHandle();
        }
    }

    void KelStandaloneWindow::visibilityChanged()
    {
        DocumentWindow::visibilityChanged();
        applyIcon();
        if (auto* peer = getPeer())
            declareFixedSize (*peer);

        framePolls = 0;
        if (isShowing())
            startTimer (50);
        else
            stopTimer();
    }

    void KelStandaloneWindow::timerCallback()
    {
        const auto* peer = getPeer();
        const auto frame = peer != nullptr ? peer->getFrameSizeIfPresent() : ComponentPeer::OptionalBorderSize {};
        if (! frame || frame->getTopAndBottom() + frame->getLeftAndRight() == 0)
        {
            if (++framePolls >= 40)   // two seconds: a window manager that draws no frame
                stopTimer();
            return;
        }

        stopTimer();
        // The peer's units are the window's times the interface scale.
        const auto placed = placedOnScreen (*frame, getDesktopScaleFactor());
        if (placed != getBounds())
            setBounds (placed);
    }

    Rectangle<int> KelStandaloneWindow::placedOnScreen (BorderSize<int> frame, double pixelsPerUnit) const
    {
        // In the window's own units, as its bounds are; rounded up, so that the frame's last
        // pixel under a scale of 2 still lies on the display.
        const auto units = [pixelsPerUnit] (int pixels) { return (int) std::ceil (pixels / pixelsPerUnit); };
        const BorderSize<int> own (units (frame.getTop()), units (frame.getLeft()), units (frame.getBottom()),
                                   units (frame.getRight()));
        return framedOnScreen (getBounds(), own, userAreaFor);
    }

    Rectangle<int> KelStandaloneWindow::getFixedSize()
    {
        const auto* content = dynamic_cast<StandaloneContent*> (getContentComponent());
        if (content == nullptr || content->getEditor() == nullptr || content->getEditor()->isResizable())
            return {};
        const auto editor = content->getSizeToContainEditor();
        return getContentComponentBorder().addedTo ({ editor.getWidth(), editor.getHeight() + StandaloneContent::bannerHeight });
    }

    // The peer's units are the component's times the desktop scale (KELTAV_UI_SCALE).
    void KelStandaloneWindow::declareFixedSize (ComponentPeer& peer)
    {
        const auto fixed = getFixedSize();
        if (! fixed.isEmpty())
            declareFixedWindowSize (peer, fixed.toFloat().transformedBy (AffineTransform::scale (getDesktopScaleFactor())).toNearestInt());
    }

    // JUCE sets a new position hint with every move or resize, which drops the fixed size. A
    // size from outside (a manager that ignores the hints, or puts the window into full
    // screen) leaves the editor as it is and is taken back.
    void KelStandaloneWindow::resized()
    {
        DocumentWindow::resized();
        auto* peer = getPeer();
        const auto fixed = getFixedSize();
        if (fixed.isEmpty())
            return;

        if (peer != nullptr)
            declareFixedSize (*peer);
        // A manager that insists on its size (a tiling one) would answer every restore with
        // another resize: at most three restores a second; the editor stays unstretched anyway.
        const auto now = Time::getApproximateMillisecondCounter();
        if (now - lastSizeRestoreMs >= 1000)
            sizeRestoresInBurst = 0;
        if (getLocalBounds() != fixed.withZeroOrigin() && ! sizeRestorePending && sizeRestoresInBurst < 3)
        {
            if (sizeRestoresInBurst++ == 0)
                lastSizeRestoreMs = now;
            sizeRestorePending = true;
            if (peer != nullptr)
                leaveWindowManagerStates (*peer);
            Component::SafePointer<KelStandaloneWindow> safe (this);
            MessageManager::callAsync ([safe] { if (auto* w = safe.getComponent()) w->restoreFixedSize(); });
        }
    }

    void KelStandaloneWindow::restoreFixedSize()
    {
        sizeRestorePending = false;
        const auto fixed = getFixedSize();
        if (! fixed.isEmpty() && getLocalBounds() != fixed.withZeroOrigin())
            setSize (fixed.getWidth(), fixed.getHeight());
    }

    void KelStandaloneWindow::moved()
    {
        DocumentWindow::moved();
        if (auto* peer = getPeer())
            declareFixedSize (*peer);
    }

    // A paint into a new image sets the peer's bounds once more (JUCE, to correct the position
    // the window system reports after the first image), which tells only the position and
    // size: on a new peer, and after JUCE dropped the image of a window that had not painted
    // for three seconds.
    void KelStandaloneWindow::paintOverChildren (Graphics& g)
    {
        DocumentWindow::paintOverChildren (g);
        const auto now = Time::getApproximateMillisecondCounter();
        const bool idleBefore = now - lastPaintMs >= 2500;
        lastPaintMs = now;
        if (auto* peer = getPeer(); peer != nullptr && (peer != peerSizedAfterPaint || idleBefore))
        {
            peerSizedAfterPaint = peer;
            declareFixedSize (*peer);
        }

        // JUCE sends the painted picture to the X server after this call and flushes it only
        // later: the action waits for the next message, and the picture leaves before it runs.
        if (afterFirstPaint)
            MessageManager::callAsync ([action = std::exchange (afterFirstPaint, {})]
            {
                flushWindowSystem();
                action();
            });
    }

    void KelStandaloneWindow::showWithEditorFocused()
    {
        setVisible (true);
        // Asks the window manager for activation: one that saw other input just before may
        // otherwise leave a new window unfocused, and the keys would go elsewhere.
        toFront (true);
        // The single-key shortcuts work from the start, before anything is clicked.
        if (auto* c = dynamic_cast<StandaloneContent*> (getContentComponent()))
            if (auto* editor = c->getEditor())
                editor->grabKeyboardFocus();
    }

    PropertySet* KelStandaloneWindow::getSettings() const
    {
        return pluginHolder != nullptr ? pluginHolder->settings.get() : nullptr;
    }

    void KelStandaloneWindow::closeButtonPressed()
    {
        // savePluginState stops a running take first, so the state keeps the user's limiter.
        pluginHolder->savePluginState();
        JUCEApplicationBase::quit();
    }

    File KelStandaloneWindow::getRecordingsFolder() const
    {
        if (auto* s = getSettings())
        {
            const auto path = s->getValue ("recordingsFolderPath");
            if (path.isNotEmpty() && File::isAbsolutePath (path))
                return File (path);
        }
        return {};
    }

    bool KelStandaloneWindow::hasRecordingsFolder() const
    {
        const auto folder = getRecordingsFolder();
        return folder != File() && folder.isDirectory();
    }

    void KelStandaloneWindow::chooseRecordingsFolder (std::function<void (bool)> callback, bool firstRun)
    {
        auto start = getRecordingsFolder();
        if (start == File())
            start = KelStandalonePluginHolder::defaultRecordingsFolder();
        if (! start.exists())
            start.createDirectory();

        WeakReference<KelStandaloneWindow> weak (this);
        launchFolderChooser (start, [weak, callback, firstRun] (const File& chosen)
        {
            auto* w = weak.get();
            if (w == nullptr)
                return;
            if (auto* s = w->getSettings())
                s->setValue ("recordingsFolderPrompted", true);

            if (chosen.getFullPathName().isNotEmpty())
            {
                if (! chosen.exists())
                    chosen.createDirectory();
                if (chosen.isDirectory())
                {
                    if (auto* s = w->getSettings())
                        s->setValue ("recordingsFolderPath", chosen.getFullPathName());
                    if (callback)
                        callback (true);
                    return;
                }
            }
            if (callback && ! firstRun)
                callback (false);
        });
    }

    bool KelStandaloneWindow::isChoosingRecordingsFolder() const
    {
        return recordingsFolderChooser != nullptr && recordingsFolderChooser->isOpen();
    }

    void KelStandaloneWindow::beginRecording (bool proceed)
    {
        // A take never starts behind an open chooser: its answer decides.
        if (! proceed || isChoosingRecordingsFolder())
            return;
        const auto error = pluginHolder->startRecording (getRecordingsFolder());
        if (error.isNotEmpty())
            showAlert ("Recording error", error);
    }

    void KelStandaloneWindow::showAlert (const String& title, const String& message, std::function<void()> onDismissed)
    {
        alertBox.show (title, message, this, std::move (onDismissed));
    }

    Rectangle<int> KelStandaloneWindow::initialBoundsFor (int x, int y, int w, int h, Rectangle<int> mainArea,
                                                          const std::function<Rectangle<int> (Rectangle<int>)>& userAreaFor)
    {
        if (x != -100 && y != -100)
            return framedOnScreen ({ x, y, w, h }, {}, userAreaFor);
        return { mainArea.getX() + mainArea.getWidth() / 2 - w / 2,
                 mainArea.getY() + mainArea.getHeight() / 2 - h / 2, w, h };
    }

    Rectangle<int> KelStandaloneWindow::framedOnScreen (Rectangle<int> bounds, BorderSize<int> frame,
                                                        const std::function<Rectangle<int> (Rectangle<int>)>& userAreaFor)
    {
        const auto outer = frame.addedTo (bounds);
        const auto area = userAreaFor (outer);
        const int x = jlimit (area.getX(), jmax (area.getX(), area.getRight() - outer.getWidth()), outer.getX());
        const int y = jlimit (area.getY(), jmax (area.getY(), area.getBottom() - outer.getHeight()), outer.getY());
        return bounds.withPosition (x + frame.getLeft(), y + frame.getTop());
    }

    Rectangle<int> KelStandaloneWindow::getInitialWindowBounds() const
    {
        const auto& displays = Desktop::getInstance().getDisplays();
        const auto* main = displays.getPrimaryDisplay();
        if (main == nullptr)
            return { 0, 0, getWidth(), getHeight() };

        int x = -100, y = -100;
        if (auto* s = getSettings())
        {
            x = s->getIntValue ("windowX", -100);
            y = s->getIntValue ("windowY", -100);
        }
        return initialBoundsFor (x, y, getWidth(), getHeight(), userAreaFor (main->totalArea), userAreaFor);
    }

    //==============================================================================
    namespace
    {
        std::atomic<bool> quitSignalled { false };
        // The signal handler's note to the message loop, which watches the pipe's other end
        // where the platform lets it (Linux); elsewhere a timer looks at the flag.
        int quitPipe[2] { -1, -1 };

        extern "C" void onQuitSignal (int)
        {
            quitSignalled.store (true);
            if (quitPipe[1] >= 0)
            {
                const char note = 1;
                [[maybe_unused]] const auto written = ::write (quitPipe[1], &note, 1);
            }
        }
    }

    float uiScaleFromText (const String& text)
    {
        const auto trimmed = text.trim();
        if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789."))
            return 1.0f;
        const auto scale = trimmed.getFloatValue();
        return scale >= 0.5f && scale <= 4.0f ? scale : 1.0f;
    }

    KelStandaloneApplication::KelStandaloneApplication()
    {
        appProperties.setStorageParameters (settingsOptions());
        preferredSetup = makePreferredSetup();
    }

    KelStandaloneApplication::~KelStandaloneApplication() = default;

    PropertiesFile::Options KelStandaloneApplication::settingsOptions()
    {
        PropertiesFile::Options options;
        options.applicationName = "kelTAV";
        options.filenameSuffix = ".settings";
       #if JUCE_LINUX || JUCE_BSD
        // An empty folder name would put the file in ~/.kelTAV here.
        options.folderName = ".config/kelTAV";
       #else
        options.folderName = "";
       #endif
        options.osxLibrarySubFolder = "Application Support";
        options.commonToAllUsers = false;
        options.ignoreCaseOfKeyNames = false;
        options.doNotSave = false;
        options.millisecondsBeforeSaving = 3000;
        options.storageFormat = PropertiesFile::storeAsXML;
        options.processLock = nullptr;
        return options;
    }

    AudioDeviceManager::AudioDeviceSetup KelStandaloneApplication::makePreferredSetup()
    {
        AudioDeviceManager::AudioDeviceSetup setup;
        setup.sampleRate = 0;
        setup.bufferSize = preferredBufferSize;
        setup.inputChannels.clear();
        setup.inputChannels.setBit (0);
        setup.useDefaultInputChannels = false;
        setup.useDefaultOutputChannels = true;
        return setup;
    }

    std::unique_ptr<KelStandalonePluginHolder> KelStandaloneApplication::createPluginHolder (bool openDevice)
    {
        auto* settings = appProperties.getUserSettings();
        auto holder = std::make_unique<KelStandalonePluginHolder> (settings, false, String(), &preferredSetup,
                                                                    KelStandalonePluginHolder::guitarChannels(), false,
                                                                    KelStandalonePluginHolder::defaultDeviceTypes(), false);
        if (openDevice)
            openAudioDevice (*holder);
        return holder;
    }

    void KelStandaloneApplication::openAudioDevice (KelStandalonePluginHolder& holder)
    {
        if (holder.isDeviceOpened())
            return;
        holder.openDevice();
        applyDevicePreferences (holder.deviceManager, appProperties.getUserSettings(), 2);
    }

    String KelStandaloneApplication::keepUnreadableSettings (ApplicationProperties& properties)
    {
        const auto file = properties.getStorageParameters().getDefaultFile();
        if (! file.existsAsFile() || file.getSize() == 0)
            return {};
        // A file far too large is not read at all.
        if (file.getSize() <= maxSettingsBytes)
            if (auto* settings = properties.getUserSettings(); settings == nullptr || settings->isValidFile())
                return {};

        String text ("kelTAV couldn't read its settings file and started with new settings.\n");
        const auto kept = file.getSiblingFile (file.getFileName() + ".unreadable").getNonexistentSibling (false);
        if (file.moveFileTo (kept))
            return text + "The unreadable file was kept as:\n" + kept.getFullPathName();
        // Where it cannot be moved, new settings cannot be written over it either.
        return text + "The unreadable file stays where it was:\n" + file.getFullPathName();
    }

    void KelStandaloneApplication::initialise (const String&)
    {
        // JUCE's own Ctrl+C handler quits without saving; both signals ask politely instead.
       #if JUCE_LINUX || JUCE_BSD
        if (::pipe2 (quitPipe, O_CLOEXEC | O_NONBLOCK) == 0)
            LinuxEventLoop::registerFdCallback (quitPipe[0], [this] (int fd)
            {
                char notes[16];
                while (::read (fd, notes, sizeof (notes)) > 0) {}
                timerCallback();
            });
        else
       #endif
            startTimer (100);
        std::signal (SIGINT, onQuitSignal);
        std::signal (SIGTERM, onQuitSignal);

        const auto settingsNote = keepUnreadableSettings (appProperties);

        if (Desktop::getInstance().getDisplays().displays.size() > 0)
        {
            if (const auto scale = uiScaleFromText (SystemStats::getEnvironmentVariable ("KELTAV_UI_SCALE", {})); scale != 1.0f)
                Desktop::getInstance().setGlobalScaleFactor (scale);

            // The editor's pictures decode on other cores while the plug-in and the window are
            // built. The audio device, which takes a few hundred milliseconds to open, opens
            // once the window has shown its first frame (or after a second without one: a
            // window that never paints, such as one that starts minimised).
            const ImagePrefetch prefetch;
            auto holder = createPluginHolder (false);
            mainWindow = std::make_unique<KelStandaloneWindow> (
                "kelTAV", LookAndFeel::getDefaultLookAndFeel().findColour (ResizableWindow::backgroundColourId),
                std::move (holder), true);
            // The first start's folder prompt comes over the window once the window is on the
            // screen (the window manager then gives it the focus), after the note about reset
            // settings when there is one.
            auto* s = appProperties.getUserSettings();
            const bool prompt = ! mainWindow->hasRecordingsFolder() && (s == nullptr || ! s->getBoolValue ("recordingsFolderPrompted"));
            const auto askForFolder = [this]
            {
                if (mainWindow != nullptr)
                    mainWindow->chooseRecordingsFolder ({}, true);
            };
            mainWindow->afterFirstPaint = [this, askForFolder, prompt = prompt && settingsNote.isEmpty()]
            {
                if (mainWindow == nullptr)
                    return;
                openAudioDevice (mainWindow->getPluginHolder());
                if (prompt)
                    askForFolder();
            };
            Timer::callAfterDelay (1000, [this]
            {
                if (mainWindow != nullptr)
                    openAudioDevice (mainWindow->getPluginHolder());
            });
            mainWindow->showWithEditorFocused();
            if (settingsNote.isNotEmpty())
                mainWindow->showAlert (settingsResetTitle, settingsNote, prompt ? std::function<void()> (askForFolder) : nullptr);
        }
        else
        {
            if (settingsNote.isNotEmpty())
                std::cerr << "kelTAV: " << settingsNote << std::endl;
            pluginHolder = createPluginHolder();
            std::cout << "kelTAV: no display found, running the audio without a window; "
                         "press Ctrl+C or send SIGTERM to stop." << std::endl;
        }
    }

    void KelStandaloneApplication::timerCallback()
    {
        if (quitSignalled.exchange (false))
            systemRequestedQuit();
    }

    void KelStandaloneApplication::systemRequestedQuit()
    {
        if (pluginHolder != nullptr)
            pluginHolder->savePluginState();
        if (mainWindow != nullptr)
            mainWindow->getPluginHolder().savePluginState();

        if (ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            Timer::callAfterDelay (100, []
            {
                if (auto* app = JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
            return;
        }
        quit();
    }

    void KelStandaloneApplication::shutdown()
    {
        stopTimer();
       #if JUCE_LINUX || JUCE_BSD
        if (quitPipe[0] >= 0)
            LinuxEventLoop::unregisterFdCallback (quitPipe[0]);
       #endif
        pluginHolder.reset();
        mainWindow.reset();
        appProperties.saveIfNeeded();
    }
}
