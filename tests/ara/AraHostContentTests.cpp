/*
 * Runs QORM's plug-in code and a test host in one process and checks what passes between them: the
 * song timeline going in, model notifications and transport requests coming out. Each test builds
 * its own host and document, then reaches the plug-in side through controllerOf or a lookup by
 * name. The content test asks the host's access controller and counts open readers; the other two
 * act as the plug-in and look at what the document recorded. A test that provokes a breach on
 * purpose first checks that the violation log is still empty.
 */
#include "tests/ara/AraInProcessQorm.h"
#include "tests/support/plugin/AraScriptedSessions.h"

#include <gtest/gtest.h>

namespace qorm::test
{
namespace
{
// Takes the first musical context, so the document must already hold one: front() on an empty list
// is undefined.
juce::ARAMusicalContext* plugInContext (const AraHostDocument& document)
{
    return controllerOf (document)->getDocument()->getMusicalContexts().front();
}

TEST (AraHostContent, TheSongTimelineReachesThePlugInWithItsGradeAndAvailability)
{
    auto host = makeInProcessQormHost();
    auto document = host->createDocument ("Song");
    // Tempo changes every two seconds (120, 90, 60 bpm), in 6/8.
    AraMusicalContent song;
    // Pairs of seconds and quarter notes, with the tempo as the slope between neighbours. From 2 s
    // to 4 s the position goes from 4 to 7 quarters, three quarters in two seconds, hence 90 bpm.
    song.tempo = { { 0.0, 0.0 }, { 2.0, 4.0 }, { 4.0, 7.0 }, { 6.0, 9.0 } };
    song.barSignatures = { { 6, 8, 0.0 } };
    // Only the bar signatures get a grade here; the tempo map keeps the one AraMusicalContent
    // starts with, which is read back below as adjusted.
    song.barSignaturesGrade = ARA::kARAContentGradeDetected;
    auto& timeline = document->addMusicalContext ("Song timeline", song);
    auto* context = plugInContext (*document);
    auto* access = context->getDocument()->getDocumentController()->getHostContentAccessController();
    ASSERT_NE (access, nullptr);

    EXPECT_TRUE (access->isMusicalContextContentAvailable (context->getHostRef(), ARA::kARAContentTypeTempoEntries));
    EXPECT_TRUE (access->isMusicalContextContentAvailable (context->getHostRef(), ARA::kARAContentTypeBarSignatures));
    // The song was given no notes, so the host has to deny them.
    EXPECT_FALSE (access->isMusicalContextContentAvailable (context->getHostRef(), ARA::kARAContentTypeNotes));
    EXPECT_EQ (access->getMusicalContextContentGrade (context->getHostRef(), ARA::kARAContentTypeTempoEntries), ARA::kARAContentGradeAdjusted);
    EXPECT_EQ (access->getMusicalContextContentGrade (context->getHostRef(), ARA::kARAContentTypeBarSignatures), ARA::kARAContentGradeDetected);

    {
        // A reader opens when it is constructed and closes when it is destroyed, so the braces
        // around this block decide when the host sees it closed.
        const ARA::PlugIn::HostContentReader<ARA::kARAContentTypeTempoEntries> tempo (context);
        ASSERT_EQ (tempo.getEventCount(), 4);
        EXPECT_EQ (tempo.getDataForEvent (2).quarterPosition, 7.0);
        const ARA::PlugIn::HostContentReader<ARA::kARAContentTypeBarSignatures> bars (context);
        ASSERT_EQ (bars.getEventCount(), 1);
        EXPECT_EQ (bars.getDataForEvent (0).numerator, 6);
        EXPECT_EQ (bars.getDataForEvent (0).denominator, 8);

        // A range gets what lies inside it and the entries just around it.
        const ARA::ARAContentTimeRange middle { 2.5, 1.0 };
        // The range runs from 2.5 s to 3.5 s and holds no entry itself, so just its neighbours at
        // 2 s and 4 s come back. Both are needed to work out the tempo inside the range.
        const ARA::PlugIn::HostContentReader<ARA::kARAContentTypeTempoEntries> around (context, &middle);
        ASSERT_EQ (around.getEventCount(), 2);
        EXPECT_EQ (around.getDataForEvent (0).timePosition, 2.0);
        EXPECT_EQ (around.getDataForEvent (1).timePosition, 4.0);
        // The readers tempo, bars and around are all still alive at this point.
        EXPECT_EQ (document->getContentAccess().openReaders(), 3);
    }
    EXPECT_EQ (document->getContentAccess().openReaders(), 0);

    // A new timeline without bar signatures: the plug-in is told and finds them gone.
    auto withoutBars = AraMusicalContent::constant (100.0);
    withoutBars.barSignaturesAvailable = false;
    document->updateMusicalContent (timeline, withoutBars);
    EXPECT_FALSE (access->isMusicalContextContentAvailable (context->getHostRef(), ARA::kARAContentTypeBarSignatures));
    EXPECT_TRUE (host->getLog().violations().isEmpty()) << host->getLog().violations().joinIntoString ("\n");
    // Asks for a reader although the content was just reported as gone. The host hands out none
    // and logs a breach, so the check for an empty log has to come before this call.
    EXPECT_EQ (access->createMusicalContextContentReader (context->getHostRef(), ARA::kARAContentTypeBarSignatures, nullptr), nullptr);
    EXPECT_TRUE (host->getLog().violations().contains ("content reader asked for content that is not available"));
}

TEST (AraHostModelUpdates, ThePlugInsNotificationsArriveThroughNotifyModelUpdates)
{
    auto host = makeInProcessQormHost();
    auto document = host->createDocument ("Song");
    auto& timeline = document->addMusicalContext ("Song timeline");
    auto& track = document->addRegionSequence ("Vocals", timeline);
    auto& take = document->addAudioSource ("Take", makeAraTestTone (2, 4800, 48000.0), 48000.0);
    auto& edit = document->addAudioModification (take, "Take edit");
    // The take lasts 4800 / 48000 = 0.1 s; the region plays its first half at the start of the
    // song.
    document->addPlaybackRegion (edit, track, AraPlacement::of (0.0, 0.05, 0.0), "Verse");

    auto* source = plugInSourceNamed (*document, "Take");
    auto* region = plugInRegionNamed (*document, "Verse");
    // The first two progress steps get a delivery each; the completion is left waiting together
    // with the content changes.
    source->notifyAnalysisProgressStarted();
    document->deliverModelUpdates();
    source->notifyAnalysisProgressUpdated (0.5f);
    document->deliverModelUpdates();
    source->notifyAnalysisProgressCompleted();
    // The second argument asks for the host to be told as well. The notice then waits on the
    // plug-in side until the host asks for updates.
    source->notifyContentChanged (juce::ARAContentUpdateScopes::notesAreAffected(), true);
    region->getAudioModification()->notifyContentChanged (juce::ARAContentUpdateScopes::samplesAreAffected(), true);
    region->notifyContentChanged (juce::ARAContentUpdateScopes::samplesAreAffected(), true);
    for (const auto& u : document->getModelUpdates().updates())
        EXPECT_FALSE (u.what.contains ("content")) << "delivered before the host asked";

    document->deliverModelUpdates();
    // Kind and object name are joined into one text, so a notice about the wrong object fails too.
    // Order and further entries are not checked.
    juce::StringArray seen;
    for (const auto& u : document->getModelUpdates().updates())
        seen.add (u.what + " " + u.object);
    EXPECT_TRUE (seen.contains ("analysis progress Take"));
    EXPECT_TRUE (seen.contains ("source content Take"));
    EXPECT_TRUE (seen.contains ("modification content Take edit"));
    EXPECT_TRUE (seen.contains ("region content Verse"));
    EXPECT_TRUE (host->getLog().violations().isEmpty()) << host->getLog().violations().joinIntoString ("\n");

    // Straight to the host, outside the host's call: a breach the host reports.
    auto* controller = controllerOf (*document)->getDocumentController();
    // Calls the host's interface directly, past the queue the notices above went through. The null
    // range stands for the whole source.
    controller->getHostModelUpdateController()->notifyAudioSourceContentChanged (source->getHostRef(), nullptr,
                                                                                 juce::ARAContentUpdateScopes::samplesAreAffected());
    EXPECT_TRUE (host->getLog().violations().contains ("source content notified outside notifyModelUpdates"));
}

TEST (AraHostPlaybackRequests, WhatThePlugInAsksOfTheTransportIsRecorded)
{
    auto host = makeInProcessQormHost();
    auto document = host->createDocument ("Song");
    auto* playback = controllerOf (*document)->getDocumentController()->getHostPlaybackController();
    ASSERT_NE (playback, nullptr);
    playback->requestSetPlaybackPosition (12.5);
    // Start and duration, not start and end: this cycle runs from 4 s to 12 s.
    playback->requestSetCycleRange (4.0, 8.0);
    playback->requestEnableCycle (true);
    playback->requestStartPlayback();
    playback->requestStopPlayback();

    // One text per request: kind, time, duration, and "on" where the enable flag is set. Fields a
    // request does not use show as zero, so the position request reads "position 12.5 0".
    juce::StringArray seen;
    for (const auto& r : document->getPlaybackRequests().requests())
        seen.add (r.what + " " + juce::String (r.time) + " " + juce::String (r.duration) + (r.enable ? " on" : ""));
    EXPECT_EQ (seen.joinIntoString ("|"), "position 12.5 0|cycle range 4 8|cycle 0 0 on|start 0 0|stop 0 0");
}
} // namespace
} // namespace qorm::test
