// The three branches the passive node's message handler learns before an
// upgrade, as sed insert commands: each goes in front of the line with a case
// label of the handler, so a new branch with the same label shadows the old
// one (the first match wins). The handler runs a branch with the message
// file as "$1" and provides log, corvha_log, HA_BIN, HA_PREFIX and
// REMOTE_HOST. Each body runs in the background ("}&").
//
// Whatever a message carries is data: the requester's pid must be digits,
// and the patch path is only ever expanded inside double quotes (after "--"),
// so no value of a message is read as shell code or as an option. Files in
// "/tmp" and "/tmp/ha" are made under a new name of their own and renamed
// into place (never into a directory: whatever another account left at the
// final name goes first), so that a link planted under the final name is
// replaced, never written through; "/tmp/ha" is used only while it is
// root's alone, and a flag in it is removed only while it is root's own
// regular file. A file of "/tmp" is read only while it is root's own
// regular file under that one name ("stat" without -L: a link is a link).
#include "exception_barrier.h"
#include "updater_hook.h"

#include <string>
#include <string_view>

namespace {

// "/<label>/i\" and the branch, every line but the last continued with a
// backslash. The branch text holds no backslash of its own.
std::string InsertBefore(std::string_view label, std::string_view branch)
{
    std::string script = "/" + std::string(label) + "/i\\\n";
    for (char c : branch) {
        if (c == '\n') {
            script += "\\\n";
        } else {
            script += c;
        }
    }
    while (script.size() >= 2 && script.compare(script.size() - 2, 2, "\\\n") == 0) {
        script.resize(script.size() - 2);
    }
    return script;
}

// A request to check a patch the requester has placed on this node: answer
// "P_CHKRES", the requester's pid and the result (0 fine, 1 upgrade not
// allowed, 2 no space, 3 the patch failed its check) as a file message.
constexpr std::string_view kCheckPatchBranch = R"branch("P_CHKREQ")
{
log "[check patch_new]"
rpid=$(head -n 1 "$1" | cut -c9-16 | tr -d ' ')
pat=$(head -n 1 "$1" | cut -c17-512)
case "$rpid" in
''|*[!0-9]*) log "check patch: bad requester pid"; rm -f -- "$1"; exit 1;;
esac
case "$(stat -c '%F %u %A' -- /tmp/ha 2>/dev/null)" in
"directory 0 "d????-??-?) ;;
*) log "check patch: /tmp/ha is not root's own"; rm -f -- "$1"; exit 1;;
esac
ans="/tmp/ha/.ha.patch.check.$$"
new=$(mktemp /tmp/ha/.ha.patch.check.XXXXXX) || { log "check patch: no answer file"; rm -f -- "$1"; exit 1; }
echo P_CHKRES > "$new"
echo "$rpid" >> "$new"
ver=$(grep '^productversion=' /etc.defaults/VERSION | head -n 1 | cut -d= -f2 | tr -d '"')
size=$(stat -c %s -- "$pat" 2>/dev/null || echo 0)
put_size() {
case "$(stat -c '%F' -- /tmp/server.pat.size 2>/dev/null)" in
directory) mv -nT -- /tmp/server.pat.size "$(mktemp -u /tmp/server.pat.size.planted-XXXXXX)";;
esac
mv -fT -- "$sz" /tmp/server.pat.size
}
sz=$(mktemp /tmp/server.pat.size.XXXXXX) && chmod 644 "$sz" &&
if [ "$ver" = "6.2.2" ]; then echo "$size"; else echo $((size / 2)); fi > "$sz" &&
{ put_size || put_size || { log "check patch: no size file"; rm -f -- "$sz"; }; }
chk() {
st=$(/usr/corv/bin/corvwebapi --exec api=CORV.Core.Upgrade method=status version=1 2>&1)
if ! echo "$st" | grep -q '"allow_upgrade" *: *true'; then
log "$st"
case "$st" in *"no enough volume space"*) log "$(df -h 2>&1)"; return 2;; esac
return 1
fi
out=$(/usr/corv/sbin/corvupgrade --check-pat "$1" 2>&1) || { log "check patch failed"; log "$out"; return 3; }
return 0
}
chk "$pat"; r=$?
if [ "$r" -ne 0 ]; then
log "move patch and try again"
np="/run/$(basename -- "$pat")"
mv -f -- "$pat" "$np" && pat="$np"
chk "$pat"; r=$?
fi
rm -f /tmp/server.pat.size
if [ "$r" -ne 0 ]; then
log "check-pat failed: corvupgrade --check-pat fail"
log "$(df -h 2>&1)"
rm -f -- "$pat"
fi
printf '%s' "$r" >> "$new"
mv -f -- "$new" "$ans"
crm_node --node="$REMOTE_HOST" --mesg="-fIlE-:$ans"
rm -f -- "$ans" "$1"
}&
;;
)branch";

