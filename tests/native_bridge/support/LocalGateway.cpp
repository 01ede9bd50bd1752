#include "tests/native_bridge/support/LocalGateway.h"

#include <cctype>
#include <utility>

#include "platform/http/Http.h"
#include "tests/native_bridge/support/NativeDocumentFactory.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestCa.h"

namespace Tessaforge::Testing {
namespace {

bool SameName(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(left[i])) != std::tolower(static_cast<unsigned char>(right[i]))) {
            return false;
        }
    }
    return true;
}

// Chunks of the chunked answers: small, so a bound passes mid-answer.
constexpr std::size_t ChunkBytes = 1000;

}  // namespace

// What the server's thread and the test share.
struct LocalGateway::Shared {
    mutable std::mutex mutex;
    Answer answer;
    std::vector<Received> requests;
    std::shared_ptr<TestSupport::Gate> hold;
    TestSupport::Gate reached;
};

std::string LocalGateway::Received::Header(std::string_view name) const {
    for (const auto& [key, value] : Headers) {
        if (SameName(key, name)) return value;
    }
    return {};
}

LocalGateway::LocalGateway(Trust trust)
    : dir_(std::make_unique<TestSupport::TempDir>()),
      ca_(std::make_unique<TestSupport::TestCa>(dir_->path(), "Tolvex Gateway Test CA", "gateway-ca")),
      shared_(std::make_shared<Shared>()) {
    if (trust == Trust::Trusted) {
        Platform::Http::Client::SetExtraCaFile(ca_->CertificateFile().string());
    } else {
        Platform::Http::Client::SetExtraCaFile("");
    }
    server_ = std::make_unique<TestSupport::LocalHttpServer>(ca_->IssueServerCertificate("gateway"));
    auto handler = [shared = shared_](const httplib::Request& request, httplib::Response& response) {
        Answer answer;
        std::shared_ptr<TestSupport::Gate> hold;
        {
            std::lock_guard lock(shared->mutex);
            Received received;
            received.Method = request.method;
            received.Path = request.path;
            received.Body = request.body;
            for (const auto& [name, value] : request.headers) received.Headers.emplace_back(name, value);
            shared->requests.push_back(std::move(received));
            answer = shared->answer;
            hold = shared->hold;
        }
        shared->reached.Open();
        if (hold) hold->Wait();

        response.status = static_cast<int>(answer.Status);
        if (!answer.Location.empty()) response.set_header("Location", answer.Location);
        if (answer.Chunked) {
            auto body = std::make_shared<std::string>(std::move(answer.Body));
            response.set_chunked_content_provider(
                answer.ContentType, [body](std::size_t offset, httplib::DataSink& sink) {
                    const std::size_t piece = std::min(ChunkBytes, body->size() - offset);
                    if (piece == 0) {
                        sink.done();
                    } else {
                        sink.write(body->data() + offset, piece);
                    }
                    return true;
                });
        } else {
            response.set_content(answer.Body, answer.ContentType.c_str());
        }
    };
    server_->server().Post(".*", handler);
    server_->server().Get(".*", handler);
    server_->Start();
}

LocalGateway::~LocalGateway() {
    Release();
    server_->Stop();
    Platform::Http::Client::SetExtraCaFile("");
}

std::string LocalGateway::Origin() const { return "https://127.0.0.1:" + std::to_string(server_->Port()); }

NativeTolvexGameTarget LocalGateway::Target(std::string_view market, std::int32_t serverNumber) const {
    return NativeDocumentFactory::DefaultTarget(market, Origin(), serverNumber);
}

void LocalGateway::SetAnswer(Answer answer) {
    std::lock_guard lock(shared_->mutex);
    shared_->answer = std::move(answer);
}

void LocalGateway::Hold() {
    std::lock_guard lock(shared_->mutex);
    shared_->hold = std::make_shared<TestSupport::Gate>();
}

void LocalGateway::Release() {
    std::shared_ptr<TestSupport::Gate> hold;
    {
        std::lock_guard lock(shared_->mutex);
        hold = std::move(shared_->hold);
    }
    if (hold) hold->Open();
}

bool LocalGateway::WaitForRequest(std::chrono::milliseconds limit) const { return shared_->reached.Wait(limit); }

TestSupport::CertificateFiles LocalGateway::Certificate(const std::string& stem, const std::string& altNames) const {
    return ca_->IssueServerCertificate(stem, altNames);
}

std::vector<LocalGateway::Received> LocalGateway::Requests() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->requests;
}

}  // namespace Tessaforge::Testing
