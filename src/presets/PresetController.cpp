/*
 * Keeps the preset list model and the current preset, and loads presets through the Provider.
 * rescanPresets asks the listing for ids under the provider's root folder and splits each at the
 * separator into a folder entry or a root entry. It sorts both kinds and flattens them into
 * presetList, then counts clashing names so displayNameFor knows when a name needs its folder
 * label. Every load goes through tryLoadPreset, which updates currentId, the modified flag, the
 * bar's name and the flash only after the provider succeeds. loadPresetByPath falls back to
 * defaults and then to any listed preset, while loadPickedPreset and the arrows try one preset and
 * report a failure in a dialog.
 */
#include "presets/PresetController.h"
#include "presets/PresetBar.h"
#include "presets/PresetDialogs.h"
#include "presets/PresetNames.h"

#include <algorithm>

namespace kelDSP::presets
{
namespace
{
    // Listed by fallbackEntry and tried first by loadPresetByPath when the requested preset fails;
    // currentId also starts with this value.
    const juce::String defaultId { "Factory/Default" };

    // Marked as factory, so the fallback is listed with the factory root entries.
    PresetEntry fallbackEntry() { return { defaultId, "Default", true }; }

    // Natural order (digit runs by value, case ignored) of lower-cased texts.
    bool naturalLess (const juce::String& a, const juce::String& b)
    {
        // Lower-casing both sides makes "pad 2" and "Pad 10" compare by text and digit value
        // alone, so "pad 2" comes first.
        return a.toLowerCase().compareNatural (b.toLowerCase()) < 0;
    }

    void sortByName (std::vector<PresetEntry>& entries)
    {
        // The key is the name part after the last separator, not the id.
        sortNaturally (entries, [] (const PresetEntry& e) -> const juce::String& { return e.name; });
    }

    void sortById (std::vector<PresetEntry>& entries, bool lowerCased)
    {
        // A stable sort keeps the scan order for ids that compare equal. Only the non-factory root
        // entries are compared lower-cased.
        std::stable_sort (entries.begin(), entries.end(), [lowerCased] (const PresetEntry& a, const PresetEntry& b)
        {
            return lowerCased ? naturalLess (a.id, b.id) : a.id.compareNatural (b.id) < 0;
        });
    }

