// The real-machine test's other user at the SysRq socket: connections opened to it and each
// one's answer read, as a caller without a child-proof session of its own makes them. Built on
// the host and put into the test system only.
//   sysrq-connect SOCKET COUNT           COUNT connections at once, each until it is answered
//                                        and closed (30 s at most)
//   sysrq-connect SOCKET COUNT SECONDS   COUNT connections open at all times for SECONDS (or
//                                        until SIGTERM), each one that ends replaced at once
// Prints one line: how many connections were made and how each ended (the first line of
// each kind of answer given once).
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

// Seconds for every connection of a burst to be answered and closed.
#define BURST_SECONDS 30
// Bytes kept of a connection's answer: the daemon's line is at most about 110.
#define ANSWER_BYTES 160
// Kinds of answer whose first text is kept.
#define KINDS 8

struct connection {
    int fd;
    size_t length;
    char answer[ANSWER_BYTES];
};

static volatile sig_atomic_t stopping;
static struct sockaddr_un address;
static long made, not_connected, closed_silent;
static long counts[KINDS];
static char kinds[KINDS][ANSWER_BYTES];

static void stop(int signal_number) {
    (void)signal_number;
    stopping = 1;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// Counts an answer under its kind: the line up to a colon ("refused", "lost"), whole where
// the kinds are new, so that each reason shows once.
static void count(const char* answer) {
    for (int i = 0; i < KINDS; i++) {
        if (kinds[i][0] == '\0') snprintf(kinds[i], sizeof kinds[i], "%s", answer);
        size_t prefix = strcspn(kinds[i], ":");
        if (strncmp(kinds[i], answer, prefix) == 0 && strcspn(answer, ":") == prefix) {
            counts[i]++;
            return;
        }
    }
    counts[KINDS - 1]++;
}

// Opens one connection, or counts it as not made (the socket gone, its queue full).
static void open_one(struct connection* c) {
    c->fd = -1;
    c->length = 0;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        not_connected++;
        return;
    }
    if (connect(fd, (struct sockaddr*)&address, sizeof address) < 0 && errno != EINPROGRESS) {
        close(fd);
        not_connected++;
        return;
    }
    made++;
    c->fd = fd;
}

// Reads what came; at the connection's end counts its first line and closes it. Returns
// whether it ended.
static int read_one(struct connection* c) {
    char buffer[256];
    ssize_t got = read(c->fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    if (got > 0) {
        size_t room = sizeof c->answer - 1 - c->length;
        size_t take = (size_t)got < room ? (size_t)got : room;
        memcpy(c->answer + c->length, buffer, take);
        c->length += take;
        return 0;
    }
    c->answer[c->length] = '\0';
    c->answer[strcspn(c->answer, "\n")] = '\0';
    if (c->length == 0) {
        closed_silent++;
    } else {
        count(c->answer);
    }
    close(c->fd);
    c->fd = -1;
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || strlen(argv[1]) >= sizeof address.sun_path) {
        fprintf(stderr, "usage: sysrq-connect SOCKET COUNT [SECONDS]\n");
        return 2;
    }
    long wanted = atol(argv[2]);
    int keep = argc == 4;
    double until = now() + (keep ? atof(argv[3]) : BURST_SECONDS);
    if (wanted < 1) return 2;
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, argv[1]);
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    signal(SIGTERM, stop);
    signal(SIGINT, stop);
    signal(SIGPIPE, SIG_IGN);
    struct connection* all = calloc((size_t)wanted, sizeof *all);
    struct pollfd* polls = calloc((size_t)wanted, sizeof *polls);
    if (all == NULL || polls == NULL) return 1;
    double started = now();
    for (long i = 0; i < wanted; i++) open_one(&all[i]);
    long open_now;
    do {
        open_now = 0;
        for (long i = 0; i < wanted; i++) {
            polls[i].fd = all[i].fd;
            polls[i].events = POLLIN;
            open_now += all[i].fd >= 0;
        }
        if (open_now == 0 && !keep) break;
        if (poll(polls, (nfds_t)wanted, 100) < 0 && errno != EINTR) return 1;
        for (long i = 0; i < wanted; i++) {
            if (all[i].fd >= 0 && (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) &&
                read_one(&all[i]) && keep && !stopping && now() < until) {
                open_one(&all[i]);
            } else if (all[i].fd < 0 && keep && !stopping && now() < until) {
                open_one(&all[i]);  // one that could not connect is tried again
            }
        }
    } while (!stopping && now() < until);
    long unanswered = 0;
    for (long i = 0; i < wanted; i++) {
        if (all[i].fd >= 0) {
            unanswered++;
            close(all[i].fd);
        }
    }
    printf("%ld connections in %.1f s: ", made, now() - started);
    for (int i = 0; i < KINDS && kinds[i][0] != '\0'; i++) {
        printf("%ld answered \"%s\", ", counts[i], kinds[i]);
    }
    printf("%ld closed without a word, %ld unanswered, %ld not made\n", closed_silent, unanswered,
           not_connected);
    return 0;
}
