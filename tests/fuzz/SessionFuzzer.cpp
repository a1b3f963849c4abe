// getQORM's session archive (a zip of manifest, state and media) as a user opens one
// sent by someone else: the archive reader, then its state through the state reader.
// Unpacking writes files, so the reader gets a media folder a few levels down a
// scratch folder; anything it writes outside the media folder is a finding.
#include "tests/fuzz/FuzzSupport.h"

#include "core/BinaryXml.h"
#include "standalone/StandaloneSessionFile.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace qorm;

    const auto& scratch = fuzz::freshScratchFolder();
    const auto archive = scratch.getChildFile (juce::String ("opened") + StandaloneSessionFile::extension);
    const auto media = scratch.getChildFile ("Qorm").getChildFile ("Sessions").getChildFile ("0123456789abcdef");
    if (! archive.replaceWithData (data, size))
        fuzz::fail ("the scratch folder took no archive");

    juce::MemoryBlock state;
    const auto result = StandaloneSessionFile::read (archive, media, state);
    fuzz::expectNothingOutside (scratch, { archive, media });

    if (result.wasOk() && readBinaryXml (state) == nullptr)
        fuzz::fail ("a session that opened handed on a state the state reader refuses");
    return 0;
}
