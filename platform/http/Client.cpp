// The client's worker thread: one libcurl multi handle that runs every transfer of the
// process. Callers on the main thread hand requests over and get tasks back; the worker
// posts each result (and each progress notification) to the main loop that was installed
// when the request was sent, and completes the task there.

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/http/Http.h"
#include "platform/http/Text.h"
#include "platform/json/Ascii.h"

namespace Platform::Http {

using Kind = HttpError::Kind;

namespace {

constexpr long kRedirectGuard = 50;

// --- the extra trusted CA ---

// Certificates read from the extra CA file once, added to each TLS context's store.
struct ExtraCa {
    std::string path;
    std::vector<X509*> certificates;
    ExtraCa() = default;
    ExtraCa(const ExtraCa&) = delete;
    ExtraCa& operator=(const ExtraCa&) = delete;
    ~ExtraCa() {
        for (auto* certificate : certificates) X509_free(certificate);
    }
};

std::mutex caMutex;
std::shared_ptr<const ExtraCa> extraCa;

std::shared_ptr<const ExtraCa> CurrentExtraCa() {
    std::lock_guard lock(caMutex);
    return extraCa;
}

std::string OpenSslErrorText() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "no certificate found";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// libcurl has set up the context with the system's store; the extra CA joins it. The
// store is this connection's own (the CA cache is off while an extra CA is set), so
// nothing shared is changed.
CURLcode AddExtraCa(CURL*, void* context, void* user) {
    auto* ca = static_cast<const ExtraCa*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
    for (auto* certificate : ca->certificates) X509_STORE_add_cert(store, certificate);
    // A certificate the store already holds leaves an error behind that is not ours.
    ERR_clear_error();
    return CURLE_OK;
}

// --- request checks ---

// ASCII letters and digits by their codes: the process's locale (which a game module may
// set) must not widen what a token may hold.
bool IsTokenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}
bool IsToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar); }

// Header names are tokens and values hold no control characters (a line break or NUL
// would let the caller's data rewrite the request).
void CheckRequest(const Request& request) {
    auto url = ParseAbsoluteUrl(request.url);
    if (!url || url->host.empty() ||
        !(Json::EqualsIgnoreAsciiCase(url->scheme, "http") || Json::EqualsIgnoreAsciiCase(url->scheme, "https"))) {
        throw HttpError(Kind::InvalidUrl, "not an absolute http or https address: " + request.url);
    }
    if (!IsToken(request.method)) throw HttpError(Kind::Other, "not a valid HTTP method: " + request.method);
    for (auto& [name, value] : request.headers) {
        if (!IsToken(name)) throw HttpError(Kind::Other, "not a valid HTTP header name: " + name);
        if (!IsValidHeaderValue(value)) {
            throw HttpError(Kind::Other, "the value of the HTTP header " + name + " holds a control character");
        }
    }
    if (!request.body.empty() && (request.method == "GET" || request.method == "HEAD")) {
        throw HttpError(Kind::Other, "a " + request.method + " request carries no body");
    }
    if (request.rangeFrom && *request.rangeFrom < 0)
        throw HttpError(Kind::Other, "a range cannot start before the body");
}

bool StartsOnHttps(const Request& request) {
    auto url = ParseAbsoluteUrl(request.url);
    return url && Json::EqualsIgnoreAsciiCase(url->scheme, "https");
}

bool HasHeader(const Request& request, std::string_view name) {
    return std::any_of(request.headers.begin(), request.headers.end(),
                       [&](auto& header) { return Json::EqualsIgnoreAsciiCase(header.first, name); });
}

// --- one transfer ---

struct Progress {
    std::atomic<std::int64_t> received{0};
    std::atomic<std::int64_t> total{-1};
    std::atomic<bool> pending{false};
    std::int64_t lastPosted = -1;  // worker only
    std::function<void(std::int64_t, std::int64_t)> notify;
};

struct Transfer {
    Request request;
    // Kept by the main loop the request was sent from: the frames awaiting the response
    // live until it arrives there, and go with that main loop when it ends first. None for
    // a transfer whose outcome goes to the caller on the worker thread (`direct`).
    std::optional<Tasks::MainLoopCompletion<Response>> completion;
    std::function<void(Client::Outcome)> direct;
    std::uint64_t schedulerId = 0;
    std::shared_ptr<const ExtraCa> ca;
    std::shared_ptr<Progress> progress;

    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    Response response;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::size_t received = 0;
    enum class Stop { None, TooLarge, SinkAborted, Cancelled } stop = Stop::None;

    Transfer(Request r, std::uint64_t scheduler, std::function<void(Client::Outcome)> done = {})
        : request(std::move(r)), direct(std::move(done)), schedulerId(scheduler) {
        if (!direct) completion.emplace();
        if (request.onProgress && !direct) {
            progress = std::make_shared<Progress>();
            progress->notify = std::move(request.onProgress);
        }
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(headerList);
        if (!request.body.empty()) OPENSSL_cleanse(request.body.data(), request.body.size());
    }

