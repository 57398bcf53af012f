// The cluster stack's tools in the simulated appliance (cibadmin, crm,
// crm_resource, crm_node, corosync-objctl and the IP resource agent), sharing
// one state under "/sim/cluster/": what one call creates the next finds.
// The scripted stand-in at each tool's path logs the call and runs this
// program as "cluster_stack <tool path> <arguments>"; tests lay and read the
// state with "cluster_stack --state <command> ...".
//
// State: "cib.xml" (the cluster information base: nodes, keyed by their
// host names, with their attributes (stand-by), resources with their meta
// attributes, constraints, node states with fail counts; no such file: no
// cluster), "running" (lines "<resource> <node> [<role>]": where the cluster
// placed each resource), "nodes" (what "crm_node --list" prints: the
// Corosync node id, the name, the state), "messages" (lines
// "<node>\t<message>"), "ip" (the agent's last action).
//
// The tools are those of the stack generation that runs Pacemaker over
// Corosync 1 (the object database tool, node ids equal to the host names in
// the information base), exiting with the error number of what failed:
// 6 (ENXIO) for a query or a resource that matches nothing, 107 (ENOTCONN)
// without a cluster, 203 for an update the schema refuses (a location
// constraint of a resource that does not exist). Deleting what does not
// exist succeeds; a delete removes the first match only. The crm shell
// exits 1 for any failure.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// All state files live here. main creates the directory on every call and ignores the error when
// it already exists.
constexpr const char *kDir = "/sim/cluster";
constexpr int kOk = 0;
constexpr int kError = 1;
constexpr int kNotFound = 6;           // ENXIO
// Also what main returns for a tool name it does not know.
constexpr int kUsage = 64;             // EX_USAGE
constexpr int kNotConnected = 107;     // ENOTCONN
constexpr int kSchemaValidation = 203; // the update does not conform to the schema

std::string StatePath(std::string_view name)
{
    return std::string(kDir) + "/" + std::string(name);
}

// A missing file reads as an empty string, so an absent "running" or "nodes" file behaves as one
// with no lines.
std::string ReadText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string &path, const std::string &text)
{
    // Written to "<path>.new" and then renamed over the target, so a reader sees either the old
    // file or the new one, never a partial write.
    const std::string temp = path + ".new";
    std::ofstream(temp) << text;
    rename(temp.c_str(), path.c_str());
}