// Start the passive node's upgrade: by the package itself from its build 557
// on, else through the patch this upgrade placed on the node.
constexpr std::string_view kStartBranch = R"branch("START   ")
{
log "[upg start for passive_znm]"
stop pkg-corvha-upgrade-passive-prestart >/dev/null 2>&1
b=$(grep '^version=' /var/packages/Twinhold/INFO | head -n 1 | cut -d= -f2 | tr -d '"' | cut -d- -f2)
if [ "$b" -gt 556 ] 2>/dev/null; then
"$HA_BIN" --upg-start-passive
else
log "upgrade passive by modified ais"
rm -f /var/lib/ha/ha.upg
echo 'role="passive"' > /var/lib/ha/ha.upg
hy=
case "$(stat -c '%F %u %A' -- /tmp/.ha.conf 2>/dev/null)" in
"regular file 0 "-????-??-?|"regular empty file 0 "-????-??-?) hy=$(grep '^is_hybrid=' /tmp/.ha.conf | head -n 1 | cut -d= -f2 | tr -d '"');;
esac
if [ "$hy" = "true" ]; then pat=/upd@te_passv.pat; else pat=/upd@te.pat; fi
ver=$(grep '^productversion=' /etc.defaults/VERSION | head -n 1 | cut -d= -f2 | tr -d '"')
if [ "$ver" = "6.2" ]; then rm -f /var/lib/ha/upg.passive.constraint; fi
if [ -e "$pat" ]; then
"$HA_BIN" --upg-start-passive
elif ! /usr/corv/sbin/corvupgrade --patch "/run$pat"; then
log "fail to corvupgrade --patch /run$pat"
"$HA_BIN" --unbind-local
fi
fi
}&
;;
)branch";

// Prepare the passive node: once a patch is in place and the node is in
// standby, keep clearing the peer's busy flag until the node is online again.
constexpr std::string_view kPreUpgradeBranch = R"branch("UPDT_PRE")
{
log "[UPDT_PRE]"
me=$("$HA_PREFIX/sbin/corvha" --local-name)
until { [ -e /upd@te.pat ] || [ -e /upd@te_passv.pat ]; } && crm status 2>/dev/null | grep -w -- "$me" | grep -q standby; do
sleep 1
done
n=0
while :; do
case "$(stat -c '%F %u %A' -- /tmp/ha 2>/dev/null)" in
"directory 0 "d????-??-?)
case "$(stat -c '%F %u' -- /tmp/ha/ha_remote_busy 2>/dev/null)" in
"regular file 0"|"regular empty file 0") rm -f -- /tmp/ha/ha_remote_busy;;
esac;;
esac
n=$((n + 1))
if [ $((n % 10)) -eq 0 ] && crm status 2>/dev/null | grep -w -- "$me" | grep -q Online; then break; fi
sleep 1
done
}&
;;
)branch";

} // namespace

const char *HAHandlerCheckPatchScript(void)
try {
    static const std::string script = InsertBefore(R"("P_CHKREQ"))", kCheckPatchBranch);
    return script.c_str();
} CORV_FAIL_ON_EXCEPTION(nullptr)

const char *HAHandlerStartScript(void)
try {
    static const std::string script = InsertBefore(R"("START   "))", kStartBranch);
    return script.c_str();
} CORV_FAIL_ON_EXCEPTION(nullptr)

const char *HAHandlerPreUpgradeScript(void)
try {
    static const std::string script = InsertBefore(R"("STRUCT  "))", kPreUpgradeBranch);
    return script.c_str();
} CORV_FAIL_ON_EXCEPTION(nullptr)
