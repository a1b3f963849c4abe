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
//   /models/list          {} -> {"models": [{"id", "name"}]}
class StandInCatalogService
{
public:
    explicit StandInCatalogService (StandInService& service, std::string token = "catalog-token");

    std::set<std::string> favorites() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl;
};
} // namespace qorm::test
