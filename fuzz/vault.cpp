// The secret vault's file. Most inputs lay a vault file (none, one sealed
// with the current or the legacy key, one of those bit-flipped, cut,
// grown or partly overwritten, any bytes, a directory, a FIFO, a link to
// another account's sealed vault) on the appliance
// whose key and nonce the tests worked out independently, then load it and
// write a block or one entry of it back. A load answers as libsodium
// opening the file with that key says: the exact block, or a refusal that
// leaves the caller's buffer empty and names its reason. A flush writes
// exactly the sealed block, read back byte for byte with every other byte
// of the block as before, mode 0400 and owner root, no temporary file
// left; a refused one leaves the file as it was. Nothing is read, chowned or
// chmodded through a link, and a FIFO blocks nothing. The other inputs lay the
// MAC addresses and the processor lines from their bytes and compare the
// identity digests and the key with a model of those formats. Every
// message the vault sends to syslog is one of its own fixed texts, so no
// secret can be in it.
#include "appliance.h"
#include "appliance_system.h"
#include "fuzz_support.h"
#include "vault.h"
#include "vault_fixture.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using corvfuzz::Printable;
using Bytes = std::vector<unsigned char>;

const std::string kVaultDir = "/.system_info";
const std::string kVault = VAULT_FILE;
// Where a link at the vault's path leads: another account's file holding a
// vault sealed with the appliance's own key, so that following the link
// would load it.
const std::string kLinkTarget = "/tmp/vault-link-target";
constexpr uid_t kOtherAccount = 65534;

// ---- What the vault sends to syslog ----

// A socket of this process at "/dev/log": the vault's messages arrive here
// as the call that sends them returns.
class SyslogTap {
public:
    SyslogTap()
    {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "/dev/log");
        unlink(addr.sun_path);
        FUZZ_CHECK(fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0,
                   "cannot listen on /dev/log: " << std::strerror(errno));
    }
    // The messages since the last call, without their header.
    std::vector<std::string> Take()
    {
        std::vector<std::string> messages;
        char buf[4096];
        for (;;) {
            const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0) {
                break;
            }
            // "<pri>Mmm dd hh:mm:ss ident: message"
            const std::string record(buf, static_cast<size_t>(n));
            const size_t start = record.find('>') + 1;
            const size_t colon = record.find(": ", std::min(record.size(), start + 16));
            messages.push_back(colon == std::string::npos ? record : record.substr(colon + 2));
        }
        return messages;
    }

private:
    int fd_ = -1;
};

SyslogTap &Tap()
{
    static SyslogTap tap;
    return tap;
}

// The vault's own texts; those ending in ", " carry the system's text for
// an errno after them.
bool IsVaultMessage(const std::string &message)
{
    static const char *const kFixed[] = {
        "invalid Vault: !S_ISREG", "invalid Vault: st_size", "unable to flush the Vault (encrypt)",
        "fail to get key",         "fail to get legacy key", "fail to get nonce",
        "unable to read the Vault", "fail to decrypt vault", "unable to chown the Vault",
        "unable to chmod the Vault",
    };
    static const char *const kWithError[] = {
        "unable to load the Vault (open), ",   "unable to load the Vault (close), ",
        "unable to flush the Vault (open), ",  "unable to flush the Vault (write), ",
        "unable to flush the Vault (fsync), ", "unable to flush the Vault (close), ",
        "unable to flush the Vault (rename), ",
    };
    for (const char *fixed : kFixed) {
        if (message == fixed) {
            return true;
        }
    }
    for (const char *prefix : kWithError) {
        const std::string_view text(prefix);
        if (message.rfind(text, 0) == 0) {
            const std::string error = message.substr(text.size());
            for (int e = 0; e < 200; ++e) {
                if (error == std::strerror(e)) {
                    return true;
                }
            }
        }
    }
    return false;
}

std::vector<std::string> Messages()
{
    const auto messages = Tap().Take();
    for (const auto &message : messages) {
        FUZZ_CHECK(IsVaultMessage(message), "the vault logged " << Printable(message));
    }
    return messages;
}

// ---- The model ----

const Bytes &Key()
{
    static const Bytes key = vaulttest::FromHex(vaulttest::kKey);
    return key;
}
const Bytes &LegacyKey()
{
    static const Bytes key = vaulttest::FromHex(vaulttest::kLegacyKey);
    return key;
}
const Bytes &Nonce()
{
    static const Bytes nonce = vaulttest::FromHex(vaulttest::kNonce);
    return nonce;
}

