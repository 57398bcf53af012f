// The root archive unpacked onto the work volume: only when the payloads
// fit with room to spare (or -x says so). xz runs as a child writing the
// staged file. The updater feeds it the archive from the descriptor the
// patch check opened and passes the same bytes to the checksum tool, so
// that the bytes unpacked are the bytes summed against the check; it
// follows the staged file as xz writes it, for the tool's sum of what was
// unpacked, and starts its writeback as it grows: nothing is read again
// after xz ends, and making the file durable then waits for little.
#include "child_wait.h"
#include "corv_conventions.h"
#include "corv_platform.h"
#include "unique_fd.h"
#include "updater.h"
#include "updater_checksum_list.h"
#include "updater_payload.h"
#include "updater_staging_internal.h"
#include "updater_staging_streams.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace staging {

// Room the work volume keeps beyond the payloads before the archive is
// decompressed there.
constexpr int64_t kSpareKB = 10240;

// The patch's sizes are its own: a sum that would overflow stops at the
// limit, which no volume holds.
int64_t SaturatingSum(std::initializer_list<int64_t> values)
{
    int64_t total = 0;
    for (const int64_t value : values) {
        if (__builtin_add_overflow(total, value, &total)) {
            total = value > 0 ? INT64_MAX : INT64_MIN;
        }
    }
    return total;
}

// Whether the payloads fit the work volume decompressed, with room to spare.
bool ShouldDecompress(const PATCHVERINFO &patch)
{
    const int64_t total = SaturatingSum(
        {patch.extractSize, patch.packageExtractSize, patch.indexdbExtractSize, patch.hdpackImgExtractSize});
    if (total <= 0) {
        CORV_LOG("Bad parameters %lld", static_cast<long long>(total));
        return false;
    }
    struct statfs fs;
    if (statfs(gszWorkVolume, &fs) != 0) {
        CORV_LOG("Failed to statfs %s [%m]", gszWorkVolume);
        return false;
    }
    const uint64_t freeKB = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize) / 1024;
    const uint64_t requireKB = static_cast<uint64_t>(SaturatingSum({total, kSpareKB}));
    if (requireKB <= freeKB) {
        return true;
    }
    CORV_LOG("Require %llu KB > free space %llu KB", static_cast<unsigned long long>(requireKB),
             static_cast<unsigned long long>(freeKB));
    return false;
}

// The copy percentage of the decompression, scaled to the first 70 of the
// staging's 'C' records. An unknown extract size gives no percentage.
int DecompressProgress(int64_t cbTarget, int64_t extractKB)
{
    if (extractKB <= 0) {
        return 0;
    }
    int64_t percent = (100 * (cbTarget / 1024)) / extractKB;
    if (percent > 1000) {
        percent = 1000; // reported capped at 100 anyway
    }
    return static_cast<int>(static_cast<double>(percent) * 0.7);
}

namespace {

// The staged file is written back every this many bytes while it grows.
constexpr int64_t kWritebackBytes = 1 << 20;

using Clock = std::chrono::steady_clock;

// The unpacking: xz writing the staged file, fed by the updater, which
// passes the same bytes to the archive's checksum tool and follows the file
// as it grows for the checksum tool of what was unpacked, until every
// stream has ended.
class Unpacking {
public:
    Unpacking(int archive, int target, int64_t extractKB, const HeldSignals &signals)
        : archive_(archive), target_(target), extractKB_(extractKB), signals_(signals)
    {
    }

