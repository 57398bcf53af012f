// The expansion-unit information files ("corv_pm_info" of each SCSI host)
// and the unit sequence file "/tmp/eunitseq". They are key=value files read
// with the key=value reader (fuzzed on its own by fuzz_keyvalue); what is
// the units' own is what they make of the values: the family in "deviceid",
// the head in "EMID", the model in "Unique", the disk lists split at commas,
// "error_handle" and "deepsleep_support", the chain order by EMID, chained
// units attached by "sata_host" then "port_no", the unit number from the
// sequence. A board of hosts whose files come from the input (keys absent,
// empty, at and past their room, in any order and form) is enumerated; the
// units, their disks, chains, numbers and identities must be those of a
// model of the rules. The key readers answer for buffers of every size as
// their room says, and the error-handling question as its prefixes say.
#include "appliance.h"
#include "fuzz_support.h"
#include "hwlib.h"
#include "simulated_board.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/sem.h>
#include <vector>

namespace {

const std::string kHosts = "/sys/class/scsi_host/";
const std::string kSequence = "/tmp/eunitseq";

struct ModelRow {
    const char *key;
    bool family9705;
    int disks;
    bool chainedOps;
};
// The model table: key, family, disks per chip, chained units get operations.
const ModelRow kModels[] = {
    {"Tolva", false, 4, false},  {"Mirel", false, 4, false},  {"Sarn", false, 5, false},
    {"Quillon", false, 5, false}, {"Brede", false, 5, false}, {"Hollin", false, 3, true},
    {"Fennick", false, 3, true}, {"Gorse", false, 3, true},   {"Lanyard", false, 2, false},
    {"Pellow", false, 4, false}, {"Caddis", true, 4, false},  {"Marram", true, 3, true},
    {"Vetch", true, 3, true},    {"Sorrel", true, 3, true},   {"Tansy", true, 3, true},
    {"Rowan", true, 3, true},    {"Yarrow", true, 5, false},  {"Wicken", true, 4, false},
    {"Burnet", true, 3, true},   {"Orpine", true, 3, true},
};

const ModelRow *ModelOf(bool family9705, const std::string &unique)
{
    for (const auto &row : kModels) {
        if (row.family9705 == family9705 && unique == row.key) {
            return &row;
        }
    }
    return nullptr;
}

// ---- One host's information file ----

struct Host {
    int number = 0;
    std::string name;                         // "host<number>"
    bool withInfo = true;
    std::map<std::string, std::string> values; // what the reader must see for each present key
    std::string text;                         // the file
};

// The value of a key as a caller with `room` bytes reads it: present, and
// fitting with its terminator.
std::optional<std::string> Read(const Host &host, const std::string &key, size_t room)
{
    const auto found = host.values.find(key);
    if (!host.withInfo || found == host.values.end() || found->second.empty() || found->second.size() + 1 > room) {
        return std::nullopt;
    }
    return found->second;
}

std::string Sized(FuzzedDataProvider &in, const std::string &base, size_t room)
{
    // At the room's edge: the longest that fits, or one byte more.
    if (in.ConsumeIntegralInRange(0, 11) == 11) {
        std::string text = base.empty() ? "x" : base;
        const size_t length = room - 1 + (in.ConsumeBool() ? 1 : 0);
        while (text.size() < length) {
            text += text;
        }
        return text.substr(0, length);
    }
    return base;
}

std::string DiskList(FuzzedDataProvider &in)
{
    static const char *const kNames[] = {"sda", "sdb", "sdba", "sdbb", "sdbc", "sdq", "sd", ""};
    std::string list;
    const int n = in.ConsumeIntegralInRange(1, 4);
    for (int i = 0; i < n; ++i) {
        list += (i == 0 ? "" : ",") + std::string(in.ConsumeIntegralInRange(0, 5) == 5 ? "" : "/dev/") +
                in.PickValueInArray(kNames);
    }
    return list;
}

int FamilyOf(const std::string &deviceId)
{
    if (deviceId.find("3726") != std::string::npos || deviceId.find("3826") != std::string::npos) {
        return 1;
    }
    return deviceId.find("9705") != std::string::npos ? 2 : 0;
}

Host MakeHost(FuzzedDataProvider &in, int number)
{
    Host host;
    host.number = number;
    host.name = "host" + std::to_string(number);
    host.withInfo = in.ConsumeIntegralInRange(0, 9) != 9;
    const auto pick = [&](std::initializer_list<const char *> known) {
        if (in.ConsumeIntegralInRange(0, 9) == 9) {
            std::string text = in.ConsumeRandomLengthString(40);
            // The reader trims blanks and quotes off the ends; a line end or
            // a NUL would end the line.
            for (char &c : text) {
                c = c == '\n' || c == '\r' || c == '\0' || c == '"' || c == ' ' || c == '\t' || c == '=' ? '_' : c;
            }
            return text;
        }
        return std::string(*std::next(known.begin(), in.ConsumeIntegralInRange<size_t>(0, known.size() - 1)));
    };
    const auto put = [&](const char *key, const std::string &value) {
        // An empty value would be a line without one: the key is absent.
        if (in.ConsumeIntegralInRange(0, 19) != 19 && !value.empty()) {
            host.values[key] = value;
        }
    };
    const std::string deviceId = Sized(in, pick({"3726", "9705", "3826", "0x9705", "37269705", "1234"}), 32);
    put("deviceid", deviceId);
    put("vendorid", Sized(in, pick({"0x1b4b", "0x197b", "vendor"}), 512));
    put("EMID", Sized(in, pick({"0", "0", "0", "1", "2", "3", "00", "-1", "x"}), 32));
    // Mostly a model of the chip's own family.
    std::vector<const char *> uniques;
    const bool own = in.ConsumeIntegralInRange(0, 3) != 3;
    for (const auto &row : kModels) {
        if (!own || row.family9705 == (FamilyOf(deviceId) == 2)) {
            uniques.push_back(row.key);
        }
    }
    put("Unique", in.ConsumeIntegralInRange(0, 7) == 7 ? pick({"gorse", "Unknown", "Corvanta-Gorse"})
                                                        : std::string(uniques[in.ConsumeIntegralInRange<size_t>(
                                                              0, uniques.size() - 1)]));
    put("corv_device_list", Sized(in, DiskList(in), 512));
    put("sata_host", Sized(in, pick({"ata1", "ata2", "ata3"}), 32));
    put("port_no", Sized(in, pick({"0", "1", "2"}), 32));
    put("error_handle", Sized(in, pick({"no", "no", "no", "no", "yes", "nope", "yesterday", "maybe", "NO"}), 256));
    put("deepsleep_support", Sized(in, pick({"no", "yes", "yes2", "YES"}), 32));

    // The file: the keys in the input's order, some quoted, some with a line
    // of the same key without a value somewhere (the reader takes the first
    // line holding a key: after such a line the key is absent).
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto &[key, value] : host.values) {
        if (in.ConsumeIntegralInRange(0, 9) == 9) {
            lines.emplace_back(key, "");
        }
        lines.emplace_back(key, in.ConsumeBool() ? "\"" + value + "\"" : value);
    }
    if (in.ConsumeBool()) {
        lines.emplace_back("other_key", "1");
    }
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        std::swap(lines[i], lines[in.ConsumeIntegralInRange<size_t>(i, lines.size() - 1)]);
    }
    std::map<std::string, std::string> read;
    for (const auto &[key, value] : lines) {
        host.text += key + "=" + value + "\n";
        read.emplace(key, value); // the first line of the key counts
    }
    for (auto it = host.values.begin(); it != host.values.end();) {
        it = read[it->first].empty() ? host.values.erase(it) : std::next(it);
    }
    return host;
}

