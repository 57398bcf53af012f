// The enumeration cache "/tmp/enumlist_det": 312-byte records, no header.
// A list of records with any field values (text fields full to their last
// byte, bytes after the terminator, hostile bytes) is written with the
// record writer and the file is checked byte for byte against the layout
// table; then it is cut, grown by a partial record or left whole, and read
// back through a container filter. Arbitrary bytes are read the same way.
// The reader must keep exactly the whole records whose container shares a
// bit with the filter, copy every field, end every text inside its field,
// and fall back to the live enumeration (one laid disk) when it keeps none.
// Now and then the cache writer saves the live list and it reads back
// field for field. The cache and the eraser registry count only as regular
// files of root's: now and then either is a FIFO, a link to root's file or
// another account's file instead, and reads as if it were not there.
#include "appliance.h"
#include "appliance_system.h"
#include "fuzz_support.h"
#include "hwlib.h"
#include "simulated_disks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kCache = "/tmp/enumlist_det";
const std::string kErasing = "/tmp/diskerasingpid";
constexpr size_t kRecord = 312;
// Where a planted link's target lies.
const std::string kPlantedDir = "/run/fuzz-planted";
constexpr uid_t kNobody = 65534;

// How a file in "/tmp" is laid: mostly as root's regular file.
enum class Planted { kRootsFile, kFifo, kLinkToRootsFile, kOthersFile };

Planted PickPlanted(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 1:
        return Planted::kFifo;
    case 2:
        return Planted::kLinkToRootsFile;
    case 3:
        return Planted::kOthersFile;
    default:
        return Planted::kRootsFile;
    }
}

// Turns root's regular file at path into the planted kind.
void Replant(const std::string &path, Planted kind)
{
    const std::string target = kPlantedDir + "/" + path.substr(path.rfind('/') + 1);
    switch (kind) {
    case Planted::kRootsFile:
        break;
    case Planted::kFifo:
        corvfuzz::RemoveAll(path);
        FUZZ_CHECK(mkfifo(path.c_str(), 0666) == 0 && chown(path.c_str(), kNobody, kNobody) == 0,
                   "cannot plant a FIFO at " << path);
        break;
    case Planted::kLinkToRootsFile:
        corvfuzz::WriteFile(target, corvfuzz::ReadFile(path).value_or(""));
        corvfuzz::RemoveAll(path);
        FUZZ_CHECK(symlink(target.c_str(), path.c_str()) == 0, "cannot plant a link at " << path);
        break;
    case Planted::kOthersFile:
        FUZZ_CHECK(chown(path.c_str(), kNobody, kNobody) == 0, "cannot give " << path << " away");
        break;
    }
}

// What the reader must make of one file record (the layout table: offsets
// and widths as the file has them, little-endian, whatever the struct).
struct Expected {
    int32_t index, pciSlot, container, unit, partition;
    std::string name, path, model; // each ended inside its field
    uint64_t size;
    int32_t temperature, logicalBlockSize;
    int32_t secureErasing;
};

uint32_t U32(const std::string &bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    }
    return value;
}

uint64_t U64(const std::string &bytes, size_t at)
{
    return static_cast<uint64_t>(U32(bytes, at)) | static_cast<uint64_t>(U32(bytes, at + 4)) << 32;
}

// A text field: up to its first NUL, and never its last byte.
std::string Text(const std::string &bytes, size_t at, size_t width)
{
    const std::string field = bytes.substr(at, width - 1);
    return field.substr(0, field.find('\0'));
}

Expected Decode(const std::string &bytes, size_t at, const std::string &erasingPath)
{
    Expected e{};
    e.index = static_cast<int32_t>(U32(bytes, at + 0));
    e.pciSlot = static_cast<int32_t>(U32(bytes, at + 4));
    e.container = static_cast<int32_t>(U32(bytes, at + 8));
    e.unit = static_cast<int32_t>(U32(bytes, at + 12));
    e.partition = static_cast<int32_t>(U32(bytes, at + 16));
    e.name = Text(bytes, at + 20, 16);
    e.path = Text(bytes, at + 36, 128);
    e.model = Text(bytes, at + 164, 128);
    e.size = U64(bytes, at + 296);
    e.temperature = static_cast<int32_t>(U32(bytes, at + 304));
    e.logicalBlockSize = static_cast<int32_t>(U32(bytes, at + 308));
    // The secure-erase state is worked out afresh from the eraser registry.
    e.secureErasing = !erasingPath.empty() && e.path == erasingPath ? 1 : 0;
    return e;
}

