// Every fixed name the system's code uses in "/tmp" (open to every account)
// has a row, with its rule, in the table of docs/reliability.md. The test
// reads the sources of the libraries, the updater and the scripts it writes
// the way the compiler would put a name together: comments dropped, raw
// strings (the scripts) read line by line, adjacent literals and macros of
// literals joined, string constants resolved, "+" joins folded, format
// strings filled in with what is known of their arguments, and the work
// volume, which a group update on an eMMC board sets to "/tmp", taken as
// "/tmp". What the scan cannot know (a listing, a parameter) stands for any
// text: a name made only of that is no fixed name, while a placeholder the
// source writes ("/tmp/%s", "XXXXXX") makes a pattern that must have a row.
#include "appliance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The system's own code (its public headers included); not the tests, the
// simulated platform or the harness.
const char *const kScannedDirs[] = {"corelib", "hwlib",           "halib",           "vault",  "updater",
                                    "conventions", "platform/device", "platform/include", "include"};

// The directory shared with every account.
constexpr const char *kShared = "/tmp";

// Names that hold the work volume: "/tmp" in a group update on an eMMC board.
const std::set<std::string> kWorkVolume = {"gszWorkVolume", "workVolume"};

// Helpers that join the name given as their argument (0-based) to the work
// volume.
const std::map<std::string, size_t> kWorkVolumeJoins = {{"WorkVolumePath", 1}, {"MovePayload", 1}};

// What the scan cannot know (a run-time value: a listing, a parameter), and
// a placeholder the source writes itself ("%s", "XXXXXX", "$$"): a name made
// only of the first is no fixed name; one with the second is a pattern the
// table must hold.
constexpr char kRunTime = '\x01';
constexpr char kWritten = '\x02';

struct Token {
    enum Kind { String, Ident, Punct, Other } kind;
    std::string text;
    int line;
};

bool IsIdentChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The tokens of a C or C++ source. A directive's line ends with the
// punctuation "\n"; "#define" is one token.
std::vector<Token> Tokenize(const std::string &src)
{
    std::vector<Token> tokens;
    int line = 1;
    bool lineStart = true;
    bool directive = false;
    size_t i = 0;
    const size_t n = src.size();
    auto push = [&](Token::Kind kind, std::string text, int at) { tokens.push_back({kind, std::move(text), at}); };
    while (i < n) {
        const char c = src[i];
        if (c == '\n') {
            if (directive) {
                push(Token::Punct, "\n", line);
                directive = false;
            }
            ++line;
            ++i;
            lineStart = true;
            continue;
        }
        if (c == '\\' && i + 1 < n && src[i + 1] == '\n') {
            ++line;
            i += 2;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && src[i + 1] == '/') {
            while (i < n && src[i] != '\n') {
                ++i;
            }
            continue;
        }
        if (c == '/' && i + 1 < n && src[i + 1] == '*') {
            i += 2;
            while (i + 1 < n && !(src[i] == '*' && src[i + 1] == '/')) {
                line += src[i] == '\n';
                ++i;
            }
            i += 2;
            continue;
        }
        const bool atLineStart = lineStart;
        lineStart = false;
        if (c == '#' && atLineStart) {
            directive = true;
            size_t j = i + 1;
            while (j < n && (src[j] == ' ' || src[j] == '\t')) {
                ++j;
            }
            size_t k = j;
            while (k < n && IsIdentChar(src[k])) {
                ++k;
            }
            const std::string word = src.substr(j, k - j);
            if (word == "include") {
                // A header's name is no name in "/tmp".
                while (k < n && src[k] != '\n') {
                    ++k;
                }
            }
            push(Token::Punct, "#" + word, line);
            i = k;
            continue;
        }
        if (IsIdentChar(c)) {
            size_t j = i;
            while (j < n && (IsIdentChar(src[j]) || (std::isdigit(static_cast<unsigned char>(c)) &&
                                                    (src[j] == '.' || src[j] == '\'')))) {
                ++j;
            }
            std::string word = src.substr(i, j - i);
            const bool prefix = word == "R" || word == "u8" || word == "u" || word == "U" || word == "L" ||
                                word == "u8R" || word == "uR" || word == "UR" || word == "LR";
            if (!(prefix && j < n && src[j] == '"')) {
                push(std::isdigit(static_cast<unsigned char>(c)) ? Token::Other : Token::Ident, word, line);
                i = j;
                continue;
            }
            if (word.back() == 'R') {
                // R"delim( ... )delim"
                const size_t open = src.find('(', j);
                const std::string close = ")" + src.substr(j + 1, open - j - 1) + "\"";
                const size_t end = src.find(close, open);
                const std::string value = src.substr(open + 1, end - open - 1);
                push(Token::String, value, line);
                line += static_cast<int>(std::count(value.begin(), value.end(), '\n'));
                i = end + close.size();
                continue;
            }
            i = j; // an ordinary literal with a prefix
        }
        if (src[i] == '"' || src[i] == '\'') {
            const char quote = src[i];
            std::string value;
            size_t j = i + 1;
            while (j < n && src[j] != quote) {
                if (src[j] == '\\' && j + 1 < n) {
                    const char e = src[j + 1];
                    value += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                    j += 2;
                } else {
                    value += src[j++];
                }
            }
            push(quote == '"' ? Token::String : Token::Other, value, line);
            i = j + 1;
            continue;
        }
        if ((c == ':' && i + 1 < n && src[i + 1] == ':') || (c == '-' && i + 1 < n && src[i + 1] == '>')) {
            push(Token::Punct, src.substr(i, 2), line);
            i += 2;
            continue;
        }
        push(Token::Punct, std::string(1, c), line);
        ++i;
    }
    return tokens;
}

