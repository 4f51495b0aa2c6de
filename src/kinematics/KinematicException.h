#pragma once

#include <exception>
#include <string>

#include "kinematics/KinematicState.h"

namespace Corvane::Kinematic {

// Base of every refused position. what() is the operator text; GetErrorCode()
// is the kinematic state the control cycle stores. The base itself carries no
// state and reports -1, so throwers always throw one of the subclasses below.
class KinematicException : public std::exception {
public:
    explicit KinematicException(KinematicState state);
    ~KinematicException() override = default;

    char const* what() const noexcept override;
    virtual int GetErrorCode() const;

    std::string message;

protected:
    // For subclasses whose text is more than the text of their state.
    struct Text {
        std::string value;
    };
    explicit KinematicException(Text text);
};

// Axis kinds of the joint-related exceptions: a robot joint or an external axis.
inline constexpr char AXIS_ROBOT = 'a';
inline constexpr char AXIS_EXTERNAL = 'e';

class LinkageLimitedException : public KinematicException {
public:
    LinkageLimitedException(char axisKind, int joint);
    int GetErrorCode() const override;

    int joint;
    char axisKind;
};

class JointMinException : public KinematicException {
public:
    JointMinException(char axisKind, int joint, float requested, float limit);
    int GetErrorCode() const override;

    int joint;
    char axisKind;
    float requested;
    float limit;
};

class JointMaxException : public KinematicException {
public:
    JointMaxException(char axisKind, int joint, float requested, float limit);
    int GetErrorCode() const override;

    int joint;
    char axisKind;
    float requested;
    float limit;
};

class OutOfReachException : public KinematicException {
public:
    // Without axis information: joint -1, the text is only "Out of reach".
    OutOfReachException();
    OutOfReachException(char axisKind, int joint);
    int GetErrorCode() const override;

    int joint;
    char axisKind;
};

class VariableNotFoundException : public KinematicException {
public:
    explicit VariableNotFoundException(std::string const& name);
    int GetErrorCode() const override;

    std::string variableName;
};

class JointNANException : public KinematicException {
public:
    // Without axis information: joint -1, the text is only the state's text.
    JointNANException();
    JointNANException(char axisKind, int joint);
    int GetErrorCode() const override;

    int joint;
    char axisKind;
};

class CenterSingularityException : public KinematicException {
public:
    CenterSingularityException();
    int GetErrorCode() const override;
};

class WristSingularityException : public KinematicException {
public:
    WristSingularityException();
    int GetErrorCode() const override;
};

class TrilaterationException : public KinematicException {
public:
    TrilaterationException();
    int GetErrorCode() const override;
};

// Common base of the six workspace-box violations.
class VirtualBoxException : public KinematicException {
protected:
    explicit VirtualBoxException(KinematicState state) : KinematicException(state) {}
};

class VirtualBoxExceptionXPos : public VirtualBoxException {
public:
    VirtualBoxExceptionXPos();
    int GetErrorCode() const override;
};

class VirtualBoxExceptionXNeg : public VirtualBoxException {
public:
    VirtualBoxExceptionXNeg();
    int GetErrorCode() const override;
};

class VirtualBoxExceptionYPos : public VirtualBoxException {
public:
    VirtualBoxExceptionYPos();
    int GetErrorCode() const override;
};

class VirtualBoxExceptionYNeg : public VirtualBoxException {
public:
    VirtualBoxExceptionYNeg();
    int GetErrorCode() const override;
};

class VirtualBoxExceptionZPos : public VirtualBoxException {
public:
    VirtualBoxExceptionZPos();
    int GetErrorCode() const override;
};

class VirtualBoxExceptionZNeg : public VirtualBoxException {
public:
    VirtualBoxExceptionZNeg();
    int GetErrorCode() const override;
};

} // namespace Corvane::Kinematic