Expected FromInfo(const DISK_INFO &info)
{
    const auto text = [](const char *field, size_t width) { return std::string(field, strnlen(field, width - 1)); };
    return {info.location.index, info.location.pciSlot, info.location.container, info.location.unit,
            info.location.partition, text(info.szName, sizeof info.szName), text(info.szPath, sizeof info.szPath),
            text(info.szModel, sizeof info.szModel), info.size, info.temperature, info.logicalBlockSize,
            info.secureErasing};
}

bool Same(const Expected &a, const Expected &b)
{
    return a.index == b.index && a.pciSlot == b.pciSlot && a.container == b.container && a.unit == b.unit &&
           a.partition == b.partition && a.name == b.name && a.path == b.path && a.model == b.model &&
           a.size == b.size && a.temperature == b.temperature && a.logicalBlockSize == b.logicalBlockSize &&
           a.secureErasing == b.secureErasing;
}

std::string Describe(const Expected &e)
{
    std::ostringstream out;
    out << "{" << e.index << " slot " << e.pciSlot << " cnr " << e.container << " unit " << e.unit << " part "
        << e.partition << " " << corvfuzz::Printable(e.name) << " " << corvfuzz::Printable(e.path) << " "
        << corvfuzz::Printable(e.model) << " size " << e.size << " temp " << e.temperature << " lbs "
        << e.logicalBlockSize << " erasing " << e.secureErasing << "}";
    return out.str();
}

struct ListFree {
    void operator()(DISK_LIST *list) const { CORVDiskListFree(list); }
};
using ListPtr = std::unique_ptr<DISK_LIST, ListFree>;

// The records of a list; each text must end inside its field.
std::vector<Expected> Records(const DISK_LIST *list)
{
    std::vector<Expected> records;
    for (; list != nullptr; list = list->next) {
        FUZZ_CHECK(list->info != nullptr, "a list node without its record");
        const DISK_INFO &info = *list->info;
        FUZZ_CHECK(memchr(info.szName, '\0', sizeof info.szName) != nullptr &&
                       memchr(info.szPath, '\0', sizeof info.szPath) != nullptr &&
                       memchr(info.szModel, '\0', sizeof info.szModel) != nullptr,
                   "a text of record " << records.size() << " runs past its field");
        records.push_back(FromInfo(info));
    }
    return records;
}

// The live enumeration's answer for each filter, taken once: what the
// reader falls back to.
std::vector<Expected> Live(const int32_t *mask)
{
    DISK_ENUM_FILTER filter{const_cast<int32_t *>(mask)};
    DISK_LIST *raw = nullptr;
    const int count = DiskInfoEnum(&filter, &raw);
    ListPtr list(raw);
    FUZZ_CHECK(count >= 0, "the live enumeration failed");
    return Records(list.get());
}

