// Every atomic writer killed with SIGKILL at random points of a few hundred
// rewrites: afterwards the file holds the content before the interrupted
// rewrite or after it, never a mix or a cut; it keeps its owner and mode;
// and the temporary files of the killed writers do not pile up.
//
// A writer joins by one row of the table: a routine that rewrites a file at
// a given path to a numbered generation of its content. A writer of a fixed
// path gets that path's directory replaced by the test's own.
#include "appliance.h"
#include "corelib.h"
#include "halib.h"
#include "hwlib.h"
#include "json_ptr.h"
#include "mount_helpers.h"
#include "simulated_disks.h"
#include "vault.h"
#include "vault_fixture.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Enough lines that a rewrite takes several writes.
constexpr int kFillerLines = 150;

std::string Filler(int line)
{
    return "setting_" + std::to_string(line) + "=\"a value long enough to take some room " + std::to_string(line) +
           "\"";
}

// The first generation lays the whole file; later ones change its keys.
bool WriteKeyValue(const std::string &path, int generation)
{
    if (generation == 0) {
        std::string content = "# written by the crash test\n";
        for (int i = 0; i < kFillerLines; ++i) {
            content += Filler(i) + "\n";
        }
        appliance::WriteFile(path, content + "generation=0\n");
        return true;
    }
    return WLIBCFileSetKeyValue(path.c_str(), "generation", std::to_string(generation).c_str(), nullptr) == 1;
}

struct HashFree {
    void operator()(SzHash *hash) const { WLIBCSzHashFree(hash); }
};
using HashPtr = std::unique_ptr<SzHash, HashFree>;

bool SetInHash(HashPtr &hash, const std::string &key, const std::string &value)
{
    SzHash *raw = hash.release();
    const int result = WLIBCSzHashSetValue(&raw, key.c_str(), value.c_str());
    hash.reset(raw);
    return result >= 0;
}

// Many keys in one rewrite: a reader must never see some changed and others
// not.
bool WriteManyKeys(const std::string &path, int generation)
{
    if (generation == 0) {
        return WriteKeyValue(path, 0);
    }
    HashPtr set(WLIBCSzHashAlloc(0));
    HashPtr remove(WLIBCSzHashAlloc(0));
    for (int i = 0; i < kFillerLines; i += 7) {
        if (!SetInHash(set, "setting_" + std::to_string(i), "\"" + std::to_string(generation) + "\"")) {
            return false;
        }
    }
    return SetInHash(set, "generation", std::to_string(generation)) &&
           WLIBCFileSetKeys(path.c_str(), set.get(), remove.get(), nullptr) > 0;
}

// The whole file from a hash of pairs.
bool WritePairs(const std::string &path, int generation)
{
    HashPtr pairs(WLIBCSzHashAlloc(0));
    for (int i = 0; i < kFillerLines; ++i) {
        if (!SetInHash(pairs, "setting_" + std::to_string(i), std::to_string(generation) + "-" + std::to_string(i))) {
            return false;
        }
    }
    return WLIBCFileSetPair(path.c_str(), pairs.get(), nullptr) == 0;
}

bool WriteServiceConfig(const std::string &path, int generation)
{
    corv::JsonPtr obj(json_object_new_object());
    json_object_object_add(obj.get(), "generation", json_object_new_int(generation));
    json_object *ports = json_object_new_array();
    for (int i = 0; i < kFillerLines; ++i) {
        json_object_array_add(ports, json_object_new_string(Filler(i).c_str()));
    }
    json_object_object_add(obj.get(), "ports", ports);
    return CORVServiceCfgFileWrite(path.c_str(), obj.get()) == 0;
}

// The cluster configuration, many keys in one rewrite as the cluster
// package saves it (the path is the package's own).
bool WriteClusterConfig(const std::string &path, int generation)
{
    if (generation == 0) {
        return WriteKeyValue(path, 0);
    }
    HashPtr values(WLIBCSzHashAlloc(0));
    SzHash *raw = values.release();
    const std::string name = "node-" + std::to_string(generation);
    const bool set = HAConfHashSet(&raw, HA_CONF_HOST0, name.c_str(), 0) == 0 &&
                     HAConfHashSet(&raw, HA_CONF_HOST1, (name + "-peer").c_str(), 0) == 0 &&
                     HAConfHashSet(&raw, HA_CONF_HA_HOSTNAME, name.c_str(), 0) == 0;
    values.reset(raw);
    return set && HAConfHashSave(values.get()) == 0;
}