// ---- The model of the enumeration ----

struct Unit {
    int host = 0;
    int seq = 0;
    std::vector<std::string> disks;
    std::vector<int> chain;
    std::string vendorId, deviceId;
    int deepSleep = 0;
    bool operator==(const Unit &) const = default;
};

std::vector<std::string> Split(const std::string &text)
{
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            return items;
        }
        start = comma + 1;
    }
}

// A chip handle: an expansion-unit host with a device list, the identity
// keys and a known family.
bool HasHandle(const Host &host)
{
    return Read(host, "corv_device_list", 512) && Read(host, "deviceid", 32) && Read(host, "EMID", 32) &&
           Read(host, "Unique", 32) && FamilyOf(*Read(host, "deviceid", 32)) != 0;
}

bool IsHead(const Host &host)
{
    return Read(host, "EMID", 32) == "0";
}

bool HasOps(const Host &host)
{
    const ModelRow *model = ModelOf(FamilyOf(*Read(host, "deviceid", 32)) == 2, *Read(host, "Unique", 32));
    return IsHead(host) || (model != nullptr && model->chainedOps);
}

// The head chip's disk count must be known: a known model whose error
// handling reads "no".
bool CountsDisks(const Host &host)
{
    const auto handling = Read(host, "error_handle", 256);
    return handling && handling->rfind("no", 0) == 0 &&
           ModelOf(FamilyOf(*Read(host, "deviceid", 32)) == 2, *Read(host, "Unique", 32)) != nullptr;
}