void AppendText(const std::string &path, const std::string &text)
{
    // Opening in append mode creates the file when it is missing.
    std::ofstream(path, std::ios::app) << text;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Splits on any run of whitespace, so "r1 node-a Master" gives three words.
std::vector<std::string> Words(const std::string &line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

const xmlChar *X(const char *text)
{
    return reinterpret_cast<const xmlChar *>(text);
}

// A missing attribute and an empty one both give ""; HasAttr is what tells them apart.
std::string Attr(xmlNodePtr node, const char *name)
{
    xmlChar *value = xmlGetProp(node, X(name));
    std::string text = value != nullptr ? reinterpret_cast<const char *>(value) : "";
    xmlFree(value);
    return text;
}

bool HasAttr(xmlNodePtr node, const char *name)
{
    return xmlHasProp(node, X(name)) != nullptr;
}

bool NameIs(xmlNodePtr node, const char *name)
{
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, X(name)) == 0;
}

// The CIB, loaded for one call and saved when the call changed it.
class Cib {
public:
    // False both when "cib.xml" is absent and when it does not parse; every tool turns that into
    // "no cluster".
    bool Load()
    {
        if (access(StatePath("cib.xml").c_str(), F_OK) != 0) {
            return false;
        }
        // NOBLANKS drops whitespace-only text nodes so that Save's indentation is not stacked onto
        // old whitespace; NONET stops network fetches while parsing.
        doc_ = xmlReadFile(StatePath("cib.xml").c_str(), nullptr, XML_PARSE_NOBLANKS | XML_PARSE_NONET);
        return doc_ != nullptr;
    }
    ~Cib() { xmlFreeDoc(doc_); }
    // Writes the file in place with indentation, unlike WriteText's temporary-file-and-rename.
    void Save() const { xmlSaveFormatFile(StatePath("cib.xml").c_str(), doc_, 1); }
    xmlDocPtr Doc() const { return doc_; }

    // Every element the XPath selects; false when it does not compile.
    bool Select(const std::string &xpath, std::vector<xmlNodePtr> &found) const
    {
        xmlXPathContextPtr context = xmlXPathNewContext(doc_);
        xmlXPathObjectPtr result = xmlXPathEvalExpression(X(xpath.c_str()), context);
        if (result == nullptr) {
            xmlXPathFreeContext(context);
            return false;
        }
        // Only a node-set adds elements. An expression that yields a number or string compiles,
        // returns true and adds nothing.
        if (result->type == XPATH_NODESET && result->nodesetval != nullptr) {
            for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
                found.push_back(result->nodesetval->nodeTab[i]);
            }
        }
        xmlXPathFreeObject(result);
        xmlXPathFreeContext(context);
        return true;
    }
    // nullptr covers both an XPath that does not compile and one that matches nothing.
    xmlNodePtr First(const std::string &xpath) const
    {
        std::vector<xmlNodePtr> found;
        return Select(xpath, found) && !found.empty() ? found.front() : nullptr;
    }
    xmlNodePtr Section(const char *name) const
    {
        // "status" sits directly under /cib, and every other section sits under configuration;
        // Section("constraints") gives "/cib/configuration/constraints".
        const std::string path = std::strcmp(name, "status") == 0 ? "/cib/status" : std::string("/cib/configuration/") + name;
        return First(path);
    }
    bool ResourceExists(const std::string &id) const
    {
        // An id holding a double quote would break out of the quoted XPath literal, so it counts
        // as missing. The // also finds primitives nested inside groups or clones.
        return !id.empty() && id.find('"') == std::string::npos &&
               First("/cib/configuration/resources//primitive[@id=\"" + id + "\"]") != nullptr;
    }

private:
    xmlDocPtr doc_ = nullptr;
};

// Prints the node unformatted, followed by one newline, so each selected element takes one line.
void Print(xmlDocPtr doc, xmlNodePtr node)
{
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlNodeDump(buffer, doc, node, 0, 0);
    std::cout << reinterpret_cast<const char *>(xmlBufferContent(buffer)) << "\n";
    xmlBufferFree(buffer);
}

// Merges an element into its counterpart: attributes set, children with an
// id merged into the child of the same name and id, others appended.
void Merge(xmlNodePtr into, xmlNodePtr from)
{
    for (xmlAttrPtr attr = from->properties; attr != nullptr; attr = attr->next) {
        // An attribute's value is held in its text children, which xmlNodeGetContent joins.
        xmlChar *value = xmlNodeGetContent(attr->children);
        xmlSetProp(into, attr->name, value);
        xmlFree(value);
    }
    for (xmlNodePtr child = from->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        xmlNodePtr match = nullptr;
        for (xmlNodePtr mine = into->children; mine != nullptr && match == nullptr; mine = mine->next) {
            const bool sameName = mine->type == XML_ELEMENT_NODE && xmlStrcmp(mine->name, child->name) == 0;
            // A child with an id pairs with the same-named element that has the same id; a child
            // without one pairs with the first same-named element that also has none. Merging
            // <constraints><rsc_location id="l1"/></constraints> thus appends l1 unless an l1
            // exists, and merges into it when it does.
            const bool sameId = HasAttr(child, "id") ? Attr(mine, "id") == Attr(child, "id") : !HasAttr(mine, "id");
            if (sameName && sameId) {
                match = mine;
            }
        }
        if (match != nullptr) {
            Merge(match, child);
        } else {
            // A deep copy into the CIB's own document; the caller frees the source document
            // afterwards.
            xmlAddChild(into, xmlDocCopyNode(child, into->doc, 1));
        }
    }
}

