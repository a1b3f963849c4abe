#pragma once

namespace qorm::catalogEndpoints
{
// Paths under the API base address. Each takes a JSON body by POST; requests made
// for an account carry its token as the body's "access_token".
static constexpr const char* modelDisplay = "/v2/models/display";    // {"query", "access_token"?}
static constexpr const char* modelFavorite = "/user/models/favorite"; // {"access_token", "model_id", "favorite"}
static constexpr const char* publicModels = "/models/list";           // {}; {"access_token"}: the account's own
static constexpr const char* cloneAccess = "/v1/clone/access";         // {"access_token"}
static constexpr const char* cloneReference = "/v1/clone/reference";   // cloneReferenceWire's fields
// Taken by GET with "Authorization: Bearer", as the job worker asks for it.
static constexpr const char* processingAccess = "/v1/processing-access";
} // namespace qorm::catalogEndpoints