    void append (std::vector<PresetEntry>& to, const std::vector<PresetEntry>& from)
    {
        to.insert (to.end(), from.begin(), from.end());
    }
}

// The look-and-feel is set on the parent before the bar exists, so the bar draws with it as soon
// as it is added.
Controller::Controller (Provider& p, juce::Component& parentComponent, const Style& s, const Options& o)
    : provider (p), parent (parentComponent), style (s), options (o)
{
    lookAndFeel = std::make_unique<kelDSP::presets::KelGlobalLNF>();
    parent.setLookAndFeel (lookAndFeel.get());

    bar = std::make_unique<Bar> (*this);
    bar->setStyle (style);
    parent.addAndMakeVisible (*bar);
    bar->setFlashOverlay (std::make_unique<FlashOverlay>());
    bar->resized();
    // Runs last because refreshShownName skips its work while bar is null.
    rescanAndSelect();
}

Controller::~Controller()
{
    // The box deletes the list only by a posted message: close it now, and let the list
    // see that its controller is gone.
    masterReference.clear();
    // Stops the timer that watches the open list's box, so it cannot fire on a half-destroyed
    // controller.
    stopTimer();
    if (auto* box = callout.getComponent())
    {
        box->exitModalState (0);
        box->setVisible (false);
    }

    // A dialog still open answers into this controller: it goes first.
    closeOpenDialogs (parent);

    // The parent outlives the controller: it must not keep drawing with a deleted
    // look-and-feel.
    if (&parent.getLookAndFeel() == lookAndFeel.get())
        parent.setLookAndFeel (nullptr);
    // The bar is released before the look-and-feel it draws with.
    bar.reset();
    lookAndFeel.reset();
}

Controller::FlashOverlay* Controller::getFlashOverlay() const noexcept
{
    // Null once the destructor has reset the bar.
    return bar != nullptr ? bar->getFlashOverlay() : nullptr;
}

void Controller::flashDisplay()
{
    if (callbacks.onFlash)
    {
        callbacks.onFlash (bar.get());
        return;
    }

    auto* overlay = getFlashOverlay();
    if (overlay == nullptr)
        return;
    // The overlay is added to the bar only on the first flash; later flashes reuse it.
    if (overlay->getParentComponent() == nullptr)
        bar->addChildComponent (*overlay);
    // Each flash fits the overlay over the display button again, so it follows the bar's layout.
    overlay->setBounds (bar->getDisplayButton().getBounds());
    overlay->start (style.flashRiseMs, style.flashFallMs, style.flashPeakAlpha);
}

void Controller::setCallbacks (const Callbacks& newCallbacks)
{
    callbacks = newCallbacks;
}

void Controller::setCurrentPreset (const juce::String& id, bool isModified)
{
    // Trimmed so the id matches listed ids. It is not checked against the list, and nothing is
    // loaded.
    currentId = id.trim();
    modified = isModified;
    refreshShownName();
}

juce::String Controller::getShownText() const
{
    // For example, "Factory/Pad" with the modified flag set shows "Pad *", or "Factory" plus the
    // separator plus "Pad" when another listed preset is also named "Pad".
    return displayNameFor (currentId) + shownMarker();
}

juce::String Controller::shownMarker() const
{
    return modified ? " *" : "";
}

void Controller::refreshShownName()
{
    if (bar != nullptr)
        bar->showName (displayNameFor (currentId), shownMarker(), currentId);
}

bool Controller::isFactory (const juce::String& id) const
{
    // A set Options::isFactory replaces the provider's answer for every id.
    return options.isFactory ? options.isFactory (id) : provider.isFactoryPreset (id);
}

//==============================================================================
bool Controller::splitPresetId (const juce::String& id, const juce::String& separator,
                                juce::String& folder, juce::String& name)
{
    if (separator.isEmpty())
        return false;

    // With "/", "Factory/Bass/Sub" gives first = 7, folder "Factory" and name "Sub", because the
    // name starts after the last separator. "/x" fails with first = 0, and "x/" fails because 1 >=
    // 2 - 1.
    const auto first = id.indexOf (separator);
    if (first <= 0 || first >= id.length() - separator.length())
        return false;

    folder = id.substring (0, first);
    name = id.substring (id.lastIndexOf (separator) + separator.length());
    // "a//" passes the index check, but its name part is empty, so it stays a root entry.
    return folder.isNotEmpty() && name.isNotEmpty();
}

juce::String Controller::presetBaseName (const juce::String& id) const
{
    // Unlike splitPresetId, "/x" gives "x" here, and an id without the separator is returned
    // whole.
    if (options.separator.isEmpty() || ! id.contains (options.separator))
        return id;
    return id.fromLastOccurrenceOf (options.separator, false, false);
}

juce::String Controller::displayNameFor (const juce::String& id) const
{
    juce::String folder, name;
    if (! splitPresetId (id, options.separator, folder, name))
        name = id;

    // The counts come from countShownNames and so reflect the last rescan. "Pad" and "pad" count
    // as the same name.
    const auto it = namePartCounts.find (name.toLowerCase());
    const bool shared = it != namePartCounts.end() && it->second >= 2;
    return shared ? folderLabelFor (id) + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\xa2 ")) + name
                  : name;
}

juce::String Controller::folderLabelFor (const juce::String& id) const
{
    juce::String folder, name;
    // An id that does not split is labelled "User".
    return splitPresetId (id, options.separator, folder, name) ? folder : juce::String ("User");
}

//==============================================================================
std::vector<juce::String> Controller::listPresetIds()
{
    const auto root = provider.getPresetsRootFolder();
    // An empty path or a missing folder lists nothing, without asking the listing.
    if (root.getFullPathName().isEmpty() || ! root.isDirectory())
        return {};
    return listing.list (root, options.extension);
}

void Controller::countShownNames()
{
    // Both maps are rebuilt from presetList alone, so they always match the current list.
    namePartCounts.clear();
    baseNameCounts.clear();
    for (const auto& e : presetList)
    {
        juce::String folder, name;
        ++namePartCounts[(splitPresetId (e.id, options.separator, folder, name) ? name : e.id).toLowerCase()];
        ++baseNameCounts[presetBaseName (e.id).toLowerCase()];
    }
}

void Controller::rescanPresets()
{
    // All three containers are rebuilt from scratch. Entries from a previous scan never survive.
    folders.clear();
    rootEntries.clear();
    presetList.clear();

    const auto root = provider.getPresetsRootFolder();
    if (root.getFullPathName().isNotEmpty() && root.isDirectory())
    {
        for (const auto& id : listPresetIds())
        {
            const bool factory = isFactory (id);
            juce::String folder, name;
            // Ids that split go under their folder with the name part as their name; the others
            // are root entries named by the whole id.
            if (splitPresetId (id, options.separator, folder, name))
                folders[folder].push_back ({ id, name, factory });
            else
                rootEntries.push_back ({ id, id, factory });
        }

        for (auto it = folders.begin(); it != folders.end();)
            it = it->second.empty() ? folders.erase (it) : std::next (it);
    }
    else
    {
        // A missing root folder lists only the default entry.
        rootEntries.push_back (fallbackEntry());
    }

    for (auto& [folder, entries] : folders)
        sortByName (entries);
    sortById (rootEntries, false);

    // Factory first, the others in natural order, User last (matched ignoring case).
    std::vector<juce::String> order;
    for (const auto& [folder, entries] : folders)
        if (! folder.equalsIgnoreCase ("User"))
            order.push_back (folder);
    // For example, folders Pads, User, Factory and Bass give an order of Bass, Factory, Pads; the
    // rotate makes it Factory, Bass, Pads, and User is appended after these.
    sortNaturally (order, [] (const juce::String& f) -> const juce::String& { return f; });
    const auto factoryFolder = std::find_if (order.begin(), order.end(),
                                             [] (const juce::String& f) { return f.equalsIgnoreCase ("Factory"); });
    if (factoryFolder != order.end())
        std::rotate (order.begin(), factoryFolder, std::next (factoryFolder));

    std::vector<PresetEntry> factoryRoot, otherRoot;
    for (const auto& e : rootEntries)
        (e.isFactory ? factoryRoot : otherRoot).push_back (e);
    sortById (factoryRoot, false);
    sortById (otherRoot, true);

    // Factory root entries open the list in both cases: alone when there is no Factory folder,
    // otherwise just ahead of that folder.
    const bool hasFactoryFolder = factoryFolder != order.end();
    if (! hasFactoryFolder)
        append (presetList, factoryRoot);

    for (const auto& folder : order)
    {
        if (hasFactoryFolder && folder == order.front())
            append (presetList, factoryRoot);
        append (presetList, folders[folder]);
    }

    // On a case-sensitive file system "User" and "user" can both exist: neither is lost.
    for (const auto& [folder, entries] : folders)
        if (folder.equalsIgnoreCase ("User"))
            append (presetList, entries);

    append (presetList, otherRoot);

    // Only reached when the folder exists but holds nothing listable.
    if (presetList.empty())
    {
        presetList = { fallbackEntry() };
        rootEntries = { fallbackEntry() };
        folders.clear();
    }

    countShownNames();

    const bool listed = std::any_of (presetList.begin(), presetList.end(),
                                     [this] (const PresetEntry& e) { return e.id.equalsIgnoreCase (currentId); });
    // A current id that is no longer listed (compared ignoring case) moves to the first entry.
    // Only the id changes here; nothing is loaded.
    if (! listed)
        currentId = presetList.front().id;
}

void Controller::rescanAndSelect()
{
    rescanPresets();
    // Unlike rescanPresets alone, this also clears the modified flag.
    modified = false;
    refreshShownName();
}

//==============================================================================
bool Controller::tryLoadPreset (const juce::String& id)
{
    if (id.isEmpty())
        return false;

    const auto file = provider.getPresetFile (id);
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return false;

    // onBeforeLoad runs only once the file exists, but it also runs when the provider then fails
    // the load.
    if (callbacks.onBeforeLoad)
        callbacks.onBeforeLoad (id);

    if (! provider.loadPreset (id))
        return false;

    // The id is stored as passed, not in the listed entry's spelling.
    currentId = id;
    modified = false;
    refreshShownName();

    flashDisplay();

    if (callbacks.onLoaded)
        callbacks.onLoaded (id);
    return true;
}

// For example, a missing "User/Gone" tries "Factory/Default", then "Default", then each listed
// preset in order, and stops at the first one that loads. If all fail, nothing changes and no
// message is shown.
void Controller::loadPresetByPath (const juce::String& id)
{
    const auto t = id.trim();
    if (t.isEmpty() || tryLoadPreset (t))
        return;

    // A fallback equal to the requested id is skipped, because that id has already failed.
    for (const auto& fallback : { defaultId, juce::String ("Default") })
        if (! t.equalsIgnoreCase (fallback) && tryLoadPreset (fallback))
            return;

    // A copy: a load may not change the list, but nothing here relies on that.
    const auto entries = presetList;
    for (const auto& e : entries)
        if (tryLoadPreset (e.id))
            return;
}

bool Controller::loadPickedPreset (const juce::String& id)
{
    const auto t = id.trim();
    if (t.isEmpty())
        return false;
    if (tryLoadPreset (t))
    {
        // A successful load ends the skip-past state that stepBy keeps.
        failedStep = {};
        return true;
    }

    // The dialog's OK callback is empty; the current id and modified flag are left untouched.
    showOk (parent, "Load Failed",
            "Could not load the preset \"" + displayNameFor (t) + "\".\n\n"
            "Its file is missing, damaged or not a preset. The current sound is kept.", {});
    return false;
}

void Controller::stepBy (int delta)
{
    // For example, with n = 5 and the current preset at index 0, delta -1 gives (5 - 1 + 0) % 5 =
    // 4, which wraps to the last entry. The callers here pass only -1 and 1, which keeps the sum
    // non-negative.
    const auto n = (int) presetList.size();
    if (n == 0)
        return;

    // After a preset that could not be loaded the arrows go on from it, not from the
    // current preset, so one broken file cannot hold them in place.
    const auto& from = failedStep.id.isNotEmpty() && failedStep.currentId == currentId ? failedStep.id : currentId;

    // If from is not listed, the step counts from index 0.
    int i = 0;
    for (int k = 0; k < n; ++k)
        if (presetList[(size_t) k].id.equalsIgnoreCase (from))
        {
            i = k;
            break;
        }

    const auto target = presetList[(size_t) ((n + delta + i) % n)].id;
    if (! loadPickedPreset (target))
        failedStep = { target, currentId };
}

void Controller::previousPreset() { stepBy (-1); }
void Controller::nextPreset()     { stepBy (1); }
}
