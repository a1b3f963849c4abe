#pragma once

#include "tests/support/plugin/AraHostDocument.h"
#include "tests/support/plugin/AraTestHost.h"

#include <functional>
#include <vector>

namespace qorm::test
{
// What a scripted session leaves behind, the same from the loaded bundle (reported by
// the host program as JSON) and in process.
struct AraSessionReport
{
    juce::String session;
    bool completed = false;
    juce::StringArray events;        // the host's own model calls, in order
    juce::StringArray violations;    // every breach of the ARA contract either side made
    juce::var facts;                 // what the session measured, by name
    juce::String failure;            // why the session (or the host program) did not complete

    void setFact (const juce::String& name, const juce::var& value);
    juce::var fact (const juce::String& name) const { return facts.getProperty (name, {}); }

    juce::var toJson() const;
    static AraSessionReport fromJson (const juce::var& json);
};

// Called with each document a session makes, right after it was made, so that an
// in-process test can attach its listeners to the plug-in's side.
using AraDocumentHook = std::function<void (AraHostDocument&)>;

// A scripted session: it drives the host as a DAW would and writes what it measured
// into the report's facts. A session that cannot go on sets the report's failure and
// returns; runAraSession fills in the log and marks it completed otherwise.
using AraSessionScript = void (*) (AraTestHost& host, const AraDocumentHook& onDocument, AraSessionReport& report);

struct AraSession
{
    const char* name;
    AraSessionScript script;
};

// The sessions every path runs, by name (the host program takes the same names):
// "editing" (a song made, edited, rendered on the DAW's threads, stored and restored,
// torn down), "clip-edits" (clips on two tracks moved, trimmed, split, duplicated,
// copied, stretched, their audio changed, destroyed, and the document closed while its
// instances stay bound), "clip-archive" (a song stored whole and in part and restored
// from those, from damaged copies, over breaking streams and into a song with other
// IDs), "region-playback" (regions rendered in place by their tracks' inserts),
// "clip-following" (the plug-in's views following the host's clips) and
// "factory" (the factory record read back, one controller made through it and
// destroyed).
const std::vector<AraSession>& araSessions();
AraSessionReport runAraSession (const juce::String& name, AraTestHost& host, const AraDocumentHook& onDocument = {});

// For the sessions' scripts.
// The session's document, handed to the hook; null, with the report failed, when the
// factory makes none.
std::unique_ptr<AraHostDocument> openSessionDocument (AraTestHost& host, const juce::String& name,
                                                      const AraDocumentHook& onDocument, AraSessionReport& report);
// A 24-bit WAV file of the audio.
bool writeSessionWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate);
// Two tracks, a 48 kHz take and a 44.1 kHz WAV, each rendered by its own insert at
// 48 kHz in real time at several block sizes, stopped, offline, after a move and
// after sample access went off and on (in AraRegionPlaybackSession.cpp).
void regionPlaybackSession (AraTestHost& host, const AraDocumentHook& onDocument, AraSessionReport& report);
// Two tracks with an editor-view instance and a playback instance each, following the
// host's clips: one region selected, two, the bound one moved, reads failing, stored
// and restored into a reopened song (in AraClipFollowingSession.cpp).
void clipFollowingSession (AraTestHost& host, const AraDocumentHook& onDocument, AraSessionReport& report);
// The user's road through the loaded bundle (in AraUserRoadSession.cpp, song and files
// in AraUserRoad.h): "user-road" opens the plug-in's window on one of two tracks' regions
// and waits while its page processes the region, renders both tracks, stores the song
// and closes; "user-road-reopen" opens the stored song and renders both tracks again.
void userRoadSession (AraTestHost& host, const AraDocumentHook& onDocument, AraSessionReport& report);
void userRoadReopenSession (AraTestHost& host, const AraDocumentHook& onDocument, AraSessionReport& report);

// Generated audio for sources: a sine per channel, a little apart in pitch.
juce::AudioBuffer<float> makeAraTestTone (int channels, int samples, double sampleRate, double frequency = 220.0);
} // namespace qorm::test
