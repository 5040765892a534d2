// receiversim lrd|metcom: a simulated Quorum receiver on a pseudo-terminal.
// Prints the device to name as the receiver's port, logs each command, and
// runs until its standard input closes.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tools/receiversim/ReceiverSimulator.h"

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "lrd") != 0 && std::strcmp(argv[1], "metcom") != 0)) {
    std::fprintf(stderr, "usage: receiversim lrd|metcom\n");
    return 2;
  }
  CReceiverSimulator sim(std::strcmp(argv[1], "lrd") == 0 ? CReceiverSimulator::Protocol::LRD200B
                                                         : CReceiverSimulator::Protocol::MetCom);
  if (!sim.Start()) {
    std::perror("openpty");
    return 1;
  }
  std::printf("%s\n", sim.GetSlavePath().c_str());
  std::fflush(stdout);
  char c;
  std::size_t shown = 0;
  for (;;) {
    while (sim.WaitForCommands(shown + 1, 200)) {
      auto commands = sim.GetCommands();
      for (; shown < commands.size(); ++shown) {
        std::string text = commands[shown];
        if (!text.empty() && text.back() == '\r') text.pop_back();
        std::printf("%s\n", text.c_str());
      }
      std::fflush(stdout);
    }
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && ::read(0, &c, 1) <= 0) break;
  }
  return 0;
}