struct Source {
    std::string path; // relative to the tree
    std::vector<Token> tokens;
};

// A name in "/tmp" found in a source, where it was found.
struct Found {
    std::string name; // with kRunTime and kWritten parts
    std::string where;
};

class Scanner {
public:
    void Add(std::string path, const std::string &text)
    {
        sources_.push_back({std::move(path), Tokenize(text)});
    }

    std::vector<Found> Scan()
    {
        CollectConstants();
        std::vector<Found> found;
        std::set<std::string> seen;
        for (const Source &source : sources_) {
            current_ = &source;
            const auto &t = source.tokens;
            for (size_t i = 0; i < t.size();) {
                if (t[i].kind == Token::Punct && t[i].text == "#define") {
                    i += 2; // the macro's own name
                    continue;
                }
                const size_t start = i;
                std::vector<std::string> values;
                if (t[i].kind == Token::Ident && kWorkVolumeJoins.count(t[i].text) != 0 && Is(i + 1, "(")) {
                    std::vector<std::pair<size_t, size_t>> args;
                    Arguments(i + 2, &args);
                    const size_t k = kWorkVolumeJoins.at(t[i].text);
                    if (k < args.size()) {
                        values.push_back(std::string(kShared) + "/" + Argument(args[k]));
                    }
                    i = start + 1; // the arguments are scanned too
                } else if (StringOperand(i) != std::string::npos) {
                    std::string value;
                    i = Fold(i, &value);
                    values.push_back(value);
                    if (value.find('%') != std::string::npos && Is(i, ",")) {
                        std::vector<std::pair<size_t, size_t>> args;
                        Arguments(i + 1, &args);
                        values.push_back(Format(value, args));
                    }
                } else {
                    ++i;
                    continue;
                }
                for (const std::string &value : values) {
                    for (const auto &[name, offset] : NamesIn(value)) {
                        // A script's lines counted within its own literal; a
                        // constant's value where it is used.
                        const auto lines = std::count(value.begin(), value.begin() + offset, '\n');
                        const int line = t[start].line + (t[start].kind == Token::String ? static_cast<int>(lines) : 0);
                        const std::string where = source.path + ":" + std::to_string(line);
                        if (seen.insert(where + " " + name).second) {
                            found.push_back({name, where});
                        }
                    }
                }
            }
        }
        return found;
    }

private:
    const std::vector<Token> &T() const
    {
        return current_->tokens;
    }

    bool Is(size_t i, const char *szPunct) const
    {
        return i < T().size() && T()[i].kind == Token::Punct && T()[i].text == szPunct;
    }

