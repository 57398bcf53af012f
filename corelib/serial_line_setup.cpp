#include "corelib/conf.h"

#include <termios.h>

int WLIBCSerialLineSetup(int fd)
{
    if (fd < 0) {
        return -1;
    }
    struct termios settings = {};
    if (tcgetattr(fd, &settings) != 0) {
        settings = {};
    }
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
    settings.c_lflag = 0;
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSIZE | CSTOPB | PARENB);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    // The microcontroller answers or not; nothing to do about a refusal here.
    (void)tcsetattr(fd, TCSANOW, &settings);
    return 0;
}
