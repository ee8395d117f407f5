// Lock keys are plain keys to the reporter: classic SDL 1.2 otherwise turns every second press of Num Lock
// into a release. Only SDL's start-up reads the switch, so the environment is left as it was found for the
// programs the reporter starts. Both platforms start SDL's video through this; each says how it sets and
// removes a variable.
#pragma once

#include <SDL.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zok::platform {

// `set_variable(name, value)` sets the variable, or removes it when `value` is null.
template <class SetVariable>
bool init_video_with_plain_lock_keys(SetVariable set_variable) {
  constexpr const char* kSwitch = "SDL_DISABLE_LOCK_KEYS";
  const char* old = std::getenv(kSwitch);
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  set_variable(kSwitch, "1");
  const bool ok = SDL_Init(SDL_INIT_VIDEO) == 0;
  set_variable(kSwitch, saved ? saved->c_str() : nullptr);
  return ok;
}

}  // namespace zok::platform
