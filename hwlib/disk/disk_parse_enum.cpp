// The rule files of the disk actions, read with libxml2. The files come
// with the system, but a custom file may be laid by hand: the parser never
// loads a DTD or an external entity, and touches no network.
#include "copy_cut.h"
#include "corelib/keyvalue.h"
#include "corelib/strutil.h"
#include "corv_conventions.h"
#include "hwlib/disk_action.h"

#include <cstdlib>
#include <cstring>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <memory>
#include <strings.h>

namespace {

constexpr const char *kKeywords[] = {
    "APM_255",    "APM_254",    "NCQ_OFF", "NCQ_ON",       "WD_IDLE_CHECK",      "DSLEEP_WCACHE_OFF",
    "WD_IDLE_OFF", "WCACHE_OFF", "HIBERNATION_OFF", "DSLEEP_OFF", "TIMEOUT_15",   "TIMEOUT_23",
    "SECERA_OFF", "EPC_OFF",    "SCT_OFF", "WCACHE_OFF_DISABLE", "TRIM_OFF",    "DZAT_OFF",
    "DSL_OFF",    "NCQ_ADJUST", "DUMMY",   "START_STOP",
};
static_assert(sizeof kKeywords / sizeof kKeywords[0] == DISK_ACTION_NONE, "one keyword per action id");

// No external DTD or entity is loaded and nothing is fetched (neither
// XML_PARSE_NOENT nor XML_PARSE_DTDLOAD). Entities declared in the file
// itself stay references in the tree and are expanded when an attribute or
// a keyword is read (both are read in line). Parse errors go to the log
// line, not stderr.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct DocFree {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
struct ContextFree {
    void operator()(xmlXPathContext *ctx) const { xmlXPathFreeContext(ctx); }
};
struct ObjectFree {
    void operator()(xmlXPathObject *obj) const { xmlXPathFreeObject(obj); }
};
struct XmlFree {
    void operator()(xmlChar *text) const { xmlFree(text); }
};
using XmlText = std::unique_ptr<xmlChar, XmlFree>;

char *Text(const XmlText &text)
{
    return reinterpret_cast<char *>(text.get());
}

// Copies an attribute's value into a rule field: its first 31 characters,
// trimmed of blanks and one pair of double quotes.
void SetField(char (&field)[32], const char *szValue)
{
    corv::CopyCut(field, sizeof field, szValue != nullptr ? szValue : "");
    WLIBCStrTrimSpace(field, nullptr);
}

// The attributes kept as texts, and the field of each.
constexpr struct {
    const char *name;
    char (DISK_ACTION_RULE::*field)[32];
} kTextAttributes[] = {
    {"model", &DISK_ACTION_RULE::szModel},         {"firmware", &DISK_ACTION_RULE::szFirmware},
    {"serial", &DISK_ACTION_RULE::szSerial},       {"eunit", &DISK_ACTION_RULE::szEunit},
    {"version", &DISK_ACTION_RULE::szVersion},     {"vendor", &DISK_ACTION_RULE::szVendor},
    {"adaptercard", &DISK_ACTION_RULE::szAdapterCard}, {"extra_info", &DISK_ACTION_RULE::szExtraInfo},
};

void FillFromAttributes(xmlNode *node, DISK_ACTION_RULE *rule)
{
    for (xmlAttr *attr = node->properties; attr != nullptr; attr = attr->next) {
        const char *name = reinterpret_cast<const char *>(attr->name);
        if (strcasecmp(name, "internal") == 0) {
            rule->internal = 1;
            continue;
        }
        for (const auto &text : kTextAttributes) {
            if (strcasecmp(name, text.name) == 0) {
                XmlText value(xmlNodeListGetString(node->doc, attr->children, 1));
                SetField(rule->*text.field, Text(value));
                break;
            }
        }
    }
}

// Room for `more` rules after the ones held; the new slots are cleared.
bool Grow(DISK_ACTION_RULES *pRules, int more, const char *szFile, int optional, int *pResult)
{
    const size_t total = static_cast<size_t>(pRules->count) + static_cast<size_t>(more);
    if (pRules->rules == nullptr) {
        pRules->rules = static_cast<DISK_ACTION_RULE *>(calloc(total, sizeof(DISK_ACTION_RULE)));
        if (pRules->rules == nullptr) {
            CORV_LOG("malloc error size [%zd]", total * sizeof(DISK_ACTION_RULE));
            pRules->count = 0;
            *pResult = -1;
            return false;
        }
        return true;
    }
    auto *grown = static_cast<DISK_ACTION_RULE *>(realloc(pRules->rules, total * sizeof(DISK_ACTION_RULE)));
    if (grown == nullptr) {
        CORV_LOG("Failed to realloc size [%zd], ignore this file %s", total * sizeof(DISK_ACTION_RULE), szFile);
        *pResult = optional == 1 ? 0 : -1;
        return false;
    }
    memset(grown + pRules->count, 0, static_cast<size_t>(more) * sizeof(DISK_ACTION_RULE));
    pRules->rules = grown;
    return true;
}

// The rules of one file appended to pRules; 0, or -1 after which the caller
// frees every rule.
int ParseInto(const char *szFile, DISK_ACTION_RULES *pRules, const char *szXPath, int optional)
{
    std::unique_ptr<xmlDoc, DocFree> doc;
    if (WLIBCFileIsRegular(szFile) == 1) {
        doc.reset(xmlReadFile(szFile, nullptr, kParseOptions));
    }
    if (!doc) {
        if (optional == 1) {
            return 0;
        }
        CORV_LOG("Error: unable to parse file [%s]", szFile);
        return -1;
    }
    std::unique_ptr<xmlXPathContext, ContextFree> context(xmlXPathNewContext(doc.get()));
    if (!context) {
        CORV_LOG("Error: unable to create new XPath context");
        return -1;
    }
    std::unique_ptr<xmlXPathObject, ObjectFree> result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(szXPath), context.get()));
    if (!result) {
        CORV_LOG("Error: unable to evaluate xpath expression %s", szXPath);
        return -1;
    }
    const xmlNodeSet *nodes = result->nodesetval;
    const int count = nodes != nullptr ? nodes->nodeNr : 0;
    if (count == 0) {
        if (optional == 1) {
            return 0;
        }
        CORV_LOG("Error: [%s] result nodes is %d", szXPath, count);
        return -1;
    }
    int grown = 0;
    if (!Grow(pRules, count, szFile, optional, &grown)) {
        return grown;
    }
    for (int i = 0; i < count; ++i) {
        xmlNode *node = nodes->nodeTab[i];
        if (node->type != XML_ELEMENT_NODE || strcmp(reinterpret_cast<const char *>(node->name), "disk") != 0) {
            continue;
        }
        DISK_ACTION_RULE *rule = &pRules->rules[pRules->count];
        XmlText keyword(xmlNodeGetContent(node));
        if (!keyword || CORVDiskParseAction(Text(keyword), &rule->id, rule->szAction, sizeof rule->szAction) != 0) {
            // The slot is used by the next rule.
            memset(rule, 0, sizeof *rule);
            continue;
        }
        FillFromAttributes(node, rule);
        ++pRules->count;
    }
    return 0;
}

} // namespace

