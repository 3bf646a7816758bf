// The release download: the release file is fetched whole into memory, where
// the signature check finds it before anything is written to disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "updater/update.h"

namespace pelro {

// A chunk arrived: its length, and the declared total length if the server
// sent a valid Content-Length.
using DownloadChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)>;
using DownloadFinishedCallback = std::function<void()>;

// GETs the release into one buffer in memory (see ReleaseReceiver); when the
// release's signature is of the prehashed form, its BLAKE2b-512 hash is taken
// on a thread of its own as the bytes arrive. A status
// outside 200 to 299 is `DownloadStatus`; transport and body failures are the
// HTTP client's.
[[nodiscard]] UpdateResult<DownloadedRelease> download_release(const PendingUpdate& update,
                                                               const DownloadChunkCallback& on_chunk = {},
                                                               const DownloadFinishedCallback& on_finished = {});

}  // namespace pelro
