#include "corelib/conf.h"
#include "corelib/serial.h"
#include "corelib/strutil.h"
#include "corv_conventions.h"
#include "halib/conf.h"
#include "halib/state.h"
#include "serial_text.h"
#include "file_util.h"
#include "shared_dir.h"
#include "unique_fd.h"

#include <cstdio>
#include <fcntl.h>

namespace {

constexpr const char *kKernelSerialFiles[] = {corv::kKernelSerialFile, corv::kKernelCustomSerialFile};
constexpr const char *kChassisSerialFile = "/tmp/corv-chassis-serial-number";

// The cluster's serial takes a size without sign: a negative size must not
// become a huge one.
unsigned int ClusterBufferSize(int cbBuffer)
{
    return cbBuffer > 0 ? static_cast<unsigned int>(cbBuffer) : 0u;
}

// The serial that identifies the appliance: the cluster's on a cluster node;
// none of its own on a dual-head system; otherwise the kernel's (the
// containerised edition keeps a normal serial of its own).
int ApplianceSerialGet(char *szBuffer, int cbBuffer, int which)
{
    if (HAIsRunning() == 1) {
        return HAGetSn(which, szBuffer, ClusterBufferSize(cbBuffer));
    }
    if (WLIBCConfSupportDualHead()) {
        return -1;
    }
    if (which == CORV_SERIAL_NORMAL && CORVIsCznmEdition()) {
        return CORVCznmSerialNumberGet(szBuffer, cbBuffer);
    }
    return CORVKernelSerialGet(szBuffer, cbBuffer, which);
}

} // namespace

int CORVKernelSerialGet(char *szBuffer, int cbBuffer, int which)
{
    if (szBuffer == nullptr || cbBuffer <= 0) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    if (which != CORV_SERIAL_NORMAL && which != CORV_SERIAL_CUSTOM) {
        return -1;
    }
    char text[corv::kSerialScratch];
    if (corv::ReadSerialFile(kKernelSerialFiles[which], text) != corv::SerialRead::Ok) {
        return -1;
    }
    if (!corv::CopyWholeSerial(text, szBuffer, static_cast<size_t>(cbBuffer))) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    return 0;
}

int CORVLocalSerialNumberGet(char *szBuffer, int cbBuffer)
{
    return CORVKernelSerialGet(szBuffer, cbBuffer, CORV_SERIAL_NORMAL);
}

int CORVLocalCustomSerialNumberGet(char *szBuffer, int cbBuffer)
{
    return CORVKernelSerialGet(szBuffer, cbBuffer, CORV_SERIAL_CUSTOM);
}

int CORVSerialNumberGet(char *szBuffer, int cbBuffer)
{
    return ApplianceSerialGet(szBuffer, cbBuffer, CORV_SERIAL_NORMAL);
}

int CORVCustomSerialNumberGet(char *szBuffer, int cbBuffer)
{
    return ApplianceSerialGet(szBuffer, cbBuffer, CORV_SERIAL_CUSTOM);
}

int CORVChassisSerialNumberGet(char *szBuffer, int cbBuffer)
{
    if (!CORV_ARG_NOT_NULL(szBuffer) || !CORV_ARG_POSITIVE(cbBuffer)) {
        return -1;
    }
    // The file sits in the shared "/tmp": only root's own file under its one
    // name is the chassis serial; anything else there counts as no file.
    corv::FilePtr fp;
    if (corv::IsRootTrustedFile(kChassisSerialFile)) {
        corv::UniqueFd fd = corv::OpenRegularNoFollow(kChassisSerialFile, O_RDONLY, nullptr, corv::FileOwner::Root);
        fp.reset(fd.valid() ? fdopen(fd.get(), "r") : nullptr);
        if (fp) {
            fd.release();
        }
    }
    if (!fp) {
        CORV_ERR_SET(ERR_OPEN);
        return -1;
    }
    char line[corv::kSerialScratch];
    if (!corv::ReadFirstLine(fp.get(), line, sizeof line, corv::LineEnd::kKeep)) {
        CORV_ERR_SET(ERR_READ);
        return -1;
    }
    if (WLIBCStrTrimSpace(line, nullptr) < 0) {
        return -1;
    }
    if (!corv::CopyWholeSerial(line, szBuffer, static_cast<size_t>(cbBuffer))) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    return 0;
}
