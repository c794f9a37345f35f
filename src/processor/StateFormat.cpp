/*
 * Converts the plugin's saved state between binary blobs, XML text and value trees, and reads and
 * writes two extra child elements kept beside the parameter tree: the user IR state and the preset
 * document with its clean snapshot. xmlFromStateBlob and xmlFromText refuse text that is not valid
 * UTF-8 before JUCE parses it. Each write function first removes every child with its tag,
 * compared without case, so after a write the root holds one of each; the read functions take the
 * first matching child. stripNonTreeContent removes these extras and one attribute, leaving only
 * the parameter tree.
 */
#include "processor/StateFormat.h"

namespace keltav
{
namespace
{
    // The next sibling is taken before a removal, because removeChildElement with true deletes the
    // child the loop stands on.
    void removeChildrenNamed (juce::XmlElement& root, const juce::String& tag)
    {
        for (auto* child = root.getFirstChildElement(); child != nullptr;)
        {
            auto* next = child->getNextElement();
            if (child->getTagName().equalsIgnoreCase (tag))
                root.removeChildElement (child, true);
            child = next;
        }
    }
}

std::unique_ptr<juce::XmlElement> xmlFromStateBlob (const void* data, int sizeInBytes)
{
    // Bytes 4 to 7 are read as the little-endian length of the text that follows an 8-byte header,
    // so a blob of 8 bytes or fewer holds no text.
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto declared = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    // The length is capped by what the blob holds: a declared 1000 in a 108-byte blob checks only
    // 100 bytes. A length of zero or less skips the check and leaves the blob to JUCE.
    const auto textBytes = juce::jmin (sizeInBytes - 8, declared);
    if (textBytes > 0 && ! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (data) + 8, textBytes))
        return {};

    return juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
}

std::unique_ptr<juce::XmlElement> xmlFromText (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0
        || ! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (data), sizeInBytes))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (data), sizeInBytes));
}

void stripUiStateProperties (juce::ValueTree& tree)
{
    // Only these three properties are removed, each only if present; the rest of the tree is left
    // as it is.
    for (const auto* name : { "uiLastTab", "uiShortcutsEnabled", "uiIrImportFolder" })
        if (tree.hasProperty (name))
            tree.removeProperty (name, nullptr);
}

// Builds a tree with one entry for each child of the current state whose id names a parameter, set
// to that parameter's default; children naming no parameter are left out.
juce::MemoryBlock defaultPresetData (juce::AudioProcessorValueTreeState& state)
{
    const auto current = state.copyState();
    juce::ValueTree defaults (current.getType());
    for (const auto& child : current)
        if (auto* param = state.getParameter (child.getProperty ("id").toString()))
        {
            juce::ValueTree entry (child.getType());
            entry.setProperty ("id", param->getParameterID(), nullptr);
            // convertFrom0to1 turns the normalised default into the plain value the tree stores.
            entry.setProperty ("value", param->convertFrom0to1 (param->getDefaultValue()), nullptr);
            defaults.appendChild (entry, nullptr);
        }

    juce::MemoryBlock blob;
    if (auto xml = defaults.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, blob);
    return blob;
}

void writeUserIRState (juce::XmlElement& root, const juce::String& tag, const juce::StringArray& paths,
                       bool cab1UseUser, int cab1Index, bool cab2UseUser, int cab2Index)
{
    removeChildrenNamed (root, tag);

    auto* e = new juce::XmlElement (tag);
    e->setAttribute ("schemaVersion", 1);
    e->setAttribute ("cab1UseUser", cab1UseUser ? 1 : 0);
    e->setAttribute ("cab2UseUser", cab2UseUser ? 1 : 0);
    // A used slot's index is raised to at least 1; an unused slot always writes 0.
    e->setAttribute ("cab1UserIndex", cab1UseUser ? juce::jmax (1, cab1Index) : 0);
    e->setAttribute ("cab2UserIndex", cab2UseUser ? juce::jmax (1, cab2Index) : 0);

    auto pathFor = [&paths] (bool use, int index)
    {
        // Indices are 1-based, so index 1 names paths[0]; an index outside the list gives an empty
        // path.
        return (use && index >= 1 && index <= paths.size()) ? paths[index - 1] : juce::String();
    };
    e->setAttribute ("cab1UserPath", pathFor (cab1UseUser, cab1Index));
    e->setAttribute ("cab2UserPath", pathFor (cab2UseUser, cab2Index));

    for (const auto& p : paths)
        e->createNewChildElement ("ir")->setAttribute ("path", p);

    root.addChildElement (e);
}