// A pre-order depth-first search that tests each element before its descendants. Only the
// pattern's name and attributes count, not its children, so <rsc_location rsc="r1"/> matches the
// first rsc_location for r1 whatever its id.
xmlNodePtr FirstMatch(xmlNodePtr under, xmlNodePtr pattern)
{
    for (xmlNodePtr node = under->children; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) {
            continue;
        }
        bool matches = xmlStrcmp(node->name, pattern->name) == 0;
        for (xmlAttrPtr attr = pattern->properties; matches && attr != nullptr; attr = attr->next) {
            const char *attrName = reinterpret_cast<const char *>(attr->name);
            matches = HasAttr(node, attrName) && Attr(node, attrName) == Attr(pattern, attrName);
        }
        if (matches) {
            return node;
        }
        if (xmlNodePtr below = FirstMatch(node, pattern); below != nullptr) {
            return below;
        }
    }
    return nullptr;
}

// Walks the whole given tree. A single rsc_location whose rsc names no primitive, including one
// with no rsc attribute at all, refuses the entire update.
bool LocationsKnown(const Cib &cib, xmlNodePtr node)
{
    if (NameIs(node, "rsc_location") && !cib.ResourceExists(Attr(node, "rsc"))) {
        return false;
    }
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && !LocationsKnown(cib, child)) {
            return false;
        }
    }
    return true;
}

// The value after an option, "--opt value" or "--opt=value".
bool Option(const std::vector<std::string> &args, std::initializer_list<const char *> names, std::string &value)
{
    // The first argument holding any of the names wins. A bare "--opt" as the last argument has no
    // value and does not match, while "--opt=" matches with an empty value.
    for (size_t i = 0; i < args.size(); ++i) {
        for (const char *name : names) {
            if (args[i] == name && i + 1 < args.size()) {
                value = args[i + 1];
                return true;
            }
            const std::string prefix = std::string(name) + "=";
            if (args[i].rfind(prefix, 0) == 0) {
                value = args[i].substr(prefix.size());
                return true;
            }
        }
    }
    return false;
}

// Only exact matches count, so combined short options are not split; "-Ql" is therefore listed as
// a name of its own.
bool Flag(const std::vector<std::string> &args, std::initializer_list<const char *> names)
{
    for (const auto &arg : args) {
        for (const char *name : names) {
            if (arg == name) {
                return true;
            }
        }
    }
    return false;
}

