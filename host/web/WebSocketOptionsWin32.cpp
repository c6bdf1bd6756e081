#include "WebSocketOptions.h"

#include <winsock2.h>
#include <ws2tcpip.h>

void SetWebSocketOptions(socket_t ASocket) {
  // The port is this program's alone; Windows takes IPv6 sockets as IPv6-only unless told.
  const BOOL yes = TRUE;
  const DWORD no = 0;
  setsockopt(ASocket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  setsockopt(ASocket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&no), sizeof no);
}

void CloseWebSocket(socket_t ASocket) {
  shutdown(ASocket, SD_BOTH);
  closesocket(ASocket);
}
