/*
 * Tests the service configuration library against files written into three layer directories: a
 * base layer, an override layer and a run-time layer. The library must validate base files against
 * a key table, enumerate base files and move invalid ones aside, and merge the layers member by
 * member. It must also read and write string arrays of the merged object, replace layer files by
 * rename, and build layer paths. Each test writes layer files through the fixture helpers, calls
 * the library, and checks the return value, WLIBCErrCodeGet and syslog text. SzList results are
 * owned by ListPtr, but calls that take SzList** get a raw pointer released from it and then reset
 * back.
 */
#include "appliance.h"
#include "corelib.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Layer 0; PathsStayInsideTheLayerDirectories maps layer numbers 0, 1 and 2 to these three
// directories in this order.
const std::string kBaseDir = "/usr/corv/etc/corvservice.d/";
const std::string kOverrideDir = "/usr/corv/etc/corvservice.override/";
const std::string kRunDir = "/run/corvservice/service/";
// The smallest base config that validates: auto_start is a string and init_job_map holds a
// non-empty upstart array.
const std::string kMinimal = R"({"auto_start": "yes", "init_job_map": {"upstart": ["job"]}})";

// Drops one json-c reference, so a JsonPtr frees an object the library returned or parsed when it
// leaves scope.
struct JsonPut {
    void operator()(json_object *obj) const { json_object_put(obj); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;
struct ListFree {
    void operator()(SzList *list) const { WLIBCSzListFree(list); }
};
using ListPtr = std::unique_ptr<SzList, ListFree>;
using Strings = std::vector<std::string>;

// Copies each string of the list by index so that results compare with EXPECT_EQ; the list must
// not be null.
Strings Items(const SzList *list)
{
    Strings items;
    for (int i = 0; i < list->count; ++i) {
        items.emplace_back(WLIBCSzListGet(list, i));
    }
    return items;
}

// Push takes the address of the pointer because it may replace the list, so ownership is taken
// only after the last push. An empty vector yields an empty list, which InfoSet treats as removal.
ListPtr MakeList(const Strings &items)
{
    SzList *list = WLIBCSzListAlloc(512);
    for (const auto &item : items) {
        WLIBCSzListPush(&list, item.c_str());
    }
    return ListPtr(list);
}

class ServiceConfig : public appliance::ApplianceTest {
protected:
    // Base, Override and Run write name.cfg into layers 0, 1 and 2 respectively.
    static void Base(const std::string &name, const std::string &json)
    {
        appliance::WriteFile(kBaseDir + name + ".cfg", json);
    }
    static void Override(const std::string &name, const std::string &json)
    {
        appliance::WriteFile(kOverrideDir + name + ".cfg", json);
    }
    static void Run(const std::string &name, const std::string &json)
    {
        appliance::WriteFile(kRunDir + name + ".cfg", json);
    }

    // Returns json-c's printed form of the member, for example "{ \"upstart\": [ \"c\" ] }", so
    // one string comparison checks the whole value; the marker string stands for a missing key.
    static std::string Member(json_object *obj, const char *key)
    {
        json_object *value = nullptr;
        return json_object_object_get_ex(obj, key, &value) ? json_object_to_json_string(value) : "<absent>";
    }

    // The library may replace the list through the SzList**, so the pointer is released first and
    // reset afterwards, even when the call fails. A failing call returns whatever the list holds,
    // which is empty in every case checked here.
    static Strings InfoGet(const char *service, int type, int expected = 0)
    {
        ListPtr list(WLIBCSzListAlloc(512));
        SzList *raw = list.release();
        EXPECT_EQ(CORVServiceCfgConfigInfoGet(service, type, &raw), expected) << type;
        list.reset(raw);
        return Items(list.get());
    }
};

TEST_F(ServiceConfig, ValidationFollowsTheKeyTable)
{
    struct Case {
        std::string json;
        int result;
        const char *message;
    } cases[] = {
        {R"({"auto_start": "yes", "init_job_map": {"upstart": ["a"], "sysv": ["b"]}, "is_package": 1,
             "required_resource": {"volume": ["v"], "other": 5}, "request_service": ["x"]})",
         0, nullptr},
        {R"({"auto_start": "yes"})", -1, "required key [init_job_map] not exist"},
        {R"({"auto_start": "yes", "init_job_map": {}})", -1, "required key [upstart] not exist"},
        {R"({"auto_start": "yes", "init_job_map": {"upstart": []}})", -1, "[upstart] json array is empty"},
        {R"({"auto_start": "yes", "init_job_map": {"upstart": ["a"]}, "required_resource": {"volume": []}})", -1,
         "[volume] json array is empty"},
        {R"({"auto_start": "yes", "init_job_map": {"upstart": ["a"]}, "required_resource": ["volume"]})", -1,
         "[required_resource] is not a json type object"},
        {R"({"auto_start": true, "init_job_map": {"upstart": ["a"]}})", -1, "[auto_start] json type is not correct"},
        {R"({"auto_start": "yes", "init_job_map": ["upstart"]})", -1, "[init_job_map] json type is not correct"},
        {R"({"auto_start": "yes", "init_job_map": {"upstart": ["a"]}, "stop_hook": ["x"]})", -1,
         "[stop_hook] json type is not correct"},
        {R"(["auto_start"])", -1, "required key [auto_start] not exist"},
    };
    // Every case reuses one path; only the failing cases, which carry a message, are checked for
    // the specific log line.
    const std::string path = kBaseDir + "svc.cfg";
    for (const auto &c : cases) {
        appliance::WriteFile(path, c.json);
        // Clears the error code so that the 0x4000 checked below comes from this validation and
        // not an earlier call.
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(CORVServiceCfgValidate(path.c_str()), c.result) << c.json;
        if (c.message != nullptr) {
            EXPECT_TRUE(appliance::SyslogHas(c.message)) << c.message;
            // Every format failure also logs a generic line naming the file, besides the specific
            // reason.
            EXPECT_TRUE(appliance::SyslogHas("[" + path + "] CheckFromat failed"));
            EXPECT_EQ(WLIBCErrCodeGet(), 0x4000) << c.json;
        }
    }

