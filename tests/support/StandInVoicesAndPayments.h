#pragma once

#include "tests/support/StandInService.h"

#include <memory>
#include <string>
#include <vector>

namespace qorm::test
{
// The private voices and the payment history of one account on a stand-in service
// (usually the account stand-in's http()), all POST with the token in the JSON body:
//   "/user/private-voices/read": the whole document, or {"voices": [one]} for a
//     "model_id";
//   "/user/private-voices/change": applies the change to the stored voice when its
//     "expected_revision" is the voice's "revision" (409 otherwise) and answers
//     {"voices": [the changed voice]}; a "share" needs the account password (409 with
//     the service's text otherwise);
//   "/user/transactions": the stored ledger page of the body's "cursor".
// Every request is checked (method, JSON content type, no Authorization header, the
// body's keys and kinds); a wrong one is answered 400 (405 for the method) and noted
// in violations(); a wrong token gets 401. Scripted one-shot replies (http().enqueue:
// other statuses, replies over a cap, replies cut short) go before all that.
class StandInVoicesAndPayments
{
public:
    static constexpr const char* readPath = "/user/private-voices/read";
    static constexpr const char* changePath = "/user/private-voices/change";
    static constexpr const char* transactionsPath = "/user/transactions";

    StandInVoicesAndPayments (StandInService& http, std::string accessToken, std::string password = "correct horse battery");
    ~StandInVoicesAndPayments();

    // The stored reply of a read, as JSON text (with "status" and "voices").
    void setPrivateVoices (const std::string& json);
    std::string privateVoices() const;
    // The reply for a ledger cursor ("" the first page), as JSON text. An unknown
    // cursor gets an empty "success" page.
    void setLedgerPage (const std::string& cursor, const std::string& json);

    // While held, answers wait until the service's releaseStalls() (at most a minute).
    void holdReplies (bool hold);

    std::vector<std::string> violations() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace qorm::test
