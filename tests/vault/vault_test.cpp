/*
 * These tests exercise the vault API against a simulated appliance. They cover deriving the key
 * and nonce from the serial, MAC list and processor identity, sealing and loading one fixed-size
 * block, repairing permissions, and refusing malformed files, links and FIFOs. Each test starts
 * from the fixture's identity, changes one input through the appliance helpers, and checks return
 * codes, file bytes, metadata and syslog output. Derived values are compared as hex, with
 * "<failed>" marking any return other than 1. Expected file bytes come from Sealed rather than
 * from the vault code, so a round trip can't pass by being consistently wrong.
 */
#include "appliance.h"
#include "appliance_system.h"
#include "halib.h"
#include "vault.h"
#include "vault_fixture.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace vaulttest;
using Vault = VaultTest;

// The buffer holds at least one byte, so sizes of zero or less still pass a valid pointer; the
// part's own size check then decides, and only a return of exactly 1 is printed as hex.
std::string Digest(int (*part)(unsigned char *, int), int size)
{
    std::vector<unsigned char> digest(static_cast<size_t>(size > 0 ? size : 1));
    return part(digest.data(), size) == 1 ? Hex(digest.data(), static_cast<size_t>(size)) : "<failed>";
}

std::string CurrentKey()
{
    unsigned char key[VAULT_KEY_SIZE];
    return VaultKeyDerive(key) == 1 ? Hex(key, sizeof key) : "<failed>";
}

// Every operation that needs the identity, as the re-key hook would see it.
void ExpectNoKey()
{
    auto block = Block();
    EXPECT_EQ(CurrentKey(), "<failed>");
    EXPECT_EQ(VaultIsCurrentKey(), 0);
    EXPECT_EQ(VaultLoad(block.data(), VAULT_BLOCK_SIZE), 0);
    EXPECT_EQ(VaultLoadLegacy(block.data(), VAULT_BLOCK_SIZE), 0);
    EXPECT_EQ(VaultFlush(block.data(), VAULT_BLOCK_SIZE), 0);
}

