// NVIDIA GPU detection through nvidia-smi, run afresh on every call (nothing is cached, so a GPU
// added or removed is seen at once).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/cancel.h"
#include "text/json.h"

namespace playback {

/// One GPU as nvidia-smi lists it.
struct gpuChoice {
    std::string index;  ///< as nvidia-smi prints it
    std::string name;
    std::string uuid;
};

/// {"index","name","uuid"}.
text::json toJSON(const gpuChoice& gpu);

/// The GPUs of nvidia-smi's "index,name,uuid" CSV output: the whole text trimmed, split at line
/// feeds, each line split at its first two commas (the uuid keeps any further ones) and each piece
/// trimmed; lines without exactly three pieces are skipped.
std::vector<gpuChoice> parseGPUList(std::string_view output);

/// The NVIDIA GPUs present: runs `nvidia-smi --query-gpu=index,name,uuid
/// --format=csv,noheader,nounits` from the search path. Empty when it is missing or fails.
std::vector<gpuChoice> detectedGPUs(platform::cancelToken cancel = {});

}  // namespace playback
