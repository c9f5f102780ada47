// cairnd: the configuration manager of one node, a background process with a control endpoint.
#include <clocale>
#include <cstdio>

#include "cairnd/conman.h"
#include "service/statustext.h"

int main() {
  std::setlocale(LC_CTYPE, "");
  DConmanSvc service;
  const uint32_t error = service.RunService();
  if (error == 0) return 0;
  StatusText text(ClStatus::Win32(error));
  std::fprintf(stderr, "%s\n", text.Text());
  return 1;
}
