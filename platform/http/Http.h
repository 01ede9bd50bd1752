#pragma once
// The shell's HTTP client: libcurl's multi interface on a worker thread of its own, so no
// request ever blocks the main thread and throughput does not depend on the frame rate.
// Every result and progress notification is delivered on the main loop, where it
// completes its task. One client serves the whole process; any number of requests may
// be in flight.
//
// Server certificates are validated against the system's CA store; one extra trusted CA
// file may be added (tests use it for a local HTTPS server). Verification is never off,
// and no version of TLS older than 1.2 is spoken, whatever the system's OpenSSL
// configuration allows.
//
// Request bodies may carry credentials: the client overwrites its copy of a body with
// zeros once the transfer has ended, or at once when it refuses the request.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/task/Task.h"

namespace Platform::Http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    // Sent in this order.
    Headers headers;
    std::string body;
    // Whole-transfer time-out; none when 0.
    double timeoutSeconds = 0;
    // -1: follow redirects (at most 50, a guard against loops); 0: none, the redirect
    // response itself is the result; n: at most n (more fail with Kind::Other). A request
    // that starts on https follows redirects only to https (one to http fails with
    // Kind::InsecureRedirect); one that starts on http may go to either.
    long maxRedirects = -1;
    // Aborts the transfer (HttpError::Kind::TooLarge) once the body would pass this size.
    std::optional<std::size_t> maxResponseBytes;
    // The size of the buffer the answer is received through (1,024 bytes at the least);
    // libcurl's own default when none. Body bytes arrive in pieces of at most this size.
    std::optional<std::size_t> receiveBufferBytes;
    // Asks for the body from this byte on (a range request: "Range: bytes=N-"). The
    // server may still answer 200 with the whole body; the status tells which.
    std::optional<std::int64_t> rangeFrom;
    // When set, body bytes go here instead of into Response::body. Called on the client's
    // worker thread, in order; returning false aborts the transfer (HttpError::Kind::Aborted).
    std::function<bool(const char* data, std::size_t size)> bodySink;
    // Bytes of the body received so far and the expected total (-1 when unknown); called
    // on the main thread, at most once per frame; the last call, with every byte counted,
    // comes before the request's task completes.
    std::function<void(std::int64_t received, std::int64_t total)> onProgress;
    // When given, setting it (from any thread) aborts the transfer wherever it stands,
    // within about a second; the task then fails with Kind::Aborted. The one way for a
    // caller that no longer wants the answer to stop a transfer.
    std::shared_ptr<const std::atomic<bool>> cancel;
};

struct Response {
    long status = 0;
    Headers headers;   // in the order received, names as the server wrote them
    std::string body;  // raw bytes (empty when a body sink took them)
    std::string effectiveUrl;
    // The reason phrase of the status line ("Not Found"); empty when the server sent none.
    std::string reasonPhrase;
    // The first header of that name, compared without regard to case.
    std::optional<std::string> Header(std::string_view name) const;
    bool IsSuccess() const { return status >= 200 && status <= 299; }
    // Throws HttpError (Kind::Status, carrying the status) unless IsSuccess().
    void EnsureSuccess() const;
    // The body as UTF-8 text, converted from the character set the response names
    // (UTF-8 when it names none). Throws HttpError (Kind::Decode) when it cannot be.
    std::string Text() const;
};

class HttpError : public std::runtime_error {
public:
    // InsecureRedirect: a request that started on https was redirected to plain http.
    enum class Kind {
        Connection,
        Timeout,
        Certificate,
        Status,
        TooLarge,
        Aborted,
        Decode,
        InvalidUrl,
        InsecureRedirect,
        Other
    };
    HttpError(Kind kind, const std::string& message, long status = 0)
        : std::runtime_error(message), kind_(kind), status_(status) {}
    Kind kind() const { return kind_; }
    long status() const { return status_; }

private:
    Kind kind_;
    long status_;
};

class Client {
public:
    // The one client of the process, created on first use.
    static Client& Shared();
    // Adds one trusted CA file (PEM) to the system's store for every later request; an
    // empty path removes it. Throws HttpError (Kind::Certificate) when the file cannot be
    // read or holds no certificate; the setting is unchanged then.
    static void SetExtraCaFile(std::string path);

    // Completes on the main thread with the response, whatever its status; fails with
    // HttpError for a transfer that did not complete (no connection, time-out, refused
    // certificate, a bound passed, an abort). Only http and https addresses are sent
    // (others fail with Kind::InvalidUrl); a header name or value that would change the
    // request's framing fails with Kind::Other. Without a main loop to deliver to (no
    // scheduler installed) the task fails at once with Kind::Aborted. The main loop the
    // request was sent from keeps whatever awaits the response until it arrives; when
    // that main loop ends first (the engine's shutdown), the waiting frames are freed and
    // the result is dropped. Letting the task go never stops the transfer: that is what
    // Request::cancel is for.
    Tasks::Task<Response> Send(Request request);

    // For callers that do their work off the main thread (the package downloader streams,
    // checks and stores files on background threads): sends `request` and calls `done`
    // exactly once when the transfer has ended, with the response or the failure, on the
    // client's worker thread (on the calling thread when the request is refused at once).
    // `done` holds up every other transfer while it runs: it must hand its work on and
    // return. `onProgress` is not called for such a request.
    using Outcome = std::variant<Response, HttpError>;
    void SendOffMainThread(Request request, std::function<void(Outcome)> done);

    // Stops the worker thread and waits for it; pending requests fail with Kind::Aborted.
    // A later Send starts a new worker. Runs by itself when the process exits.
    void Shutdown();

    class Impl;

private:
    Client();
    ~Client();
    std::unique_ptr<Impl> impl_;
};

// Whether `value` may be sent as an HTTP header value as it is: it holds no control
// character but tab (no CR, LF or NUL to end the header early, no other).
bool IsValidHeaderValue(std::string_view value);

struct Url {
    std::string scheme;
    std::string host;
    std::optional<int> port;
    std::string path;
    std::string query;
    std::string fragment;
};

// RFC 3986 percent-encoding of a data string: ASCII letters, digits, "-", ".", "_" and
// "~" stay as they are, and so do the characters of `alsoKeep`; every other byte (each
// byte of a non-ASCII character's UTF-8 form) becomes "%" and two upper-case hexadecimal
// digits. Letters are told by their codes, not by the process's locale.
std::string PercentEncode(std::string_view text, std::string_view alsoKeep = {});

// A body as a log line may quote it: the body itself when it has at most `maxBytes`
// bytes; otherwise its first bytes, at most `maxBytes` and never part of a UTF-8
// character, followed by " ... (N bytes in all)".
std::string BodyExcerpt(std::string_view body, std::size_t maxBytes);

// Parses an absolute URL with libcurl's URL API; none when it is not one.
std::optional<Url> ParseAbsoluteUrl(const std::string& text);

}  // namespace Platform::Http
