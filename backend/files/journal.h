// The log's journal on disk, and the archive's: one line per operation the page sends,
// "<crc32 in 8 lowercase hex> <compact JSON>\n", appended and synced before the
// page hears back. The backend never looks inside an operation.
#pragma once

#include "http/http.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qx {

void registerJournalRoutes(Router& router, const serviceInfo& info);

// CRC-32 as zlib computes it (IEEE polynomial, reflected, inverted).
std::uint32_t crc32(std::string_view bytes);

// One journal line for `op`, line feed included.
std::string journalLine(const nlohmann::json& op);

inline constexpr const char* journalName = "qx-journal.jsonl";
// The archive's journal (routes /api/archive/…, the same four as the log's):
// each archived log's QSOs, written once when it is archived, and marks of
// archived logs opened or deleted. Read only by a profile that lacks them.
inline constexpr const char* archiveJournalName = "qx-archive.jsonl";
// A journal past this size is refused rather than read into memory.
inline constexpr std::uint64_t journalReadLimit = 512ull << 20;

}  // namespace qx
