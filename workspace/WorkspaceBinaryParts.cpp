#include "workspace/WorkspaceBinaryParts.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qorm
{
namespace
{
constexpr unsigned char notBase64 = 0xff;

constexpr std::array<unsigned char, 256> decodingTable()
{
    std::array<unsigned char, 256> table {};
    for (auto& entry : table)
        entry = notBase64;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned char i = 0; i < 64; ++i)
        table[(unsigned char) alphabet[i]] = i;
    return table;
}

constexpr auto base64Values = decodingTable();
} // namespace

void forEachBase64Part (const juce::MemoryBlock& bytes,
                        const std::function<void (juce::int64 offset, const juce::String& data)>& part)
{
    for (size_t offset = 0; offset < bytes.getSize(); offset += bridgePartBytes)
    {
        const auto count = std::min (bridgePartBytes, bytes.getSize() - offset);
        part ((juce::int64) offset, juce::Base64::toBase64 (bytes.begin() + offset, count));
    }
}

bool decodeStandardBase64 (const juce::String& text, size_t maxCharacters, juce::MemoryBlock& out)
{
    out.reset();

    // Every valid character is one byte of UTF-8, so a longer text fails either way.
    const auto* chars = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
    const auto length = std::strlen (text.toRawUTF8());
    if (length > maxCharacters || length % 4 != 0)
        return false;
    if (length == 0)
        return true;

    const auto padding = chars[length - 1] != '=' ? 0 : chars[length - 2] != '=' ? 1 : 2;
    out.setSize (length / 4 * 3 - (size_t) padding);
    auto* target = static_cast<unsigned char*> (out.getData());

    const auto groups = length / 4;
    for (size_t g = 0; g < groups; ++g)
    {
        const auto* group = chars + g * 4;
        const auto last = g + 1 == groups;
        const auto a = base64Values[group[0]], b = base64Values[group[1]];
        const auto c = last && padding == 2 ? 0 : base64Values[group[2]];
        const auto d = last && padding >= 1 ? 0 : base64Values[group[3]];
        if (((a | b | c | d) & 0xc0) != 0)   // notBase64 in any of them
        {
            out.reset();
            return false;
        }

        const auto bits = ((unsigned) a << 18) | ((unsigned) b << 12) | ((unsigned) c << 6) | (unsigned) d;
        *target++ = (unsigned char) (bits >> 16);
        if (! last || padding < 2)
            *target++ = (unsigned char) (bits >> 8);
        if (! last || padding < 1)
            *target++ = (unsigned char) bits;
    }
    return true;
}
} // namespace qorm
