/*
 * Encrypts and authenticates a block of bytes under a 32-byte key and decides where that key
 * lives. Sealing asks the Secret Service for the key, stores a new one there when it has none, and
 * otherwise uses the key file, which it creates on demand. Opening tries the service's key and
 * then the file's, because a block does not record which key sealed it. Both build a SessionBus
 * and a ServiceDeadline in an inner scope, so the bus reference and the watcher thread are gone
 * before the key file is touched.
 */
#include "platform/UserDataProtection.h"

#include "platform/AppFolders.h"
#include "platform/SecureRandom.h"

#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace qorm::platform
{
namespace
{
// Sealed block: magic, version, nonce, cipher text, tag. The magic and version are
// authenticated too, so a block cannot be passed off as another version.
constexpr char sealMagic[] = { 'Q', 'O', 'R', 'M', 'S', 'E', 'A', 'L' };
constexpr unsigned char sealVersion = 1;
// The magic is a plain array without a closing zero, so this is 8 + 1 = 9 bytes, and the smallest
// sealed block is 9 + 12 + 16 = 37.
constexpr size_t headerSize = sizeof (sealMagic) + 1;
constexpr size_t nonceSize = 12;    // the size GCM is defined for
constexpr size_t tagSize = 16;
constexpr size_t keySize = 32;      // AES-256

// Wipes its bytes when destroyed. Declaring the copy operations leaves the type without a move, so
// passing a key on copies it, and both source and copy are wiped in their turn.
struct SecretKey
{
    std::array<unsigned char, keySize> bytes {};
    SecretKey() = default;
    SecretKey (const SecretKey&) = default;
    SecretKey& operator= (const SecretKey&) = default;
    ~SecretKey() { OPENSSL_cleanse (bytes.data(), bytes.size()); }
};

// Both stores hold the key as 64 lower-case hexadecimal digits.
std::string hexOf (const SecretKey& key)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // Reserving up front keeps the string from growing by reallocation, which would leave parts of
    // the key in freed memory.
    text.reserve (keySize * 2);
    for (auto b : key.bytes)
    {
        // High digit first: 0xA7 becomes "a7".
        text.push_back (digits[b >> 4]);
        text.push_back (digits[b & 15]);
    }
    return text;
}

void wipe (std::string& text)
{
    // The wipe must come before clear(), which sets the length to zero and leaves the characters
    // in memory.
    OPENSSL_cleanse (text.data(), text.size());
    text.clear();
}

// Takes exactly 64 digits of either case, with an explicit length, so the text needs no closing
// zero. A null pointer, another length or a character that is no digit gives nothing.
std::optional<SecretKey> keyFromHex (const char* text, size_t length)
{
    auto value = [] (char c) -> int
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };

    if (text == nullptr || length != keySize * 2)
        return std::nullopt;

    SecretKey key;
    for (size_t i = 0; i < keySize; ++i)
    {
        // Kept as int so that the -1 of a bad digit survives the test; "3f" gives 3 and 15, stored
        // as 3 * 16 + 15 = 63.
        const int hi = value (text[2 * i]), lo = value (text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        key.bytes[i] = (unsigned char) ((hi << 4) | lo);
    }
    return key;
}

std::optional<SecretKey> newKey()
{
    SecretKey key;
    if (! fillSecureRandom (key.bytes.data(), key.bytes.size()))
        return std::nullopt;
    return key;
}

//==============================================================================
// The key file: user-only, in the per-user folder. One that others may read is
// not trusted to be secret and is treated as missing (a new key replaces it).
std::optional<SecretKey> readFileKey()
{
    const auto file = sessionKeyFile();
    // The size must match to the byte, so a key file with so much as a line break after the digits
    // counts as missing.
    if (! file.existsAsFile() || ! isPrivateToUser (file) || file.getSize() != (juce::int64) (keySize * 2))
        return std::nullopt;

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return std::nullopt;

    auto key = keyFromHex (static_cast<const char*> (bytes.getData()), bytes.getSize());
    OPENSSL_cleanse (bytes.getData(), bytes.getSize());
    return key;
}

bool writeFileKey (const SecretKey& key)
{
    auto text = hexOf (key);
    const bool ok = writePrivateFile (sessionKeyFile(), text.data(), text.size());
    // Wiped whether or not the write succeeded.
    wipe (text);
    return ok;
}

//==============================================================================
// The desktop's Secret Service, through libsecret.
const SecretSchema& keySchema()
{
    // The entry with the null name ends the attribute list. Without a flag that says otherwise,
    // libsecret matches the schema name as well as the attributes, so items of other programs are
    // not found by "purpose" alone.
    static const SecretSchema schema = {
        "app.qorm.SessionKey", SECRET_SCHEMA_NONE,
        { { "purpose", SECRET_SCHEMA_ATTRIBUTE_STRING }, { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } }
    };
    return schema;
}

constexpr const char* keyPurpose = "session";

// Holds the process's session-bus connection while libsecret uses it. GLib ends a
// process whose session bus goes away unless told otherwise, and a plug-in must
// never take its host down with it.
class SessionBus
{
public:
    SessionBus()
    {
        GError* error = nullptr;
        // A failure shows as a null connection, which isOpen reports, so the error itself is
        // dropped.
        connection = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, &error);
        g_clear_error (&error);
        if (connection != nullptr)
            g_dbus_connection_set_exit_on_close (connection, FALSE);
    }

    ~SessionBus()
    {
        if (connection != nullptr)
            g_object_unref (connection);
    }

    bool isOpen() const noexcept { return connection != nullptr && ! g_dbus_connection_is_closed (connection); }

private:
    GDBusConnection* connection = nullptr;
    JUCE_DECLARE_NON_COPYABLE (SessionBus)
};

