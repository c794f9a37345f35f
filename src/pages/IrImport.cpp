#include "pages/IrImport.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <new>

namespace keltav
{
    namespace
    {
        bool isStopped (const std::atomic<bool>* cancel) noexcept
        {
            return cancel != nullptr && cancel->load (std::memory_order_relaxed);
        }

        // Hidden by the platform's rule, or a dot name (which only Unix calls hidden).
        bool isHiddenEntry (const juce::File& file, bool hiddenAttribute)
        {
            return hiddenAttribute || file.getFileName().startsWithChar ('.');
        }

        bool hasIrExtension (const juce::File& file)
        {
            const auto ext = file.getFileExtension().toLowerCase();
            return ext == ".wav" || ext == ".aif" || ext == ".aiff";
        }

        // The file a path ends at, whatever links and ".." lie on the way: links can
        // reach one file by many paths (a loop of folder links by endless ones).
        juce::String realPathOf (const juce::File& file)
        {
           #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
            if (char* resolved = ::realpath (file.getFullPathName().toRawUTF8(), nullptr))
            {
                const auto path = juce::String::fromUTF8 (resolved);
                std::free (resolved);
                return path;
            }
           #endif
            return file.getFullPathName();
        }

        // The files taken so far and the folders entered, both bounded by one limit.
        struct CandidateWalk
        {
            CandidateWalk (int maxEntries, const std::atomic<bool>* cancelFlag)
                : limit (std::max (0, maxEntries)), cancel (cancelFlag) {}

            const int limit;
            const std::atomic<bool>* const cancel;
            juce::Array<juce::File> taken;
            int foldersEntered = 0;

            bool isFull() const noexcept { return taken.size() >= limit; }

            // Each real file once. A picked file keeps the path it was picked by; a file
            // the walk reaches by several paths is kept under its own path when the walk
            // meets that one, so the result does not depend on the order of the folders.
            void add (const juce::File& file, bool picked)
            {
                const auto real = realPathOf (file);
                const auto key = juce::File::areFileNamesCaseSensitive() ? real : real.toLowerCase();
                const auto [it, isNew] = firstTaken.emplace (key, Taken { taken.size(), picked });
                if (isNew)
                {
                    taken.add (file);
                    return;
                }

                auto& kept = taken.getReference (it->second.index);
                if (! it->second.picked && file.getFullPathName() == real && kept.getFullPathName() != real)
                    kept = file;
            }

            void take (const juce::File& file)
            {
                if (! isFull() && file.getFullPathName().isNotEmpty() && ! file.isDirectory()
                    && ! isHiddenEntry (file, file.isHidden()))
                    add (file, true);
            }

            void walk (const juce::File& folder, bool recursive)
            {
                if (isFull() || foldersEntered >= limit || isStopped (cancel))
                    return;
                ++foldersEntered;

                // Hidden folders are not entered; a link straight back into the walk is not
                // followed. Nested loops end at the folder bound, their files taken once.
                const int what = juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles;
                for (const auto& entry : juce::RangedDirectoryIterator (folder, recursive, "*", what,
                                                                        juce::File::FollowSymlinks::noCycles))
                {
                    if (isFull() || isStopped (cancel))
                        return;

                    const auto& file = entry.getFile();
                    if (entry.isDirectory())
                    {
                        // Counted as it is entered, so empty folders cannot keep the walk going.
                        if (recursive && ++foldersEntered >= limit)
                            return;
                        continue;
                    }

                    if (! isHiddenEntry (file, entry.isHidden()))
                        add (file, false);
                }
            }

        private:
            struct Taken
            {
                int index;
                bool picked;
            };
            std::map<juce::String, Taken> firstTaken;   // by real path
        };

        void addBytesOf (const ampcore::UserIRBank::IR& ir, juce::int64& total) noexcept
        {
            total += 4 * (juce::int64) ir.buffer.getNumSamples();
        }
    }

    IrCandidates collectIrCandidates (const juce::Array<juce::File>& picked, int limit,
                                      const std::atomic<bool>* cancel)
    {
        CandidateWalk walk (limit, cancel);
        bool folderPicked = false;

        for (const auto& item : picked)
        {
            if (isStopped (cancel))
                break;

            if (item.isDirectory())
            {
                folderPicked = true;
                walk.walk (item, true);
            }
            else
            {
                walk.take (item);
            }
        }

        // One picked file stands for its whole folder, without subfolders.
        if (! folderPicked && walk.taken.size() == 1 && walk.taken.getFirst().existsAsFile())
            walk.walk (walk.taken.getFirst().getParentDirectory(), false);

        IrCandidates result;
        result.foldersVisited = walk.foldersEntered;
        if (picked.size() == 1 && picked.getFirst().existsAsFile())
            result.preferredPath = picked.getFirst().getFullPathName();

        for (const auto& file : walk.taken)
            if (hasIrExtension (file))
                result.paths.add (file.getFullPathName());

        return result;
    }

    void sortIrsByName (std::vector<ampcore::UserIRBank::IR>& irs)
    {
        std::stable_sort (irs.begin(), irs.end(), [] (const auto& a, const auto& b)
        {
            if (const int byName = a.name.compareIgnoreCase (b.name); byName != 0)
                return byName < 0;
            return a.path.compare (b.path) < 0;
        });
    }

