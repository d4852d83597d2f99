#pragma once

#include <QByteArray>

// A request written as it is (no client library that would mend it) to 127.0.0.1:port, and what
// came back until the server closed the connection or the bound passed.
QByteArray httpExchange(int port, const QByteArray &request, int timeoutMs = 15000);
// The status code of a response ("HTTP/1.1 404 ..." gives 404); 0 when there is none.
int httpStatus(const QByteArray &response);
// The body of a response (after its head).
QByteArray httpBody(const QByteArray &response);
// A port nobody listens on right now.
int freePort();
// A connected socket whose receive buffer is as small as the system allows, for a reader that
// takes nothing; -1 when it cannot connect.
int tinyReader(int port);
