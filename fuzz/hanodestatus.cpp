// The cluster's state files that the package and the stack write and the
// library reads: the node-status file, the saved host name, the address
// lists, the binding-progress file, and the line queue it pops. Each input
// lays them from its bytes (random, or lines built from host names and the
// flag words) and compares every answer with a model of the format: a
// node's flags, its status and the cluster state for each node type, the
// local host name, the address search, the binding progress, the popped
// line. The writers (binding progress, the line pop) read back as written,
// keep every other key or line, the mode, and leave no temporary file.
#include "corelib.h"
#include "fuzz_support.h"
#include "halib.h"
#include "keyvalue_model.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using corvfuzz::Printable;
namespace kv = corvfuzz::kv;

const std::string kQueue = "/var/lib/ha/fuzz.queue";

// ---- Models ----

// "<host>:<words>" lines; the host is everything before the first ':',
// exactly; each flag word counts wherever it stands in the words; the last
// line of a host decides.
constexpr std::pair<const char *, int> kFlagWords[] = {
    {"UNCLEAN", 0x02}, {"ONLINE", 0x04}, {"OFFLINE", 0x08}, {"STANDBY", 0x10}, {"ONFAIL", 0x20}, {"PENDING", 0x40},
};

std::map<std::string, int> NodeFlagsModel(const std::optional<std::string> &content)
{
    std::map<std::string, int> nodes;
    for (const auto &line : kv::SplitLines(content.value_or(""))) {
        const size_t colon = line.text.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const std::string_view words = std::string_view(line.text).substr(colon + 1);
        int flags = 0;
        for (const auto &[word, bit] : kFlagWords) {
            flags |= words.find(word) != std::string_view::npos ? bit : 0;
        }
        nodes[line.text.substr(0, colon)] = flags;
    }
    return nodes;
}

int StatusOfFlagsModel(int flags)
{
    const bool online = flags & 0x04, offline = flags & 0x08, onfail = flags & 0x20;
    if (onfail) {
        return HA_NODE_STATUS_ERROR;
    }
    if ((flags & ~0x02) == 0x08) {
        return HA_NODE_STATUS_OFFLINE;
    }
    if (offline) {
        return HA_NODE_STATUS_WARNING_OFFLINE;
    }
    if (!online) {
        return HA_NODE_STATUS_UNKNOWN;
    }
    return flags == 0x04 ? HA_NODE_STATUS_ONLINE : HA_NODE_STATUS_WARNING_ONLINE;
}

// The saved name: the first line as a 64-byte line read takes it (63 bytes
// at most), without its line end (a "\r" too), up to a NUL.
std::string FirstLineName(const std::string &content)
{
    std::string line = content.substr(0, std::min<size_t>(63, content.find('\n') == std::string::npos
                                                                   ? content.size()
                                                                   : content.find('\n') + 1));
    return line.substr(0, line.find_first_of(std::string("\r\n\0", 3)));
}

// The system host name as the library reads it: up to its first '.'.
std::string SystemName()
{
    char name[HA_HOSTNAME_SIZE] = {};
    gethostname(name, sizeof name - 1);
    const std::string text(name);
    return text.substr(0, text.find('.'));
}

struct Appliance {
    bool running = false;
    bool stack = false;
    std::optional<std::string> host0, host1; // as ha.conf gives them (63 bytes)
    std::optional<std::string> saved, fallback;
    std::optional<std::string> nodeStatus;
};

std::optional<std::string> LocalNameModel(const Appliance &a)
{
    const std::optional<std::string> &file = a.saved ? a.saved : a.fallback;
    if (file && !FirstLineName(*file).empty()) {
        return FirstLineName(*file);
    }
    const std::string system = SystemName();
    return system.empty() ? std::nullopt : std::optional(system);
}

int NodeStatusModel(const Appliance &a, int type)
{
    if (type == HA_NODE_NONE) {
        return HA_NODE_STATUS_UNKNOWN;
    }
    if (!a.running || !a.stack) {
        return type == HA_NODE_LOCAL || type == HA_NODE_HOST0 ? HA_NODE_STATUS_STANDALONE : HA_NODE_STATUS_NONE;
    }
    const std::string local = LocalNameModel(a).value_or("");
    const std::string host0 = a.host0.value_or(""), host1 = a.host1.value_or("");
    std::string host;
    switch (type) {
    case HA_NODE_LOCAL:
    case HA_NODE_REMOTE:
        if (local == host0) {
            host = type == HA_NODE_LOCAL ? host0 : host1;
        } else if (local == host1) {
            host = type == HA_NODE_LOCAL ? host1 : host0;
        } else {
            return HA_NODE_STATUS_UNKNOWN;
        }
        break;
    case HA_NODE_HOST0:
        host = host0;
        break;
    case HA_NODE_HOST1:
        host = host1;
        break;
    default:
        return HA_NODE_STATUS_UNKNOWN;
    }
    if (host.empty()) {
        return HA_NODE_STATUS_NONE;
    }
    const auto nodes = NodeFlagsModel(a.nodeStatus);
    const auto found = nodes.find(host);
    return StatusOfFlagsModel(found == nodes.end() ? 0 : found->second);
}

