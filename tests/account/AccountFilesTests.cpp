#include "account/AccountFiles.h"
#include "account/EditorPreferences.h"
#include "account/WebViewLoaderLocation.h"
#include "platform/AppFolders.h"
#include "platform/ModuleFile.h"
#include "platform/UserDataProtection.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace qorm;
using namespace qorm::test;

namespace
{
constexpr auto invalidFormat = "Saved session could not be read: invalid format.";

std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

unsigned modeOf (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (unsigned) (info.st_mode & 0777) : 0u;
}

// A session file as an older program or a person wrote it: the record in the clear.
void writeClearText (const std::string& record, unsigned mode = 0600)
{
    ASSERT_TRUE (platform::createPrivateFolder (platform::userDataFolder()));
    const auto file = sessionFile();
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        out.write (record.data(), record.size());
    }
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), mode), 0);
}

std::string utf8 (const juce::String& s) { return s.toStdString(); }
} // namespace

//==============================================================================
TEST (AccountFilesSession, WrittenSessionsReadBackSealedAndUserOnly)
{
    const struct { const char* user; const char* token; } cases[] = {
        { "singer", "tok-7f3a9c1e55d04b2b" },
        { "Zo\xc3\xab \xc3\x98rsted", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl" },
        { "\xe6\xad\x8c\xe6\x89\x8b \xf0\x9f\x8e\xa4", "t\xc3\xb8ken-\xc3\xa9t\xc3\xa9" },
        { "user@example.com", "tok-0001" },
    };

    for (auto& c : cases)
    {
        TempHome home;
        const auto user = juce::String::fromUTF8 (c.user);
        const auto token = juce::String::fromUTF8 (c.token);

        ASSERT_TRUE (writeSessionFile (user, token)) << c.user;

        juce::String diagnostic ("unset");
        const auto [readUser, readToken] = readSessionFile (&diagnostic);
        EXPECT_EQ (utf8 (readUser), c.user);
        EXPECT_EQ (utf8 (readToken), c.token);
        EXPECT_TRUE (diagnostic.isEmpty()) << diagnostic;

        const auto bytes = bytesOf (sessionFile());
        EXPECT_EQ (bytes.find (c.token), std::string::npos) << "the token is in the file's bytes";
        EXPECT_EQ (bytes.find (c.user), std::string::npos) << "the record is in the file's bytes";

        EXPECT_EQ (modeOf (sessionFile()), 0600u);
        EXPECT_EQ (modeOf (platform::userDataFolder()), 0700u);
        EXPECT_EQ (modeOf (platform::sessionKeyFile()), 0600u) << "no keyring answers here: the key is in its file";

        // Nothing but the session and its key; no temporary file left behind.
        juce::StringArray names;
        for (auto& f : platform::userDataFolder().findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (f.getFileName());
        names.sort (false);
        EXPECT_EQ (names.joinIntoString (","), "session.dat,session.key");

        // A second write replaces the first.
        ASSERT_TRUE (writeSessionFile ("other", "second-token"));
        EXPECT_EQ (readSessionFile(), std::make_pair (juce::String ("other"), juce::String ("second-token")));
    }
}

TEST (AccountFilesSession, ClearTextRecordsReadAsTheirPartsAndAreSealedAtOnce)
{
    const struct { std::string record; const char* user; const char* token; } cases[] = {
        { "singer\x1ftok-1", "singer", "tok-1" },
        { "singer\x1f", "singer", "" },                        // read as it is; no session is restored from it
        { "\x1ftok-1", "", "tok-1" },
        { "singer\x1ftok-1\r\n", "singer", "tok-1\r\n" },      // a hand-edited file keeps its line end
        { "Zo\xc3\xab\x1ftok-zoe", "Zo\xc3\xab", "tok-zoe" },
        { "singer\x1ftok-1\x1f", nullptr, nullptr },           // three parts, the last empty
        { "a\x1f" "b\x1f" "c", nullptr, nullptr },
        { "singer tok-1", nullptr, nullptr },
        { "", nullptr, nullptr },
    };

    for (auto& c : cases)
    {
        TempHome home;
        writeClearText (c.record);

        juce::String diagnostic;
        const auto [user, token] = readSessionFile (&diagnostic);

        if (c.user == nullptr)
        {
            EXPECT_TRUE (user.isEmpty() && token.isEmpty()) << c.record;
            EXPECT_EQ (diagnostic, invalidFormat) << c.record;
            EXPECT_EQ (bytesOf (sessionFile()), c.record) << "a refused file is left as it was";
            continue;
        }

        EXPECT_EQ (utf8 (user), c.user);
        EXPECT_EQ (utf8 (token), c.token);

        const auto bytes = bytesOf (sessionFile());
        EXPECT_TRUE (platform::hasProtectedForm (juce::MemoryBlock (bytes.data(), bytes.size()))) << "not sealed again: " << c.record;
        if (*c.token != 0)
        {
            EXPECT_EQ (bytes.find (c.token), std::string::npos);
        }
        EXPECT_EQ (modeOf (sessionFile()), 0600u);
        EXPECT_EQ (readSessionFile(), std::make_pair (user, token)) << "the sealed file reads the same";
    }
}

TEST (AccountFilesSession, ClearTextThatOthersCouldHaveWrittenOrReadSignsNobodyIn)
{
    for (unsigned mode : { 0640u, 0604u, 0620u, 0602u, 0660u, 0644u, 0666u })
    {
        TempHome home;
        writeClearText ("singer\x1ftok-1", mode);

        juce::String diagnostic;
        EXPECT_EQ (readSessionFile (&diagnostic), std::make_pair (juce::String(), juce::String())) << std::oct << mode;
        EXPECT_EQ (diagnostic, invalidFormat);
        EXPECT_EQ (bytesOf (sessionFile()), "singer\x1ftok-1") << "refused, not sealed";
    }

    if (::geteuid() == 0)
    {
        // A user-only file that belongs to someone else.
        TempHome home;
        writeClearText ("singer\x1ftok-1");
        ASSERT_EQ (::chown (sessionFile().getFullPathName().toRawUTF8(), 4321, 4321), 0);
        EXPECT_EQ (readSessionFile(), std::make_pair (juce::String(), juce::String()));
    }
}

TEST (AccountFilesSession, AChangedOrForeignSealedFileReadsAsNoSession)
{
    TempHome home;
    ASSERT_TRUE (writeSessionFile ("singer", "tok-7f3a9c1e55d04b2b"));
    const auto good = bytesOf (sessionFile());

    auto readWith = [] (const std::string& bytes)
    {
        sessionFile().replaceWithData (bytes.data(), bytes.size());
        ::chmod (sessionFile().getFullPathName().toRawUTF8(), 0600);
        juce::String diagnostic;
        const auto session = readSessionFile (&diagnostic);
        return session.first.isEmpty() && session.second.isEmpty() && diagnostic == invalidFormat;
    };

    // Every byte after the magic is covered: version, nonce, cipher text and tag.
    for (size_t i = 8; i < good.size(); ++i)
        for (unsigned char flip : { 0x01, 0x80 })
        {
            auto changed = good;
            changed[i] = (char) (changed[i] ^ flip);
            EXPECT_TRUE (readWith (changed)) << "byte " << i << " changed and the file still opened";
        }

    for (size_t length : { (size_t) 8, (size_t) 20, good.size() - 1 })
        EXPECT_TRUE (readWith (good.substr (0, length))) << "cut to " << length;
    EXPECT_TRUE (readWith (good + "x")) << "a byte appended";

    EXPECT_FALSE (readWith (good)) << "the untouched file opens";

    // Another user's file: the same record sealed under another key.
    const auto ownKey = bytesOf (platform::sessionKeyFile());
    ASSERT_TRUE (platform::sessionKeyFile().deleteFile());
    ASSERT_TRUE (writeSessionFile ("singer", "tok-7f3a9c1e55d04b2b"));   // a new key for "the other user"
    const auto foreign = bytesOf (sessionFile());
    ASSERT_TRUE (platform::writePrivateFile (platform::sessionKeyFile(), ownKey.data(), ownKey.size()));
    EXPECT_TRUE (readWith (foreign));
    EXPECT_FALSE (readWith (good)) << "the own file still opens with the own key";
}

TEST (AccountFilesSession, AKeyFoundNowhereMakesANewOneAndTheOldSessionReadsAsNone)
{
    TempHome home;
    ASSERT_TRUE (writeSessionFile ("singer", "tok-1"));
    const auto firstKey = bytesOf (platform::sessionKeyFile());

    ASSERT_TRUE (platform::sessionKeyFile().deleteFile());
    EXPECT_EQ (readSessionFile(), std::make_pair (juce::String(), juce::String()));

    ASSERT_TRUE (writeSessionFile ("singer", "tok-2"));
    EXPECT_NE (bytesOf (platform::sessionKeyFile()), firstKey);
    EXPECT_EQ (readSessionFile(), std::make_pair (juce::String ("singer"), juce::String ("tok-2")));

    // A key file that others may read is no secret: a new key replaces it.
    ASSERT_EQ (::chmod (platform::sessionKeyFile().getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_EQ (readSessionFile(), std::make_pair (juce::String(), juce::String()));
    ASSERT_TRUE (writeSessionFile ("singer", "tok-3"));
    EXPECT_EQ (modeOf (platform::sessionKeyFile()), 0600u);
    EXPECT_EQ (readSessionFile(), std::make_pair (juce::String ("singer"), juce::String ("tok-3")));
}

TEST (AccountFilesSession, MissingPiecesReadAsNoSessionWithTheirReason)
{
    TempHome home;
    juce::String diagnostic;

    EXPECT_EQ (readSessionFile (&diagnostic), std::make_pair (juce::String(), juce::String()));
    EXPECT_EQ (diagnostic, "no plugin dir");

    ASSERT_TRUE (platform::createPrivateFolder (platform::userDataFolder()));
    readSessionFile (&diagnostic);
    EXPECT_EQ (diagnostic, "no file");

    ASSERT_TRUE (sessionFile().createDirectory());
    readSessionFile (&diagnostic);
    EXPECT_EQ (diagnostic, "no file");

    // The folder in the way of the replacement stays; the write reports the failure.
    ASSERT_TRUE (sessionFile().getChildFile ("inside").create());
    EXPECT_FALSE (writeSessionFile ("singer", "tok-1"));
    EXPECT_TRUE (sessionFile().isDirectory());
    EXPECT_EQ (platform::userDataFolder().getNumberOfChildFiles (juce::File::findFiles, "*tmp*"), 0);
}

//==============================================================================
TEST (AccountFilesSplit, SplitsOnEveryDelimiterKeepingEmptyParts)
{
    using Parts = std::vector<std::string>;
    const struct { std::string text, delimiter; Parts parts; } cases[] = {
        { "", "\x1f", {} },
        { "\x1f", "\x1f", { "", "" } },
        { "a\x1f", "\x1f", { "a", "" } },
        { "a\x1f" "b\x1f", "\x1f", { "a", "b", "" } },
        { "\x1f\x1f" "b", "\x1f", { "", "", "b" } },
        { "a\r\n\x1f" "b\r\n", "\x1f", { "a\r\n", "b\r\n" } },
        { "no delimiter", "\x1f", { "no delimiter" } },
        { "a::b:c", "::", { "a", "b:c" } },
        { "abc", "", { "abc" } },
    };
    for (auto& c : cases)
        EXPECT_EQ (splitOnDelimiter (c.text, c.delimiter), c.parts) << c.text;
}

//==============================================================================
TEST (AccountFilesPreferences, AnythingButAnObjectReadsAsVoid)
{
    TempHome home;
    EXPECT_TRUE (readPreferences().isVoid()) << "no folder";

    ASSERT_TRUE (platform::createPrivateFolder (platform::userDataFolder()));
    EXPECT_TRUE (readPreferences().isVoid()) << "no file";

    for (auto text : { "[1, 2]", "5", "\"text\"", "null", "", "{\"sizeID\": " })
    {
        ASSERT_TRUE (preferencesFile().replaceWithText (text));
        EXPECT_TRUE (readPreferences().isVoid()) << text;
    }

    const auto deep = juce::String::repeatedString ("{\"a\":", 5000) + "1" + juce::String::repeatedString ("}", 5000);
    ASSERT_TRUE (preferencesFile().replaceWithText (deep));
    EXPECT_TRUE (readPreferences().isVoid()) << "runaway nesting is not parsed";

    preferencesFile().deleteFile();
    ASSERT_TRUE (preferencesFile().createDirectory());
    EXPECT_TRUE (readPreferences().isVoid()) << "a folder of that name";
}

TEST (AccountFilesPreferences, SetPreferenceKeepsOtherKeysAndReplacesANonObject)
{
    TempHome home;

    // The first preference makes the folder and the file.
    setPreference ("sizeID", 3);
    EXPECT_EQ (oneLine (readPreferences()), R"({"sizeID": 3})");

    ASSERT_TRUE (preferencesFile().replaceWithText ("[\"not\", \"an object\"]"));
    setPreference ("advancedMode", true);
    EXPECT_EQ (oneLine (readPreferences()), R"({"advancedMode": true})");

    ASSERT_TRUE (preferencesFile().replaceWithText (R"({"fromANewerVersion": {"x": [1, 2.5]}, "sizeID": 1})"));
    setPreference ("sizeID", 4);
    setPreference ("reduceVisualizerMotion", true);
    EXPECT_EQ (oneLine (readPreferences()), R"({"fromANewerVersion": {"x": [1, 2.5]}, "sizeID": 4, "reduceVisualizerMotion": true})");

    // Written as the JSON writer lays it out, so other programs of the user read it.
    const auto written = preferencesFile().loadFileAsString();
    EXPECT_EQ (written, juce::JSON::toString (readPreferences()));
    EXPECT_TRUE (written.contains ("\r\n") && ! written.replace ("\r\n", "").containsChar ('\n')) << "CR LF line ends";

    writePreferences (json (R"({"skipStandaloneOverdubWarning": true})"));
    EXPECT_EQ (oneLine (readPreferences()), R"({"skipStandaloneOverdubWarning": true})");
}

TEST (AccountFilesPreferences, TheEditorReadsItsChoicesAsJuceConvertsThem)
{
    const struct { const char* preferences; bool advanced, skipWarning, reduceMotion; } cases[] = {
        { "null", false, false, false },
        { "{}", false, false, false },
        { R"({"skipStandaloneOverdubWarning": 1})", false, false, false },
        { R"({"skipStandaloneOverdubWarning": "true"})", false, false, false },
        { R"({"skipStandaloneOverdubWarning": false})", false, false, false },
        { R"({"skipStandaloneOverdubWarning": true})", false, true, false },
        { R"({"advancedMode": true, "reduceVisualizerMotion": true})", true, false, true },
        { R"({"advancedMode": 1, "reduceVisualizerMotion": 2})", true, false, true },
        { R"({"advancedMode": 0, "reduceVisualizerMotion": false})", false, false, false },
    };

    for (auto& c : cases)
    {
        const auto p = editorPreferencesFrom (json (c.preferences));
        EXPECT_EQ (p.advancedMode, c.advanced) << c.preferences;
        EXPECT_EQ (p.skipStandaloneOverdubWarning, c.skipWarning) << c.preferences;
        EXPECT_EQ (p.reduceVisualizerMotion, c.reduceMotion) << c.preferences;
    }
}

//==============================================================================
TEST (AccountFilesLoader, TheLoaderComesFromTheInstallOrNowhere)
{
    TempHome home;
    const auto install = home.folder().getChildFile ("install");
    const auto program = install.getChildFile ("bin/getQORM");
    const auto plugin = install.getChildFile ("QORM.vst3/Contents/x86_64-linux/QORM.so");
    const auto besideProgram = program.getSiblingFile ("WebView2Loader.dll");
    const auto inResources = install.getChildFile ("QORM.vst3/Contents/Resources/WebView2Loader.dll");
    const auto besidePlugin = plugin.getSiblingFile ("WebView2Loader.dll");
    const auto perUser = platform::userDataFolder().getChildFile ("WebView2Loader.dll");

    // The per-user folder always holds one: it must never be chosen.
    for (auto& f : { program, plugin, perUser })
        ASSERT_TRUE (f.create());

    const struct { const char* what; bool standalone; juce::File module; std::vector<juce::File> present; const char* library; juce::File expected; } cases[] = {
        { "standalone, beside the program", true, program, { besideProgram, inResources }, "WebView2Loader.dll", besideProgram },
        { "standalone, only in a bundle", true, program, { inResources }, "WebView2Loader.dll", {} },
        { "plug-in, in Resources", false, plugin, { inResources, besidePlugin }, "WebView2Loader.dll", inResources },
        { "plug-in, only beside the library", false, plugin, { besidePlugin }, "WebView2Loader.dll", {} },
        { "plug-in, none installed", false, plugin, {}, "WebView2Loader.dll", {} },
        { "standalone, none installed", true, program, {}, "WebView2Loader.dll", {} },
        { "another library name", true, program, { besideProgram }, "Other.dll", {} },
        { "unknown module", true, {}, { besideProgram }, "WebView2Loader.dll", {} },
    };

    for (auto& c : cases)
    {
        for (auto& f : { besideProgram, inResources, besidePlugin })
            f.deleteFile();
        for (auto& f : c.present)
            ASSERT_TRUE (f.create());
        EXPECT_EQ (findWebView2LoaderFor (c.module, c.library, c.standalone), c.expected) << c.what;
    }
}

TEST (AccountFilesLoader, TheModuleIsTheOneHoldingOurCode)
{
    // The tests link the model code into their program, as the standalone build does.
    const auto module = platform::moduleFileHoldingThisCode();
    EXPECT_EQ (module, juce::File::getSpecialLocation (juce::File::currentExecutableFile));
    EXPECT_TRUE (module.existsAsFile());
    EXPECT_EQ (findWebView2Loader ("WebView2Loader.dll", true), juce::File()) << "nothing is installed beside the tests";
}
