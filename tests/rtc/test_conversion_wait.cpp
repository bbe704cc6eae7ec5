// The DS3231's temperature conversion is given its full 100 ms whatever signals the program gets: a
// user's SIGALRM timer every 20 ms, with a handler installed with SA_RESTART, must not cut the wait
// short (a reading taken early is the previous conversion's). The bus trace, in real time, shows the
// time from the write that starts the conversion to the read of the result.
#include "process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

constexpr double conversion_s = 0.100;
constexpr int readings = 3;
// Alarms that must at least have come during the three waits (15 if every one came in time).
constexpr int fewest_alarms = 10;

const std::string conversion_start = "write 0x68 0e ";  // the control register written back, with CONV
const std::string result_read = "write 0x68 11";        // the pointer write of the result's read

struct Event {
    double at;
    std::string what;
};

std::vector<Event> timed_events(const std::string &path)
{
    std::vector<Event> events;
    for (const std::string &line : testsupport::split_lines(testsupport::read_file(path))) {
        const auto space = line.find(' ');
        if (space != std::string::npos) {
            events.push_back({std::stod(line.substr(0, space)), line.substr(space + 1)});
        }
    }
    return events;
}

// The time from each conversion start to the next read of the result.
std::vector<double> conversion_waits(const std::vector<Event> &events)
{
    std::vector<double> waits;
    double started = -1;
    for (const Event &e : events) {
        if (e.what.rfind(conversion_start, 0) == 0) {
            started = e.at;
        } else if (e.what == result_read && started >= 0) {
            waits.push_back(e.at - started);
            started = -1;
        }
    }
    return waits;
}

TEST(ConversionWait, AnSaRestartTimerEvery20MsDoesNotShortenIt)
{
    testsupport::TempDir dir;
    const testsupport::RunResult r = testsupport::run(
        testsupport::boardsim({"--state", dir.file("state"), "--trace", dir.file("trace")}, {CONVERSION_PROBE_PATH}));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto alarms_at = r.out.find("alarms ");
    ASSERT_NE(alarms_at, std::string::npos) << r.out;
    EXPECT_GE(std::stoi(r.out.substr(alarms_at + 7)), fewest_alarms) << "the timer did not run during the waits";
    const std::vector<double> waits = conversion_waits(timed_events(dir.file("trace")));
    ASSERT_EQ(waits.size(), static_cast<std::size_t>(readings));
    for (const double wait : waits) {
        EXPECT_GE(wait, conversion_s) << "the conversion was read after " << wait * 1000 << " ms";
    }
}

}  // namespace
