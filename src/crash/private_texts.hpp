#pragma once
// The user's own texts that reports must not carry: the transcripts in the history (what was pasted through
// the clipboard), the dictionary, the settings values that are the user's own, the microphone in use, and the
// home directory.

#include "app_handle.hpp"
#include "crash/scrub.hpp"

namespace crash {

// As they stand at the moment of asking (the stored files read again only when they have changed); what cannot
// be read is left out, the home directory is always there.
scrub::Private private_texts(const AppHandle& app);

} // namespace crash
