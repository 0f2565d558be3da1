// The one server record: made at start-up, never freed, shared by every handler and background task.
// Each table is guarded by the lock beside it; those short locks are held only for the copy or table
// operation they guard, never across network, child-process or long database work, and never two
// at once. scanMu and metadataMu are the exceptions: a full scan or a metadata run holds its own
// from start to end so that each runs one at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "catalog/scan_result.h"
#include "db/database.h"
#include "platform/cancel.h"
#include "playback/sessions.h"

namespace server {

struct server {
    std::shared_ptr<db::database> db;
    std::string data;
    std::string library;
    std::string cache;

    std::mutex scanMu;
    std::shared_mutex statusMu;
    catalog::scanResult lastScan;  // guarded by statusMu

    std::shared_mutex transcodeMu;
    std::map<std::string, playback::transcodeSession> transcodes;  // guarded by transcodeMu, by session id
    std::shared_mutex playbackMu;
    std::map<std::string, playback::playbackSession> playbacks;  // guarded by playbackMu, by entry id

    // The metadata job record (metadataStatusMu, metadataJob) joins the record with the metadata
    // subsystem.

    std::string credentialKey;  // 32 key bytes once prepared at start-up

    std::mutex mountMu;
    std::set<int64_t> mounts;  // guarded by mountMu: sources whose share is connected

    std::mutex metadataMu;

    std::mutex cpuMu;
    uint64_t previousCPUTotal = 0;  // guarded by cpuMu; 100 ns units, 0 before the first sample
    uint64_t previousCPUIdle = 0;   // guarded by cpuMu

    std::mutex sourceScanMu;
    std::map<int64_t, bool> sourceScans;  // guarded by sourceScanMu

    std::mutex scanCancelMu;
    std::map<std::string, platform::cancelSource> scanCancels;  // guarded by scanCancelMu
};

}  // namespace server
