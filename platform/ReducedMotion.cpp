#include "platform/ReducedMotion.h"

#include <atomic>

#if defined (__linux__)
 #include <dlfcn.h>
#endif

namespace qorm
{
namespace detail
{
namespace
{
std::atomic<AnimationSettingReader> injectedReader { nullptr };

#if defined (__linux__)
// GIO is loaded when first needed, so programs without a desktop (and the
// GUI-free library) carry no link to it.
struct Gio
{
    using LookupDefault = void* (*)();
    using Lookup = void* (*) (void* source, const char* id, int recursive);
    using SettingsNew = void* (*) (const char* schemaId);
    using HasKey = int (*) (void* schema, const char* key);
    using GetBoolean = int (*) (void* settings, const char* key);
    using Unref = void (*) (void*);

    void* library = nullptr;
    LookupDefault sourceGetDefault = nullptr;
    Lookup sourceLookup = nullptr;
    HasKey schemaHasKey = nullptr;
    Unref schemaUnref = nullptr;
    SettingsNew settingsNew = nullptr;
    GetBoolean getBoolean = nullptr;
    Unref objectUnref = nullptr;

    Gio()
    {
        library = dlopen ("libgio-2.0.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr)
            return;
        sourceGetDefault = reinterpret_cast<LookupDefault> (dlsym (library, "g_settings_schema_source_get_default"));
        sourceLookup = reinterpret_cast<Lookup> (dlsym (library, "g_settings_schema_source_lookup"));
        schemaHasKey = reinterpret_cast<HasKey> (dlsym (library, "g_settings_schema_has_key"));
        schemaUnref = reinterpret_cast<Unref> (dlsym (library, "g_settings_schema_unref"));
        settingsNew = reinterpret_cast<SettingsNew> (dlsym (library, "g_settings_new"));
        getBoolean = reinterpret_cast<GetBoolean> (dlsym (library, "g_settings_get_boolean"));
        objectUnref = reinterpret_cast<Unref> (dlsym (library, "g_object_unref"));
    }

    bool usable() const
    {
        return sourceGetDefault != nullptr && sourceLookup != nullptr && schemaHasKey != nullptr && schemaUnref != nullptr
            && settingsNew != nullptr && getBoolean != nullptr && objectUnref != nullptr;
    }
};
#endif
} // namespace

std::optional<bool> readDesktopAnimationSetting()
{
#if defined (__linux__)
    static constexpr const char* schemaId = "org.gnome.desktop.interface";
    static constexpr const char* key = "enable-animations";
    static const Gio gio;
    if (! gio.usable())
        return std::nullopt;

    // GIO aborts the process for a schema it does not know, so look it up first.
    auto* source = gio.sourceGetDefault();
    if (source == nullptr)
        return std::nullopt;
    auto* schema = gio.sourceLookup (source, schemaId, 1);
    if (schema == nullptr)
        return std::nullopt;
    const bool known = gio.schemaHasKey (schema, key) != 0;
    gio.schemaUnref (schema);
    if (! known)
        return std::nullopt;

    auto* settings = gio.settingsNew (schemaId);
    if (settings == nullptr)
        return std::nullopt;
    const bool enabled = gio.getBoolean (settings, key) != 0;
    gio.objectUnref (settings);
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
    const auto reader = detail::injectedReader.load();
    const auto setting = reader != nullptr ? reader() : detail::readDesktopAnimationSetting();
    return setting.has_value() && ! *setting;
}
} // namespace qorm