int CORVDiskParseAction(const char *szKeyword, int *pId, char *szAction, int cbAction)
{
    if (szKeyword == nullptr || pId == nullptr || szAction == nullptr || cbAction <= 0) {
        return -1;
    }
    for (int id = 0; id < DISK_ACTION_NONE; ++id) {
        if (strcasecmp(szKeyword, kKeywords[id]) == 0) {
            corv::CopyCut(szAction, static_cast<size_t>(cbAction), kKeywords[id]);
            *pId = id;
            return 0;
        }
    }
    *pId = DISK_ACTION_NONE;
    syslog(LOG_DEBUG, "%s:%d No such case in action. [%s]", CORV_SOURCE_FILE, __LINE__, szKeyword);
    return -1;
}

int CORVDiskParseEnum(const char *szFile, DISK_ACTION_RULES *pRules, const char *szXPath, int optional)
{
    if (pRules == nullptr) {
        return -1;
    }
    if (szFile == nullptr || szXPath == nullptr) {
        CORVDiskParseEnumFree(pRules);
        return -1;
    }
    if (ParseInto(szFile, pRules, szXPath, optional) != 0) {
        CORVDiskParseEnumFree(pRules);
        return -1;
    }
    return 0;
}

int CORVDiskParseEnumFree(DISK_ACTION_RULES *pRules)
{
    if (pRules == nullptr) {
        CORV_LOG("argument fail");
        return -1;
    }
    free(pRules->rules);
    pRules->rules = nullptr;
    pRules->count = 0;
    return 0;
}
