// What a descriptor of /dev/i2c-1 refers to on the simulated board: an anonymous memory file of its
// own per open, holding that open's i2c-dev client (bound address, flags, access mode). Because the
// client lives in the file and not in the process, the kernel shares it exactly as it shares the
// open file of the real device: dup, dup2, F_DUPFD, fork, exec, posix_spawn file actions, shell
// redirections and threads all see the same client, and a child's I2C_SLAVE rebinds the parent's, as
// in i2c-dev. close, close_range and closefrom need nothing from the board. A descriptor is known for
// the bus by the file's exact set of seals (a cheap query that fails on anything but such a file) and
// by the magic word at its start.
//
// The program's descriptor is a read-only open of that file: no call it can make through the C
// library, and no write that stdio makes inside it, can change the client (write, pwrite and a shared
// writable mapping of a read-only open are refused by the kernel, whatever the offset or O_APPEND).
// The board changes a client through a writable open of its own, made and closed within the call.
#pragma once

#include <cstddef>
#include <cstdint>

// The i2c-dev client of one open of the bus, as the kernel keeps it in struct i2c_client.
struct BusClient {
    std::uint64_t magic;    // BUS_FILE_MAGIC: the layout of this record
    std::int32_t access;    // O_RDONLY, O_WRONLY or O_RDWR as opened, or O_PATH
    std::uint16_t address;  // the bound chip address (0 until bound, as in i2c-dev)
    std::uint8_t ten_bit;   // 10-bit addressing requested (I2C_TENBIT)
    std::uint8_t pec;       // SMBus packet error checking requested (I2C_PEC)
};

constexpr std::uint64_t BUS_FILE_MAGIC = 0x31435332493242ULL;  // "B2I2SC1" read little-endian

// A new open file of the bus with a fresh client (address 0), close-on-exec when asked; the
// descriptor or -errno.
int bus_file_create(int access, bool close_on_exec);
// Whether fd may be a descriptor of the bus: a file with the bus's seals (one system call, which
// fails at once for any other descriptor). errno is kept.
bool bus_file_maybe(int fd);
// Whether fd, which bus_file_maybe accepted, is a descriptor of the bus: its client is read into
// *client and carries the magic word. errno is kept.
bool bus_file_load(int fd, BusClient *client);
// Stores a changed client for every descriptor of that open file; 0 or -errno.
int bus_file_store(int fd, const BusClient &client);
// For the moment of a C library call that checks the open's access mode itself (fdopen asks F_GETFL
// inside the C library): bus_file_lend_writable puts a writable open of fd's file at fd and keeps the
// program's own open in *saved; bus_file_take_back puts it back, with the status flags that the call
// set (fdopen's O_APPEND). Both keep fd's close-on-exec flag; 0 or -errno.
int bus_file_lend_writable(int fd, int *saved);
int bus_file_take_back(int fd, int saved);
// Whether the kernel would accept [user, user + size) as the program's memory, as access_ok() asks at
// the start of read() and write() before any driver runs: a range past the end of the address space,
// or reaching into the kernel's, is not. fd is a bus descriptor; errno is kept.
bool bus_file_user_range(int fd, const void *user, std::size_t size);