int Cibadmin(const std::vector<std::string> &args)
{
    Cib cib;
    if (!cib.Load()) {
        std::cerr << "Could not connect to the CIB service: Transport endpoint is not connected\n";
        return kNotConnected;
    }
    std::string xpath;
    std::string xml;
    const bool hasXpath = Option(args, {"--xpath", "-A"}, xpath);
    // The branches are tried in the order query, create, delete, modify, so when several of these
    // flags are given the earliest one decides.
    if (Flag(args, {"--query", "-Q", "-Ql"})) {
        std::vector<xmlNodePtr> found;
        if (!hasXpath) {
            Print(cib.Doc(), xmlDocGetRootElement(cib.Doc()));
            return kOk;
        }
        // An XPath that does not compile selects nothing.
        cib.Select(xpath, found);
        for (xmlNodePtr node : found) {
            Print(cib.Doc(), node);
        }
        if (found.empty()) {
            std::cerr << "Call cib_query failed (-6): No such device or address\n";
            return kNotFound;
        }
        return kOk;
    }
    if (Flag(args, {"--create", "-C"})) {
        if (!Option(args, {"-X", "--xml-text"}, xml)) {
            return kUsage;
        }
        // NOBLANKS keeps whitespace-only text out of the subtrees that Merge copies into the CIB.
        xmlDocPtr given = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NOBLANKS);
        if (given == nullptr) {
            return kUsage;
        }
        xmlNodePtr root = xmlDocGetRootElement(given);
        const std::string name = reinterpret_cast<const char *>(root->name);
        // The root element's name picks the target. <configuration> merges into the whole
        // configuration element, <status> into /cib/status, and <resources> into that section. Any
        // other name finds no section and gives kUsage.
        xmlNodePtr into = name == "configuration" ? cib.First("/cib/configuration") : cib.Section(name.c_str());
        int status = kOk;
        if (into == nullptr) {
            status = kUsage;
        } else if (!LocationsKnown(cib, root)) {
            std::cerr << "Call cib_create failed (-203): Update does not conform to the configured schema\n";
            status = kSchemaValidation;
        } else {
            Merge(into, root);
            cib.Save();
        }
        xmlFreeDoc(given);
        return status;
    }
    if (Flag(args, {"--delete", "-D"})) {
        std::string objType;
        if (hasXpath) {
            // The first match only ("--delete-all" removes every one); none
            // is no failure: it was removed already.
            std::vector<xmlNodePtr> found;
            cib.Select(xpath, found);
            if (!found.empty()) {
                xmlUnlinkNode(found.front());
                xmlFreeNode(found.front());
                cib.Save();
            }
            return kOk;
        }
        // Without an XPath, a delete needs both an object type (the section) and an XML pattern.
        if (!Option(args, {"--obj_type", "-o"}, objType) || !Option(args, {"--crm_xml", "-X", "--xml-text"}, xml)) {
            return kUsage;
        }
        // Blanks do not matter here because only the pattern's name and attributes are used.
        xmlDocPtr given = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, 0);
        xmlNodePtr section = cib.Section(objType.c_str());
        if (given == nullptr || section == nullptr) {
            xmlFreeDoc(given);
            return kUsage;
        }
        // The first element below the section, depth first, of the pattern's
        // name whose attributes include all of the pattern's.
        xmlNodePtr match = FirstMatch(section, xmlDocGetRootElement(given));
        if (match != nullptr) {
            xmlUnlinkNode(match);
            xmlFreeNode(match);
            cib.Save();
        }
        xmlFreeDoc(given);
        return kOk;
    }
    if (Flag(args, {"--modify", "-M"})) {
        if (!Option(args, {"--xml-text", "-X"}, xml)) {
            return kUsage;
        }
        xmlDocPtr given = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, 0);
        if (given == nullptr) {
            return kUsage;
        }
        // Only attributes of the root <cib> element change. The given root's element name and any
        // children it has are ignored.
        xmlNodePtr root = xmlDocGetRootElement(cib.Doc());
        for (xmlAttrPtr attr = xmlDocGetRootElement(given)->properties; attr != nullptr; attr = attr->next) {
            const char *attrName = reinterpret_cast<const char *>(attr->name);
            std::string value = Attr(xmlDocGetRootElement(given), attrName);
            // A value of "<name>++" increments the attribute. With epoch="epoch++" and a current
            // epoch of 1 the result is 2; a missing attribute reads as 0 and becomes 1.
            if (value == std::string(attrName) + "++") {
                value = std::to_string(std::atol(Attr(root, attrName).c_str()) + 1);
            }
            xmlSetProp(root, attr->name, X(value.c_str()));
        }
        xmlFreeDoc(given);
        cib.Save();
        return kOk;
    }
    return kUsage;
}

xmlNodePtr MetaAttributes(const Cib &cib, const std::string &resource, bool create)
{
    // The resource must exist, which callers check with ResourceExists first, because the
    // primitive is dereferenced directly. Only the primitive's first meta_attributes set is used.
    xmlNodePtr primitive = cib.First("/cib/configuration/resources//primitive[@id=\"" + resource + "\"]");
    for (xmlNodePtr child = primitive->children; child != nullptr; child = child->next) {
        if (NameIs(child, "meta_attributes")) {
            return child;
        }
    }
    if (!create) {
        return nullptr;
    }
    xmlNodePtr meta = xmlNewChild(primitive, nullptr, X("meta_attributes"), nullptr);
    xmlSetProp(meta, X("id"), X((resource + "-meta_attributes").c_str()));
    return meta;
}

