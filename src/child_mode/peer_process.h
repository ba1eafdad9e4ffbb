// The process at the other end of a Unix socket, as the kernel names it.
#pragma once

#include <sys/types.h>

// A pidfd for the connection's peer: the kernel's own (SO_PEERPIDFD), or one opened by pid
// on a kernel without it; -1 when the process is gone.
int peerPidfd(int fd, pid_t pid);

// A pidfd becomes readable when its process ends.
bool stillRuns(int pidfd);
