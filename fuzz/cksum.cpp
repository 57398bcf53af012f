// The directory checksum checker and its sampler. A directory of a few
// files (regular ones of every small size, a symbolic link, a FIFO) gets the
// "checksum.corv" its writers would produce, computed here from zlib's CRC-32
// and a model of the sampling rule; the checker must pass it. Then one
// damage is done (a byte run of a file changed, a file grown, cut or
// removed, a number of a line changed, a line naming a file outside the
// directory, or the list mangled by the input's own bytes): whatever the
// checker answers is one of its codes, and it never passes a listing that no
// longer matches the files. The check that runs the checksum tool once for
// every listed file answers what the check per file answers, each time.
#include "cksum_line.h"
#include "corelib.h"
#include "fuzz_support.h"

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

const std::string kRoot = "/tmp/fuzz-cksum";
const std::string kDir = kRoot + "/patch";
const std::string kList = kDir + "/checksum.corv";
const std::string kOutside = kRoot + "/outside";

enum class Kind { Regular, Link, Fifo };

struct Entry {
    std::string name;
    Kind kind = Kind::Regular;
    std::string content; // the bytes of a regular file, the target of a link
};

// What a data line lists for an entry.
struct Listed {
    uint32_t crc = 0;
    int32_t size = 0;
    int32_t offsetField = 0;
    int32_t sample = 0;
};

// The sampling rule for a file that is read: an offset with fewer than 4
// bytes behind it moves back, and the bytes past the end count as 0.
int32_t AdjustedOffset(int32_t offset, int32_t size)
{
    if (offset + 3 >= size) {
        offset = offset < 4 ? std::max(size - 4, 0) : offset - 4;
    }
    return offset;
}

int32_t SumAt(const std::string &bytes, int32_t offset)
{
    int32_t sum = 0;
    for (int32_t i = offset; i < offset + 4 && i < static_cast<int32_t>(bytes.size()); ++i) {
        sum += static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
    }
    return sum;
}

// The line the writers would produce, for a wanted offset below the size.
Listed ModelLine(const Entry &entry, int32_t wanted)
{
    Listed line;
    switch (entry.kind) {
    case Kind::Fifo:
        line.offsetField = 51;
        line.sample = 1824;
        return line;
    case Kind::Link:
        line.size = static_cast<int32_t>(entry.content.size());
        line.offsetField = wanted + line.size;
        line.sample = wanted;
        return line;
    case Kind::Regular:
        break;
    }
    line.size = static_cast<int32_t>(entry.content.size());
    line.crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(entry.content.data()), static_cast<uInt>(entry.content.size())));
    if (line.size == 0) {
        line.sample = 2767;
        return line;
    }
    const int32_t offset = AdjustedOffset(wanted, line.size);
    line.offsetField = offset + line.size;
    line.sample = SumAt(entry.content, offset);
    return line;
}

std::string Text(const std::string &name, const Listed &line)
{
    return std::to_string(line.crc) + " " + std::to_string(line.size) + " " + name + " " +
           std::to_string(line.offsetField) + " " + std::to_string(line.sample) + "\n";
}

void Lay(const Entry &entry, const std::string &dir)
{
    const std::string path = dir + "/" + entry.name;
    switch (entry.kind) {
    case Kind::Regular:
        corvfuzz::WriteFile(path, entry.content);
        break;
    case Kind::Link:
        FUZZ_CHECK(symlink(entry.content.c_str(), path.c_str()) == 0, "cannot make the link " << path);
        break;
    case Kind::Fifo:
        FUZZ_CHECK(mkfifo(path.c_str(), 0644) == 0, "cannot make the FIFO " << path);
        break;
    }
}

