/*
 * Packs a session into one zip archive and opens it again: a JSON manifest, the state as XML text,
 * and audio entries named by their SHA-256. Writing swaps the audio paths in the state's known
 * media fields for references by hash, so equal files are stored once. Reading checks the entry
 * list, the manifest and the state before it unpacks audio, and turns the references back into
 * paths under the media folder. Both directions also go into the clip states encoded inside the
 * XML.
 */
#include "standalone/StandaloneSessionFile.h"

#include "core/BinaryXml.h"
#include "core/JsonValues.h"
#include "core/PlainFileName.h"
#include "platform/AppFolders.h"

#include <juce_cryptography/juce_cryptography.h>

#include <functional>
#include <map>

#include <sys/stat.h>

namespace qorm
{
namespace
{
const juce::String manifestName ("manifest.json"), stateName ("state.xml"), mediaPrefix ("media/");
// A SHA-256 digest has 32 bytes, written as two hex digits each.
constexpr int hashLength = 64;
// Generous for a text of about forty properties and one block per clip.
constexpr juce::int64 maxManifestBytes = juce::int64 (1) << 20, maxStateBytes = juce::int64 (64) << 20;

const juce::String damagedMessage ("The session file is damaged or is not a getQORM session.");

using Rewrite = std::function<juce::String (const juce::String&)>;

// Upper case is refused as well: the hashes are map keys and are compared as lower-case text, so a
// digest may have one spelling only.
bool isLowerHex (const juce::String& text)
{
    return text.length() == hashLength && text.containsOnly ("0123456789abcdef");
}

// The extension brings its own dot. write() uses this name for the manifest's file field and for
// the zip entry, and read() builds it again to check that the two agree.
juce::String mediaEntryName (const juce::String& hash, const juce::String& extension)
{
    return mediaPrefix + hash + extension;
}

// "media/<64 hex digits><known extension>" and nothing else: no folders, no "..", no
// absolute or drive paths can pass.
bool parseMediaEntryName (const juce::String& name, juce::String& hash, juce::String& extension)
{
    if (! name.startsWith (mediaPrefix))
        return false;
    // With "media/", 64 digits and ".wav", the cut leaves the digits in hash and ".wav" in
    // extension. A shorter name fails the length check, and anything extra ends up in extension,
    // which must match a known one exactly. Both outputs are written even when the answer is
    // false.
    const auto file = name.substring (mediaPrefix.length());
    hash = file.substring (0, hashLength);
    extension = file.substring (hashLength);
    return isLowerHex (hash) && StandaloneSessionFile::isMediaExtension (extension);
}

bool rewriteJson (juce::var& value, const Rewrite& rewrite)
{
    if (value.isString())
    {
        const auto text = value.toString();
        const auto replaced = rewrite (text);
        // Reporting no change lets the caller keep the original JSON text instead of writing it
        // out again.
        if (replaced == text)
            return false;
        value = replaced;
        return true;
    }
    bool changed = false;
    // In both loops the recursive call stands before "|| changed"; the other way round, the first
    // change would stop the later elements from being visited.
    if (auto* array = value.getArray())
        for (auto& element : *array)
            changed = rewriteJson (element, rewrite) || changed;
    else if (auto* object = value.getDynamicObject())
        for (auto& property : object->getProperties())
        {
            // This is a copy, so a rewritten string has to be put back. Setting a name the object
            // already has adds no property, which keeps the running loop valid.
            auto member = property.value;
            if (rewriteJson (member, rewrite))
            {
                object->setProperty (property.name, member);
                changed = true;
            }
        }
    return changed;
}

// Why a state could not be read; empty while every state read.
using Unreadable = juce::String;

// A clip's own state, kept base64-encoded inside its timeline entry, passed through
// change and encoded again.
juce::String changeBlockText (const juce::String& text, const std::function<void (juce::XmlElement&)>& change,
                              Unreadable& unreadable)
{
    // MemoryBlock uses JUCE's own base64 form, with the byte count and a dot in front, so this
    // text cannot be exchanged with the standard encoding.
    juce::MemoryBlock block;
    // Text that does not decode goes back untouched and is not reported; only a block that decodes
    // but does not parse sets unreadable.
    if (! block.fromBase64Encoding (text))
        return text;
    juce::String why;
    const auto inner = readBinaryXml (block, &why);
    if (inner == nullptr)
    {
        // The walk goes on after a failure, so a later one replaces this reason. Test the string
        // once the whole walk is done.
        unreadable = why;
        return text;
    }
    change (*inner);
    writeBinaryXml (*inner, block);
    return block.toBase64Encoding();
}

// Every text the state holds, in attributes, in JSON held in attributes and in the
// clips' nested states, passes through rewrite.
void rewriteState (juce::XmlElement& xml, const Rewrite& rewrite, Unreadable& unreadable)
{
    for (int i = 0; i < xml.getNumAttributes(); ++i)
    {
        const auto name = xml.getAttributeName (i);
        const auto value = xml.getAttributeValue (i);
        juce::String replaced;
        // Tested before the plain text branch, which would hand the encoded block to rewrite as
        // one string and never reach the texts inside it.
        if (xml.hasTagName ("clip") && name == "state")
        {
            replaced = changeBlockText (value, [&] (juce::XmlElement& inner) { rewriteState (inner, rewrite, unreadable); },
                                        unreadable);
        }
        else if (value.startsWithChar ('{') || value.startsWithChar ('['))
        {
            auto json = parseJsonDocument (value);
            // A value that merely starts like JSON and parses to void stays as it is. So does JSON
            // in which nothing changed, which keeps its spelling.
            replaced = ! json.isVoid() && rewriteJson (json, rewrite) ? juce::JSON::toString (json, true) : value;
        }
        else
        {
            replaced = rewrite (value);
        }
        // Replacing the value of an existing attribute leaves the count and the order alone, so
        // the index loop stays valid.
        if (replaced != value)
            xml.setAttribute (name, replaced);
    }
    for (auto* child : xml.getChildIterator())
        rewriteState (*child, rewrite, unreadable);
}

// Rewrites the members of a JSON object named by keys; true when one changed.
bool rewriteMembers (const juce::var& object, std::initializer_list<const char*> keys, const Rewrite& rewrite)
{
    // A var shares its object, so a change made through this const reference lands in the caller's
    // document. A value that is no object, such as an absent resultRecovery, counts as unchanged.
    auto* members = object.getDynamicObject();
    if (members == nullptr)
        return false;
    bool changed = false;
    for (const auto* key : keys)
    {
        const auto& value = members->getProperty (key);
        // A missing member is no string, so it is skipped and not created.
        if (! value.isString())
            continue;
        const auto replaced = rewrite (value.toString());
        if (replaced != value.toString())
        {
            members->setProperty (key, replaced);
            changed = true;
        }
    }
    return changed;
}

bool rewriteEach (const juce::var& list, const std::function<bool (const juce::var&)>& rewriteOne)
{
    bool changed = false;
    if (const auto* entries = list.getArray())
        for (const auto& entry : *entries)
            changed = rewriteOne (entry) || changed;
    return changed;
}

// The fields of one state that name its audio, and what in each JSON text names it: the
// recordings, the clip record's local clips and results with their recovery records,
// the processed-file recovery record, the backing track and the clone references. A
// session carries the audio these name and nothing else a state's text may name.
const std::map<juce::String, std::function<bool (const juce::var&, const Rewrite&)>>& jsonMediaFields()
{
    using Fields = std::map<juce::String, std::function<bool (const juce::var&, const Rewrite&)>>;
    // Keyed by attribute name. A new JSON field that names audio needs an entry here, or write()
    // leaves its path in the state and its file out of the archive.
    static const Fields fields {
        { "standaloneSessionMedia", [] (const juce::var& json, const Rewrite& rewrite)
          { return rewriteMembers (json, { "sourcePath", "resultPath" }, rewrite); } },
        { "processedFileRecovery", [] (const juce::var& json, const Rewrite& rewrite)
          { return rewriteMembers (json, { "sourcePath", "resultPath" }, rewrite); } },
        { "standaloneBackingTrack", [] (const juce::var& json, const Rewrite& rewrite)
          { return rewriteMembers (json, { "path" }, rewrite); } },
        { "cloneLocalReferences", [] (const juce::var& json, const Rewrite& rewrite)
          {
              // {"references": [...], ...}, or the bare list of older states.
              const auto& list = json.isArray() ? json : memberValue (json, "references");
              return rewriteEach (list, [&rewrite] (const juce::var& record)
                                  { return rewriteMembers (record, { "path", "sourcePath" }, rewrite); });
          } },
        { "workspace", [] (const juce::var& json, const Rewrite& rewrite)
          {
              const auto entry = [&rewrite] (const juce::var& e)
              {
                  // Kept in a variable so that the recovery record is rewritten whether or not the
                  // entry itself changed; the clips and results below are handled the same way.
                  const bool own = rewriteMembers (e, { "sourcePath", "resultPath" }, rewrite);
                  return rewriteMembers (memberValue (e, "resultRecovery"), { "sourcePath", "resultPath" }, rewrite) || own;
              };
              const bool clips = rewriteEach (memberValue (json, "localClips"), entry);
              return rewriteEach (memberValue (json, "localResults"), entry) || clips;
          } },
    };
    return fields;
}

// Passes the state's own media fields, and those of the timeline clips' states inside
// it, through rewrite.
void rewriteMediaFields (juce::XmlElement& xml, const Rewrite& rewrite, Unreadable& unreadable)
{
    // These two attributes hold a bare path and not JSON, so they go to rewrite directly.
    for (const auto* key : { "userRecordingFilePath", "processedRecordingFilePath" })
        if (xml.hasAttribute (key))
        {
            const auto value = xml.getStringAttribute (key);
            if (const auto replaced = rewrite (value); replaced != value)
                xml.setAttribute (key, replaced);
        }
    for (const auto& [key, rewriteJsonField] : jsonMediaFields())
        if (xml.hasAttribute (key))
        {
            auto json = parseJsonDocument (xml.getStringAttribute (key));
            if (rewriteJsonField (json, rewrite))
                xml.setAttribute (key, juce::JSON::toString (json, true));
        }
    // Only the clips directly under capturedClips are entered, and each nested state is treated
    // like a full state with the same fields. rewriteState differs: it visits every element and
    // every attribute.
    if (auto* timeline = xml.getChildByName ("capturedClips"))
        for (auto* clip : timeline->getChildWithTagNameIterator ("clip"))
            if (clip->hasAttribute ("state"))
                clip->setAttribute ("state", changeBlockText (clip->getStringAttribute ("state"),
                                                              [&] (juce::XmlElement& inner) { rewriteMediaFields (inner, rewrite, unreadable); },
                                                              unreadable));
}

// Each state in the tree that names its own recordings gets the media record the
// restore matches against.
void addMediaRecords (juce::XmlElement& xml)
{
    if (xml.hasAttribute ("userRecordingFilePath") || xml.hasAttribute ("processedRecordingFilePath"))
    {
        // A record already in the state is replaced. If only one of the two paths is set, the
        // other is stored as an empty text.
        auto media = juce::DynamicObject::Ptr (new juce::DynamicObject());
        media->setProperty ("sourcePath", xml.getStringAttribute ("userRecordingFilePath"));
        media->setProperty ("resultPath", xml.getStringAttribute ("processedRecordingFilePath"));
        xml.setAttribute ("standaloneSessionMedia", juce::JSON::toString (juce::var (media.get()), true));
    }
    for (auto* child : xml.getChildIterator())
    {
        if (child->hasTagName ("clip") && child->hasAttribute ("state"))
        {
            juce::MemoryBlock block;
            // A clip state that does not decode or parse keeps its text and gets no record.
            if (block.fromBase64Encoding (child->getStringAttribute ("state")))
                if (auto inner = readBinaryXml (block))
                {
                    addMediaRecords (*inner);
                    writeBinaryXml (*inner, block);
                    child->setAttribute ("state", block.toBase64Encoding());
                }
        }
        // The clip element is walked too, for children that lie outside its encoded state.
        addMediaRecords (*child);
    }
}

// One audio file to pack, keyed by its hash. When several paths hold the same bytes, this is the
// first one met, and its file name is the one the manifest keeps.
struct MediaFile
{
    juce::File file;
    juce::String extension;
    juce::int64 size = 0;
};

// Clips are shown under their audio file's name, so an unpacked file keeps the name it
// was saved from, inside a folder named by its hash. A name that could be anything but
// a plain audio file name becomes the hash.
juce::String unpackedName (const juce::String& savedName, const juce::String& hash, const juce::String& extension)
{
    constexpr int maxNameLength = 128;
    // The name's extension must equal the entry's once lower-cased. For a ".wav" entry "Take
    // 1.WAV" is kept, while "Take 1.flac" and ".take.wav" both become the hash with ".wav".
    const bool plain = isPlainFileName (savedName) && savedName.length() <= maxNameLength && ! savedName.startsWithChar ('.')
                       && juce::File::createLegalFileName (savedName) == savedName
                       && ! savedName.containsAnyOf ("/\\:") && savedName.fromLastOccurrenceOf (".", true, false).toLowerCase() == extension;
    return plain ? savedName : hash + extension;
}

std::unique_ptr<juce::XmlElement> parseStateText (const juce::MemoryBlock& text, juce::String& refusal)
{
    // Through the same bounded reader as a binary state, so no nesting depth can
    // overflow the stack.
    juce::MemoryBlock wrapped;
    juce::MemoryOutputStream out (wrapped, false);
    out.writeInt (0x21324356);
    // The count covers the text without the closing zero byte: 1000 bytes of text make a block of
    // 4 + 4 + 1000 + 1 = 1009 bytes. The cast cannot overflow, because read() caps the state text
    // at 64 MiB.
    out.writeInt ((int) text.getSize());
    out.write (text.getData(), text.getSize());
    out.writeByte (0);
    out.flush();
    return readBinaryXml (wrapped, &refusal);
}

// What the user reads when a state inside the archive does not read: a declaration is
// named as such, any other fault is damage.
juce::Result unreadableState (const juce::String& refusal)
{
    // Serves the outer state and the clips' nested states alike, so the same fault gives the same
    // message wherever it sits.
    if (refusal == binaryXmlDeclarationRefusal)
        return juce::Result::fail ("The session file's state declares a document type or entities, which getQORM never "
                                   "writes, so it was not opened.");
    return juce::Result::fail (damagedMessage);
}

bool readEntry (juce::ZipFile& zip, int index, juce::int64 limit, juce::MemoryBlock& bytes)
{
    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));
    if (in == nullptr)
        return false;
    juce::MemoryOutputStream out (bytes, false);
    // One byte beyond the limit tells a full entry from one that is too long. With a limit of
    // 1048576, a longer entry copies 1048577 bytes and is refused, whatever size the archive
    // declares for it.
    const auto copied = out.writeFromInputStream (*in, limit + 1);
    out.flush();
    return copied <= limit && in->isExhausted();
}

