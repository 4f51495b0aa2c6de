#pragma once

#include "foundation/Vector3.h"

namespace Corvane::Camera {

// A camera as program commands see it: its latest recognition result and a
// way to ask for a new one. Implementations guard their result themselves.
class CameraInterface {
public:
    virtual ~CameraInterface();

    // Writes the latest recognition result (position in mm, A, B, C in
    // degrees, model class) and returns true; without one returns false and
    // may leave the three values untouched.
    virtual bool GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& abc, int& modelClass) const = 0;
    // Asks for a new recognition and returns at once; does nothing here.
    virtual void TriggerImageRecognition();
};

} // namespace Corvane::Camera
