#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace qorm::test
{
// An ARA document archive taken apart by hand, independently of the plug-in's reader:
// the magic, the stated count and each record's blocks as they lie in the bytes. Built
// back into bytes after a test changed it.
struct ArchiveBytes
{
    juce::String magic;
    int32_t count = 0;
    std::vector<std::vector<juce::MemoryBlock>> records;
    bool complete = false;   // every stated record and block was there, nothing after
    std::vector<size_t> lengthOffsets;   // where each block's length lies, in order

    static ArchiveBytes parse (const juce::MemoryBlock& bytes)
    {
        ArchiveBytes archive;
        const auto* data = static_cast<const char*> (bytes.getData());
        const auto size = bytes.getSize();
        if (size < 12)
            return archive;
        archive.magic = juce::String (data, 8);
        std::memcpy (&archive.count, data + 8, 4);
        const size_t blocks = archive.magic == "QORMARA2" ? 6 : 4;
        size_t at = 12;
        for (int32_t r = 0; r < archive.count; ++r)
        {
            auto& record = archive.records.emplace_back();
            for (size_t b = 0; b < blocks; ++b)
            {
                int64_t length = 0;
                if (size - at < 8)
                    return archive;
                archive.lengthOffsets.push_back (at);
                std::memcpy (&length, data + at, 8);
                at += 8;
                if (length < 0 || (uint64_t) length > size - at)
                    return archive;
                record.emplace_back (data + at, (size_t) length);
                at += (size_t) length;
            }
        }
        archive.complete = at == size;
        return archive;
    }

    juce::MemoryBlock bytes() const
    {
        juce::MemoryOutputStream out;
        out.write (magic.toRawUTF8(), 8);
        out.writeInt (count);
        for (const auto& record : records)
            for (const auto& block : record)
            {
                out.writeInt64 ((juce::int64) block.getSize());
                out.write (block.getData(), block.getSize());
            }
        return out.getMemoryBlock();
    }

    juce::var fields (size_t record) const
    {
        return juce::JSON::parse (records[record][0].toString());
    }

    // Block 1 of the record with one key set to the value (or removed, for void).
    void setField (size_t record, const juce::String& key, const juce::var& value)
    {
        auto json = fields (record);
        if (value.isVoid())
            json.getDynamicObject()->removeProperty (key);
        else
            json.getDynamicObject()->setProperty (key, value);
        const auto text = juce::JSON::toString (json, false, 15);
        records[record][0] = juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
};
} // namespace qorm::test
