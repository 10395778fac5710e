/*
 * A loopback HTTP peer for tests. The constructor binds a socket and starts a thread running
 * serve. serve accepts one connection at a time, reads one request by its Content-Length, stores
 * the request under lock_, sends the fixed reply and closes the connection. requests() copies the
 * stored list under the same mutex, and waitFor polls that copy. The destructor sets stop_, which
 * serve checks after each poll of at most 50 ms, then joins the thread and closes the listening
 * socket.
 */
#include "raw_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

// A dual-stack socket so that "localhost" reaches it whichever address family resolves first.
int bindLoopback(uint16_t port, uint16_t& bound) {
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd >= 0) {
        int zero = 0;
        // With V6ONLY off, the any-address IPv6 socket also takes IPv4 connections. SO_REUSEADDR
        // lets a just-released port be bound again.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(port);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    // This is reached when IPv6 is unavailable or its bind failed. It binds IPv4 loopback only.
    if (fd < 0) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
    }
    if (listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    // With port 0 the kernel chooses the port. It is read back here, with the address family
    // selecting the right struct.
    getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
    bound = ntohs(s.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
    return fd;
}

// Reads one HTTP request: the header, then as many bytes as Content-Length announces.
std::string readRequest(int fd) {
    std::string data;
    char buf[65536];
    size_t expected = std::string::npos;
    while (true) {
        if (expected == std::string::npos) {
            size_t end = data.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t length = 0;
                size_t at = data.find("Content-Length: ");
                // at + 16 skips the 16 characters of "Content-Length: ". A header after the blank
                // line does not count, and a missing header means a body of 0 bytes. For example,
                // a header ending at offset 100 with a length of 20 gives expected = 124.
                if (at != std::string::npos && at < end) length = std::stoul(data.substr(at + 16));
                expected = end + 4 + length;
            }
        }
        if (expected != std::string::npos && data.size() >= expected) return data;
        pollfd p{fd, POLLIN, 0};
        // After 5 s of silence, or at end of stream, whatever has arrived so far is returned.
        if (poll(&p, 1, 5000) <= 0) return data;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return data;
        data.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

RawListener::RawListener(std::string reply, uint16_t port) : reply_(std::move(reply)) {
    fd_ = bindLoopback(port, port_);
    if (fd_ < 0) throw std::runtime_error("cannot listen on port " + std::to_string(port));
    thread_ = std::thread([this] { serve(); });
}

RawListener::~RawListener() {
    stop_ = true;
    thread_.join();
    close(fd_);
}

void RawListener::serve() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 50 ms timeout bounds how long the destructor's join waits for stop_ to be seen.
        if (poll(&p, 1, 50) <= 0) continue;
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::string request = readRequest(c);
        {
            std::lock_guard<std::mutex> g(lock_);
            requests_.push_back(request);
        }
        size_t off = 0;
        while (off < reply_.size()) {
            ssize_t n = send(c, reply_.data() + off, reply_.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        // Shutting down the write side sends end-of-stream, so a client that reads to the end sees
        // the whole reply.
        shutdown(c, SHUT_WR);
        close(c);
    }
}

std::vector<std::string> RawListener::requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}

bool RawListener::waitFor(size_t n) {
    // 500 tries of 10 ms each give about 5 s in total.
    for (int i = 0; i < 500; ++i) {
        if (requests().size() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool RawListener::portFree(uint16_t port) {
    uint16_t bound = 0;
    int fd = bindLoopback(port, bound);
    if (fd < 0) return false;
    close(fd);
    return true;
}

uint16_t unusedPort() {
    uint16_t port = 0;
    // The port is released before it is returned, so nothing listens on it.
    int fd = bindLoopback(0, port);
    close(fd);
    return port;
}

std::string httpReply(const std::string& body, const std::string& status, const std::string& contentType) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
