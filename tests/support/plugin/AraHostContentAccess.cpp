/*
 * Answers a plug-in's questions about the tempo and bar signatures of musical contexts; audio
 * sources offer no content here. The host sets the content of each context, and the plug-in asks
 * whether a type is available, opens a reader, fetches its events by index and destroys it. A
 * reader holds its own copy of the events, so setting or removing a context's content leaves open
 * readers unchanged. The mutex guards both maps, and a call with an unknown context or reader is
 * logged as a violation and gets an empty or failure answer.
 */
#include "tests/support/plugin/AraHostContentAccess.h"

namespace qorm::test
{
namespace
{
using ReaderRef = juce::ARAHostModel::ConversionFunctions<void*, ARA::ARAContentReaderHostRef>;

// Both ends belong to the range: with start 1 and duration 2, times 1.0 and 3.0 are inside. No
// range means all times are.
bool inRange (double time, const ARA::ARAContentTimeRange* range)
{
    return range == nullptr || (time >= range->start && time <= range->start + range->duration);
}

// Every entry inside the range plus the nearest one on either side, so the plug-in can
// interpolate across the whole range.
std::vector<ARA::ARAContentTempoEntry> tempoIn (const std::vector<ARA::ARAContentTempoEntry>& all, const ARA::ARAContentTimeRange* range)
{
    if (range == nullptr)
        return all;
    std::vector<ARA::ARAContentTempoEntry> result;
    for (size_t i = 0; i < all.size(); ++i)
    {
        // With entries at 0, 2, 4 and 6 s and a range from 2.5 to 3.5 s, no entry lies inside. The
        // one at 2 is kept as before, since its successor at 4 is past the start, and the one at 4
        // as after, since its predecessor at 2 is ahead of the end. Those at 0 and 6 are dropped.
        const bool before = i + 1 < all.size() && all[i + 1].timePosition > range->start && all[i].timePosition <= range->start;
        const bool after = i > 0 && all[i - 1].timePosition < range->start + range->duration
                           && all[i].timePosition >= range->start + range->duration;
        if (before || after || inRange (all[i].timePosition, range))
            result.push_back (all[i]);
    }
    return result;
}
} // namespace

AraMusicalContent AraMusicalContent::constant (double bpm, int numerator, int denominator)
{
    AraMusicalContent content;
    // Two entries a bar apart define the tempo; later times follow the same line.
    const double secondsPerQuarter = 60.0 / bpm;
    // Each entry pairs a time in seconds with a position in quarters. At 120 bpm a quarter lasts
    // 0.5 s, so the second entry puts quarter 4 at 2.0 s.
    content.tempo = { { 0.0, 0.0 }, { 4.0 * secondsPerQuarter, 4.0 } };
    content.barSignatures = { { numerator, denominator, 0.0 } };
    return content;
}

AraHostContentAccess::AraHostContentAccess (AraHostLog& hostLog) : log (hostLog) {}

AraHostContentAccess::~AraHostContentAccess()
{
    // openReaders locks the mutex itself, so it must not be held here.
    if (const auto left = openReaders(); left > 0)
        log.violation (juce::String (left) + " content reader(s) still open when the document went");
}

void AraHostContentAccess::setContent (ARA::ARAMusicalContextHostRef context, AraMusicalContent content)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Replaces whatever the context had before, or registers it if it is new. Until this has run,
    // the plug-in's questions about the context count as violations.
    contexts[context] = std::move (content);
}

void AraHostContentAccess::removeContext (ARA::ARAMusicalContextHostRef context)
{
    const std::lock_guard<std::mutex> lock (mutex);
    contexts.erase (context);
}

int AraHostContentAccess::openReaders() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return (int) readers.size();
}

// The caller must hold the mutex and use the result only while holding it, because the pointer
// leads into the map, where setContent can overwrite the entry and removeContext can erase it.
const AraMusicalContent* AraHostContentAccess::find (ARA::ARAMusicalContextHostRef context, const char* call)
{
    const auto it = contexts.find (context);
    if (it == contexts.end())
    {
        log.violation (juce::String (call) + " for an unknown musical context");
        return nullptr;
    }
    return &it->second;
}

// The ref is only compared with the map's keys, so one whose reader is destroyed can be turned
// down without being dereferenced. The caller must hold the mutex.
AraHostContentAccess::Reader* AraHostContentAccess::findReader (ARA::ARAContentReaderHostRef ref, const char* call)
{
    const auto it = readers.find (static_cast<Reader*> (ReaderRef::fromHostRef (ref)));
    if (it == readers.end())
    {
        log.violation (juce::String (call) + " with an unknown or destroyed content reader");
        return nullptr;
    }
    return it->second.get();
}

bool AraHostContentAccess::isMusicalContextContentAvailable (ARA::ARAMusicalContextHostRef context, ARA::ARAContentType type) noexcept
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto* content = find (context, "isMusicalContextContentAvailable");
    if (content == nullptr)
        return false;
    if (type == ARA::kARAContentTypeTempoEntries)
        return content->tempoAvailable;
    if (type == ARA::kARAContentTypeBarSignatures)
        return content->barSignaturesAvailable;
    // Asking about any other content type is allowed: the answer is no, without a violation.
    // Opening a reader for such a type is a violation.
    return false;
}

