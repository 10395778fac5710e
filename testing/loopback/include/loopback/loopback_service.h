#pragma once
// Runs quilmo-loopback-service for one test: its own folder, a free port, stopped and removed
// when the object goes.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace loopback {

class LoopbackService {
public:
    // certHost: the name the server certificate is made for (another name than "localhost"
    // makes the server present a certificate for the wrong host).
    explicit LoopbackService(const std::string& certHost = "localhost");
    ~LoopbackService();
    LoopbackService(const LoopbackService&) = delete;
    LoopbackService& operator=(const LoopbackService&) = delete;

    uint16_t port() const { return port_; }
    const std::string& dir() const { return dir_; }
    // https://localhost:<port>/caTEST/Norvane/services/velmarkSOAP
    std::string endpoint() const;
    std::string caFile() const { return dir_ + "/ca.pem"; }
    std::string clientKeyFile() const { return dir_ + "/client.pem"; }
    std::string password() const;

    // How the next requests are answered: "" (issue certificates), "status <n> <message>",
    // "fault11", "fault12", "http500", "malformed", "truncated", "delay <ms>", "empty" (no
    // property), "nil" (a nil property, then status -5), "baddsig" (a "dsig" that is no certificate),
    // "properties <name>=<value>|..." (exactly these properties, in this order, values as written);
    // with the issued certificates: "length <n>" (a whole reply of n bytes), "gzip <n>" (a body of
    // n bytes sent gzip-compressed), "trickle <ms>" (one byte every <ms> milliseconds).
    void behave(const std::string& line) const;
    // What the service received, one HTTP request (header and body) per entry; waits a few
    // seconds for at least atLeast of them, since each is recorded after its answer went out.
    std::vector<std::string> requests(size_t atLeast = 0) const;

    static std::string programPath();

private:
    std::string dir_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

}  // namespace loopback
