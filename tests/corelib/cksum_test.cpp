#include "appliance.h"
#include "corelib.h"
#include "planted_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const std::string kDir = "/volume1/patch";
const std::string kList = kDir + "/checksum.corv";
const std::string kScratch = "/tmp/cksum.tmp";

// Builds "checksum.corv" lines the way the writers do: the tool's line for
// the bare name, then the offset field and the sample.
class ChecksumDir : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        appliance::WriteFile(kDir + "/zImage", "0123456789abcdefghij");
        appliance::WriteFile(kDir + "/rd.gz", std::string("\x01\x02\xff\xfe tail", 9));
    }

    static std::string ToolLine(const std::string &name)
    {
        appliance::CommandResult out = appliance::RunCommand("cd " + kDir + " && /usr/bin/cksum -o 3 " + name);
        EXPECT_EQ(out.status, 0) << out.output;
        return out.output.substr(0, out.output.find('\n'));
    }

    // The 4 bytes at an offset with at least 4 bytes behind it.
    static int SampleAt(const std::string &name, int offset)
    {
        std::string content = appliance::ReadFile(kDir + "/" + name);
        int sum = 0;
        for (int i = offset; i < offset + 4; ++i) {
            sum += static_cast<unsigned char>(content.at(i));
        }
        return sum;
    }

    static std::string DataLine(const std::string &name, int offset)
    {
        int size = static_cast<int>(appliance::ReadFile(kDir + "/" + name).size());
        return ToolLine(name) + " " + std::to_string(offset + size) + " " + std::to_string(SampleAt(name, offset)) +
               "\n";
    }

    // Both files, listed at offsets 3 and 1.
    static std::string TwoLines() { return DataLine("zImage", 3) + DataLine("rd.gz", 1); }

    static std::string Trailer(int sizes, int offsets, int samples)
    {
        return "#Corvcksum " + std::to_string(sizes) + " " + std::to_string(offsets) + " " +
               std::to_string(samples) + "\n";
    }

    // The trailer of TwoLines, its sums moved by the deltas.
    static std::string TwoLinesTrailer(int sizeDelta = 0, int offsetDelta = 0, int sampleDelta = 0)
    {
        return Trailer(20 + 9 + sizeDelta, (3 + 20) + (1 + 9) + offsetDelta,
                       SampleAt("zImage", 3) + SampleAt("rd.gz", 1) + sampleDelta);
    }

    static int Check(int strict) { return CksumCheckDirEx(kDir.c_str(), strict); }

    // Names of a scratch file's kind in "/tmp", one per line.
    static std::string ScratchLeftInTmp() { return appliance::RunCommand("ls -A /tmp | grep '^cksum'").output; }
};

TEST_F(ChecksumDir, TrailerIsOptionalUnlessStrict)
{
    appliance::WriteFile(kList, DataLine("zImage", 3));
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0);
    EXPECT_EQ(Check(1), 0x3800);

    appliance::WriteFile(kList, TwoLines() + TwoLinesTrailer());
    EXPECT_EQ(Check(1), 0);
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0);
    // Each check's scratch files are its own and gone with it.
    EXPECT_EQ(ScratchLeftInTmp(), "");
    // Codes are returned, never recorded.
    EXPECT_EQ(WLIBCErrCodeGet(), 0);
}

TEST_F(ChecksumDir, TrailerMustCarryTheExactSums)
{
    struct Case {
        std::string list;
        int strict;
        int result;
    } cases[] = {
        {TwoLines() + TwoLinesTrailer(1, 0, 0), 1, 0x3800},
        {TwoLines() + TwoLinesTrailer(0, -1, 0), 1, 0x3800},
        {TwoLines() + TwoLinesTrailer(0, 0, 1), 0, 0x3800},
        {TwoLinesTrailer(), 0, 0x3800},
        {TwoLines() + "#corvcksum" + TwoLinesTrailer().substr(10), 0, 0x3800},
        {TwoLines() + "# Corvcksum 29 33\n", 0, 0x3800},
        // Blanks after '#' are allowed; reading ends at the trailer.
        {TwoLines() + "#\t Corvcksum" + TwoLinesTrailer().substr(10) + "garbage\n", 1, 0},
        {"", 0, 0x3800},
    };
    for (const auto &c : cases) {
        appliance::WriteFile(kList, c.list);
        EXPECT_EQ(Check(c.strict), c.result) << c.list;
    }
}

