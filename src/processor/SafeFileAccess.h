#pragma once

#include <juce_core/juce_core.h>

// Reading and replacing files that come from outside the program (preset files, impulse
// responses, rendered output) without hanging on a FIFO, reading what a size check did not
// see, or destroying the old file when a write fails. Any thread; no shared state.
namespace keltav
{
    // A regular file after following links, of 1 to maxBytes bytes: what a list may offer.
    // Folders, FIFOs, devices, dangling links and link loops are not.
    bool isRegularFileWithin (const juce::File& file, juce::int64 maxBytes);

    // Reads a regular file of 1 to maxBytes bytes whole. Opening never blocks (a FIFO would
    // wait for a writer) and the type and size are checked on the opened descriptor, so
    // nothing can be swapped in between the check and the read.
    bool readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data);

    // Why a write failed: the system's own words ("Read-only file system") and the kind of
    // failure, so that a message can say what to do about it.
    struct FileWriteFailure
    {
        enum class Kind
        {
            none,          // not known
            readOnly,      // the file system is mounted read-only
            noPermission,  // this user may not write there
            diskFull,      // no space or quota left
            badName,       // the file system takes no such name
            other
        };

        Kind kind = Kind::none;
        juce::String reason;
    };

    // The failure an errno value stands for.
    FileWriteFailure writeFailureFromError (int error);
    // The failure behind the system's words as JUCE reports them (a Result's message).
    FileWriteFailure writeFailureFromMessage (const juce::String& systemWords);

    // Why readRegularFile refuses a file. A file over the size limit is only named as such:
    // the caller may know better words for it (an audio file's length).
    enum class FileReadProblem
    {
        none,
        missing,
        notRegular,    // a folder, FIFO, device or dangling link
        empty,
        tooLarge,
        unreadable     // the system's reason says why
    };

    // The problem readRegularFile (file, maxBytes) would meet, with the system's words for
    // an unreadable file in systemReason (when given).
    FileReadProblem checkRegularFile (const juce::File& file, juce::int64 maxBytes, juce::String* systemReason = nullptr);

    // The first bytes (up to count) of a regular file of any size, opened as readRegularFile
    // opens it: for a look at the header of a file too large to read whole.
    bool readRegularFileStart (const juce::File& file, size_t count, juce::MemoryBlock& data);

    // Writes beside the target under a hidden temporary name (see isSavingFile) and renames
    // over it only once every byte is on disk: a failed write (disk full, no permission)
    // leaves the old file as it was, and failure (when given) says why.
    bool replaceFileSafely (const juce::File& target, const juce::MemoryBlock& data,
                            FileWriteFailure* failure = nullptr);

    // replaceFileSafely for output written as it is made (a render too long to hold in
    // memory): the same hidden temporary, put in place by commit() only when every byte
    // written is on disk. Dropped without commit(), the temporary goes.
    class FileReplacement
    {
    public:
        explicit FileReplacement (const juce::File& target);
        ~FileReplacement();

        // A stream into the temporary, for a writer to own (it may seek, as a WAV writer
        // does to finish its header); null when the temporary cannot be opened.
        std::unique_ptr<juce::OutputStream> createStream();

        // Once the writer is gone.
        bool commit();

        // After a failure: why.
        const FileWriteFailure& getFailure() const noexcept { return failure; }

    private:
        class Stream;
        bool fail (int error);
        bool failed() const noexcept { return failure.kind != FileWriteFailure::Kind::none; }
        bool writeOut (const char* data, size_t bytes);
        bool flushBuffer();
        bool seek (juce::int64 position);

        juce::TemporaryFile temp;
        int fd = -1;
        juce::HeapBlock<char> buffer;
        size_t buffered = 0;
        juce::int64 position = 0, end = 0;
        FileWriteFailure failure;   // the first one
    };

    // The temporary name replaceFileSafely writes under: "." + name + ".saving" (with a
    // number before ".saving" when that is taken).
    bool isSavingFile (const juce::File& file);

    // A process killed between the write and the rename leaves its temporary behind.
    // Removes those in folder (not below it) last written more than olderThan ago: a
    // younger one may be a save in progress in another process. Returns how many went.
    int removeStaleSavingFiles (const juce::File& folder, juce::RelativeTime olderThan = juce::RelativeTime::minutes (1.0));

    // The same for the temporaries of one target only (a render's output in a folder of
    // the user's, where other files are none of ours).
    int removeStaleSavingFilesOf (const juce::File& target, juce::RelativeTime olderThan = juce::RelativeTime::minutes (1.0));
}