    // A string constant's value by name: this file's own (a constant or a
    // macro) first, then the one a header gives.
    bool Constant(const std::string &name, std::string *pValue, int depth = 0) const
    {
        if (depth > 16) {
            return false;
        }
        const auto local = fileConstants_.find(current_->path + "\n" + name);
        if (local != fileConstants_.end()) {
            *pValue = local->second;
            return true;
        }
        const auto macro = macros_.find(name);
        if (macro != macros_.end()) {
            const Definition *chosen = nullptr;
            int fromHeaders = 0;
            for (const Definition &d : macro->second) {
                if (d.file == current_) {
                    chosen = &d;
                    fromHeaders = 1;
                    break;
                }
                if (IsHeader(d.file->path)) {
                    chosen = &d;
                    ++fromHeaders;
                }
            }
            if (fromHeaders != 1) {
                return false;
            }
            const Source *saved = current_;
            current_ = chosen->file;
            std::string value;
            size_t i = chosen->first;
            const bool whole = Adjacent(&i, &value, depth + 1) && i == chosen->last;
            current_ = saved;
            if (whole) {
                *pValue = value;
            }
            return whole;
        }
        const auto shared = headerConstants_.find(name);
        if (shared != headerConstants_.end() && shared->second.size() == 1) {
            *pValue = *shared->second.begin();
            return true;
        }
        return false;
    }

    static bool IsHeader(const std::string &path)
    {
        return path.size() > 2 && path.compare(path.size() - 2, 2, ".h") == 0;
    }

    // Literals and string constants side by side from i, joined; i moves
    // past them. False when there is none.
    bool Adjacent(size_t *pI, std::string *pValue, int depth = 0) const
    {
        bool any = false;
        for (size_t i = *pI; i < T().size(); ++i) {
            std::string value;
            size_t last = i;
            // A qualified name: its last part.
            while (T()[last].kind == Token::Ident && Is(last + 1, "::") && last + 2 < T().size()) {
                last += 2;
            }
            if (T()[i].kind == Token::String) {
                *pValue += T()[i].text;
            } else if (T()[last].kind == Token::Ident && !Is(last + 1, "(") && !Is(last + 1, "[") &&
                       Constant(T()[last].text, &value, depth)) {
                *pValue += value;
                i = last;
            } else {
                *pI = i;
                return any;
            }
            any = true;
        }
        *pI = T().size();
        return any;
    }

    // Where a string operand starting at i ends, or npos: literals and
    // constants, "std::string(...)" of one, or the work volume.
    size_t StringOperand(size_t i, std::string *pValue = nullptr) const
    {
        std::string value;
        size_t j = i;
        if (T()[i].kind == Token::Ident && T()[i].text == "std" && Is(i + 1, "::") && i + 2 < T().size() &&
            (T()[i + 2].text == "string" || T()[i + 2].text == "string_view") && Is(i + 3, "(")) {
            j = i + 4;
            if (!Adjacent(&j, &value) || !Is(j, ")")) {
                return std::string::npos;
            }
            ++j;
        } else if (T()[i].kind == Token::Ident && kWorkVolume.count(T()[i].text) != 0) {
            value = kShared;
            j = i + 1;
            if (Is(j, ".") && j + 1 < T().size() && T()[j + 1].text == "c_str" && Is(j + 2, "(") && Is(j + 3, ")")) {
                j += 4;
            }
        } else if (!Adjacent(&j, &value)) {
            return std::string::npos;
        }
        if (Is(j, ".") || Is(j, "->") || Is(j, "[") || Is(j, "(")) {
            return std::string::npos; // something of the string, not the string
        }
        if (pValue != nullptr) {
            *pValue = value;
        }
        return j;
    }

    // Past any operand from i: up to a "+", ",", ";", or a closing bracket
    // at its own depth.
    size_t SkipOperand(size_t i) const
    {
        int depth = 0;
        for (; i < T().size(); ++i) {
            const Token &t = T()[i];
            if (t.kind != Token::Punct) {
                continue;
            }
            if (t.text == "(" || t.text == "[" || t.text == "{") {
                ++depth;
            } else if (t.text == ")" || t.text == "]" || t.text == "}") {
                if (depth-- == 0) {
                    return i;
                }
            } else if (depth == 0 && (t.text == "+" || t.text == "," || t.text == ";" || t.text == "\n" ||
                                      t.text == "?" || t.text == ":")) {
                return i;
            }
        }
        return i;
    }

