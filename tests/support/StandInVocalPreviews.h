#pragma once

#include "tests/support/StandInService.h"

#include <memory>
#include <string>
#include <vector>

namespace qorm::test
{
// The cloud vocal previews on a stand-in service, reading what the client sends:
//   POST /v1/vocal-previews        multipart: "toprocess" (preview.wav, audio/wav, a WAV)
//                                  and "metadata" (metadata.json, application/json:
//                                  {"schema_version": 1, "voice", "transpose", "microphone",
//                                  "start_seconds", "sample_rate", "operations", "client_context"?})
//                                  -> 201 {"id", "allowance": {"remaining"}}; 401 another token,
//                                  400 a part or metadata field missing or malformed
//   GET  /v1/vocal-previews/{id}/status -> {"status", "expires_at"}: the scripted statuses in
//                                  order, the last one repeating ("succeeded" by default)
//   GET  /v1/vocal-previews/{id}/audio  -> the uploaded WAV, as "audio/wav"
//   POST /v1/vocal-previews/{id}/cancel -> {}
// Every request carries "Authorization: Bearer" and the token.
class StandInVocalPreviews
{
public:
    explicit StandInVocalPreviews (StandInService& service, std::string token);

    void setStatuses (std::vector<std::string> statuses);
    // The metadata documents accepted, as JSON text, in order.
    std::vector<std::string> acceptedMetadata() const;
    int cancels() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl;
};
} // namespace qorm::test
