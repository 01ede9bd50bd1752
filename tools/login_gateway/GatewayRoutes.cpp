#include "tools/login_gateway/GatewayRoutes.h"

namespace Tools::LoginGateway {

namespace {

void Reply(httplib::Response& response, const GatewayAnswer& answer) {
    response.status = answer.status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(answer.body, "application/json");
}

}  // namespace

void MountGateway(httplib::Server& server, LoginGateway& gateway, std::function<void(const GatewayAnswer&)> noted) {
    server.set_payload_max_length(LoginGateway::MaxBodyBytes);
    server.Post(LoginGateway::Path,
                [&gateway, noted = std::move(noted)](const httplib::Request& request, httplib::Response& response) {
                    const auto answer = gateway.Exchange(request.get_header_value("Authorization"),
                                                         request.get_header_value("Content-Type"), request.body);
                    if (noted) noted(answer);
                    Reply(response, answer);
                });
    // The library calls this for every response of status 400 or more, the gateway's own
    // refusals too: those already carry their body and stay as they are. Only what the
    // library refused by itself, before any route, gets its refusal here.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
            if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            const int status = response.status;
            const char* message = status == 404   ? "not_found"
                                  : status == 405 ? "method_not_allowed"
                                  : status == 413 ? "body_too_large"
                                                  : "bad_request";
            Reply(response, LoginGateway::Refusal(status, message));
            return httplib::Server::HandlerResponse::Handled;
        }));
}

}  // namespace Tools::LoginGateway