TEST_F(ChecksumDir, MalformedLinesFail)
{
    const std::string zImage = DataLine("zImage", 3);
    const std::string rd = DataLine("rd.gz", 1);
    const std::string rdFields = rd.substr(0, rd.size() - 1);
    struct Case {
        std::string list;
        int result;
    } cases[] = {
        {zImage + "\n" + rd, 0x3800},
        {zImage + "\t \n", 0x3800},
        {zImage + rdFields.substr(0, rdFields.rfind(' ')) + "\n", 0x3800},
        {"  \t" + rdFields + " anything after the fifth field\n", 0},
        // An overlong crc field is cut at 15 characters: its rest shifts the
        // fields that follow.
        {"1234567890123456 " + rd, 0x3800},
    };
    for (const auto &c : cases) {
        appliance::WriteFile(kList, c.list);
        EXPECT_EQ(CksumCheckDir(kDir.c_str()), c.result) << c.list;
    }
}

TEST_F(ChecksumDir, NamesMustStayInsideTheDirectory)
{
    appliance::WriteFile("/volume1/x", "outside file");
    appliance::WriteFile("/volume1/patch2/x", "sibling file");
    for (const char *name : {"../x", "../patch2/x"}) {
        std::string line = DataLine(name, 0);
        appliance::WriteFile(kList, line);
        EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0x3800) << name;
    }
    EXPECT_TRUE(appliance::SyslogHas("cksum_check_dir.cpp:"));
    EXPECT_TRUE(appliance::SyslogHas("Realpath is not compatible with input path"));

    // A listed file that is missing fails at its path.
    appliance::WriteFile(kList, TwoLines());
    appliance::Remove(kDir + "/rd.gz");
    WLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0x3800);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get realpath[0x0000 (null):0]"));

    // A relative directory and a trailing '/' resolve to the same place.
    appliance::WriteFile(kDir + "/rd.gz", std::string("\x01\x02\xff\xfe tail", 9));
    ASSERT_EQ(chdir("/volume1"), 0);
    EXPECT_EQ(CksumCheckDir("patch/"), 0);
}

