// Small probe run inside namespaces by the tests of the test tools.
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "syslog") == 0) {
    syslog(LOG_ERR, "%s", argv[2]);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "cat") == 0) {
    std::ifstream in(argv[2]);
    if (!in) return 2;
    std::stringstream ss;
    ss << in.rdbuf();
    std::cout << ss.str();
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
  return 1;
}
