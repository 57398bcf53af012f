/*
 * Tests the credential-switching routines by running each sequence of calls in a lambda passed to
 * appliance::OutputOfChild and comparing the text that lambda returns. After and Ids turn a
 * routine's result and the process's real, effective and saved user and group ids into one line.
 * IdsOf builds the expected line from accounts read with Lookup. The cases cover switching only
 * the effective ids, full switches that cannot be undone, switches chosen by an executable's owner
 * and group, logged failures, and SetEffectiveCredentials.
 */
#include "appliance.h"
#include "child_output.h"
#include "corelib.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

// Declared ahead so After can call it above its definition.
std::string Ids();

// "<result> <ids>", the ids read after the call.
std::string After(int result)
{
    return std::to_string(result) + " " + Ids();
}

std::string Ids()
{
    // The line reads "uid real/effective/saved gid real/effective/saved". For example, a root
    // process whose effective ids alone moved to 1 gives "uid 0/1/0 gid 0/1/0".
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    getresuid(&ru, &eu, &su);
    getresgid(&rg, &eg, &sg);
    return "uid " + std::to_string(ru) + "/" + std::to_string(eu) + "/" + std::to_string(su) + " gid " +
           std::to_string(rg) + "/" + std::to_string(eg) + "/" + std::to_string(sg);
}

struct Account {
    uid_t uid;
    gid_t gid;
};

Account Lookup(const char *name)
{
    const passwd *pw = getpwnam(name);
    // A missing account fails the test but still yields {0, 0}, so the later comparisons run.
    EXPECT_NE(pw, nullptr) << name;
    return pw != nullptr ? Account{pw->pw_uid, pw->pw_gid} : Account{0, 0};
}

std::string IdsOf(Account real, Account effective)
{
    // The saved ids are written as the real ones, so every expectation here assumes a switch
    // leaves saved equal to real.
    return "uid " + std::to_string(real.uid) + "/" + std::to_string(effective.uid) + "/" + std::to_string(real.uid) +
           " gid " + std::to_string(real.gid) + "/" + std::to_string(effective.gid) + "/" +
           std::to_string(real.gid);
}

using Credentials = appliance::ApplianceTest;

TEST_F(Credentials, EffectiveOnlySwitchCanReturnToRoot)
{
    const Account nobody = Lookup("nobody");
    const std::string steps = appliance::OutputOfChild([] {
        // With true only the effective ids move to nobody, while real and saved stay 0. That is
        // why the second call can return to root.
        std::string log = After(ResetCredentialsByName("nobody", true)) + "; ";
        log += After(ResetCredentialsByName(std::string("root"), true));
        return log;
    });
    EXPECT_EQ(steps, "1 " + IdsOf({0, 0}, nobody) + "; 1 " + IdsOf({0, 0}, {0, 0}));
}

TEST_F(Credentials, FullSwitchCannotBeUndone)
{
    const Account nobody = Lookup("nobody");
    const std::string steps = appliance::OutputOfChild([] {
        // With false the real, effective and saved ids all move to nobody, so root is out of reach
        // for every later call.
        std::string log = After(ResetCredentialsByName("nobody", false)) + "; ";
        const passwd *root = getpwnam("root");
        // Each of the three entry points then tries to return to root and returns 0. The ids stay
        // nobody's, and each routine logs its own refusal line, checked after the child's output.
        log += std::to_string(ResetCredentials(root, true)) + " ";
        log += std::to_string(ResetCredentialsByName("root", true)) + " ";
        log += After(ResetCredentialsByExecutable("/bin/sh", true));
        return log;
    });
    EXPECT_EQ(steps, "1 " + IdsOf(nobody, nobody) + "; 0 0 0 " + IdsOf(nobody, nobody));
    for (const char *routine : {"ResetCredentials!", "ResetCredentialsByName!", "ResetCredentialsByExecutable!"}) {
        EXPECT_TRUE(appliance::SyslogHas(std::string("ERROR: You shall not pass by ") + routine)) << routine;
    }
}

