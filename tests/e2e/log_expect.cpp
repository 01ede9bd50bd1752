// log_expect LOG EXPECTATIONS: checks the shell's --log-json output against a list of
// expected lines, one per line of EXPECTATIONS:
//
//   info Loaded dll: Harrowmoss.Demo    a line of that level whose text starts so, after
//                                       the line matched by the expectation before it
//   any Show startup confirm:           the same, at any level
//   ~info Successfully update manifest  such a line anywhere, in no order (for steps that
//                                       run at the same time)
//   ! Successfully load Main Scene      no line at all starts so
//   # ...                               a comment (blank lines are skipped too)
//
// Exits 0 when every expectation holds; otherwise prints the first that does not, with the
// log's lines, and exits 1 (2 for a file that cannot be read).
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Line {
    std::string level;
    std::string text;
};

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

void PrintLog(const std::vector<Line>& log) {
    std::cerr << "--- the log (" << log.size() << " lines) ---\n";
    for (std::size_t i = 0; i < log.size(); ++i) {
        std::cerr << i + 1 << " " << log[i].level << " " << log[i].text.substr(0, 300) << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: log_expect LOG.jsonl EXPECTATIONS\n";
        return 2;
    }
    std::ifstream logFile(argv[1]);
    std::ifstream expectFile(argv[2]);
    if (!logFile || !expectFile) {
        std::cerr << "log_expect: cannot read " << (!logFile ? argv[1] : argv[2]) << "\n";
        return 2;
    }
    std::vector<Line> log;
    for (std::string raw; std::getline(logFile, raw);) {
        if (raw.empty()) continue;
        auto value = nlohmann::json::parse(raw, nullptr, false);
        if (!value.is_object() || !value.contains("level") || !value.contains("text")) {
            std::cerr << "log_expect: not a log line: " << raw << "\n";
            return 2;
        }
        log.push_back({value["level"].get<std::string>(), value["text"].get<std::string>()});
    }

    std::size_t next = 0;  // the first log line an ordered expectation may match
    int number = 0;
    for (std::string expectation; std::getline(expectFile, expectation);) {
        ++number;
        if (expectation.empty() || expectation[0] == '#') continue;
        auto space = expectation.find(' ');
        if (space == std::string::npos) {
            std::cerr << "log_expect: expectation " << number << " has no text: " << expectation << "\n";
            return 2;
        }
        auto kind = expectation.substr(0, space);
        auto prefix = expectation.substr(space + 1);
        auto matches = [&](const Line& line, const std::string& level) {
            return (level == "any" || line.level == level) && StartsWith(line.text, prefix);
        };
        if (kind.starts_with("~")) {
            auto level = kind.substr(1);
            bool anywhere = false;
            for (auto& line : log) anywhere = anywhere || matches(line, level);
            if (!anywhere) {
                std::cerr << "log_expect: expectation " << number << " not met: " << expectation << "\n";
                PrintLog(log);
                return 1;
            }
            continue;
        }
        if (kind == "!") {
            for (auto& line : log) {
                if (StartsWith(line.text, prefix)) {
                    std::cerr << "log_expect: expectation " << number << ": unexpected line: " << line.text << "\n";
                    PrintLog(log);
                    return 1;
                }
            }
            continue;
        }
        bool found = false;
        for (; next < log.size() && !found; ++next) {
            found = matches(log[next], kind);
        }
        if (!found) {
            std::cerr << "log_expect: expectation " << number << " not met in order: " << expectation << "\n";
            PrintLog(log);
            return 1;
        }
    }
    std::printf("log_expect: all expectations met (%zu log lines)\n", log.size());
    return 0;
}
