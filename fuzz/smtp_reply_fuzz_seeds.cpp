// Writes typical server replies into a folder as the reply reader's seed
// corpus: greetings, multi-line EHLO answers, refusals, AUTH challenges.
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  // The leading byte has a literal of its own because a hex escape takes in every hex digit that
  // follows: written as one, "\x01220" would be a single escape too large for a char.
  const std::vector<std::string> seeds = {
      "\x01" "220 mail.example.org ESMTP ready\r\n",
      "\x03" "220-first\r\n220-second\r\n220 last\r\n250 OK\r\n",
      "\x05" "250-mail.example.org\r\n250-SIZE 33554432\r\n250-8BITMIME\r\n250-AUTH LOGIN PLAIN\r\n250 HELP\r\n",
      "\x00" "334 VXNlcm5hbWU6\r\n334 UGFzc3dvcmQ6\r\n235 2.7.0 Authentication successful\r\n",
      "\x07" "550 5.1.1 mailbox unavailable\r\n251 User not local\r\n354 End data with <CR><LF>.<CR><LF>\n221 Bye\n",
      "\x02" "25\r\n2\n-\r\nabc-def\r\n\r\n\n",
  };
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(argv[1]) + "/seed" + std::to_string(i);
    // Binary mode keeps each CR and LF as written. The folder must exist already, since fopen does
    // not make one.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
    std::fclose(f);
  }
  return 0;
}