// Unpacks one media entry to a hidden file beside its final name and checks its hash.
juce::Result unpackMedia (juce::ZipFile& zip, int index, juce::int64 declared, const juce::String& hash,
                          const juce::File& temp)
{
    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));
    if (in == nullptr)
        return juce::Result::fail (damagedMessage);
    juce::int64 copied = 0;
    {
        // The block closes the file before it is hashed below. The stream appends to an existing
        // file, so temp has to be a new name.
        juce::FileOutputStream out (temp);
        if (! out.openedOk())
            return juce::Result::fail ("getQORM could not unpack the session's audio: " + out.getStatus().getErrorMessage());
        copied = out.writeFromInputStream (*in, declared + 1);
        out.flush();
        // Writes are buffered, so a full disk may show only after the flush.
        if (! out.getStatus().wasOk())
            return juce::Result::fail ("getQORM could not unpack the session's audio: " + out.getStatus().getErrorMessage());
    }
    // An entry declared as 500 bytes must give exactly 500: a longer one copies 501 and a shorter
    // one stops early. The caller deletes temp after any failure.
    if (copied != declared || ! in->isExhausted())
        return juce::Result::fail (damagedMessage);
    if (juce::SHA256 (temp).toHexString().toLowerCase() != hash)
        return juce::Result::fail ("The session's audio does not match its contents list: the file is damaged.");
    return juce::Result::ok();
}
} // namespace

