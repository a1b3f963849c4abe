/*
 * Encodes bytes as Base64 text and decodes such text back. Encoding reads three bytes at a time
 * and copies pairs of characters from a table of all 12-bit values; the part splitter runs that
 * encoder on one slice after another. Decoding goes character by character through the inverse
 * table, which is built at compile time, and drops its whole output at the first bad character.
 */
#include "workspace/WorkspaceBinaryParts.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qorm
{
namespace
{
constexpr const char* base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Real values run from 0 to 63 and leave the top two bits clear, so this one still shows after
// several values are ORed together.
constexpr unsigned char notBase64 = 0xff;

constexpr std::array<unsigned char, 256> decodingTable()
{
    std::array<unsigned char, 256> table {};
    for (auto& entry : table)
        entry = notBase64;
    for (unsigned char i = 0; i < 64; ++i)
        table[(unsigned char) base64Alphabet[i]] = i;
    return table;
}

constexpr auto base64Values = decodingTable();

// Two characters for each 12 bits, so a group of three bytes takes two look-ups.
std::array<std::array<char, 2>, 4096> makePairTable()
{
    std::array<std::array<char, 2>, 4096> table {};
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = { base64Alphabet[i >> 6], base64Alphabet[i & 63] };
    return table;
}

// Filled during static initialisation, so toStandardBase64 must not run from another file's static
// initialiser.
const auto base64Pairs = makePairTable();
} // namespace

juce::String toStandardBase64 (const void* data, size_t size)
{
    if (size == 0)
        return {};

    // Written straight into the text's own storage: the prepared reference alone is
    // 35 million characters, and JUCE's encoder goes through a stream and a copy.
    const auto length = (size + 2) / 3 * 4;
    juce::String text;
    text.preallocateBytes (length);
    auto* out = text.getCharPointer().getAddress();
    const auto* in = static_cast<const unsigned char*> (data);

    size_t i = 0;
    for (; i + 3 <= size; i += 3, out += 4)
    {
        const auto bits = ((unsigned) in[i] << 16) | ((unsigned) in[i + 1] << 8) | (unsigned) in[i + 2];
        // For "Man", bits is 0x4d616e: the upper half 0x4d6 gives "TW" and the lower half 0x16e
        // gives "Fu".
        std::memcpy (out, base64Pairs[bits >> 12].data(), 2);
        std::memcpy (out + 2, base64Pairs[bits & 4095].data(), 2);
    }
    // One byte left over gives two characters and two pads, so 0x4d becomes "TQ=="; two bytes give
    // three characters and one pad.
    if (i < size)
    {
        const auto two = i + 1 < size;
        const auto bits = ((unsigned) in[i] << 16) | (two ? (unsigned) in[i + 1] << 8 : 0u);
        out[0] = base64Alphabet[bits >> 18];
        out[1] = base64Alphabet[(bits >> 12) & 63];
        out[2] = two ? base64Alphabet[(bits >> 6) & 63] : '=';
        out[3] = '=';
        out += 4;
    }
    *out = 0;
    return text;
}

void forEachBase64Part (const juce::MemoryBlock& bytes,
                        const std::function<void (juce::int64 offset, const juce::String& data)>& part)
{
    // The part size divides by 3, so only the last part can end in padding. An empty block makes
    // no call at all.
    for (size_t offset = 0; offset < bytes.getSize(); offset += bridgePartBytes)
    {
        const auto count = std::min (bridgePartBytes, bytes.getSize() - offset);
        part ((juce::int64) offset, toStandardBase64 (bytes.begin() + offset, count));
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

    // The length is at least 4 here, so both reads stay inside the text. "TQ==" has two pads and
    // gives 4 / 4 * 3 - 2 = 1 byte.
    const auto padding = chars[length - 1] != '=' ? 0 : chars[length - 2] != '=' ? 1 : 2;
    out.setSize (length / 4 * 3 - (size_t) padding);
    auto* target = static_cast<unsigned char*> (out.getData());

    const auto groups = length / 4;
    for (size_t g = 0; g < groups; ++g)
    {
        const auto* group = chars + g * 4;
        const auto last = g + 1 == groups;
        const auto a = base64Values[group[0]], b = base64Values[group[1]];
        // A pad counts as zero bits only in its place at the end of the final group. Elsewhere '='
        // looks up as notBase64, so "T===" fails on its second character.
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
