#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "camera/CameraInterface.h"
#include "camera/CameraSettings.h"

namespace Corvane::Camera {

// A camera kind: the type word of its project entries and configuration
// lines, its settings in the order clients read and write them (after the
// type and the name), whether a client may configure one, and how a camera
// of it is built (with its settings at their defaults).
struct CameraKind {
    std::string_view type;
    std::span<CameraField const> fields;
    bool clientConfigured;
    std::shared_ptr<CameraInterface> (*make)(std::string const& name);
};

// Every camera kind the controller has. The project reader and the clients'
// camera configuration both find kinds here. Stateless.
class CameraKinds {
public:
    static std::span<CameraKind const> All();
    // The kind of that type word (exact letter case); null when there is none.
    static CameraKind const* Find(std::string_view type);
};

} // namespace Corvane::Camera