void SetMeta(const Cib &cib, const std::string &resource, const std::string &name, const std::string &value)
{
    xmlNodePtr meta = MetaAttributes(cib, resource, true);
    // An existing nvpair keeps its id and takes the new value. A new pair gets
    // "<resource>-meta_attributes-<name>", for example "r1-meta_attributes-target-role".
    const std::string id = resource + "-meta_attributes-" + name;
    for (xmlNodePtr pair = meta->children; pair != nullptr; pair = pair->next) {
        if (NameIs(pair, "nvpair") && Attr(pair, "name") == name) {
            xmlSetProp(pair, X("value"), X(value.c_str()));
            return;
        }
    }
    xmlNodePtr pair = xmlNewChild(meta, nullptr, X("nvpair"), nullptr);
    xmlSetProp(pair, X("id"), X(id.c_str()));
    xmlSetProp(pair, X("name"), X(name.c_str()));
    xmlSetProp(pair, X("value"), X(value.c_str()));
}

// The node's stand-by attribute is "on" (the cluster runs nothing there).
bool InStandby(const Cib &cib, const std::string &host)
{
    // Only the value "on" counts; "off" or no standby attribute at all means the node is not in
    // stand-by.
    return host.find('"') == std::string::npos &&
           cib.First("/cib/configuration/nodes/node[@uname=\"" + host +
                     "\"]/instance_attributes/nvpair[@name=\"standby\" and @value=\"on\"]") != nullptr;
}

int CrmResource(const std::vector<std::string> &args)
{
    Cib cib;
    if (!cib.Load()) {
        std::cerr << "Error signing on to the CIB service: Transport endpoint is not connected\n";
        return kNotConnected;
    }
    std::string resource;
    if (!Option(args, {"--resource", "-r"}, resource)) {
        return kUsage;
    }
    // The resource is checked before any action, so an unknown resource exits 6 even for --locate.
    if (!cib.ResourceExists(resource)) {
        std::cerr << "Error performing operation: No such device or address\n";
        return kNotFound;
    }
    std::string parameter;
    std::string value;
    if (Flag(args, {"--locate", "-W"})) {
        // "resource R is running on: <node> <state>", the state "Master" or
        // empty (the blank stays); "NOT running" goes to standard error.
        bool running = false;
        // Each matching line prints, so a resource placed on several nodes lists each of them,
        // while lines on stand-by nodes are skipped. A missing "running" file gives "NOT running",
        // still with exit 0.
        for (const auto &line : Lines(ReadText(StatePath("running")))) {
            const auto words = Words(line);
            if (words.size() >= 2 && words[0] == resource && !InStandby(cib, words[1])) {
                // "r1 node-a Master" prints "... running on: node-a Master", while "r1 node-b"
                // prints "... running on: node-b " with its trailing blank.
                std::cout << "resource " << resource << " is running on: " << words[1] << " "
                          << (words.size() > 2 && words[2] == "Master" ? "Master" : "") << "\n";
                running = true;
            }
        }
        if (!running) {
            std::cerr << "resource " << resource << " is NOT running\n";
        }
        return kOk;
    }
    // --meta is required. Without it no branch matches and the call exits with kUsage.
    if (Option(args, {"--set-parameter", "-p"}, parameter) && Flag(args, {"--meta"}) &&
        Option(args, {"--parameter-value", "-v"}, value)) {
        SetMeta(cib, resource, parameter, value);
        cib.Save();
        return kOk;
    }
    if (Option(args, {"--delete-parameter", "-d"}, parameter) && Flag(args, {"--meta"})) {
        xmlNodePtr meta = MetaAttributes(cib, resource, false);
        // When the resource has no meta set, the loop does not run and the call still succeeds.
        for (xmlNodePtr pair = meta != nullptr ? meta->children : nullptr; pair != nullptr; pair = pair->next) {
            if (NameIs(pair, "nvpair") && Attr(pair, "name") == parameter) {
                xmlUnlinkNode(pair);
                xmlFreeNode(pair);
                cib.Save();
                return kOk;
            }
        }
        // Not there: nothing to delete.
        return kOk;
    }
    return kUsage;
}