    // xz, and the checksum tool over what it is fed (when archiveSum) and
    // over what it unpacks. False when one could not be started.
    bool Start(bool archiveSum)
    {
        Pipe toXz, toOutputSum, outputSum, toArchiveSum, archiveSumOut;
        if (!toXz.Open() || !toOutputSum.Open() || !outputSum.Open() ||
            (archiveSum && (!toArchiveSum.Open() || !archiveSumOut.Open()))) {
            return false;
        }
        const sigset_t &mask = signals_.Saved();
        if (!outputSum_.Start("/usr/bin/cksum", {"cksum", "-o", "3"}, toOutputSum.read.get(), outputSum.write.get(),
                              mask) ||
            (archiveSum && !archiveSum_.Start("/usr/bin/cksum", {"cksum", "-o", "3"}, toArchiveSum.read.get(),
                                              archiveSumOut.write.get(), mask))) {
            return false;
        }
        // Only the programs hold the ends they use: each sees its input end
        // when the updater closes its own.
        toXz_.Give(std::move(toXz.write));
        toArchiveSum_.Give(std::move(toArchiveSum.write));
        toOutputSum_.Give(std::move(toOutputSum.write));
        archiveSumOut_.Take(std::move(archiveSumOut.read));
        outputSumOut_.Take(std::move(outputSum.read));
        // xz, on which the whole unpacking waits, starts last, with its
        // input already in its pipe.
        for (int round = 0; round < 8 && toXz_.Open() && !inEnd_; ++round) {
            Refill();
            Move();
        }
        return xz_.Start("/usr/bin/xz", {"xz", "-cd"}, toXz.read.get(), target_, mask);
    }

    // Moves the streams until they have all ended, then waits for the
    // programs, reporting the copy progress once a second throughout.
    void Run()
    {
        Report();
        // xz's end wakes the updater at once: what it wrote last is summed
        // without waiting for the next look at the file.
        const corv::UniqueFd childEnds(signalfd(-1, &signals_.ChildEnd(), SFD_NONBLOCK | SFD_CLOEXEC));
        while (!Streamed()) {
            xz_.Poll();
            Refill();
            Follow();
            std::vector<pollfd> fds;
            AddPoll(&fds, toXz_.Wants(in_) ? toXz_.Fd() : -1, POLLOUT);
            AddPoll(&fds, toArchiveSum_.Wants(in_) ? toArchiveSum_.Fd() : -1, POLLOUT);
            AddPoll(&fds, toOutputSum_.Wants(out_) ? toOutputSum_.Fd() : -1, POLLOUT);
            AddPoll(&fds, archiveSumOut_.Open() ? archiveSumOut_.Fd() : -1, POLLIN);
            AddPoll(&fds, outputSumOut_.Open() ? outputSumOut_.Fd() : -1, POLLIN);
            AddPoll(&fds, !xz_.Ended() ? childEnds.get() : -1, POLLIN);
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextReport_ - Clock::now()) +
                        std::chrono::milliseconds(1);
            if (!xz_.Ended()) {
                wait = std::min(wait, kFollowPause);
            }
            if (poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, wait.count()))) < 0 &&
                errno != EINTR) {
                failed_ = true;
                break;
            }
            struct signalfd_siginfo taken;
            while (childEnds.valid() && read(childEnds.get(), &taken, sizeof taken) == sizeof taken) {
            }
            Move();
            ReportWhenDue();
        }
        // Nothing more comes: what is left open ends, so that every
        // program sees its input end.
        toXz_.End();
        toArchiveSum_.End();
        toOutputSum_.End();
        WaitForPrograms();
    }

    bool Failed() const { return readFailed_ || failed_; }
    // What xz wrote, all of it read back for its checksum tool.
    int64_t Unpacked() const { return readBack_; }
    // The whole archive went into xz and into its checksum tool.
    bool ArchiveFedWhole() const { return inEnd_ && !readFailed_ && !toXz_.Broken() && !toArchiveSum_.Broken(); }
    const Program &Xz() const { return xz_; }
    const Program &ArchiveSum() const { return archiveSum_; }
    const Program &OutputSum() const { return outputSum_; }
    const std::string &ArchiveSumText() const { return archiveSumOut_.Text(); }
    const std::string &OutputSumText() const { return outputSumOut_.Text(); }

