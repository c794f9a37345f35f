#pragma once

// Turning picked files and folders into a bank of user impulse responses.
//
// Threads: `UserIrImporter` lives on the message thread; its worker thread walks the
// picked folders and reads the files. The worker owns everything it touches (its
// candidate list, its running totals, its share of the job's cancel flag) and never
// reaches the importer or any component: its only way back is a message posted with
// `juce::MessageManager::callAsync`, which looks the importer up through a weak
// reference on the message thread and drops the result when the importer is gone or
// has started or cancelled a job since.
//
// The two cabinet selectors each own an importer, and both may run at once: the bank is
// shared by both slots, so whichever result is applied last is the bank of both.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// The bank's entries are the processor's (setUserIRBank); UserIRFiles.h brings their type.
#include "processor/UserIRFiles.h"

namespace keltav
{
    // Candidate files and folders of one import.
    constexpr int maxIrCandidates = 1000;

    struct IrCandidates
    {
        juce::StringArray paths;       // full paths, in walk order, no duplicates
        juce::String preferredPath;    // the single picked file, else empty
        int foldersVisited = 0;        // picked folders and the subfolders entered below them
    };

    // Picked files and folders → the files to try, in order:
    //  - a folder gives every file below it (all levels);
    //  - a single picked file gives the files of its own folder (not of subfolders);
    //  - hidden entries and names beginning with "." are left out, hidden folders are
    //    not entered, and symbolic links are followed only where they make no cycle;
    //  - at most `limit` files are taken (counted before the extension filter) and at
    //    most `limit` folders are entered, so a huge tree or a link loop ends quickly;
    //  - only ".wav", ".aif" and ".aiff" (any case) survive, each real file once under
    //    the first path that reached it (paths compared with links resolved,
    //    case-sensitive where the file system is); duplicates take no place.
    // Walks the disk: call it off the message thread. Stops early when cancel is set.
    IrCandidates collectIrCandidates (const juce::Array<juce::File>& picked,
                                      int limit = maxIrCandidates,
                                      const std::atomic<bool>* cancel = nullptr);

    // Stable order by name ignoring case, then by full path, so every run gives the same
    // list (names that differ only in case keep a fixed order).
    void sortIrsByName (std::vector<ampcore::UserIRBank::IR>& irs);

    // 1-based entry to select after an import: the entry whose path is the preferred file,
    // else the first whose name equals the preferred file's name ignoring case, else 1.
    int preferredIndex (const std::vector<ampcore::UserIRBank::IR>& irs, const juce::String& preferredPath);

    struct IrImportResult
    {
        std::vector<ampcore::UserIRBank::IR> irs;   // sorted by name; empty when nothing passed
        int preferredIndex = 1;                      // 1-based
        bool cancelled = false;                      // stopped before the last file
        juce::StringArray refused;                   // "file name: reason" per file not taken
    };

    // What one loader thread works on. It holds no reference to any component: the job
    // owns its copy of the pick and the limits, and shares only its cancel flag.
    struct UserIrImportJob
    {
        juce::Array<juce::File> picked;
        UserIRFileLimits limits;
        int candidateLimit = maxIrCandidates;
        std::shared_ptr<std::atomic<bool>> cancel;   // null: never cancelled
        juce::uint32 generation = 0;                 // the importer's job number
    };

    // The whole import of one pick: candidates, then each file read on its own through
    // `loadUserIRFiles` while the job keeps the running count and total against one set
    // of limits, then the name sort and the preferred index. Any thread; checks cancel
    // before each file and each folder entry.
    IrImportResult loadUserIrJob (const UserIrImportJob& job);

    //==========================================================================
    // One per cabinet selector. Runs one import at a time on its own std::thread and
    // hands the finished result, moved, to a callback on the message thread. All member
    // functions are for the message thread.
    class UserIrImporter
    {
    public:
        using ResultCallback = std::function<void (IrImportResult&&)>;

        explicit UserIrImporter (UserIRFileLimits limits = {}, int candidateLimit = maxIrCandidates);

        // Cancels a running job, joins its thread and drops its result.
        ~UserIrImporter();

        // Stops and joins any running job (its result is dropped) and starts a new one for
        // the picked files and folders. onResult runs once on the message thread with the
        // result of this job, also when nothing passed (empty list), unless the job is
        // superseded, cancelled or the importer is destroyed first.
        void start (juce::Array<juce::File> picked, ResultCallback onResult);

        // Stops the running job before its next file, joins it and drops its result.
        void cancel();

        // A job was started and its result has not been handed over or dropped yet.
        bool isLoading() const noexcept { return loading; }

        // Moves on with every start and cancel; a result is handed over only when it
        // carries the current one.
        juce::uint32 getGeneration() const noexcept { return generation; }

    private:
        void stopWorker();
        void deliver (juce::uint32 jobGeneration, IrImportResult&& result);

        const UserIRFileLimits limits;
        const int candidateLimit;

        juce::uint32 generation = 0;
        bool loading = false;
        ResultCallback callback;
        std::shared_ptr<std::atomic<bool>> cancelFlag;
        std::thread worker;

        JUCE_DECLARE_WEAK_REFERENCEABLE (UserIrImporter)
        JUCE_DECLARE_NON_COPYABLE (UserIrImporter)
    };
}
