#pragma once

#include "ara/AraArchivedClip.h"

#include <memory>

namespace qorm
{
// A new, independent clip made from a record: a fresh clip id (32 lowercase hex
// digits), copies of its audio, its retained render shared, its workspace re-keyed to
// the new id, its recovery record kept only for a finished job of this clip, and no
// cloud job in flight. Placement and modification keep their defaults for the caller
// to set. Null when the saved state is unusable (not binary XML with the root
// "savedParams", or a workspace that is not a JSON object); never throws.
std::shared_ptr<AraArchivedClip> makeClipStateSnapshot (const AraArchivedClip& source);
} // namespace qorm
