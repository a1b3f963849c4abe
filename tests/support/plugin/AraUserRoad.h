#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace qorm::test::userRoad
{
// The song of the plug-in's user road, as the host program's "user-road" sessions make
// it and the test that checks their output expects it: two tracks, one region each,
// everything at one rate so that the job's audio needs no conversion anywhere.
inline constexpr double rate = 44100.0;
inline constexpr double takeSeconds = 4.0;
inline constexpr double vocalFrequency = 220.0, keysFrequency = 330.0;
inline constexpr double regionFrom = 0.5, regionSeconds = 2.0, regionAt = 1.0;
// What the DAW renders of each track, from a little before the regions to a little after.
inline constexpr double renderFrom = 0.75, renderSeconds = 2.5;
// The blend the user sets on the plug-in before pressing Process.
inline constexpr float blend = 0.25f;

// Where the sessions leave their files: an absolute folder, from the environment.
inline constexpr const char* folderVariable = "QORM_USER_ROAD_FOLDER";
inline constexpr const char* archiveFile = "song.qormara";
// Each track's rendered output as a 24-bit WAV: "<track>-<pass>.wav", the pass
// "first" (after the job) or "reopened".
inline juce::String renderFile (const juce::String& track, const juce::String& pass) { return track + "-" + pass + ".wav"; }
} // namespace qorm::test::userRoad