bool StandaloneSessionFile::isMediaExtension (const juce::String& extensionWithDot)
{
    static const juce::StringArray known { ".wav", ".flac", ".aif", ".aiff", ".mp3", ".ogg" };
    // The comparison is case-sensitive. write() lower-cases the extension first, and an archive
    // entry ending in ".WAV" is refused.
    return known.contains (extensionWithDot);
}

juce::File StandaloneSessionFile::mediaFolderFor (const juce::File& archive)
{
    // The key depends on the archive's full path and not on its content: opening the same path
    // again finds the same folder, while a moved or renamed archive gets another.
    const auto key = juce::SHA256 (archive.getFullPathName().toUTF8()).toHexString().substring (0, 16);
    return platform::userDataFolder().getChildFile ("Sessions").getChildFile (key);
}

juce::Result StandaloneSessionFile::write (const juce::MemoryBlock& state, const juce::File& target, bool privateToUser)
{
    const auto xml = readBinaryXml (state);
    if (xml == nullptr)
        return juce::Result::fail ("getQORM could not read the session's state to save it.");

    // The first map remembers the hash of each path, so a file named in several fields is read
    // once. The second holds one file per hash. Two paths with equal bytes give two entries in the
    // first, one in the second, and count once in total.
    std::map<juce::String, juce::String> hashOfPath;
    std::map<juce::String, MediaFile> media;
    juce::int64 total = 0;
    const Rewrite toReference = [&] (const juce::String& text) -> juce::String
    {
        if (const auto known = hashOfPath.find (text); known != hashOfPath.end())
            return mediaScheme + known->second;
        // Text that is not an absolute path to an existing file of a known audio type stays as it
        // is, so the path of a missing recording is saved unchanged.
        if (text.isEmpty() || ! juce::File::isAbsolutePath (text))
            return text;
        const juce::File file (text);
        const auto extension = file.getFileExtension().toLowerCase();
        if (! isMediaExtension (extension) || ! file.existsAsFile())
            return text;
        const auto hash = juce::SHA256 (file).toHexString().toLowerCase();
        hashOfPath[text] = hash;
        if (media.count (hash) == 0)
        {
            media[hash] = { file, extension, file.getSize() };
            total += file.getSize();
        }
        return mediaScheme + hash;
    };

    // The records must be added before the rewrite: they copy the plain paths, which then become
    // the same references as the attributes they came from.
    addMediaRecords (*xml);
    Unreadable unreadable;
    rewriteMediaFields (*xml, toReference, unreadable);
    // The total is complete only after the rewrite has passed through the fields, and it is
    // checked before anything is written.
    if (total > maxUnpackedBytes)
        return juce::Result::fail ("The session's audio is larger than a session file can hold.");

    juce::Array<juce::var> list;
    for (const auto& [hash, file] : media)
    {
        auto entry = juce::DynamicObject::Ptr (new juce::DynamicObject());
        entry->setProperty ("sha256", hash);
        entry->setProperty ("file", mediaEntryName (hash, file.extension));
        entry->setProperty ("size", file.size);
        entry->setProperty ("name", file.file.getFileName());
        list.add (juce::var (entry.get()));
    }
    auto manifest = juce::DynamicObject::Ptr (new juce::DynamicObject());
    manifest->setProperty ("schema", schemaVersion);
    manifest->setProperty ("application", "getQORM");
    manifest->setProperty ("media", list);

    const auto now = juce::Time::getCurrentTime();
    juce::ZipFile::Builder builder;
    const auto manifestText = juce::JSON::toString (juce::var (manifest.get()));
    const auto stateText = xml->toString();
    // The builder takes ownership of the stream, and the last argument makes the stream keep its
    // own copy of the text. The 6 is a middle deflate level; the audio below uses 0, which stores
    // it.
    builder.addEntry (new juce::MemoryInputStream (manifestText.toRawUTF8(), manifestText.getNumBytesAsUTF8(), true),
                      6, manifestName, now);
    builder.addEntry (new juce::MemoryInputStream (stateText.toRawUTF8(), stateText.getNumBytesAsUTF8(), true),
                      6, stateName, now);
    // Audio hardly shrinks under deflate; stored, it is written and read at disk speed.
    for (const auto& [hash, file] : media)
        builder.addFile (file.file, 0, mediaEntryName (hash, file.extension));

    if (! platform::createFolder (target.getParentDirectory()))
        return juce::Result::fail ("getQORM could not create the folder " + target.getParentDirectory().getFullPathName() + ".");
    // Gives 0600 for a private file and 0644 otherwise.
    const int mode = privateToUser ? (S_IRUSR | S_IWUSR) : (S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
    const bool written = platform::replaceFileAtomically (target, [&builder] (juce::OutputStream& out)
    {
        // The audio files are opened and read only now, so this returns false when one has
        // disappeared since it was hashed.
        return builder.writeToStream (out, nullptr);
    }, mode);
    if (! written)
        return juce::Result::fail ("getQORM could not write " + target.getFullPathName() + ".");
    return juce::Result::ok();
}

juce::Result StandaloneSessionFile::read (const juce::File& archive, const juce::File& mediaFolder, juce::MemoryBlock& state)
{
    if (! archive.existsAsFile())
        return juce::Result::fail ("The session file " + archive.getFullPathName() + " does not exist.");

    juce::ZipFile zip (archive);
    int manifestIndex = -1, stateIndex = -1;
    // Where a media entry sits in the zip, its declared size and its extension; the map key is the
    // hash from its name.
    struct Entry { int index; juce::int64 size; juce::String extension; };
    std::map<juce::String, Entry> entries;
    juce::int64 total = 0;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* entry = zip.getEntry (i);
        if (entry->isSymbolicLink)
            return juce::Result::fail ("The session file holds a link, which getQORM does not open.");
        // Declared sizes first: a zip bomb is refused before a byte is unpacked.
        total += entry->uncompressedSize;
        if (total > maxUnpackedBytes)
            return juce::Result::fail ("The session file unpacks to more than getQORM opens.");

        const auto& name = entry->filename;
        juce::String hash, extension;
        // A second manifest or state matches none of the branches and is refused. So is a second
        // entry with the same hash, even under another extension.
        if (name == manifestName && manifestIndex < 0)
            manifestIndex = i;
        else if (name == stateName && stateIndex < 0)
            stateIndex = i;
        else if (parseMediaEntryName (name, hash, extension) && entries.count (hash) == 0)
            entries[hash] = { i, entry->uncompressedSize, extension };
        else
            return juce::Result::fail ("The session file holds an entry getQORM does not open: \"" + name + "\".");
    }
    if (manifestIndex < 0 || stateIndex < 0)
        return juce::Result::fail (damagedMessage);

    juce::MemoryBlock manifestBytes, stateBytes;
    if (! readEntry (zip, manifestIndex, maxManifestBytes, manifestBytes) || ! readEntry (zip, stateIndex, maxStateBytes, stateBytes))
        return juce::Result::fail (damagedMessage);
    const auto manifest = parseJsonDocument (manifestBytes.toString());
    const auto& schema = memberValue (manifest, "schema");
    // The type is checked before the cast, because a text would otherwise convert to some number.
    if (! isInteger (schema))
        return juce::Result::fail (damagedMessage);
    if ((int) schema != schemaVersion)
        return juce::Result::fail ("This session was saved by a newer getQORM (schema " + schema.toString() + "). Update getQORM to open it.");

    // The media list and the media entries must name the same files.
    std::map<juce::String, juce::File> unpacked;
    // Each item must name an entry that no earlier item has used, and the count after the loop
    // finds entries the list leaves out: three items for four entries fail. With no list at all,
    // the archive may hold no audio.
    if (const auto* list = memberValue (manifest, "media").getArray())
        for (const auto& item : *list)
        {
            const auto hash = readAsText (memberValue (item, "sha256"));
            const auto found = entries.find (hash);
            if (found == entries.end() || unpacked.count (hash) != 0
                || readAsText (memberValue (item, "file")) != mediaEntryName (hash, found->second.extension))
                return juce::Result::fail (damagedMessage);
            const auto name = unpackedName (readAsText (memberValue (item, "name")), hash, found->second.extension);
            // The path is the media folder, the hash, then the name, so two different recordings
            // both called "Take 1.wav" do not collide.
            const auto file = childFileInside (childFileInside (mediaFolder, hash), name);
            if (file == juce::File())
                return juce::Result::fail (damagedMessage);
            unpacked[hash] = file;
        }
    else if (! memberValue (manifest, "media").isVoid() || ! entries.empty())
        return juce::Result::fail (damagedMessage);
    if (unpacked.size() != entries.size())
        return juce::Result::fail (damagedMessage);

    juce::String refusal;
    auto xml = parseStateText (stateBytes, refusal);
    if (xml == nullptr)
        return unreadableState (refusal);

    // The rewrite callback can only return text, so it notes a missing file here and the walk runs
    // to its end. The tree with the emptied value is then dropped.
    bool unknownMedia = false;
    Unreadable unreadable;
    rewriteState (*xml, [&] (const juce::String& text) -> juce::String
    {
        if (! text.startsWith (mediaScheme))
            return text;
        // Everything after the scheme is the key, so a reference with extra characters counts as
        // unknown. This runs on every text in the state, not just on the media fields.
        const auto found = unpacked.find (text.substring ((int) strlen (mediaScheme)));
        if (found == unpacked.end())
        {
            unknownMedia = true;
            return {};
        }
        return found->second.getFullPathName();
    }, unreadable);
    if (unreadable.isNotEmpty())
        return unreadableState (unreadable);
    if (unknownMedia)
        return juce::Result::fail (damagedMessage);

    // Media last, into hidden files first: a failure leaves the folder as it was.
    if (! platform::createPrivateFolder (mediaFolder))
        return juce::Result::fail ("getQORM could not create the folder " + mediaFolder.getFullPathName() + ".");
    // Pairs of hidden file and final file, in the order they will be moved.
    std::vector<std::pair<juce::File, juce::File>> ready;
    const auto dropReady = [&ready]
    {
        for (const auto& [temp, file] : ready)
            temp.deleteFile();
    };
    for (const auto& [hash, entry] : entries)
    {
        const auto& file = unpacked[hash];
        // The same bytes already there (the session opened before) stay, so a file the
        // current session plays is never replaced under it.
        if (file.existsAsFile() && file.getSize() == entry.size && juce::SHA256 (file).toHexString().toLowerCase() == hash)
            continue;
        // Each hash has its own folder, which must exist before the hidden file can be created in
        // it.
        if (! platform::createPrivateFolder (file.getParentDirectory()))
        {
            dropReady();
            return juce::Result::fail ("getQORM could not create the folder " + file.getParentDirectory().getFullPathName() + ".");
        }
        // A sibling lies on the same file system as the final file, so the move at the end can be
        // a plain rename and not a copy.
        const auto temp = file.getSiblingFile (".unpack-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        // Listed before unpacking starts, so that a half-written file is deleted as well when
        // unpackMedia fails.
        ready.emplace_back (temp, file);
        const auto result = unpackMedia (zip, entry.index, entry.size, hash, temp);
        if (result.failed())
        {
            dropReady();
            return result;
        }
    }
    // No file moves until all of them have passed their size and hash checks.
    for (const auto& [temp, file] : ready)
        if (! temp.moveFileTo (file))
        {
            dropReady();
            return juce::Result::fail ("getQORM could not unpack the session's audio into " + mediaFolder.getFullPathName() + ".");
        }

    // The caller's block is filled only here, so every failure above leaves it untouched.
    writeBinaryXml (*xml, state);
    return juce::Result::ok();
}
} // namespace qorm