// The reader over the cache file as it stands, against the model; a cache
// planted as anything but root's regular file is read as none.
void CheckRead(const std::string &content, FuzzedDataProvider &in, const std::string &erasingPath, Planted cacheAs)
{
    const bool noMask = in.ConsumeIntegralInRange(0, 5) == 0;
    int32_t mask = in.ConsumeBool() ? in.PickValueInArray<int32_t>({0x01, 0x02, 0x04, 0x08, 0x20, 0x80, 0xA3, 0xFF})
                                    : in.ConsumeIntegral<int32_t>();
    const bool noFilter = noMask && in.ConsumeBool();
    DISK_ENUM_FILTER filter{noMask ? nullptr : &mask};

    std::vector<Expected> kept;
    const size_t trusted = cacheAs == Planted::kRootsFile ? content.size() : 0;
    for (size_t at = 0; at + kRecord <= trusted; at += kRecord) {
        const Expected record = Decode(content, at, erasingPath);
        if (noMask || (record.container & mask) != 0) {
            kept.push_back(record);
        }
    }
    if (kept.empty()) {
        kept = Live(noMask ? nullptr : &mask);
    }

    DISK_LIST *raw = nullptr;
    const int count = CORVDiskInfoEnum(noFilter ? nullptr : &filter, &raw);
    ListPtr list(raw);
    const std::vector<Expected> read = Records(list.get());
    FUZZ_CHECK(count == static_cast<int>(kept.size()) && read.size() == kept.size(),
               "read " << count << " records (" << read.size() << " listed), the model " << kept.size() << " from "
                       << content.size() << " bytes with mask " << (noMask ? "none" : std::to_string(mask)));
    for (size_t i = 0; i < kept.size(); ++i) {
        FUZZ_CHECK(Same(read[i], kept[i]), "record " << i << " reads " << Describe(read[i]) << ", the model "
                                                     << Describe(kept[i]));
    }
    // Reading changes nothing (a FIFO is not opened here: no writer would
    // ever come), and the same bytes read the same way again.
    struct stat st;
    FUZZ_CHECK(lstat(kCache.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) == (cacheAs == Planted::kFifo)) &&
                   (S_ISLNK(st.st_mode) == (cacheAs == Planted::kLinkToRootsFile)) &&
                   (st.st_uid == kNobody) == (cacheAs == Planted::kFifo || cacheAs == Planted::kOthersFile),
               "reading replaced the planted cache");
    FUZZ_CHECK(cacheAs == Planted::kFifo || corvfuzz::ReadFile(kCache) == content, "reading changed the cache");
    DISK_LIST *again = nullptr;
    const int second = CORVDiskInfoEnum(noFilter ? nullptr : &filter, &again);
    ListPtr secondList(again);
    const std::vector<Expected> reread = Records(secondList.get());
    FUZZ_CHECK(second == count && reread.size() == read.size() &&
                   std::equal(reread.begin(), reread.end(), read.begin(), Same),
               "a second read differs");
}

void FillText(FuzzedDataProvider &in, char *field, size_t width)
{
    // Full to the last byte, short with bytes behind the terminator, or
    // hostile bytes.
    std::memset(field, 0, width);
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        std::memset(field, in.ConsumeIntegralInRange<int>('A', 'Z'), width);
        break;
    case 1: {
        const std::string bytes = in.ConsumeBytesAsString(width);
        std::memcpy(field, bytes.data(), bytes.size());
        break;
    }
    default: {
        const std::string text = in.PickValueInArray({"sda", "sdq", "nvc1", "sdba", "/dev/sda", "/dev/sdq",
                                                      "WDC WD40EFRX-68N32N0", "ST8000NM0075", ""});
        std::memcpy(field, text.data(), std::min(text.size(), width));
        break;
    }
    }
}

// A list through the record writer: the file must be the layout table's
// bytes of each record.
std::string WriteRecords(FuzzedDataProvider &in)
{
    std::vector<DISK_INFO> infos(in.ConsumeIntegralInRange<size_t>(0, 6));
    for (auto &info : infos) {
        std::memset(&info, 0, sizeof info);
        info.location.index = in.ConsumeIntegral<int32_t>();
        info.location.container = in.ConsumeBool() ? in.PickValueInArray<int32_t>({0x01, 0x02, 0x04, 0x08, 0x20, 0x80})
                                                   : in.ConsumeIntegral<int32_t>();
        info.location.unit = in.ConsumeIntegral<int32_t>();
        info.location.partition = in.ConsumeIntegral<int32_t>();
        info.location.pciSlot = in.ConsumeIntegral<int32_t>();
        FillText(in, info.szName, sizeof info.szName);
        FillText(in, info.szPath, sizeof info.szPath);
        FillText(in, info.szModel, sizeof info.szModel);
        info.size = in.ConsumeIntegral<uint64_t>();
        info.temperature = in.ConsumeIntegral<int32_t>();
        info.secureErasing = in.ConsumeIntegral<int32_t>();
        info.logicalBlockSize = in.ConsumeIntegral<int32_t>();
    }
    std::unique_ptr<FILE, int (*)(FILE *)> fp(std::fopen(kCache.c_str(), "wb"), std::fclose);
    FUZZ_CHECK(fp != nullptr, "cannot create the cache");
    for (const auto &info : infos) {
        FUZZ_CHECK(CORVDiskEnumRecordWrite(fp.get(), &info) == 0, "the record writer failed");
    }
    FUZZ_CHECK(CORVDiskEnumRecordWrite(nullptr, infos.empty() ? nullptr : &infos[0]) == -1 &&
                   CORVDiskEnumRecordWrite(fp.get(), nullptr) == -1,
               "the record writer took a missing stream or record");
    fp.reset();
    const std::string content = corvfuzz::ReadFile(kCache).value_or("");
    FUZZ_CHECK(content.size() == infos.size() * kRecord, "the writer wrote " << content.size() << " bytes for "
                                                                            << infos.size() << " records");
    for (size_t i = 0; i < infos.size(); ++i) {
        const DISK_INFO &info = infos[i];
        const size_t at = i * kRecord;
        FUZZ_CHECK(U32(content, at) == static_cast<uint32_t>(info.location.index) &&
                       U32(content, at + 4) == static_cast<uint32_t>(info.location.pciSlot) &&
                       U32(content, at + 8) == static_cast<uint32_t>(info.location.container) &&
                       U32(content, at + 12) == static_cast<uint32_t>(info.location.unit) &&
                       U32(content, at + 16) == static_cast<uint32_t>(info.location.partition) &&
                       content.compare(at + 20, 16, info.szName, 16) == 0 &&
                       content.compare(at + 36, 128, info.szPath, 128) == 0 &&
                       content.compare(at + 164, 128, info.szModel, 128) == 0 &&
                       content.compare(at + 292, 4, std::string(4, '\0')) == 0 && U64(content, at + 296) == info.size &&
                       U32(content, at + 304) == static_cast<uint32_t>(info.temperature) &&
                       U32(content, at + 308) == static_cast<uint32_t>(info.logicalBlockSize),
                   "record " << i << " is not laid out as the table says");
    }
    return content;
}

