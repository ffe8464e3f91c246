// A plain HTTP client for duet-line's tests and benchmark: requests go out byte for byte
// as written, so that malformed and huge ones can be sent too.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QByteArray>
#include <QList>

// An answer as it came over the wire; status 0 when none came.
struct HttpReply {
  int status = 0;
  QByteArray head;  // the status line and the header lines
  QByteArray body;
  QByteArray Header(const QByteArray& name) const {
    for (const QByteArray& line : head.split('\n')) {
      const qsizetype colon = line.indexOf(':');
      if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower()) {
        return line.mid(colon + 1).trimmed();
      }
    }
    return {};
  }
};

// Sends `request` as it is to 127.0.0.1:`port` and reads until the server closes.
inline HttpReply HttpExchange(uint16_t port, const QByteArray& request, int timeoutMs = 30000) {
  HttpReply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  QByteArray raw;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // A server may answer and close before all of a huge request is in.
    for (qsizetype at = 0; at < request.size();) {
      const ssize_t n =
          ::send(fd, request.constData() + at, size_t(request.size() - at), MSG_NOSIGNAL);
      if (n <= 0) break;
      at += n;
    }
    char chunk[65536];
    ssize_t n = 0;
    while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) raw.append(chunk, n);
  }
  ::close(fd);
  const qsizetype end = raw.indexOf("\r\n\r\n");
  if (end < 0) return reply;
  reply.head = raw.left(end);
  reply.body = raw.mid(end + 4);
  const QList<QByteArray> statusLine = reply.head.left(reply.head.indexOf('\r')).split(' ');
  if (statusLine.size() >= 2) reply.status = statusLine[1].toInt();
  return reply;
}

// GET `path` as HTTP/1.0, so the answer comes whole, without chunks, and the connection
// ends with it.
inline HttpReply HttpGet(uint16_t port, const QByteArray& path) {
  return HttpExchange(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}
