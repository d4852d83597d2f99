#include "webserver.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <cstring>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <sstream>

namespace {
using steady = std::chrono::steady_clock;

int msUntil(steady::time_point t)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - steady::now()).count();
    return left > 0 ? int(left) : 0;
}

bool waitFor(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    int r;
    do
        r = ::poll(&p, 1, timeoutMs);
    while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & (events | POLLHUP | POLLERR));
}

// The connection's bytes with the server's bounds: the request's head must arrive whole within
// the deadline and the size limit, and a write waits at most its timeout for the reader to take
// what is already queued past the unsent limit.
class boundedstream : public httplib::Stream
{
public:
    boundedstream(int fd, const webserver::limits &l, std::function<void()> dropped)
        : fd(fd), lim(l), deadline(steady::now() + std::chrono::milliseconds(l.requestDeadlineMs)),
          dropped(std::move(dropped))
    {}

    bool is_readable() const override
    {
        return received < lim.maxRequestBytes && waitFor(fd, POLLIN, msUntil(deadline));
    }
    // A live view's client sends nothing after its request: a hang-up is the only thing to read.
    bool is_writable() const override
    {
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            return false;
        return unsentBelowLimit();
    }

    ssize_t read(char *ptr, size_t size) override
    {
        if (!is_readable())
            return -1;
        size = std::min(size, lim.maxRequestBytes - received);
        ssize_t n;
        do
            n = ::recv(fd, ptr, size, 0);
        while (n < 0 && errno == EINTR);
        if (n > 0)
            received += size_t(n);
        return n;
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        size_t sent = 0;
        while (sent < size) {
            if (!unsentBelowLimit() || !waitFor(fd, POLLOUT, lim.writeTimeoutMs)) {
                drop();
                return -1;
            }
            const ssize_t n = ::send(fd, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0) {
                drop();
                return -1;
            }
            sent += size_t(n);
        }
        return ssize_t(sent);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { address(true, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { address(false, ip, port); }
    socket_t socket() const override { return fd; }

private:
    // Waits, up to the write timeout, until the reader has taken enough of what was sent.
    bool unsentBelowLimit() const
    {
        const steady::time_point until = steady::now() + std::chrono::milliseconds(lim.writeTimeoutMs);
        for (;;) {
            int unsent = 0;
            if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || size_t(unsent) < lim.maxUnsentBytes)
                return true;
            if (steady::now() >= until)
                return false;
            ::usleep(20000);
        }
    }

    void drop()
    {
        if (!droppedOnce && dropped)
            dropped();
        droppedOnce = true;
    }

    void address(bool remote, std::string &ip, int &port) const
    {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        ip.clear();
        port = 0;
        if ((remote ? ::getpeername(fd, reinterpret_cast<sockaddr *>(&a), &len)
                    : ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len)) != 0)
            return;
        char text[INET6_ADDRSTRLEN] = {};
        if (a.ss_family == AF_INET) {
            auto *v4 = reinterpret_cast<sockaddr_in *>(&a);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (a.ss_family == AF_INET6) {
            auto *v6 = reinterpret_cast<sockaddr_in6 *>(&a);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    int fd;
    webserver::limits lim;
    steady::time_point deadline;
    size_t received = 0;
    std::function<void()> dropped;
    bool droppedOnce = false;
};

// Set while the accepting thread refuses a connection itself.
thread_local bool refusingHere = false;

std::string contentTypeOf(const std::string &name)
{
    auto ends = [&](const char *suffix) {
        const size_t n = strlen(suffix);
        return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
    };
    if (ends(".fit"))
        return "application/vnd.ant.fit";
    if (ends(".tcx"))
        return "application/vnd.garmin.tcx+xml";
    return "application/octet-stream";
}

void closeGently(int fd, int drainMs)
{
    // The client may still be sending (a head too large): read what comes for a moment, so that
    // the refusal is not lost to a reset.
    ::shutdown(fd, SHUT_WR);
    const steady::time_point until = steady::now() + std::chrono::milliseconds(drainMs);
    char sink[16384];
    size_t drained = 0;
    while (drained < 4u * 1024 * 1024 && waitFor(fd, POLLIN, msUntil(until))) {
        const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0)
            break;
        drained += size_t(n);
    }
    ::close(fd);
}
} // namespace

// The workers, and a bounded queue in front of them: a connection past both is refused by the
// accepting thread at once instead of waiting behind the others.
class webserver::pool : public httplib::TaskQueue
{
public:
    pool(int workers, int queued) : capacity(size_t(workers + queued))
    {
        for (int i = 0; i < workers; ++i)
            threads.emplace_back([this] { work(); });
    }

    void enqueue(std::function<void()> fn) override
    {
        {
            std::unique_lock<std::mutex> l(lock);
            if (busy < capacity) {
                ++busy;
                tasks.push_back(std::move(fn));
                arrived.notify_one();
                return;
            }
        }
        refusingHere = true;
        fn();
        refusingHere = false;
    }

    void shutdown() override
    {
        {
            std::unique_lock<std::mutex> l(lock);
            ending = true;
        }
        arrived.notify_all();
        for (std::thread &t : threads)
            t.join();
        threads.clear();
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> l(lock);
                arrived.wait(l, [this] { return ending || !tasks.empty(); });
                if (tasks.empty())
                    return;
                fn = std::move(tasks.front());
                tasks.pop_front();
            }
            fn();
            std::unique_lock<std::mutex> l(lock);
            --busy;
        }
    }