    // A string expression from i ("+" joins folded; any other operand is
    // known only at run time); returns where it ends.
    size_t Fold(size_t i, std::string *pValue) const
    {
        for (;;) {
            std::string part;
            const size_t end = StringOperand(i, &part);
            if (end != std::string::npos) {
                *pValue += part;
                i = end;
            } else {
                *pValue += kRunTime;
                i = SkipOperand(i);
            }
            if (!Is(i, "+") || Is(i + 1, "+") || Is(i + 1, "=")) {
                return i;
            }
            ++i;
        }
    }

    // The arguments of a call from i (just past a comma or an opening
    // parenthesis) to its closing parenthesis, as token ranges.
    size_t Arguments(size_t i, std::vector<std::pair<size_t, size_t>> *pArgs) const
    {
        size_t begin = i;
        int depth = 0;
        for (; i < T().size(); ++i) {
            const Token &t = T()[i];
            if (t.kind != Token::Punct) {
                continue;
            }
            if (t.text == "(" || t.text == "[" || t.text == "{") {
                ++depth;
            } else if (depth == 0 && (t.text == ")" || t.text == "," || t.text == ";")) {
                pArgs->emplace_back(begin, i);
                if (t.text != ",") {
                    return i;
                }
                begin = i + 1;
            } else if (t.text == ")" || t.text == "]" || t.text == "}") {
                --depth;
            }
        }
        return i;
    }

    // An argument's text when it is a string expression as a whole.
    std::string Argument(const std::pair<size_t, size_t> &arg) const
    {
        if (arg.first < arg.second) {
            std::string value;
            if (Fold(arg.first, &value) == arg.second) {
                return value;
            }
        }
        return std::string(1, kRunTime);
    }

    // A format filled in with what is known of its arguments.
    std::string Format(const std::string &format, const std::vector<std::pair<size_t, size_t>> &args) const
    {
        std::string out;
        size_t next = 0;
        auto take = [&]() { return next < args.size() ? Argument(args[next++]) : std::string(1, kRunTime); };
        for (size_t i = 0; i < format.size(); ++i) {
            if (format[i] != '%') {
                out += format[i];
                continue;
            }
            size_t j = i + 1;
            if (j < format.size() && format[j] == '%') {
                out += '%';
                i = j;
                continue;
            }
            while (j < format.size() && std::strchr("-+ #0123456789.*hlLqjzt", format[j]) != nullptr) {
                if (format[j] == '*') {
                    take();
                }
                ++j;
            }
            if (j >= format.size()) {
                break;
            }
            if (format[j] == 's') {
                out += take();
            } else {
                if (format[j] != 'm') {
                    take();
                }
                out += kRunTime;
            }
            i = j;
        }
        return out;
    }