// The vault's sealed block (the path is the vault's own): a block that
// carries the generation.
bool WriteVault(const std::string &, int generation)
{
    std::vector<unsigned char> block = vaulttest::Block();
    for (size_t i = 0; i < sizeof generation; ++i) {
        block[i] = static_cast<unsigned char>(static_cast<unsigned>(generation) >> (8 * i));
    }
    return VaultFlush(block.data(), VAULT_BLOCK_SIZE) == 1;
}

void PrepareVault()
{
    ASSERT_GE(sodium_init(), 0);
    vaulttest::LayIdentity();
}

// The enumeration cache (the path is the writer's own), saved from the
// simulated disks: their sizes change with the generation, so that each
// generation's records differ.
constexpr int kCacheDisks = 2;

bool WriteEnumCache(const std::string &, int generation)
{
    for (int bay = 1; bay <= kCacheDisks; ++bay) {
        const std::string name = std::string("sd") + static_cast<char>('a' + bay - 1);
        appliance::WriteFile("/sys/block/" + name + "/size",
                             std::to_string(7814037168LL + 16LL * generation + bay) + "\n");
    }
    // As the monitor daemon saves it while the disks sleep: no temperature
    // read, so that the rewrite is mostly the cache's own.
    DISK_HIBERNATION_CHECK sleeping{1, nullptr, nullptr};
    return CORVDiskInfoEnumSave(&sleeping) == 0;
}

void PrepareEnumCache()
{
    appliance::SetBoardKeys({{"internalportcfg", "0xf"}, {"usbportcfg", "0x0"}, {"esataportcfg", "0x0"},
                             {"upnpmodelname", "QX200"}});
    appliance::SetKernelValue("corv_hw_version", "QX200-j\n");
    for (int bay = 1; bay <= kCacheDisks; ++bay) {
        appliance::SimulatedDisk disk;
        disk.name = std::string("sd") + static_cast<char>('a' + bay - 1);
        disk.ataPort = bay;
        disk.serial = "WD-WCC7K000000" + std::to_string(bay);
        appliance::AddDisk(disk);
    }
}

struct Writer {
    const char *name;
    bool (*write)(const std::string &path, int generation);
    // The file's owner and mode before the first kill, and what the writer
    // must leave: kept, or its own fixed mode and the process's owner.
    bool keepsOwnerAndMode;
    mode_t fixedMode;
    // The one path the writer writes (null: any path it is given).
    const char *fixedPath = nullptr;
    // What the appliance needs before the writer can work at all.
    void (*prepare)() = nullptr;
    // The longest pause before a kill at a random point, in busy-loop
    // turns: about one rewrite, so that the kills fall anywhere in it.
    int pauseSpins = 200000;
};

void PrintTo(const Writer &writer, std::ostream *os)
{
    *os << writer.name;
}

const Writer kWriters[] = {
    {"KeyValue", WriteKeyValue, true, 0},
    {"ManyKeys", WriteManyKeys, true, 0},
    {"Pairs", WritePairs, true, 0},
    {"ServiceConfig", WriteServiceConfig, false, 0644},
    {"ClusterConfig", WriteClusterConfig, true, 0, HA_CONF_FILE},
    {"Vault", WriteVault, false, 0400, VAULT_FILE, PrepareVault},
    // Replaced with the daemon's own owner and the mode every reader may read;
    // its rewrite is mostly the live enumeration, so its pauses reach the
    // length of one.
    {"EnumCache", WriteEnumCache, false, 0644, "/tmp/enumlist_det", PrepareEnumCache, 10000000},
};

// Kills per writer. The run stops on what it must have seen, whatever the
// machine's speed: kMinKills kills, and kKillsInside of them inside a
// rewrite (its temporary file was left behind). Every other kill falls at a
// random point of the writer's loop; random pauses alone seldom fall inside
// a rewrite that is a small part of the loop (the vault's, the enumeration
// cache's), so the others come shortly after the writer created its
// temporary file. A writer that has not shown both after kMaxKills fails.
constexpr int kMinKills = 40;
constexpr int kKillsInside = 12;
constexpr int kMaxKills = 400;
constexpr uid_t kOwner = 1234;
constexpr gid_t kGroup = 5678;
constexpr mode_t kMode = 0640;

