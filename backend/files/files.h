// The page itself, the presence probe, saving files into "EME files", opening
// that folder, and the CALL3.TXT list.
#pragma once

#include "http/http.h"

#include <functional>
#include <string>
#include <vector>

namespace qx {

void registerFileRoutes(Router& router, const serviceInfo& info, std::function<void(const std::string&)> openFolder);

// The name a save request asked for, made safe to use inside the save folder,
// or "" when the request must be refused with "bad name".
std::string cleanFileName(const std::string& requested);

// Where CALL3.TXT is looked for, in order.
std::vector<std::string> call3Paths(const std::string& dir);

inline constexpr const char* saveFolderName = "EME files";
inline constexpr std::size_t saveBodyLimit = 52428800;  // 50 MiB

}  // namespace qx
