// Names from outside the program (the patch directory, the work volume, the
// files of a patch and the names its checksum list gives) taken through a
// whole update: every program must receive exactly the words a plain name
// gives it, with the name in place, and nothing outside the patch may be
// read or written.
#include "corelib.h"
#include "shell_command.h"
#include "update_flow_fixture.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// Set up to catch a name that reached a shell unquoted.
constexpr const char *kPwned = "/tmp/pwned";
constexpr const char *kSecret = "/tmp/secret";

// The programs the flow starts through a shell or directly, each logging the
// words it received before it does its work.
const std::vector<std::string> kLoggedPrograms = {"/bin/cp",    "/bin/mv",   "/bin/rm",      "/bin/mkdir",
                                                  "/bin/umount", "/bin/grep", "/usr/bin/xz", "/usr/bin/cksum"};

struct HostileName {
    const char *name; // the test's name
    std::string word; // the name as the file system holds it
};

void PrintTo(const HostileName &c, std::ostream *os)
{
    *os << c.name;
}

// The hostile words, each once as a patch directory and, where it fits the
// work volume's 31 characters, once as a work volume.
const std::vector<HostileName> kHostileNames = {
    {"Blank", " "},
    {"Blanks", "a  b "},
    {"SingleQuote", "it's'"},
    {"DoubleQuote", "say \"x\""},
    {"Dollar", "$HOME$(touch /tmp/pwned)"},
    {"Backquote", "`touch /tmp/pwned`"},
    {"Semicolon", "x;touch /tmp/pwned;"},
    {"Newline", "a\ntouch /tmp/pwned\n"},
    {"LeadingDash", "-rf"},
    {"Glob", "*"},
    {"Long", std::string(255, 'n')},
    // Resolves to the usual patch directory, by way of a parent.
    {"DotDot", "x/../upd@te"},
};

class HostileNames : public flowtest::UpdateFlowTest, public ::testing::WithParamInterface<HostileName> {
protected:
    // Puts the logging stand-ins in front of every program above.
    static void LogPrograms()
    {
        for (const auto &program : kLoggedPrograms) {
            appliance::CopyTree(program, "/tmp/real" + program);
        }
        for (const auto &program : kLoggedPrograms) {
            const std::string real = "/tmp/real" + program;
            appliance::InstallScriptedTool(program, {.otherwise = {.script = "exec " + corv::ShellQuote(real) +
                                                                              " \"$@\""}});
        }
    }

    // Every call of the logged programs, in program order, with the given
    // path written as the plain one, so that runs from different places
    // compare word for word.
    static std::vector<std::string> Calls(const std::string &path, const std::string &plain)
    {
        std::vector<std::string> calls;
        for (const auto &program : kLoggedPrograms) {
            for (const auto &call : appliance::ToolCalls(program)) {
                std::string line;
                for (std::string word : call.argv) {
                    for (size_t at = 0; !path.empty() && (at = word.find(path, at)) != std::string::npos;) {
                        word.replace(at, path.size(), plain);
                        at += plain.size();
                    }
                    // Each run has a directory of its own, under a name of
                    // its own.
                    word = std::regex_replace(word, std::regex("^/tmp/corvupdate\\.[A-Za-z0-9]{6}"),
                                              "/tmp/corvupdate.RUN");
                    // The patch directory is reached through the run's own
                    // descriptor of it.
                    word = std::regex_replace(word, std::regex("/proc/[0-9]+/fd/[0-9]+"), "/proc/RUN/fd/N");
                    line += "[" + word + "]";
                }
                calls.push_back(line);
            }
        }
        return calls;
    }

    // A whole update of the patch in dir with the work volume given, and
    // the calls it made with the two written as the plain ones.
    struct Outcome {
        flowtest::RunResult run;
        std::vector<std::string> calls;
    };
    Outcome Update(const std::string &dir, const std::string &workVolume, const std::string &plainDir,
                   const std::string &plainVolume)
    {
        appliance::Reset();
        LayOut();
        appliance::MakeDir(workVolume);
        appliance::MakeDir(dir.substr(0, dir.rfind('/')));
        appliance::WriteFile(kSecret, "root:secret\n", 0600);
        Build({}, dir);
        LogPrograms();
        Outcome outcome;
        outcome.run = Run("-v " + corv::ShellQuote(workVolume), dir + "/updater");
        // The patch first: it lies on the work volume.
        std::vector<std::string> calls = Calls(dir, plainDir);
        for (auto &call : calls) {
            for (size_t at = 0; (at = call.find(workVolume, at)) != std::string::npos;) {
                call.replace(at, workVolume.size(), plainVolume);
                at += plainVolume.size();
            }
        }
        outcome.calls = calls;
        return outcome;
    }
};