    bool Cancelled() const { return request.cancel && request.cancel->load(std::memory_order_relaxed); }
};

void Deliver(Transfer& transfer, std::function<void(const Tasks::MainLoopCompletion<Response>&)> complete) {
    // The progress record rides along, so its callback is let go on the main thread.
    Tasks::Scheduler::TryPostTo(transfer.schedulerId,
                                [completion = *transfer.completion, complete = std::move(complete),
                                 progress = std::move(transfer.progress)]() mutable { complete(completion); });
}

void Fail(Transfer& transfer, HttpError error) {
    if (transfer.direct) {
        std::exchange(transfer.direct, nullptr)(std::move(error));
        return;
    }
    Deliver(transfer, [error = std::move(error)](const Tasks::MainLoopCompletion<Response>& completion) {
        completion.TrySetError(error);
    });
}

// Posts a progress notification unless one is still waiting for the main loop; the
// waiting one reads the counts when it runs, so it always reports the latest.
void PostProgress(Transfer& transfer) {
    auto& progress = transfer.progress;
    if (!progress) return;
    auto received = progress->received.load();
    if (received == progress->lastPosted) return;
    if (progress->pending.exchange(true)) return;
    progress->lastPosted = received;
    Tasks::Scheduler::TryPostTo(transfer.schedulerId, [progress = progress] {
        progress->pending.store(false);
        progress->notify(progress->received.load(), progress->total.load());
    });
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (transfer.Cancelled()) {
        transfer.stop = Transfer::Stop::Cancelled;
        return 0;
    }
    auto& bound = transfer.request.maxResponseBytes;
    if (bound && length > *bound - std::min(*bound, transfer.received)) {
        transfer.stop = Transfer::Stop::TooLarge;
        return 0;  // a short count ends the transfer
    }
    transfer.received += length;
    if (transfer.request.bodySink) {
        if (!transfer.request.bodySink(data, length)) {
            transfer.stop = Transfer::Stop::SinkAborted;
            return 0;
        }
    } else {
        transfer.response.body.append(data, length);
    }
    if (transfer.progress) transfer.progress->received.store(static_cast<std::int64_t>(transfer.received));
    return length;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& response = static_cast<Transfer*>(user)->response;
    std::size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new response begins (after a redirect or an interim 1xx): its headers only.
        response.headers.clear();
        response.reasonPhrase.clear();
        auto first = line.find(' ');
        auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second != std::string_view::npos)
            response.reasonPhrase = std::string(Detail::TrimSpaces(line.substr(second + 1)));
        return length;
    }
    if (line.empty()) return length;
    if ((line.front() == ' ' || line.front() == '\t') && !response.headers.empty()) {
        // An old-style folded line continues the previous header.
        auto& value = response.headers.back().second;
        value += ' ';
        value += Detail::TrimSpaces(line);
        return length;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    response.headers.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(Detail::TrimSpaces(line.substr(colon + 1))));
    return length;
}

int OnTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    // Called about once a second even while nothing arrives, so a cancelled transfer
    // ends soon whatever it is waiting for.
    if (transfer.Cancelled()) {
        transfer.stop = Transfer::Stop::Cancelled;
        return 1;
    }
    if (transfer.progress) {
        curl_off_t total = -1;
        if (curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total) == CURLE_OK) {
            transfer.progress->total.store(total);
        }
        PostProgress(transfer);
    }
    return 0;
}