class CrashConsistency : public ::testing::TestWithParam<Writer> {
protected:
    // On a file system of its own in memory: what a kill leaves does not
    // depend on the disk, and syncs cost nothing there.
    const std::string mount_ = "/etc/crash-test";
    const char *fixed_ = GetParam().fixedPath;
    const std::string path_ = fixed_ != nullptr ? fixed_ : mount_ + "/target/target.conf";
    const std::string dir_ = fs::path(path_).parent_path();

    void SetUp() override
    {
        if (GetParam().prepare != nullptr) {
            GetParam().prepare();
        }
        testmount::Mount("crash-test", mount_, "tmpfs", 0, "size=32m");
        appliance::MakeDir(mount_ + "/target");
        if (fixed_ != nullptr) {
            appliance::MakeDir(dir_);
            ASSERT_EQ(mount((mount_ + "/target").c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr), 0)
                << dir_ << ": " << std::strerror(errno);
        }
    }

    // Runs the writer for each of the generations (generation 0, then that
    // one) with the render directory in place of the fixed path's, keeping
    // each result as "<generation>.rendered" there: in one child with mounts
    // of its own, so that the target stays as the kills left it.
    bool RenderAtFixedPath(const std::string &renderDir, const std::vector<int> &generations)
    {
        const pid_t child = fork();
        if (child == 0) {
            bool rendered = unshare(CLONE_NEWNS) == 0 &&
                            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                            mount(renderDir.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) == 0;
            for (int generation : generations) {
                std::error_code ec;
                rendered = rendered && GetParam().write(path_, 0) &&
                           (generation == 0 || GetParam().write(path_, generation)) &&
                           fs::copy_file(path_, RenderedPath(renderDir, generation), ec) && !ec;
            }
            _exit(rendered ? 0 : 1);
        }
        int status = -1;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    static std::string RenderedPath(const std::string &renderDir, int generation)
    {
        return renderDir + "/" + std::to_string(generation) + ".rendered";
    }

    // Generations' exact bytes, each from an uninterrupted run of the writer
    // beside the target.
    void Render(const std::vector<int> &wanted)
    {
        std::vector<int> generations;
        for (int generation : wanted) {
            if (rendered_.count(generation) == 0) {
                generations.push_back(generation);
            }
        }
        if (generations.empty()) {
            return;
        }
        const std::string render = mount_ + "/render";
        const std::string scratch = render + "/" + fs::path(path_).filename().string();
        appliance::Remove(render);
        appliance::MakeDir(render);
        if (fixed_ != nullptr) {
            EXPECT_TRUE(RenderAtFixedPath(render, generations));
            for (int generation : generations) {
                rendered_[generation] = appliance::ReadFile(RenderedPath(render, generation));
            }
            return;
        }
        for (int generation : generations) {
            EXPECT_TRUE(GetParam().write(scratch, 0));
            if (generation != 0) {
                EXPECT_TRUE(GetParam().write(scratch, generation));
            }
            rendered_[generation] = appliance::ReadFile(scratch);
        }
    }

    const std::string &Rendered(int generation)
    {
        Render({generation});
        return rendered_[generation];
    }

    // Entries beside the target: the temporary files left behind.
    std::vector<std::string> Leftovers() const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir_)) {
            if (entry.path() != path_) {
                names.push_back(entry.path().filename());
            }
        }
        return names;
    }

    std::map<int, std::string> rendered_;
};

// The creations of temporary files "<name>.*" in a directory (none watched
// for an empty directory name).
class TemporaryWatch {
public:
    TemporaryWatch(const std::string &dir, std::string prefix) : prefix_(std::move(prefix))
    {
        if (!dir.empty()) {
            fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            if (fd_ >= 0 && inotify_add_watch(fd_, dir.c_str(), IN_CREATE) < 0) {
                close(fd_);
                fd_ = -1;
            }
        }
    }
    ~TemporaryWatch()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    TemporaryWatch(const TemporaryWatch &) = delete;
    TemporaryWatch &operator=(const TemporaryWatch &) = delete;

    // Forgets the creations seen so far.
    void Drain()
    {
        while (ReadCreated()) {
        }
    }
    // Waits for the next creation of a temporary file.
    bool WaitForNext()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fd_ >= 0 && std::chrono::steady_clock::now() < until) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 100) > 0 && ReadCreated()) {
                return true;
            }
        }
        return false;
    }

private:
    // Reads what is queued: true when it holds a temporary file's creation.
    bool ReadCreated()
    {
        alignas(inotify_event) char buf[4096];
        const ssize_t n = fd_ >= 0 ? read(fd_, buf, sizeof buf) : -1;
        bool created = false;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buf + at);
            created = created || (event->len > 0 && std::string(event->name).rfind(prefix_, 0) == 0);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        return created;
    }

    std::string prefix_;
    int fd_ = -1;
};