    int preferredIndex (const std::vector<ampcore::UserIRBank::IR>& irs, const juce::String& preferredPath)
    {
        if (preferredPath.isEmpty() || ! juce::File::isAbsolutePath (preferredPath))
            return 1;

        const juce::File preferred (preferredPath);
        if (preferred.isDirectory())
            return 1;

        for (size_t i = 0; i < irs.size(); ++i)
            if (juce::File::isAbsolutePath (irs[i].path) && juce::File (irs[i].path) == preferred)
                return (int) i + 1;

        const auto baseName = preferred.getFileNameWithoutExtension();
        for (size_t i = 0; i < irs.size(); ++i)
            if (irs[i].name.equalsIgnoreCase (baseName))
                return (int) i + 1;

        return 1;
    }

    IrImportResult loadUserIrJob (const UserIrImportJob& job)
    {
        const std::atomic<bool> never { false };
        const auto& cancel = job.cancel != nullptr ? *job.cancel : never;
        const auto& limits = job.limits;

        IrImportResult result;
        const auto candidates = collectIrCandidates (job.picked, job.candidateLimit, &cancel);
        result.irs.reserve ((size_t) candidates.paths.size());

        // The job keeps the totals: each file is read alone, against what is left.
        juce::int64 loadedBytes = 0;

        for (const auto& path : candidates.paths)
        {
            if (cancel.load (std::memory_order_relaxed))
                break;

            if ((int) result.irs.size() >= limits.maxCount)
                break;

            auto remaining = limits;
            remaining.maxCount = 1;
            remaining.maxTotalBytes = limits.maxTotalBytes - loadedBytes;

            try
            {
                auto loaded = loadUserIRFiles (juce::StringArray { path }, remaining);
                // The reasons name the full path; the player knows the file by its name.
                for (const auto& refusal : loaded.refused)
                    result.refused.add (refusal.startsWith (path + ": ")
                                            ? juce::File (path).getFileName() + refusal.substring (path.length())
                                            : refusal);
                for (auto& ir : loaded.irs)
                {
                    addBytesOf (ir, loadedBytes);
                    result.irs.push_back (std::move (ir));
                }
            }
            catch (const std::bad_alloc&)
            {
                // Out of memory for this one file: it is dropped like any other that fails.
            }
        }

        result.cancelled = cancel.load (std::memory_order_relaxed);
        sortIrsByName (result.irs);
        result.preferredIndex = preferredIndex (result.irs, candidates.preferredPath);
        return result;
    }

    //==========================================================================
    UserIrImporter::UserIrImporter (UserIRFileLimits limitsToUse, int candidateLimitToUse)
        : limits (limitsToUse), candidateLimit (candidateLimitToUse)
    {
    }

    UserIrImporter::~UserIrImporter()
    {
        stopWorker();
    }

    void UserIrImporter::stopWorker()
    {
        if (cancelFlag != nullptr)
            cancelFlag->store (true);

        // The worker stops before its next file or folder entry and never waits for the
        // message thread, so this join is short.
        if (worker.joinable())
            worker.join();

        cancelFlag.reset();
        loading = false;
        callback = nullptr;
    }

    void UserIrImporter::cancel()
    {
        stopWorker();
        ++generation;
    }

    void UserIrImporter::start (juce::Array<juce::File> picked, ResultCallback onResult)
    {
        stopWorker();

        const auto jobGeneration = ++generation;
        auto flag = std::make_shared<std::atomic<bool>> (false);
        cancelFlag = flag;
        callback = std::move (onResult);
        loading = true;

        UserIrImportJob newJob { std::move (picked), limits, candidateLimit, flag, jobGeneration };
        juce::WeakReference<UserIrImporter> self (this);

        worker = std::thread ([self, job = std::move (newJob)]
        {
            // Shared, so that the posted call moves the samples instead of copying them
            // whenever the message is copied.
            std::shared_ptr<IrImportResult> result;
            try
            {
                result = std::make_shared<IrImportResult> (loadUserIrJob (job));
            }
            catch (...)
            {
                // Nothing may escape a std::thread: a job that failed this way hands over
                // an empty list below (if that much memory is left), so the importer
                // does not wait for ever.
            }

            if (job.cancel->load())
                return;

            try
            {
                if (result == nullptr)
                    result = std::make_shared<IrImportResult>();

                juce::MessageManager::callAsync ([self, jobNumber = job.generation, result]
                {
                    if (auto* importer = self.get())
                        importer->deliver (jobNumber, std::move (*result));
                });
            }
            catch (...) {}
        });
    }

    void UserIrImporter::deliver (juce::uint32 jobGeneration, IrImportResult&& result)
    {
        if (jobGeneration != generation || ! loading)
            return;

        // The worker posted this as its last act; it is joined at the next start, cancel
        // or destruction, so a busy machine that has not yet let it end cannot hold up
        // the message thread here.
        loading = false;
        cancelFlag.reset();

        // The callback may start the next import or delete this importer.
        auto onResult = std::move (callback);
        callback = nullptr;
        if (onResult)
            onResult (std::move (result));
    }
}
