/*
 * Turns facts handed in by the caller into doctor's answers, without reading a file or touching a
 * device itself. The text of the driver table becomes a list of number ranges, and a device's
 * major and minor are then looked up in that list. The other functions word a check: its result
 * line, and what is said when no holder was found. No state is kept between calls, so each answer
 * depends on the arguments alone.
 */
#include "commands/doctor_checks.h"

#include <charconv>
#include <sstream>

#include "shown_name.h"

namespace elo::tool {
namespace {

// "188" or "136-143".
bool parseRange(std::string_view text, unsigned &first, unsigned &last) {
    // Without a dash, find gives npos, so low is the whole text and high repeats it: "188" gives
    // 188 to 188.
    const std::size_t dash = text.find('-');
    const std::string_view low = text.substr(0, dash);
    const std::string_view high = dash == std::string_view::npos ? low : text.substr(dash + 1);
    const auto parse = [](std::string_view digits, unsigned &value) {
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // from_chars stops without an error at the first non-digit, so the end is compared too:
        // "12x" is refused, as are an empty half ("136-") and a number too large for unsigned.
        return error == std::errc{} && end == digits.data() + digits.size() && !digits.empty();
    };
    // first may be written already when this gives false, so the outputs count only on true.
    return parse(low, first) && parse(high, last) && first <= last;
}

}  // namespace

std::string formatCheck(int number, std::string_view title, const CheckResult &result) {
    const char *word = result.verdict == Verdict::Pass   ? "PASS"
                       : result.verdict == Verdict::Fail ? "FAIL"
                                                         : "SKIP";
    std::string text = "[" + std::string(word) + "] " + std::to_string(number) + ". " + std::string(title);
    // The detail and the fix name the device and the holders, which may hold any byte.
    if (!result.detail.empty()) {
        text += ": " + runtime::shownInText(result.detail);
    }
    text += "\n";
    // A fix set on a passed or skipped check is not printed.
    if (result.verdict == Verdict::Fail && !result.fix.empty()) {
        text += "       fix: " + runtime::shownInText(result.fix) + "\n";
    }
    return text;
}

std::vector<TtyDriver> parseTtyDrivers(std::string_view text) {
    std::vector<TtyDriver> drivers;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        TtyDriver driver;
        std::string major;
        std::string minor;
        // Blank lines and those with fewer than four fields are skipped; fields after the fourth
        // are not read.
        if (!(fields >> driver.name >> driver.node >> major >> minor)) {
            continue;
        }
        if (parseRange(major, driver.majorFirst, driver.majorLast) &&
            parseRange(minor, driver.minorFirst, driver.minorLast)) {
            drivers.push_back(std::move(driver));
        }
    }
    return drivers;
}

std::optional<TtyDriver> ttyDriverOf(const std::vector<TtyDriver> &drivers, unsigned major, unsigned minor) {
    for (const TtyDriver &driver : drivers) {
        // Both ends belong to the range: 136-143 takes in 136 and 143. Where ranges overlap, the
        // first driver in the list wins.
        if (major >= driver.majorFirst && major <= driver.majorLast && minor >= driver.minorFirst &&
            minor <= driver.minorLast) {
            return driver;
        }
    }
    return std::nullopt;
}

std::string noHolderDetail(const HolderScan &scan, bool root) {
    // Only when no process was hidden can the answer be a flat no; otherwise the count of hidden
    // ones goes with it.
    if (scan.unreadable == 0) {
        return "no other process has it open";
    }
    const std::string others =
        scan.unreadable == 1 ? "1 other was" : std::to_string(scan.unreadable) + " others were";
    if (root) {
        return "none of the processes that could be looked into has it open (" + others +
               " hidden even from root: the system withholds their descriptors)";
    }
    return "none of the processes this user may look into has it open (" + others +
           " hidden: run as root to see them all)";
}

std::string unseenHolderFix(const std::string &path, bool root) {
    if (root) {
        return "the holder is not among the processes root may look into here (a container without "
               "CAP_SYS_PTRACE, or another PID namespace): find it with 'fuser -v " +
               path + "' where it runs, or on the host, then stop it";
    }
    return "the holder is not among the processes this user may see: run 'sudo fuser -v " + path +
           "' to find it, then stop it";
}

}  // namespace elo::tool
