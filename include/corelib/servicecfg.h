// Service configuration files: one JSON object per service, in three layers
// (base, override, run time) merged member by member.
#pragma once

#include "corelib/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

// Layer types and their files ("%s" is the service name).
enum {
    SERVICE_CFG_LAYER_BASE = 0,     // "/usr/corv/etc/corvservice.d/%s.cfg", must exist and validate
    SERVICE_CFG_LAYER_OVERRIDE = 1, // "/usr/corv/etc/corvservice.override/%s.cfg", optional
    SERVICE_CFG_LAYER_RUNTIME = 2,  // "/run/corvservice/service/%s.cfg", optional
};

// ServiceCfgInfoType: one bit per string array that can be read and written.
enum {
    SERVICE_CFG_INFO_VOLUME = 0x1,
    SERVICE_CFG_INFO_SHARE = 0x2,
    SERVICE_CFG_INFO_UPSTART = 0x4,
    SERVICE_CFG_INFO_SYSV = 0x8,
    SERVICE_CFG_INFO_REQUIRED_SERVICE = 0x10,
    SERVICE_CFG_INFO_CONFLICT_SERVICE = 0x20,
    SERVICE_CFG_INFO_FIREWALL_SECTION_MAP = 0x40,
    SERVICE_CFG_INFO_CUSTOM = 0x80,
    SERVICE_CFG_INFO_REQUEST_SERVICE = 0x100,
};

// Run states of CORVServiceCfgRunKeyGet.
enum {
    SERVICE_RUN_ENABLED = 1,
    SERVICE_RUN_DISABLED = 2,
    SERVICE_RUN_PAUSED = 3,
};

// One row of the info table: the array member, its parent object (null: top
// level) and the layer a write goes to. The table ends with a row of type 0.
typedef struct ServiceCfgInfo {
    int type;
    const char *szKey;
    const char *szParent;
    int layer;
} ServiceCfgInfo;

int CORVServiceCfgConfigPathGet(int layer, const char *szServ, char *szPath, int cbPath);
// 0 when the file parses and passes the key table, -1 otherwise.
int CORVServiceCfgValidate(const char *szPath);
// The layer's object (caller releases it with json_object_put), or null.
struct json_object *CORVServiceCfgRootObjectGet(const char *szServ, int layer);
// The base with the override and run-time layers' top-level members over it.
struct json_object *CORVServiceCfgMergedObjectGet(const char *szServ);
void CORVServiceCfgObjectMerge(struct json_object *pOverlay, struct json_object *pTarget);
// Replaces szPath atomically with the object in pretty form, mode 0644.
int CORVServiceCfgFileWrite(const char *szPath, struct json_object *pObj);
int CORVServiceCfgRootObjectSet(const char *szServ, struct json_object *pObj, int layer);
// 1 found (copied, cut to the buffer), 0 absent, -1 error.
int CORVServiceCfgStringValueGet(const char *szServ, const char *szKey, char *szValue, int cbValue);
int CORVServiceCfgRunKeyGet(const char *szService, int *pRunState);
int CORVServiceIsEnabled(const char *szService);
int CORVServiceIsPackage(const char *szService);
// Append the paths of all valid base files / the names of their services.
int CORVServiceCfgEnum(SzList **pList);
int CORVServiceEnum(SzList **pList);
// Appends the array's strings not yet in the list; the list's count, 0 when
// the member is absent or no array, -1 on bad arguments.
int CORVServiceCfgListGetFromArray(struct json_object *pObj, const char *szKey, SzList **pList);
const ServiceCfgInfo *CORVServiceCfgInfoTableGet(void);
int CORVServiceCfgConfigInfoGet(const char *szServ, int type, SzList **pList);
// A null or empty list removes the member.
int CORVServiceCfgConfigInfoSet(const char *szServ, int type, const SzList *values);

#ifdef __cplusplus
}
#endif
