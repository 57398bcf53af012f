// Messages between the two nodes, carried by the stack's message tool
// ("--node" <name> "--mesg" <text>) to the peer's message handler, which
// picks a branch by the command word. The routines format and parse in the
// caller's buffers and allocate nothing.
//
// Layout, columns counted from 1: the command word in 1-8, padded with
// blanks (the handler's case labels carry them); for requests that expect
// an answer, the requester's process id right-aligned in 9-16 and the
// argument from 17; for the other words the argument from 9. A receiver
// reads no further than column 512.
#pragma once

#include <sys/types.h>

#define HA_MSG_WORD_COLUMNS 8
#define HA_MSG_PID_COLUMNS 8
#define HA_MSG_MAX_COLUMNS 512
// The peer removal's message is built in this many bytes.
#define HA_MSG_UNBIND_SIZE 1024

// Command words, with their padding.
#define HA_MSG_CHECK_REQUEST "P_CHKREQ"  // pid; path of a patch on the receiver
#define HA_MSG_CHECK_RESULT "P_CHKRES"   // the answer, in the file form
#define HA_MSG_START "START   "          // start the passive node's upgrade
#define HA_MSG_PRE_UPGRADE "UPDT_PRE"    // prepare the passive node
#define HA_MSG_API_REQUEST "API_REQ "    // pid; a web-API call
#define HA_MSG_UNBIND "UNBIND  "         // the text given to the peer removal
#define HA_MSG_STRUCT "STRUCT  "

// A message text of this prefix and a path sends the file's content.
#define HA_MSG_FILE_PREFIX "-fIlE-:"

// The check answer's file: the line "P_CHKRES", the requester's pid on the
// second line, then the result digit without a line end.
enum {
    HA_PATCH_CHECK_OK = 0,
    HA_PATCH_CHECK_NOT_ALLOWED = 1, // the receiver does not allow an upgrade
    HA_PATCH_CHECK_NO_SPACE = 2,
    HA_PATCH_CHECK_FAILED = 3,
};
// The answer to a web-API request, on the requester's node ("%d" its pid): a
// JSON object whose boolean "success" tells the call's outcome.
#define HA_WEBAPI_ANSWER_FORMAT "/tmp/ha/ha.webapi.return.%d"

// The text of a word without an answer: the word, then the argument (null:
// none). The characters written, or -1 (0x0D00) for a word that is not
// exactly 8 columns or a text that does not fit cbMessage.
int HAMessageFormat(char *szMessage, unsigned int cbMessage, const char *szWord, const char *szArgument);
// The same for a request: the word, the pid in 8 columns, the argument.
int HAMessageFormatRequest(char *szMessage, unsigned int cbMessage, const char *szWord, pid_t pid,
                           const char *szArgument);
// The file form: HA_MSG_FILE_PREFIX and the path.
int HAMessageFormatFile(char *szMessage, unsigned int cbMessage, const char *szPath);

// A request as a receiver reads it: the word (9 bytes with its NUL), the
// pid from columns 9-16 with the blanks dropped, and the argument from
// column 17 up to column 512. 0, or -1 (0x0D00) when the text is shorter
// than the two fields, the pid columns hold no number, or the argument
// does not fit cbArgument.
int HAMessageParseRequest(const char *szMessage, char *szWord, pid_t *pPid, char *szArgument,
                          unsigned int cbArgument);
