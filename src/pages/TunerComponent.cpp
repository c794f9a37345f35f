#include "pages/TunerComponent.h"
#include "editor/CardPainter.h"
#include "editor/EditorLookAndFeels.h"
#include "editor/Typefaces.h"
#include "processor/PluginProcessor.h"

TunerComponent::TunerComponent (std::function<Reading()> readingSource, std::function<void()> closeCallback)
    : getReading (std::move (readingSource)), onClose (std::move (closeCallback))
{
    muteToggle.setClickingTogglesState (true);
    muteToggle.setToggleState (true, juce::dontSendNotification);
    muteToggle.setLookAndFeel (&getPresetSelectorButtonLookAndFeel());
    muteToggle.addListener (this);
    addAndMakeVisible (muteToggle);
    startTimer (16);
}

TunerComponent::~TunerComponent()
{
    muteToggle.removeListener (this);
    muteToggle.setLookAndFeel (nullptr);
}

void TunerComponent::setFastModeCallbacks (std::function<bool()> getter, std::function<void (bool)> setter)
{
    getFastMode = std::move (getter);
    setFastMode = std::move (setter);
    if (getFastMode)
        fastMode = getFastMode();
    repaint();
}

void TunerComponent::timerCallback()
{
    if (getReading)
        current = getReading();
    repaint();
}

void TunerComponent::buttonClicked (juce::Button* b)
{
    if (b == &muteToggle && onMuteChanged)
        onMuteChanged (muteToggle.getToggleState());
}

void TunerComponent::resized()
{
    muteToggle.setBounds (getWidth() - 32 - 104, 24, 104, 40);
}

void TunerComponent::paint (juce::Graphics& g)
{
    drawCard (g, getLocalBounds().toFloat(), defaultCardStyle());

    g.setColour (fastMode ? juce::Colour (0xFFE6E7E8) : juce::Colour (0xFF669CBD));
    g.setFont (boldFont (24.0f));
    g.drawText ("TUNER", 32, 24, 200, 36, juce::Justification::centredLeft);

    const bool shown = current.hasSignal && current.noteName.isNotEmpty();
    g.setColour (juce::Colours::white.withAlpha (shown ? 1.0f : 0.35f));
    g.setFont (makeJostFont (120.0f));
    g.drawText (shown ? current.noteName : juce::String ("-"), 0, 110, getWidth(), 140, juce::Justification::centred);

    g.setFont (mediumFont (20.0f));
    g.setColour (juce::Colours::white.withAlpha (0.7f));
    if (shown)
        g.drawText (juce::String (current.frequency, 1) + " Hz   " + juce::String (current.cents, 1) + " cents",
                    0, 260, getWidth(), 30, juce::Justification::centred);
    const float reference = getReference ? getReference() : 440.0f;
    g.drawText ("A: " + juce::String (juce::roundToInt (reference)) + " Hz", 0, getHeight() - 64, getWidth(), 30,
                juce::Justification::centred);
}

TunerComponent::Reading readTunerSnapshot (KelTavAmpAudioProcessor& p)
{
    static const char* const names[] = { "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };
    const auto r = p.tunerSnapshot.read();
    TunerComponent::Reading reading;
    reading.frequency = r.frequencyHz;
    reading.cents = r.cents;
    reading.confidence = r.confidence;
    reading.level = r.level;
    reading.hasSignal = r.hasSignal;
    reading.midiNote = r.midiNote;
    reading.timestamp = r.timeSeconds;
    const int n = juce::jlimit (0, 127, (int) r.midiNote);
    reading.noteName = juce::String (names[n % 12]) + juce::String (n / 12 - 1);
    return reading;
}
