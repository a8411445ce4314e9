// The audio service: a placeholder the engine creates and publishes in `Core`; it has no state yet.
#pragma once

namespace velk::audio {

class Audio {};

} // namespace velk::audio