// Collects entry names only; the tests compare them with a single name to prove that no temporary
// file is left beside the vault.
std::vector<std::string> FilesIn(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST_F(Vault, KeyAndNonceMatchAnIndependentBlake2b)
{
    // Each part must match the independently computed digest, so a change in the input order or
    // length of any part shows up here rather than only in the final key.
    EXPECT_EQ(Digest(VaultKeySerialPart, 16), kSerial16);
    EXPECT_EQ(Digest(HwMacDigest, 16), kMac16);
    EXPECT_EQ(Digest(HwCpuDigest, 16), kCpu16);
    EXPECT_EQ(CurrentKey(), kKey);
    EXPECT_EQ(Digest(VaultNonceDerive, VAULT_NONCE_SIZE), kNonce);

    // The identity parts take 16 to 64 bytes.
    for (auto part : {VaultKeySerialPart, VaultNonceDerive, HwMacDigest, HwCpuDigest}) {
        // Fifteen and 65 bytes lie just outside the accepted range and 64 lies just inside it;
        // each size is checked for all four parts.
        EXPECT_EQ(Digest(part, 15), "<failed>");
        EXPECT_EQ(Digest(part, 65), "<failed>");
        EXPECT_NE(Digest(part, 64), "<failed>");
    }
}

TEST_F(Vault, ProcessorLinesAndCapabilityWord)
{
    // A line naming two of the identification fields counts twice; other
    // lines, "cpu revision" in lower case among them, not at all.
    appliance::BindProcFile("/proc/cpuinfo", "CPU part CPU variant: 0xc09\n"
                                             "CPU part CPU variant: 0xc09\n"
                                             "Features: neon\n"
                                             "cpu revision: 1\n");
    EXPECT_EQ(Digest(HwCpuDigest, 64), "6eda93de1f24047bd80774611cf4dac938bfc45f4ee3feb1d933fca11bdfb0e2"
                                       "523fbfeccbd2b4aeb72d2c4263349a93dede60eda790ac926f81b1afe23712ea");
    // A capability word of 0 that the kernel does publish still counts.
    appliance::SetHardwareCapability(0);
    // This differs from the digest above only in the listing; the zero word is still hashed.
    EXPECT_EQ(Digest(HwCpuDigest, 16), "731de350d3bb4d24657700e696a57a20");
    // None published at all: no key.
    appliance::Remove("/sim/platform/hwcap");
    // With no capability file the digest fails, and ExpectNoKey shows that the failure reaches
    // every caller that needs the key.
    EXPECT_EQ(Digest(HwCpuDigest, 16), "<failed>");
    ExpectNoKey();
}

TEST_F(Vault, MacListHasAStrictFormat)
{
    struct Case {
        const char *name;
        const char *count;
        const char *list;
        bool derived;
    } cases[] = {
        {"two of two", "2\n", "001132aabbcc\n001132AABBCD\n", true},
        {"lines past the count are ignored", "2", "001132aabbcc\n001132AABBCD\nffffffffffff\nbad\n", true},
        {"fewer lines than the count", "3\n", "001132aabbcc\n001132AABBCD\n", false},
        {"eleven digits", "2\n", "001132aabbc\n001132AABBCD\n", false},
        {"thirteen digits", "2\n", "001132aabbcc0\n001132AABBCD\n", false},
        {"last line without its newline", "2\n", "001132aabbcc\n001132AABBCD", false},
        {"not hexadecimal", "2\n", "001132aabbcz\n001132AABBCD\n", false},
        {"a blank in place of a digit", "2\n", "001132 abbcc\n001132AABBCD\n", false},
        {"colons", "2\n", "00:11:32:aa:bb:cc\n001132AABBCD\n", false},
        {"a carriage return", "2\n", "001132aabbc\r\n001132AABBCD\n", false},
        {"count 0", "0\n", "001132aabbcc\n", false},
        {"count not a number", "two\n", "001132aabbcc\n", false},
        {"count past 65535", "65536\n", "001132aabbcc\n", false},
    };
    // Both kernel values are rewritten for each case. A derived case must reproduce kMac16
    // exactly, which shows that a count without a newline is accepted and that lines past the
    // count never reach the hash.
    for (const auto &c : cases) {
        appliance::SetKernelValue("corv_internal_netif_num", c.count);
        appliance::SetKernelValue("corv_mac_addresses", c.list);
        EXPECT_EQ(Digest(HwMacDigest, 16), c.derived ? kMac16 : "<failed>") << c.name;
        EXPECT_EQ(CurrentKey(), c.derived ? kKey : "<failed>") << c.name;
    }
    // Removing the count alone is enough to stop derivation, even though the MAC list is still
    // there.
    appliance::Remove("/proc/sys/kernel/corv_internal_netif_num");
    EXPECT_EQ(Digest(HwMacDigest, 16), "<failed>");
    ExpectNoKey();
}

TEST_F(Vault, SerialSource)
{
    // The board flag must be exactly "yes" for the cluster-aware serial; on a
    // dual-head board outside a cluster that serial does not exist.
    appliance::WriteFile("/etc.defaults/corvinfo.conf", "support_dual_head=\"yes\"\nsupport_qvx=\"Yes\"\n");
    appliance::WriteFile(HA_NOT_RUNNING_FLAG, "");
    EXPECT_EQ(CurrentKey(), kKey);
    appliance::WriteFile("/etc.defaults/corvinfo.conf", "support_dual_head=\"yes\"\nsupport_qvx=\"yes\"\n");
    // With the flag set and the cluster not running there is no serial, and the failure is logged.
    ExpectNoKey();
    EXPECT_TRUE(appliance::SyslogHas("fail to get key"));

    // A running cluster's serial.
    appliance::Remove(HA_NOT_RUNNING_FLAG);
    appliance::WriteFile(HA_RUNNING_FLAG, "");
    appliance::WriteFile(HA_CONF_FILE, "ha_sn=\"HASERIAL\"\n");
    // The serial now comes from ha_sn in the cluster configuration, so the serial digest differs
    // from kSerial16.
    EXPECT_EQ(Digest(VaultKeySerialPart, 16), "b0cd98858b4d8149e2b5f0287c31471e");

    // An empty serial is a serial too.
    appliance::WriteFile("/etc.defaults/corvinfo.conf", "");
    appliance::SetKernelValue("corv_serial", "");
    // The empty configuration clears the flag, so the empty kernel serial is used, and the nonce
    // is still derived from it.
    EXPECT_EQ(Digest(VaultNonceDerive, 24), "ab3b5331a7135ed50d0f182d026e60abdb3646fd51bcf8a3");
    appliance::Remove("/proc/sys/kernel/corv_serial");
    ExpectNoKey();
}

TEST_F(Vault, FlushLoadRoundTrip)
{
    const auto block = Block();
    // Before any flush, both the existence check and the key check report 0.
    EXPECT_EQ(VaultExists(), 0);
    EXPECT_EQ(VaultIsCurrentKey(), 0);
    ASSERT_EQ(VaultFlush(block.data(), VAULT_BLOCK_SIZE), 1);
    EXPECT_EQ(VaultExists(), 1);

    // Tag and ciphertext, nothing else, under the independently derived key.
    const std::string written = appliance::ReadFile(VAULT_FILE);
    // The file is exactly the secretbox output under kKey and the fixed nonce, with no header or
    // padding.
    EXPECT_EQ(written, Sealed(block, kKey));
    struct stat st {};
    ASSERT_EQ(stat(VAULT_FILE, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    EXPECT_EQ(st.st_uid, 0u);
    // The vault is the only entry, so the flush left no temporary file behind.
    EXPECT_EQ(FilesIn("/.system_info"), std::vector<std::string>{"Velt.9"});

    // The 0xEE fill makes an untouched buffer fail the comparison.
    std::vector<unsigned char> loaded(VAULT_BLOCK_SIZE, 0xEE);
    ASSERT_EQ(VaultLoad(loaded.data(), VAULT_BLOCK_SIZE), 1);
    EXPECT_EQ(loaded, block);
    EXPECT_EQ(VaultIsCurrentKey(), 1);

    // Fixed key and nonce per appliance: the same block gives the same bytes.
    ASSERT_EQ(VaultFlush(block.data(), VAULT_BLOCK_SIZE), 1);
    EXPECT_EQ(appliance::ReadFile(VAULT_FILE), written);

    // Only whole blocks.
    EXPECT_EQ(VaultFlush(block.data(), VAULT_BLOCK_SIZE + 1), 0);
    EXPECT_EQ(VaultLoad(loaded.data(), VAULT_BLOCK_SIZE - 1), 0);
    EXPECT_EQ(VaultLoadLegacy(loaded.data(), VAULT_FILE_SIZE), 0);
    EXPECT_EQ(appliance::ReadFile(VAULT_FILE), written);
}

TEST_F(Vault, CurrentAgainstLegacyKey)
{
    const auto block = Block(3);
    appliance::WriteFile(VAULT_FILE, Sealed(block, kLegacyKey), 0400);
    std::vector<unsigned char> loaded(VAULT_BLOCK_SIZE);
    // VaultIsCurrentKey returns 0 for a legacy file without logging, while VaultLoad logs the
    // failed decryption at LOG_ERR.
    EXPECT_EQ(VaultIsCurrentKey(), 0);
    EXPECT_FALSE(appliance::SyslogHas("fail to decrypt vault")) << "the question answers quietly";
    EXPECT_EQ(VaultLoad(loaded.data(), VAULT_BLOCK_SIZE), 0);
    EXPECT_EQ(appliance::SyslogSeverityOf("fail to decrypt vault"), LOG_ERR);
    ASSERT_EQ(VaultLoadLegacy(loaded.data(), VAULT_BLOCK_SIZE), 1);
    EXPECT_EQ(loaded, block);

    appliance::WriteFile(VAULT_FILE, Sealed(block, kKey), 0400);
    EXPECT_EQ(VaultIsCurrentKey(), 1);
    // The 0xAA fill shows that a failed legacy load overwrites the output with zeros and does not
    // leave it untouched.
    std::fill(loaded.begin(), loaded.end(), 0xAA);
    EXPECT_EQ(VaultLoadLegacy(loaded.data(), VAULT_BLOCK_SIZE), 0);
    EXPECT_EQ(loaded, std::vector<unsigned char>(VAULT_BLOCK_SIZE, 0)) << "no vault data after a failed load";

}

TEST_F(Vault, RefusedFiles)
{
    const std::string good = Sealed(Block(), kKey);
    std::string flipped = good;
    // Flipping one bit at offset 100 breaks the authentication tag check, so the file has the
    // right size but fails to decrypt.
    flipped[100] = static_cast<char>(flipped[100] ^ 0x01);
    struct Case {
        const char *name;
        std::string content; // empty: a directory at the vault path
        const char *message;
        int severity;
    } cases[] = {
        {"511 bytes", good.substr(0, 511), "invalid Vault: st_size", LOG_CRIT},
        {"513 bytes", good + "x", "invalid Vault: st_size", LOG_CRIT},
        {"a directory", "", "invalid Vault: !S_ISREG", LOG_CRIT},
        {"one flipped byte", flipped, "fail to decrypt vault", LOG_ERR},
    };
    for (const auto &c : cases) {
        // The reset clears the files and syslog of the previous case; after it the identity must
        // be laid again.
        appliance::Reset();
        LayIdentity();
        if (c.content.empty()) {
            appliance::MakeDir(VAULT_FILE);
        } else {
            appliance::WriteFile(VAULT_FILE, c.content, 0400);
        }
        std::vector<unsigned char> loaded(VAULT_BLOCK_SIZE);
        EXPECT_EQ(VaultIsCurrentKey(), 0) << c.name;
        EXPECT_TRUE(appliance::SyslogMessages().empty()) << c.name << ": the question answers quietly";
        EXPECT_EQ(VaultLoad(loaded.data(), VAULT_BLOCK_SIZE), 0) << c.name;
        EXPECT_EQ(appliance::SyslogSeverityOf(c.message), c.severity) << c.name;
        // Each refusal leaves the output buffer zeroed.
        EXPECT_EQ(loaded, std::vector<unsigned char>(VAULT_BLOCK_SIZE, 0)) << c.name;
    }
    // With no file at all, the only log line is the open failure with the error text.
    appliance::Reset();
    LayIdentity();
    std::vector<unsigned char> loaded(VAULT_BLOCK_SIZE);
    EXPECT_EQ(VaultLoad(loaded.data(), VAULT_BLOCK_SIZE), 0);
    EXPECT_EQ(appliance::SyslogMessages(),
              std::vector<std::string>{"unable to load the Vault (open), No such file or directory"});
}

TEST_F(Vault, FlushReplacesTheFileWhole)
{
    // No directory to write in: the old state stays and the failure says so.
    appliance::Remove("/.system_info");
    const auto block = Block();
    // Open fails because the directory is missing, logged at LOG_CRIT, and nothing is created.
    EXPECT_EQ(VaultFlush(block.data(), VAULT_BLOCK_SIZE), 0);
    EXPECT_EQ(appliance::SyslogSeverityOf("unable to flush the Vault (open), No such file or directory"), LOG_CRIT);

    // A file that cannot be replaced (a mount point here) stays as it was,
    // and no new file is left beside it.
    appliance::MakeDir("/.system_info");
    const std::string old = Sealed(Block(1), kLegacyKey);
    appliance::WriteFile(VAULT_FILE, old, 0400);
    // Binding the file onto itself makes the path a mount point, so the rename that would replace
    // it fails. The old bytes must then survive, and the temporary file must be gone.
    ASSERT_EQ(mount(VAULT_FILE, VAULT_FILE, nullptr, MS_BIND, nullptr), 0);
    EXPECT_EQ(VaultFlush(block.data(), VAULT_BLOCK_SIZE), 0);
    EXPECT_TRUE(appliance::SyslogHas("unable to flush the Vault (rename)"));
    EXPECT_EQ(appliance::ReadFile(VAULT_FILE), old);
    EXPECT_EQ(FilesIn("/.system_info"), std::vector<std::string>{"Velt.9"});
}

TEST_F(Vault, FixPermission)
{
    // Nothing to fix is no failure.
    EXPECT_EQ(VaultFixPermission(), 1);
    EXPECT_TRUE(appliance::SyslogMessages().empty());

    appliance::WriteFile(VAULT_FILE, Sealed(Block(), kKey), 0644);
    // Group-readable and owned by 1000, the file must come back as 0400 owned by root:root.
    ASSERT_EQ(chown(VAULT_FILE, 1000, 1000), 0);
    EXPECT_EQ(VaultFixPermission(), 1);
    struct stat st {};
    ASSERT_EQ(stat(VAULT_FILE, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_TRUE(appliance::SyslogMessages().empty());

    // A read-only file system refuses both: each is logged, the answer stays.
    ASSERT_EQ(mount("/.system_info", "/.system_info", nullptr, MS_BIND, nullptr), 0);
    // Bind-mounting the directory onto itself and remounting that bind read-only makes only this
    // directory read-only. Chown and chmod then fail in that order, yet the return is still 1.
    ASSERT_EQ(mount(nullptr, "/.system_info", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(VaultFixPermission(), 1);
    EXPECT_EQ(appliance::SyslogMessages(),
              (std::vector<std::string>{"unable to chown the Vault", "unable to chmod the Vault"}));
}

// Another account's link or FIFO at the vault's path: nothing is read,
// chowned or chmodded through the link, nothing waits on the FIFO, and a
// flush puts a file of root's in the link's place.
TEST_F(Vault, NoLinkOrFifoAtThePath)
{
    const std::string target = "/home/other/vault";
    const std::string targetContent = Sealed(Block(3), kKey);
    struct Case {
        const char *name;
        bool link; // else a FIFO
        const char *loadMessage;
    } cases[] = {
        {"a link to a vault of the current key", true,
         "unable to load the Vault (open), Too many levels of symbolic links"},
        {"a FIFO", false, "invalid Vault: !S_ISREG"},
    };
    for (const auto &c : cases) {
        appliance::Reset();
        LayIdentity();
        if (c.link) {
            appliance::WriteFile(target, targetContent, 0644);
            // The link and its target are owned by 65534; lchown changes the link itself, not its
            // target.
            ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
            ASSERT_EQ(symlink(target.c_str(), VAULT_FILE), 0);
            ASSERT_EQ(lchown(VAULT_FILE, 65534, 65534), 0);
        } else {
            ASSERT_EQ(mkfifo(VAULT_FILE, 0666), 0);
            ASSERT_EQ(chmod(VAULT_FILE, 0666), 0);
            ASSERT_EQ(chown(VAULT_FILE, 65534, 65534), 0);
        }
        std::vector<unsigned char> loaded(VAULT_BLOCK_SIZE);
        EXPECT_EQ(VaultIsCurrentKey(), 0) << c.name;
        EXPECT_EQ(VaultLoad(loaded.data(), VAULT_BLOCK_SIZE), 0) << c.name;
        EXPECT_EQ(VaultLoadLegacy(loaded.data(), VAULT_BLOCK_SIZE), 0) << c.name;
        // Both loads log the same line. A link is refused at open with the ELOOP text, and a FIFO
        // is refused by the type check without blocking.
        ASSERT_EQ(appliance::SyslogMessages(), (std::vector<std::string>{c.loadMessage, c.loadMessage})) << c.name;
        EXPECT_EQ(loaded, std::vector<unsigned char>(VAULT_BLOCK_SIZE, 0)) << c.name;

        EXPECT_EQ(VaultFixPermission(), 1) << c.name;
        const auto messages = appliance::SyslogMessages();
        // Skipping the two load messages leaves those of VaultFixPermission alone.
        EXPECT_EQ(std::vector<std::string>(messages.begin() + 2, messages.end()),
                  (std::vector<std::string>{"unable to chown the Vault", "unable to chmod the Vault"}))
            << c.name;
        struct stat st{};
        // For a link, stat follows it, so the target's owner and mode are what is checked.
        ASSERT_EQ(stat(c.link ? target.c_str() : VAULT_FILE, &st), 0) << c.name;
        EXPECT_EQ(st.st_uid, 65534u) << c.name << ": the owner stays";
        EXPECT_EQ(st.st_mode & 07777, c.link ? 0644u : 0666u) << c.name << ": the mode stays";

        const auto block = Block(9);
        // The flush succeeds; lstat then checks the path itself, which must now be a regular 0400
        // root file with the new block.
        EXPECT_EQ(VaultFlush(block.data(), VAULT_BLOCK_SIZE), 1) << c.name;
        ASSERT_EQ(lstat(VAULT_FILE, &st), 0) << c.name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
        EXPECT_EQ(st.st_uid, 0u) << c.name;
        EXPECT_EQ(st.st_mode & 07777, 0400u) << c.name;
        EXPECT_EQ(appliance::ReadFile(VAULT_FILE), Sealed(block, kKey)) << c.name;
        if (c.link) {
            // Replacing the link must not have written through it.
            EXPECT_EQ(appliance::ReadFile(target), targetContent) << c.name << ": the link's target stays";
        }
    }
}

} // namespace