xmlNodePtr NodeOf(const Cib &cib, const std::string &host)
{
    // A host holding a double quote is treated as not found, keeping the XPath literal intact.
    return host.find('"') == std::string::npos ? cib.First("/cib/configuration/nodes/node[@uname=\"" + host + "\"]")
                                               : nullptr;
}

// The node attribute the shell's stand-by and online set, for ever:
// "nodes-<host>-standby" in the node's "nodes-<host>" set.
void SetStandby(xmlNodePtr node, const std::string &host, const char *value)
{
    const std::string setId = "nodes-" + host;
    xmlNodePtr set = nullptr;
    // The node's first instance_attributes set is reused whatever its id; "nodes-<host>" is only
    // created when the node has none.
    for (xmlNodePtr child = node->children; child != nullptr && set == nullptr; child = child->next) {
        if (NameIs(child, "instance_attributes")) {
            set = child;
        }
    }
    if (set == nullptr) {
        set = xmlNewChild(node, nullptr, X("instance_attributes"), nullptr);
        xmlSetProp(set, X("id"), X(setId.c_str()));
    }
    for (xmlNodePtr pair = set->children; pair != nullptr; pair = pair->next) {
        if (NameIs(pair, "nvpair") && Attr(pair, "name") == "standby") {
            xmlSetProp(pair, X("value"), X(value));
            return;
        }
    }
    xmlNodePtr pair = xmlNewChild(set, nullptr, X("nvpair"), nullptr);
    // For host node-a the set is "nodes-node-a" and the pair "nodes-node-a-standby".
    xmlSetProp(pair, X("id"), X((setId + "-standby").c_str()));
    xmlSetProp(pair, X("name"), X("standby"));
    xmlSetProp(pair, X("value"), X(value));
}

// The node's state in "crm_node --list", empty when it is not listed.
std::string ListedState(const std::string &host)
{
    for (const auto &line : Lines(ReadText(StatePath("nodes")))) {
        const auto words = Words(line);
        // Only lines of exactly three words count: the id, the name and the state.
        if (words.size() == 3 && words[1] == host) {
            return words[2];
        }
    }
    return "";
}

