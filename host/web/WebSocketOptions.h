// The options of the web console's listening socket, per system: the port is this program's alone
// (no second process may bind it too), and an IPv6 socket takes IPv4 clients as well.
#pragma once

#include <httplib.h>

void SetWebSocketOptions(socket_t ASocket);
// Shuts the socket down and closes it.
void CloseWebSocket(socket_t ASocket);