TEST_F(ChecksumDir, SampleOffsetsFollowTheFileSize)
{
    appliance::WriteFile(kDir + "/two", "\x10\x20");
    appliance::WriteFile(kDir + "/ten", "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a");
    appliance::WriteFile(kDir + "/empty", "");
    ASSERT_EQ(mkfifo((kDir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("zImage", (kDir + "/link").c_str()), 0);
    // Sparse files at the limit of the 32-bit size field.
    for (const auto &[name, bytes] : {std::pair{"/big", int64_t{1} << 31}, std::pair{"/edge", int64_t{INT32_MAX}}}) {
        appliance::WriteFile(kDir + name, "");
        ASSERT_EQ(truncate((kDir + name).c_str(), bytes), 0) << name;
    }
    struct Case {
        std::string path;
        int offsetField;
        int result;
        int offset;
        int sample;
        int size;
    } cases[] = {
        {kDir + "/two", 2, 0, 0, 0x30, 2},
        {kDir + "/two", 3, 0, 0, 0x30, 2},
        {kDir + "/ten", 18, 0, 4, 5 + 6 + 7 + 8, 10},
        {kDir + "/ten", 16, 0, 6, 7 + 8 + 9 + 10, 10},
        {kDir + "/ten", 12, 0, 2, 3 + 4 + 5 + 6, 10},
        {kDir + "/ten", 19, 0, 5, 6 + 7 + 8 + 9, 10},
        {kDir + "/ten", 9, 0x3200, -7, -7, -7},
        {kDir + "/ten", 30, 0x0A00, -7, -7, -7},
        {kDir + "/link", 106, 0, 100, 100, 6},
        {kDir + "/link", 5, 0x3200, -7, -7, -7},
        {kDir + "/empty", 999, 0, 0, 2767, 0},
        {kDir + "/fifo", 999, 0, 51, 1824, 0},
        {"/dev/null", 999, 0, 130, 1814, 0},
        {kDir + "/missing", 10, 0x2700, -7, -7, -7},
        // 2 GiB and more fit no data line, neither for writing nor checking.
        {kDir + "/big", -1, 0x3200, -7, -7, -7},
        {kDir + "/big", INT32_MAX, 0x3200, -7, -7, -7},
        {kDir + "/edge", INT32_MAX, 0, 0, 0, INT32_MAX},
    };
    for (const auto &c : cases) {
        int offset = c.offsetField;
        int sample = -7;
        int size = -7;
        EXPECT_EQ(CksumFileSample(c.path.c_str(), &offset, &sample, &size), c.result) << c.path << " " << c.offsetField;
        EXPECT_EQ(offset, c.result == 0 ? c.offset : c.offsetField) << c.path << " " << c.offsetField;
        EXPECT_EQ(sample, c.sample) << c.path << " " << c.offsetField;
        EXPECT_EQ(size, c.size) << c.path << " " << c.offsetField;
    }

    // A new offset falls inside the file, its offset field fits 32 bits
    // (from 1 GiB on, most offsets of the file would not), and feeding it
    // back gives the same sample.
    appliance::WriteFile(kDir + "/large", "");
    ASSERT_EQ(truncate((kDir + "/large").c_str(), int64_t{3} << 29), 0);
    for (const auto &[name, lastOffset] : {std::pair{"/ten", int64_t{6}}, std::pair{"/large", (int64_t{1} << 29) - 1}}) {
        for (int round = 0; round < 40; ++round) {
            int offset = -1;
            int sample = 0;
            int size = 0;
            ASSERT_EQ(CksumFileSample((kDir + name).c_str(), &offset, &sample, &size), 0) << name;
            EXPECT_GE(offset, 0) << name;
            EXPECT_LE(offset, lastOffset) << name;
            const int64_t offsetField = int64_t{offset} + size;
            ASSERT_LE(offsetField, INT32_MAX) << name;
            int again = static_cast<int>(offsetField);
            int sampleAgain = 0;
            ASSERT_EQ(CksumFileSample((kDir + name).c_str(), &again, &sampleAgain, &size), 0) << name;
            EXPECT_EQ(again, offset) << name;
            EXPECT_EQ(sampleAgain, sample) << name;
        }
    }
}

TEST_F(ChecksumDir, OffsetFieldBelowTheSizeFails)
{
    appliance::WriteFile(kList, ToolLine("zImage") + " 19 100\n");
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0x3200);
}

TEST_F(ChecksumDir, LinksAndFifosAreListedWithoutTheTool)
{
    ASSERT_EQ(symlink("zImage", (kDir + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((kDir + "/fifo").c_str(), 0600), 0);
    // A tool that would fail shows that neither entry runs it.
    appliance::InstallTool("/usr/bin/cksum", "#!/bin/sh\nexit 1\n");
    appliance::WriteFile(kList, "0 6 link 50 44\n0 0 fifo 51 1824\n#Corvcksum 6 101 1868\n");
    EXPECT_EQ(Check(1), 0);

    appliance::WriteFile(kList, "0 6 link 50 44\n");
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0);
    // The link's reference is its length, the FIFO's none.
    appliance::WriteFile(kList, "1 6 link 50 44\n");
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0x3800);
    appliance::WriteFile(kList, "1 0 fifo 51 1824\n");
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0x3800);

    // A link whose target leaves the directory does not pass.
    ASSERT_EQ(symlink("/etc/passwd", (kDir + "/out").c_str()), 0);
    appliance::WriteFile(kList, "0 11 out 50 39\n");
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0x3800);
}

TEST_F(ChecksumDir, SumsWrapAroundAt32Bits)
{
    ASSERT_EQ(symlink("zImage", (kDir + "/a").c_str()), 0);
    ASSERT_EQ(symlink("zImage", (kDir + "/b").c_str()), 0);
    // Two offset fields of 2000000000: their sum and the samples' sum wrap.
    const int64_t offsets = int64_t{2000000000} * 2;
    const int64_t samples = int64_t{2000000000 - 6} * 2;
    auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
    appliance::WriteFile(kList, "0 6 a 2000000000 1999999994\n0 6 b 2000000000 1999999994\n" +
                                    Trailer(12, wrap(offsets), wrap(samples)));
    EXPECT_EQ(Check(1), 0);
}

TEST_F(ChecksumDir, ContentChangesAreFound)
{
    appliance::WriteFile(kList, DataLine("zImage", 3));
    ASSERT_EQ(CksumCheckDir(kDir.c_str()), 0);
    const std::string toolLine = ToolLine("zImage");

    // One byte changed at the sampled offset (bytes 3 to 6), the tool
    // still printing the old line: the sample tells.
    appliance::WriteFile(kDir + "/zImage", "012X456789abcdefghij");
    appliance::InstallTool("/usr/bin/cksum", "#!/bin/sh\necho '" + toolLine + "'\n");
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0x3800);

    // One byte changed elsewhere, with the real tool: the crc tells.
    appliance::Reset();
    SetUp();
    appliance::WriteFile(kList, DataLine("zImage", 3));
    appliance::WriteFile(kDir + "/zImage", "0123456789abcdefghiX");
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0x3800);
}