TEST_F(Credentials, ExecutableOwnerDecidesTheAccountItsGroupTheKind)
{
    const Account daemon = Lookup("daemon");
    const Account nobody = Lookup("nobody");
    appliance::WriteFile("/opt/corv/bin/daemon-tool", "#!/bin/sh\n", 0755);
    // daemon-tool is owned by daemon but has group 1, while nobody-tool keeps nobody's own group.
    // The cases below expect the first to give an effective-only switch and the second a full one.
    ASSERT_EQ(chown("/opt/corv/bin/daemon-tool", daemon.uid, 1), 0);
    appliance::WriteFile("/opt/corv/bin/nobody-tool", "#!/bin/sh\n", 0755);
    ASSERT_EQ(chown("/opt/corv/bin/nobody-tool", nobody.uid, nobody.gid), 0);
    ASSERT_EQ(symlink("/opt/corv/bin/nobody-tool", "/opt/corv/bin/nobody-link"), 0);

    // Each case gives a path, whether a symbolic link is followed when reading the owner, and the
    // ids expected after the call. The effective gid comes from the account's passwd entry, not
    // from the file's group, so daemon-tool gives daemon.gid, not 1.
    struct Case {
        const char *path;
        bool followLinks;
        std::string ids;
    } cases[] = {
        {"/opt/corv/bin/daemon-tool", true, IdsOf({0, 0}, daemon)},
        {"/opt/corv/bin/nobody-tool", false, IdsOf(nobody, nobody)},
        {"/opt/corv/bin/nobody-link", true, IdsOf(nobody, nobody)},
        // The link itself belongs to root.
        {"/opt/corv/bin/nobody-link", false, IdsOf({0, 0}, {0, 0})},
    };
    for (const auto &c : cases) {
        // Copied into locals that the lambda captures by reference.
        std::string path = c.path;
        bool follow = c.followLinks;
        EXPECT_EQ(appliance::OutputOfChild([&] { return After(ApplyCredentialsByExecutable(path, follow)); }),
                  "1 " + c.ids)
            << c.path << " follow=" << c.followLinks;
    }
}

TEST_F(Credentials, FailuresAreLoggedAndLeaveTheIdsAlone)
{
    // The stat case gives only the start of the message, up to the bracket before the system error
    // text.
    struct Case {
        std::function<int()> call;
        const char *message;
    } cases[] = {
        {[] { return ApplyCredentialsByName("no-such-account", true); },
         "ERROR: getpwnam(no-such-account) [Name not found]"},
        {[] { return ApplyCredentialsByExecutable(static_cast<const char *>(nullptr), true); },
         "ERROR: path shall NOT be NULL"},
        {[] { return ResetCredentialsByExecutable("/no/such/tool", true); }, "ERROR: stat(/no/such/tool) ["},
    };
    for (const auto &c : cases) {
        // Each failing call returns 0 and leaves every id at root's 0.
        EXPECT_EQ(appliance::OutputOfChild([&] { return After(c.call()); }), "0 " + IdsOf({0, 0}, {0, 0}))
            << c.message;
        EXPECT_TRUE(appliance::SyslogHas(c.message)) << c.message;
    }
}

TEST_F(Credentials, SetEffectiveCredentialsChangesOnlyEffectiveIds)
{
    const Account nobody = Lookup("nobody");
    std::string steps = appliance::OutputOfChild([nobody] {
        std::string log = After(SetEffectiveCredentials(nobody.uid, nobody.gid)) + "; ";
        // Without root's effective id no other account can be taken.
        log += std::to_string(SetEffectiveCredentials(1, 1)) + "; ";
        // Returning to root works because the real and saved ids are still 0.
        log += After(SetEffectiveCredentials(0, 0));
        return log;
    });
    EXPECT_EQ(steps, "1 " + IdsOf({0, 0}, nobody) + "; 0; 1 " + IdsOf({0, 0}, {0, 0}));
}

} // namespace