std::vector<Unit> ModelUnits(std::vector<Host> hosts, const std::optional<std::string> &sequence)
{
    // Hosts in collation order of their names.
    std::sort(hosts.begin(), hosts.end(), [](const Host &a, const Host &b) { return a.name < b.name; });
    std::vector<const Host *> enumerated;
    for (const Host &host : hosts) {
        if (HasHandle(host) && HasOps(host) && Read(host, "vendorid", 512)) {
            enumerated.push_back(&host);
        }
    }
    std::optional<std::vector<std::string>> seq;
    if (sequence) {
        seq = Split(*sequence);
    }
    std::vector<Unit> heads;
    std::vector<std::pair<const Host *, long>> chained;
    for (const Host *host : enumerated) {
        if (IsHead(*host)) {
            if (!CountsDisks(*host)) {
                continue;
            }
            Unit unit;
            unit.host = host->number;
            unit.disks = Split(*Read(*host, "corv_device_list", 512));
            unit.chain = {host->number};
            unit.vendorId = Read(*host, "vendorid", 512)->substr(0, 31);
            unit.deviceId = Read(*host, "deviceid", 32)->substr(0, 31);
            unit.deepSleep = Read(*host, "deepsleep_support", 32) == "yes" ? 1 : 0;
            unit.seq = 1;
            if (seq) {
                // The entry naming the first disk, "/dev/" aside, exactly.
                std::string first = unit.disks[0];
                if (first.rfind("/dev/", 0) == 0) {
                    first = first.substr(5);
                }
                unit.seq = 0;
                for (size_t i = 0; i < seq->size(); ++i) {
                    if (!(*seq)[i].empty() && (*seq)[i] == first) {
                        unit.seq = static_cast<int>(i) + 1;
                        break;
                    }
                }
            }
            heads.push_back(unit);
        } else {
            // Ordered by the EMID's number, after the ones with an equal one.
            const long emid = std::strtol(Read(*host, "EMID", 32)->c_str(), nullptr, 10);
            auto at = std::find_if(chained.begin(), chained.end(), [&](const auto &c) { return c.second > emid; });
            chained.insert(at, {host, emid});
        }
    }
    if (heads.empty()) {
        return heads;
    }
    const auto hostOf = [&](const Unit &unit) {
        return *std::find_if(hosts.begin(), hosts.end(), [&](const Host &h) { return h.number == unit.host; });
    };
    for (const auto &[host, emid] : chained) {
        Unit *target = nullptr;
        for (const char *key : {"sata_host", "port_no"}) {
            const auto wanted = Read(*host, key, 32);
            if (!wanted) {
                continue;
            }
            for (Unit &head : heads) {
                if (Read(hostOf(head), key, 32) == wanted) {
                    target = &head;
                    break;
                }
            }
            if (target != nullptr) {
                break;
            }
        }
        if (target != nullptr) {
            const auto more = Split(*Read(*host, "corv_device_list", 512));
            target->disks.insert(target->disks.end(), more.begin(), more.end());
            target->chain.push_back(host->number);
        }
    }
    return heads;
}