std::string Seal(const Bytes &block, const Bytes &key)
{
    std::string box(VAULT_FILE_SIZE, '\0');
    crypto_secretbox_easy(reinterpret_cast<unsigned char *>(box.data()), block.data(), block.size(), Nonce().data(),
                          key.data());
    return box;
}

// What a load gives: the block, or the message that says why not.
struct LoadResult {
    std::optional<Bytes> block;
    std::string reason;
};

enum class FileKind { Missing, Directory, Regular, Link, Fifo };

struct VaultState {
    FileKind kind = FileKind::Missing;
    std::string content;
};

LoadResult LoadModel(const VaultState &state, const Bytes &key)
{
    switch (state.kind) {
    case FileKind::Missing:
        return {std::nullopt, "unable to load the Vault (open), No such file or directory"};
    case FileKind::Directory:
    case FileKind::Fifo:
        return {std::nullopt, "invalid Vault: !S_ISREG"};
    case FileKind::Link:
        return {std::nullopt, std::string("unable to load the Vault (open), ") + std::strerror(ELOOP)};
    case FileKind::Regular:
        break;
    }
    if (state.content.size() != VAULT_FILE_SIZE) {
        return {std::nullopt, "invalid Vault: st_size"};
    }
    Bytes block(VAULT_BLOCK_SIZE);
    if (crypto_secretbox_open_easy(block.data(), reinterpret_cast<const unsigned char *>(state.content.data()),
                                   VAULT_FILE_SIZE, Nonce().data(), key.data()) != 0) {
        return {std::nullopt, "fail to decrypt vault"};
    }
    return {block, ""};
}

// ---- The file ----

VaultState Current()
{
    struct stat st{};
    if (lstat(kVault.c_str(), &st) != 0) {
        return {};
    }
    if (S_ISDIR(st.st_mode)) {
        return {FileKind::Directory, ""};
    }
    if (S_ISLNK(st.st_mode)) {
        return {FileKind::Link, ""};
    }
    if (S_ISFIFO(st.st_mode)) {
        return {FileKind::Fifo, ""};
    }
    auto content = corvfuzz::ReadFile(kVault);
    FUZZ_CHECK(content.has_value(), "the vault cannot be read");
    return {FileKind::Regular, *content};
}

void CheckNoTemporaries()
{
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(kVaultDir.c_str()), closedir);
    FUZZ_CHECK(dir != nullptr, kVaultDir << " is gone");
    while (const dirent *entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        FUZZ_CHECK(name == "." || name == ".." || name == "Velt.9", "the vault left " << name << " behind");
    }
}

Bytes TakeBlock(FuzzedDataProvider &in)
{
    Bytes block = in.ConsumeBytes<unsigned char>(VAULT_BLOCK_SIZE);
    // Short inputs pad with a pattern that still differs from byte to byte.
    for (size_t i = block.size(); i < VAULT_BLOCK_SIZE; ++i) {
        block.push_back(static_cast<unsigned char>(i * 7 + 1));
    }
    return block;
}

