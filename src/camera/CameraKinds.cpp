/*
 * Holds a constant table with one row per camera kind, which carries the settings list and the
 * function that builds such a camera. Find turns a type word into its row, and the caller then
 * builds through that row's function pointer. The rows refer to the constant field lists declared
 * above the table, and nothing changes once the table is built, so look-ups need no lock.
 */
#include "camera/CameraKinds.h"

#include <array>

#include "camera/CameraBinPicking.h"
#include "camera/CameraIFMO2D.h"
#include "camera/CameraSimulated.h"
#include "camera/CameraUSB.h"

namespace Corvane::Camera {

namespace {

using F = CameraField;

constexpr std::array<F, 0> SIMULATED_FIELDS{};
constexpr std::array USB_FIELDS{F::Active, F::Device, F::ImageEnabled};
constexpr std::array BIN_PICKING_FIELDS{F::Active, F::Address, F::Port,      F::Origin,
                                        F::Look,   F::Up,      F::ZDistance, F::ImageEnabled};
constexpr std::array IFMO2D_FIELDS{F::Active, F::Address, F::Port,      F::ScaleX,       F::ScaleY,        F::Origin,
                                   F::Look,   F::Up,      F::ZDistance, F::ImageEnabled, F::CoordinateType};

template <class Kind> std::shared_ptr<CameraInterface> Make(std::string const& name)
{
    return std::make_shared<Kind>(name);
}

// CameraUSB is given a second argument here, which Make does not pass; the signature still matches
// the function pointer in CameraKind.
std::shared_ptr<CameraInterface> MakeUSB(std::string const& name) { return std::make_shared<CameraUSB>(name, 0); }

std::array<CameraKind, 4> const& Kinds()
{
    // Built once, on the first call, and never changed afterwards, so the span from All and the
    // pointers from Find stay valid after the call and need no release.
    static std::array<CameraKind, 4> const kinds{{
        {CameraSimulated::TYPE_ID, SIMULATED_FIELDS, false, &Make<CameraSimulated>},
        {CameraUSB::TYPE_ID, USB_FIELDS, true, &MakeUSB},
        {CameraBinPicking::TYPE_ID, BIN_PICKING_FIELDS, true, &Make<CameraBinPicking>},
        {CameraIFMO2D::TYPE_ID, IFMO2D_FIELDS, true, &Make<CameraIFMO2D>},
    }};
    return kinds;
}

} // namespace

std::span<CameraKind const> CameraKinds::All() { return Kinds(); }

CameraKind const* CameraKinds::Find(std::string_view type)
{
    for (CameraKind const& kind : Kinds()) {
        if (kind.type == type) {
            return &kind;
        }
    }
    return nullptr;
}

} // namespace Corvane::Camera
