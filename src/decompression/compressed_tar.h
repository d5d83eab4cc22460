// Whether a compressed file holds a tar, so that it opens as the compressed
// tar it is (a "t.tar.gz.part" saved under another name, an ".gz" made by
// tar -cz) and not as one file that is itself a tar.
#pragma once

#include <string>

#include "utils/confinement.h"

namespace unfurl {

/// Whether the decoded start of the file at `path` is a tar, as libmagic
/// reads it. libmagic looks inside gzip, bzip2, xz and LZMA data itself;
/// where it cannot (zstd, lzip, LZ4, compress) `decoder` (a program path or
/// a name found on PATH) runs as DECODER -d -c with the file on its
/// standard input, and only the first blocks it writes are read before it
/// is stopped; only when libmagic could not tell what the data is.
/// `compressionType` is the file's own content type ("application/zstd").
/// The decoder runs under `confinement` as every tool does, with nothing
/// it may write: it only reads its standard input and writes to a pipe.
/// False when it cannot be told, or the decoder cannot be run so.
bool holdsTar(const std::string& path, const std::string& compressionType, const std::string& decoder,
              const ConfinementRequest& confinement = {});

}  // namespace unfurl
