/*
 * Tests corelib's single-key reading and writing of key=value files, its checks on formats and
 * section lines, and WLIBCFileTouch. The readers are checked for buffer-size handling, trimming,
 * comments, quotes and first- or last-wins. The writer WLIBCFileSetKeyValue is checked for the
 * lines it rewrites or appends, the owner and mode it keeps or gives, the temporary files it
 * leaves, and its refusal of line breaks, bad formats, directories and unreadable files. The Touch
 * tests check that planted links, FIFOs and directories are refused without creating or waiting on
 * anything.
 */
#include "appliance.h"
#include "corelib.h"
#include "file_access.h"
#include "planted_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using KeyValueFile = appliance::ApplianceTest;
// Most reading tests write their content to this path first.
const std::string kConf = "/etc.defaults/corvinfo.conf";

TEST_F(KeyValueFile, GetKeyValueHonoursTheBufferSize)
{
    appliance::WriteFile(kConf, "key=value\n");
    struct Case {
        int size;
        bool buffer;
        int result;
        const char *value;
        int code;
    } cases[] = {
        {6, true, 6, "value", 0},
        {5, true, -1, "", 0x0100},
        {0, false, 6, nullptr, 0},
        {4, false, -1, nullptr, 0x0D00},
    };
    // The return is the bytes the value needs with its terminator: 6 for "value". A 6-byte buffer
    // fits, while a 5-byte one gives -1 with 0x0100 and leaves the buffer empty. A null buffer
    // with size 0 just asks for the size; a null buffer with a non-zero size is refused with
    // 0x0D00.
    for (const auto &c : cases) {
        char buf[16] = {};
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(WLIBCFileGetKeyValue(kConf.c_str(), "key", c.buffer ? buf : nullptr, c.size, 0), c.result)
            << c.size;
        EXPECT_EQ(WLIBCErrCodeGet(), c.code) << c.size;
        if (c.value != nullptr) {
            EXPECT_STREQ(buf, c.value);
        }
    }
    EXPECT_EQ(WLIBCFileGetKeyValue("/etc.defaults/missing", "key", nullptr, 0, 0), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0900);
    // Flags of -1 are refused.
    EXPECT_EQ(WLIBCFileGetKeyValue(kConf.c_str(), "key", nullptr, 0, -1), -1);
}

TEST_F(KeyValueFile, GetKeyValueMatchesTrimmedKeysAndValues)
{
    struct Case {
        const char *content;
        const char *key;
        int flags;
        int result;
        const char *value;
    } cases[] = {
        {" key =  \"a b\"  \n", "key", 0, 4, "a b"},
        {"key=\"\"\n", "key", 0, 1, ""},
        {"key=   \n", "key", 0, 1, ""},
        {"key=\n", "key", 0, 0, ""},
        {"key\n", "key", 0, 0, ""},
        {"key=\nkey=x\n", "key", FILE_KEY_LAST, 2, "x"},
        {"key=x\nkey=\n", "key", FILE_KEY_LAST, 2, "x"},
        {"a=1\na=2\n", "a", 0, 2, "1"},
        {"a=1\na=2", "a", FILE_KEY_LAST, 2, "2"},
        {"#key=1\n;key=1\n", "key", 0, 0, ""},
        {"  #key=1\n", "#key", 0, 2, "1"},
        {"[sect]\nkey=in=side#x\n", "key", 0, 10, "in=side#x"},
        {"\"key\"=v\n", "key", 0, 2, "v"},
        {"Key=v\n", "key", 0, 0, ""},
    };
    // Keys and values are trimmed and surrounding quotes dropped, so "a b" returns 4. A bare
    // "key=" counts as absent (0, with 0x2000), while "key=   " or "key=\"\"" yields an empty
    // value with 1. Only a line whose first byte is '#' or ';' is a comment, and headers are
    // ignored. The value runs from the first '=', so "in=side#x" returns 10.
    for (const auto &c : cases) {
        appliance::WriteFile(kConf, c.content);
        char buf[32] = {};
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(WLIBCFileGetKeyValue(kConf.c_str(), c.key, buf, sizeof buf, c.flags), c.result) << c.content;
        EXPECT_STREQ(buf, c.value) << c.content;
        // A result of 0 always comes with 0x2000; any value found leaves the code at 0.
        EXPECT_EQ(WLIBCErrCodeGet(), c.result == 0 ? 0x2000 : 0) << c.content;
    }
}

