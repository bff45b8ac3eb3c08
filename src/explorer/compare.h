#pragma once

// The two Explorer commands behind the verbs: `select` remembers the left side of a comparison,
// `compare` checks a second item against it and opens the comparison in the browser.

#include <string>
#include <string_view>

#include "cmd/texts.h"
#include "explorer/effects.h"
#include "platform/error.h"
#include "settings/store.h"

namespace qb::explorer {

// Remembers the item at `path` as the left side: its absolute, cleaned path and whether it is a
// folder (a drive root is one), then rewrites the verbs for the running executable so that the
// compare verb names it. Fails when the item cannot be read (nothing is stored then), when the
// path cannot be made absolute, or when the store or the verbs cannot be written.
Status selectLeft(const settings::Store& store, const cmd::Texts& t, const std::string& path,
                  const Effects& fx);

// Forgets the left side and rewrites the verbs without a compare verb; failures are ignored.
void clearLeft(const settings::Store& store, const cmd::Texts& t, const Effects& fx);

// Whether two cleaned paths name the same item: equal (under Unicode case folding where the
// system ignores letter case in names), or leading to
// the same file-system object (a hard link, a link). When either identity cannot be read, only
// the names count.
bool sameItem(std::string_view left, std::string_view right);

// The compare command for the item at `path`, in language `lang`. Checks in order that a left
// side is stored (else the box noLeft), that it still exists (else the left side is cleared and
// leftGone names it), that the item exists (else notFound names its absolute path), that it is
// not the left item itself (sameItem) and that both are of one kind (kindMismatch); these three
// keep the left side. Then forgets the left side, starts the comparison and opens its URL in the
// browser; a failure there shows compareFailed with the error. Shows nothing on success.
void compare(const settings::Store& store, const cmd::Texts& t, std::string_view lang,
             const std::string& path, const Effects& fx);

}  // namespace qb::explorer
