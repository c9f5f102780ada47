/* The socket of the two UDP benchmark programs, for the IPv4 address and port of their command
 * line: bound (udp_echo) or connected (udp_rate) to it. */
#ifndef TREVEL_BENCH_UDP_SOCKET_H
#define TREVEL_BENCH_UDP_SOCKET_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

/* `attach` is bind or connect; port 0 is refused unless `anyPort`. -1 on failure, which is
 * printed with `program`'s name. */
static int udp_socket(const char *program, const char *ip, const char *port, int anyPort,
                      int (*attach)(int, const struct sockaddr *, socklen_t)) {
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  char *end = NULL;
  const long number = strtol(port, &end, 10);
  if (*port == '\0' || *end != '\0' || number < (anyPort ? 0 : 1) || number > 65535 ||
      inet_pton(AF_INET, ip, &address.sin_addr) != 1) {
    fprintf(stderr, "%s: bad address %s:%s\n", program, ip, port);
    return -1;
  }
  address.sin_port = htons((unsigned short)number);
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) {
    perror("socket");
    return -1;
  }
  if (attach(s, (struct sockaddr *)&address, sizeof address) != 0) {
    perror(attach == bind ? "bind" : "connect");
    close(s);
    return -1;
  }
  return s;
}

#endif