TEST_F(KeyValueFile, CheckKeyValueComparesIgnoringCase)
{
    appliance::WriteFile(kConf, "a=YES\nb=no\nlong=" + std::string(600, 'y') + "\n");
    // The comparison ignores case, so YES matches yes and the call gives 1.
    EXPECT_EQ(WLIBCFileCheckKeyValue(kConf.c_str(), "a", "yes", 0), 1);
    // A present key that differs gives 0; the passed default 1 is not returned.
    EXPECT_EQ(WLIBCFileCheckKeyValue(kConf.c_str(), "b", "yes", 1), 0);
    // Only an absent key returns the caller's default, here 7.
    EXPECT_EQ(WLIBCFileCheckKeyValue(kConf.c_str(), "absent", "yes", 7), 7);
    // The 600-byte value does not fit the internal buffer. The read fails with 0x0100, is logged,
    // and the result is 0, not the default.
    EXPECT_EQ(WLIBCFileCheckKeyValue(kConf.c_str(), "long", "yes", 7), 0);
    EXPECT_TRUE(appliance::SyslogHas("WLIBCFileGetKeyValue(long) failed [0x0100 file_get_key_value.cpp:"));
    // A null path also gives 0, not the default.
    EXPECT_EQ(WLIBCFileCheckKeyValue(nullptr, "a", "yes", 7), 0);
}

TEST_F(KeyValueFile, SetKeyValueRewritesTheFile)
{
    struct Case {
        const char *before;  // null: no file
        const char *key;
        const char *format;
        const char *after;
    } cases[] = {
        {"a=1\nb=2\na=2\n", "a", nullptr, "a=3\nb=2\n"},
        {"x=1\n \"a\" = 1\n", "a", nullptr, "x=1\n \"a\" =3\n"},
        {"x=1\na\n", "a", nullptr, "x=1\na=3\n"},
        {"x=1", "a", nullptr, "x=1\na=3\n"},
        {"x=1\n", "a", nullptr, "x=1\na=3\n"},
        {"", "a", nullptr, "a=3\n"},
        {nullptr, "a", nullptr, "a=3\n"},
        {"# a=1\n[s]\n", "a", "%s=\"%s\"\n", "# a=1\n[s]\na=\"3\"\n"},
        // The line is rewritten with the key the readers found on it.
        {"=lead=x\n", "lead", nullptr, "lead=3\n"},
        {"x=1\n== a \n", "a", nullptr, "x=1\n a =3\n"},
    };
    // Only the first line of the key is rewritten and later duplicates are dropped. A bare "a"
    // line counts as the key. A missing final newline is added before an appended line. The key
    // text before '=' is kept as written, spaces and quotes included, so " \"a\" = 1" becomes "
    // \"a\" =3".
    for (const auto &c : cases) {
        appliance::Remove("/tmp/kv.conf");
        if (c.before != nullptr) {
            appliance::WriteFile("/tmp/kv.conf", c.before);
        }
        EXPECT_EQ(WLIBCFileSetKeyValue("/tmp/kv.conf", c.key, "3", c.format), 1) << c.before;
        EXPECT_EQ(appliance::ReadFile("/tmp/kv.conf"), c.after) << c.before;
        char value[8] = {};
        // Whatever the line, the reader then finds exactly "3", returned as 2.
        EXPECT_EQ(WLIBCFileGetKeyValue("/tmp/kv.conf", c.key, value, sizeof value, 0), 2) << c.before;
        EXPECT_STREQ(value, "3") << c.before;
    }
    // The temporary files are gone (the build tree may live under /tmp too).
    std::vector<std::string> left;
    // Only kv.conf itself may remain; any other name starting with kv.conf would be a left-over
    // temporary file.
    for (const auto &entry : std::filesystem::directory_iterator("/tmp")) {
        if (entry.path().filename().string().rfind("kv.conf", 0) == 0) {
            left.push_back(entry.path().filename());
        }
    }
    EXPECT_EQ(left, std::vector<std::string>{"kv.conf"});
}

