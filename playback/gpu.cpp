// nvidia-smi's GPU list.
#include "playback/gpu.h"

#include "platform/process.h"
#include "text/unicode.h"

namespace playback {
namespace {

/// More than any real GPU list; a runaway program's output is not kept.
constexpr std::size_t kOutputLimit = 1 << 20;

}  // namespace

// index stays the string nvidia-smi printed.
text::json toJSON(const gpuChoice& gpu) {
    text::json out = text::json::object();
    out["index"] = gpu.index;
    out["name"] = gpu.name;
    out["uuid"] = gpu.uuid;
    return out;
}

std::vector<gpuChoice> parseGPUList(std::string_view output) {
    std::vector<gpuChoice> gpus;
    // Trimming the whole output first drops a trailing line feed, so no empty last line is parsed.
    std::string_view rest = text::trimSpace(output);
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

        std::size_t first = line.find(',');
        // Blank lines and lines with no comma are skipped here, and lines with a single comma at
        // the next check.
        if (first == std::string_view::npos) continue;
        std::size_t second = line.find(',', first + 1);
        if (second == std::string_view::npos) continue;
        // The uuid is everything after the second comma, so any extra commas remain in it.
        gpus.push_back(gpuChoice{
            .index = std::string(text::trimSpace(line.substr(0, first))),
            .name = std::string(text::trimSpace(line.substr(first + 1, second - first - 1))),
            .uuid = std::string(text::trimSpace(line.substr(second + 1))),
        });
    }
    return gpus;
}

std::vector<gpuChoice> detectedGPUs(platform::cancelToken cancel) {
    auto output = platform::runCapture("nvidia-smi", {"--query-gpu=index,name,uuid", "--format=csv,noheader,nounits"},
                                       std::move(cancel), kOutputLimit);
    // When runCapture yields no output, the result is an empty list rather than an error.
    if (!output) return {};
    return parseGPUList(*output);
}

}  // namespace playback