// No exchange with the Secret Service outlasts this: one that does not answer (a hung
// service, a bus that stalls) is cancelled and counts as no service.
constexpr int serviceBoundMs = 3000;

// One time limit for the calls that are given its cancellable. A look-up and the store that
// follows it share the same 3000 ms, and once the time has run out the cancellable stays
// cancelled, so a later call with it fails instead of starting a new wait.
class ServiceDeadline
{
public:
    ServiceDeadline() = default;
    ~ServiceDeadline()
    {
        {
            // Set under the mutex, so the watcher cannot miss it between testing the flag and
            // going to sleep.
            const std::lock_guard<std::mutex> guard (mutex);
            done = true;
        }
        ended.notify_all();
        // The join comes before the unref because the watcher may be cancelling the object at this
        // moment.
        watcher.join();
        g_object_unref (cancellable);
    }

    GCancellable* get() const noexcept { return cancellable; }

private:
    GCancellable* const cancellable = g_cancellable_new();
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    // Declared last on purpose: members are built in this order, and the thread starts at once and
    // uses the cancellable, mutex, condition and flag above.
    std::thread watcher { [this]
    {
        std::unique_lock<std::mutex> lock (mutex);
        // False means the time passed with done still unset; an early end of the exchange returns
        // true and cancels nothing.
        if (! ended.wait_for (lock, std::chrono::milliseconds (serviceBoundMs), [this] { return done; }))
            g_cancellable_cancel (cancellable);
    } };

    JUCE_DECLARE_NON_COPYABLE (ServiceDeadline)
};

// Never asked to unlock anything: a locked keyring would put up its unlock prompt, and
// the save or sign-in would wait on the user for as long as the prompt stands.
SecretService* openService (const SessionBus& bus, const ServiceDeadline& deadline)
{
    if (! bus.isOpen())
        return nullptr;
    GError* error = nullptr;
    auto* service = secret_service_get_sync (SECRET_SERVICE_OPEN_SESSION, deadline.get(), &error);
    g_clear_error (&error);
    return service;
}

// locked and noKey are kept apart because they lead to different steps: noKey lets the caller
// store a new key, while locked must not, since the key that cannot be seen may have sealed
// existing blocks.
enum class ServiceAnswer { noService, locked, noKey, key };