int ClusterStateModel(const Appliance &a)
{
    if (!a.running || !a.stack) {
        return HA_CLUSTER_NOT_CLUSTERED;
    }
    const int s0 = NodeStatusModel(a, HA_NODE_HOST0), s1 = NodeStatusModel(a, HA_NODE_HOST1);
    auto either = [&](int status) { return s0 == status || s1 == status; };
    if (either(HA_NODE_STATUS_STANDALONE)) {
        return HA_CLUSTER_NOT_CLUSTERED;
    }
    if (s0 == HA_NODE_STATUS_ONLINE && s1 == HA_NODE_STATUS_ONLINE) {
        return HA_CLUSTER_BOTH_ONLINE;
    }
    if (either(HA_NODE_STATUS_ERROR)) {
        return HA_CLUSTER_HOST_ERROR;
    }
    if (either(HA_NODE_STATUS_ONLINE) && either(HA_NODE_STATUS_NONE)) {
        return HA_CLUSTER_PEER_ABSENT;
    }
    return HA_CLUSTER_OTHER;
}

// The address search reads chunks of at most 1023 bytes (a line, or part
// of a longer one), each up to a NUL and trimmed of blanks; empty chunks
// are skipped.
std::vector<std::string> AddressChunks(const std::optional<std::string> &content)
{
    std::vector<std::string> chunks;
    if (!content) {
        return chunks;
    }
    size_t start = 0;
    while (start < content->size()) {
        const size_t newline = content->find('\n', start);
        const size_t end = std::min({start + 1023, newline == std::string::npos ? content->size() : newline + 1,
                                     content->size()});
        std::string chunk = content->substr(start, end - start);
        chunk = chunk.substr(0, chunk.find('\0'));
        const size_t first = chunk.find_first_not_of(" \t\n\r");
        if (first != std::string::npos) {
            chunks.push_back(chunk.substr(first, chunk.find_last_not_of(" \t\n\r") - first + 1));
        }
        start = end;
    }
    return chunks;
}

bool HasLineModel(const std::optional<std::string> &content, const std::string &text)
{
    const auto chunks = AddressChunks(content);
    return std::find(chunks.begin(), chunks.end(), text) != chunks.end();
}

// ---- Laying the files ----

void Lay(const std::string &path, const std::optional<std::string> &content, mode_t mode = 0644)
{
    corvfuzz::RemoveAll(path);
    if (content) {
        corvfuzz::WriteFile(path, *content, mode);
    }
}

std::string Show(const std::optional<std::string> &value)
{
    return value ? Printable(*value) : "<none>";
}

// A host name: mostly a short plain one, sometimes any bytes but those that
// end a quoted ha.conf value.
std::string HostName(FuzzedDataProvider &in)
{
    static const char *const kNames[] = {"nodeA", "nodeB", "nodeA ", "node:A", "NodeA", ""};
    std::string name = in.ConsumeBool() ? std::string(in.PickValueInArray(kNames)) : in.ConsumeRandomLengthString(80);
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '"' || c == '\n' || c == '\r' || c == '\0'; }),
               name.end());
    return name;
}

// Node-status lines from host names and flag words, or any bytes.
std::string NodeStatusText(FuzzedDataProvider &in, const std::vector<std::string> &hosts)
{
    if (in.ConsumeBool()) {
        return in.ConsumeRandomLengthString(1024);
    }
    std::string text;
    const int lines = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < lines; ++i) {
        text += in.ConsumeBool() ? hosts[in.ConsumeIntegralInRange<size_t>(0, hosts.size() - 1)] : in.ConsumeRandomLengthString(12);
        if (in.ConsumeProbability<float>() < 0.9f) {
            text += ':';
        }
        const int words = in.ConsumeIntegralInRange(0, 3);
        for (int w = 0; w < words; ++w) {
            text += in.ConsumeBool() ? in.PickValueInArray(kFlagWords).first : in.ConsumeRandomLengthString(8);
            text += in.ConsumeBool() ? " " : "";
        }
        if (i + 1 < lines || in.ConsumeBool()) {
            text += in.ConsumeBool() ? "\n" : "\r\n";
        }
    }
    return text;
}

