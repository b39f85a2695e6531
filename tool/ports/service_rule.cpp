/*
 * Turns the facts of one port into the text and names of its udev rule, and picks the number for a
 * short device name. The two halves meet in the rule's text: serviceRuleFor writes the elotouchN
 * link and shortNumberOf parses it back, so a change to that spelling must be made in both. Rules
 * come and go as strings.
 */
#include "ports/service_rule.h"

#include <algorithm>
#include <string_view>

#include "session/feed_path.h"

namespace elo::tool::ports {

ServiceRule serviceRuleFor(const PortFacts &facts, int shortNumber) {
    ServiceRule rule;
    std::string match;
    std::string name;
    std::string extraLink;
    if (!facts.byIdLinks.empty()) {
        name = facts.byIdLinks.front();
        match = "SYMLINK==\"serial/by-id/" + name + "\"";
        rule.device = "/dev/serial/by-id/" + name;
    } else {
        name = facts.kernelName;
        match = "KERNEL==\"" + name + "\"";
        rule.device = "/dev/" + name;
    }
    rule.instance = deviceInstance(rule.device);
    // Measured after escaping, which lengthens the name: each "-" becomes the four bytes "\x2d".
    // The match and the file names keep the port's own name even when the device and instance
    // become the short one.
    if (rule.instance.size() > kLongestInstance) {
        const std::string shortName = "elotouch" + std::to_string(shortNumber);
        extraLink = ", SYMLINK+=\"" + shortName + "\"";
        rule.device = "/dev/" + shortName;
        rule.instance = shortName;
    }
    rule.unit = "elo-touch@" + rule.instance + ".service";
    rule.fileName = "99-elo-touch-" + name + ".rules";
    rule.monitorFileName = "98-elo-touch-monitor-" + name + ".rules";
    rule.text = "# Written by 'elo-touch setup' for the touch controller on " + rule.device +
                "; 'elo-touch setup --remove " + rule.device +
                "' takes it away.\n"
                "# It gives the tty to the group elo-touch and starts " +
                rule.unit + " while the tty is there.\n" + "ACTION!=\"remove\", SUBSYSTEM==\"tty\", " +
                match + extraLink +
                ", GROUP=\"elo-touch\", MODE=\"0660\", TAG+=\"systemd\", ENV{SYSTEMD_WANTS}+=\"" + rule.unit +
                "\"\n";
    return rule;
}

namespace {

constexpr std::string_view kShortLink = "SYMLINK+=\"elotouch";

// The N of the rule's SYMLINK+="elotouchN", or -1.
int shortNumberOf(const std::string &rule) {
    const std::size_t at = rule.find(kShortLink);
    if (at == std::string::npos) {
        return -1;
    }
    int number = 0;
    std::size_t digit = at + kShortLink.size();
    if (digit >= rule.size() || rule[digit] < '0' || rule[digit] > '9') {
        return -1;
    }
    // The bound on number prevents overflow: 1234567 stops at 123456, and the "7" left where the
    // quote should be makes the result -1.
    for (; digit < rule.size() && rule[digit] >= '0' && rule[digit] <= '9' && number < 100000; ++digit) {
        number = number * 10 + (rule[digit] - '0');
    }
    return digit < rule.size() && rule[digit] == '"' ? number : -1;
}

}  // namespace

int shortNumberFor(const std::string &ownRule, const std::vector<std::string> &otherRules) {
    if (const int own = shortNumberOf(ownRule); own >= 0) {
        return own;
    }
    std::vector<bool> taken;
    for (const std::string &rule : otherRules) {
        if (const int number = shortNumberOf(rule); number >= 0) {
            // Grows only, so a lower number read later drops no higher one. Numbers 2 and 0 give
            // {true, false, true}, and 1 is returned.
            taken.resize(std::max(taken.size(), static_cast<std::size_t>(number) + 1));
            taken[static_cast<std::size_t>(number)] = true;
        }
    }
    int free = 0;
    while (static_cast<std::size_t>(free) < taken.size() && taken[static_cast<std::size_t>(free)]) {
        ++free;
    }
    return free;
}

}  // namespace elo::tool::ports