TEST_F(KeyValueFile, SetKeyValueKeepsOwnerAndModeAndRefusesDirectories)
{
    appliance::WriteFile("/etc/kv.conf", "a=1\n", 0640);
    ASSERT_EQ(chown("/etc/kv.conf", 1234, 5678), 0);
    // The rewrite keeps the 1234:5678 owner and the 0640 mode.
    ASSERT_EQ(WLIBCFileSetKeyValue("/etc/kv.conf", "a", "2", nullptr), 1);
    struct stat st;
    ASSERT_EQ(stat("/etc/kv.conf", &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(appliance::ReadFile("/etc/kv.conf"), "a=2\n");

    appliance::MakeDir("/etc/kv.d");
    // A directory is refused with 0x0900 and nothing, not even a temporary file, is made inside
    // it.
    EXPECT_EQ(WLIBCFileSetKeyValue("/etc/kv.d", "a", "2", nullptr), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0900);
    EXPECT_TRUE(std::filesystem::is_empty("/etc/kv.d"));
}

TEST_F(KeyValueFile, NewFilesGetTheModeOfAnyNewFile)
{
    // A new file gets 0666 less the umask: with 027 that is 0640. It is owned by the effective
    // user.
    const mode_t saved = umask(027);
    EXPECT_EQ(WLIBCFileSetKeyValue("/etc/new.conf", "a", "1", nullptr), 1);
    umask(saved);
    struct stat st;
    ASSERT_EQ(stat("/etc/new.conf", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(appliance::ReadFile("/etc/new.conf"), "a=1\n");
    // A missing directory gives -1 with 0x0900.
    EXPECT_EQ(WLIBCFileSetKeyValue("/no/such/dir/new.conf", "a", "1", nullptr), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0900);
}

TEST_F(KeyValueFile, SetKeyValueLeavesAnUnreadableFileAlone)
{
    appliance::WriteFile("/tmp/secret.conf", "a=1\n", 0200);
    // While the guard lives, the write-only 0200 mode makes the file unreadable to the test. The
    // write is refused instead of replacing content it could not read.
    testfs::PermissionOverrideDropped withoutOverride;
    EXPECT_EQ(WLIBCFileSetKeyValue("/tmp/secret.conf", "b", "2", nullptr), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0900);
    ASSERT_EQ(chmod("/tmp/secret.conf", 0600), 0);
    EXPECT_EQ(appliance::ReadFile("/tmp/secret.conf"), "a=1\n");
}

TEST_F(KeyValueFile, SetKeyValueRefusesLineBreaksInValues)
{
    appliance::WriteFile("/tmp/kv.conf", "a=1\n");
    // A "\r" is refused like "\n", with 0x0D00.
    for (const char *value : {"2\nroot=yes", "2\r", "\n"}) {
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(WLIBCFileSetKeyValue("/tmp/kv.conf", "a", value, nullptr), -1);
        EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
    }
    // A refused value on a new path creates no file.
    EXPECT_EQ(WLIBCFileSetKeyValue("/tmp/new.conf", "a", "x\ny", nullptr), -1);
    EXPECT_FALSE(appliance::Exists("/tmp/new.conf"));
    EXPECT_EQ(appliance::ReadFile("/tmp/kv.conf"), "a=1\n");
}

TEST_F(KeyValueFile, FormatsTakeExactlyTwoStringsAroundTheEqualsSign)
{
    struct Case {
        const char *format;
        int ok;
    } cases[] = {
        {nullptr, 1},
        {"%s=%s\n", 1},
        {"%s=\"%s\"\n", 1},
        {"%s = %s # 100%%\n", 1},
        {"%s %s\n", 0},
        {"%s=%s", 0},
        {"%s\n=%s", 0},
        {"%s=%s\n%s\n", 0},
        {"%s=%d\n", 0},
        {"%n%s=%s\n", 0},
        {"%s=%s\n%", 0},
        {"=%s%s\n", 0},
    };
    // An accepted format has exactly two %s, the first before the '=' and the second after it,
    // ends with its only newline, and uses no other conversion but %%. A refusal gives 0 with
    // 0x4000; a null format is accepted.
    for (const auto &c : cases) {
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(WLIBCFileCheckFormat(c.format), c.ok) << (c.format ? c.format : "(null)");
        EXPECT_EQ(WLIBCErrCodeGet(), c.ok ? 0 : 0x4000) << (c.format ? c.format : "(null)");
    }
    appliance::WriteFile("/tmp/kv.conf", "a=1\n");
    // The format check runs before the file is read or written, so the file is unchanged.
    EXPECT_EQ(WLIBCFileSetKeyValue("/tmp/kv.conf", "a", "2", "%s=%d\n"), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x4000);
    EXPECT_EQ(appliance::ReadFile("/tmp/kv.conf"), "a=1\n");
}

TEST_F(KeyValueFile, SectionLines)
{
    // Only "[a]", "[d] " and "[]" count. " [b]" has a leading space and "[e" no closing bracket,
    // so 3 names come back, the last one empty.
    appliance::WriteFile(kConf, "[a]\n [b]\nx=1\n[d] \n[]\n[e\n");
    SzList *list = WLIBCSzListAlloc(0);
    EXPECT_EQ(WLIBCFileEnumSection(kConf.c_str(), &list), 3);
    ASSERT_EQ(list->count, 3);
    EXPECT_STREQ(list->items[0], "a");
    EXPECT_STREQ(list->items[1], "d");
    EXPECT_STREQ(list->items[2], "");

    // A name of 1100 bytes makes the enumeration fail with -1. The same list is reused, then freed
    // here.
    appliance::WriteFile(kConf, "[" + std::string(1100, 's') + "]\n");
    EXPECT_EQ(WLIBCFileEnumSection(kConf.c_str(), &list), -1);
    WLIBCSzListFree(list);

    struct Case {
        const char *line;
        int section;
        const char *name;
    } cases[] = {
        {"[s]", 1, "s"}, {"[ s ]\t\n", 1, " s "}, {"[]", 1, ""}, {"[", 0, nullptr},
        {"[s] x", 0, nullptr}, {" [s]", 0, nullptr}, {"[tooolong]", 1, nullptr},
    };
    // Trailing whitespace after ']' is allowed, and the name inside is kept untrimmed, as " s ".
    for (const auto &c : cases) {
        int len = static_cast<int>(std::strlen(c.line));
        EXPECT_EQ(WLIBCFileIsSection(c.line, len), c.section) << c.line;
        char name[8] = {};
        // "[tooolong]" is a section, but its 8-byte name needs 9 bytes with its terminator. The
        // 8-byte buffer makes the name getter return 0.
        EXPECT_EQ(WLIBCFileSectionNameGet(c.line, len, name, sizeof name), c.name ? 1 : 0) << c.line;
        if (c.name != nullptr) {
            EXPECT_STREQ(name, c.name);
        }
    }
}

TEST_F(KeyValueFile, LineKeyMatchCutsTheLineAtItsFirstEqualsSign)
{
    // The line is cut in place at its first '=', and the key part is compared trimmed.
    char line[] = " key = v=w";
    EXPECT_EQ(WLIBCFileLineKeyMatch(line, "key"), 1);
    EXPECT_STREQ(line, " key ");
    // A leading '=' does not leave an empty key: the key after it still matches.
    char leading[] = "=key";
    EXPECT_EQ(WLIBCFileLineKeyMatch(leading, "key"), 1);
    char comment[] = ";key=1";
    EXPECT_EQ(WLIBCFileLineKeyMatch(comment, "key"), 0);
    EXPECT_EQ(WLIBCFileLineKeyMatch(nullptr, "key"), 0);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
}

TEST_F(KeyValueFile, TouchCreatesOnlyWhatIsMissing)
{
    appliance::WriteFile("/tmp/kept", "data");
    // An existing file keeps its content, and Touch returns 0.
    EXPECT_EQ(WLIBCFileTouch("/tmp/kept"), 0);
    EXPECT_EQ(appliance::ReadFile("/tmp/kept"), "data");
    EXPECT_EQ(WLIBCFileTouch("/tmp/new"), 0);
    EXPECT_EQ(WLIBCFileIsRegular("/tmp/new"), 1);
    EXPECT_EQ(WLIBCFileIsRegular("/tmp"), 0);
    EXPECT_EQ(WLIBCFileTouch("/no/such/dir/file"), -1);
    EXPECT_TRUE(appliance::SyslogHas("file exist: /no/such/dir/file, errno="));
    // A null path is refused with 0x0D00.
    EXPECT_EQ(WLIBCFileTouch(nullptr), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
}

// Touch follows a link only to find a regular file there: a link to nothing
// does not have its target made, and a FIFO or directory is no file (a FIFO
// without a reader would have held the caller).
TEST_F(KeyValueFile, TouchNeverCreatesThroughALinkNorWaitsOnAFifo)
{
    appliance::ShareTmp();
    appliance::WriteFile("/etc/victim", "victim\n");
    struct Case {
        const char *name;
        appliance::Planted what;
        int result;
    } cases[] = {
        {"a link to a regular file", {.kind = appliance::Planted::Kind::Link, .content = "/etc/victim"}, 0},
        {"a link to nothing", {.kind = appliance::Planted::Kind::Link, .content = "/etc/nologin"}, -1},
        {"a FIFO", {.kind = appliance::Planted::Kind::Fifo}, -1},
        {"a directory", {.kind = appliance::Planted::Kind::Dir, .mode = 0777}, -1},
    };
    // After each planting, nothing was created through a link and the linked file is unchanged.
    for (const auto &c : cases) {
        appliance::Plant("/tmp/flag", c.what);
        EXPECT_EQ(WLIBCFileTouch("/tmp/flag"), c.result) << c.name;
        EXPECT_FALSE(appliance::Exists("/etc/nologin")) << c.name;
        EXPECT_EQ(appliance::ReadFile("/etc/victim"), "victim\n") << c.name;
    }
}

} // namespace
