#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The non-parameter parts of the saved state: the user impulse-response element, the
// preset document and the interface properties.
namespace keltav
{
    inline constexpr const char* userIRStateTag = "kelTAVUserIRState";
    inline constexpr const char* presetDocumentTag = "kelTAVPresetDocument";
    inline constexpr const char* cleanSnapshotTag = "cleanSnapshot";
    inline constexpr const char* tunerFastModeAttribute = "tunerFastModeSession";
    inline constexpr const char* defaultPresetPath = "Factory/Default";

    struct UserIRState
    {
        bool found = false;
        juce::StringArray paths;
        bool useUser[2] { false, false };
        int userIndex[2] { 0, 0 };
        juce::String userPath[2];
    };

    struct PresetDocument
    {
        bool found = false;
        juce::String path { defaultPresetPath };
        bool valid = false;
        juce::String snapshot;
    };

    // AudioProcessor::getXmlFromBinary and parseXML for bytes from outside. Text that is
    // not valid UTF-8 counts as XML that does not parse: JUCE's parser steps over a
    // multi-byte lead byte without looking, and can read past the end of such text.
    std::unique_ptr<juce::XmlElement> xmlFromStateBlob (const void* data, int sizeInBytes);
    std::unique_ptr<juce::XmlElement> xmlFromText (const void* data, int sizeInBytes);

    // The editor's own settings (last tab, shortcuts, the IR chooser's folder): neither in
    // a preset file nor part of what makes a preset modified.
    void stripUiStateProperties (juce::ValueTree& tree);

    // Factory/Default.kel: the sound of a fresh instance, as the first start writes it and as
    // the shipped preset is built. Every parameter at its default, in the tree's order, and
    // nothing else: no interface properties, no impulse-response element, no preset document.
    juce::MemoryBlock defaultPresetData (juce::AudioProcessorValueTreeState& state);

    void writeUserIRState (juce::XmlElement& root, const juce::String& tag, const juce::StringArray& paths,
                           bool cab1UseUser, int cab1Index, bool cab2UseUser, int cab2Index);

    UserIRState readUserIRState (const juce::XmlElement& root, const juce::StringArray& tags);

    PresetDocument readPresetDocument (const juce::XmlElement& root);

    void writePresetDocument (juce::XmlElement& root, const juce::String& path, bool valid,
                              const juce::String& snapshot);

    // Removes what is not parameter-tree content (the impulse-response element, the preset
    // document and the tuner attribute) so that it never leaks into the tree on a restore.
    void stripNonTreeContent (juce::XmlElement& root);

    // Leaves one of each attribute (the first) on the element and everything below it.
    void keepFirstOfRepeatedAttributes (juce::XmlElement& element);

    // Sets the PARAM value of a parameter in a tree about to replace the state to the plain
    // value 1 as the parameter's range snaps it.
    void resetCabIndexInState (juce::AudioProcessorValueTreeState& state, juce::ValueTree& tree,
                               const juce::String& parameterID);
}
