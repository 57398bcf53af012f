// Laying a scripted stand-in tool and reading back how it was called.
#include "appliance.h"
#include "scripted_tool_format.h"

#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace appliance {
namespace {

using corv::scripted::AppendField;

// The tool finds its state by the path the kernel reports for it, with
// every link resolved ("/sbin/x" is "/usr/sbin/x" on a merged /usr).
std::string StateDir(const std::string &path)
{
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    if (ec) {
        throw std::runtime_error("resolve " + path + ": " + ec.message());
    }
    return std::string(corv::scripted::kStateRoot) + real.string();
}

void AppendAnswer(std::string &out, std::string_view which, const ToolAnswer &answer)
{
    AppendField(out, "answer", which);
    if (answer.status) {
        AppendField(out, "status", std::to_string(*answer.status));
    }
    std::string text;
    for (const auto &line : answer.out) {
        text += line + "\n";
    }
    AppendField(out, "stdout", text);
    text.clear();
    for (const auto &line : answer.err) {
        text += line + "\n";
    }
    AppendField(out, "stderr", text);
    for (const auto &[file, content] : answer.files) {
        AppendField(out, "file", file);
        AppendField(out, "content", content);
    }
    if (!answer.script.empty()) {
        AppendField(out, "script", answer.script);
    }
}

} // namespace

void InstallScriptedTool(const std::string &path, const ToolScenario &scenario)
{
    if (path.empty() || path[0] != '/') {
        throw std::invalid_argument("a tool path is absolute: " + path);
    }
    // A copy, not a link: the copy's own path tells the tool which scenario
    // is its own.
    MakeDir(fs::path(path).parent_path().string());
    std::error_code ec;
    fs::remove(path, ec);
    fs::copy_file(TreeFile(APPLIANCE_SCRIPTED_TOOL), path, ec);
    if (ec) {
        throw std::runtime_error("install " + path + ": " + ec.message());
    }
    chmod(path.c_str(), 0755);

    std::string text;
    for (const auto &name : scenario.env) {
        AppendField(text, "env", name);
    }
    AppendField(text, "stdin", scenario.readStdin ? "1" : "0");
    AppendAnswer(text, "default", scenario.otherwise);
    for (const auto &[call, answer] : scenario.calls) {
        AppendAnswer(text, std::to_string(call), answer);
    }
    const std::string dir = StateDir(path);
    Remove(dir);
    // Open to every account: the appliance runs some tools unprivileged.
    MakeDir(dir, 0777);
    WriteFile(dir + "/scenario", text);
    WriteFile(dir + "/count", "", 0666);
    WriteFile(dir + "/calls", "", 0666);
}

std::vector<ToolCall> ToolCalls(const std::string &path)
{
    const std::string log = ReadFile(StateDir(path) + "/calls");
    std::vector<ToolCall> calls;
    std::string_view rest = log;
    std::string_view key;
    std::string_view value;
    while (corv::scripted::NextField(rest, key, value)) {
        if (key == "call") {
            calls.emplace_back();
        } else if (calls.empty()) {
            break;
        } else if (key == "arg") {
            calls.back().argv.emplace_back(value);
        } else if (key == "env") {
            const size_t equals = value.find('=');
            calls.back().env[std::string(value.substr(0, equals))] = std::string(value.substr(equals + 1));
        } else if (key == "stdin") {
            calls.back().input = value;
        }
    }
    if (!rest.empty()) {
        throw std::runtime_error("malformed call log of " + path);
    }
    return calls;
}

} // namespace appliance