std::optional<std::string> MaybeText(FuzzedDataProvider &in, size_t most)
{
    if (in.ConsumeProbability<float>() < 0.2f) {
        return std::nullopt;
    }
    return in.ConsumeRandomLengthString(most);
}

// ---- Checks ----

void CheckNodes(FuzzedDataProvider &in)
{
    Appliance a;
    a.running = in.ConsumeProbability<float>() < 0.85f;
    a.stack = in.ConsumeProbability<float>() < 0.85f;
    const std::string name0 = HostName(in), name1 = HostName(in);
    std::string conf;
    if (in.ConsumeProbability<float>() < 0.9f) {
        conf += "host0=\"" + name0 + "\"\n";
        a.host0 = name0.substr(0, HA_HOSTNAME_SIZE - 1);
    }
    if (in.ConsumeProbability<float>() < 0.9f) {
        conf += "host1=\"" + name1 + "\"\n";
        a.host1 = name1.substr(0, HA_HOSTNAME_SIZE - 1);
    }
    // The saved name: one of the hosts as the package writes it, or any bytes.
    const int savedKind = in.ConsumeIntegralInRange(0, 3);
    const std::string savedName = savedKind == 0 ? name0 + "\n" : savedKind == 1 ? name1 + "\n" : in.ConsumeRandomLengthString(80);
    if (in.ConsumeProbability<float>() < 0.9f) {
        a.saved = savedName;
    } else {
        a.fallback = MaybeText(in, 80);
    }
    a.nodeStatus = in.ConsumeProbability<float>() < 0.95f ? std::optional(NodeStatusText(in, {name0, name1, name0 + " "}))
                                                           : std::nullopt;

    Lay(HA_RUNNING_FLAG, a.running ? std::optional<std::string>("") : std::nullopt);
    corvfuzz::RemoveAll(HA_NOT_RUNNING_FLAG);
    const std::string pid = std::to_string(getpid()) + "\n";
    Lay(HA_COROSYNC_PID_FILE, pid);
    Lay(HA_PACEMAKER_PID_FILE, a.stack ? pid : std::string("3999999\n"));
    Lay(HA_CONF_FILE, conf);
    corvfuzz::RemoveAll(HA_CONF_CACHE_FILE);
    Lay(HA_SAVED_HOSTNAME_FILE, a.saved);
    Lay(HA_SAVED_HOSTNAME_FALLBACK, a.fallback);
    Lay(HA_NODE_STATUS_FILE, a.nodeStatus);

    // Flags of every host the file names (that a C string can name), of the
    // configured ones and of one it does not name.
    const auto nodes = NodeFlagsModel(a.nodeStatus);
    std::vector<std::string> asked = {name0, name1, in.ConsumeRandomLengthString(16)};
    for (const auto &[host, flags] : nodes) {
        asked.push_back(host);
    }
    for (const auto &host : asked) {
        if (host.find('\0') != std::string::npos) {
            continue;
        }
        const auto found = nodes.find(host);
        const int expected = found == nodes.end() ? 0 : found->second;
        const int flags = HAReadCrmNodeFlags(host.c_str());
        FUZZ_CHECK(flags == expected, "flags of " << Printable(host) << ": 0x" << std::hex << flags << ", the model says 0x"
                                                  << expected << " in " << Show(a.nodeStatus));
    }
    FUZZ_CHECK(HAReadCrmNodeFlags(nullptr) == 0, "flags of no host");

    char local[HA_HOSTNAME_SIZE];
    std::memset(local, 0x7f, sizeof local);
    const int got = HAGetLocalHostname(local);
    const auto expectedLocal = LocalNameModel(a);
    FUZZ_CHECK(got == (expectedLocal ? 1 : 0) && (!expectedLocal || local == *expectedLocal),
               "local host name " << got << " (error 0x" << std::hex << WLIBCErrCodeGet() << " " << WLIBCErrFileGet() << ":" << std::dec << WLIBCErrLineGet() << ") " << Printable(got == 1 ? local : "") << ", the model says "
                                  << Show(expectedLocal) << " from " << Show(a.saved) << " / " << Show(a.fallback));

    for (int type = HA_NODE_NONE; type <= HA_NODE_HOST1 + 1; ++type) {
        const int status = HAGetNodeStatus(static_cast<HANodeType>(type));
        const int expected = NodeStatusModel(a, type);
        FUZZ_CHECK(status == expected, "node " << type << " has status " << status << ", the model says " << expected
                                               << "; hosts " << Show(a.host0) << " " << Show(a.host1) << ", local "
                                               << Show(expectedLocal) << ", status file " << Show(a.nodeStatus));
        FUZZ_CHECK(std::strcmp(HANodeStatusName(static_cast<HANodeStatus>(status)), "") != 0, "a status without a name");
    }
    const int state = HAGetClusterState();
    FUZZ_CHECK(state == ClusterStateModel(a), "cluster state " << state << ", the model says " << ClusterStateModel(a));
    const int passive = HAHasPassiveNode();
    const int expectedPassive = state == HA_CLUSTER_BOTH_ONLINE || state == HA_CLUSTER_OTHER ? 1
                                : state == HA_CLUSTER_PEER_ABSENT                             ? 0
                                                                                              : -1;
    FUZZ_CHECK(passive == expectedPassive, "passive node " << passive << " in state " << state);

    // The address lists, searched for their own chunks, a chunk with its
    // blanks and any text.
    const auto localList = MaybeText(in, 512), remoteList = MaybeText(in, 512);
    Lay(HA_LOCAL_ADDRESS_LIST, localList);
    Lay(HA_REMOTE_ADDRESS_LIST, remoteList);
    std::vector<std::string> texts = {in.ConsumeRandomLengthString(20), " " + in.ConsumeRandomLengthString(10)};
    for (const auto &list : {localList, remoteList}) {
        for (const auto &chunk : AddressChunks(list)) {
            texts.push_back(chunk);
        }
    }
    for (const auto &text : texts) {
        if (text.find('\0') != std::string::npos) {
            continue;
        }
        const bool inLocal = HasLineModel(localList, text), inRemote = HasLineModel(remoteList, text);
        FUZZ_CHECK(HAFileHasLine(HA_LOCAL_ADDRESS_LIST, text.c_str()) == (inLocal ? 1 : 0),
                   "searching " << Printable(text) << " in " << Show(localList));
        FUZZ_CHECK(HAIsClusterAddress(text.c_str()) == (a.running && (inLocal || inRemote) ? 1 : 0),
                   "cluster address " << Printable(text) << " in " << Show(localList) << " and " << Show(remoteList));
    }
}

