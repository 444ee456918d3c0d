/* The machine's ceiling for one-request-per-connection serving: a single
 * epoll loop that accepts, reads one request, answers a fixed page from
 * memory and closes. It parses nothing and touches no file, so no real
 * server can do less work per connection; the side-by-side table reads
 * every server against it.
 *
 * Usage: accept_probe PORT [BODY_BYTES]   (listens on 127.0.0.1) */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

static int listenOn(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (struct sockaddr*)&address, sizeof address) != 0 || listen(fd, SOMAXCONN) != 0) {
        perror("accept_probe: cannot listen");
        exit(1);
    }
    return fd;
}

static char* makeAnswer(size_t bodyBytes, size_t* length)
{
    char head[256];
    int headLength = snprintf(head, sizeof head,
                              "HTTP/1.1 200 OK\r\nServer: probe\r\nConnection: close\r\n"
                              "Content-Type: text/html\r\nContent-Length: %zu\r\n\r\n",
                              bodyBytes);
    char* answer = malloc((size_t)headLength + bodyBytes);
    memcpy(answer, head, (size_t)headLength);
    memset(answer + headLength, 'x', bodyBytes);
    *length = (size_t)headLength + bodyBytes;
    return answer;
}

static void acceptAll(int epoll, int listener)
{
    for (;;) {
        int fd = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; /* EAGAIN: the queue is empty */
        struct epoll_event event = {.events = EPOLLIN, .data.fd = fd};
        epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    }
}

/* One read is enough for the small heads wrk sends; the answer fits the
 * socket buffer, so one write sends it. */
static void answer(int fd, const char* text, size_t length)
{
    char request[4096];
    ssize_t got = read(fd, request, sizeof request);
    if (got < 0 && errno == EAGAIN)
        return;
    if (got > 0) {
        ssize_t sent = write(fd, text, length);
        (void)sent;
    }
    close(fd);
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s PORT [BODY_BYTES]\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    size_t length = 0;
    const char* text = makeAnswer(argc > 2 ? (size_t)atol(argv[2]) : 1024, &length);
    int listener = listenOn(atoi(argv[1]));
    int epoll = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event event = {.events = EPOLLIN, .data.fd = listener};
    epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event);
    struct epoll_event ready[256];
    for (;;) {
        int count = epoll_wait(epoll, ready, 256, -1);
        for (int i = 0; i < count; ++i) {
            if (ready[i].data.fd == listener)
                acceptAll(epoll, listener);
            else
                answer(ready[i].data.fd, text, length);
        }
    }
}
