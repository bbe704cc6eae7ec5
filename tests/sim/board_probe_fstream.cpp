// board_probe_fstream: reaches the board through the C++ streams, which open with fopen, move bytes
// with read()/write() on the stream's descriptor and close with fclose. Prints the first line of
// /etc/issue, then sends the general call reset (0x06 to address 0x00, where a fresh descriptor sends
// until an address is bound) through an unbuffered std::fstream on the bus.
#include <fstream>
#include <iostream>
#include <string>

int main()
{
    std::ifstream issue("/etc/issue");
    std::string line;
    std::getline(issue, line);
    std::cout << "issue: " << line << (issue ? "" : " (failed)") << "\n";

    std::fstream bus;
    bus.rdbuf()->pubsetbuf(nullptr, 0);
    bus.open("/dev/i2c-1", std::ios::in | std::ios::out | std::ios::binary);
    if (!bus.is_open()) {
        std::cout << "bus: not open\n";
        return 1;
    }
    bus.put(static_cast<char>(0x06));
    bus.flush();
    std::cout << "bus: " << (bus.good() ? "written" : "write failed") << "\n";
    bus.close();
    std::cout << "bus: closed\n";
    return 0;
}