// Sets the easy handle up for the transfer; false (with the failure delivered) when
// libcurl refuses an option.
bool Prepare(Transfer& transfer) {
    auto& request = transfer.request;
    CURL* easy = transfer.easy = curl_easy_init();
    if (!easy) {
        Fail(transfer, HttpError(Kind::Other, "libcurl could not create a transfer"));
        return false;
    }
    CURLcode result = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (result == CURLE_OK) result = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_PRIVATE, static_cast<void*>(&transfer));
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // A request that starts on https stays on https: a redirect to plain http would hand
    // the answer (and whatever the request carries) to anyone on the way.
    set(CURLOPT_REDIR_PROTOCOLS_STR, StartsOnHttps(request) ? "https" : "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, transfer.errorBuffer);
    set(CURLOPT_WRITEFUNCTION, &OnBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(CURLOPT_HEADERFUNCTION, &OnHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // TLS 1.2 at the least, whatever the machine's OpenSSL configuration would allow:
    // requests carry bearer tokens, and the older versions are broken.
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (transfer.ca) {
        set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
        set(CURLOPT_SSL_CTX_FUNCTION, &AddExtraCa);
        set(CURLOPT_SSL_CTX_DATA, const_cast<void*>(static_cast<const void*>(transfer.ca.get())));
    }
    if (transfer.progress || request.cancel) {
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_XFERINFOFUNCTION, &OnTransferInfo);
        set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
    }
    if (request.timeoutSeconds > 0)
        set(CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(request.timeoutSeconds * 1000)));
    if (request.maxRedirects != 0) {
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, request.maxRedirects < 0 ? kRedirectGuard : request.maxRedirects);
    }
    if (request.maxResponseBytes) {
        set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.maxResponseBytes));
    }
    if (request.rangeFrom) set(CURLOPT_RANGE, fmt::format("{}-", *request.rangeFrom).c_str());
    if (request.receiveBufferBytes) {
        set(CURLOPT_BUFFERSIZE,
            static_cast<long>(std::clamp<std::size_t>(*request.receiveBufferBytes, 1024, CURL_MAX_READ_SIZE)));
    }

    const auto& method = request.method;
    bool hasBody = !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (method != "POST") {
        set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (hasBody && method != "HEAD") {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        set(CURLOPT_POSTFIELDS, request.body.data());
    }

    for (auto& [name, value] : request.headers) {
        // "Name;" is libcurl's way to send a header with an empty value.
        auto line = value.empty() ? name + ";" : name + ": " + value;
        auto* list = curl_slist_append(transfer.headerList, line.c_str());
        if (!list) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        transfer.headerList = list;
    }
    if (hasBody) {
        // The body goes as the caller made it: no form type of libcurl's, no waiting for
        // a 100 Continue.
        for (const char* line : {"Content-Type:", "Expect:"}) {
            std::string_view name(line, std::string_view(line).size() - 1);
            if (HasHeader(request, name)) continue;
            if (auto* list = curl_slist_append(transfer.headerList, line)) transfer.headerList = list;
        }
    }
    if (transfer.headerList) set(CURLOPT_HTTPHEADER, transfer.headerList);

    if (result != CURLE_OK) {
        Fail(transfer,
             HttpError(Kind::Other, std::string("the request could not be set up: ") + curl_easy_strerror(result)));
        return false;
    }
    return true;
}

HttpError ErrorFor(const Transfer& transfer, CURLcode code) {
    if (transfer.stop == Transfer::Stop::TooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        return HttpError(Kind::TooLarge, fmt::format("the response body passed the limit of {} bytes",
                                                     transfer.request.maxResponseBytes.value_or(0)));
    }
    if (transfer.stop == Transfer::Stop::SinkAborted)
        return HttpError(Kind::Aborted, "the receiver of the body stopped the transfer");
    if (transfer.stop == Transfer::Stop::Cancelled) return HttpError(Kind::Aborted, "the transfer was cancelled");
    if (code == CURLE_UNSUPPORTED_PROTOCOL && StartsOnHttps(transfer.request)) {
        // The address itself was checked before sending: what libcurl refused is a
        // redirect away from https.
        char* to = nullptr;
        curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &to);
        return HttpError(Kind::InsecureRedirect,
                         "refused a redirect from https to " + std::string(to ? to : "another scheme"));
    }
    std::string text = transfer.errorBuffer[0] ? transfer.errorBuffer : curl_easy_strerror(code);
    Kind kind = Kind::Other;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_WEIRD_SERVER_REPLY: kind = Kind::Connection; break;
        case CURLE_OPERATION_TIMEDOUT: kind = Kind::Timeout; break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS: kind = Kind::Certificate; break;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: kind = Kind::InvalidUrl; break;
        case CURLE_BAD_CONTENT_ENCODING: kind = Kind::Decode; break;
        default: break;
    }
    return HttpError(kind, text);
}

}  // namespace

bool IsValidHeaderValue(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7F;
    });
}

// --- the worker ---

class Client::Impl {
public:
    Impl() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // The scheduler's registry must outlive this client, whose worker still posts
        // while it stops at exit: touching it first makes it be destroyed last.
        (void)Tasks::Scheduler::InstalledId();
    }
    ~Impl() {
        Stop();
        curl_global_cleanup();
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void Enqueue(std::unique_ptr<Transfer> transfer) {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            Fail(*transfer, HttpError(Kind::Aborted, "the HTTP client is shutting down"));
            return;
        }
        if (!worker_.joinable()) {
            multi_ = curl_multi_init();
            if (!multi_) {
                Fail(*transfer, HttpError(Kind::Other, "libcurl could not create its transfer set"));
                return;
            }
            worker_ = std::thread([this] { Run(); });
        }
        incoming_.push_back(std::move(transfer));
        curl_multi_wakeup(multi_);
    }

    void Stop() {
        std::lock_guard stopLock(stopMutex_);
        {
            std::lock_guard lock(mutex_);
            if (!worker_.joinable()) return;
            stopping_ = true;
            curl_multi_wakeup(multi_);
        }
        worker_.join();
        std::lock_guard lock(mutex_);
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
        worker_ = std::thread();
        stopping_ = false;
    }