    // The names in "/tmp" a text holds (not "/tmp" itself, not a name made
    // only of run-time parts), each with where it starts.
    static std::vector<std::pair<std::string, size_t>> NamesIn(const std::string &text)
    {
        static const std::regex kPlaceholder(
            R"(%[-+ #0-9.*hlLqjzt]*[a-zA-Z]|\$\$|\$\{?[A-Za-z_][A-Za-z0-9_]*\}?|XXX+)");
        std::vector<std::pair<std::string, size_t>> names;
        const std::string prefix = std::string(kShared) + "/";
        for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
            if (at > 0 && (IsIdentChar(text[at - 1]) || text[at - 1] == '.' || text[at - 1] == '-' ||
                           text[at - 1] == '/')) {
                continue; // "/var/tmp/...", "x/tmp/..."
            }
            size_t end = at;
            while (end < text.size() && std::strchr(" \t\n\"'`;|&()[]{},:=<>\\", text[end]) == nullptr) {
                ++end;
            }
            std::string name = text.substr(at, end - at);
            while (name.size() > prefix.size() && (name.back() == '.' || name.back() == '/')) {
                name.pop_back();
            }
            name = std::regex_replace(name, kPlaceholder, std::string(1, kWritten));
            if (name.size() <= prefix.size()) {
                continue;
            }
            bool fixed = false;
            std::stringstream parts(name.substr(prefix.size()));
            for (std::string part; std::getline(parts, part, '/');) {
                fixed = fixed || part.find_first_not_of(kRunTime) != std::string::npos;
            }
            if (fixed) {
                names.emplace_back(name, at);
            }
        }
        return names;
    }

    void CollectConstants()
    {
        for (const Source &source : sources_) {
            current_ = &source;
            const auto &t = source.tokens;
            for (size_t i = 0; i + 2 < t.size(); ++i) {
                if (t[i].kind == Token::Punct && t[i].text == "#define" && t[i + 1].kind == Token::Ident) {
                    size_t end = i + 2;
                    while (end < t.size() && !Is(end, "\n")) {
                        ++end;
                    }
                    macros_[t[i + 1].text].insert({&source, i + 2, end});
                    continue;
                }
                // name = "..." ; or name[] = "..." ;
                if (t[i].kind != Token::Ident) {
                    continue;
                }
                size_t j = i + 1;
                if (Is(j, "[") && Is(j + 1, "]")) {
                    j += 2;
                }
                if (!Is(j, "=") || Is(j + 1, "=")) {
                    continue;
                }
                std::string value;
                size_t end = j + 1;
                if (end < t.size() && (t[end].kind == Token::String) && Adjacent(&end, &value) &&
                    (Is(end, ";") || Is(end, ","))) {
                    fileConstants_[source.path + "\n" + t[i].text] = value;
                    if (IsHeader(source.path)) {
                        headerConstants_[t[i].text].insert(value);
                    }
                }
            }
        }
    }

    std::vector<Source> sources_;
    mutable const Source *current_ = nullptr;
    std::map<std::string, std::string> fileConstants_;
    std::map<std::string, std::set<std::string>> headerConstants_;
    struct Definition {
        const Source *file;
        size_t first, last;
        bool operator<(const Definition &o) const
        {
            return std::tie(file, first) < std::tie(o.file, o.first);
        }
    };
    std::map<std::string, std::set<Definition>> macros_;
};

// The rules a name in "/tmp" can have.
const std::set<std::string> kRules = {"the run's own",   "root's flag",      "root's file read for content",
                                      "root's file written", "root's directory", "mount point",
                                      "lock"};

struct Row {
    std::vector<std::string> names;
    std::vector<std::regex> patterns;
    std::string rule;
    int line;
};

// A row's name as a pattern: "<...>", "XXXXXX", "%d" and "$$" stand for any
// text, a run-time part of a found name included.
std::regex RowPattern(const std::string &name)
{
    static const std::regex kPlaceholder(R"(<[^>]*>|%[-+ #0-9.*hlLqjzt]*[a-zA-Z]|\$\$|XXX+)");
    std::string pattern;
    std::string::const_iterator from = name.begin();
    const auto escape = [&](std::string::const_iterator a, std::string::const_iterator b) {
        for (; a != b; ++a) {
            if (std::strchr(R"(\^$.|?*+()[]{})", *a) != nullptr) {
                pattern += '\\';
            }
            pattern += *a;
        }
    };
    for (std::sregex_iterator it(name.begin(), name.end(), kPlaceholder), end; it != end; ++it) {
        escape(from, (*it)[0].first);
        pattern += "[\\s\\S]+";
        from = (*it)[0].second;
    }
    escape(from, name.end());
    return std::regex(pattern, std::regex::ECMAScript);
}

std::vector<std::string> Cells(const std::string &line)
{
    std::vector<std::string> cells;
    std::string cell;
    bool quoted = false;
    for (size_t i = 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
        }
        if (c == '|' && !quoted) {
            const size_t a = cell.find_first_not_of(' ');
            const size_t b = cell.find_last_not_of(' ');
            cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
            cell.clear();
        } else {
            cell += c;
        }
    }
    return cells;
}

