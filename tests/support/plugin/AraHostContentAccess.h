#pragma once

#include "tests/support/plugin/AraHostLog.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <ARA_Library/Dispatch/ARAHostDispatch.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qorm::test
{
// The song timeline of one musical context as the host offers it to the plug-in:
// tempo entries (time in seconds against quarter notes) and bar signatures, each with
// its availability and content grade.
struct AraMusicalContent
{
    std::vector<ARA::ARAContentTempoEntry> tempo;
    std::vector<ARA::ARAContentBarSignature> barSignatures;
    bool tempoAvailable = true, barSignaturesAvailable = true;
    ARA::ARAContentGrade tempoGrade = ARA::kARAContentGradeAdjusted, barSignaturesGrade = ARA::kARAContentGradeAdjusted;

    // A constant tempo from time 0 with one bar signature, as a new DAW song has.
    static AraMusicalContent constant (double bpm, int numerator = 4, int denominator = 4);
};

// The host's content access controller. Audio sources carry no content; musical
// contexts carry the song timeline above. Readers are counted so a session can show
// that the plug-in gave every one back.
class AraHostContentAccess : public ARA::Host::ContentAccessControllerInterface
{
public:
    explicit AraHostContentAccess (AraHostLog& log);
    ~AraHostContentAccess() override;

    // Host side.
    void setContent (ARA::ARAMusicalContextHostRef context, AraMusicalContent content);
    void removeContext (ARA::ARAMusicalContextHostRef context);
    int openReaders() const;

    // The plug-in's side.
    bool isMusicalContextContentAvailable (ARA::ARAMusicalContextHostRef context, ARA::ARAContentType type) noexcept override;
    ARA::ARAContentGrade getMusicalContextContentGrade (ARA::ARAMusicalContextHostRef context, ARA::ARAContentType type) noexcept override;
    ARA::ARAContentReaderHostRef createMusicalContextContentReader (ARA::ARAMusicalContextHostRef context, ARA::ARAContentType type,
                                                                    const ARA::ARAContentTimeRange* range) noexcept override;
    bool isAudioSourceContentAvailable (ARA::ARAAudioSourceHostRef source, ARA::ARAContentType type) noexcept override;
    ARA::ARAContentGrade getAudioSourceContentGrade (ARA::ARAAudioSourceHostRef source, ARA::ARAContentType type) noexcept override;
    ARA::ARAContentReaderHostRef createAudioSourceContentReader (ARA::ARAAudioSourceHostRef source, ARA::ARAContentType type,
                                                                 const ARA::ARAContentTimeRange* range) noexcept override;
    ARA::ARAInt32 getContentReaderEventCount (ARA::ARAContentReaderHostRef reader) noexcept override;
    const void* getContentReaderDataForEvent (ARA::ARAContentReaderHostRef reader, ARA::ARAInt32 eventIndex) noexcept override;
    void destroyContentReader (ARA::ARAContentReaderHostRef reader) noexcept override;

private:
    struct Reader
    {
        ARA::ARAContentType type;
        std::vector<ARA::ARAContentTempoEntry> tempo;
        std::vector<ARA::ARAContentBarSignature> barSignatures;
    };

    const AraMusicalContent* find (ARA::ARAMusicalContextHostRef context, const char* call);
    Reader* findReader (ARA::ARAContentReaderHostRef reader, const char* call);

    AraHostLog& log;
    mutable std::mutex mutex;
    std::map<ARA::ARAMusicalContextHostRef, AraMusicalContent> contexts;
    std::map<Reader*, std::unique_ptr<Reader>> readers;
};
} // namespace qorm::test
