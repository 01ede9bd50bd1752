#pragma once
// A static file server for package tests (cpp-httplib on 127.0.0.1): serves a folder,
// answers range requests like a real static host, and injects faults chosen per request.

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/LocalServer.h"

namespace TestSupport {

struct Fault {
    enum Kind {
        None,
        Status,       // answer with `status` and a short body
        DropAfter,    // send `bytes` of the body, then close the connection
        WrongBytes,   // the right length, one byte changed
        IgnoreRange,  // answer a range request with the whole file (200)
        OtherRange,   // answer a range request with as many bytes from the file's start (206)
        Hold,         // wait for the server's gate before answering
    };
    Kind kind = None;
    int status = 500;
    std::size_t bytes = 0;
};

struct SeenRequest {
    std::string path;
    std::string range;  // the Range header, empty when none
    std::string query;  // the raw query parameters, "k=v&..."
};

class PackageServer {
public:
    explicit PackageServer(std::filesystem::path root);
    ~PackageServer();

    // `attempt` counts the requests for that path, from 1.
    using FaultRule = std::function<Fault(const std::string& path, int attempt)>;
    void SetFaults(FaultRule rule);
    // Every answer waits this long first (to make overlapping requests visible).
    void SetDelayMilliseconds(int milliseconds) { delay_ = milliseconds; }
    // Send "Accept-Ranges: bytes" with whole-file answers, as static hosts do.
    void SetAdvertiseRanges(bool advertise) { advertiseRanges_ = advertise; }

    std::string Url(const std::string& path = "") const { return server_.Url(path); }
    std::vector<SeenRequest> Requests() const;
    std::vector<SeenRequest> RequestsFor(const std::string& pathSuffix) const;
    int MaxConcurrent() const { return maxConcurrent_; }
    Gate& gate() { return gate_; }
    void Stop() { server_.Stop(); }

private:
    void Handle(const httplib::Request& request, httplib::Response& response);

    std::filesystem::path root_;
    LocalHttpServer server_;
    Gate gate_;
    mutable std::mutex mutex_;
    FaultRule faults_;
    std::vector<SeenRequest> requests_;
    std::atomic<int> delay_{0};
    std::atomic<bool> advertiseRanges_{true};
    std::atomic<int> concurrent_{0};
    std::atomic<int> maxConcurrent_{0};
};

}  // namespace TestSupport
