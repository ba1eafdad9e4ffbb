// The stand-in SysRq service: one thread, one poll loop over the socket, its connections and a
// pipe by which the test wakes it after a change of plan.
#include "support/stand_in_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "support/x_session.h"

namespace {

// One thread does all the work on the sockets, while the test's calls change a shared plan under
// mutex_ and wake the thread's poll where the change cannot wait. Each round of serve carries out
// a drop, gives the answers that are due, forgets closed connections, then waits in poll and takes
// in what came. served_ holds the connections still being served, and connections_ keeps a record
// of each one accepted; an index joins the two.
constexpr double never = std::numeric_limits<double>::infinity();

void writeLine(int fd, const std::string& line) {
    if (line.empty()) return;
    const std::string text = line + "\n";
    if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) < 0) return;  // a caller gone
}

}  // namespace

StandInService::StandInService(const std::string& path) : path_(path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address supplies the path's closing zero, so one byte must stay free. A longer
    // path leaves listening_ at -1, and ok() false.
    if (path.size() >= sizeof address.sun_path) return;
    path.copy(address.sun_path, path.size());
    int wake[2];
    // Neither end may block: serve reads the pipe until it is empty, and a full pipe must not hold
    // up the test.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0) {
        close(fd);
        return;
    }
    // Set before the thread starts, since the loop polls this descriptor from its first round.
    listening_ = fd;
    thread_ = std::thread([this] { serve(); });
}

StandInService::~StandInService() {
    if (thread_.joinable()) {
        {
            // Released again before the join, because serve needs the lock to see stopping_ and
            // leave its loop.
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake();
        thread_.join();
    }
    for (const Served& s : served_) close(s.fd);
    if (listening_ >= 0) {
        close(listening_);
        unlink(path_.c_str());
    }
    if (wakeRead_ >= 0) close(wakeRead_);
    if (wakeWrite_ >= 0) close(wakeWrite_);
}

void StandInService::refuseNext(int count, const std::string& line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    refusals_ = count;
    refusal_ = line;
}

void StandInService::delayAnswers(double seconds) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        answerDelay_ = seconds;
    }
    // A poll under way still has the timeout of the old delay. Waking it makes serve work out the
    // due times again, for connections already waiting too.
    wake();
}

void StandInService::closeOnHalfClose(bool close) {
    const std::lock_guard<std::mutex> lock(mutex_);
    closeOnHalfClose_ = close;
}

void StandInService::dropAll(const std::string& line) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        dropping_ = true;
        dropLine_ = line;
    }
    wake();
    // Done once the thread has taken the order, so that the test's next look sees it.
    waitUntil(60, [this] {
        const std::lock_guard<std::mutex> lock(mutex_);
        return !dropping_;
    });
}

std::vector<StandInService::Connection> StandInService::connections() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

int StandInService::open() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(served_.size());
}

void StandInService::wake() const {
    if (write(wakeWrite_, "w", 1) < 0) return;  // the pipe full: awake already
}

void StandInService::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        const double now = monotonicSeconds();
        if (dropping_) {
            for (Served& s : served_) {
                writeLine(s.fd, dropLine_);
                closeServed(s, now);
            }
            dropping_ = false;
        }
        double due = never;
        for (Served& s : served_) {
            if (s.fd < 0 || s.answered) continue;
            const double at = connections_[s.index].accepted + answerDelay_;
            if (now >= at) {
                answer(s, now);
            } else {
                due = std::fmin(due, at);
            }
        }
        // closeServed only sets fd to -1, so that the loops above can go on over served_; the
        // closed entries are left out here.
        std::vector<Served> open;
        for (const Served& s : served_) {
            if (s.fd >= 0) open.push_back(s);
        }
        served_ = open;

        // What to watch: the wake pipe, the socket, and each connection whose caller has not
        // ended its side yet.
        std::vector<pollfd> fds{{wakeRead_, POLLIN, 0}, {listening_, POLLIN, 0}};
        std::vector<size_t> watched;
        for (size_t i = 0; i < served_.size(); ++i) {
            // After the caller's end of data the socket stays readable, and poll would return at
            // once, round after round.
            if (connections_[served_[i].index].halfClosed >= 0) continue;
            fds.push_back({served_[i].fd, POLLIN, 0});
            watched.push_back(i);
        }
        // Rounded up, so that poll does not wake just before an answer is due: 0.0123 s left gives
        // 13 ms.
        const int timeout =
            due == never ? -1 : static_cast<int>(std::ceil(std::fmax(0.0, due - now) * 1000.0));
        // Let go for the wait alone, so that the test's calls can get in.
        lock.unlock();
        poll(fds.data(), fds.size(), timeout);
        lock.lock();
        const double after = monotonicSeconds();
        if (fds[0].revents != 0) {
            char buffer[64];
            while (read(wakeRead_, buffer, sizeof buffer) > 0) {
            }
        }
        if (fds[1].revents != 0) accept();
        for (size_t w = 0; w < watched.size(); ++w) {
            // The pipe and the socket come first in fds, hence the 2. accept only appends to
            // served_, so the indices taken before the poll still hold.
            if (fds[w + 2].revents == 0) continue;
            Served& s = served_[watched[w]];
            char buffer[64];
            const ssize_t n = read(s.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EAGAIN) continue;
            // The caller's end of data, its close, or data from it, which ends a hold too.
            connections_[s.index].halfClosed = after;
            if (closeOnHalfClose_) closeServed(s, after);
        }
    }
}

void StandInService::accept() {
    while (true) {
        const int fd = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        Connection c;
        c.accepted = monotonicSeconds();
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) c.pid = peer.pid;
        // The size before the push below is the index that the new record gets.
        served_.push_back({fd, connections_.size(), false});
        connections_.push_back(c);
    }
}

void StandInService::answer(Served& served, double now) {
    Connection& c = connections_[served.index];
    served.answered = true;
    c.answered = now;
    // Refusals are used up when answers are given rather than at accept, so refuseNext also
    // reaches a connection that is still waiting out its delay.
    if (refusals_ > 0) {
        --refusals_;
        c.answer = refusal_;
        writeLine(served.fd, refusal_);
        closeServed(served, now);
        return;
    }
    c.answer = "limited";
    writeLine(served.fd, c.answer);
}

void StandInService::closeServed(Served& served, double now) {
    if (served.fd < 0) return;
    close(served.fd);
    served.fd = -1;
    connections_[served.index].closed = now;
}
