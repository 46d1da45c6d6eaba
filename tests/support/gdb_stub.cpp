/*
 * Exchanges packets with the gdb stub over the channel, one answer for each request, and builds
 * its run control from them.
 */
#include "tests/support/gdb_stub.hpp"

#include <cstdio>
#include <numeric>

namespace korva::test {

std::string gdb_stub::exchange(const std::string& packet) {
    char checksum[3];
    std::snprintf(checksum, sizeof checksum, "%02x", std::accumulate(packet.begin(), packet.end(), 0) & 0xff);
    connection.send("$" + packet + "#" + checksum);

    connection.receive_through("$");
    std::string answer = connection.receive_through("#");
    // Takes the two checksum digits off the channel, so that they do not precede the next answer.
    connection.receive(2);
    connection.send("+");
    answer.pop_back();
    return answer;
}

void gdb_stub::run_to(u64 address) {
    const std::string breakpoint = "1," + hex(address).substr(2) + ",1";
    // The breakpoint is removed after the stop, so later runs pass this address.
    if (exchange("Z" + breakpoint) != "OK" || !exchange("c").starts_with("T05") || exchange("z" + breakpoint) != "OK")
        throw std::runtime_error("the machine did not stop at " + hex(address));
}

void gdb_stub::detach() {
    exchange("D");
}

} // namespace korva::test