std::string Describe(const std::vector<Unit> &units)
{
    std::ostringstream out;
    for (const Unit &unit : units) {
        out << "\n  host" << unit.host << " seq " << unit.seq << " vendor " << corvfuzz::Printable(unit.vendorId)
            << " device " << corvfuzz::Printable(unit.deviceId) << " sleep " << unit.deepSleep << " disks";
        for (const auto &disk : unit.disks) {
            out << " " << corvfuzz::Printable(disk);
        }
        out << " chain";
        for (int host : unit.chain) {
            out << " " << host;
        }
    }
    return out.str();
}

struct InfoFree {
    void operator()(EBOX_HOST_INFO *list) const { CORVEBoxHostInfoFree(list); }
};

std::vector<Unit> LibraryUnits(int *count)
{
    EBOX_HOST_INFO *raw = nullptr;
    *count = CORVEBoxHostInfoEnum(&raw);
    std::unique_ptr<EBOX_HOST_INFO, InfoFree> list(raw);
    std::vector<Unit> units;
    if (*count <= 0) {
        return units;
    }
    for (const EBOX_HOST_INFO *info = list.get(); info != nullptr; info = info->Next) {
        Unit unit;
        unit.host = info->HostNo;
        unit.seq = info->UnitSeq;
        FUZZ_CHECK(memchr(info->VendorId, '\0', sizeof info->VendorId) && memchr(info->DeviceId, '\0', sizeof info->DeviceId),
                   "an identity runs past its field");
        unit.vendorId = info->VendorId;
        unit.deviceId = info->DeviceId;
        unit.deepSleep = info->DeepSleep;
        FUZZ_CHECK(info->HostDir == kHosts + "host" + std::to_string(info->HostNo) + "/",
                   "host directory " << info->HostDir);
        for (int i = 0; info->DevList != nullptr && i < info->DevList->count; ++i) {
            const char *disk = WLIBCSzListGet(info->DevList, i);
            unit.disks.emplace_back(disk != nullptr ? disk : "<gap>");
        }
        for (const EBOX_HANDLE *chip = info->Handle.Next; chip != nullptr; chip = chip->Next) {
            unit.chain.push_back(chip->HostNo);
        }
        units.push_back(unit);
    }
    return units;
}

// ---- The key readers and the error-handling question ----