ARA::ARAContentGrade AraHostContentAccess::getMusicalContextContentGrade (ARA::ARAMusicalContextHostRef context, ARA::ARAContentType type) noexcept
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto* content = find (context, "getMusicalContextContentGrade");
    if (content == nullptr)
        return ARA::kARAContentGradeInitial;
    if (type == ARA::kARAContentTypeTempoEntries)
        return content->tempoGrade;
    if (type == ARA::kARAContentTypeBarSignatures)
        return content->barSignaturesGrade;
    // Initial is also the answer for an unknown context, so the grade alone does not tell whether
    // content exists.
    return ARA::kARAContentGradeInitial;
}

ARA::ARAContentReaderHostRef AraHostContentAccess::createMusicalContextContentReader (ARA::ARAMusicalContextHostRef context, ARA::ARAContentType type,
                                                                                     const ARA::ARAContentTimeRange* range) noexcept
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto* content = find (context, "createMusicalContextContentReader");
    if (content == nullptr)
        return nullptr;

    // The same flags that isMusicalContextContentAvailable reports decide here, so a plug-in that
    // asks first and respects the answer does not trip the violation below.
    const bool available = (type == ARA::kARAContentTypeTempoEntries && content->tempoAvailable)
                           || (type == ARA::kARAContentTypeBarSignatures && content->barSignaturesAvailable);
    if (! available)
    {
        log.violation ("content reader asked for content that is not available");
        return nullptr;
    }

    auto reader = std::make_unique<Reader>();
    reader->type = type;
    // The range narrows tempo entries only; bar signatures are copied in full. The availability
    // check above leaves just these two types, so the else branch means bar signatures.
    if (type == ARA::kARAContentTypeTempoEntries)
        reader->tempo = tempoIn (content->tempo, range);
    else
        for (const auto& bar : content->barSignatures)
            reader->barSignatures.push_back (bar);

    // The address is taken before the move empties the unique_ptr, as it becomes both map key and
    // ref.
    auto* key = reader.get();
    readers.emplace (key, std::move (reader));
    return ReaderRef::toHostRef (key);
}

bool AraHostContentAccess::isAudioSourceContentAvailable (ARA::ARAAudioSourceHostRef, ARA::ARAContentType) noexcept
{
    return false;
}

ARA::ARAContentGrade AraHostContentAccess::getAudioSourceContentGrade (ARA::ARAAudioSourceHostRef, ARA::ARAContentType) noexcept
{
    return ARA::kARAContentGradeInitial;
}

ARA::ARAContentReaderHostRef AraHostContentAccess::createAudioSourceContentReader (ARA::ARAAudioSourceHostRef, ARA::ARAContentType,
                                                                                  const ARA::ARAContentTimeRange*) noexcept
{
    // Always a violation, because isAudioSourceContentAvailable has answered no for every source
    // and type.
    log.violation ("audio source content reader asked for, though none is available");
    return nullptr;
}

ARA::ARAInt32 AraHostContentAccess::getContentReaderEventCount (ARA::ARAContentReaderHostRef ref) noexcept
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto* reader = findReader (ref, "getContentReaderEventCount");
    if (reader == nullptr)
        return 0;
    // The type picks the list that was filled at creation; the other one stays empty.
    return (ARA::ARAInt32) (reader->type == ARA::kARAContentTypeTempoEntries ? reader->tempo.size() : reader->barSignatures.size());
}

const void* AraHostContentAccess::getContentReaderDataForEvent (ARA::ARAContentReaderHostRef ref, ARA::ARAInt32 eventIndex) noexcept
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto* reader = findReader (ref, "getContentReaderDataForEvent");
    if (reader == nullptr)
        return nullptr;

    const auto count = (ARA::ARAInt32) (reader->type == ARA::kARAContentTypeTempoEntries ? reader->tempo.size() : reader->barSignatures.size());
    if (eventIndex < 0 || eventIndex >= count)
    {
        log.violation ("content event index out of range");
        return nullptr;
    }
    // The pointer leads into the reader's own list, which does not change after creation. It
    // therefore stays valid after the mutex is released, until destroyContentReader is called for
    // this reader.
    if (reader->type == ARA::kARAContentTypeTempoEntries)
        return &reader->tempo[(size_t) eventIndex];
    return &reader->barSignatures[(size_t) eventIndex];
}

void AraHostContentAccess::destroyContentReader (ARA::ARAContentReaderHostRef ref) noexcept
{
    const std::lock_guard<std::mutex> lock (mutex);
    // findReader serves as the check here and logs an unknown ref, so destroying a reader twice is
    // reported and erases nothing. Erasing also ends the life of the event data handed out through
    // this reader.
    if (findReader (ref, "destroyContentReader") != nullptr)
        readers.erase (static_cast<Reader*> (ReaderRef::fromHostRef (ref)));
}
} // namespace qorm::test