// The crm shell's node and configure commands; it exits 1 for every failure.
int Crm(std::vector<std::string> args)
{
    // The force option is accepted only as the first argument and then dropped.
    if (!args.empty() && args[0] == "-F") {
        args.erase(args.begin());
    }
    Cib cib;
    if (!cib.Load()) {
        std::cerr << "ERROR: running cibadmin -Ql: Could not connect to the CIB service: Transport endpoint is not "
                     "connected\n";
        return kError;
    }
    // "node <action> <host>": the host is looked up by its uname in the configuration.
    if (args.size() == 3 && args[0] == "node") {
        const std::string &host = args[2];
        xmlNodePtr node = NodeOf(cib, host);
        if (node == nullptr) {
            std::cerr << "ERROR: node " << host << " not found in the CIB\n";
            return kError;
        }
        if (args[1] == "standby" || args[1] == "online") {
            SetStandby(node, host, args[1] == "standby" ? "on" : "off");
            // The attribute is saved before "running" is touched.
            cib.Save();
            if (args[1] == "standby") {
                // The cluster stops the node's resources there.
                std::string kept;
                // Stand-by removes the host's placements; "online" only clears the attribute and
                // places nothing back.
                for (const auto &line : Lines(ReadText(StatePath("running")))) {
                    const auto words = Words(line);
                    if (words.size() < 2 || words[1] != host) {
                        kept += line + "\n";
                    }
                }
                WriteText(StatePath("running"), kept);
            }
            return kOk;
        }
        // Accepted and answered with success, with no change to the state.
        if (args[1] == "clearstate" || args[1] == "fence") {
            return kOk;
        }
        if (args[1] == "delete") {
            // Only a node the membership has lost (or never listed).
            const std::string state = ListedState(host);
            // A nodes line "2 node-b member" refuses the delete, while "2 node-b lost" or no line
            // at all allows it.
            if (!state.empty() && state != "lost") {
                std::cerr << "ERROR: node " << host << "'s state not lost\n";
                return kError;
            }
            xmlUnlinkNode(node);
            xmlFreeNode(node);
            // The host holds no double quote here because NodeOf found it; a node without a status
            // entry is fine.
            if (xmlNodePtr status = cib.First("/cib/status/node_state[@uname=\"" + host + "\"]"); status != nullptr) {
                xmlUnlinkNode(status);
                xmlFreeNode(status);
            }
            cib.Save();
            return kOk;
        }
    }
    // Unlike cibadmin's delete, this removes every element under configuration with that id, at
    // any depth.
    if (args.size() == 3 && args[0] == "configure" && args[1] == "delete") {
        std::vector<xmlNodePtr> found;
        // An XPath that does not compile is reported the same way as an object that does not
        // exist.
        if (args[2].find('"') != std::string::npos || !cib.Select("/cib/configuration//*[@id=\"" + args[2] + "\"]", found) ||
            found.empty()) {
            std::cerr << "ERROR: object " << args[2] << " does not exist\n";
            return kError;
        }
        for (xmlNodePtr node : found) {
            xmlUnlinkNode(node);
            xmlFreeNode(node);
        }
        cib.Save();
        return kOk;
    }
    // Any other form of command exits 1, as the shell does for every failure.
    return kError;
}

int CrmNode(const std::vector<std::string> &args)
{
    std::string node;
    std::string message;
    std::string id;
    if (Flag(args, {"--list", "-l"})) {
        // Printed verbatim; a missing file prints nothing and still succeeds.
        std::cout << ReadText(StatePath("nodes"));
        return kOk;
    }
    if (Option(args, {"--node"}, node) && Option(args, {"--mesg"}, message)) {
        AppendText(StatePath("messages"), node + "\t" + message + "\n");
        return kOk;
    }
    // Removes by the first word, the node id. An unknown id removes nothing, but the file is still
    // rewritten.
    if (Option(args, {"-R", "--remove"}, id)) {
        std::string kept;
        for (const auto &line : Lines(ReadText(StatePath("nodes")))) {
            const auto words = Words(line);
            if (words.empty() || words[0] != id) {
                kept += line + "\n";
            }
        }
        WriteText(StatePath("nodes"), kept);
        return kOk;
    }
    return kUsage;
}

// The agent finds its shell functions through OCF_ROOT.
int IpAgent(const std::vector<std::string> &args)
{
    // The agent's shell cannot source its functions: the shell's status.
    const char *root = std::getenv("OCF_ROOT");
    // OCF_ROOT must contain "/lib/ocf". Exit 2 is the status the shell gives when it cannot source
    // the functions.
    if (root == nullptr || std::string_view(root).find("/lib/ocf") == std::string_view::npos) {
        std::cerr << "IPaddr2: 1: .: cannot open /lib/heartbeat/ocf-shellfuncs: No such file\n";
        return 2;
    }
    // 3 is OCF's "unimplemented" status, returned for anything other than exactly one argument,
    // start or stop.
    if (args.size() != 1 || (args[0] != "start" && args[0] != "stop")) {
        return 3;
    }
    // Only the last action is kept.
    WriteText(StatePath("ip"), args[0] + "\n");
    return kOk;
}

