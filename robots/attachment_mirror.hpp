#pragma once

#include <optional>

#include <orvalt/core/obstacle.hpp>

namespace orvalt::detail {

//! Sends a changed end effector or item of an arm (the key "set-end-effector" or "set-item", an
//! empty obstacle for a removal) to the visualiser. The visualiser client sits above the robots and
//! installs it; until one does, changes are only stored.
using AttachmentMirror = void (*)(const char* key, const std::optional<Obstacle>& obstacle) noexcept;

//! Replaces the mirror that set_end_effector and set_item call; safe from any thread.
void install_attachment_mirror(AttachmentMirror mirror) noexcept;

}  // namespace orvalt::detail
