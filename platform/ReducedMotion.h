#pragma once

#include <optional>

namespace qorm
{
// Whether the desktop asks programs to leave out animations. On Windows that is
// client-area animation switched off; here the desktop's animation setting (GNOME's
// "enable-animations") where one can be read, else false. It reads the setting on
// every call; callers decide how often to ask.
bool systemPrefersReducedMotion();

namespace detail
{
// The desktop's animation setting: true on, false off, nothing when unreadable.
using AnimationSettingReader = std::optional<bool> (*)();
std::optional<bool> readDesktopAnimationSetting();
// Tests replace the reader; null restores the desktop's.
void setAnimationSettingReader (AnimationSettingReader reader) noexcept;   // test seam
} // namespace detail
} // namespace qorm
