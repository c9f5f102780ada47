/* A bare UDP echo: what one single-threaded recvfrom/sendto loop answers, the yardstick that
 * cluster_echo_bench.py holds a node's answers against. It prints the port it is bound to (useful
 * when given port 0) and ends on SIGTERM or SIGINT.
 *
 * usage: udp_echo IP PORT
 */
#define _POSIX_C_SOURCE 200809L

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/udp_socket.h"

/* The loop has nothing to finish: the signal ends the process at once, whatever call it is in. */
static void on_stop(int signum) {
  (void)signum;
  _exit(0);
}

static int fail(const char *call) {
  perror(call);
  return 1;
}

static int print_port(int s) {
  struct sockaddr_in bound;
  socklen_t length = sizeof bound;
  if (getsockname(s, (struct sockaddr *)&bound, &length) != 0) return fail("getsockname");
  printf("port=%u\n", (unsigned)ntohs(bound.sin_port));
  return fflush(stdout) == 0 ? 0 : fail("fflush");
}

static int echo(int s) {
  unsigned char datagram[65536];
  for (;;) {
    struct sockaddr_in peer;
    socklen_t length = sizeof peer;
    const ssize_t got = recvfrom(s, datagram, sizeof datagram, 0, (struct sockaddr *)&peer, &length);
    if (got < 0) return fail("recvfrom");
    if (sendto(s, datagram, (size_t)got, 0, (struct sockaddr *)&peer, length) < 0) {
      perror("sendto");
    }
  }
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: udp_echo IP PORT\n");
    return 2;
  }
  struct sigaction stop = {0};
  stop.sa_handler = on_stop;
  if (sigaction(SIGTERM, &stop, NULL) != 0 || sigaction(SIGINT, &stop, NULL) != 0) {
    return fail("sigaction");
  }
  const int s = udp_socket("udp_echo", argv[1], argv[2], 1, bind);
  if (s < 0) return 1;
  if (print_port(s) != 0) return 1;
  return echo(s);
}