void CheckNoTemporaries(const std::string &dir, const std::string &stem)
{
    std::unique_ptr<DIR, int (*)(DIR *)> listing(opendir(dir.c_str()), closedir);
    FUZZ_CHECK(listing != nullptr, dir << " is gone");
    while (const dirent *entry = readdir(listing.get())) {
        const std::string name = entry->d_name;
        FUZZ_CHECK(name.rfind(stem, 0) != 0 || name == stem, "a rewrite left " << dir << "/" << name << " behind");
    }
}

mode_t Mode(const std::string &path)
{
    struct stat st{};
    FUZZ_CHECK(stat(path.c_str(), &st) == 0, path << " is gone");
    return st.st_mode & 07777;
}

// The binding progress: the value of the first line holding the key, as a
// number (text that is none reads 0); an absent key, one without a value or
// one too long for the reader fails with 0.
std::optional<int> ProgressModel(const std::optional<std::string> &content, const std::string &key)
{
    if (!content) {
        return std::nullopt;
    }
    const auto value = kv::ModelValue(*content, key, false);
    if (!value || value->size() + 1 > 1024) {
        return std::nullopt;
    }
    return std::atoi(value->c_str());
}

void CheckBinding(FuzzedDataProvider &in)
{
    std::optional<std::string> status;
    if (in.ConsumeProbability<float>() < 0.9f) {
        status = corvfuzz::ConsumeCText(in, 512);
    }
    const mode_t mode = in.PickValueInArray<mode_t>({0644, 0600, 0640});
    const bool passiveFlag = in.ConsumeProbability<float>() < 0.1f;
    Lay(HA_STATUS_FILE, status, mode);
    Lay(HA_PASSIVE_BINDING_FLAG, passiveFlag ? std::optional<std::string>("") : std::nullopt);

    using Getter = int (*)(int *);
    for (const auto &[key, get] : {std::pair<const char *, Getter>{"BINDING", HAGetBindingProgress},
                                   std::pair<const char *, Getter>{"UNBINDING", HAGetUnbindingProgress}}) {
        int progress = -12345;
        const int result = get(&progress);
        const auto expected = ProgressModel(status, key);
        FUZZ_CHECK(result == (expected ? 0 : -1) && progress == expected.value_or(0),
                   key << " progress " << result << "/" << progress << ", the model says "
                       << (expected ? std::to_string(*expected) : "<failed>") << " in " << Show(status));
    }
    const auto binding = ProgressModel(status, "BINDING");
    const int passive = passiveFlag ? 1 : binding && *binding != 7 ? 1 : 0;
    FUZZ_CHECK(HAIsPassiveBinding() == passive, "passive binding in " << Show(status));

    const bool unbinding = in.ConsumeBool();
    const std::string key = unbinding ? "UNBINDING" : "BINDING";
    const int value = in.ConsumeIntegral<int>();
    FUZZ_CHECK((unbinding ? HASetUnbindingProgress(value) : HASetBindingProgress(value)) == 0,
               "setting " << key << " failed in " << Show(status));
    const auto after = corvfuzz::ReadFile(HA_STATUS_FILE);
    FUZZ_CHECK(after.has_value(), "the status file is gone");
    FUZZ_CHECK(ProgressModel(after, key) == value, key << " set to " << value << " gives " << Printable(*after));
    int read = 0;
    FUZZ_CHECK((unbinding ? HAGetUnbindingProgress(&read) : HAGetBindingProgress(&read)) == 0 && read == value,
               key << " set to " << value << " reads " << read);
    if (status) {
        FUZZ_CHECK(kv::LinesWithoutKey(*status, key) == kv::LinesWithoutKey(*after, key),
                   "setting " << key << " changed other lines: " << Printable(*status) << " became " << Printable(*after));
        for (const auto &other : kv::ModelKeys(*status)) {
            FUZZ_CHECK(other == key || kv::ModelValue(*status, other, false) == kv::ModelValue(*after, other, false),
                       "setting " << key << " changed " << Printable(other));
        }
        FUZZ_CHECK(Mode(HA_STATUS_FILE) == mode, "setting " << key << " changed the mode");
    }
    CheckNoTemporaries("/tmp", ".ha.status");
}