void CheckReaders(FuzzedDataProvider &in, const Host &host)
{
    auto handle = static_cast<EBOX_HANDLE *>(calloc(1, sizeof(EBOX_HANDLE)));
    FUZZ_CHECK(handle != nullptr, "calloc");
    std::unique_ptr<EBOX_HANDLE, void (*)(EBOX_HANDLE *)> owned(handle, CORVEBoxHandleFree);
    handle->Semid = -1;
    handle->HostNo = host.number;
    std::snprintf(handle->InfoPath, sizeof handle->InfoPath, "%s%s/corv_pm_info", kHosts.c_str(), host.name.c_str());
    using Reader = int (*)(EBOX_HANDLE *, char *, int);
    static const struct {
        Reader read;
        const char *key;
        int least;
    } kReaders[] = {
        {CORVEBoxVendorIdGet, "vendorid", 1},          {CORVEBoxDeviceIdGet, "deviceid", 32},
        {CORVEBoxDiskPathGet, "corv_device_list", 512}, {CORVEBoxSataHostGet, "sata_host", 32},
        {CORVEBoxPortNoGet, "port_no", 32},             {CORVEBoxHostInfoDeviceEMIDGet, "EMID", 32},
        {CORVEBoxHostInfoDeviceUniqueGet, "Unique", 32},
    };
    for (const auto &reader : kReaders) {
        const auto value = Read(host, reader.key, 1 << 20);
        // Exactly the room the value needs, one byte less, or the least
        // the reader takes.
        int size = in.PickValueInArray({0, 1, 31, 32, 33, 511, 512, 513});
        if (value && in.ConsumeBool()) {
            size = static_cast<int>(value->size()) + (in.ConsumeBool() ? 1 : 0);
        }
        std::vector<char> buf(static_cast<size_t>(size) + 1, '\x5A');
        const int got = reader.read(handle, buf.data(), size);
        const bool wanted = size >= reader.least && value && value->size() + 1 <= static_cast<size_t>(size);
        FUZZ_CHECK(got == (wanted ? 1 : 0), reader.key << " with " << size << " bytes answered " << got << " for "
                                                       << corvfuzz::Printable(host.text));
        FUZZ_CHECK(buf[static_cast<size_t>(size)] == '\x5A', reader.key << " wrote past " << size << " bytes");
        if (wanted) {
            FUZZ_CHECK(std::string(buf.data()) == *value, reader.key << " read " << corvfuzz::Printable(buf.data()));
        }
    }
    FUZZ_CHECK(CORVEBoxHasDeviceList(handle) == (Read(host, "corv_device_list", 512) ? 1 : 0),
               "the device-list question for " << corvfuzz::Printable(host.text));
    int flag = 7;
    const int answered = CORVEBoxHostInfoErrorProcessGet(handle, &flag);
    const auto handling = Read(host, "error_handle", 256);
    const bool no = handling && handling->rfind("no", 0) == 0;
    const bool yes = handling && handling->rfind("yes", 0) == 0;
    FUZZ_CHECK(answered == (no || yes ? 1 : 0) && flag == (yes && !no ? 1 : 0),
               "error handling " << (handling ? corvfuzz::Printable(*handling) : "<none>") << " answered " << answered
                                 << " flag " << flag);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    corvfuzz::Once([] { appliance::LayOutPlatformDriver(1); });
    FuzzedDataProvider in(data, size);
    corvfuzz::RemoveAll(kHosts);
    corvfuzz::RemoveAll(kSequence);
    corvfuzz::MakeDirs(kHosts);
    std::vector<Host> hosts;
    std::vector<int> numbers = {0, 1, 2, 3, 5, 10, 11, 23};
    const int n = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < n && !numbers.empty(); ++i) {
        const size_t at = in.ConsumeIntegralInRange<size_t>(0, numbers.size() - 1);
        Host host = MakeHost(in, numbers[at]);
        numbers.erase(numbers.begin() + static_cast<long>(at));
        corvfuzz::MakeDirs(kHosts + host.name);
        if (host.withInfo) {
            corvfuzz::WriteFile(kHosts + host.name + "/corv_pm_info", host.text);
        }
        hosts.push_back(host);
    }
    if (in.ConsumeBool()) {
        corvfuzz::MakeDirs(kHosts + "other0"); // not a host entry
    }
    std::optional<std::string> sequence;
    if (in.ConsumeBool()) {
        std::string list = DiskList(in);
        // Names without "/dev/", as the sequence file has them.
        for (size_t at; (at = list.find("/dev/")) != std::string::npos;) {
            list.erase(at, 5);
        }
        list = Sized(in, list, 512);
        const bool quoted = in.ConsumeBool();
        corvfuzz::WriteFile(kSequence, quoted ? "eunitseq=\"" + list + "\"\n" : "eunitseq=" + list + "\n");
        // Present when it has a value (an empty one in quotes is one) that
        // fits the room.
        if (list.size() < 512 && (quoted || !list.empty())) {
            sequence = list;
        }
    }

    int count = 0;
    const std::vector<Unit> units = LibraryUnits(&count);
    const std::vector<Unit> expected = ModelUnits(hosts, sequence);
    std::string files;
    for (const Host &host : hosts) {
        files += "\n" + host.name + (host.withInfo ? ": " + corvfuzz::Printable(host.text) : " (no file)");
    }
    FUZZ_CHECK(count == static_cast<int>(expected.size()) && units == expected,
               "enumerated " << count << " units:" << Describe(units) << "\nthe model:" << Describe(expected)
                             << "\nfrom" << files);
    if (!hosts.empty()) {
        CheckReaders(in, hosts[in.ConsumeIntegralInRange<size_t>(0, hosts.size() - 1)]);
    }
    return 0;
}