// The table of the section on the shared "/tmp".
std::vector<Row> ReadTable(const std::string &doc, std::vector<std::string> *pErrors)
{
    std::vector<Row> rows;
    std::istringstream in(doc);
    bool section = false;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.rfind("## ", 0) == 0) {
            section = line == "## The shared \"/tmp\"";
            continue;
        }
        if (!section || line.rfind("|", 0) != 0 || line.rfind("|---", 0) == 0 || line.rfind("| name |", 0) == 0) {
            continue;
        }
        const std::vector<std::string> cells = Cells(line);
        Row row;
        row.line = number;
        for (size_t a = cells.empty() ? std::string::npos : cells[0].find('"'); a != std::string::npos;
             a = cells[0].find('"', a + 1)) {
            const size_t b = cells[0].find('"', a + 1);
            if (b == std::string::npos) {
                break;
            }
            row.names.push_back(cells[0].substr(a + 1, b - a - 1));
            row.patterns.push_back(RowPattern(row.names.back()));
            a = b;
        }
        row.rule = cells.size() > 1 ? cells[1] : "";
        std::stringstream rules(row.rule);
        bool known = !row.rule.empty();
        for (std::string rule; std::getline(rules, rule, ',');) {
            rule.erase(0, rule.find_first_not_of(' '));
            known = known && kRules.count(rule) != 0;
        }
        if (row.names.empty() || !known || cells.size() < 3 || cells[2].empty()) {
            pErrors->push_back("docs/reliability.md:" + std::to_string(number) +
                               ": a row needs quoted names, rules from the list and what the system does");
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Shown(std::string name)
{
    std::replace(name.begin(), name.end(), kRunTime, '*');
    std::replace(name.begin(), name.end(), kWritten, '*');
    return name;
}

// The names found in these sources that no row of the table has.
std::vector<std::string> Unlisted(const std::vector<Found> &found, const std::vector<Row> &rows)
{
    std::vector<std::string> missing;
    for (const Found &f : found) {
        const bool listed = std::any_of(rows.begin(), rows.end(), [&](const Row &row) {
            return std::any_of(row.patterns.begin(), row.patterns.end(),
                               [&](const std::regex &p) { return std::regex_match(f.name, p); });
        });
        if (!listed) {
            missing.push_back(f.where + ": \"" + Shown(f.name) + "\"");
        }
    }
    return missing;
}

std::string Lines(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines) {
        text += "\n  " + line;
    }
    return text;
}

TEST(SharedNames, EveryFixedNameInTmpHasARowInTheReliabilityTable)
{
    const fs::path tree = appliance::SourceDir();
    std::vector<std::string> errors;
    const std::vector<Row> rows = ReadTable(ReadFile(tree / "docs/reliability.md"), &errors);
    EXPECT_TRUE(errors.empty()) << Lines(errors);

    Scanner scanner;
    for (const char *szDir : kScannedDirs) {
        ASSERT_TRUE(fs::is_directory(tree / szDir)) << szDir;
        for (const auto &entry : fs::recursive_directory_iterator(tree / szDir)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h" || ext == ".c" || ext == ".hpp")) {
                scanner.Add(fs::relative(entry.path(), tree).string(), ReadFile(entry.path()));
            }
        }
    }
    const std::vector<Found> found = scanner.Scan();
    // The scan reads the tree: the names of the update's records and of the
    // boot mount point, which other programs share, are found.
    for (const char *szKnown : {"/tmp/update.progress", "/tmp/bootmnt"}) {
        EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const Found &f) { return f.name == szKnown; }))
            << szKnown;
    }
    const std::vector<std::string> missing = Unlisted(found, rows);
    EXPECT_TRUE(missing.empty()) << "names in \"/tmp\" with no row in the table of the section on the shared "
                                    "\"/tmp\" of docs/reliability.md:"
                                 << Lines(missing);
}

