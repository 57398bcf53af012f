/*
 * Builds and parses the cluster library's fixed-column messages: a command word of exactly
 * HA_MSG_WORD_COLUMNS characters, an optional pid right-aligned in HA_MSG_PID_COLUMNS columns,
 * then a free argument. The format functions return HASnprintf's written length.
 * HAMessageParseRequest splits a message made by HAMessageFormatRequest back into word, pid and
 * argument and returns 0. On a refused argument every function sets an invalid-argument error and
 * returns -1.
 */
#include "corv_conventions.h"
#include "halib/log.h"
#include "halib/message.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// A word sent without its padding matches none of the handler's branches.
bool IsCommandWord(const char *szWord)
{
    return szWord != nullptr && std::strlen(szWord) == HA_MSG_WORD_COLUMNS;
}

// The largest eight-digit number; a request with a larger pid is refused.
constexpr pid_t kWidestPid = 99999999;

int Refuse()
{
    CORV_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
}

} // namespace

int HAMessageFormat(char *szMessage, unsigned int cbMessage, const char *szWord, const char *szArgument)
{
    if (szMessage == nullptr || !IsCommandWord(szWord)) {
        return Refuse();
    }
    const int written = HASnprintf(szMessage, cbMessage, "%s%s", szWord, szArgument != nullptr ? szArgument : "");
    return written >= 0 ? written : Refuse();
}

int HAMessageFormatRequest(char *szMessage, unsigned int cbMessage, const char *szWord, pid_t pid,
                           const char *szArgument)
{
    // A pid wider than its columns would shift the argument.
    if (szMessage == nullptr || !IsCommandWord(szWord) || pid < 0 || pid > kWidestPid) {
        return Refuse();
    }
    // %*d pads the pid with leading blanks to the full pid columns, which is the layout the parser
    // expects.
    const int written = HASnprintf(szMessage, cbMessage, "%s%*d%s", szWord, HA_MSG_PID_COLUMNS,
                                   static_cast<int>(pid), szArgument != nullptr ? szArgument : "");
    return written >= 0 ? written : Refuse();
}

int HAMessageFormatFile(char *szMessage, unsigned int cbMessage, const char *szPath)
{
    if (szMessage == nullptr || szPath == nullptr) {
        return Refuse();
    }
    const int written = HASnprintf(szMessage, cbMessage, "%s%s", HA_MSG_FILE_PREFIX, szPath);
    return written >= 0 ? written : Refuse();
}

int HAMessageParseRequest(const char *szMessage, char *szWord, pid_t *pPid, char *szArgument,
                          unsigned int cbArgument)
{
    constexpr size_t kHeader = HA_MSG_WORD_COLUMNS + HA_MSG_PID_COLUMNS;
    // strnlen stops at kHeader, so a message shorter than the word and pid columns is refused
    // without reading past its end.
    if (szMessage == nullptr || szWord == nullptr || pPid == nullptr || szArgument == nullptr ||
        strnlen(szMessage, kHeader) < kHeader) {
        return Refuse();
    }
    // The pid's columns: blanks, then digits, then nothing but blanks.
    const char *column = szMessage + HA_MSG_WORD_COLUMNS;
    const char *const pidEnd = column + HA_MSG_PID_COLUMNS;
    while (column < pidEnd && *column == ' ') {
        ++column;
    }
    long pid = 0;
    const char *digits = column;
    for (; column < pidEnd && std::isdigit(static_cast<unsigned char>(*column)); ++column) {
        pid = pid * 10 + (*column - '0');
    }
    // A pid column with no digits at all, such as one of only blanks, is refused.
    if (column == digits) {
        return Refuse();
    }
    // Digits followed by anything but blanks, such as "  12x", are refused.
    for (; column < pidEnd; ++column) {
        if (*column != ' ') {
            return Refuse();
        }
    }
    // Receivers read no further than the last column.
    const char *argument = szMessage + kHeader;
    const size_t length = strnlen(argument, HA_MSG_MAX_COLUMNS - kHeader);
    // The argument must fit cbArgument together with its terminating NUL, so a cbArgument of 0
    // always refuses.
    if (length >= cbArgument) {
        return Refuse();
    }
    // szWord must hold HA_MSG_WORD_COLUMNS characters plus one; the word columns are copied as
    // they stand.
    std::memcpy(szWord, szMessage, HA_MSG_WORD_COLUMNS);
    szWord[HA_MSG_WORD_COLUMNS] = '\0';
    std::memcpy(szArgument, argument, length);
    szArgument[length] = '\0';
    *pPid = static_cast<pid_t>(pid);
    return 0;
}