    const size_t capacity;
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::function<void()>> tasks;
    std::vector<std::thread> threads;
    size_t busy = 0;
    bool ending = false;
};

class webserver::front : public httplib::Server
{
public:
    explicit front(webserver *owner) : owner(owner) {}

private:
    bool process_and_close_socket(socket_t sock) override
    {
        if (refusingHere) {
            static const char busy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                                       "Content-Length: 36\r\nRetry-After: 5\r\nConnection: close\r\n\r\n"
                                       "Too many connections; retry later.\r\n";
            ::send(sock, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            owner->count(&counts::busy);
            ::shutdown(sock, SHUT_WR);
            ::close(sock);
            return false;
        }
        boundedstream stream(sock, owner->lim, [this] { owner->count(&counts::droppedReaders); });
        bool closed = false;
        const bool ok = process_request(stream, true, closed, [](httplib::Request &) {});
        closeGently(sock, 500);
        return ok;
    }

    webserver *owner;
};

webserver::webserver() : webserver(limits())
{}

webserver::webserver(const limits &l) : lim(l)
{}

webserver::~webserver()
{
    stop();
}

void webserver::count(uint64_t counts::*which)
{
    std::lock_guard<std::mutex> l(lock);
    ++(tallies.*which);
}

webserver::counts webserver::tally() const
{
    std::lock_guard<std::mutex> l(lock);
    return tallies;
}

void webserver::addFile(const std::string &path, const std::string &contentType, const std::string &content)
{
    files[path] = {contentType, content};
}

void webserver::setStatus(const std::string &json)
{
    {
        std::lock_guard<std::mutex> l(lock);
        status = json;
        ++statusSerial;
    }
    statusArrived.notify_all();
}

void webserver::setWorkouts(const std::string &json, const std::map<std::string, std::string> &named)
{
    std::lock_guard<std::mutex> l(lock);
    workoutsJson = json;
    workoutFiles = named;
}

void webserver::addPoint(int64_t startMs, const point &p)
{
    std::lock_guard<std::mutex> l(lock);
    if (startMs != chartStartMs) {
        chart.clear();
        chartStartMs = startMs;
    }
    if (chart.size() >= maxPoints) {
        // Every second point goes: the chart keeps its whole length at half the detail.
        size_t kept = 0;
        for (size_t i = 0; i < chart.size(); i += 2)
            chart[kept++] = chart[i];
        chart.resize(kept);
    }
    chart.push_back(p);
}

std::string webserver::chartJson() const
{
    std::ostringstream out;
    std::lock_guard<std::mutex> l(lock);
    out << "{\"start\":" << chartStartMs << ",\"points\":[";
    for (size_t i = 0; i < chart.size(); ++i) {
        const point &p = chart[i];
        out << (i ? "," : "") << '[' << p.seconds << ',' << p.speed << ',' << p.inclination << ',' << p.heart << ','
            << p.power << ',' << p.cadence << ']';
    }
    out << "]}";
    return out.str();
}

void webserver::setUp()
{
    front &s = *server;
    s.new_task_queue = [this] { return new pool(lim.workers, lim.queued); };
    s.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                           {"Content-Security-Policy", "default-src 'self'; img-src 'self' data:"},
                           {"Referrer-Policy", "no-referrer"}});
    s.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        if (req.method != "GET" && req.method != "HEAD") {
            res.status = 405;
            res.set_header("Allow", "GET, HEAD");
            res.set_content("This page is read-only: it takes GET and HEAD only.\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.path.find("..") != std::string::npos || req.target.find("..") != std::string::npos ||
            req.path.find('\\') != std::string::npos) {
            res.status = 400;
            res.set_content("Bad request: a path may not contain \"..\".\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request &, httplib::Response &res) {
        if (res.status == 400 || res.status == 405)
            count(&counts::badRequests);
        if (res.body.empty() && res.status == 400)
            res.set_content("Bad request: the request is malformed, too large or too slow.\n", "text/plain");
        else if (res.body.empty() && res.status == 404)
            res.set_content("Not found.\n", "text/plain");
        else if (res.body.empty())
            res.set_content("Refused.\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    }));
    s.Get(R"(/.*)", [this](const httplib::Request &req, httplib::Response &res) {
        const std::string &path = req.path;
        count(&counts::served);
        auto page = files.find(path);
        if (page != files.end()) {
            res.set_header("Cache-Control", "no-cache");
            res.set_content(page->second.content, page->second.type.c_str());
            return;
        }
        res.set_header("Cache-Control", "no-store");
        if (path == "/status.json") {
            std::lock_guard<std::mutex> l(lock);
            res.set_content(status, "application/json");
        } else if (path == "/workouts.json") {
            std::lock_guard<std::mutex> l(lock);
            res.set_content(workoutsJson, "application/json");
        } else if (path == "/chart.json") {
            res.set_content(chartJson(), "application/json");
        } else if (path.rfind("/workouts/", 0) == 0) {
            // Only a name of the listing: the request never names a path.
            const std::string name = path.substr(strlen("/workouts/"));
            std::string file;
            {
                std::lock_guard<std::mutex> l(lock);
                auto found = workoutFiles.find(name);
                if (found != workoutFiles.end())
                    file = found->second;
            }
            std::ifstream in(file, std::ios::binary);
            if (file.empty() || !in) {
                res.status = 404;
                return;
            }
            std::ostringstream bytes;
            bytes << in.rdbuf();
            res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
            res.set_content(bytes.str(), contentTypeOf(name).c_str());
        } else if (path == "/events") {
            if (streamsOpen.fetch_add(1) >= lim.streams) {
                streamsOpen.fetch_sub(1);
                count(&counts::streamsRefused);
                res.status = 503;
                res.set_header("Retry-After", "10");
                res.set_content("Too many live views; the page falls back to reading every few seconds.\n",
                                "text/plain");
                return;
            }
            auto seen = std::make_shared<uint64_t>(0);
            res.set_chunked_content_provider(
                "text/event-stream",
                [this, seen](size_t, httplib::DataSink &sink) {
                    std::string out = *seen == 0 ? "retry: 3000\n" : "";
                    {
                        // In slices, so that a view whose client went is let go within a second.
                        std::unique_lock<std::mutex> l(lock);
                        for (int slice = 0; slice < 15 && !stopping && statusSerial == *seen; ++slice) {
                            statusArrived.wait_for(l, std::chrono::seconds(1));
                            if (!stopping && statusSerial == *seen && !sink.is_writable())
                                return false;
                        }
                        if (stopping)
                            return false;
                        if (statusSerial != *seen) {
                            *seen = statusSerial;
                            out += "data: " + status + "\n\n";
                        } else {
                            out += ": still here\n\n";
                        }
                    }
                    return sink.write(out.data(), out.size());
                },
                [this](bool) { streamsOpen.fetch_sub(1); });
        } else {
            res.status = 404;
        }
    });
}

bool webserver::start(const std::string &address, int port, std::string *error)
{
    server.reset(new front(this));
    setUp();
    const int bound = port == 0 ? server->bind_to_any_port(address) : (server->bind_to_port(address, port) ? port : -1);
    if (bound <= 0) {
        if (error)
            *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + strerror(errno);
        server.reset();
        return false;
    }
    port = bound;
    boundPort = port;
    listener = std::thread([this] { server->listen_after_bind(); });
    return true;
}

void webserver::stop()
{
    if (!server)
        return;
    stopping = true;
    statusArrived.notify_all();
    server->stop();
    if (listener.joinable())
        listener.join();
    server.reset();
    boundPort = 0;
}
