/*
 * Serves files below a root folder and bends chosen answers into faults. Each request is counted,
 * delayed, recorded and given its fault, in that order; then the gate, the file lookup, the range
 * and the body follow. Handlers run on several pool threads, so the request list and the fault
 * rule sit behind a mutex, while the counters and settings are atomics.
 */
#include "tests/support/PackageServer.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace TestSupport {

namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

PackageServer::PackageServer(std::filesystem::path root) : root_(std::move(root)) {
    // Enough workers for every downloader slot and then some.
    server_.server().new_task_queue = [] { return new httplib::ThreadPool(24); };
    // The capture leaves out the leading slash, so recorded paths and those given to the fault
    // rule look like "a/b.bin" and join directly onto the root.
    server_.server().Get(R"(/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
        Handle(request, response);
    });
    server_.Start();
}

PackageServer::~PackageServer() {
    // A handler held at the gate would keep the server's stop waiting, so the gate opens first.
    gate_.Open();
    server_.Stop();
}

void PackageServer::SetFaults(FaultRule rule) {
    std::lock_guard lock(mutex_);
    faults_ = std::move(rule);
}

std::vector<SeenRequest> PackageServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<SeenRequest> PackageServer::RequestsFor(const std::string& pathSuffix) const {
    std::vector<SeenRequest> found;
    for (auto& seen : Requests()) {
        // The length test comes first because the subtraction would wrap around for a suffix
        // longer than the path.
        if (seen.path.size() >= pathSuffix.size() &&
            seen.path.compare(seen.path.size() - pathSuffix.size(), pathSuffix.size(), pathSuffix) == 0) {
            found.push_back(seen);
        }
    }
    return found;
}

void PackageServer::Handle(const httplib::Request& request, httplib::Response& response) {
    // Ranges are answered here, exactly as the fault asks, not by the library.
    const_cast<httplib::Request&>(request).ranges.clear();
    int now = ++concurrent_;
    // Raises the maximum without a lock. A failed exchange reloads the current value into seen, so
    // the loop ends once this thread's number is stored or another thread has stored one at least
    // as high.
    for (int seen = maxConcurrent_; now > seen && !maxConcurrent_.compare_exchange_weak(seen, now);) {
    }
    // Gives the count back on every return path below.
    struct Leave {
        std::atomic<int>& count;
        ~Leave() { --count; }
    } leave{concurrent_};
    if (int wait = delay_) std::this_thread::sleep_for(std::chrono::milliseconds(wait));

    std::string path = request.matches[1];
    std::string range = request.get_header_value("Range");
    std::string query;
    for (auto& [key, value] : request.params) query += (query.empty() ? "" : "&") + key + "=" + value;
    Fault fault;
    {
        std::lock_guard lock(mutex_);
        // The request is added before counting, so the first one for a path is attempt 1.
        requests_.push_back({path, range, query});
        int attempt = 0;
        for (auto& seen : requests_) attempt += seen.path == path;
        // The rule runs with the mutex held, so it must not call Requests, RequestsFor or
        // SetFaults on this server.
        if (faults_) fault = faults_(path, attempt);
    }
    // Waits outside the lock, so other requests go on meanwhile; afterwards the file is answered
    // normally.
    if (fault.kind == Fault::Hold) gate_.Wait();
    if (fault.kind == Fault::Status) {
        response.status = fault.status;
        response.set_content("fault", "text/plain");
        return;
    }
    auto file = root_ / path;
    if (path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file)) {
        response.status = 404;
        response.set_content("not found", "text/plain");
        return;
    }
    auto body = std::make_shared<std::string>(ReadAll(file));
    if (fault.kind == Fault::WrongBytes && !body->empty()) (*body)[body->size() / 2] ^= 0x5a;

    std::size_t from = 0;
    // Only the open-ended form is honoured; another form gets the whole file. For "bytes=100-", 11
    // - 1 characters long, substr(6, 3) yields "100".
    if (!range.empty() && fault.kind != Fault::IgnoreRange && range.rfind("bytes=", 0) == 0 && range.back() == '-') {
        from = std::stoull(range.substr(6, range.size() - 7));
        if (from >= body->size()) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(body->size()));
            return;
        }
        response.status = 206;
        // OtherRange: the length asked for, from the wrong place.
        std::size_t first = fault.kind == Fault::OtherRange ? 0 : from;
        // For 1000 bytes from 100, last is 100 + 900 - 1 = 999; with OtherRange it is 0 + 900 - 1
        // = 899, the same length from the start.
        std::size_t last = first + (body->size() - from) - 1;
        response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                 std::to_string(body->size()));
        *body = body->substr(first, last - first + 1);
    } else if (advertiseRanges_ && fault.kind != Fault::IgnoreRange) {
        response.set_header("Accept-Ranges", "bytes");
    }
    if (fault.kind == Fault::DropAfter) {
        // The full length is announced but only keep bytes are sent. The provider runs after
        // Handle has returned, so its lambda shares ownership of the body.
        std::size_t keep = std::min(fault.bytes, body->size());
        response.set_content_provider(body->size(), "application/octet-stream",
                                      [body, keep](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset >= keep) return false;  // closes the connection
                                          sink.write(body->data() + offset, keep - offset);
                                          return true;
                                      });
        return;
    }
    response.set_content(*body, "application/octet-stream");
}

}  // namespace TestSupport