// The first line goes into the buffer (cut to its size, up to a NUL) and
// out of the file; the rest stays byte for byte, with the file's mode.
void CheckPop(FuzzedDataProvider &in)
{
    const bool present = in.ConsumeProbability<float>() < 0.95f;
    const std::string content = in.ConsumeRandomLengthString(600);
    const mode_t mode = in.PickValueInArray<mode_t>({0644, 0600, 0640, 0444});
    const int size = in.ConsumeIntegralInRange(1, 300);
    Lay(kQueue, present ? std::optional(content) : std::nullopt, mode);
    std::vector<char> buffer(static_cast<size_t>(size) + 16, '\x7f');
    const int result = HAFilePopFirstLine(kQueue.c_str(), buffer.data(), size);
    if (!present) {
        FUZZ_CHECK(result == -1, "popped from a missing file");
        return;
    }
    FUZZ_CHECK(result == 0, "pop failed on " << Printable(content));
    const size_t newline = content.find('\n');
    const size_t firstLength = newline == std::string::npos ? content.size() : newline + 1;
    const auto after = corvfuzz::ReadFile(kQueue);
    FUZZ_CHECK(after == content.substr(firstLength), "popping " << Printable(content) << " left " << Show(after));
    FUZZ_CHECK(std::all_of(buffer.begin() + size, buffer.end(), [](char c) { return c == '\x7f'; }),
               "the pop wrote past the buffer of " << size << " bytes");
    if (content.empty()) {
        FUZZ_CHECK(std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == '\x7f'; }),
                   "popping an empty file wrote the buffer");
    } else {
        std::string first = content.substr(0, firstLength);
        first = first.substr(0, std::min(first.find('\0'), static_cast<size_t>(size - 1)));
        FUZZ_CHECK(std::string(buffer.data(), strnlen(buffer.data(), static_cast<size_t>(size))) == first &&
                       std::memchr(buffer.data(), '\0', static_cast<size_t>(size)) != nullptr,
                   "popped " << Printable(std::string(buffer.data(), strnlen(buffer.data(), static_cast<size_t>(size))))
                             << " into " << size << " bytes, the model says " << Printable(first));
    }
    FUZZ_CHECK(Mode(kQueue) == mode, "the pop changed the mode " << std::oct << mode << " to " << Mode(kQueue));
    CheckNoTemporaries("/var/lib/ha", "fuzz.queue");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // The appliance keeps its named lock files (the host-name lock among
    // them) in a directory of their own.
    corvfuzz::MakeDirs("/run/corvsdk/lock");
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        CheckNodes(in);
        break;
    case 1:
        CheckBinding(in);
        break;
    default:
        CheckPop(in);
        break;
    }
    return 0;
}