private:
    // How long the updater leaves the growing file before it reads on.
    static constexpr std::chrono::milliseconds kFollowPause{20};

    static void AddPoll(std::vector<pollfd> *pFds, int fd, short events)
    {
        if (fd >= 0) {
            pFds->push_back({fd, events, 0});
        }
    }

    bool Streamed() const
    {
        return !toXz_.Open() && !toArchiveSum_.Open() && !toOutputSum_.Open() && !archiveSumOut_.Open() &&
               !outputSumOut_.Open();
    }

    // The next bytes of the archive once both programs have taken the last.
    void Refill()
    {
        if (inEnd_ || !toXz_.Done(in_) || !toArchiveSum_.Done(in_)) {
            return;
        }
        if (!toXz_.Open()) {
            // xz stopped reading: nothing it is fed would be unpacked.
            inEnd_ = true;
            toArchiveSum_.End();
            return;
        }
        const ssize_t got = pread(archive_, in_.bytes.data(), in_.bytes.size(), archiveAt_);
        if (got < 0 && errno == EINTR) {
            return;
        }
        if (got <= 0) {
            if (got < 0) {
                CORV_LOG("fail to read %s [%m]", kRootArchive);
                readFailed_ = true;
            }
            inEnd_ = true;
            toXz_.End();
            toArchiveSum_.End();
            return;
        }
        archiveAt_ += got;
        in_.size = static_cast<size_t>(got);
        toXz_.Restart();
        toArchiveSum_.Restart();
    }

    // What xz wrote since, read back for its checksum tool once the tool
    // took the last: xz only appends, so what the file holds up to its
    // size is what the tool must sum. The file is written back as it grows.
    // Once xz has ended and all of it is read, the tool's input ends.
    void Follow()
    {
        if (!toOutputSum_.Open() || toOutputSum_.Wants(out_)) {
            return;
        }
        const bool xzEnded = xz_.Ended();
        struct stat st{};
        if (fstat(target_, &st) != 0) {
            CORV_LOG("fail to read the unpacked archive [%m]");
            readFailed_ = true;
            toOutputSum_.End();
            return;
        }
        const int64_t size = static_cast<int64_t>(st.st_size);
        if (size - writtenBack_ >= kWritebackBytes || (xzEnded && size > writtenBack_)) {
            sync_file_range(target_, writtenBack_, size - writtenBack_, SYNC_FILE_RANGE_WRITE);
            writtenBack_ = size;
        }
        if (size <= readBack_) {
            if (xzEnded) {
                toOutputSum_.End();
            }
            return;
        }
        const size_t want = static_cast<size_t>(std::min<int64_t>(size - readBack_, kChunkBytes));
        const ssize_t got = pread(target_, out_.bytes.data(), want, readBack_);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) {
                return;
            }
            CORV_LOG("fail to read the unpacked archive [%m]");
            readFailed_ = true;
            toOutputSum_.End();
            return;
        }
        readBack_ += got;
        out_.size = static_cast<size_t>(got);
        toOutputSum_.Restart();
    }

    void Move()
    {
        if (toXz_.Wants(in_)) {
            toXz_.Send(in_);
        }
        if (toArchiveSum_.Wants(in_)) {
            toArchiveSum_.Send(in_);
        }
        if (toOutputSum_.Wants(out_)) {
            toOutputSum_.Send(out_);
        }
        for (ToolOutput *output : {&archiveSumOut_, &outputSumOut_}) {
            if (output->Open()) {
                output->Read();
            }
        }
    }

    void Report()
    {
        UPDTProgressSet('C', DecompressProgress(writtenBack_ > readBack_ ? writtenBack_ : readBack_, extractKB_));
        nextReport_ = Clock::now() + std::chrono::seconds(1);
    }

    void ReportWhenDue()
    {
        if (Clock::now() >= nextReport_) {
            Report();
        }
    }

    void WaitForPrograms()
    {
        for (;;) {
            bool all = true;
            for (Program *program : {&xz_, &archiveSum_, &outputSum_}) {
                program->Poll();
                all = all && program->Ended();
            }
            if (all) {
                return;
            }
            signals_.WaitForChildEnd();
            ReportWhenDue();
        }
    }

    const int archive_;
    const int target_;
    const int64_t extractKB_;
    const HeldSignals &signals_;
    Program xz_;
    Program archiveSum_;
    Program outputSum_;
    Feed toXz_;
    Feed toArchiveSum_;
    Feed toOutputSum_;
    ToolOutput archiveSumOut_;
    ToolOutput outputSumOut_;
    Chunk in_;
    Chunk out_;
    off_t archiveAt_ = 0;
    bool inEnd_ = false;
    bool readFailed_ = false;
    bool failed_ = false;
    int64_t readBack_ = 0;
    int64_t writtenBack_ = 0;
    Clock::time_point nextReport_{};
};

} // namespace

