#pragma once
// A one-shot HTTP peer for tests: accepts connections on loopback, records each request
// exactly as received and answers with canned bytes.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RawListener {
public:
    // port 0 picks a free port. Fails the test (throws) when the port cannot be bound.
    explicit RawListener(std::string reply, uint16_t port = 0);
    ~RawListener();
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    uint16_t port() const { return port_; }
    // The requests received so far, each up to the end of its announced content.
    std::vector<std::string> requests();
    // Waits until n requests were received (at most a few seconds).
    bool waitFor(size_t n);

    // Binding a fixed port can fail when another program holds it.
    static bool portFree(uint16_t port);

private:
    void serve();

    std::string reply_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A port on which nothing listens (bound, then released).
uint16_t unusedPort();

// An HTTP reply with the given status line and body.
std::string httpReply(const std::string& body, const std::string& status = "200 OK",
                      const std::string& contentType = "text/xml; charset=utf-8");