TEST_P(HostileNames, AsPatchDirectoryOrWorkVolumeChangeNoCommand)
{
    const HostileName &c = GetParam();
    const std::string plainDir = "/volume1/upd@te";
    const Outcome plain = Update(plainDir, "/volume1", plainDir, "/volume1");
    ASSERT_EQ(plain.run.status, 0) << plain.run.output;
    ASSERT_FALSE(plain.calls.empty());

    struct Place {
        const char *what;
        std::string volume;
        std::string dir;
    };
    std::vector<Place> places = {{"patch directory", "/volume1", "/volume1/" + c.word}};
    const std::string volume = "/volume1/" + c.word;
    // (a path through a parent names the volume by another path)
    if (volume.size() < 32 && c.word.find('/') == std::string::npos) {
        places.push_back({"work volume", volume, volume + "/upd@te"});
    }
    for (const Place &place : places) {
        SCOPED_TRACE(place.what);
        const Outcome hostile = Update(place.dir, place.volume, plainDir, "/volume1");
        if (place.dir.size() + std::string("/updater").size() >= UPDT_PATCH_DIR_SIZE) {
            // Too long to keep whole: refused before anything is touched.
            EXPECT_EQ(hostile.run.status, 3) << hostile.run.output;
            EXPECT_EQ(LastProgress(hostile.run), "A:-3");
            EXPECT_EQ(hostile.calls, std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(hostile.run.status, 0) << hostile.run.output;
        EXPECT_EQ(LastProgress(hostile.run), "R:0");
        EXPECT_EQ(hostile.calls, plain.calls);
        EXPECT_TRUE(appliance::Exists(place.volume + "/CorvUpgrade.tar"));
        EXPECT_EQ(CksumCheckDir(place.volume.c_str()), 0);
        EXPECT_FALSE(appliance::Exists(kPwned));
        EXPECT_EQ(appliance::ReadFile(kSecret), "root:secret\n");
    }
}

TEST_F(HostileNames, InsideThePatchAndItsChecksumListStayInside)
{
    const std::string dir = "/volume1/upd@te";
    LayOut();
    appliance::WriteFile(kSecret, "root:secret\n", 0600);
    // Files of the patch under hostile names. The list's fields are parted by
    // blanks, so a listed name holds none, and the checker takes paths of up
    // to 255 bytes, the recover patch's own included: a shell would run
    // "pwn" wherever one of these reached it unquoted.
    appliance::InstallTool("/usr/bin/pwn", std::string("#!/bin/sh\n: > ") + kPwned + "\n");
    const std::vector<std::string> files = {"it's'", "say\"x\"", "$(pwn)", "`pwn`",  "x;pwn;",
                                            "x|pwn", "-rf",      "--help", "*", std::string(200, 'n')};
    for (const auto &file : files) {
        appliance::WriteFile(dir + "/" + file, "payload of " + file);
    }
    Build({}, dir);
    // Lines that name files outside the patch, before the trailer.
    const std::string outside = "123 12 ../../../tmp/secret 0 0\n456 12 /tmp/secret 0 0\n789 12 "
                                "packages/../../../tmp/secret 0 0\n";
    std::string list = appliance::ReadFile(dir + "/checksum.corv");
    list.insert(list.rfind("#Corvcksum"), outside);
    appliance::WriteFile(dir + "/checksum.corv", list);
    LogPrograms();

    auto run = Run();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(LastProgress(run), "R:0");
    EXPECT_FALSE(appliance::Exists(kPwned));
    EXPECT_EQ(appliance::ReadFile(kSecret), "root:secret\n");
    // No program was handed a path outside the patch, the work volume and
    // the places the flow itself writes.
    for (const auto &call : Calls("", "")) {
        EXPECT_EQ(call.find("secret"), std::string::npos) << call;
    }
    // The recover patch keeps each file as it is, and none of the lines
    // that lead outside.
    const std::string recover = std::string(flowtest::kSystemPartition) + "/.corv/patch";
    for (const auto &file : files) {
        EXPECT_EQ(appliance::ReadFile(recover + "/" + file), "payload of " + file);
    }
    EXPECT_EQ(appliance::ReadFile(recover + "/checksum.corv").find("secret"), std::string::npos);
    EXPECT_EQ(Run("-a " + std::string(flowtest::kSystemPartition)).status, 0);
}

INSTANTIATE_TEST_SUITE_P(UpdateSafety, HostileNames, ::testing::ValuesIn(kHostileNames),
                         [](const ::testing::TestParamInfo<HostileName> &info) { return std::string(info.param.name); });

} // namespace
