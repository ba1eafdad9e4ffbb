// A stand-in for the SysRq service, for the session tests: a socket of the test's own at a
// path, served by a thread of its own that speaks the service's protocol. By default it
// answers each connection "limited", holds it, and closes it once its caller has closed its
// side, as the service does once the machine's value is back; what it saw is written down with
// the times (monotonicSeconds), for the test to read.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

class StandInService {
  public:
    explicit StandInService(const std::string& path);
    ~StandInService();  // closes every connection and removes the socket
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    bool ok() const { return listening_ >= 0; }
    const std::string& path() const { return path_; }

    // The next count connections get this line (with its newline; none when empty) and are
    // closed at once, as refused callers are; those after them are limited again.
    void refuseNext(int count, const std::string& line);
    // New connections get their answer only after this many seconds (0: at once).
    void delayAnswers(double seconds);
    // Whether a caller's half-close is answered by the close (true, the default) or left open,
    // as by a service that hangs.
    void closeOnHalfClose(bool close);
    // Writes line (with its newline; nothing when empty) to every open connection and closes it.
    void dropAll(const std::string& line = "");

    struct Connection {
        pid_t pid = -1;          // the caller, from SO_PEERCRED
        double accepted = 0;     // when it was accepted
        std::string answer;      // the line written, without its newline; empty for none
        double answered = -1;    // when it was written
        double halfClosed = -1;  // when the caller's end of data (or close) came
        double closed = -1;      // when this side closed
    };
    std::vector<Connection> connections() const;
    // The connections that are still open on this side.
    int open() const;

  private:
    struct Served {
        int fd = -1;
        size_t index = 0;  // in connections_
        bool answered = false;
    };
    void serve();
    void wake() const;
    void accept();
    void answer(Served& served, double now);
    void closeServed(Served& served, double now);

    std::string path_;
    int listening_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;

    mutable std::mutex mutex_;  // guards everything below, and the thread's use of it
    bool stopping_ = false;
    int refusals_ = 0;
    std::string refusal_;
    double answerDelay_ = 0;
    bool closeOnHalfClose_ = true;
    bool dropping_ = false;
    std::string dropLine_;
    std::vector<Served> served_;
    std::vector<Connection> connections_;

    std::thread thread_;
};
