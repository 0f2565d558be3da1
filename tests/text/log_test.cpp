// Tests of log lines: the stamp prefix, printf formatting and whole lines under concurrency.
#include "text/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace {

/// Sends standard error into a file for the lifetime of the object.
class capturedStderr {
public:
    explicit capturedStderr(const std::filesystem::path& file) : file_(file) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~capturedStderr() { restore(); }

    /// Puts standard error back and gives what was written meanwhile.
    std::string finish() {
        restore();
        std::ifstream in(file_);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

private:
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    std::filesystem::path file_;
    int saved_ = -1;
};

const std::regex kStamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
constexpr size_t kStampLength = 20;  // "2026/12/14 03:43:20 "

TEST(Log, LinesCarryTheStampAndOneLineFeed) {
    testing_support::tempDir dir;
    capturedStderr capture(dir.path() / "stderr");
    text::logLine("GET /api/v1/health 1.5ms");
    text::logf("Sorvane Network listening on %s; library=%s", ":8096", "/srv/media");
    text::logLine("already terminated\n");
    const std::string out = capture.finish();

    const std::regex expected(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} GET /api/v1/health 1\.5ms
\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Sorvane Network listening on :8096; library=/srv/media
\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} already terminated
)");
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

TEST(Log, ConcurrentLinesNeverInterleave) {
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    // Long lines make a torn write likely if a line were written in pieces.
    const std::string padding(2000, 'x');
    testing_support::tempDir dir;
    capturedStderr capture(dir.path() / "stderr");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) text::logf("thread %d line %d %s", t, i, padding.c_str());
        });
    }
    for (auto& thread : threads) thread.join();
    const std::string out = capture.finish();

    std::istringstream lines(out);
    std::string line;
    int count = 0;
    const std::regex body(R"(thread \d line \d+ )");
    while (std::getline(lines, line)) {
        ++count;
        // The padding is checked by hand: std::regex recurses per character on long inputs.
        ASSERT_GT(line.size(), kStampLength + padding.size()) << "torn line " << count;
        const std::string middle = line.substr(kStampLength, line.size() - kStampLength - padding.size());
        ASSERT_TRUE(std::regex_match(line.substr(0, kStampLength), kStamp)) << "torn line " << count;
        ASSERT_TRUE(std::regex_match(middle, body)) << "torn line " << count;
        ASSERT_TRUE(line.ends_with(padding)) << "torn line " << count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