ServiceAnswer lookUpServiceKey (const SessionBus& bus, const ServiceDeadline& deadline, SecretKey& key)
{
    auto* service = openService (bus, deadline);
    if (service == nullptr)
        return ServiceAnswer::noService;

    GError* error = nullptr;
    auto* attributes = secret_attributes_build (&keySchema(), "purpose", keyPurpose, nullptr);
    // The flags ask for every match with its secret loaded, and leave out the one that would
    // unlock items.
    auto* items = secret_service_search_sync (service, &keySchema(), attributes,
                                              (SecretSearchFlags) (SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                              deadline.get(), &error);
    g_hash_table_unref (attributes);
    g_object_unref (service);
    if (error != nullptr)
    {
        g_error_free (error);
        g_list_free_full (items, g_object_unref);
        return ServiceAnswer::noService;
    }

    // A key that is not ours to read counts as none: a new key replaces it.
    auto answer = ServiceAnswer::noKey;
    // Stops at the first readable key. A locked item is remembered but does not end the search:
    // locked then readable gives key, while locked then malformed stays locked, as a malformed
    // secret leaves the answer unchanged.
    for (auto* entry = items; entry != nullptr && answer != ServiceAnswer::key; entry = entry->next)
    {
        auto* item = static_cast<SecretItem*> (entry->data);
        if (secret_item_get_locked (item))
        {
            answer = ServiceAnswer::locked;
            continue;
        }
        if (auto* value = secret_item_get_secret (item))
        {
            gsize length = 0;
            const auto* text = secret_value_get (value, &length);
            if (const auto found = keyFromHex (text, length))
            {
                key = *found;
                answer = ServiceAnswer::key;
            }
            secret_value_unref (value);
        }
    }
    g_list_free_full (items, g_object_unref);
    return answer;
}

// Only into a default collection that is open: a locked one is left alone (see above).
bool storeServiceKey (const SessionBus& bus, const ServiceDeadline& deadline, const SecretKey& key)
{
    auto* service = openService (bus, deadline);
    if (service == nullptr)
        return false;

    GError* error = nullptr;
    // A null collection without an error means that no default one exists; both cases end in false
    // and leave the caller to use the key file.
    auto* collection = secret_collection_for_alias_sync (service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                         deadline.get(), &error);
    g_object_unref (service);
    g_clear_error (&error);
    if (collection == nullptr)
        return false;
    if (secret_collection_get_locked (collection))
    {
        g_object_unref (collection);
        return false;
    }

    auto text = hexOf (key);
    auto* value = secret_value_new (text.c_str(), (gssize) text.size(), "text/plain");
    // The secret value has its own copy of the text, so this one can go at once.
    wipe (text);
    auto* attributes = secret_attributes_build (&keySchema(), "purpose", keyPurpose, nullptr);
    // Replacing an item with the same attributes keeps repeated stores from piling up several
    // keys.
    auto* item = secret_item_create_sync (collection, &keySchema(), attributes, "QORM session key", value,
                                          SECRET_ITEM_CREATE_REPLACE, deadline.get(), &error);
    g_hash_table_unref (attributes);
    secret_value_unref (value);
    g_object_unref (collection);

    const bool stored = item != nullptr && error == nullptr;
    g_clear_error (&error);
    if (item != nullptr)
        g_object_unref (item);
    return stored;
}

//==============================================================================
struct CipherContext
{
    // May be null when memory runs out; seal and open test it first in their chains, and the free
    // function accepts null.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free (ctx); }
};

std::optional<juce::MemoryBlock> seal (const SecretKey& key, const void* data, size_t size)
{
    // The cipher calls take int lengths. The margin of 64 covers the 37 bytes of overhead, so a
    // block sealed here stays within the limit that open checks.
    if (size > (size_t) INT_MAX - 64)
        return std::nullopt;

    std::array<unsigned char, headerSize> header {};
    std::memcpy (header.data(), sealMagic, sizeof (sealMagic));
    header[sizeof (sealMagic)] = sealVersion;

    // A new nonce for each block: under GCM, using one twice with the same key exposes the texts
    // and allows forged tags.
    std::array<unsigned char, nonceSize> nonce {};
    if (! fillSecureRandom (nonce.data(), nonce.size()))
        return std::nullopt;

    // For 100 bytes of data: header at 0, nonce at 9, cipher text at 21, tag at 121, 137 bytes in
    // total.
    juce::MemoryBlock out (headerSize + nonceSize + size + tagSize, true);
    auto* bytes = static_cast<unsigned char*> (out.getData());
    std::memcpy (bytes, header.data(), headerSize);
    std::memcpy (bytes + headerSize, nonce.data(), nonceSize);
    auto* cipherText = bytes + headerSize + nonceSize;

    CipherContext c;
    int length = 0, finalLength = 0;
    // The order is fixed: cipher, nonce length, key and nonce, then the header with a null output,
    // which authenticates it without encrypting it, then the data, and the tag after the final
    // step. The data's update overwrites the header's length, so the sum below counts cipher text
    // alone.
    const bool ok = c.ctx != nullptr
        && EVP_EncryptInit_ex (c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl (c.ctx, EVP_CTRL_GCM_SET_IVLEN, (int) nonceSize, nullptr) == 1
        && EVP_EncryptInit_ex (c.ctx, nullptr, nullptr, key.bytes.data(), nonce.data()) == 1
        && EVP_EncryptUpdate (c.ctx, nullptr, &length, header.data(), (int) headerSize) == 1
        && EVP_EncryptUpdate (c.ctx, cipherText, &length, static_cast<const unsigned char*> (data), (int) size) == 1
        && EVP_EncryptFinal_ex (c.ctx, cipherText + length, &finalLength) == 1
        && (size_t) (length + finalLength) == size
        && EVP_CIPHER_CTX_ctrl (c.ctx, EVP_CTRL_GCM_GET_TAG, (int) tagSize, cipherText + size) == 1;

    if (! ok)
        return std::nullopt;
    return out;
}

std::optional<juce::MemoryBlock> open (const SecretKey& key, const juce::MemoryBlock& sealed)
{
    // The lower bound keeps the subtraction for size from wrapping around. A block of exactly 37
    // bytes holds no data and opens to an empty result.
    if (! hasProtectedForm (sealed) || sealed.getSize() < headerSize + nonceSize + tagSize
        || sealed.getSize() > (size_t) INT_MAX)
        return std::nullopt;

    const auto* bytes = static_cast<const unsigned char*> (sealed.getData());
    if (bytes[sizeof (sealMagic)] != sealVersion)
        return std::nullopt;

    const auto* nonce = bytes + headerSize;
    const auto* cipherText = nonce + nonceSize;
    const auto size = sealed.getSize() - headerSize - nonceSize - tagSize;
    std::array<unsigned char, tagSize> tag {};
    std::memcpy (tag.data(), cipherText + size, tagSize);

    juce::MemoryBlock out (size, true);
    auto* plain = static_cast<unsigned char*> (out.getData());

    CipherContext c;
    int length = 0, finalLength = 0;
    // Mirrors seal, with the header authenticated from the block itself. The expected tag must be
    // set before the final step, which does the comparison; until that succeeds, the bytes in
    // plain are unverified.
    const bool ok = c.ctx != nullptr
        && EVP_DecryptInit_ex (c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl (c.ctx, EVP_CTRL_GCM_SET_IVLEN, (int) nonceSize, nullptr) == 1
        && EVP_DecryptInit_ex (c.ctx, nullptr, nullptr, key.bytes.data(), nonce) == 1
        && EVP_DecryptUpdate (c.ctx, nullptr, &length, bytes, (int) headerSize) == 1
        && EVP_DecryptUpdate (c.ctx, plain, &length, cipherText, (int) size) == 1
        && EVP_CIPHER_CTX_ctrl (c.ctx, EVP_CTRL_GCM_SET_TAG, (int) tagSize, tag.data()) == 1
        && EVP_DecryptFinal_ex (c.ctx, plain + length, &finalLength) == 1;

    if (! ok)
    {
        // Nothing of a block that failed its tag leaves here.
        OPENSSL_cleanse (out.getData(), out.getSize());
        return std::nullopt;
    }
    return out;
}
} // namespace

juce::File sessionKeyFile()
{
    return userDataFolder().getChildFile ("session.key");
}

bool hasProtectedForm (const juce::MemoryBlock& bytes) noexcept
{
    // The magic alone decides: a block of another version is still a sealed block
    // (one that does not open), never a record in the clear.
    return bytes.getSize() >= sizeof (sealMagic)
        && std::memcmp (bytes.getData(), sealMagic, sizeof (sealMagic)) == 0;
}

std::optional<juce::MemoryBlock> protectForCurrentUser (const void* data, size_t size)
{
    {
        const SessionBus bus;
        const ServiceDeadline deadline;
        SecretKey key;

        switch (lookUpServiceKey (bus, deadline, key))
        {
            case ServiceAnswer::key:
                return seal (key, data, size);

            case ServiceAnswer::noKey:
                // The key is stored before it seals anything; a block sealed under a key that was
                // not kept could not be opened again.
                if (auto fresh = newKey(); fresh && storeServiceKey (bus, deadline, *fresh))
                    return seal (*fresh, data, size);
                // A service that would not keep the key (a keyring left locked): the file serves.
                break;

            case ServiceAnswer::locked:
            case ServiceAnswer::noService:
                break;
        }
    }

    // An existing file key is used again, so blocks sealed under it earlier still open.
    if (auto existing = readFileKey())
        return seal (*existing, data, size);

    auto fresh = newKey();
    if (! fresh || ! writeFileKey (*fresh))
        return std::nullopt;
    return seal (*fresh, data, size);
}

std::optional<juce::MemoryBlock> unprotectForCurrentUser (const juce::MemoryBlock& sealed, bool* keyringLocked)
{
    // Cleared first, so the early return and the successful ones report false.
    if (keyringLocked != nullptr)
        *keyringLocked = false;
    if (! hasProtectedForm (sealed))
        return std::nullopt;

    // A block sealed while no service answered holds the file's key; try both.
    bool locked = false;
    {
        const SessionBus bus;
        const ServiceDeadline deadline;
        SecretKey key;
        const auto answer = lookUpServiceKey (bus, deadline, key);
        // A service key that does not open the block is no final answer; the file's key is still
        // tried.
        if (answer == ServiceAnswer::key)
            if (auto plain = open (key, sealed))
                return plain;
        locked = answer == ServiceAnswer::locked;
    }

    if (auto key = readFileKey())
        if (auto plain = open (*key, sealed))
            return plain;

    // Reported on failure alone: if the file's key opened the block, the locked keyring did not
    // matter.
    if (keyringLocked != nullptr)
        *keyringLocked = locked;
    return std::nullopt;
}
} // namespace qorm::platform
