/*
 * Gives the editor a request id and links built to do harm, and checks that they upload, overwrite
 * and run nothing. The first test plays the page's begin, chunk and end messages in order under
 * one bad id, then looks at the upload state, the service's requests and the file the id points
 * to. The second catches what the system's opener is started with and compares its arguments.
 */
#include "catalog/CloneReferenceUpload.h"
#include "core/JsonValues.h"
#include "tests/editor/CloneFixture.h"
#include "tests/support/HostileFixtures.h"
#include "tests/support/StandInOpener.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qorm
{
namespace
{
using namespace cloneTest;

// The page begins a Clone reference transfer under a request id that the excerpt's file
// name would turn into a climb onto the singer's own take: it is refused there.
TEST (HostileInput, APageRequestIdThatIsNoUuidStartsNoReferenceUpload)
{
    CloneFixture f;
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Music");
    ASSERT_TRUE (folder.createDirectory());
    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    const auto take = folder.getChildFile ("take1.wav");
    ASSERT_TRUE (take.replaceWithText ("the singer's own take"));
    const auto climb = test::hostile::climbingId (cloneReferencesFolder(), take);
    // As long as a dashed UUID, so a check of the length alone would let it through.
    ASSERT_EQ (climb.length(), 36);

    const auto wav = toneWav (10.0, 0.5f);
    f.editor().receiveCloneReference (makeJsonObject ({
        { "action", "cloneReferenceBegin" }, { "requestId", climb },
        { "uploadGeneration", (juce::int64) f.upload().generation },
        { "consent", makeJsonObject ({ { "accepted", true }, { "version", currentCloneConsentVersion } }) },
        { "name", "Take.wav" }, { "size", (juce::int64) wav.getSize() } }));
    EXPECT_EQ (f.access().message, juce::String (cloneReferenceTexts::unprepared));
    // The page may go on after a refusal, so the chunk and the end are sent as well; without an
    // accepted begin they must have no effect.
    f.editor().receiveCloneReference (makeJsonObject ({
        { "action", "cloneReferenceChunk" }, { "requestId", climb }, { "offset", 0 },
        { "data", juce::Base64::toBase64 (wav.getData(), wav.getSize()) } }));
    f.editor().receiveCloneReference (makeJsonObject ({ { "action", "cloneReferenceEnd" }, { "requestId", climb } }));
    test::pumpMessagesFor (200);

    EXPECT_FALSE (f.access().busy);
    EXPECT_TRUE (f.sentTo ("/v1/clone/reference").empty());
    EXPECT_EQ (take.loadFileAsString(), "the singer's own take");
    struct stat info {};
    ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    // The mask keeps the permission bits, which must still be the 0755 set above.
    EXPECT_EQ (info.st_mode & 0777, 0755u);
}

// The editor's own link opener, which the page's links and the sign-in flows reach,
// hands the system's opener one encoded argument and never a shell.
TEST (HostileInput, TheEditorsLinksReachTheSystemOpenerAsOneEncodedArgument)
{
    test::EditorHost host;
    test::ServiceAddressScope addresses { { "https://api.qorm.test", "https://qorm.test" } };
    host.open();
    test::StandInOpener opener;
    // The file that the touch in the link would create if a shell ever read it.
    const auto canary = opener.home.folder().getChildFile ("canary");

    auto& editor = *host.editor;
    const auto hostile = "https://qorm.test/news\"$(touch " + canary.getFullPathName() + ")\"";
    // The address is taken without parsing, so the encoding has to come from the opener's path:
    // each quote becomes %22 and the space %20, while the dollar sign and brackets stay as they
    // are.
    EXPECT_TRUE (editor.openSiteAddress (juce::URL::createWithoutParsing (hostile)));
    const auto args = opener.nextStart();
    ASSERT_TRUE (args.has_value());
    EXPECT_EQ (*args, juce::StringArray ("https://qorm.test/news%22%24(touch%20" + canary.getFullPathName() + ")%22"));

    EXPECT_TRUE (editor.openSiteAddress (juce::String ("https://qorm.test/login?from=`id`")));
    const auto signIn = opener.nextStart();
    ASSERT_TRUE (signIn.has_value());
    EXPECT_EQ (*signIn, juce::StringArray ("https://qorm.test/login?from=%60id%60"));

    // An address that is not a web link is refused, and the short wait shows that no opener was
    // started for it.
    EXPECT_FALSE (editor.openSiteAddress (juce::URL::createWithoutParsing ("file:///etc/passwd")));
    EXPECT_FALSE (opener.nextStart (200).has_value());
    EXPECT_FALSE (canary.exists());
}
} // namespace
} // namespace qorm
