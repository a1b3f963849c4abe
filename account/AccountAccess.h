#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// Which parts of the voice library the account may see, from a "/user/previews"
// reply: {"access": {"discover", "voices", "show_previews"}, "features" (only with
// release previews and discover on), "documents" ({"discover"} likewise, else empty)}.
// Void unless "status" is "success" and the three access values are booleans.
juce::var parseAccountAccess (const juce::var& reply);
} // namespace qorm