// Each way the code puts a name in "/tmp" together is read; what is no name
// in "/tmp" is not.
TEST(SharedNames, TheScanReadsEveryWayANameIsBuilt)
{
    struct Case {
        const char *szWhat;
        const char *szSource;
        std::vector<std::string> names; // run-time parts as '*'
    };
    const Case cases[] = {
        {"a literal", "int f() { return open(\"/tmp/a.b\", 0); }", {"/tmp/a.b"}},
        {"a constant", "constexpr const char *kX = \"/tmp/k\";\nint f() { return open(kX, 0); }", {"/tmp/k"}},
        {"a macro joined to a name", "#define DIR \"/tmp/d/\"\n#define FILE_X DIR \"x\"\nconst char *p = FILE_X;",
         {"/tmp/d", "/tmp/d/x"}},
        {"a qualified constant", "namespace a { constexpr const char *kD = \"/tmp\"; }\nauto s = std::string(a::kD) + "
                                 "\"/\" + \"n.lock\";",
         {"/tmp/n.lock"}},
        {"a join with a run-time part", "constexpr std::string_view kP = \"pre.\";\nconstexpr const char *kT = "
                                        "\"/tmp\";\nauto s = std::string(kT) + \"/\" + std::string(kP) + f(6, 'X');",
         {"/tmp/pre.*"}},
        {"a format", "void f() { snprintf(b, 9, \"%s/%s.%d\", \"/tmp\", NAME, getpid()); }\n#define NAME \"q\"",
         {"/tmp/q.*"}},
        {"a pattern written as a format", "void f(const char *x) { snprintf(b, 9, \"/tmp/%s\", x); }", {"/tmp/*"}},
        {"the work volume",
         "void f() { FormatWhole(p, 9, \"%s/upd@te\", gszWorkVolume); Run(\"cp %s %s/b\", x, workVolume.c_str()); "
         "WorkVolumePath(p, kN); }\nconstexpr const char *kN = \"staged\";",
         {"/tmp/upd@te", "/tmp/b", "/tmp/staged"}},
        {"a script",
         "constexpr std::string_view kS = R\"s(\nx=1\nmv -- \"$n\" /tmp/ha/a.$$ 2>/dev/null\nmktemp "
         "/tmp/sz.XXXXXX)\n)s\";",
         {"/tmp/ha/a.*", "/tmp/sz.*"}},
        {"not a comment, another directory, a run-time name or /tmp itself",
         "// \"/tmp/c\"\n/* \"/tmp/d\" */ const char *a = \"/var/tmp/e\", *b = \"/tmpRoot\", *c = \"/tmp\";\n"
         "auto d = std::string(kT) + \"/\" + name;\nconstexpr const char *kT = \"/tmp\";",
         {}},
    };
    for (const Case &c : cases) {
        Scanner scanner;
        scanner.Add("x.cpp", c.szSource);
        std::vector<std::string> names;
        for (const Found &f : scanner.Scan()) {
            names.push_back(Shown(f.name));
        }
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        std::vector<std::string> expected = c.names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << c.szWhat;
    }
}

// A row's placeholders stand for any text; the rest of a name must be the
// row's own, and a row's rules come from the list.
TEST(SharedNames, ARowMatchesOnlyTheNamesItNames)
{
    std::vector<std::string> errors;
    const std::vector<Row> rows = ReadTable("## The shared \"/tmp\"\n\n| name | rule | what |\n|---|---|---|\n"
                                            "| \"/tmp/run.XXXXXX\", \"/tmp/ha/<lock>\" | the run's own, lock | x |\n"
                                            "| \"/tmp/a.%d\" | root's flag | y |\n"
                                            "| \"/tmp/z\" | someone's | z |\n\n## Next\n| \"/tmp/q\" | lock | q |\n",
                                            &errors);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(errors.size(), 1u) << "the row with an unknown rule";
    const std::vector<Found> found = {{"/tmp/run.\x02", "a:1"}, {"/tmp/ha/.x.lock", "a:2"}, {"/tmp/a.7", "a:3"},
                                      {"/tmp/run", "a:4"},      {"/tmp/ha", "a:5"},         {"/tmp/a.7/b", "a:6"},
                                      {"/tmp/q", "a:7"},        {"/tmp/zz", "a:8"}};
    EXPECT_EQ(Unlisted(found, rows), (std::vector<std::string>{"a:4: \"/tmp/run\"", "a:5: \"/tmp/ha\"",
                                                                "a:7: \"/tmp/q\"", "a:8: \"/tmp/zz\""}));
}

} // namespace
