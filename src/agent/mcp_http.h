#pragma once

#include "agent/local_mcp_server.h"

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace tovrenic::agent {

struct McpHttpResponse {
    uint16_t status { 200 };
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> extra_headers;
    std::string body;
};

// Serves the connection's one request to its end, closes it and counts it out of the in-flight requests.
void handle_mcp_http_request(McpConnectionContext context);

// The 503 "Too many requests at once" reply, written without reading anything.
void write_busy_reply(int connection);

// The answer to a request whose handling threw: a shortage (memory, threads) is "Tovrenic is
// busy" (503); any other failure is a fault of the program, answered 500 with its own sentence.
McpHttpResponse unexpected_failure_reply(const std::exception& error);

void write_http_response(int connection, const McpHttpResponse& response);
McpHttpResponse http_jsonrpc_error(uint16_t status, int code, const std::string& message);

}
