/*
 * Answers whether animations should be left out by asking a reader, either the injected one or the
 * desktop's through GSettings. The reader reports whether animations are on, so the answer is its
 * inverse, and an unreadable setting counts as no wish for less motion.
 */
#include "platform/ReducedMotion.h"

#include <atomic>

#if defined (__linux__)
 #include <gio/gio.h>
#endif

namespace qorm
{
namespace detail
{
namespace
{
std::atomic<AnimationSettingReader> injectedReader { nullptr };
} // namespace

std::optional<bool> readDesktopAnimationSetting()
{
#if defined (__linux__)
    static constexpr const char* schemaId = "org.gnome.desktop.interface";
    static constexpr const char* key = "enable-animations";

    // GIO aborts the process for a schema it does not know, so look it up first.
    auto* source = g_settings_schema_source_get_default();
    if (source == nullptr)
        return std::nullopt;
    auto* schema = g_settings_schema_source_lookup (source, schemaId, TRUE);
    if (schema == nullptr)
        return std::nullopt;
    // An unknown key would abort in GIO just as an unknown schema does, so it is checked before
    // the settings object is made.
    const bool known = g_settings_schema_has_key (schema, key) != FALSE;
    g_settings_schema_unref (schema);
    if (! known)
        return std::nullopt;

    auto* settings = g_settings_new (schemaId);
    if (settings == nullptr)
        return std::nullopt;
    const bool enabled = g_settings_get_boolean (settings, key) != FALSE;
    g_object_unref (settings);
    return enabled;
#else
    return std::nullopt;
#endif
}

void setAnimationSettingReader (AnimationSettingReader reader) noexcept
{
    injectedReader.store (reader);
}
} // namespace detail

bool systemPrefersReducedMotion()
{
    // Loaded once, so the pointer tested is the one called even if another thread swaps it.
    const auto reader = detail::injectedReader.load();
    const auto setting = reader != nullptr ? reader() : detail::readDesktopAnimationSetting();
    return setting.has_value() && ! *setting;
}
} // namespace qorm