TEST_F(ChecksumDir, ToolFailuresAndMissingFiles)
{
    appliance::WriteFile(kList, DataLine("zImage", 3));
    appliance::InstallTool("/usr/bin/cksum", "#!/bin/sh\necho '1 20 x'\nexit 2\n");
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0x8100);
    appliance::Remove("/usr/bin/cksum");
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0x8100);

    appliance::Remove(kList);
    EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0x0900);
    EXPECT_EQ(CksumCheckDir(""), 0x3100);
    EXPECT_EQ(CksumCheckDir(nullptr), 0x3100);
    EXPECT_EQ(CksumCheckDir(std::string(300, 'd').c_str()), 0x0900);
}

// Every check keeps its reference text in a scratch file of its own:
// whatever another account put at the old fixed name "/tmp/cksum.tmp"
// neither fails a good directory, passes a bad one, hangs the check nor is
// touched, and no scratch file is left behind.
TEST_F(ChecksumDir, NothingAtTheOldScratchNameChangesTheAnswer)
{
    using appliance::Planted;
    appliance::ShareTmp();
    appliance::WriteFile("/etc/victim", "keep me\n");
    const appliance::PlantingCase plantings[] = {
        {"another account's file", {Planted::Kind::File, "123 20 zImage\n"}},
        {"another account's FIFO", {Planted::Kind::Fifo}},
        {"a link to root's file", {Planted::Kind::Link, "/etc/victim"}},
        {"a dangling link", {Planted::Kind::Link, "/etc/new-victim"}},
        {"another account's directory", {Planted::Kind::Dir, "", 0777}},
    };
    const std::string good = "0123456789abcdefghij";
    const std::string line = DataLine("zImage", 3);
    for (const auto &p : plantings) {
        SCOPED_TRACE(p.what);
        appliance::Plant(kScratch, p.planted);
        appliance::WriteFile(kList, line);
        appliance::WriteFile(kDir + "/zImage", good);
        EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0);
        // The same size and sample, another crc.
        appliance::WriteFile(kDir + "/zImage", "0123456789abcdefghiX");
        EXPECT_EQ(CksumCheckDir(kDir.c_str()), 0x3800);

        struct stat st {};
        ASSERT_EQ(lstat(kScratch.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, appliance::kOtherAccount);
        if (p.planted.kind == Planted::Kind::File) {
            EXPECT_EQ(appliance::ReadFile(kScratch), p.planted.content);
        }
        EXPECT_EQ(appliance::ReadFile("/etc/victim"), "keep me\n");
        EXPECT_FALSE(appliance::Exists("/etc/new-victim"));
        EXPECT_EQ(ScratchLeftInTmp(), "cksum.tmp\n");
    }
}

using ChecksumRefCompare = appliance::ApplianceTest;

TEST_F(ChecksumRefCompare, ComparesTheFirstTwoFields)
{
    struct Case {
        const char *scratch;
        int result;
    } cases[] = {
        {"123 45 /volume1/patch/x\n", 0},
        {"  123\t45\nother\n", 0},
        {"123 46 x\n", 0x3800},
        {"1234 45 x\n", 0x3800},
        {"123\n", 0x3800},
        {"\n123 45\n", 0x3800},
        {"", 0x3800},
    };
    for (const auto &c : cases) {
        appliance::WriteFile(kScratch, c.scratch);
        EXPECT_EQ(CksumRefCompare("123", "45"), c.result) << c.scratch;
    }
    appliance::Remove(kScratch);
    EXPECT_EQ(CksumRefCompare("123", "45"), 0x0900);
}

// The fixed name lies in "/tmp": its content counts only from root's own
// regular file that no one else may write.
TEST_F(ChecksumRefCompare, ReadsOnlyRootsOwnFile)
{
    using appliance::Planted;
    appliance::ShareTmp();
    appliance::WriteFile("/tmp/elsewhere", "123 45\n");
    const appliance::PlantingCase plantings[] = {
        {"another account's file", {Planted::Kind::File, "123 45\n", 0644}},
        {"a link to root's file", {Planted::Kind::Link, "/tmp/elsewhere"}},
        {"a FIFO", {Planted::Kind::Fifo}},
    };
    for (const auto &p : plantings) {
        appliance::Plant(kScratch, p.planted);
        EXPECT_EQ(CksumRefCompare("123", "45"), 0x0900) << p.what;
    }
    appliance::Remove(kScratch);
    appliance::WriteFile(kScratch, "123 45\n", 0666);
    EXPECT_EQ(CksumRefCompare("123", "45"), 0x0900) << "root's file that anyone may write";
    appliance::WriteFile(kScratch, "123 45\n", 0644);
    EXPECT_EQ(CksumRefCompare("123", "45"), 0);
}

} // namespace