UserIRState readUserIRState (const juce::XmlElement& root, const juce::StringArray& tags)
{
    UserIRState s;

    for (auto* child : root.getChildIterator())
    {
        // Tags are compared without case. The first child matching any of the tags is read, and
        // later matches are ignored.
        bool matches = false;
        for (const auto& t : tags)
            matches = matches || child->getTagName().equalsIgnoreCase (t);
        if (! matches)
            continue;

        s.found = true;
        s.useUser[0] = child->getBoolAttribute ("cab1UseUser");
        s.useUser[1] = child->getBoolAttribute ("cab2UseUser");
        s.userIndex[0] = child->getIntAttribute ("cab1UserIndex");
        s.userIndex[1] = child->getIntAttribute ("cab2UserIndex");
        s.userPath[0] = child->getStringAttribute ("cab1UserPath");
        s.userPath[1] = child->getStringAttribute ("cab2UserPath");

        for (auto* ir : child->getChildIterator())
            if (ir->getTagName().equalsIgnoreCase ("ir"))
                if (auto p = ir->getStringAttribute ("path").trim(); p.isNotEmpty())
                    s.paths.add (p);
        break;
    }
    return s;
}

PresetDocument readPresetDocument (const juce::XmlElement& root)
{
    PresetDocument d;

    for (auto* child : root.getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase (presetDocumentTag))
            continue;

        d.found = true;
        // A missing attribute falls back to defaultPresetPath.
        d.path = child->getStringAttribute ("currentPresetPath", defaultPresetPath).trim();
        d.valid = child->getBoolAttribute ("cleanSnapshotValid");

        for (auto* c : child->getChildIterator())
            if (c->getTagName().equalsIgnoreCase (cleanSnapshotTag))
            {
                // CRLF line ends become LF and surrounding whitespace is trimmed, so a snapshot
                // saved with either kind of line end reads the same.
                d.snapshot = c->getAllSubText().replace ("\r\n", "\n").trim();
                break;
            }
        break;
    }
    return d;
}

void writePresetDocument (juce::XmlElement& root, const juce::String& path, bool valid,
                          const juce::String& snapshot)
{
    removeChildrenNamed (root, presetDocumentTag);

    auto* doc = root.createNewChildElement (presetDocumentTag);
    doc->setAttribute ("currentPresetPath", path);
    doc->setAttribute ("cleanSnapshotValid", valid ? 1 : 0);
    doc->createNewChildElement (cleanSnapshotTag)->addChildElement (juce::XmlElement::createTextElement (snapshot));
}

void keepFirstOfRepeatedAttributes (juce::XmlElement& element)
{
    // XML with a repeated attribute is ill-formed; JUCE keeps both, and the parameter
    // tree and a later save would each pick a different one.
    juce::StringArray names, values;
    bool repeated = false;
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const auto name = element.getAttributeName (i);
        // Only the first value of a name is kept: a="1" b="2" a="3" becomes a="1" b="2".
        if (names.contains (name))
        {
            repeated = true;
            continue;
        }
        names.add (name);
        values.add (element.getAttributeValue (i));
    }

    if (repeated)
    {
        // Attributes are rebuilt only when a repeat was found, in first-seen order.
        element.removeAllAttributes();
        for (int i = 0; i < names.size(); ++i)
            element.setAttribute (names[i], values[i]);
    }

    // Every descendant element is cleaned the same way.
    for (auto* child : element.getChildIterator())
        keepFirstOfRepeatedAttributes (*child);
}

void stripNonTreeContent (juce::XmlElement& root)
{
    removeChildrenNamed (root, userIRStateTag);
    removeChildrenNamed (root, presetDocumentTag);
    root.removeAttribute (tunerFastModeAttribute);
}

void resetCabIndexInState (juce::AudioProcessorValueTreeState& state, juce::ValueTree& tree,
                           const juce::String& parameterID)
{
    auto* param = state.getParameter (parameterID);
    if (param == nullptr)
        return;

    const auto& range = param->getNormalisableRange();
    // A round trip of 1 through the range applies the range's own limits and steps, giving the
    // plain value stored for index 1.
    const auto value = range.convertFrom0to1 (range.convertTo0to1 (1.0f));

    for (auto child : tree)
    {
        // Only the first child with this id (compared without case) is changed; if there is none,
        // the tree is left as it was.
        if (child.getProperty ("id").toString().equalsIgnoreCase (parameterID))
        {
            child.setProperty ("value", value, nullptr);
            return;
        }
    }
}
}
