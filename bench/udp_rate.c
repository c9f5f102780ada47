/* Round trips against a UDP server, one datagram in flight: sends the datagram, waits for the
 * answer (resending it after 100 ms without one), and starts the next round trip at once, for
 * SECONDS. Prints one line: answers per second, the median and 99th-percentile round trip in
 * microseconds (from the first send of a round trip to its answer), the answers and the resends.
 *
 * usage: udp_rate IP PORT SECONDS HEX
 *   HEX is the datagram in hexadecimal; empty sends an empty datagram. The server must answer
 *   every copy, repeats included, since every round trip sends the same bytes.
 */
#define _POSIX_C_SOURCE 200809L

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "bench/udp_socket.h"

enum { kResendMs = 100, kMaxDatagram = 65507 };

struct rtts {
  uint64_t *ns;
  size_t count;
  size_t capacity;
};

static uint64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* The bytes of `hex` into `out`; their count, or -1 for odd length, a non-hex digit or too many. */
static long parse_hex(const char *hex, unsigned char *out) {
  const size_t digits = strlen(hex);
  if (digits % 2 != 0 || digits / 2 > kMaxDatagram) return -1;
  for (size_t i = 0; i < digits / 2; ++i) {
    const int high = hex_value(hex[2 * i]);
    const int low = hex_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return -1;
    out[i] = (unsigned char)(high * 16 + low);
  }
  return (long)(digits / 2);
}

static int record(struct rtts *rtts, uint64_t ns) {
  if (rtts->count == rtts->capacity) {
    const size_t capacity = rtts->capacity ? 2 * rtts->capacity : 65536;
    uint64_t *grown = realloc(rtts->ns, capacity * sizeof *grown);
    if (grown == NULL) return -1;
    rtts->ns = grown;
    rtts->capacity = capacity;
  }
  rtts->ns[rtts->count++] = ns;
  return 0;
}

/* One round trip: sends until an answer comes; the resends it took, or -1 on a failed call. */
static long round_trip(int s, const unsigned char *datagram, size_t size) {
  static unsigned char answer[65536];
  struct pollfd readable = {.fd = s, .events = POLLIN};
  for (long resends = 0;; ++resends) {
    if (send(s, datagram, size, 0) < 0) {
      perror("send");
      return -1;
    }
    const int ready = poll(&readable, 1, kResendMs);
    if (ready < 0) {
      perror("poll");
      return -1;
    }
    if (ready == 0) continue;
    if (recv(s, answer, sizeof answer, 0) < 0) {
      perror("recv");
      return -1;
    }
    return resends;
  }
}

static int by_value(const void *a, const void *b) {
  const uint64_t x = *(const uint64_t *)a;
  const uint64_t y = *(const uint64_t *)b;
  return (x > y) - (x < y);
}

/* The round trip below which `percent` of them lie, in microseconds. */
static uint64_t percentile_us(const struct rtts *rtts, unsigned percent) {
  if (rtts->count == 0) return 0;
  const size_t at = (rtts->count - 1) * percent / 100;
  return rtts->ns[at] / 1000;
}

static int measure(int s, const unsigned char *datagram, size_t size, double seconds) {
  struct rtts rtts = {0};
  long resends = 0;
  const uint64_t start = now_ns();
  const uint64_t end = start + (uint64_t)(seconds * 1e9);
  uint64_t sent = start;
  while (sent < end) {
    const long resent = round_trip(s, datagram, size);
    const uint64_t answered = now_ns();
    if (resent < 0 || record(&rtts, answered - sent) != 0) {
      free(rtts.ns);
      return 1;
    }
    resends += resent;
    sent = answered;
  }
  const double elapsed = (double)(sent - start) / 1e9;
  qsort(rtts.ns, rtts.count, sizeof *rtts.ns, by_value);
  printf("answers_per_s=%.0f median_us=%llu p99_us=%llu answers=%zu resends=%ld\n",
         (double)rtts.count / elapsed, (unsigned long long)percentile_us(&rtts, 50),
         (unsigned long long)percentile_us(&rtts, 99), rtts.count, resends);
  free(rtts.ns);
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: udp_rate IP PORT SECONDS HEX\n");
    return 2;
  }
  static unsigned char datagram[kMaxDatagram];
  const long size = parse_hex(argv[4], datagram);
  const double seconds = atof(argv[3]);
  if (size < 0 || seconds <= 0) {
    fprintf(stderr, "udp_rate: bad SECONDS or HEX\n");
    return 2;
  }
  /* Connected: it hears from that server only. */
  const int s = udp_socket("udp_rate", argv[1], argv[2], 0, connect);
  if (s < 0) return 1;
  const int status = measure(s, datagram, (size_t)size, seconds);
  close(s);
  return status;
}