// Lays the vault file the input asks for.
VaultState LayVault(FuzzedDataProvider &in)
{
    corvfuzz::RemoveAll(kVault);
    corvfuzz::RemoveAll(kLinkTarget);
    const int kind = in.ConsumeIntegralInRange(0, 10);
    const mode_t mode = in.PickValueInArray<mode_t>({0400, 0600, 0644});
    if (kind == 0) {
        return {};
    }
    if (kind == 1) {
        corvfuzz::MakeDirs(kVault);
        return {FileKind::Directory, ""};
    }
    if (kind == 9) {
        corvfuzz::WriteFile(kLinkTarget, Seal(TakeBlock(in), Key()), 0644);
        FUZZ_CHECK(chown(kLinkTarget.c_str(), kOtherAccount, kOtherAccount) == 0 &&
                       symlink(kLinkTarget.c_str(), kVault.c_str()) == 0,
                   "cannot lay the link: " << std::strerror(errno));
        return {FileKind::Link, ""};
    }
    if (kind == 10) {
        FUZZ_CHECK(mkfifo(kVault.c_str(), mode) == 0, "cannot lay the FIFO: " << std::strerror(errno));
        return {FileKind::Fifo, ""};
    }
    std::string content;
    if (kind == 2) {
        content = in.ConsumeRandomLengthString(600);
    } else {
        content = Seal(TakeBlock(in), kind == 3 ? LegacyKey() : Key());
        switch (kind) {
        case 4: { // one bit flipped
            const size_t bit = in.ConsumeIntegralInRange<size_t>(0, VAULT_FILE_SIZE * 8 - 1);
            content[bit / 8] = static_cast<char>(content[bit / 8] ^ (1 << (bit % 8)));
            break;
        }
        case 5: // cut
            content.resize(in.ConsumeIntegralInRange<size_t>(0, VAULT_FILE_SIZE - 1));
            break;
        case 6: // grown
            content += in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(1, 64));
            content.resize(std::max<size_t>(content.size(), VAULT_FILE_SIZE + 1), '\n');
            break;
        case 7: { // a run of bytes overwritten
            const size_t at = in.ConsumeIntegralInRange<size_t>(0, VAULT_FILE_SIZE - 1);
            const std::string run = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(1, 32));
            content.replace(at, std::min(run.size(), VAULT_FILE_SIZE - at), run.substr(0, VAULT_FILE_SIZE - at));
            break;
        }
        default: // sealed as the appliance would
            break;
        }
    }
    corvfuzz::WriteFile(kVault, content, mode);
    return {FileKind::Regular, content};
}

std::string Show(const std::vector<std::string> &messages)
{
    std::string text;
    for (const auto &message : messages) {
        text += Printable(message) + " ";
    }
    return text;
}

// A load (current or legacy key) against the model: the block, or an empty
// buffer and one message saying why.
void CheckLoad(const VaultState &state, bool legacy)
{
    const LoadResult expected = LoadModel(state, legacy ? LegacyKey() : Key());
    Bytes buffer(VAULT_BLOCK_SIZE + 16, 0xA5);
    const int result = legacy ? VaultLoadLegacy(buffer.data(), VAULT_BLOCK_SIZE) : VaultLoad(buffer.data(), VAULT_BLOCK_SIZE);
    const auto messages = Messages();
    const char *which = legacy ? "legacy load" : "load";
    FUZZ_CHECK(std::all_of(buffer.begin() + VAULT_BLOCK_SIZE, buffer.end(), [](unsigned char c) { return c == 0xA5; }),
               which << " wrote past the block");
    buffer.resize(VAULT_BLOCK_SIZE);
    if (expected.block) {
        FUZZ_CHECK(result == 1 && buffer == *expected.block && messages.empty(),
                   which << " of a good vault answered " << result << " with " << Show(messages));
        return;
    }
    FUZZ_CHECK(result == 0, which << " of a bad vault (" << expected.reason << ") answered " << result << " for "
                                  << Printable(state.content));
    FUZZ_CHECK(std::all_of(buffer.begin(), buffer.end(), [](unsigned char c) { return c == 0; }),
               which << " refused the vault but left data in the buffer");
    FUZZ_CHECK(messages == std::vector<std::string>{expected.reason},
               which << " refused with " << Show(messages) << ", expected " << Printable(expected.reason));
}

void CheckReads(const VaultState &state)
{
    CheckLoad(state, false);
    CheckLoad(state, true);
    const bool current = LoadModel(state, Key()).block.has_value();
    FUZZ_CHECK(VaultIsCurrentKey() == (current ? 1 : 0), "the current-key question disagrees with the load");
    // The existence question follows a link (its target is there).
    FUZZ_CHECK(VaultExists() == (state.kind != FileKind::Missing ? 1 : 0), "the vault's existence");
    // Only a block's exact size is taken; the buffer stays as it was.
    for (int size : {VAULT_BLOCK_SIZE - 1, VAULT_BLOCK_SIZE + 1, 0, -1}) {
        Bytes buffer(VAULT_BLOCK_SIZE + 1, 0xA5);
        FUZZ_CHECK(VaultLoad(buffer.data(), size) == 0 && VaultLoadLegacy(buffer.data(), size) == 0,
                   "a load into " << size << " bytes");
        FUZZ_CHECK(std::all_of(buffer.begin(), buffer.end(), [](unsigned char c) { return c == 0xA5; }),
                   "a refused load of " << size << " bytes wrote the buffer");
    }
    Messages();
}

