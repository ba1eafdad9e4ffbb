// The real-machine test's stand-in for a keyboard with keys that QEMU's keyboards lack (the
// Restart key): a uinput keyboard that appears, waits for the system to open it, presses and
// releases the keys given, and goes away. Built on the host and put into the test system only.
//   uinput-key SECONDS CODE...   (CODE: a Linux key code, e.g. 408 for KEY_RESTART)
#include <fcntl.h>
#include <linux/uinput.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static void fail(const char* what) {
    perror(what);
    exit(1);
}

static void emit(int fd, unsigned short type, unsigned short code, int value) {
    struct input_event event;
    memset(&event, 0, sizeof event);
    event.type = type;
    event.code = code;
    event.value = value;
    if (write(fd, &event, sizeof event) != (ssize_t)sizeof event) fail("uinput-key: write");
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: uinput-key SECONDS CODE...\n");
        return 2;
    }
    int fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK);
    if (fd < 0) fail("uinput-key: /dev/uinput");
    if (ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0) fail("uinput-key: UI_SET_EVBIT");
    for (int i = 2; i < argc; i++) {
        if (ioctl(fd, UI_SET_KEYBIT, atoi(argv[i])) < 0) fail("uinput-key: UI_SET_KEYBIT");
    }
    struct uinput_setup setup;
    memset(&setup, 0, sizeof setup);
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x1;
    setup.id.product = 0x1;
    strcpy(setup.name, "Fennimop test keys");
    if (ioctl(fd, UI_DEV_SETUP, &setup) < 0) fail("uinput-key: UI_DEV_SETUP");
    if (ioctl(fd, UI_DEV_CREATE) < 0) fail("uinput-key: UI_DEV_CREATE");
    char name[64] = "";
    if (ioctl(fd, UI_GET_SYSNAME(sizeof name), name) >= 0) printf("%s\n", name);
    fflush(stdout);
    sleep((unsigned)atoi(argv[1]));  // udev tags the device and logind opens it meanwhile
    for (int i = 2; i < argc; i++) {
        emit(fd, EV_KEY, (unsigned short)atoi(argv[i]), 1);
        emit(fd, EV_SYN, SYN_REPORT, 0);
        usleep(100000);
        emit(fd, EV_KEY, (unsigned short)atoi(argv[i]), 0);
        emit(fd, EV_SYN, SYN_REPORT, 0);
        usleep(100000);
    }
    sleep(1);  // for the readers to take the events before the device goes
    ioctl(fd, UI_DEV_DESTROY);
    close(fd);
    return 0;
}
