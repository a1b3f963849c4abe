#pragma once

#include <cstdint>

namespace qorm
{
// The pitch detector shared by source tuning, the live pitch corrector and the
// register analysis. It works on 512-sample windows of a signal box-averaged down to
// 8 kHz: a difference function, its cumulative mean normalised form, the first lag
// that dips under a threshold followed down to its local minimum, and a parabolic
// refinement of that lag.
struct PitchDetectorParameters
{
    int terms = 0;              // squared differences summed per lag
    int lags = 0;               // the difference is computed for lags 1 .. lags
    double threshold = 0.0;     // a dip must fall under this
    int firstLag = 0, lastLag = 0;   // where the dip is looked for
};

constexpr double pitchDetectorRate = 8000.0;
constexpr int pitchDetectorWindow = 512;
// Below this window variance a window is treated as silence.
constexpr double pitchDetectorSilence = 1e-7;

// Source tuning and live correction: about 60.4 Hz (lag 132) to 1000 Hz (lag 8).
constexpr PitchDetectorParameters tuningPitchDetector { 379, 133, 0.12, 8, 132 };
// Register analysis: about 65.3 Hz to 695.7 Hz.
constexpr PitchDetectorParameters registerPitchDetector { 389, 123, 0.15, 12, 122 };

// The fundamental in Hz of pitchDetectorWindow consecutive 8 kHz samples, or 0 when
// no lag dips under the threshold. The caller gates silence with pitchWindowVariance.
// Allocates nothing; safe on the audio thread.
double detectPitch (const float* window, const PitchDetectorParameters& parameters) noexcept;

// Mean squared deviation from the mean of pitchDetectorWindow samples.
double pitchWindowVariance (const float* window) noexcept;

// Value d of the box-averaged 8 kHz version of count samples at rate: the mean of the
// samples from trunc(d x rate / 8000) up to, not including, min(trunc((d + 1) x rate
// / 8000), count); a bin holding fewer than two samples is its sample or 0.
float boxAverageAt8kHz (const float* samples, int64_t count, double rate, int64_t d) noexcept;
} // namespace qorm
