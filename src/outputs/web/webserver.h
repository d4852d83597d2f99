#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The HTTP side of the status page: cpp-httplib on threads of its own, which read only what the
// bridge hands over here (under one lock), so no request ever waits on the bridge, nor the bridge
// on a request. It is read-only: GET and HEAD, nothing else. One request per connection. What it
// refuses, and how:
// - more connections at once than its workers and its queue take: 503 at once, from the thread
//   that accepts them;
// - a request that is not whole within its deadline (a slow sender), or whose head is larger
//   than its limit: 400, then the connection is closed;
// - a reader that does not take what it is sent (its unsent bytes past a limit, or a write that
//   waits past its timeout): the connection is closed;
// - a path with "..": 400; any method but GET and HEAD: 405;
// - more live views than its limit: 503.
class webserver
{
public:
    struct limits
    {
        // Threads that serve requests (a live view keeps one), and connections that may wait for one.
        int workers = 8;
        int queued = 16;
        int streams = 5;
        // A request's line and headers arrive whole within this; a write waits at most this.
        int requestDeadlineMs = 5000;
        int writeTimeoutMs = 5000;
        size_t maxRequestBytes = 16 * 1024;
        // A live view whose unread bytes pass this is dropped.
        size_t maxUnsentBytes = 64 * 1024;
    };

    // A point of the current workout's chart: seconds since its start, and the values drawn.
    struct point
    {
        double seconds = 0;
        float speed = 0;
        float inclination = 0;
        float heart = 0;
        float power = 0;
        float cadence = 0;
    };

    // What was served and what refused, for the log and the tests.
    struct counts
    {
        uint64_t served = 0;
        uint64_t busy = 0;
        uint64_t badRequests = 0;
        uint64_t droppedReaders = 0;
        uint64_t streamsRefused = 0;
    };

    webserver();
    explicit webserver(const limits &l);
    ~webserver();
    webserver(const webserver &) = delete;
    webserver &operator=(const webserver &) = delete;

    // A file of the page, by its path ("/", "/app.js"); set before start().
    void addFile(const std::string &path, const std::string &contentType, const std::string &content);
    // Listens on the address and port (0: a free one) on a thread of its own; false with the
    // reason when it cannot.
    bool start(const std::string &address, int port, std::string *error);
    // The port it listens on; 0 before start().
    int port() const { return boundPort; }
    void stop();

    // What the bridge hands over, from its own thread. The status goes to every live view at once.
    void setStatus(const std::string &json);
    // The listing, and the files it names (by name: the path each is read from).
    void setWorkouts(const std::string &json, const std::map<std::string, std::string> &files);
    // The chart of the workout that started at startMs: points are appended, and a workout of
    // another start begins a new chart. The chart keeps at most maxPoints, every second one
    // dropped when it would hold more.
    void addPoint(int64_t startMs, const point &p);
    static constexpr size_t maxPoints = 1800;

    counts tally() const;
    int liveViews() const { return streamsOpen.load(); }

    class front;
    class pool;

private:
    void setUp();
    std::string chartJson() const;
    void count(uint64_t counts::*which);

    limits lim;
    std::unique_ptr<front> server;
    std::thread listener;
    int boundPort = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> streamsOpen{0};

    struct file
    {
        std::string type;
        std::string content;
    };
    std::map<std::string, file> files;

    mutable std::mutex lock;
    std::condition_variable statusArrived;
    std::string status = "{}";
    uint64_t statusSerial = 0;
    std::string workoutsJson = "[]";
    std::map<std::string, std::string> workoutFiles;
    int64_t chartStartMs = 0;
    std::vector<point> chart;
    counts tallies;

    friend class front;
};
