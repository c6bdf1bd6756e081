#include "WebSocketOptions.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

void SetWebSocketOptions(socket_t ASocket) {
  // SO_REUSEADDR alone: a restart binds at once, but a second program cannot share the port (as
  // SO_REUSEPORT would let it).
  const int yes = 1, no = 0;
  setsockopt(ASocket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // Fails on an IPv4 socket, which needs none.
  setsockopt(ASocket, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
}

void CloseWebSocket(socket_t ASocket) {
  shutdown(ASocket, SHUT_RDWR);
  close(ASocket);
}
