// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// Folders that another user of the machine cannot change under the program: where the cache of the plug-ins'
// texts and the channels of the helpers under Wine are kept. A folder that another user could write (or whose
// entries another user could rename) would let that user plant what the program then trusts.

namespace kw {

// Whether nobody but this user can rename or replace the entries of `folder` (an absolute path): a folder of
// this user's that nobody else may write, or a sticky folder such as /tmp, where only an entry's owner may
// rename or remove it. It must also be a folder this user may write.
bool KeepsEntries(const std::string& folder);

// Makes the folders of `relative` below `base` that are missing (mode 0700; `base` too, with its parents, when
// it is missing) and answers whether the last one
// can be trusted: `base` keeps its entries and every folder below it is this user's own and writable by
// nobody else. False with the reason otherwise (nothing is then to be kept there).
bool MakePrivateFolder(const std::string& base, const std::string& relative, std::string* reason = nullptr);

// The base of the user's cache: $XDG_CACHE_HOME, else ~/.cache; empty when neither is an absolute path.
std::string CacheBase();

} // namespace kw
