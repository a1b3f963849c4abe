#include "core/BinaryXml.h"
#include "tests/support/HangGuard.h"

#include <gtest/gtest.h>

#include <random>

using namespace qorm;

namespace
{
juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (auto v : values)
        block.append (&v, 1);
    return block;
}

// Magic, the text's length and the text, with or without the closing zero byte.
juce::MemoryBlock withText (const std::string& text, bool closingZero)
{
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    if (closingZero)
        out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock sampleBlock()
{
    juce::XmlElement root ("savedParams");
    root.setAttribute ("voice", juce::CharPointer_UTF8 ("Z\xc3\xbcrich \xe2\x80\x94 <alto> & \"more\""));
    root.setAttribute ("workspace", "{\n  \"a\": 1\n}");
    root.createNewChildElement ("PARAM")->setAttribute ("id", "blend");
    juce::MemoryBlock block;
    writeBinaryXml (root, block);
    return block;
}
} // namespace

TEST (BinaryXml, LayoutIsMagicLengthTextAndZero)
{
    juce::MemoryBlock block ("stale contents that must go", 27);
    juce::XmlElement root ("savedParams");
    root.setAttribute ("voice", "Alto");
    writeBinaryXml (root, block);

    const auto* data = static_cast<const uint8_t*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::string ((const char*) data, 4), "VC2!");
    const auto length = juce::ByteOrder::littleEndianInt (data + 4);
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (data[block.getSize() - 1], 0);

    const auto text = juce::String::fromUTF8 ((const char*) data + 8, (int) length);
    EXPECT_TRUE (text.startsWith ("<?xml")) << text;
    EXPECT_TRUE (text.contains ("<savedParams voice=\"Alto\"/>")) << text;
    EXPECT_FALSE (text.containsChar ('\n')) << "single-line text";
}

TEST (BinaryXml, RoundTripsTextThatNeedsEscaping)
{
    const auto block = sampleBlock();
    const auto xml = readBinaryXml (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "savedParams");
    EXPECT_EQ (xml->getStringAttribute ("voice"), juce::String (juce::CharPointer_UTF8 ("Z\xc3\xbcrich \xe2\x80\x94 <alto> & \"more\"")));
    EXPECT_EQ (xml->getStringAttribute ("workspace"), "{\n  \"a\": 1\n}");

    juce::MemoryBlock again;
    writeBinaryXml (*xml, again);
    EXPECT_EQ (again, block);
}

TEST (BinaryXml, RejectsBlocksThatAreNotBinaryXml)
{
    const auto valid = sampleBlock();
    auto wrongMagic = valid;
    static_cast<char*> (wrongMagic.getData())[3] = '?';
    auto zeroLength = valid;
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    auto negativeLength = valid;
    static_cast<uint8_t*> (negativeLength.getData())[7] = 0x80;

    struct Case { const char* what; juce::MemoryBlock block; };
    for (const auto& c : { Case { "empty", {} },
                           Case { "header only", bytes ({ 'V', 'C', '2', '!', 1, 0, 0, 0 }) },
                           Case { "wrong magic", wrongMagic },
                           Case { "zero length", zeroLength },
                           Case { "length beyond 31 bits", negativeLength },
                           Case { "not XML", juce::MemoryBlock ("VC2!\x05\x00\x00\x00hello", 13) },
                           // The parser would take this one, reading the stray byte as "=".
                           Case { "malformed UTF-8", withText ("<savedParams voice=\"\x80\"/>", true) },
                           // Accepted by JUCE's own check; the parser then cut the name "voi\xc0\xb0"
                           // inside its sequence, and the state it wrote did not read back.
                           Case { "overlong UTF-8", withText ("<savedParams voi\xc0\xb0=\"Alto\"/>", true) },
                           Case { "UTF-16 surrogate", withText ("<savedParams voice=\"\xed\xa0\x80\"/>", true) },
                           // A lead byte at the very end made the parser read past the block.
                           Case { "truncated UTF-8 at the end", withText ("<savedParams voice=\"\xf0", false) },
                           // The parser stepped over the end of the text after a hex reference cut short.
                           Case { "hex reference at the end", withText ("<savedParams voice=\"&#x", false) },
                           Case { "hex reference without digits", withText ("<savedParams voice=\"&#x;\"/>", true) },
                           Case { "hex reference left open", withText ("<savedParams voice=\"&#x41\"/>", true) },
                           Case { "reference past Unicode", withText ("<savedParams voice=\"&#1114112;\"/>", true) },
                           Case { "reference to a surrogate", withText ("<savedParams voice=\"&#xD800;\"/>", true) } })
        EXPECT_EQ (readBinaryXml (c.block), nullptr) << c.what;
}

TEST (BinaryXml, CharacterReferencesTheWriterUsesReadBack)
{
    juce::XmlElement xml ("savedParams");
    xml.setAttribute ("voice", juce::String ("tab\tline\nbell\a") + juce::String::charToString (0x1f3a4));
    juce::MemoryBlock block;
    writeBinaryXml (xml, block);
    const auto back = readBinaryXml (block);
    ASSERT_NE (back, nullptr);
    EXPECT_EQ (back->getStringAttribute ("voice"), xml.getStringAttribute ("voice"));

    const auto decimal = readBinaryXml (withText ("<savedParams voice=\"&#65;&#X42;\"/>", true));
    ASSERT_NE (decimal, nullptr);
    EXPECT_EQ (decimal->getStringAttribute ("voice"), "AB");
}