private:
    void Run() {
        std::map<CURL*, std::unique_ptr<Transfer>> active;
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> arrived;
            bool stopping;
            {
                std::lock_guard lock(mutex_);
                arrived.swap(incoming_);
                stopping = stopping_;
            }
            if (stopping) {
                HttpError aborted(Kind::Aborted, "the HTTP client was shut down");
                for (auto& transfer : arrived) Fail(*transfer, aborted);
                for (auto& [easy, transfer] : active) {
                    curl_multi_remove_handle(multi_, easy);
                    Fail(*transfer, aborted);
                }
                return;
            }
            for (auto& transfer : arrived) {
                transfer->ca = CurrentExtraCa();
                if (!Prepare(*transfer)) continue;
                if (curl_multi_add_handle(multi_, transfer->easy) != CURLM_OK) {
                    Fail(*transfer, HttpError(Kind::Other, "libcurl could not start the transfer"));
                    continue;
                }
                CURL* easy = transfer->easy;
                active.emplace(easy, std::move(transfer));
            }

            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                auto found = active.find(message->easy_handle);
                if (found == active.end()) continue;
                auto transfer = std::move(found->second);
                active.erase(found);
                curl_multi_remove_handle(multi_, transfer->easy);
                Finish(*transfer, message->data.result);
            }
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }

    static void Finish(Transfer& transfer, CURLcode code) {
        if (code != CURLE_OK) {
            Fail(transfer, ErrorFor(transfer, code));
            return;
        }
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &transfer.response.status);
        char* effective = nullptr;
        if (curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
            transfer.response.effectiveUrl = effective;
        }
        if (transfer.direct) {
            std::exchange(transfer.direct, nullptr)(std::move(transfer.response));
            return;
        }
        // The last count reaches the main loop before the result does.
        PostProgress(transfer);
        Deliver(transfer, [response = std::move(transfer.response)](
                              const Tasks::MainLoopCompletion<Response>& completion) mutable {
            completion.TrySetResult(std::move(response));
        });
    }

    std::mutex stopMutex_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Transfer>> incoming_;
    bool stopping_ = false;
    CURLM* multi_ = nullptr;
    std::thread worker_;
};

Client::Client() : impl_(std::make_unique<Impl>()) {}

Client::~Client() = default;

Client& Client::Shared() {
    static Client client;
    return client;
}

void Client::SetExtraCaFile(std::string path) {
    if (path.empty()) {
        std::lock_guard lock(caMutex);
        extraCa.reset();
        return;
    }
    auto ca = std::make_shared<ExtraCa>();
    ca->path = path;
    ERR_clear_error();
    BIO* file = BIO_new_file(path.c_str(), "r");
    if (!file)
        throw HttpError(Kind::Certificate, "cannot read the trusted CA file " + path + ": " + OpenSslErrorText());
    while (X509* certificate = PEM_read_bio_X509(file, nullptr, nullptr, nullptr))
        ca->certificates.push_back(certificate);
    BIO_free(file);
    // Reading stops with an "end of file" error after the last certificate.
    ERR_clear_error();
    if (ca->certificates.empty()) {
        throw HttpError(Kind::Certificate, "the trusted CA file " + path + " holds no PEM certificate");
    }
    std::lock_guard lock(caMutex);
    extraCa = std::move(ca);
}

Tasks::Task<Response> Client::Send(Request request) {
    // A refused request's body is overwritten as well as a sent one's.
    auto refuse = [&request](const HttpError& error) {
        if (!request.body.empty()) OPENSSL_cleanse(request.body.data(), request.body.size());
        return Tasks::Task<Response>::FromError(error);
    };
    try {
        CheckRequest(request);
    } catch (const HttpError& error) {
        return refuse(error);
    }
    auto scheduler = Tasks::Scheduler::InstalledId();
    if (scheduler == 0) return refuse(HttpError(Kind::Aborted, "no main loop is running to take the response"));
    auto transfer = std::make_unique<Transfer>(std::move(request), scheduler);
    auto task = transfer->completion->GetTask();
    impl_->Enqueue(std::move(transfer));
    return task;
}

void Client::SendOffMainThread(Request request, std::function<void(Outcome)> done) {
    try {
        CheckRequest(request);
    } catch (const HttpError& error) {
        if (!request.body.empty()) OPENSSL_cleanse(request.body.data(), request.body.size());
        done(error);
        return;
    }
    impl_->Enqueue(std::make_unique<Transfer>(std::move(request), 0, std::move(done)));
}

void Client::Shutdown() { impl_->Stop(); }

}  // namespace Platform::Http
