#include "simulated_cluster.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace appliance::cluster {

namespace {

const std::string kStateDir = "/sim/cluster";

// Quotes a word for sh, turning each ' into '\''; e.g. it's becomes 'it'\''s'.
std::string Quote(const std::string &word)
{
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The path is looked up once, on the first call, and reused after that.
const std::string &StandIn()
{
    static const std::string path = appliance::TreeFile(APPLIANCE_CLUSTER_STACK);
    return path;
}

// A nonzero status throws with the command and its output. Otherwise the output is returned.
std::string RunState(const std::vector<std::string> &args)
{
    std::string command = Quote(StandIn()) + " --state";
    for (const auto &arg : args) {
        command += " " + Quote(arg);
    }
    const CommandResult result = RunCommand(command);
    if (result.status != 0) {
        throw std::runtime_error("cluster state: " + command + ": " + result.output);
    }
    return result.output;
}

std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string> &lines)
{
    std::string text;
    for (const auto &line : lines) {
        text += line + "\n";
    }
    return text;
}

// Files and env alone do not count as an answer, so such an answer still gets the forwarding
// script.
bool AnswersItself(const ToolAnswer &answer)
{
    return answer.status.has_value() || !answer.out.empty() || !answer.err.empty() || !answer.script.empty();
}

} // namespace

std::string NodeId(const std::string &address)
{
    unsigned bytes[4] = {};
    if (std::sscanf(address.c_str(), "%u.%u.%u.%u", &bytes[0], &bytes[1], &bytes[2], &bytes[3]) != 4) {
        throw std::invalid_argument("not an IPv4 address: " + address);
    }
    return std::to_string(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<unsigned long>(bytes[3]) << 24);
}

std::string AnswerAfter(const std::string &shell)
{
    return shell + "\nexec " + Quote(StandIn()) + " \"$0\" \"$@\"";
}

// The scenario is taken by value, so filling in the forwarding scripts changes only this copy.
void InstallTool(const std::string &path, ToolScenario scenario)
{
    const std::string fromState = AnswerAfter(":");
    if (!AnswersItself(scenario.otherwise)) {
        scenario.otherwise.script = fromState;
    }
    for (auto &[call, answer] : scenario.calls) {
        if (!AnswersItself(answer)) {
            answer.script = fromState;
        }
    }
    if (path == kIpAgent) {
        scenario.env.push_back("OCF_ROOT");
    }
    InstallScriptedTool(path, scenario);
}

void Install(const std::vector<std::string> &nodes, const std::vector<std::string> &resources)
{
    std::vector<std::string> args = {"init"};
    args.insert(args.end(), nodes.begin(), nodes.end());
    args.push_back("--");
    args.insert(args.end(), resources.begin(), resources.end());
    RunState(args);
    std::vector<std::string> members;
    for (size_t i = 0; i < nodes.size(); ++i) {
        members.push_back(NodeId("169.254.1." + std::to_string(i + 1)) + " " + nodes[i] + " member");
    }
    SetNodeList(members);
    SetRunning({});
    for (const auto &tool : {kCibadmin, kCrm, kCrmResource, kCrmNode, kCorosyncObjctl, kIpAgent}) {
        InstallTool(tool, {});
    }
}

// Only cib.xml is removed; the node list, running list and messages stay.
void StopCluster()
{
    Remove(kStateDir + "/cib.xml");
}

void SetRunning(const std::vector<std::string> &lines)
{
    WriteFile(kStateDir + "/running", JoinLines(lines));
}

// A missing file reads as empty.
std::string Running()
{
    return Exists(kStateDir + "/running") ? ReadFile(kStateDir + "/running") : "";
}

void SetNodeList(const std::vector<std::string> &lines)
{
    WriteFile(kStateDir + "/nodes", JoinLines(lines));
}

void AddFailCount(const std::string &node, const std::string &resource)
{
    RunState({"fail-count", node, resource});
}

std::string Cib()
{
    return ReadFile(kStateDir + "/cib.xml");
}

// stderr is discarded and the status is not checked, so a failed query returns whatever lines
// reached stdout, possibly none.
std::vector<std::string> CibSelect(const std::string &xpath)
{
    const CommandResult result = RunCommand(Quote(StandIn()) + " cibadmin --query --xpath " + Quote(xpath) + " 2>/dev/null");
    return SplitLines(result.output);
}

std::vector<std::string> Messages()
{
    return Exists(kStateDir + "/messages") ? SplitLines(ReadFile(kStateDir + "/messages")) : std::vector<std::string>{};
}

// One trailing newline is removed, so a state written as "started\n" reads as "started".
std::string IpAgentState()
{
    if (!Exists(kStateDir + "/ip")) {
        return "";
    }
    std::string state = ReadFile(kStateDir + "/ip");
    if (!state.empty() && state.back() == '\n') {
        state.pop_back();
    }
    return state;
}

} // namespace appliance::cluster