    struct FileCase {
        const char *path;
        int code;
        const char *message;
    } files[] = {
        {"/usr/corv/etc/corvservice.d/missing.cfg", 0x0700, nullptr},
        {nullptr, 0x0D00, "Bad Parameters."},
    };
    // Truncated JSON fails to parse; it gets the same error code as a key-table failure but its
    // own log message.
    appliance::WriteFile(kBaseDir + "broken.cfg", "{\"auto_start\": ");
    EXPECT_EQ(CORVServiceCfgValidate((kBaseDir + "broken.cfg").c_str()), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x4000);
    EXPECT_TRUE(appliance::SyslogHas("[" + kBaseDir + "broken.cfg] is not a json format file."));
    // A missing file gives 0x0700 with no message checked; a null path is rejected as a bad
    // parameter.
    for (const auto &c : files) {
        EXPECT_EQ(CORVServiceCfgValidate(c.path), -1);
        EXPECT_EQ(WLIBCErrCodeGet(), c.code);
        if (c.message != nullptr) {
            EXPECT_TRUE(appliance::SyslogHas(c.message));
        }
    }
}

TEST_F(ServiceConfig, EnumerationMovesInvalidBaseFilesAside)
{
    Base("good", kMinimal);
    Base("other", kMinimal);
    // Valid JSON but lacking upstart, so enumeration must move it into error/ under the base
    // directory.
    Base("noupstart", R"({"auto_start": "yes", "init_job_map": {}})");
    // Files without the .cfg suffix are neither listed nor moved.
    appliance::WriteFile(kBaseDir + "notes.txt", "not a service");
    // A directory named like a config is not listed either.
    appliance::MakeDir(kBaseDir + "dir.cfg");

    ListPtr names(WLIBCSzListAlloc(512));
    SzList *raw = names.release();
    // Sorted before comparison because the test does not depend on the library's directory order.
    ASSERT_EQ(CORVServiceEnum(&raw), 0);
    names.reset(raw);
    WLIBCSzListSort(names.get(), SZLIST_SORT_STRCMP);
    EXPECT_EQ(Items(names.get()), (Strings{"good", "other"}));
    EXPECT_FALSE(appliance::Exists(kBaseDir + "noupstart.cfg"));
    EXPECT_TRUE(appliance::Exists(kBaseDir + "error/noupstart.cfg"));
    EXPECT_TRUE(appliance::Exists(kBaseDir + "notes.txt"));

    // The next enumeration no longer sees it; the error directory already
    // exists, which is logged each time a file is moved.
    Base("bad", "[]");
    ListPtr paths(WLIBCSzListAlloc(512));
    raw = paths.release();
    ASSERT_EQ(CORVServiceCfgEnum(&raw), 0);
    paths.reset(raw);
    WLIBCSzListSort(paths.get(), SZLIST_SORT_STRCMP);
    EXPECT_EQ(Items(paths.get()), (Strings{kBaseDir + "good.cfg", kBaseDir + "other.cfg"}));
    EXPECT_TRUE(appliance::Exists(kBaseDir + "error/bad.cfg"));
    EXPECT_TRUE(appliance::SyslogHas("Failed to mkdir [/usr/corv/etc/corvservice.d/error] errno=17/"));

    // A null output pointer is rejected with 0x0D00.
    EXPECT_EQ(CORVServiceEnum(nullptr), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
}

TEST_F(ServiceConfig, LayersMergeTopLevelMembersInOrder)
{
    Base("svc", R"({"auto_start": "yes", "init_job_map": {"upstart": ["a"], "sysv": ["b"]}, "display_name": "S"})");
    // With only the base present, auto_start "yes" makes the service enabled.
    EXPECT_EQ(CORVServiceIsEnabled("svc"), 1);

    // An override wins over the base; the run-time layer over both.
    Override("svc", R"({"auto_start": "no", "init_job_map": {"upstart": ["c"]}})");
    EXPECT_EQ(CORVServiceIsEnabled("svc"), 0);
    Run("svc", R"({"auto_start": "yes", "extra": "x"})");
    EXPECT_EQ(CORVServiceIsEnabled("svc"), 1);

    // The merged object belongs to the caller and is released through JsonPtr.
    JsonPtr merged(CORVServiceCfgMergedObjectGet("svc"));
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(Member(merged.get(), "auto_start"), "\"yes\"");
    // Members are replaced whole: the base's "sysv" is gone.
    EXPECT_EQ(Member(merged.get(), "init_job_map"), "{ \"upstart\": [ \"c\" ] }");
    EXPECT_EQ(Member(merged.get(), "display_name"), "\"S\"");
    EXPECT_EQ(Member(merged.get(), "extra"), "\"x\"");

    // The base alone must exist and validate.
    EXPECT_EQ(CORVServiceCfgMergedObjectGet("absent"), nullptr);
    EXPECT_TRUE(appliance::SyslogHas("service config for service [absent] is not exist"));
    Base("invalid", R"({"auto_start": "yes"})");
    // Layer 0 is validated on read, so an invalid base returns null and logs the path.
    EXPECT_EQ(CORVServiceCfgRootObjectGet("invalid", 0), nullptr);
    EXPECT_TRUE(appliance::SyslogHas("Failed to validate service file [" + kBaseDir + "invalid.cfg]"));
}

TEST_F(ServiceConfig, MalformedOverlaysFallBackToTheBase)
{
    Base("svc", kMinimal);
    // Valid JSON that is no object is deleted at the first read.
    Override("svc", R"(["auto_start", "no"])");
    // A non-object override returns null from layer 1 and the file is deleted, not merely skipped.
    EXPECT_EQ(CORVServiceCfgRootObjectGet("svc", 1), nullptr);
    EXPECT_FALSE(appliance::Exists(kOverrideDir + "svc.cfg"));
    EXPECT_TRUE(appliance::SyslogHas("Incorrect object format on service [svc] type [1] config, remove file [" +
                                     kOverrideDir + "svc.cfg]"));
    // A JSON string in the run-time layer is deleted the same way, so the base's auto_start "yes"
    // decides again.
    Run("svc", "\"no\"");
    EXPECT_EQ(CORVServiceIsEnabled("svc"), 1);
    EXPECT_FALSE(appliance::Exists(kRunDir + "svc.cfg"));

    // Broken JSON counts as empty and is kept.
    Override("svc", R"({"auto_start": "no")");
    EXPECT_EQ(CORVServiceIsEnabled("svc"), 1);
    EXPECT_TRUE(appliance::Exists(kOverrideDir + "svc.cfg"));
    // The unparsable layer reads as an empty object, not null, so merging sees no members from it.
    JsonPtr empty(CORVServiceCfgRootObjectGet("svc", 1));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(json_object_object_length(empty.get()), 0);
}

// State 1 comes from auto_start yes without pause, 2 from auto_start no with pause yes, and 3 from
// pause yes with auto_start yes, or from auto_start "Pause". Values compare without regard to
// case, but "yesyes" fails, so the whole word must match. A failure leaves state at 0 and sets
// 0x4000; enabled is 1 only for states 1 and 3.
TEST_F(ServiceConfig, RunStateFromAutoStartAndPause)
{
    struct Case {
        const char *members;
        int result;
        int state;
    } cases[] = {
        {R"("auto_start": "yes")", 0, 1},
        {R"("auto_start": "YES", "pause": "yes")", 0, 3},
        {R"("auto_start": "yes", "pause": "No")", 0, 1},
        {R"("auto_start": "No", "pause": "yes")", 0, 2},
        {R"("auto_start": "Pause")", 0, 3},
        {R"("auto_start": "yesyes")", -1, 0},
        {R"("auto_start": "maybe")", -1, 0},
        {R"("auto_start": "yes", "pause": true)", -1, 0},
    };
    for (const auto &c : cases) {
        // For the first case this builds {"auto_start": "yes", "init_job_map": {"upstart":
        // ["a"]}}.
        Base("svc", std::string("{") + c.members + R"(, "init_job_map": {"upstart": ["a"]}})");
        int state = 0;
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(CORVServiceCfgRunKeyGet("svc", &state), c.result) << c.members;
        EXPECT_EQ(state, c.state) << c.members;
        EXPECT_EQ(WLIBCErrCodeGet(), c.result == 0 ? 0 : 0x4000) << c.members;
        EXPECT_EQ(CORVServiceIsEnabled("svc"), c.state == 1 || c.state == 3 ? 1 : 0) << c.members;
    }
    // A null name reports not enabled rather than an error and logs the failed argument check.
    EXPECT_EQ(CORVServiceIsEnabled(nullptr), 0);
    EXPECT_TRUE(appliance::SyslogHas("Invaild Argument (((void *)0) != szService)=[0]"));
}

TEST_F(ServiceConfig, StringMembersAndPackages)
{
    Base("pkg", R"({"auto_start": "yes", "init_job_map": {"upstart": ["a"]}, "is_package": "yes",
                   "display_name": "Long display name", "status_hook": "/bin/true"})");
    Base("other", R"({"auto_start": "yes", "init_job_map": {"upstart": ["a"]}, "is_package": "YES"})");
    // is_package must be exactly "yes": "YES" counts as no, unlike auto_start, and a missing
    // service also gives 0.
    EXPECT_EQ(CORVServiceIsPackage("pkg"), 1);
    EXPECT_EQ(CORVServiceIsPackage("other"), 0);
    EXPECT_EQ(CORVServiceIsPackage("absent"), 0);

    // With 8 bytes the 17-character name is cut to 7 characters plus the terminator, and the call
    // still returns 1. A missing key returns 0, a non-string member -1 with 0x4000, and a zero
    // size -1 with 0x0D00.
    char value[8] = {};
    EXPECT_EQ(CORVServiceCfgStringValueGet("pkg", "display_name", value, sizeof value), 1);
    EXPECT_STREQ(value, "Long di");
    EXPECT_EQ(CORVServiceCfgStringValueGet("pkg", "missing", value, sizeof value), 0);
    EXPECT_EQ(CORVServiceCfgStringValueGet("pkg", "init_job_map", value, sizeof value), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x4000);
    EXPECT_EQ(CORVServiceCfgStringValueGet("pkg", "display_name", value, 0), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
}

TEST_F(ServiceConfig, InfoGetReadsOneArrayOfTheMergedObject)
{
    // Volume holds a duplicate and the number 7; the result keeps the first order, drops the
    // repeat and the non-string, and yields v1, v2, v3.
    Base("svc", R"({"auto_start": "yes", "init_job_map": {"upstart": ["a"], "sysv": ["s1"]},
                   "required_resource": {"volume": ["v1", "v2", "v1", 7, "v3"]},
                   "required_corvservice": ["x", "x", "y"]})");
    // custom comes from the run-time layer, so InfoGet reads the merged object and not the base
    // alone.
    Run("svc", R"({"custom": ["c1"]})");
    EXPECT_EQ(InfoGet("svc", SERVICE_CFG_INFO_VOLUME), (Strings{"v1", "v2", "v3"}));
    EXPECT_EQ(InfoGet("svc", SERVICE_CFG_INFO_REQUIRED_SERVICE), (Strings{"x", "y"}));
    EXPECT_EQ(InfoGet("svc", SERVICE_CFG_INFO_SYSV), (Strings{"s1"}));
    EXPECT_EQ(InfoGet("svc", SERVICE_CFG_INFO_CUSTOM), (Strings{"c1"}));
    // An absent array is not an error: 0 with an empty list.
    EXPECT_EQ(InfoGet("svc", SERVICE_CFG_INFO_SHARE), Strings{});
    EXPECT_EQ(InfoGet("svc", SERVICE_CFG_INFO_REQUEST_SERVICE), Strings{});

    // Unknown type values, including 0, are rejected before any file is read.
    for (int type : {0x3, 0x200, 0}) {
        EXPECT_EQ(InfoGet("svc", type, -1), Strings{}) << type;
        EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00) << type;
    }

    // The override's string replaces the whole required_resource object, so reading an array
    // beneath it fails with 0x4000.
    Override("svc", R"({"required_resource": "none"})");
    EXPECT_EQ(InfoGet("svc", SERVICE_CFG_INFO_VOLUME, -1), Strings{});
    EXPECT_EQ(WLIBCErrCodeGet(), 0x4000);
}

