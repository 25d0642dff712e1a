// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace kw::plugin {

// How many threads the libraries may use for a decode on the calling thread. A host that decodes several pictures
// at once gives each thread its share of the cores through the optional export SetThreadCount
// (KW_PICTURE_READER_EXPORTS), so that a batch never runs pictures x cores threads; a host that says nothing gets the
// processors of the calling thread's affinity mask.
int decodeThreads();

// The export's body: `threads` for the calling thread's decodes from now on; 0 or less goes back to the affinity
// mask's count.
void setDecodeThreads(int threads);

} // namespace kw::plugin
