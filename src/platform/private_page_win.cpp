/*
 * Windows forms: folders are made plainly, and a secret URL opens as openUrl opens it.
 */
#include "platform/fs.h"
#include "platform/private_page.h"
#include "platform/ui.h"

namespace qb::platform {

Status makePrivateFolder(std::string_view path) { return makeDirectories(path); }

Status openSecretUrl(std::string_view url, std::chrono::seconds) { return openUrl(url); }

}  // namespace qb::platform