// The writer rewrites the file over and over, reporting each finished
// generation on a pipe, until it is killed.
[[noreturn]] void RewriteUntilKilled(const Writer &writer, const std::string &path, int from, int report)
{
    for (int generation = from;; ++generation) {
        if (!writer.write(path, generation)) {
            _exit(3);
        }
        if (write(report, &generation, sizeof generation) != sizeof generation) {
            _exit(4);
        }
    }
}

TEST_P(CrashConsistency, KilledRewritesLeaveOldOrNewContent)
{
    const Writer &writer = GetParam();
    ASSERT_TRUE(writer.write(path_, 0));
    ASSERT_EQ(chown(path_.c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(chmod(path_.c_str(), kMode), 0);
    const uid_t owner = writer.keepsOwnerAndMode ? kOwner : geteuid();
    const gid_t group = writer.keepsOwnerAndMode ? kGroup : getegid();
    const mode_t mode = writer.keepsOwnerAndMode ? kMode : writer.fixedMode;

    // A fixed seed: a failure is the same run again.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> spin(0, writer.pauseSpins);
    std::uniform_int_distribution<int> shortSpin(0, 200000);
    int done = 0;
    int killedMidRewrite = 0;
    int kill = 0;
    for (; kill < kMaxKills && (kill < kMinKills || killedMidRewrite < kKillsInside); ++kill) {
        int report[2];
        ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
        const bool nearTemporary = kill % 2 == 1;
        TemporaryWatch watch(nearTemporary ? dir_ : "", fs::path(path_).filename().string() + ".");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(report[0]);
            RewriteUntilKilled(writer, path_, done + 1, report[1]);
        }
        close(report[1]);
        // The first finished rewrite, so that every kill also follows a
        // removal of what the previous one left.
        int finished = 0;
        ASSERT_EQ(read(report[0], &finished, sizeof finished), static_cast<ssize_t>(sizeof finished));
        if (nearTemporary) {
            watch.Drain();
            ASSERT_TRUE(watch.WaitForNext()) << "no temporary file within 10 s";
        }
        // A busy pause of random length (a rewrite here takes tens of
        // microseconds): no sleep, which a loaded machine would stretch.
        const int spins = nearTemporary ? shortSpin(random) : spin(random);
        for (int i = 0; i < spins; ++i) {
            asm volatile("" ::: "memory");
        }
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer failed: status " << status;
        done = finished;
        while (read(report[0], &finished, sizeof finished) == static_cast<ssize_t>(sizeof finished)) {
            done = finished;
        }
        close(report[0]);

        // The last finished generation, or the one the kill interrupted.
        const std::string content = appliance::ReadFile(path_);
        Render({done, done + 1});
        const bool old = content == Rendered(done);
        const bool next = content == Rendered(done + 1);
        ASSERT_TRUE(old || next) << "kill " << kill << " after generation " << done << " left:\n" << content;
        if (next) {
            ++done;
        }
        struct stat st {};
        ASSERT_EQ(stat(path_.c_str(), &st), 0);
        ASSERT_EQ(st.st_uid, owner) << "kill " << kill;
        ASSERT_EQ(st.st_gid, group) << "kill " << kill;
        ASSERT_EQ(st.st_mode & 07777, mode) << "kill " << kill;
        // At most the killed rewrite's own temporary file: the next rewrite
        // removes it.
        const std::vector<std::string> left = Leftovers();
        ASSERT_LE(left.size(), 1u) << "temporary files pile up after kill " << kill << ": " << left.front() << " ...";
        killedMidRewrite += left.empty() ? 0 : 1;
    }

    // An uninterrupted rewrite leaves nothing behind.
    ASSERT_TRUE(writer.write(path_, done + 1));
    EXPECT_EQ(appliance::ReadFile(path_), Rendered(done + 1));
    EXPECT_TRUE(Leftovers().empty());
    // Otherwise (nearly) every kill came between two rewrites and little was
    // shown.
    EXPECT_GE(killedMidRewrite, kKillsInside);
    std::printf("%s: %d kills, %d inside a rewrite, %d generations written\n", writer.name, kill,
                killedMidRewrite, done + 1);
}

INSTANTIATE_TEST_SUITE_P(Writers, CrashConsistency, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<Writer> &info) { return std::string(info.param.name); });

} // namespace