// After a flush the file is the block sealed with the appliance's key,
// root's and for root only, alone in its directory, and loads back.
void CheckFlushed(const Bytes &block)
{
    const VaultState state = Current();
    FUZZ_CHECK(state.kind == FileKind::Regular && state.content == Seal(block, Key()),
               "the flushed vault is not the sealed block: " << Printable(state.content));
    struct stat st{};
    FUZZ_CHECK(stat(kVault.c_str(), &st) == 0 && (st.st_mode & 07777) == 0400 && st.st_uid == 0 && st.st_gid == 0,
               "the flushed vault has mode " << std::oct << (st.st_mode & 07777) << std::dec << " and owner "
                                             << st.st_uid << ":" << st.st_gid);
    CheckNoTemporaries();
    Bytes loaded(VAULT_BLOCK_SIZE);
    FUZZ_CHECK(VaultLoad(loaded.data(), VAULT_BLOCK_SIZE) == 1 && loaded == block, "the flushed block does not load back");
    FUZZ_CHECK(VaultIsCurrentKey() == 1, "the flushed vault is not of the current key");
}

// The file a link at the vault's path led to is as it was laid: another
// account's, mode 0644, still the sealed vault.
void CheckLinkTargetUntouched()
{
    struct stat st{};
    const auto content = corvfuzz::ReadFile(kLinkTarget);
    FUZZ_CHECK(lstat(kLinkTarget.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == kOtherAccount &&
                   (st.st_mode & 07777) == 0644 && content && content->size() == VAULT_FILE_SIZE,
               "the link's target was changed: mode " << std::oct << (st.st_mode & 07777) << std::dec << ", owner "
                                                      << st.st_uid);
}

void Flush(const Bytes &block, const VaultState &before)
{
    const int result = VaultFlush(block.data(), VAULT_BLOCK_SIZE);
    const auto messages = Messages();
    if (before.kind == FileKind::Directory) {
        // A directory in its place is not replaced.
        FUZZ_CHECK(result == 0 && Current().kind == FileKind::Directory, "a flush over a directory answered " << result);
        CheckNoTemporaries();
        return;
    }
    FUZZ_CHECK(result == 1 && messages.empty(), "the flush failed with " << Show(messages));
    CheckFlushed(block);
    if (before.kind == FileKind::Link) {
        CheckLinkTargetUntouched();
    }
}

void CheckWrites(FuzzedDataProvider &in, const VaultState &state)
{
    const auto loaded = LoadModel(state, Key()).block;
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: // one entry of the block changed, the rest kept
        if (loaded) {
            Bytes block = *loaded;
            const size_t at = in.ConsumeIntegralInRange<size_t>(0, VAULT_BLOCK_SIZE - 1);
            const Bytes entry = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<size_t>(1, 64));
            std::copy_n(entry.begin(), std::min(entry.size(), VAULT_BLOCK_SIZE - at), block.begin() + static_cast<long>(at));
            Flush(block, state);
            return;
        }
        [[fallthrough]];
    case 1: // a whole block
        Flush(TakeBlock(in), state);
        return;
    case 2: { // the same block twice: the same file
        const Bytes block = TakeBlock(in);
        Flush(block, state);
        if (state.kind != FileKind::Directory) {
            const std::string first = Current().content;
            Flush(block, Current());
            FUZZ_CHECK(Current().content == first, "flushing the same block twice gave two files");
        }
        return;
    }
    case 3: { // a block of another size is refused and changes nothing
        const int size = in.PickValueInArray({VAULT_BLOCK_SIZE - 1, VAULT_BLOCK_SIZE + 1, 0, -1, VAULT_FILE_SIZE});
        const Bytes block(VAULT_FILE_SIZE + 1, 0x42);
        struct stat before{}, after{};
        const bool existed = lstat(kVault.c_str(), &before) == 0;
        FUZZ_CHECK(VaultFlush(block.data(), size) == 0, "a flush of " << size << " bytes was taken");
        const bool exists = lstat(kVault.c_str(), &after) == 0;
        FUZZ_CHECK(existed == exists && Current().content == state.content &&
                       (!exists || before.st_mode == after.st_mode),
                   "a refused flush changed the vault");
        return;
    }
    default: { // the owner and mode put right
        FUZZ_CHECK(VaultFixPermission() == 1, "fixing the permissions failed");
        struct stat st{};
        if (state.kind == FileKind::Regular) {
            FUZZ_CHECK(stat(kVault.c_str(), &st) == 0 && (st.st_mode & 07777) == 0400 && st.st_uid == 0,
                       "the vault's permissions were not fixed");
            FUZZ_CHECK(Current().content == state.content, "fixing the permissions changed the vault");
        }
        if (state.kind == FileKind::Link || state.kind == FileKind::Fifo) {
            FUZZ_CHECK(Current().kind == state.kind, "fixing the permissions replaced the vault's path");
        }
        if (state.kind == FileKind::Link) {
            CheckLinkTargetUntouched();
        }
        Messages();
        return;
    }
    }
}

