#pragma once

#include "tests/support/StandInService.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qorm::test
{
// The voice catalogue's endpoints on a stand-in service, in the form the client
// speaks: POST with a JSON body, the account's token as "access_token".
//   /v2/models/display    {"query": {...}, "access_token"?} -> a page
//                         {"status": "success", "page", "models": [{"id", "name", "favorite"}]};
//                         401 for an account request with another token
//   /user/models/favorite {"access_token", "model_id", "favorite"} -> {"status": "success", ...}
//   /models/list          {} -> {"models": [{"id", "name"}]}; {"access_token"} -> that
//                         account's personal models [{"id", "name", "personal": true}], 401 for another token
//   /v1/clone/access      {"access_token"} -> the Clone access document; 401 for another token
//   /v1/clone/reference   {"access_token", "request_id", "audio_wav_base64", "consent",
//                         "consent_version", "reference_version"} -> {"reference": {"id", "expires_at"}};
//                         401 another token, 403 not entitled, 422 {"code": "consent_required"}
//                         without consent, 400 any other malformed field
//   /v1/support/session   {} -> {"session", "form_token"}
//   /v1/support/requests  the support form with "access_token" and "context" -> {"status": "received",
//                         "ticket"}; 401 another token, 400 without a "message"
class StandInCatalogService
{
public:
    explicit StandInCatalogService (StandInService& service, std::string token = "catalog-token");

    std::set<std::string> favorites() const;

    // The access document's JSON text (entitled, with a reference limit of 20 s by default).
    void setCloneAccess (std::string json);
    // Reference uploads are answered only once the service's stalls are released.
    void holdReferenceUploads (bool hold);
    // The decoded audio of every accepted reference upload, in order.
    std::vector<std::string> uploadedReferences() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl;
};
} // namespace qorm::test
