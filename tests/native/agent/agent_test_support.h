/*
 * Gives tests a scratch folder, a way to write files into it, and a bare-socket HTTP client for a
 * server on the loopback address. A request passes from exchange through connect_loopback to
 * read_reply, which takes over the socket and closes it. A failed connection and an answer without
 * a complete head both come back as a reply with status 0.
 */
#pragma once

#include "read_text.h"
#include "agent/local_mcp_state.h"
#include "agent/token_commands.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace tovrenic::agent::testing {

// A fresh folder under the system's temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder()
    {
        std::random_device seed;
        m_path = std::filesystem::temp_directory_path()
            / ("tovrenic-agent-" + std::to_string(seed()) + std::to_string(::getpid()));
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline void write_text(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

using test_support::read_text;

// A loopback port that nothing listened on a moment ago.
inline uint16_t free_port()
{
    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address asks for port 0, which lets the kernel pick an unused port; getsockname
    // then reads back the one it picked.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socket);
    return ntohs(address.sin_port);
}

inline int connect_loopback(uint16_t port)
{
    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

struct HttpReply {
    int status { 0 };
    std::map<std::string, std::string> headers;
    std::string body;
};

inline HttpReply read_reply(int socket)
{
    std::string bytes;
    char chunk[8192];
    // Only the peer closing the connection or a failed recv ends this loop, as no Content-Length
    // is looked at. A request to a server that keeps connections open must therefore ask for
    // closing.
    while (true) {
        auto received = ::recv(socket, chunk, sizeof chunk, 0);
        if (received <= 0)
            break;
        bytes.append(chunk, static_cast<size_t>(received));
    }
    ::close(socket);
    HttpReply reply;
    auto head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string::npos)
        return reply;
    std::istringstream head(bytes.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    // In "HTTP/1.1 200 OK" the version and the blank take nine characters, so the three digits of
    // the code start at offset 9.
    reply.status = std::stoi(line.substr(9, 3));
    while (std::getline(head, line)) {
        // getline splits at the line feed and leaves the carriage return of each CRLF behind.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto colon = line.find(": ");
        // Names keep the case they were sent in, so lookups must match it, and a repeated header
        // keeps its last value.
        reply.headers[line.substr(0, colon)] = line.substr(colon + 2);
    }
    reply.body = bytes.substr(head_end + 4);
    return reply;
}

// Sends the bytes as they stand and reads the whole reply.
inline HttpReply exchange(uint16_t port, const std::string& request)
{
    int socket = connect_loopback(port);
    if (socket < 0)
        return {};
    ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    return read_reply(socket);
}

}
