#include "ports/service_rule.h"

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
    if (rule.instance.size() > kLongestInstance) {
        const std::string shortName = "elotouch" + std::to_string(shortNumber);
        extraLink = ", SYMLINK+=\"" + shortName + "\"";
        rule.device = "/dev/" + shortName;
        rule.instance = shortName;
    }
    rule.unit = "elo-touch@" + rule.instance + ".service";
    rule.fileName = "99-elo-touch-" + name + ".rules";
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

}  // namespace elo::tool::ports