// Test-side commands: "init <nodes> -- <resources>", "fail-count <node> <resource>".
int State(const std::vector<std::string> &args)
{
    if (!args.empty() && args[0] == "init") {
        std::string nodes;
        std::string status;
        std::string resources;
        size_t i = 1;
        // Each argument before "--" is a node name, used as both the id and the uname, and each
        // node also gets a node_state entry.
        for (; i < args.size() && args[i] != "--"; ++i) {
            nodes += "<node id=\"" + args[i] + "\" uname=\"" + args[i] + "\"/>";
            status += "<node_state id=\"" + args[i] + "\" uname=\"" + args[i] + "\"/>";
        }
        // ++i steps over the "--". Without a "--" this loop does not run, and the CIB has no
        // resources.
        for (++i; i < args.size(); ++i) {
            // "init node-a node-b -- r1" gives two nodes and one primitive r1 whose type is also
            // r1.
            resources += "<primitive id=\"" + args[i] + "\" class=\"ocf\" provider=\"corvanta\" type=\"" + args[i] + "\"/>";
        }
        // Replaces any existing CIB, starting again at epoch 1.
        WriteText(StatePath("cib.xml"), "<cib admin_epoch=\"0\" epoch=\"1\" num_updates=\"0\"><configuration><crm_config/><nodes>" +
                                            nodes + "</nodes><resources>" + resources +
                                            "</resources><constraints/></configuration><status>" + status +
                                            "</status></cib>\n");
        return kOk;
    }
    if (args.size() == 3 && args[0] == "fail-count") {
        Cib cib;
        // The node_state is found by id, which init sets equal to the node name.
        xmlNodePtr state = cib.Load() ? cib.First("/cib/status/node_state[@id=\"" + args[1] + "\"]") : nullptr;
        if (state == nullptr) {
            return kNotFound;
        }
        // Every call appends a new transient_attributes block rather than merging into an earlier
        // one; its id is the node name.
        xmlNodePtr transient = xmlNewChild(state, nullptr, X("transient_attributes"), nullptr);
        xmlSetProp(transient, X("id"), X(args[1].c_str()));
        xmlNodePtr attributes = xmlNewChild(transient, nullptr, X("instance_attributes"), nullptr);
        xmlSetProp(attributes, X("id"), X(("status-" + args[1]).c_str()));
        xmlNodePtr pair = xmlNewChild(attributes, nullptr, X("nvpair"), nullptr);
        xmlSetProp(pair, X("id"), X(("status-" + args[1] + "-fail-count-" + args[2]).c_str()));
        xmlSetProp(pair, X("name"), X(("fail-count-" + args[2]).c_str()));
        xmlSetProp(pair, X("value"), X("INFINITY"));
        cib.Save();
        return kOk;
    }
    return kUsage;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        return kUsage;
    }
    mkdir(kDir, 0755);
    // One call at a time: the state is read, changed and written whole.
    const int lock = open(StatePath("lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // The exclusive lock is held until the process exits, which closes the descriptor; a
    // concurrent call blocks here until then.
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        return kError;
    }
    xmlInitParser();
    // When there is no slash, rfind gives npos and npos + 1 wraps to 0, so the whole argument is
    // kept; "/usr/sbin/cibadmin" gives "cibadmin".
    const std::string tool = std::string(argv[1]).substr(std::string(argv[1]).rfind('/') + 1);
    const std::vector<std::string> args(argv + 2, argv + argc);
    int status = kUsage;
    if (tool == "--state") {
        status = State(args);
    } else if (tool == "cibadmin") {
        status = Cibadmin(args);
    } else if (tool == "crm_resource") {
        status = CrmResource(args);
    } else if (tool == "crm") {
        status = Crm(args);
    } else if (tool == "crm_node") {
        status = CrmNode(args);
    } else if (tool == "corosync-objctl") {
        // corosync-objctl accepts only -d and otherwise does nothing.
        status = Flag(args, {"-d"}) ? kOk : kUsage;
    } else if (tool == "IPaddr2") {
        status = IpAgent(args);
    }
    // Flushed before the parser cleanup so everything printed reaches the caller before exit.
    std::cout.flush();
    xmlCleanupParser();
    return status;
}
