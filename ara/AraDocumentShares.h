#pragma once

#include <memory>

namespace qorm
{
class WorkspaceAuditionBus;
class WorkspaceUndoHistory;

// What a processor shares with the ARA document it is bound to.
struct AraDocumentShares
{
    std::shared_ptr<WorkspaceAuditionBus> auditionBus;
    std::shared_ptr<WorkspaceUndoHistory> undoHistory;
};

// Implemented by the ARA document controller, so a processor that the host binds to
// it finds the document's shared objects without knowing the controller's class.
class AraDocumentSharesSource
{
public:
    virtual ~AraDocumentSharesSource() = default;
    virtual AraDocumentShares getDocumentShares() const = 0;
};
} // namespace qorm
