#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <string>

// A tmpfs of a few pages, to fill: mounted by a child in a user and mount namespace of its own (plain
// mount namespace as root where user namespaces are off), which hands its root folder over and ends. The
// file system lives as long as this fixture holds that folder open; Path() reaches it through
// /proc/self/fd. Made() is false where neither namespace can be had.
class SmallDisk {
public:
    explicit SmallDisk(size_t bytes) {
        if (!m_mountPoint.isValid()) return;
        const std::string point = m_mountPoint.path().toStdString();
        const std::string options = "size=" + std::to_string(bytes);
        const std::string uidMap = "0 " + std::to_string(::getuid()) + " 1";
        const std::string gidMap = "0 " + std::to_string(::getgid()) + " 1";
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        const pid_t child = ::fork();
        if (child == 0) {
            // Only system calls here: the test has threads, and the child has just this one.
            ::close(ends[0]);
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
                Put("/proc/self/setgroups", "deny");
                Put("/proc/self/uid_map", uidMap.c_str());
                Put("/proc/self/gid_map", gidMap.c_str());
            } else if (::unshare(CLONE_NEWNS) != 0) {
                ::_exit(1);
            }
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tolvane-small-disk", point.c_str(), "tmpfs", 0, options.c_str()) != 0)
                ::_exit(1);
            const int root = ::open(point.c_str(), O_RDONLY | O_DIRECTORY);
            if (root < 0 || !Send(ends[1], root)) ::_exit(1);
            ::_exit(0);
        }
        ::close(ends[1]);
        if (child > 0) {
            m_root = Receive(ends[0]);
            ::waitpid(child, nullptr, 0);
        }
        ::close(ends[0]);
    }
    ~SmallDisk() {
        if (m_root >= 0) ::close(m_root);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Made() const { return m_root >= 0; }
    QString Path(const QString& name) const { return QString("/proc/self/fd/%1/%2").arg(m_root).arg(name); }

private:
    static void Put(const char* file, const char* text) {
        const int fd = ::open(file, O_WRONLY);
        if (fd < 0) return;
        (void)!::write(fd, text, std::strlen(text));
        ::close(fd);
    }
    static bool Send(int socket, int fd) {
        char byte = 0;
        iovec part{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
        return ::sendmsg(socket, &message, 0) == 1;
    }
    static int Receive(int socket) {
        char byte = 0;
        iovec part{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(socket, &message, MSG_CMSG_CLOEXEC) != 1) return -1;
        const cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (!header || header->cmsg_type != SCM_RIGHTS) return -1;
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
        return fd;
    }

    QTemporaryDir m_mountPoint;
    int m_root = -1;
};
