// A model of the key=value line format, for the targets whose files are
// key=value files (the library's own readers and writers, the cluster's
// configuration and state files).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvfuzz::kv {

inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Blanks off both ends, then one pair of enclosing double quotes.
inline std::string Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
    }
    return std::string(text);
}

struct Line {
    std::optional<std::string> key;   // none: a comment line or one without a key part
    std::optional<std::string> value; // none: nothing after the '='
};

// One line of a file: its text without the line end, and whether it had one.
struct TextLine {
    std::string text;
    bool ended = true;
};

// The key part is the first non-empty run between '=' signs (a line may
// start with '='), where the line end counts as part of the line: an empty
// line, or one of only '=' signs, holds the empty key (and no value) when it
// is ended, and no key at all when it is the unended last line. The value is
// all that follows the '=' after the key part, without the line end.
inline Line ParseLine(const TextLine &line)
{
    Line parsed;
    const std::string_view text = line.text;
    if (!text.empty() && (text.front() == '#' || text.front() == ';')) {
        return parsed;
    }
    const size_t start = text.find_first_not_of('=');
    if (start == std::string_view::npos) {
        if (line.ended) {
            parsed.key = "";
        }
        return parsed;
    }
    const size_t equals = text.find('=', start);
    parsed.key = Trim(text.substr(start, equals == std::string_view::npos ? std::string_view::npos : equals - start));
    if (equals != std::string_view::npos && equals + 1 < text.size()) {
        parsed.value = Trim(text.substr(equals + 1));
    }
    return parsed;
}

inline std::vector<TextLine> SplitLines(std::string_view content)
{
    std::vector<TextLine> lines;
    size_t start = 0;
    while (start < content.size()) {
        const size_t end = content.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back({std::string(content.substr(start)), false});
            break;
        }
        lines.push_back({std::string(content.substr(start, end - start)), true});
        start = end + 1;
    }
    return lines;
}

// What WLIBCFileGetKeyValue answers for a key: the value of the first (or
// last) line holding it that has one; nothing when none has.
inline std::optional<std::string> ModelValue(std::string_view content, const std::string &key, bool last)
{
    std::optional<std::string> found;
    for (const auto &text : SplitLines(content)) {
        const Line line = ParseLine(text);
        if (line.key != key) {
            continue;
        }
        if (line.value) {
            found = line.value;
        }
        if (!last) {
            break;
        }
    }
    return found;
}

inline std::set<std::string> ModelKeys(std::string_view content)
{
    std::set<std::string> keys;
    for (const auto &text : SplitLines(content)) {
        if (auto key = ParseLine(text).key) {
            keys.insert(*key);
        }
    }
    return keys;
}

// The lines of the content that do not hold the key, in order: a one-key
// rewrite must leave exactly these as they were.
inline std::vector<std::string> LinesWithoutKey(std::string_view content, const std::string &key)
{
    std::vector<std::string> others;
    for (const auto &text : SplitLines(content)) {
        if (ParseLine(text).key != key) {
            others.push_back(text.text);
        }
    }
    return others;
}

} // namespace corvfuzz::kv
