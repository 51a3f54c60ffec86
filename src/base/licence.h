// The licence notices of the libraries this build links (shown by "/info" as text 100000).
#pragma once
#include <string>

namespace zn {

// Shift-JIS text.
std::string LicenceNotices();

} // namespace zn
