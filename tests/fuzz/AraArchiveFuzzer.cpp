// The ARA document archive of a host's project: the reader, then what the document
// controller does with each record it hands over: a clip made from it, and its audio
// written to fresh files in the clip folder (here a scratch folder; anything written
// outside it is a finding).
#include "tests/fuzz/FuzzSupport.h"

#include "ara/AraDocumentArchive.h"
#include "ara/ArchivedClipFiles.h"
#include "ara/ClipStateSnapshot.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace qorm;

    juce::MemoryInputStream input (data, size, false);
    std::vector<std::shared_ptr<AraArchivedClip>> records;
    const bool read = readDocumentArchive (input, [&records] (std::shared_ptr<AraArchivedClip> record)
    {
        records.push_back (std::move (record));
    });
    if (! read)
        return 0;

    const auto& scratch = fuzz::freshScratchFolder();
    const auto clips = scratch.getChildFile ("ara-state");
    for (const auto& record : records)
    {
        juce::ignoreUnused (makeClipStateSnapshot (*record));
        juce::ignoreUnused (restoreArchivedClipFiles (*record, clips.getFullPathName()));
    }
    fuzz::expectNothingOutside (scratch, { clips });
    return 0;
}