// ---- The identity's own formats ----

// The MAC list: "count" lines of exactly twelve hexadecimal digits and a
// line feed, packed six bytes each; lines past the count are not read.
// The count is one unsigned number as scanf's "%u" reads it, 1 to 65535.
std::optional<Bytes> MacsModel(const std::string &countText, const std::string &list)
{
    unsigned count = 0;
    if (std::sscanf(countText.c_str(), "%u", &count) != 1) {
        count = 0;
    }
    if (count < 1 || count > 65535) {
        return std::nullopt;
    }
    Bytes macs;
    size_t start = 0;
    for (unsigned i = 0; i < count; ++i) {
        const size_t end = list.find('\n', start);
        if (start >= list.size() || end == std::string::npos || end - start != 12) {
            return std::nullopt;
        }
        for (size_t j = 0; j < 12; j += 2) {
            const std::string pair = list.substr(start + j, 2);
            if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
                return std::nullopt;
            }
            macs.push_back(static_cast<unsigned char>(std::stoi(pair, nullptr, 16)));
        }
        start = end + 1;
    }
    return macs;
}

Bytes Digest(const void *data, size_t size, size_t length)
{
    Bytes digest(length);
    crypto_generichash(digest.data(), length, static_cast<const unsigned char *>(data), size, nullptr, 0);
    return digest;
}

// The processor part: every line (with its line feed) once for each of the
// five identification names it holds, then the capability word's four
// bytes, little-endian.
Bytes CpuModel(const std::string &cpuinfo, size_t length)
{
    static const char *const kNames[] = {"CPU implementer", "CPU architecture", "CPU variant", "CPU part",
                                         "CPU revision"};
    std::string hashed;
    size_t start = 0;
    while (start < cpuinfo.size()) {
        const size_t end = std::min(cpuinfo.find('\n', start), cpuinfo.size() - 1) + 1;
        const std::string line = cpuinfo.substr(start, end - start);
        for (const char *name : kNames) {
            if (line.find(name) != std::string::npos) {
                hashed += line;
            }
        }
        start = end;
    }
    const uint32_t word = static_cast<uint32_t>(vaulttest::kHwcap);
    for (int i = 0; i < 4; ++i) {
        hashed += static_cast<char>(word >> (8 * i));
    }
    return Digest(hashed.data(), hashed.size(), length);
}

std::string MacLine(FuzzedDataProvider &in)
{
    if (in.ConsumeProbability<float>() < 0.8f) {
        char line[16];
        const auto mac = in.ConsumeBytes<unsigned char>(6);
        Bytes six(6, 0);
        std::copy(mac.begin(), mac.end(), six.begin());
        std::snprintf(line, sizeof line, in.ConsumeBool() ? "%02x%02x%02x%02x%02x%02x\n" : "%02X%02X%02X%02X%02X%02X\n",
                      six[0], six[1], six[2], six[3], six[4], six[5]);
        return line;
    }
    return in.ConsumeRandomLengthString(16);
}

// The identity files as the fixture laid them.
const std::vector<std::pair<std::string, std::string>> &LaidIdentity()
{
    static const auto laid = [] {
        std::vector<std::pair<std::string, std::string>> files;
        for (const std::string path : {VAULT_MAC_COUNT_FILE, VAULT_MAC_LIST_FILE, VAULT_CPUINFO_FILE}) {
            files.emplace_back(path, appliance::ReadFile(path));
        }
        return files;
    }();
    return laid;
}

