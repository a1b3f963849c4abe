/*
 * Answers queries about audio endpoints through Core Audio and about the device tree through the
 * Configuration Manager, and hands back plain strings and node numbers. open() yields the
 * implementation compiled for the platform. An endpoint id from activeEndpoints() or
 * defaultEndpointId() can go into connectedDeviceIds(), a resulting id into instanceId(), that
 * into locateNode(), and the node into enumeratorName() and parentNode() to climb the tree. The
 * Core Audio queries share one enumerator, created after COM is initialised; the node queries use
 * no COM. Failures come back as empty strings, shorter or empty lists, or nullopt.
 */
#include "platform/AudioEndpoints.h"

#if JUCE_WINDOWS
 #include <windows.h>
 #include <cfgmgr32.h>
 #include <devpropdef.h>
 #include <devicetopology.h>
 #include <mmdeviceapi.h>
 #include <propidl.h>
 #pragma comment(lib, "cfgmgr32.lib")
 #pragma comment(lib, "ole32.lib")
#endif

namespace qorm::platform
{
namespace
{
#if JUCE_WINDOWS
const PROPERTYKEY friendlyNameKey { { 0xa45c254e, 0xdf1c, 0x4efd, { 0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0 } }, 14 };
const PROPERTYKEY instanceIdKey { { 0x78c34fc8, 0x104a, 0x4aca, { 0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57 } }, 256 };
// A DEVPROPKEY, as the Configuration Manager takes it; the two keys above are read through
// IPropertyStore.
const DEVPROPKEY enumeratorNameKey { { 0xa45c254e, 0xdf1c, 0x4efd, { 0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0 } }, 24 };

// Releases a COM interface when it goes out of scope.
template <typename Interface>
struct Held
{
    Interface* p = nullptr;
    Held() = default;
    // A copy would release the same reference twice.
    Held (const Held&) = delete;
    Held& operator= (const Held&) = delete;
    ~Held()
    {
        if (p != nullptr)
            p->Release();
    }
    // Hands the pointer's address to a call that fills it. Whatever was held before is not
    // released, so the holder must be empty; the loops below declare theirs inside the body, so
    // each round starts with fresh ones.
    Interface** out() noexcept { return &p; }
    void** outVoid() noexcept { return reinterpret_cast<void**> (&p); }
    Interface* operator->() const noexcept { return p; }
    explicit operator bool() const noexcept { return p != nullptr; }
};

// Takes ownership of a string COM allocated: copies it, then frees it, so the caller must not
// touch the pointer again. Null gives an empty string, and CoTaskMemFree accepts null.
juce::String takeCoString (LPWSTR text)
{
    juce::String s (text != nullptr ? juce::String (text) : juce::String());
    CoTaskMemFree (text);
    return s;
}

juce::String endpointId (IMMDevice& device)
{
    LPWSTR id = nullptr;
    return SUCCEEDED (device.GetId (&id)) ? takeCoString (id) : juce::String();
}

juce::String endpointStringProperty (IMMDevice& device, const PROPERTYKEY& key)
{
    Held<IPropertyStore> store;
    if (FAILED (device.OpenPropertyStore (STGM_READ, store.out())) || ! store)
        return {};
    PROPVARIANT value;
    // Makes the PropVariantClear below harmless even when GetValue fails.
    PropVariantInit (&value);
    juce::String text;
    // The value is a union, so pwszVal means something only when vt is VT_LPWSTR. The text is
    // copied here because the clear below frees it.
    if (SUCCEEDED (store->GetValue (key, &value)) && value.vt == VT_LPWSTR && value.pwszVal != nullptr)
        text = juce::String (value.pwszVal);
    PropVariantClear (&value);
    return text;
}

class WindowsAudioEndpoints final : public AudioEndpoints
{
public:
    static std::unique_ptr<AudioEndpoints> create()
    {
        const auto hr = CoInitializeEx (nullptr, COINIT_MULTITHREADED);
        // RPC_E_CHANGED_MODE means the thread already runs COM in the other threading mode, which
        // still serves the calls here.
        if (FAILED (hr) && hr != RPC_E_CHANGED_MODE)
            return nullptr;
        // S_FALSE, COM already initialised in this mode, also counts as success and needs its own
        // CoUninitialize. After RPC_E_CHANGED_MODE this call added nothing, and undoing it would
        // take COM away from whoever did initialise it.
        const bool initialised = SUCCEEDED (hr);   // not after RPC_E_CHANGED_MODE
        IMMDeviceEnumerator* enumerator = nullptr;
        if (FAILED (CoCreateInstance (__uuidof (MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                      __uuidof (IMMDeviceEnumerator), reinterpret_cast<void**> (&enumerator)))
            || enumerator == nullptr)
        {
            if (initialised)
                CoUninitialize();
            return nullptr;
        }
        return std::unique_ptr<AudioEndpoints> (new WindowsAudioEndpoints (enumerator, initialised));
    }

    ~WindowsAudioEndpoints() override
    {
        // Released while COM is still up. Initialisations are counted per thread, so the object
        // must be destroyed on the thread that created it.
        enumerator->Release();
        if (comInitialised)
            CoUninitialize();
    }

    std::vector<Endpoint> activeEndpoints() override
    {
        std::vector<Endpoint> found;
        Held<IMMDeviceCollection> collection;
        if (FAILED (enumerator->EnumAudioEndpoints (eAll, DEVICE_STATE_ACTIVE, collection.out())) || ! collection)
            return found;
        UINT count = 0;
        if (FAILED (collection->GetCount (&count)))
            return found;
        for (UINT i = 0; i < count; ++i)
        {
            Held<IMMDevice> device;
            Held<IMMEndpoint> endpoint;
            EDataFlow flow = eRender;
            // An endpoint that fails here is skipped and the rest are still listed. The
            // enumeration covers both flows, so each endpoint is asked for its own through
            // IMMEndpoint.
            if (FAILED (collection->Item (i, device.out())) || ! device
                || FAILED (device->QueryInterface (__uuidof (IMMEndpoint), endpoint.outVoid())) || ! endpoint
                || FAILED (endpoint->GetDataFlow (&flow)))
                continue;
            found.push_back ({ endpointId (*device.p), endpointStringProperty (*device.p, friendlyNameKey),
                               flow == eCapture ? Flow::capture : Flow::render });
        }
        return found;
    }

    juce::String defaultEndpointId (Flow flow) override
    {
        Held<IMMDevice> device;
        if (FAILED (enumerator->GetDefaultAudioEndpoint (flow == Flow::capture ? eCapture : eRender, eMultimedia, device.out()))
            || ! device)
            return {};
        return endpointId (*device.p);
    }

    juce::String instanceId (const juce::String& deviceId) override
    {
        Held<IMMDevice> device;
        if (deviceId.isEmpty() || FAILED (enumerator->GetDevice (deviceId.toWideCharPointer(), device.out())) || ! device)
            return {};
        return endpointStringProperty (*device.p, instanceIdKey);
    }

    std::vector<juce::String> connectedDeviceIds (const juce::String& endpointId) override
    {
        std::vector<juce::String> ids;
        Held<IMMDevice> device;
        Held<IDeviceTopology> topology;
        UINT count = 0;
        if (FAILED (enumerator->GetDevice (endpointId.toWideCharPointer(), device.out())) || ! device
            || FAILED (device->Activate (__uuidof (IDeviceTopology), CLSCTX_ALL, nullptr, topology.outVoid())) || ! topology
            || FAILED (topology->GetConnectorCount (&count)))
            return ids;
        for (UINT i = 0; i < count; ++i)
        {
            Held<IConnector> connector;
            LPWSTR id = nullptr;
            if (SUCCEEDED (topology->GetConnector (i, connector.out())) && connector
                && SUCCEEDED (connector->GetDeviceIdConnectedTo (&id)))
                ids.push_back (takeCoString (id));
        }
        return ids;
    }

    std::optional<DeviceNode> locateNode (const juce::String& id) override
    {
        DEVINST node = 0;
        auto wide = id.toWideCharPointer();
        // The parameter is not const, hence the cast. With the NORMAL flag a device is found only
        // while it is present in the tree.
        if (CM_Locate_DevNodeW (&node, const_cast<DEVINSTID_W> (static_cast<const wchar_t*> (wide)), CM_LOCATE_DEVNODE_NORMAL)
            != CR_SUCCESS)
            return std::nullopt;
        return (DeviceNode) node;
    }

    juce::String enumeratorName (DeviceNode node) override
    {
        DEVPROPTYPE type = 0;
        wchar_t buffer[256] = {};   // 512 bytes
        // Offers 510 of the 512 bytes, so the last wchar_t stays zero and always ends the text. A
        // longer name makes the call fail and gives an empty string, not a cut one.
        ULONG size = sizeof (buffer) - sizeof (wchar_t);
        if (CM_Get_DevNode_PropertyW ((DEVINST) node, &enumeratorNameKey, &type, reinterpret_cast<PBYTE> (buffer), &size, 0)
                != CR_SUCCESS
            || type != DEVPROP_TYPE_STRING)
            return {};
        return juce::String (buffer);
    }

    std::optional<DeviceNode> parentNode (DeviceNode node) override
    {
        DEVINST parent = 0;
        // The root has no parent, so a walk up the tree ends here with nullopt.
        if (CM_Get_Parent (&parent, (DEVINST) node, 0) != CR_SUCCESS)
            return std::nullopt;
        return (DeviceNode) parent;
    }

private:
    WindowsAudioEndpoints (IMMDeviceEnumerator* e, bool initialised) : enumerator (e), comInitialised (initialised) {}

    IMMDeviceEnumerator* enumerator;
    bool comInitialised;
};
#else
// Gives callers a working object that finds nothing, so null from open() keeps its one meaning, a
// failure.
class NoAudioEndpoints final : public AudioEndpoints
{
public:
    std::vector<Endpoint> activeEndpoints() override { return {}; }
    juce::String defaultEndpointId (Flow) override { return {}; }
    juce::String instanceId (const juce::String&) override { return {}; }
    std::vector<juce::String> connectedDeviceIds (const juce::String&) override { return {}; }
    std::optional<DeviceNode> locateNode (const juce::String&) override { return std::nullopt; }
    juce::String enumeratorName (DeviceNode) override { return {}; }
    std::optional<DeviceNode> parentNode (DeviceNode) override { return std::nullopt; }
};
#endif
} // namespace

std::unique_ptr<AudioEndpoints> AudioEndpoints::open()
{
#if JUCE_WINDOWS
    return WindowsAudioEndpoints::create();
#else
    return std::make_unique<NoAudioEndpoints>();
#endif
}
} // namespace qorm::platform