TEST (BinaryXml, ReadsRawUtf8UpToTheFirstZeroByte)
{
    // Two-, three- and four-byte sequences, then a zero byte and bytes that are not UTF-8
    // inside the stated length: the text ends at the zero byte.
    const std::string text ("<savedParams voice=\"Z\xc3\xbcrich \xe2\x80\x94 \xf0\x9f\x8e\xa4\"/>");
    const auto xml = readBinaryXml (withText (text + std::string ("\0\xff\xc0", 3), true));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("voice"),
               juce::String (juce::CharPointer_UTF8 ("Z\xc3\xbcrich \xe2\x80\x94 \xf0\x9f\x8e\xa4")));
}

TEST (BinaryXml, StatedLengthBeyondTheBlockReadsToItsEnd)
{
    auto block = sampleBlock();
    static_cast<uint8_t*> (block.getData())[6] = 0x7f; // stated length far past the end
    const auto xml = readBinaryXml (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "savedParams");
}

TEST (BinaryXml, MutatedBlocksNeverCrashTheReader)
{
    const auto valid = sampleBlock();
    std::mt19937 random (7);
    for (int round = 0; round < 2000; ++round)
    {
        auto block = valid;
        auto* data = static_cast<uint8_t*> (block.getData());
        const auto flips = 1 + (int) (random() % 4);
        for (int i = 0; i < flips; ++i)
            data[random() % block.getSize()] = (uint8_t) random();
        if (random() % 3 == 0)
            block.setSize (random() % block.getSize());

        if (auto xml = readBinaryXml (block))
        {
            EXPECT_FALSE (xml->getTagName().isEmpty());
        }
    }
}

TEST (BinaryXml, StatesNestedTooDeeplyAreRefusedUnparsed)
{
    auto nestedText = [] (int levels, const std::string& open) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += open;
        for (int i = 0; i < levels; ++i)
            text += "</a>";
        return text;
    };
    auto nested = [&] (int levels, const std::string& open) { return withText (nestedText (levels, open), true); };

    EXPECT_NE (readBinaryXml (nested (maxBinaryXmlNesting, "<a>")), nullptr);
    EXPECT_EQ (readBinaryXml (nested (maxBinaryXmlNesting + 1, "<a>")), nullptr);
    // Deep enough to overflow the parser's recursion if it ever got there.
    EXPECT_EQ (readBinaryXml (nested (200000, "<a>")), nullptr);
    // Closing marks hidden in attribute values or sections don't make a deep state look
    // shallow, nor does a quote in a tag the parser gives up on hide the levels after it.
    EXPECT_EQ (readBinaryXml (nested (maxBinaryXmlNesting + 1, "<a x=\"/>\" y='</a>'>")), nullptr);
    EXPECT_EQ (readBinaryXml (nested (maxBinaryXmlNesting + 1, "<a><![CDATA[</a>]]><!-- </a> -->")), nullptr);
    EXPECT_EQ (readBinaryXml (withText ("<r><]'" + nestedText (200000, "<a>") + "</r>", true)), nullptr);

    // Empty elements and declarations don't count as levels.
    std::string flat = "<?xml version=\"1.0\"?><root>";
    for (int i = 0; i < 1000; ++i)
        flat += "<PARAM id=\"x\"/>";
    flat += "</root>";
    EXPECT_NE (readBinaryXml (withText (flat, true)), nullptr);
}

TEST (BinaryXml, ProcessingInstructionsPastTheDeclarationAreRefusedUnparsed)
{
    // JUCE's parser loops forever on the first of these.
    test::HangGuard guard ("Reading states with processing instructions", std::chrono::seconds (20));
    for (const auto* text : { "<a><?x?>b</a>", "<?xml version=\"1.0\"?><a><b/><?pi data?> text</a>",
                              "<?xml version=\"1.0\"?><?xml-stylesheet href=\"s\"?><a/>", "<?xml version=\"1.0\"<a/>",
                              "<a><?x?></a>" })
        EXPECT_EQ (readBinaryXml (withText (text, true)), nullptr) << text;

    // The declaration the writer puts first still reads, as does a '<' escaped in a value.
    EXPECT_NE (readBinaryXml (sampleBlock()), nullptr);
    const auto escaped = readBinaryXml (withText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a v=\"&lt;?x?&gt;\"/>", true));
    ASSERT_NE (escaped, nullptr);
    EXPECT_EQ (escaped->getStringAttribute ("v"), "<?x?>");
}

TEST (BinaryXml, StatesHoldingTextAreRefused)
{
    // Read and written again, the first crashed JUCE's single-line writer.
    for (const auto* text : { "<a>text<b/></a>", "<a><b>inner</b></a>", "<a>only text</a>", "<a><b/>tail</a>" })
        EXPECT_EQ (readBinaryXml (withText (text, true)), nullptr) << text;

    // White space between elements is no text.
    const auto spaced = readBinaryXml (withText ("<a>\n  <b x=\"1\"/>\n  <c/>\n</a>", true));
    ASSERT_NE (spaced, nullptr);
    juce::MemoryBlock written;
    writeBinaryXml (*spaced, written);
    EXPECT_NE (readBinaryXml (written), nullptr);
}
