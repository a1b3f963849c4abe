#pragma once

#include "tests/support/StandInService.h"

#include <memory>
#include <string>
#include <vector>

namespace qorm::test
{
// The linked-accounts list and the live ticket of one account on a stand-in service:
//   POST "/v1/auth/social/connections" with {"private_test": false};
//   POST "/v1/account/live-ticket" with "{}".
// Both want JSON, the list also "Cache-Control: no-store", and the account's bearer
// token (401 otherwise). A wrong request is answered 400 and noted in violations().
// Scripted one-shot replies (http().enqueue) go before all that.
class StandInLinkedAccounts
{
public:
    static constexpr const char* connectionsPath = "/v1/auth/social/connections";
    static constexpr const char* liveTicketPath = "/v1/account/live-ticket";

    StandInLinkedAccounts (StandInService& http, std::string accessToken);
    ~StandInLinkedAccounts();

    // The whole reply of the list, as JSON text; its "uid" is "user-17" unless set.
    void setConnections (const std::string& json);
    // The ticket each request gets.
    void setTicket (const std::string& ticket);

    std::vector<std::string> violations() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl;
};
} // namespace qorm::test
