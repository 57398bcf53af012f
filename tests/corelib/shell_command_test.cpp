#include "appliance.h"
#include "shell_command.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Whatever the bytes, the quoted word reaches the program as one argument
// with exactly those bytes.
TEST(ShellQuote, EveryWordArrivesUnchanged)
{
    const std::string words[] = {
        "/volume1/@tmp/patch", "", "with blank", "it's", "'", "$(touch /tmp/pwned)", "`id`", "a\"b", "back\\slash",
        "new\nline", "*", "-rf",
    };
    for (const auto &word : words) {
        auto result = appliance::RunCommand("printf '%s' " + corv::ShellQuote(word));
        EXPECT_EQ(result.status, 0) << word;
        EXPECT_EQ(result.output, word);
    }
    EXPECT_FALSE(appliance::Exists("/tmp/pwned"));
    EXPECT_EQ(corv::ShellQuote("it's"), "'it'\\''s'");
}

// What the updater formats is read into exactly the words the shell would
// give the program.
TEST(SplitSimpleCommand, ReadsTheWordsTheShellWouldPass)
{
    using Words = std::vector<std::string>;
    struct Case {
        std::string_view command;
        Words words;
        bool quiet;
    } cases[] = {
        {"/bin/dd if='/dev/mtd0' of='/proc/12/fd/6'/b@ckup/'mtd_RedBoot' bs=16384",
         {"/bin/dd", "if=/dev/mtd0", "of=/proc/12/fd/6/b@ckup/mtd_RedBoot", "bs=16384"}, false},
        {"/bin/mv -f -- '/proc/12/fd/6/packages' '/proc/self/fd/7/new/CorvUpgradePackages'",
         {"/bin/mv", "-f", "--", "/proc/12/fd/6/packages", "/proc/self/fd/7/new/CorvUpgradePackages"}, false},
        {"/bin/mkdir -p /tmpRoot > /dev/null 2>&1", {"/bin/mkdir", "-p", "/tmpRoot"}, true},
        {"/bin/mount '/dev/md0' /tmpRoot", {"/bin/mount", "/dev/md0", "/tmpRoot"}, false},
        {"/bin/rm -rf /tmpRoot/.corv/patch.new", {"/bin/rm", "-rf", "/tmpRoot/.corv/patch.new"}, false},
        {"/bin/mkdir -p -m 0755 /a", {"/bin/mkdir", "-p", "-m", "0755", "/a"}, false},
        {"/bin/cp '/volume1/upd@te'/b@ckup/'mtd_zImage' x,y:z+1%",
         {"/bin/cp", "/volume1/upd@te/b@ckup/mtd_zImage", "x,y:z+1%"}, false},
        {"\t/bin/echo  a\tb ", {"/bin/echo", "a", "b"}, false},
        {"/bin/echo '' a\\ b \\' '>;$`'", {"/bin/echo", "", "a b", "'", ">;$`"}, false},
        {"'/usr/bin/my tool' x > /dev/null 2>&1", {"/usr/bin/my tool", "x"}, true},
        {"/bin/echo 'a > /dev/null 2>&1'", {"/bin/echo", "a > /dev/null 2>&1"}, false},
    };
    for (const auto &c : cases) {
        Words words = {"left over"};
        bool quiet = !c.quiet;
        EXPECT_TRUE(corv::SplitSimpleCommand(c.command, &words, &quiet)) << c.command;
        EXPECT_EQ(words, c.words) << c.command;
        EXPECT_EQ(quiet, c.quiet) << c.command;
    }
}

// Whatever ShellQuote made of a word comes back as that word.
TEST(SplitSimpleCommand, ReadsBackEveryQuotedWord)
{
    const std::string words[] = {
        "", "with blank", "it's", "'", "''", "$(touch /tmp/pwned)", "`id`", "a\"b", "back\\slash", "end\\",
        "new\nline", "tab\there", "*", "~", "#", "-rf", "> /dev/null 2>&1",
    };
    for (const auto &word : words) {
        for (const std::string suffix : {"", " > /dev/null 2>&1"}) {
            std::vector<std::string> split;
            bool quiet = false;
            EXPECT_TRUE(corv::SplitSimpleCommand("/bin/x " + corv::ShellQuote(word) + suffix, &split, &quiet))
                << word;
            EXPECT_EQ(split, (std::vector<std::string>{"/bin/x", word}));
            EXPECT_EQ(quiet, !suffix.empty());
        }
    }
}

// Whatever the shell would do more than start one program by its path stays
// the shell's.
TEST(SplitSimpleCommand, LeavesEverythingElseToTheShell)
{
    const std::string_view commands[] = {
        "", " \t ", " > /dev/null 2>&1",
        // Not an absolute program: PATH, builtins, reserved words, assignments.
        "true", "exit 3", "bin/x", "./x", "if /bin/x; then :; fi", "VAR=1 /bin/x", "'' /bin/x",
        // Quoting and expansions the parser does not take.
        "/bin/x \"a\"", "/bin/x $HOME", "/bin/x ${a}", "/bin/x `id`", "/bin/x $(id)", "/bin/x 'open",
        "/bin/x end\\", "/bin/x a\\\nb",
        // Lists, pipes, background.
        "/bin/x; /bin/y", "/bin/x && /bin/y", "/bin/x || /bin/y", "/bin/x | /bin/y", "/bin/x &",
        "/bin/x\n/bin/y",
        // Redirections other than the quiet ending.
        "/bin/x < /etc/passwd", "/bin/x > /tmp/out", "/bin/x 2>&1", "/bin/x >/dev/null 2>&1",
        "/bin/x > /dev/null", "/bin/x > /dev/null 2>&1 ", "/bin/x 2>/dev/null",
        // Globs, tilde, comments, groups, negation.
        "/bin/x *", "/bin/x a?", "/bin/x [ab]", "/bin/x ~", "/bin/x ~/a", "/bin/x #c", "/bin/x (a)", "(/bin/x)",
        "{ /bin/x; }", "/bin/x {a,b}", "! /bin/x", "/bin/x\r",
        // The shell would stop reading at the NUL.
        std::string_view("/bin/x\0; /bin/y", 15),
    };
    for (const auto &command : commands) {
        std::vector<std::string> words = {"left over"};
        bool quiet = true;
        EXPECT_FALSE(corv::SplitSimpleCommand(command, &words, &quiet)) << command;
        EXPECT_TRUE(words.empty()) << command;
        EXPECT_FALSE(quiet) << command;
    }
}

TEST(FormatWhole, RefusesTextThatDoesNotFit)
{
    char buf[17];  // "/bin/rm -rf /a/b" and its NUL
    EXPECT_TRUE(corv::FormatWhole(buf, sizeof buf, "/bin/rm -rf %s", "/a/b"));
    EXPECT_STREQ(buf, "/bin/rm -rf /a/b");
    EXPECT_FALSE(corv::FormatWhole(buf, sizeof buf, "/bin/rm -rf %s", "/a/bc"));
    EXPECT_STREQ(buf, "") << "a cut command is never left behind";
    EXPECT_FALSE(corv::FormatWhole(nullptr, 0, "x"));
}

} // namespace