void CheckIdentity(FuzzedDataProvider &in)
{
    const std::string countText = in.ConsumeBool() ? std::to_string(in.ConsumeIntegralInRange(0, 5)) + "\n"
                                                   : in.ConsumeRandomLengthString(12);
    std::string list;
    const int lines = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < lines; ++i) {
        list += MacLine(in);
    }
    const std::string cpuinfo = in.ConsumeBool() ? vaulttest::kCpuinfo : in.ConsumeRandomLengthString(400);
    corvfuzz::WriteFile(VAULT_MAC_COUNT_FILE, countText);
    corvfuzz::WriteFile(VAULT_MAC_LIST_FILE, list);
    corvfuzz::WriteFile(VAULT_CPUINFO_FILE, cpuinfo);

    const int length = in.ConsumeIntegralInRange(VAULT_DIGEST_MIN - 1, VAULT_DIGEST_MAX + 1);
    const bool lengthOk = length >= VAULT_DIGEST_MIN && length <= VAULT_DIGEST_MAX;
    const auto macs = MacsModel(countText, list);
    Bytes digest(VAULT_DIGEST_MAX + 1);
    const int macResult = HwMacDigest(digest.data(), length);
    FUZZ_CHECK(macResult == (macs && lengthOk ? 1 : 0) &&
                   (macResult == 0 || Bytes(digest.begin(), digest.begin() + length) ==
                                          Digest(macs->data(), macs->size(), static_cast<size_t>(length))),
               "MAC digest " << macResult << " of " << Printable(countText) << " / " << Printable(list));
    const int cpuResult = HwCpuDigest(digest.data(), length);
    FUZZ_CHECK(cpuResult == (lengthOk ? 1 : 0) &&
                   (cpuResult == 0 || Bytes(digest.begin(), digest.begin() + length) ==
                                          CpuModel(cpuinfo, static_cast<size_t>(length))),
               "processor digest of " << Printable(cpuinfo));

    // The key from the three parts; without a MAC list no operation works
    // and the vault stays as it was.
    Bytes key(VAULT_KEY_SIZE);
    const int keyResult = VaultKeyDerive(key.data());
    std::optional<Bytes> expectedKey;
    if (macs) {
        Bytes parts = vaulttest::FromHex(vaulttest::kSerial16);
        const Bytes mac16 = Digest(macs->data(), macs->size(), 16), cpu16 = CpuModel(cpuinfo, 16);
        parts.insert(parts.end(), mac16.begin(), mac16.end());
        parts.insert(parts.end(), cpu16.begin(), cpu16.end());
        expectedKey = Digest(parts.data(), parts.size(), VAULT_KEY_SIZE);
    }
    FUZZ_CHECK(keyResult == (expectedKey ? 1 : 0) && (!expectedKey || key == *expectedKey),
               "the key from " << Printable(countText) << " / " << Printable(list) << " / " << Printable(cpuinfo));
    const Bytes block = TakeBlock(in);
    corvfuzz::RemoveAll(kVault);
    const std::string old = Seal(block, Key());
    corvfuzz::WriteFile(kVault, old, 0400);
    const int flushed = VaultFlush(block.data(), VAULT_BLOCK_SIZE);
    Bytes loaded(VAULT_BLOCK_SIZE, 0xA5);
    const int load = VaultLoad(loaded.data(), VAULT_BLOCK_SIZE);
    const auto messages = Messages();
    if (!expectedKey) {
        FUZZ_CHECK(flushed == 0 && load == 0 && Current().content == old, "a vault without a key was written or read");
        FUZZ_CHECK(std::count(messages.begin(), messages.end(), "fail to get key") == 2, "the failures were not logged");
    } else {
        FUZZ_CHECK(flushed == 1 && load == 1 && loaded == block &&
                       Current().content == Seal(block, *expectedKey),
                   "the vault under a fuzzed identity is not the block sealed with its key");
    }
    CheckNoTemporaries();
    // Back to the appliance of the other inputs (the processor file stays
    // bound where it is).
    for (const auto &[path, content] : LaidIdentity()) {
        corvfuzz::WriteFile(path, content);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        FUZZ_CHECK(sodium_init() >= 0, "libsodium does not start");
        // The appliance whose key and nonce the tests worked out.
        vaulttest::LayIdentity();
        LaidIdentity();
        Tap();
        return true;
    }();
    (void)ready;
    FuzzedDataProvider in(data, size);
    Messages();
    if (in.ConsumeProbability<float>() < 0.15f) {
        CheckIdentity(in);
        return 0;
    }
    const VaultState state = LayVault(in);
    CheckReads(state);
    CheckWrites(in, state);
    Messages();
    return 0;
}
