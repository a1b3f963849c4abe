#pragma once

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
};
} // namespace qorm