bool IsCheckerCode(int code)
{
    static const int kCodes[] = {0, ERR_OPEN, ERR_READ, ERR_WRITE, ERR_SEEK, ERR_STAT, ERR_CKSUM_OFFSET,
                                 ERR_CKSUM_MISMATCH, ERR_SYSTEM_CALL};
    return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

// The sampler on every regular file: a random offset lies where a read of
// 4 bytes fits (or at 0), the offset field it gives leads back to the same
// offset and sample, and an offset field below the size is refused.
void CheckSampler(FuzzedDataProvider &in, const Entry &entry)
{
    const std::string path = kDir + "/" + entry.name;
    const int32_t size = static_cast<int32_t>(entry.content.size());
    int offset = -1 - in.ConsumeIntegralInRange(0, 1000);
    int sample = -1;
    int gotSize = -1;
    FUZZ_CHECK(CksumFileSample(path.c_str(), &offset, &sample, &gotSize) == 0, "sampling " << entry.name);
    FUZZ_CHECK(gotSize == size, "size " << gotSize << " of a " << size << "-byte file");
    if (size == 0) {
        FUZZ_CHECK(offset == 0 && sample == 2767, "an empty file sampled at " << offset << " as " << sample);
        return;
    }
    FUZZ_CHECK(offset >= 0 && (offset + 3 < size || offset == 0) && sample == SumAt(entry.content, offset),
               "random offset " << offset << " sample " << sample << " in a " << size << "-byte file");
    int again = offset + size;
    int resampled = -1;
    FUZZ_CHECK(CksumFileSample(path.c_str(), &again, &resampled, &gotSize) == 0 && again == offset &&
                   resampled == sample,
               "the offset field " << offset + size << " led to " << again << " / " << resampled);
    int below = in.ConsumeIntegralInRange(0, size - 1);
    FUZZ_CHECK(CksumFileSample(path.c_str(), &below, &resampled, &gotSize) == ERR_CKSUM_OFFSET,
               "an offset field below the size was taken");
}

// libFuzzer's hang watch is a SIGALRM every few seconds; arriving while the
// checker reads the tool's output through a pipe, it cuts that read short
// and the tool dies on the closed pipe, which the checker rightly reports as
// a failed tool. The signal waits until the input is done (a real hang is
// still caught by the run's own time limit).
class AlarmHeld {
public:
    AlarmHeld()
    {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        sigprocmask(SIG_BLOCK, &alarm, &saved_);
    }
    ~AlarmHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    AlarmHeld(const AlarmHeld &) = delete;
    AlarmHeld &operator=(const AlarmHeld &) = delete;

private:
    sigset_t saved_{};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    AlarmHeld held;
    FuzzedDataProvider in(data, size);
    corvfuzz::RemoveAll(kRoot);
    corvfuzz::MakeDirs(kDir);

    // The files: distinct names without blanks, as the tool prints them.
    static const char *const kNames[] = {"zImage", "rd.gz", "hda1.tgz", "x", "-dash", "a.b"};
    std::vector<Entry> entries;
    const int count = in.ConsumeIntegralInRange(1, 4);
    for (int i = 0; i < count; ++i) {
        Entry entry;
        entry.name = kNames[i + in.ConsumeIntegralInRange(0, 2)];
        if (std::any_of(entries.begin(), entries.end(), [&](const Entry &e) { return e.name == entry.name; })) {
            continue;
        }
        const int kind = in.ConsumeIntegralInRange(0, 9);
        entry.kind = kind == 9 ? Kind::Fifo : kind == 8 ? Kind::Link : Kind::Regular;
        if (entry.kind == Kind::Link) {
            // A link must resolve inside the directory to pass at all.
            entry.content = in.PickValueInArray({".", "checksum.corv", "./checksum.corv"});
        } else if (entry.kind == Kind::Regular) {
            entry.content = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 64));
        }
        Lay(entry, kDir);
        entries.push_back(entry);
    }

    std::string listing;
    int32_t sizes = 0, offsets = 0, samples = 0;
    std::vector<Listed> lines;
    for (const auto &entry : entries) {
        const int32_t wanted = entry.content.empty()
                                   ? 0
                                   : in.ConsumeIntegralInRange<int32_t>(0, static_cast<int32_t>(entry.content.size()) - 1);
        lines.push_back(ModelLine(entry, wanted));
        listing += Text(entry.name, lines.back());
        sizes += lines.back().size;
        offsets += lines.back().offsetField;
        samples += lines.back().sample;
    }
    const bool trailer = in.ConsumeBool();
    if (trailer) {
        listing += "#" + std::string(in.ConsumeBool() ? " " : "") + "Corvcksum " + std::to_string(sizes) + " " +
                   std::to_string(offsets) + " " + std::to_string(samples) + "\n";
    }
    corvfuzz::WriteFile(kList, listing);
    const int code = CksumCheckDir(kDir.c_str());
    FUZZ_CHECK(code == 0, "a matching listing failed with 0x" << std::hex << code << ": " << corvfuzz::Printable(listing));
    const int strictCode = CksumCheckDirEx(kDir.c_str(), 1);
    FUZZ_CHECK(strictCode == (trailer ? 0 : ERR_CKSUM_MISMATCH),
               "the strict check answered 0x" << std::hex << strictCode << " on " << corvfuzz::Printable(listing));
    for (int strict : {0, 1}) {
        const int once = corv::cksum::CheckDirWithOneRun(kDir.c_str(), strict);
        FUZZ_CHECK(once == (strict ? strictCode : code), "the check with one tool run answered 0x"
                                                             << std::hex << once << " on "
                                                             << corvfuzz::Printable(listing));
    }
    for (const auto &entry : entries) {
        if (entry.kind == Kind::Regular) {
            CheckSampler(in, entry);
        }
    }

    // One damage; every kind but the last must make the check fail.
    const size_t victim = in.ConsumeIntegralInRange<size_t>(0, entries.size() - 1);
    Entry &entry = entries[victim];
    const std::string path = kDir + "/" + entry.name;
    const char *damage = "?";
    bool mustFail = true;
    switch (in.ConsumeIntegralInRange(0, 6)) {
    case 0: {
        damage = "bytes of a file changed";
        if (entry.kind != Kind::Regular || entry.content.empty()) {
            return 0;
        }
        // A run of up to 4 bytes: CRC-32 sees every such change.
        const size_t at = in.ConsumeIntegralInRange<size_t>(0, entry.content.size() - 1);
        const size_t run = std::min<size_t>(in.ConsumeIntegralInRange<size_t>(1, 4), entry.content.size() - at);
        for (size_t i = at; i < at + run; ++i) {
            entry.content[i] = static_cast<char>(entry.content[i] ^ in.ConsumeIntegralInRange(i == at ? 1 : 0, 255));
        }
        corvfuzz::WriteFile(path, entry.content);
        break;
    }
    case 1:
        damage = "a file grown or cut";
        if (entry.kind != Kind::Regular) {
            return 0;
        }
        if (!entry.content.empty() && in.ConsumeBool()) {
            entry.content.resize(in.ConsumeIntegralInRange<size_t>(0, entry.content.size() - 1));
        } else {
            // At least one byte, also when the input has run out.
            const std::string more = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(1, 8));
            entry.content += more.empty() ? std::string(1, '\0') : more;
        }
        corvfuzz::WriteFile(path, entry.content);
        break;
    case 2:
        damage = "a file removed";
        corvfuzz::RemoveAll(path);
        break;
    case 3: {
        damage = "a number of a line changed";
        Listed &line = lines[victim];
        const int32_t delta = in.ConsumeIntegralInRange(1, 1000) * (in.ConsumeBool() ? 1 : -1);
        switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0:
            line.crc += static_cast<uint32_t>(delta);
            break;
        case 1:
            line.size += delta;
            break;
        default:
            line.sample += delta;
            break;
        }
        listing.clear();
        for (size_t i = 0; i < entries.size(); ++i) {
            listing += Text(entries[i].name, lines[i]);
        }
        corvfuzz::WriteFile(kList, listing);
        break;
    }
    case 4: {
        damage = "a line naming a file outside";
        // The outside file matches its line: only where it lies is wrong.
        Entry outside{"outside-file", Kind::Regular, in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 16))};
        corvfuzz::MakeDirs(kOutside);
        Lay(outside, kOutside);
        std::string name = "../outside/outside-file";
        if (in.ConsumeBool()) {
            // Through a link inside the directory.
            name = "escape";
            FUZZ_CHECK(symlink((kOutside + "/outside-file").c_str(), (kDir + "/escape").c_str()) == 0, "link");
        }
        const int32_t wanted = outside.content.empty() ? 0 : in.ConsumeIntegralInRange<int32_t>(
                                                                 0, static_cast<int32_t>(outside.content.size()) - 1);
        const std::string line = Text(name, ModelLine(outside, wanted));
        listing.insert(in.ConsumeBool() ? 0 : listing.find('#') == std::string::npos ? listing.size() : listing.find('#'),
                       line);
        corvfuzz::WriteFile(kList, listing);
        break;
    }
    case 5:
        damage = "the listing emptied";
        corvfuzz::WriteFile(kList, in.PickValueInArray({"", "\n", "#Corvcksum 0 0 0\n"}));
        break;
    default: {
        damage = "the listing mangled";
        mustFail = false;
        const size_t at = in.ConsumeIntegralInRange<size_t>(0, listing.size());
        const size_t cut = in.ConsumeIntegralInRange<size_t>(0, listing.size() - at);
        listing.replace(at, cut, in.ConsumeRandomLengthString(600));
        corvfuzz::WriteFile(kList, listing);
        break;
    }
    }
    const std::string now = corvfuzz::ReadFile(kList).value_or("<gone>");
    for (int strict : {0, 1}) {
        const int code = CksumCheckDirEx(kDir.c_str(), strict);
        FUZZ_CHECK(IsCheckerCode(code), "the checker answered 0x" << std::hex << code << " after: " << damage);
        FUZZ_CHECK(!mustFail || code != 0,
                   "the checker passed after: " << damage << " (" << entry.name << "); listing "
                                                << corvfuzz::Printable(now));
        const int once = corv::cksum::CheckDirWithOneRun(kDir.c_str(), strict);
        FUZZ_CHECK(once == code, "the check with one tool run answered 0x"
                                     << std::hex << once << ", the check per file 0x" << code << " after: " << damage
                                     << "; listing " << corvfuzz::Printable(now));
    }
    return 0;
}