// The cache writer saves the live list; it reads back field for field.
void CheckSave()
{
    corvfuzz::RemoveAll(kCache);
    FUZZ_CHECK(CORVDiskInfoEnumSave(nullptr) == 0, "the cache writer failed");
    const std::vector<Expected> live = Live(nullptr);
    const std::string content = corvfuzz::ReadFile(kCache).value_or("");
    FUZZ_CHECK(content.size() == live.size() * kRecord, "the saved cache holds " << content.size() << " bytes for "
                                                                                  << live.size() << " disks");
    for (size_t i = 0; i < live.size(); ++i) {
        FUZZ_CHECK(Same(Decode(content, i * kRecord, ""), live[i]),
                   "saved record " << i << " reads " << Describe(Decode(content, i * kRecord, "")) << ", live "
                                   << Describe(live[i]));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    corvfuzz::Once([] {
        // One internal disk, so that a fall back to the live enumeration
        // shows; the cache counts only while the monitor daemon lives.
        corvfuzz::LayDiskBoard("0x1");
        appliance::SimulatedDisk disk;
        disk.model = "LIVE DISK 1";
        appliance::AddDisk(disk);
        appliance::StartProcess({"hwevd"});
    });
    FuzzedDataProvider in(data, size);
    corvfuzz::RemoveAll(kCache);
    corvfuzz::RemoveAll(kErasing);
    corvfuzz::RemoveAll(kPlantedDir);
    std::string content;
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
        CheckSave();
        content = corvfuzz::ReadFile(kCache).value_or("");
        break;
    case 1:
    case 2: {
        // Any bytes at all, of any length.
        content = in.ConsumeRandomLengthString(4 * kRecord + 40);
        corvfuzz::WriteFile(kCache, content);
        break;
    }
    default:
        content = WriteRecords(in);
        break;
    }
    // Cut inside a record, grown by part of one, or left whole.
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        content.resize(content.size() - std::min(content.size(), in.ConsumeIntegralInRange<size_t>(1, kRecord)));
        corvfuzz::WriteFile(kCache, content);
        break;
    case 1:
        content += in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(1, kRecord - 1));
        corvfuzz::WriteFile(kCache, content);
        break;
    default:
        break;
    }
    // One path in the eraser registry, with a living eraser (this process).
    std::string erasingPath;
    if (in.ConsumeBool()) {
        erasingPath = in.PickValueInArray({"/dev/sda", "/dev/sdq", "sda"});
        corvfuzz::WriteFile(kErasing, erasingPath + "=" + std::to_string(getpid()) + "\n");
    }
    const Planted cacheAs = PickPlanted(in);
    Replant(kCache, cacheAs);
    if (!erasingPath.empty()) {
        const Planted registryAs = PickPlanted(in);
        Replant(kErasing, registryAs);
        if (registryAs != Planted::kRootsFile) {
            erasingPath.clear();
        }
    }
    CheckRead(content, in, erasingPath, cacheAs);
    return 0;
}
