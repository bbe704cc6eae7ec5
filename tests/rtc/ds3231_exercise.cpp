// Test program: binds the DS3231 through the real device layer and runs driver operations named on the
// command line, printing each result on a line of its own, so that tests can check the driver's bus
// traffic in the simulated board's trace and its results on standard output.
//
//   ds3231_exercise OP [ARG...] [OP [ARG...]]...     numbers in decimal or 0x hex
#include "DEV_Config.h"
#include "DS3231.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint8_t ds3231_address = 0x68;

struct Operation {
    const char *name;
    int args;
    void (*run)(const unsigned *arg);
};

std::uint16_t w(unsigned v) { return static_cast<std::uint16_t>(v); }
std::uint8_t b(unsigned v) { return static_cast<std::uint8_t>(v); }

const Operation operations[] = {
    {"write-reg", 2, [](const unsigned *a) { Write_Reg(b(a[0]), b(a[1])); }},
    {"read-reg", 1, [](const unsigned *a) { printf("0x%02x\n", Read_Reg(b(a[0]))); }},
    {"set-year-bcd", 1, [](const unsigned *a) { SET_Year_BCD(w(a[0])); }},
    {"read-year-bcd", 0, [](const unsigned *) { printf("0x%04x\n", Read_Year_BCD()); }},
    {"set-month-bcd", 1, [](const unsigned *a) { SET_Month_BCD(w(a[0])); }},
    {"read-month-bcd", 0, [](const unsigned *) { printf("0x%02x\n", Read_Month_BCD()); }},
    {"set-date-bcd", 1, [](const unsigned *a) { SET_Date_BCD(w(a[0])); }},
    {"read-date-bcd", 0, [](const unsigned *) { printf("0x%02x\n", Read_Date_BCD()); }},
    {"set-calendar", 3, [](const unsigned *a) { DS3231_SET_Calendar(w(a[0]), w(a[1]), w(a[2])); }},
    {"read-calendar", 0,
     [](const unsigned *) {
         std::uint16_t calendar[DS3231_CALENDAR_FIELDS] = {};
         DS3231_Read_Calendar(calendar);
         printf("%u %u %u\n", calendar[0], calendar[1], calendar[2]);
     }},
    {"set-day", 1, [](const unsigned *a) { DS3231_SET_Day(w(a[0])); }},
    {"read-day", 0, [](const unsigned *) { printf("%u\n", DS3231_Read_Day()); }},
    {"set-hour-mode", 1, [](const unsigned *a) { DS3231_SET_Hour_Mode(w(a[0])); }},
    {"read-hour-mode", 0, [](const unsigned *) { printf("%u\n", DS3231_Read_Hour_Mode()); }},
    {"set-hour-bcd", 1, [](const unsigned *a) { SET_Time_Hour_BCD(w(a[0])); }},
    {"read-hour-bcd", 0, [](const unsigned *) { printf("0x%02x\n", Read_Time_Hour_BCD()); }},
    {"set-min-bcd", 1, [](const unsigned *a) { SET_Time_Min_BCD(b(a[0])); }},
    {"read-min-bcd", 0, [](const unsigned *) { printf("0x%02x\n", Read_Time_Min_BCD()); }},
    {"set-sec-bcd", 1, [](const unsigned *a) { SET_Time_Sec_BCD(b(a[0])); }},
    {"read-sec-bcd", 0, [](const unsigned *) { printf("0x%02x\n", Read_Time_Sec_BCD()); }},
    {"set-time", 3, [](const unsigned *a) { DS3231_SET_Time(b(a[0]), b(a[1]), b(a[2])); }},
    {"read-time", 0,
     [](const unsigned *) {
         std::uint8_t time[DS3231_TIME_FIELDS] = {};
         DS3231_Read_Time(time);
         printf("%u %u %u\n", time[0], time[1], time[2]);
     }},
    {"set-raw", 7,
     [](const unsigned *a) {
         std::uint8_t regs[DS3231_RAW_TIME_REGS];
         for (int i = 0; i < DS3231_RAW_TIME_REGS; i++) regs[i] = b(a[i]);
         Set_Time_BCD(regs);
     }},
    // The facade's word read, which no driver uses: two bytes, the first on the bus as the low byte.
    {"read-word", 1, [](const unsigned *a) { printf("0x%04x\n", static_cast<unsigned>(I2C_Read_Word(b(a[0])))); }},
    {"temperature", 0, [](const unsigned *) { printf("%.2f\n", static_cast<double>(DS3231_Read_Temperature())); }},
};

const Operation *find(const char *name)
{
    for (const Operation &op : operations) {
        if (strcmp(op.name, name) == 0) return &op;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
    DEV_I2C_Init(ds3231_address);
    for (int i = 1; i < argc;) {
        const Operation *op = find(argv[i]);
        if (op == nullptr || i + op->args > argc - 1) {
            fprintf(stderr, "bad operation at '%s'\n", argv[i]);
            return 2;
        }
        unsigned args[DS3231_RAW_TIME_REGS] = {};
        for (int k = 0; k < op->args; k++) {
            args[k] = static_cast<unsigned>(strtoul(argv[i + 1 + k], nullptr, 0));
        }
        op->run(args);
        i += 1 + op->args;
    }
    fflush(stdout);
    DEV_ModuleExit();
    return 0;
}
