#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The standalone vocal lane: volume, reverb, tempo-synced delay. Its tempo is the
// session tempo. Stand-in record until the vocal lane effects are built.
struct VocalLaneSettings
{
    float volume = 1.0f;
    float reverb = 0.0f;
    float delay = 0.0f;
    double tempo = 120.0;
    int note = 2;
    float feedback = 0.28f;
    float decay = 1.6f;

    bool operator== (const VocalLaneSettings& o) const
    {
        return volume == o.volume && reverb == o.reverb && delay == o.delay && tempo == o.tempo && note == o.note
               && feedback == o.feedback && decay == o.decay;
    }
    bool operator!= (const VocalLaneSettings& o) const { return ! (*this == o); }

    // {volume, reverb, delay, tempo, note, feedback, decay}; the stand-in reads the
    // values back as they are, with the defaults for what is missing.
    juce::var toJson() const
    {
        auto o = new juce::DynamicObject();
        o->setProperty ("volume", volume);
        o->setProperty ("reverb", reverb);
        o->setProperty ("delay", delay);
        o->setProperty ("tempo", tempo);
        o->setProperty ("note", note);
        o->setProperty ("feedback", feedback);
        o->setProperty ("decay", decay);
        return juce::var (o);
    }
    static VocalLaneSettings fromJson (const juce::var& json)
    {
        VocalLaneSettings s;
        auto read = [&json] (const char* key, double fallback) {
            const auto& v = json[key];
            return v.isDouble() || v.isInt() || v.isInt64() ? (double) v : fallback;
        };
        s.volume = (float) read ("volume", s.volume);
        s.reverb = (float) read ("reverb", s.reverb);
        s.delay = (float) read ("delay", s.delay);
        s.tempo = read ("tempo", s.tempo);
        s.note = (int) read ("note", s.note);
        s.feedback = (float) read ("feedback", s.feedback);
        s.decay = (float) read ("decay", s.decay);
        return s;
    }
};
} // namespace qorm
