// elo-touch doctor --json: the same checks as the lines, as one JSON object on standard output
// (each check's name, title, verdict, detail and fix; how many failed; the result), with the
// same exit code.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string kTool = ELO_TOOL_PATH;
const std::vector<std::string> kNames = {"tty", "access", "holders", "line", "controller", "reports"};

struct TextCheck {
    std::string verdict, title, detail, fix;
};

// The check lines of the text report: "[PASS] 1. title: detail", then "       fix: ..." after a
// failure.
std::vector<TextCheck> textChecks(const std::string &out) {
    std::vector<TextCheck> checks;
    const std::regex check("\\[(PASS|FAIL|SKIP)\\] [0-9]\\. ([^:]*)(: (.*))?");
    const std::regex fix("       fix: (.*)");
    for (const std::string &line : splitLines(out)) {
        std::smatch match;
        if (std::regex_match(line, match, check)) {
            checks.push_back({match[1], match[2], match[4], ""});
        } else if (std::regex_match(line, match, fix) && !checks.empty()) {
            checks.back().fix = match[1];
        }
    }
    return checks;
}

// A detail with what differs from one simulated line to the next (its path, its device
// number) put aside.
std::string withoutTheLine(std::string detail, const std::string &path) {
    for (std::size_t at = detail.find(path); !path.empty() && at != std::string::npos;
         at = detail.find(path)) {
        detail.replace(at, path.size(), "PATH");
    }
    return std::regex_replace(detail, std::regex("\\([0-9]+:[0-9]+\\)"), "(MAJOR:MINOR)");
}

// The report is the whole of standard output: one object on one line.
Json reportOf(const ChildResult &result) {
    EXPECT_EQ(splitLines(result.out).size(), 1u) << result.out;
    return Json::parse(result.out);
}

// The JSON and the text say the same of each check, for the faults that fail each late check.
TEST(DoctorJsonTest, TheObjectHoldsTheSameChecksAsTheLinesWithTheSameExitCode) {
    struct Row {
        const char *fault;
        int exitCode;
        const char *result;
        int failed;
    };
    const Row rows[] = {
        {"none", 0, "PASS", 0},
        {"no-reply", 1, "FAIL", 1},
        {"bad-report-checksum", 1, "FAIL", 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        const std::vector<std::string> args = {"doctor", "--simulate", "--fault", row.fault, "--listen", "2"};
        const ChildResult text = runChild(kTool, args);
        std::vector<std::string> jsonArgs = args;
        jsonArgs.push_back("--json");
        const ChildResult json = runChild(kTool, jsonArgs);
        ASSERT_FALSE(json.timedOut);
        EXPECT_EQ(json.exitCode, row.exitCode) << json.err;
        EXPECT_EQ(text.exitCode, row.exitCode) << text.err;

        const Json report = reportOf(json);
        EXPECT_EQ(report["result"], row.result);
        EXPECT_EQ(report["failed"], row.failed);
        ASSERT_TRUE(report["device"].is_string());
        EXPECT_EQ(report["device"].get<std::string>().rfind("/dev/pts/", 0), 0u) << report.dump();
        const std::vector<TextCheck> lines = textChecks(text.out);
        std::smatch header;
        ASSERT_TRUE(std::regex_search(text.out, header, std::regex("^elo-touch doctor: (.*)\n"))) << text.out;
        const std::string textPath = header[1];
        ASSERT_EQ(lines.size(), kNames.size()) << text.out;
        ASSERT_EQ(report["checks"].size(), kNames.size()) << report.dump();
        int failedChecks = 0;
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            const Json &check = report["checks"][i];
            SCOPED_TRACE(check.dump());
            EXPECT_EQ(check["name"], kNames[i]);
            EXPECT_EQ(check["title"], lines[i].title);
            EXPECT_EQ(check["verdict"], lines[i].verdict);
            // The holders found may change between the two runs; every other detail is the same,
            // but for the simulated line's own path and number.
            if (kNames[i] != "holders") {
                EXPECT_EQ(withoutTheLine(check["detail"], report["device"]),
                          withoutTheLine(lines[i].detail, textPath));
            }
            if (check["verdict"] == "FAIL") {
                ++failedChecks;
                ASSERT_TRUE(check["fix"].is_string());
                EXPECT_EQ(check["fix"], lines[i].fix);
                EXPECT_FALSE(lines[i].fix.empty());
            } else {
                EXPECT_TRUE(check["fix"].is_null());
            }
        }
        EXPECT_EQ(failedChecks, row.failed);
        // The prompt to touch the screen goes to standard error, past the report.
        if (row.exitCode == 0) {
            EXPECT_NE(json.err.find("touch the screen now"), std::string::npos) << json.err;
        }
    }
}

TEST(DoctorJsonTest, AMissingDeviceFailsTheFirstCheckAndSkipsTheRest) {
    const std::string path = "/dev/nonexistent-elo-tty";
    const ChildResult result = runChild(kTool, {"doctor", "--device", path, "--json"});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const Json report = reportOf(result);
    EXPECT_EQ(report["device"], path);
    EXPECT_EQ(report["result"], "FAIL");
    EXPECT_EQ(report["failed"], 1);
    std::vector<std::string> verdicts;
    for (const Json &check : report["checks"]) {
        verdicts.push_back(check["verdict"]);
    }
    EXPECT_EQ(verdicts, (std::vector<std::string>{"FAIL", "SKIP", "SKIP", "SKIP", "SKIP", "SKIP"}));
    EXPECT_EQ(report["checks"][0]["detail"], path + ": No such file or directory");
}

// The tool's options may stand before the subcommand's name; --json too.
TEST(DoctorJsonTest, JsonBeforeTheSubcommandAsksForTheSameReport) {
    const ChildResult result = runChild(kTool, {"--json", "doctor", "--device", "/dev/null"});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const Json report = reportOf(result);
    EXPECT_EQ(report["checks"][0]["name"], "tty");
    EXPECT_EQ(report["checks"][0]["verdict"], "FAIL");

    const ChildResult refused = runChild(kTool, {"--no-json", "doctor", "--device", "/dev/null"});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
}

}  // namespace
}  // namespace elo::testing
