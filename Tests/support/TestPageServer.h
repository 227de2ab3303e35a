// A tiny HTTP server on 127.0.0.1 for test pages: fixed paths, fixed bodies, one thread.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kelvora::testing {

// Serves pages from memory to a client on the same machine. The constructor opens the listener and
// starts a thread that accepts one connection at a time, answers one request and closes it. Tests
// add pages through page(), even while the server runs, because the map is shared under a mutex.
// Check listening() first: after a failed bind or listen no thread runs and the port stays 0.
class TestPageServer {
public:
    // Binds port 0, so parallel tests never collide.
    TestPageServer()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || listen(listener_, 16) != 0) {
            close(listener_);
            listener_ = -1;
            return;
        }
        socklen_t length = sizeof address;
        // Port 0 let the kernel choose, so the actual port has to be read back.
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, once the listener and port are set and all members exist, since serve()
        // uses them from the new thread.
        thread_ = std::thread([this] { serve(); });
    }

    ~TestPageServer()
    {
        if (listener_ >= 0) shutdown(listener_, SHUT_RDWR); // wakes accept()
        // Joined before the close, so the thread cannot call accept4() on a descriptor number that
        // has been reused.
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) close(listener_);
    }

    TestPageServer(const TestPageServer&) = delete;
    TestPageServer& operator=(const TestPageServer&) = delete;

    bool listening() const { return listener_ >= 0; }
    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    void page(const std::string& path, std::string html)
    {
        std::lock_guard lock(mutex_);
        pages_[path] = std::move(html);
    }

private:
    void serve()
    {
        for (;;) {
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            answer(client);
            close(client);
        }
    }

    void answer(int client)
    {
        std::string request;
        char buffer[2048];
        // A request may arrive in pieces, so it is read until the blank line that ends the
        // headers.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // For "GET /a.html HTTP/1.1" the path starts at 4 and the next space is at 11, giving the
        // 7 characters of /a.html. A query string would be part of the key.
        const std::size_t pathStart = request.find(' ') + 1;
        const std::string path = request.substr(pathStart, request.find(' ', pathStart) - pathStart);
        std::string body;
        bool found;
        {
            // The body is copied under the lock, so a slow client does not hold up page() while
            // the response is sent.
            std::lock_guard lock(mutex_);
            auto page = pages_.find(path);
            found = page != pages_.end();
            if (found) body = page->second;
        }
        const std::string response = std::string(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found")
            + "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close"
              "\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\n\r\n" + body;
        std::size_t sent = 0;
        while (sent < response.size()) {
            // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client
            // that has gone into an error return instead of a SIGPIPE that would end the test
            // process.
            const ssize_t n = send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, std::string> pages_;
};

} // namespace kelvora::testing