TEST_F(ServiceConfig, InfoSetWritesTheRowsLayer)
{
    Base("svc", kMinimal);
    // The run-time directory must not exist yet, so the call has to create it.
    ASSERT_FALSE(appliance::Exists("/run/corvservice"));
    // Under umask 077 the default modes would be 0600 and 0700; the 0644 and 0755 checked below
    // show the library sets the modes itself.
    const mode_t oldMask = umask(077);
    ListPtr custom = MakeList({"c2", "c1"});
    EXPECT_EQ(CORVServiceCfgConfigInfoSet("svc", SERVICE_CFG_INFO_CUSTOM, custom.get()), 0);
    umask(oldMask);

    // "custom" is a top-level member of the run-time layer, not the one
    // under "required_resource"; the directory is made as it is needed.
    JsonPtr run(json_object_from_file((kRunDir + "svc.cfg").c_str()));
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(Member(run.get(), "custom"), "[ \"c2\", \"c1\" ]");
    // Only the written member lands in the run-time file; nothing is copied in from the base.
    EXPECT_EQ(json_object_object_length(run.get()), 1);
    struct stat st;
    ASSERT_EQ(stat((kRunDir + "svc.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(stat(kRunDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(InfoGet("svc", SERVICE_CFG_INFO_CUSTOM), (Strings{"c2", "c1"}));

    // Arrays under a parent go to the override layer; a parent that is no
    // object is replaced.
    Override("svc", R"({"required_resource": "none", "auto_start": "no"})");
    ListPtr volumes = MakeList({"volume1"});
    EXPECT_EQ(CORVServiceCfgConfigInfoSet("svc", SERVICE_CFG_INFO_VOLUME, volumes.get()), 0);
    JsonPtr over(json_object_from_file((kOverrideDir + "svc.cfg").c_str()));
    EXPECT_EQ(Member(over.get(), "required_resource"), "{ \"volume\": [ \"volume1\" ] }");
    EXPECT_EQ(Member(over.get(), "auto_start"), "\"no\"");

    // An empty or missing list removes the member.
    ListPtr none = MakeList({});
    EXPECT_EQ(CORVServiceCfgConfigInfoSet("svc", SERVICE_CFG_INFO_CUSTOM, none.get()), 0);
    EXPECT_EQ(appliance::ReadFile(kRunDir + "svc.cfg"), "{\n}");
    EXPECT_EQ(CORVServiceCfgConfigInfoSet("svc", SERVICE_CFG_INFO_VOLUME, nullptr), 0);
    EXPECT_EQ(InfoGet("svc", SERVICE_CFG_INFO_VOLUME), Strings{});

    // 0x81 is not an accepted type.
    EXPECT_EQ(CORVServiceCfgConfigInfoSet("svc", 0x81, custom.get()), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
    // A run-time layer holding an array cannot be edited, so the set fails and logs.
    Run("svc", "[1]");
    EXPECT_EQ(CORVServiceCfgConfigInfoSet("svc", SERVICE_CFG_INFO_CUSTOM, custom.get()), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get json object for set service config info"));
}

// A layer file is replaced, never rewritten in place: a reader (or a power
// cut) sees the old file or the complete new one.
TEST_F(ServiceConfig, LayerFilesAreReplacedAtomically)
{
    const std::string path = kOverrideDir + "svc.cfg";
    Override("svc", R"({"auto_start": "no"})");
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // The reader opened before the write keeps the old inode and must still read the old bytes
    // after the rename.
    FILE *reader = fopen(path.c_str(), "r");
    ASSERT_NE(reader, nullptr);

    JsonPtr obj(json_tokener_parse(R"({"auto_start": "yes"})"));
    ASSERT_EQ(CORVServiceCfgFileWrite(path.c_str(), obj.get()), 0);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    // The writer prints members indented by two spaces, with no space after the colon.
    EXPECT_EQ(appliance::ReadFile(path), "{\n  \"auto_start\":\"yes\"\n}");
    char old[64] = {};
    EXPECT_GT(fread(old, 1, sizeof old - 1, reader), 0u);
    EXPECT_STREQ(old, R"({"auto_start": "no"})");
    fclose(reader);

    // A failed rename leaves the target and no temporary file behind.
    appliance::MakeDir(kOverrideDir + "dir.cfg/inside");
    EXPECT_EQ(CORVServiceCfgFileWrite((kOverrideDir + "dir.cfg").c_str(), obj.get()), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x2800);
    appliance::CommandResult listing = appliance::RunCommand("ls -A " + kOverrideDir);
    EXPECT_EQ(listing.output, "dir.cfg\nsvc.cfg\n");

    EXPECT_EQ(CORVServiceCfgFileWrite(path.c_str(), nullptr), -1);
    EXPECT_TRUE(appliance::SyslogHas("Invaild Argument (NULL != pObj)=[0]"));
}

TEST_F(ServiceConfig, PathsStayInsideTheLayerDirectories)
{
    // The buffer holds every expected path; the 16-byte buffer below is too small for any of them,
    // so the call returns -1.
    char path[4095];
    struct Case {
        int layer;
        std::string expected;
    } cases[] = {
        {0, kBaseDir + "svc.cfg"},
        {1, kOverrideDir + "svc.cfg"},
        {2, kRunDir + "svc.cfg"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(CORVServiceCfgConfigPathGet(c.layer, "svc", path, sizeof path), 0);
        EXPECT_EQ(path, c.expected);
    }
    char small[16];
    EXPECT_EQ(CORVServiceCfgConfigPathGet(0, "svc", small, sizeof small), -1);
    EXPECT_EQ(CORVServiceCfgConfigPathGet(0, "svc", path, 0), -1);
    EXPECT_TRUE(appliance::SyslogHas("Invaild Argument (0 < cbPath)=[0]"));

    // Only layers 0 to 2 exist; both neighbours are rejected as bad parameters.
    for (int layer : {-1, 3}) {
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(CORVServiceCfgConfigPathGet(layer, "svc", path, sizeof path), -1);
        EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
    }
    // A name that is not one path component would leave the directory.
    Base("svc", kMinimal);
    ListPtr custom = MakeList({"c"});
    // A name with a slash, a dot, two dots or nothing at all is rejected, both when building a
    // path and when setting info.
    for (const char *name : {"../../../../etc/evil", "..", ".", ""}) {
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(CORVServiceCfgConfigPathGet(2, name, path, sizeof path), -1) << name;
        EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00) << name;
        EXPECT_EQ(CORVServiceCfgConfigInfoSet(name, SERVICE_CFG_INFO_CUSTOM, custom.get()), -1) << name;
    }
    // Neither the traversal nor the dot-dot name left a file behind.
    EXPECT_FALSE(appliance::Exists("/etc/evil.cfg"));
    EXPECT_FALSE(appliance::Exists("/run/corvservice/service/..cfg"));
}

} // namespace