bool Decompress(int archive, const char *szTarget, const char *szShown, const Unpack &unpack, std::string *pToolLine)
{
    char szShownCmd[kPathSize];
    snprintf(szShownCmd, sizeof szShownCmd, "/usr/bin/xz -cd %s > %s", kRootArchive, szShown);
    const corv::UniqueFd target(open(szTarget, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!target.valid()) {
        CORV_LOG("fail to create %s [%m]", szShown);
        CORV_LOG("UPDTExecute(%s) fail.", szShownCmd);
        return false;
    }
    const corv::ChildWaitAllowed waitable;
    const HeldSignals signals;
    Unpacking unpacking(archive, target.get(), unpack.extractKB, signals);
    const bool archiveSum = unpack.expected.crc != nullptr;
    if (!unpacking.Start(archiveSum)) {
        CORV_LOG("UPDTExecute(%s) fail.", szShownCmd);
        return false;
    }
    unpacking.Run();

    bool ok = true;
    if (!unpacking.Xz().Succeeded() || unpacking.Failed()) {
        CORV_LOG("UPDTExecute(%s) fail.", szShownCmd);
        ok = false;
    }
    // Looked at even when xz failed: a change of the archive is what the
    // log must name then.
    if (archiveSum) {
        std::string line;
        std::string crc;
        std::string size;
        if (!AcceptToolLine(kRootArchive, unpacking.ArchiveSum().Status(), unpacking.ArchiveSumText(), &line,
                            kRootArchive) ||
            !updt::ToolLineFields(line, &crc, &size)) {
            ok = false;
        } else if (unpacking.ArchiveFedWhole()) {
            if (crc != *unpack.expected.crc || size != *unpack.expected.size) {
                CORV_LOG("%s changed after its check", kRootArchive);
                ok = false;
            }
        } else if (ok) {
            CORV_LOG("cksum of %s did not take the whole archive", kRootArchive);
            ok = false;
        }
    }
    if (!ok) {
        return false;
    }
    // The checksum tool prints no name for what it reads from its input:
    // the line names the staged file, as when it is given the name.
    const char *szSlash = strrchr(szTarget, '/');
    const char *szName = szSlash != nullptr ? szSlash + 1 : szTarget;
    std::string line;
    std::string crc;
    std::string size;
    if (!AcceptToolLine(szName, unpacking.OutputSum().Status(), unpacking.OutputSumText(), &line, szName) ||
        !updt::ToolLineFields(line, &crc, &size)) {
        return false;
    }
    struct stat st{};
    if (fstat(target.get(), &st) != 0 || size != std::to_string(st.st_size) ||
        size != std::to_string(unpacking.Unpacked())) {
        CORV_LOG("cksum of %s did not take the whole file", szName);
        return false;
    }
    if (fdatasync(target.get()) != 0) {
        CORV_LOG("fail to sync %s [%m]", szShown);
        return false;
    }
    *pToolLine = line;
    return true;
}

} // namespace staging
