#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

// A TCP server on 127.0.0.1 that misbehaves in one way, on a thread of its own so that it goes on
// whatever the console does. It counts the connections it holds, as a server sees them.
class HostileServer {
public:
    enum class Behaviour {
        // Accepts and never says a word (a TLS handshake that never comes, too).
        Silent,
        // Sends zeros as fast as it can and never negotiates.
        Streams,
        // Sends telnet requests without end and never reads the answers.
        AsksAndNeverReads,
        // ser2net's notice to a second client, then the close.
        InUseThenCloses,
        // The same text, but the connection stays: a board's bytes, not the notice.
        InUseThenStays,
        // An rfc2217 server that agrees to everything, each answer behind (at least) 80 KiB of a streaming
        // board's frames, as ser2net's answers sit behind what the board sent meanwhile.
        AnswersBehindStream,
    };
    static constexpr size_t kStreamBeforeAnswer = 80 * 1024;

    explicit HostileServer(Behaviour behaviour) : m_behaviour(behaviour) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (behaviour == Behaviour::AsksAndNeverReads) {
            // Taken by the accepted connections: the client's answers back up at once.
            const int small = 4096;
            ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(m_listener, 8) == 0 &&
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        if (::pipe2(m_stop, O_CLOEXEC | O_NONBLOCK) != 0) m_port = 0;
        if (m_port) m_thread = std::thread([this] { Serve(); });
    }
    ~HostileServer() {
        if (m_thread.joinable()) {
            const char byte = 0;
            [[maybe_unused]] const ssize_t n = ::write(m_stop[1], &byte, 1);
            m_thread.join();
        }
        for (const int fd : {m_listener, m_stop[0], m_stop[1]})
            if (fd >= 0) ::close(fd);
    }
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    uint16_t Port() const { return m_port; }
    // Connections accepted and not yet seen closed.
    int Live() const { return m_live; }
    int Accepted() const { return m_accepted; }

private:
    void Serve() {
        std::vector<int> clients;
        const std::string zeros(64 * 1024, '\0');
        // DO and DONT of an option the client refuses: an answer each round, for ever.
        const std::string asks = [] {
            std::string round = "\xff\xfd\x18\xff\xfe\x18";
            std::string all;
            for (int i = 0; i < 1024; ++i) all += round;
            return all;
        }();
        const std::string notice = "Port already in use\r\n";
        // Whole frames: a frame cut off would stay pending in the console for the next test's board.
        const std::string stream = [] {
            std::string frames;
            for (int i = 0; frames.size() < kStreamBeforeAnswer; ++i)
                frames += "#!" + std::to_string(i) + "\r";
            return frames;
        }();
        // AnswersBehindStream: what each client sent and has not been answered yet, and what waits for it.
        std::map<int, std::pair<std::string, std::string>> io;
        for (;;) {
            std::vector<pollfd> watched{{m_stop[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
            const bool writes =
                m_behaviour == Behaviour::Streams || m_behaviour == Behaviour::AsksAndNeverReads;
            for (const int fd : clients) {
                short events = m_behaviour == Behaviour::AsksAndNeverReads ? 0 : POLLIN;
                if (writes || !io[fd].second.empty()) events |= POLLOUT;
                watched.push_back({fd, events, 0});
            }
            if (::poll(watched.data(), watched.size(), 1000) < 0) continue;
            if (watched[0].revents) break;
            std::vector<int> kept;
            if (watched[1].revents & POLLIN) {
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd >= 0) {
                    ++m_accepted;
                    ++m_live;
                    if (m_behaviour == Behaviour::InUseThenCloses || m_behaviour == Behaviour::InUseThenStays)
                        [[maybe_unused]]
                        const ssize_t n = ::send(fd, notice.data(), notice.size(), MSG_NOSIGNAL);
                    if (m_behaviour == Behaviour::InUseThenCloses) {
                        ::close(fd);
                        --m_live;
                    } else {
                        kept.push_back(fd);
                    }
                }
            }
            for (size_t i = 2; i < watched.size(); ++i) {
                const int fd = watched[i].fd;
                bool closed = (watched[i].revents & (POLLERR | POLLHUP)) != 0;
                if (!closed && (watched[i].revents & POLLIN)) {
                    char buffer[4096];
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
                    if (n > 0 && m_behaviour == Behaviour::AnswersBehindStream) {
                        auto& [in, out] = io[fd];
                        in.append(buffer, static_cast<size_t>(n));
                        for (const std::string& answer : Answers(in)) out += stream + answer;
                    }
                }
                if (!closed && (watched[i].revents & POLLOUT) &&
                    m_behaviour == Behaviour::AnswersBehindStream) {
                    std::string& out = io[fd].second;
                    const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
                    if (n > 0) out.erase(0, static_cast<size_t>(n));
                    closed = n < 0 && errno != EAGAIN && errno != EINTR;
                } else if (!closed && (watched[i].revents & POLLOUT)) {
                    const std::string& out = m_behaviour == Behaviour::Streams ? zeros : asks;
                    const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
                    closed = n < 0 && errno != EAGAIN && errno != EINTR;
                }
                if (closed) {
                    ::close(fd);
                    io.erase(fd);
                    --m_live;
                } else {
                    kept.push_back(fd);
                }
            }
            clients.swap(kept);
        }
        for (const int fd : clients) ::close(fd);
    }

    // The answers to the whole telnet commands at the front of `in`, which are taken from it: binary,
    // suppress-go-ahead and COM-PORT agreed, every COM-PORT request answered with the value asked for.
    static std::vector<std::string> Answers(std::string& in) {
        constexpr char kIac = '\xff', kSb = '\xfa', kSe = '\xf0';
        constexpr char kWill = '\xfb', kWont = '\xfc', kDo = '\xfd', kDont = '\xfe';
        std::vector<std::string> answers;
        size_t at = 0;
        for (;;) {
            const size_t iac = in.find(kIac, at);
            if (iac == std::string::npos || iac + 1 >= in.size()) {
                at = iac == std::string::npos ? in.size() : iac;
                break;
            }
            const char verb = in[iac + 1];
            if (verb == kSb) {
                const size_t end = in.find(std::string{kIac, kSe}, iac + 2);
                if (end == std::string::npos) {
                    at = iac;
                    break;
                }
                std::string payload = in.substr(iac + 3, end - iac - 3);
                if (in[iac + 2] == '\x2c' && !payload.empty()) {
                    payload[0] = static_cast<char>(payload[0] + 100);
                    answers.push_back(std::string{kIac, kSb, '\x2c'} + payload + std::string{kIac, kSe});
                }
                at = end + 2;
            } else if (verb == kWill || verb == kDo || verb == kWont || verb == kDont) {
                if (iac + 2 >= in.size()) {
                    at = iac;
                    break;
                }
                const char option = in[iac + 2];
                const bool known = option == '\0' || option == '\3' || (verb == kWill && option == '\x2c');
                if (verb == kWill) answers.push_back(std::string{kIac, known ? kDo : kDont, option});
                if (verb == kDo) answers.push_back(std::string{kIac, known ? kWill : kWont, option});
                at = iac + 3;
            } else {
                at = iac + 2;
            }
        }
        in.erase(0, at);
        return answers;
    }

    Behaviour m_behaviour;
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    uint16_t m_port = 0;
    std::atomic<int> m_live{0};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};
