// The demo provider's mail-check CGI: answers "/rvkchkmail.cgi?<user>&<scrambled
// password>" with the number of messages waiting ("0" for anyone else).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "keo_build_config.h"
#include "provider/mailcheck.h"

int main() {
    const char* method = std::getenv("REQUEST_METHOD");
    // When REQUEST_METHOD is absent the request goes ahead. Only an explicit method other than GET
    // or HEAD is refused, with headers and no body.
    if (method && std::string(method) != "GET" && std::string(method) != "HEAD") {
        std::fputs("Status: 405 Method Not Allowed\r\nContent-Type: text/plain\r\n\r\n", stdout);
        return 0;
    }
    std::vector<keo::provider::Mailbox> boxes;
    // Without KEO_MAILBOXES the list stays empty and every query answers 0.
    if (const char* file = std::getenv("KEO_MAILBOXES")) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        boxes = keo::provider::parseMailboxes(text.str());
    }
    const char* query = std::getenv("QUERY_STRING");
    // A missing QUERY_STRING is treated as empty, which also answers 0.
    const long waiting = keo::provider::waitingMessages(query ? query : "", boxes, KEO_SCRAMBLE_KEY);
    std::printf("Content-Type: text/plain\r\n\r\n%ld\r\n", waiting);
    return 0;
}
